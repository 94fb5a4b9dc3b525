// SPDX-License-Identifier: GPL-2.0-or-later
#include "authoring/tone_line.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <sstream>

#include "midi/midiplayer.h"
#include "midi/qel_codec.h"

namespace kestrel {

// At the 40000 Hz output rate this is 40 samples per millisecond, which makes a 160-sample step 4
// ms.
constexpr uint32_t SAMPLES_PER_MS = CODEC_OUTPUT_RATE / 1000;
constexpr uint32_t STEP_MS = TONE_STEP_SAMPLES / SAMPLES_PER_MS;
// Room behind a step for the samples a MIDI-family stream writes past its count.
constexpr size_t STEP_BUFFER_SAMPLES = TONE_STEP_SAMPLES + 2 * MIDI_MAX_FRAME_SAMPLES;

// A whole decimal number within [low, high].
static bool parse_number(const std::string& text, unsigned long low, unsigned long high, uint32_t& value) {
    // Allowing only digits keeps out the sign and leading white space that strtoul would accept;
    // ten digits with errno still catch values past unsigned long.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    const unsigned long parsed = strtoul(text.c_str(), nullptr, 10);
    if (errno != 0 || parsed < low || parsed > high)
        return false;
    value = (uint32_t)parsed;
    return true;
}

bool parse_tone_line(const std::string& text, std::vector<Tone>& tones, std::string& error) {
    tones.clear();
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        const size_t colon = word.find(':');
        // The dash is looked for after the colon: "60:0-500" gives key 60, start 0 and end 500.
        const size_t dash = word.find('-', colon == std::string::npos ? 0 : colon);
        uint32_t key = 0, start = 0, end = 0;
        if (colon == std::string::npos || dash == std::string::npos ||
            !parse_number(word.substr(0, colon), 0, 127, key) ||
            !parse_number(word.substr(colon + 1, dash - colon - 1), 0, TONE_LINE_MAX_MS, start) ||
            !parse_number(word.substr(dash + 1), 0, TONE_LINE_MAX_MS, end)) {
            error = "'" + word + "': a tone is KEY:START-END (key 0-127, times in ms up to " +
                    std::to_string(TONE_LINE_MAX_MS) + ")";
            return false;
        }
        if (end <= start) {
            error = "'" + word + "': the tone must end after it starts";
            return false;
        }
        // A tone may start exactly when the one before ends; tones out of order are refused here.
        // On any failure, tones keeps the tones parsed so far.
        if (!tones.empty() && start < tones.back().end_ms) {
            error =
                "'" + word + "': tones are played one at a time; it starts before the tone before it ends";
            return false;
        }
        tones.push_back({(uint8_t)key, start, end});
    }
    if (tones.empty()) {
        error = "no tones";
        return false;
    }
    return true;
}

bool check_tone_options(const std::vector<Tone>& tones, const ToneOptions& options, std::string& error) {
    // QEL ignores the program field, so anything but 0 is refused. Its velocity is not checked,
    // since every byte is a valid note word.
    if (options.codec == ToneCodec::Qel) {
        if (options.program != 0) {
            error = "QEL tones always use program " + std::to_string(QEL_TONE_PROGRAM);
            return false;
        }
        return true;
    }
    if (options.velocity < 1 || options.velocity > 127) {
        error = "a SAPI note's velocity is 1-127";
        return false;
    }
    if (options.program > 127) {
        error = "the program is 0-127";
        return false;
    }
    for (const Tone& tone : tones) {
        // This bound matters because the duration is sent as an int16_t in send_due_tones.
        if (tone.end_ms - tone.start_ms > TONE_SAPI_MAX_MS) {
            error = "a SAPI note lasts at most " + std::to_string(TONE_SAPI_MAX_MS) + " ms";
            return false;
        }
    }
    return true;
}

// The codec entries of the line's own instance; its state is the ToneLine.
struct ToneLineCodec {
    // The state returned is the line itself, so every other entry casts its state back to the
    // ToneLine.
    static void* create(void*, const uint8_t* data, CodecStreamInfo*) {
        // The data is the line that opens the instance (ToneLine::open passes itself).
        const void* opener = data;
        ToneLine* line = (ToneLine*)opener;
        return line->open_stream() ? line : nullptr;
    }
    // The stream is reopened to rewind to the first tone. The result is 0 even if reopening fails,
    // and render then gives silence.
    static int32_t reset(void* state) {
        ToneLine* line = (ToneLine*)state;
        line->close_stream();
        line->open_stream();
        return 0;
    }
    static CodecControlResult control(void* state, uint16_t command, CodecControlArg arg1,
                                      CodecControlArg arg2) {
        ToneLine* line = (ToneLine*)state;
        switch (command) {
        case CODEC_CTRL_GET_DURATION:
            return line->tones_.empty() ? 0 : line->tones_.back().end_ms;
        case CODEC_CTRL_GET_POSITION:
            // What has been handed out, not what waits in the step queue.
            return (CodecControlResult)((line->rendered_samples_ - line->steps_.size()) / SAMPLES_PER_MS);
        default:
            // Any other command goes to the tone codec's stream.
            if (!line->stream_)
                return 0;
            return line->stream_->Caps->Control(line->stream_->State, command, arg1, arg2);
        }
    }
    static uint8_t is_finished(void* state) { return ((ToneLine*)state)->finished(); }
    static void render(void* state, int16_t* buffer, uint16_t count) {
        ((ToneLine*)state)->render(buffer, count);
    }
    static void set_volume(void* state, uint16_t volume) {
        ToneLine* line = (ToneLine*)state;
        // The volume is kept so that a stream reopened by reset gets it too.
        line->volume_ = volume;
        if (line->stream_)
            codec_set_volume(line->stream_, volume);
    }
    // The line belongs to its owner; only the tone codec's stream closes with the instance.
    static void destroy(void* state) { ((ToneLine*)state)->close_stream(); }
};

// Rate code 0: the line hands out the tone codec's 40000 Hz samples and applies the volume
// through the tone codec.
static const CodecCaps TONE_LINE_CAPS = {
    nullptr,                    // SetBank
    nullptr,                    // Probe: opened by the tools only
    ToneLineCodec::create,      // Create
    ToneLineCodec::reset,       // Reset
    ToneLineCodec::control,     // Control
    ToneLineCodec::is_finished, // IsFinished
    nullptr,                    // Reserved
    ToneLineCodec::render,      // Render
    ToneLineCodec::set_volume,  // SetVolume
    ToneLineCodec::destroy,     // Destroy
    nullptr,                    // ReleaseBank
    0,
};

ToneLine::ToneLine(std::vector<Tone> tones, ToneOptions options)
    : tones_(std::move(tones)), options_(options) {}

ToneLine::~ToneLine() {
    codec_destroy(instance_);
}

uint8_t ToneLine::codec_index() const {
    return options_.codec == ToneCodec::Qel ? CODEC_INDEX_QEL : CODEC_INDEX_SAPI;
}

bool ToneLine::open(uint16_t block_samples, std::string& error) {
    // Opening again first destroys any earlier instance; the line passes itself as the data that
    // create reads back.
    codec_destroy(instance_);
    info_ = {};
    info_.BlockSamples = block_samples;
    instance_ = codec_create_with_caps(&TONE_LINE_CAPS, codec_index(), (const uint8_t*)this, &info_);
    if (!instance_) {
        error = options_.codec == ToneCodec::Qel ? "the QEL codec refuses to open a stream"
                                                 : "the SAPI codec refuses to open a stream";
        return false;
    }
    return true;
}

bool ToneLine::open_stream() {
    // Opening the stream rewinds playback: the tone index, the sample count and the step queue all
    // restart.
    next_tone_ = 0;
    rendered_samples_ = 0;
    steps_.clear();
    stream_info_ = {};
    stream_info_.BlockSamples = TONE_STEP_SAMPLES;
    if (options_.codec == ToneCodec::Qel) {
        stream_ = codec_create(CODEC_INDEX_QEL, nullptr, &stream_info_);
    } else {
        // A descriptor without MIDI data: the stream only sounds the notes it is sent.
        descriptor_ = {};
        memcpy(descriptor_.tag, SAPI_TAG, SAPI_TAG_BYTES);
        stream_ = codec_create(CODEC_INDEX_SAPI, (const uint8_t*)&descriptor_, &stream_info_);
    }
    // A stream opens at unity volume, so a volume already set is applied again.
    if (stream_ && volume_ != CODEC_VOLUME_UNITY)
        codec_set_volume(stream_, volume_);
    return stream_ != nullptr;
}

void ToneLine::close_stream() {
    codec_destroy(stream_);
    stream_ = nullptr;
}

void ToneLine::send_due_tones() {
    // "Now" is the start of the step about to be rendered, taken from the samples rendered so far.
    const uint64_t now_ms = rendered_samples_ / SAMPLES_PER_MS;
    auto control = [this](uint16_t command, CodecControlArg arg1, CodecControlArg arg2) {
        stream_->Caps->Control(stream_->State, command, arg1, arg2);
    };
    for (; next_tone_ < tones_.size(); next_tone_++) {
        const Tone& tone = tones_[next_tone_];
        if (options_.codec == ToneCodec::Qel) {
            // The player starts and ends the tone at the first step at or after its times.
            if (tone.start_ms >= now_ms + STEP_MS)
                break;
            control(CODEC_CTRL_NOTE_ON, qel_note_word(tone.key, options_.velocity), tone.start_ms);
            control(CODEC_CTRL_NOTE_OFF, 0, tone.end_ms);
        } else {
            // A SAPI note sounds when it is sent, and releases by itself after its duration.
            if (tone.start_ms > now_ms)
                break;
            uint8_t request[NOTE_REQUEST_BYTES] = {};
            request[NOTE_REQUEST_NOTE] = tone.key;
            request[NOTE_REQUEST_PROGRAM] = options_.program;
            request[NOTE_REQUEST_VELOCITY] = options_.velocity;
            const int16_t duration = (int16_t)(tone.end_ms - tone.start_ms);
            memcpy(request + NOTE_REQUEST_DURATION, &duration, sizeof(duration));
            control(CODEC_CTRL_NOTE_ON, (CodecControlArg)request, 0);
        }
    }
}

void ToneLine::render(int16_t* buffer, uint16_t count) {
    // The buffer is larger than a step because a MIDI-family stream can write past the count it is
    // given.
    int16_t step[STEP_BUFFER_SAMPLES];
    // Whole steps are rendered until the queue covers the request; the leftover samples wait for
    // the next call.
    while (steps_.size() < count) {
        if (stream_) {
            send_due_tones();
            codec_render(stream_, step, TONE_STEP_SAMPLES);
        } else {
            std::fill(step, step + TONE_STEP_SAMPLES, (int16_t)0);
        }
        // The count advances even without a stream, so time and finished() still move on.
        rendered_samples_ += TONE_STEP_SAMPLES;
        steps_.insert(steps_.end(), step, step + TONE_STEP_SAMPLES);
    }
    std::copy(steps_.begin(), steps_.begin() + count, buffer);
    steps_.erase(steps_.begin(), steps_.begin() + count);
}

bool ToneLine::finished() const {
    if (!stream_)
        return true;
    const uint64_t now_ms = rendered_samples_ / SAMPLES_PER_MS;
    const uint64_t last_end = tones_.empty() ? 0 : tones_.back().end_ms;
    // The line is never finished while tones remain unsent or before the last one ends. After
    // that, it ends when the tone codec reports finished or when the tail bound has passed.
    if (next_tone_ < tones_.size() || now_ms < last_end)
        return false;
    return stream_->Caps->IsFinished(stream_->State) || now_ms >= last_end + TONE_LINE_TAIL_MS;
}

} // namespace kestrel
