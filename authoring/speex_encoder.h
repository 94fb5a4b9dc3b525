// Encoding 8000 Hz speech into the phone's raw Speex stream ("RAWSPX"), with libspeex's
// narrowband encoder.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace kestrel {

struct SpeexEncodeOptions {
    int frames_per_chunk = 1; // 160-sample frames per length-prefixed chunk, 1-255
    int quality = 8;          // libspeex narrowband quality, 0-10
};

// Encodes mono 8000 Hz samples: the header, chunks of frames_per_chunk frames (the last frame
// and the last chunk padded with silence) and the terminating zero length byte. Fails, with a
// message in error, for options out of range or a chunk longer than 255 bytes. frame_count, when
// given, receives the number of frames written, padding included.
bool encode_speex_stream(const std::vector<int16_t>& samples, const SpeexEncodeOptions& options,
                         std::vector<uint8_t>& stream, std::string& error, size_t* frame_count = nullptr);

// Reads an audio file as mono resampled to 8000 Hz (read_audio_mono) and encodes it.
bool encode_speex_file(const std::string& path, const SpeexEncodeOptions& options,
                       std::vector<uint8_t>& stream, std::string& error, size_t* frame_count = nullptr);

} // namespace kestrel
