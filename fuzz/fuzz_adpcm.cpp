// Random bytes as ADPCM content through probe, create and render, the way the simulator plays a
// file: whatever the header, segment table and code bytes say, the codec must stay inside the
// content (ContentLength) and its output blocks, and never hang.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stddef.h>
#include <stdint.h>

#include "codec/codec.h"

// Content may loop for a very long time (Count 0 asks for 65535 passes), so playback is bounded.
static const int FUZZ_MAX_BLOCKS = 120;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // ContentLength 0 means "unknown", which bounds nothing: empty input has nothing to test.
    if (size == 0 || size > 0xffffffffu)
        return 0;
    CodecStreamInfo info = {};
    info.BlockSamples = 2000;
    info.ContentLength = (uint32_t)size;
    // The registry's probe first, as the simulator does; then the codec by index, so that any
    // header reaches create.
    codec_probe_bounded(data, 14, (uint32_t)size);
    CodecInstance* instance = codec_create(CODEC_INDEX_ADPCM, data, &info);
    if (!instance)
        return 0;
    instance->Caps->Control(instance->State, CODEC_CTRL_GET_DURATION, 0, 0);
    int16_t block[2002];
    for (int i = 0; i < FUZZ_MAX_BLOCKS && !instance->Caps->IsFinished(instance->State); i++) {
        codec_render(instance, block, 2000);
        if (i == FUZZ_MAX_BLOCKS / 2)
            codec_reset(instance);
    }
    codec_destroy(instance);
    return 0;
}
