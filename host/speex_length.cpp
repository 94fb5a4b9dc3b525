// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/speex_length.h"

#include "codec/codec.h"
#include "host/quiet_stderr.h"
#include "speex/speex_codec.h"

namespace kestrel {

// The chunk walk, as the codec reads the chunks: a length byte, then that many bytes.
static void walk_speex_chunks(const uint8_t* data, uint32_t length, SpeexLength& result) {
    uint64_t offset = SPEEX_STREAM_HEADER_BYTES;
    result.end = SpeexLength::End::ContentEnd;
    while (offset < length) {
        const uint32_t chunk_bytes = data[offset];
        if (chunk_bytes == 0) {
            result.end = SpeexLength::End::ZeroByte;
            break;
        }
        if (offset + 1 + chunk_bytes > length) {
            result.end = SpeexLength::End::CutChunk;
            break;
        }
        offset += 1 + chunk_bytes;
        result.chunks++;
    }
    result.expected_frames =
        result.frames_per_chunk ? 1 + result.chunks * result.frames_per_chunk : result.chunks;
}

bool measure_speex_stream(const uint8_t* data, uint32_t length, SpeexLength& result, std::string& error,
                          uint64_t max_frames) {
    result = SpeexLength();
    CodecStreamInfo info = {};
    info.ContentLength = length;
    info.BlockSamples = SPEEX_FRAME_SAMPLES;
    CodecInstance* stream = length >= SPEEX_STREAM_HEADER_BYTES && speex_codec_probe(nullptr, data, 0)
                                ? codec_create(CODEC_INDEX_SPEEX, data, &info)
                                : nullptr;
    if (!stream) {
        error = "the Speex codec refuses this content";
        return false;
    }
    result.frames_per_chunk = (uint32_t)(data[6] << 8 | data[7]);
    walk_speex_chunks(data, length, result);
    if (result.expected_frames <= max_frames) {
        // Frame by frame at the codec's own rate: a call that begins at a frame boundary either
        // plays a whole frame or finds the end and plays silence. libspeex prints a notice for
        // every frame it cannot decode (the codec repeats the previous one); they stay off the
        // terminal.
        QuietStderr quiet;
        int16_t frame[SPEEX_FRAME_SAMPLES];
        while (result.played_frames <= result.expected_frames) {
            stream->Caps->Render(stream->State, frame, SPEEX_FRAME_SAMPLES);
            if (stream->Caps->IsFinished(stream->State))
                break;
            result.played_frames++;
        }
        result.measured = true;
    }
    codec_destroy(stream);
    return true;
}

} // namespace kestrel
