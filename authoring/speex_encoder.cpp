// SPDX-License-Identifier: GPL-2.0-or-later
#include "authoring/speex_encoder.h"

#include <string.h>

#include <algorithm>

#include <speex/speex.h>

#include "host/audio_file.h"
#include "speex/speex_codec.h"

namespace kestrel {

bool encode_speex_stream(const std::vector<int16_t>& samples, const SpeexEncodeOptions& options,
                         std::vector<uint8_t>& stream, std::string& error, size_t* frame_count) {
    if (options.frames_per_chunk < 1 || options.frames_per_chunk > SPEEX_FRAMES_PER_CHUNK_MAX) {
        error = "frames per chunk must be 1 to 255";
        return false;
    }
    if (options.quality < 0 || options.quality > 10) {
        error = "quality must be 0 to 10";
        return false;
    }
    // The encoder is narrowband at 8000 Hz; the options are checked first so a rejected call
    // allocates nothing.
    void* encoder = speex_encoder_init(&speex_nb_mode);
    if (!encoder) {
        error = "libspeex could not create an encoder";
        return false;
    }
    spx_int32_t quality = options.quality;
    speex_encoder_ctl(encoder, SPEEX_SET_QUALITY, &quality);
    spx_int32_t rate = 8000;
    speex_encoder_ctl(encoder, SPEEX_SET_SAMPLING_RATE, &rate);
    SpeexBits bits;
    speex_bits_init(&bits);

    const char* tag = SPEEX_STREAM_TAG;
    // The header is the tag followed by frames_per_chunk as a big-endian 16-bit count.
    stream.assign(tag, tag + SPEEX_STREAM_TAG_BYTES);
    stream.push_back((uint8_t)(options.frames_per_chunk >> 8));
    stream.push_back((uint8_t)options.frames_per_chunk);

    // The frame count rounds up: 500 samples make 4 frames of 160, the last one 20 samples long
    // before padding.
    const size_t frames = (samples.size() + SPEEX_FRAME_SAMPLES - 1) / SPEEX_FRAME_SAMPLES;
    const size_t chunk_frames = (size_t)options.frames_per_chunk;
    bool ok = true;
    for (size_t first = 0; first < frames && ok; first += chunk_frames) {
        // The bit buffer starts empty for each chunk, while the encoder's own state carries on
        // from chunk to chunk.
        speex_bits_reset(&bits);
        for (size_t f = first; f < first + chunk_frames; f++) {
            // The decoder reads exactly frames_per_chunk frames from every chunk: the tail is
            // padded with silence rather than left short.
            spx_int16_t frame[SPEEX_FRAME_SAMPLES] = {};
            const size_t start = f * SPEEX_FRAME_SAMPLES;
            if (start < samples.size()) {
                const size_t count = std::min<size_t>(SPEEX_FRAME_SAMPLES, samples.size() - start);
                memcpy(frame, samples.data() + start, count * sizeof(int16_t));
            }
            speex_encode_int(encoder, frame, &bits);
            // A chunk that is already too large is not encoded further: libspeex would
            // otherwise outgrow its bit buffer and print notices of its own.
            if (speex_bits_nbytes(&bits) > 255)
                break;
        }
        // An oversized chunk, whether broken off early or not, reaches the size check below with
        // its terminator added.
        speex_bits_insert_terminator(&bits);
        const int bytes = speex_bits_nbytes(&bits);
        if (bytes > 255) {
            error = "a chunk of " + std::to_string(chunk_frames) + " frames at quality " +
                    std::to_string(options.quality) +
                    " takes more than a chunk's 255 bytes: use fewer frames per chunk or a lower quality";
            ok = false;
            break;
        }
        std::vector<char> chunk((size_t)bytes);
        speex_bits_write(&bits, chunk.data(), bytes);
        // Each chunk is a length byte followed by that many bytes of payload.
        stream.push_back((uint8_t)bytes);
        stream.insert(stream.end(), chunk.begin(), chunk.end());
    }
    // The zero length byte ends the stream, and it is written even when a chunk failed.
    stream.push_back(0);
    speex_bits_destroy(&bits);
    speex_encoder_destroy(encoder);
    if (frame_count)
        *frame_count = (frames + chunk_frames - 1) / chunk_frames * chunk_frames;
    return ok;
}

bool encode_speex_file(const std::string& path, const SpeexEncodeOptions& options,
                       std::vector<uint8_t>& stream, std::string& error, size_t* frame_count) {
    std::vector<int16_t> samples;
    if (!read_audio_mono(path, 8000, samples, error))
        return false;
    if (!encode_speex_stream(samples, options, stream, error, frame_count)) {
        // Errors from reading the audio pass through as they are; only the encoder's errors gain
        // the path as a prefix.
        error = path + ": " + error;
        return false;
    }
    return true;
}

} // namespace kestrel
