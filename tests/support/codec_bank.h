// A small sound bank installed as the shared bank of the MIDI-family codecs, for the tests
// that play notes through the codecs: every instrument plays one looped wave over all keys.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <vector>

// Bank programs 0-8 (so the ninth instrument, the fallback of unmapped programs, exists) and
// 79 (the QEL tone program), each with one region over keys 0-127 playing a looped square wave
// of +-100 at the key's frequency, with an instant attack, full sustain and the given release
// in ms.
std::vector<uint8_t> codec_test_bank_image(int32_t release_ms = 0);

// Installs such a bank with the bank broadcast (codec_set_bank with no instance) and releases
// the shared bank when it goes. The image lives as long as the object.
class InstalledCodecBank {
  public:
    explicit InstalledCodecBank(int32_t release_ms = 0);
    ~InstalledCodecBank();
    InstalledCodecBank(const InstalledCodecBank&) = delete;
    InstalledCodecBank& operator=(const InstalledCodecBank&) = delete;

    const uint8_t* image() const { return image_.data(); }

  private:
    std::vector<uint8_t> image_;
};
