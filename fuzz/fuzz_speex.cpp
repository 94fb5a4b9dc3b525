// Random bytes as a raw Speex stream through the framework: the adapter must stay inside the
// content's length whatever its chunk lengths and frame counts say, and libspeex must survive
// whatever bit-stream it is fed. Measuring the stream's length (for info) walks the same chunks
// and plays it through within a bound of frames.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "codec/codec.h"
#include "host/speex_length.h"
#include "speex/speex_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < SPEEX_STREAM_TAG_BYTES)
        return 0;
    // Exactly sized, so that a read past the content shows; the tag is forced so every input
    // reaches the chunk reader.
    std::vector<uint8_t> content(data, data + size);
    memcpy(content.data(), SPEEX_STREAM_TAG, SPEEX_STREAM_TAG_BYTES);
    CodecStreamInfo info = {};
    info.ContentLength = (uint32_t)size;
    info.BlockSamples = 2000;
    kestrel::SpeexLength length;
    std::string error;
    kestrel::measure_speex_stream(content.data(), (uint32_t)size, length, error, 2000);
    CodecInstance* instance = codec_create(CODEC_INDEX_SPEEX, content.data(), &info);
    if (!instance)
        return 0;
    static int16_t block[2002];
    static const uint16_t counts[] = {2000, 1, 37, 160, 2000, 999};
    for (int pass = 0; pass < 2; pass++) {
        for (int b = 0; b < 48 && !instance->Caps->IsFinished(instance->State); b++)
            codec_render(instance, block, counts[b % 6]);
        codec_reset(instance);
    }
    codec_destroy(instance);
    return 0;
}
