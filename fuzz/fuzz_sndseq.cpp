// Random bytes as sound sequence content through the framework: records, item offsets,
// probe lengths and nested content (Speex streams, other sequences, anything) must never make
// the sequence or its nested instances read outside the content, and rendering must end. The
// item-by-item report that info prints reads the same content within the same bounds.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "codec/codec.h"
#include "host/sequence_report.h"
#include "soundseq/sndseq_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < SNDSEQ_TAG_TEXT_BYTES)
        return 0;
    // Exactly sized, so that a read past the content shows; the tag is forced so every input
    // reaches the record reader.
    std::vector<uint8_t> content(data, data + size);
    memcpy(content.data(), SNDSEQ_TAG_TEXT, SNDSEQ_TAG_TEXT_BYTES);
    CodecStreamInfo info = {};
    info.ContentLength = (uint32_t)size;
    info.BlockSamples = 2000;
    kestrel::SequenceReport report;
    std::string error;
    kestrel::sequence_report(content.data(), (uint32_t)size, report, error);
    CodecInstance* instance = codec_create(CODEC_INDEX_SNDSEQ, content.data(), &info);
    if (!instance)
        return 0;
    instance->Caps->Control(instance->State, CODEC_CTRL_GET_DURATION, 0, 0);
    static int16_t block[2002];
    static const uint16_t counts[] = {2000, 30, 1, 2000, 1999, 40};
    for (int pass = 0; pass < 2; pass++) {
        for (int b = 0; b < 64 && !instance->Caps->IsFinished(instance->State); b++)
            codec_render(instance, block, counts[b % 6]);
        codec_set_volume(instance, (uint16_t)(size * 977));
        codec_reset(instance);
    }
    codec_destroy(instance);
    return 0;
}
