// The length of a raw Speex stream. The stream states none (its codec answers 0 for the
// duration), so it is measured by playing the stream through the library's Speex codec at its
// own 8000 Hz, frame by frame, until the codec reports its end. The chunk structure bounds the
// count beforehand: the codec cannot play more frames than the chunks hold, so a stream whose
// chunks promise more than a limit is not decoded at all.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace kestrel {

// About an hour of speech (20 ms frames): far longer than phone content, decoded in seconds.
constexpr uint64_t SPEEX_MEASURE_MAX_FRAMES = 180000;

struct SpeexLength {
    enum class End {
        ZeroByte,   // the zero length byte that closes a stream
        ContentEnd, // the content ends after a whole chunk, without the zero length byte
        CutChunk,   // the last chunk's length runs past the content's end
    };
    uint32_t frames_per_chunk = 0;
    uint64_t chunks = 0; // whole chunks before the end
    End end = End::ZeroByte;
    // The frames the chunks make the codec play: with frames per chunk N above 0, one frame
    // decoded before the first chunk is read (from nothing) and N for each chunk; with 0, one for
    // each chunk.
    uint64_t expected_frames = 0;
    uint64_t played_frames = 0; // frames the codec played before it reported its end
    bool measured = false;      // false when expected_frames is above the limit: not decoded

    // The measured length in ms (20 ms a frame).
    uint64_t duration_ms() const { return played_frames * 20; }
};

// Walks the chunks of the stream in data (length bytes) and, unless they promise more than
// max_frames, plays it through the Speex codec to count the frames. False (with a message) when
// the codec refuses the content.
bool measure_speex_stream(const uint8_t* data, uint32_t length, SpeexLength& result, std::string& error,
                          uint64_t max_frames = SPEEX_MEASURE_MAX_FRAMES);

} // namespace kestrel
