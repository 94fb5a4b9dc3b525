// A random sound bank and random MIDI content played through the MIDI codec: the bank is
// broadcast, the content opened and rendered block by block, then rewound with a single voice
// and rendered again. Every read of the bank and the content must stay inside them, and
// nothing may hang.
//
// Input: a little-endian 16-bit length n, n bytes of bank image, then the content. The host
// promises an image of at least form size + 8 bytes, so a declared form size beyond the image
// is cut to it.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "codec/codec.h"
#include "codec/fixed_point.h"
#include "midi/midi_codec.h"

#define FUZZ_BLOCKS 60 /* 3 s of output per pass */

static void render_blocks(CodecInstance* instance) {
    std::vector<int16_t> buffer(2000 + 200);
    for (int block = 0; block < FUZZ_BLOCKS; block++)
        codec_render(instance, buffer.data(), 2000);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 1 << 18)
        return 0;
    const size_t bank_bytes = fx_le16(data);
    if (bank_bytes > size - 2)
        return 0;
    std::vector<uint8_t> image(data + 2, data + 2 + bank_bytes);
    if (image.size() >= 8 && fx_le32(image.data() + 4) > image.size() - 8) {
        const uint32_t form = (uint32_t)(image.size() - 8);
        for (int i = 0; i < 4; i++)
            image[4 + i] = (uint8_t)(form >> (8 * i));
    }
    codec_set_bank(nullptr, image.size() >= 8 ? image.data() : nullptr);

    std::vector<uint8_t> content(data + 2 + bank_bytes, data + size);
    CodecStreamInfo info = {};
    info.BlockSamples = 2000;
    info.ContentLength = (uint32_t)content.size();
    CodecInstance* instance =
        content.empty() ? nullptr : codec_create(CODEC_INDEX_MIDI, content.data(), &info);
    if (instance) {
        render_blocks(instance);
        MidiPlayer* player = ((MidiCodecState*)instance->State)->player;
        player->max_voices = 1;
        player->track_settings[1].bytes[MIDI_TRACK_SETTINGS_AUDIBLE_BYTE] = 0;
        codec_reset(instance);
        render_blocks(instance);
        codec_destroy(instance);
    }
    midi_codec_release_bank();
    return 0;
}
