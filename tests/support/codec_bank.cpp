// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/codec_bank.h"

#include "authoring/dls_writer.h"
#include "codec/codec.h"
#include "midi/midi_codec.h"

using kestrel::DlsCollection;
using kestrel::DlsConnection;
using kestrel::DlsInstrument;
using kestrel::DlsRegion;
using kestrel::DlsWave;

// The wave is written at 20000 samples per second, so one cycle of WAVE_PERIOD samples lasts 1 ms.
static const uint32_t WAVE_RATE = 20000;
static const uint32_t WAVE_PERIOD = 20; // samples: 1000 Hz at the unity note

std::vector<uint8_t> codec_test_bank_image(int32_t release_ms) {
    DlsWave wave;
    wave.name = "square";
    wave.rate = WAVE_RATE;
    // The first half of the period is +100 and the second half is -100. Each value goes through
    // int8_t, so -100 is stored as its two's-complement byte.
    for (uint32_t i = 0; i < WAVE_PERIOD; i++)
        wave.data.push_back((uint8_t)(int8_t)(i < WAVE_PERIOD / 2 ? 100 : -100));
    // 16384 x rate / the wave's own frequency: every key sounds at its own frequency.
    wave.sample.pitch_factor = 16384u * WAVE_RATE / (WAVE_RATE / WAVE_PERIOD);
    // With the constants above, the pitch factor is 16384 × 20000 / 1000 = 327680. The loop covers
    // the single stored cycle, so a held note keeps repeating it.
    wave.sample.looped = true;
    wave.sample.loop_start = 0;
    wave.sample.loop_length = WAVE_PERIOD;

    DlsCollection collection;
    collection.name = "codec test bank";
    collection.waves.push_back(wave);
    // The single articulation connection sets only the EG1 release, to release_ms. Every
    // instrument below shares it.
    const std::vector<DlsConnection> envelope = {{0, 0, kestrel::DLS_DST_EG1_RELEASE, 0, release_ms}};
    for (uint32_t program : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 79u}) {
        DlsInstrument instrument;
        instrument.name = "program " + std::to_string(program);
        instrument.program = program;
        DlsRegion region;
        region.sample = wave.sample; // the player reads the sample settings of the region
        instrument.regions.push_back(region);
        instrument.articulation = envelope;
        collection.instruments.push_back(instrument);
    }
    return kestrel::dls_write(collection, kestrel::DlsLayout::Player);
}

// image_ is the only member, so it is filled before the body runs. Any shared bank is released
// first, then the new image is broadcast to every codec.
InstalledCodecBank::InstalledCodecBank(int32_t release_ms) : image_(codec_test_bank_image(release_ms)) {
    midi_codec_release_bank();
    codec_set_bank(nullptr, image_.data());
}

// The destructor body runs before image_ is destroyed, so the shared bank is released while its
// bytes still exist.
InstalledCodecBank::~InstalledCodecBank() {
    midi_codec_release_bank();
}
