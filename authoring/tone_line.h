// A line of timed tones ("60:0-500 62:500-1000") played through the phone library's tone
// codecs: as QEL note commands with millisecond times, or as SAPI note requests with
// durations. The line itself is opened as a codec instance of its own, which sends each tone
// to the tone codec's stream as playback reaches it and renders that stream, so it is rendered
// to a file or played on the sound device exactly like content.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "codec/codec.h"
#include "midi/sound_codec.h"

namespace kestrel {

struct Tone {
    uint8_t key;       // MIDI key 0-127
    uint32_t start_ms; // from the start of the line
    uint32_t end_ms;   // after start_ms
    bool operator==(const Tone&) const = default;
};

constexpr uint32_t TONE_LINE_MAX_MS = 3600000; // an hour
constexpr uint32_t TONE_SAPI_MAX_MS = 32767;   // a SAPI note's duration is a signed 16-bit count
// Rendering goes on after the last tone ends while voices still sound, at most this long.
constexpr uint32_t TONE_LINE_TAIL_MS = 10000;
// The tone codec's stream is rendered in steps of four control frames of 1 ms: a tone starts
// at the first step that begins at or after its start.
constexpr uint16_t TONE_STEP_SAMPLES = 160;

// Parses tones "KEY:START-END" (milliseconds) separated by white space. The line is
// monophonic: every tone starts at or after the end of the one before. False with a message
// naming the offending tone.
bool parse_tone_line(const std::string& text, std::vector<Tone>& tones, std::string& error);

enum class ToneCodec {
    Qel,  // note words with start and end times; program 79, two voices
    Sapi, // note requests with a duration, sent when each tone starts; any program
};

struct ToneOptions {
    ToneCodec codec = ToneCodec::Qel;
    // QEL: the velocity byte of the note word (the player ORs it with 0x7F, so 0-127 sound at
    // 127 and 128-255 at 255). SAPI: the note's velocity.
    uint8_t velocity = 127;
    uint8_t program = 0; // SAPI only
};

// Checks the options against the line (SAPI durations, velocity). False with a message.
bool check_tone_options(const std::vector<Tone>& tones, const ToneOptions& options, std::string& error);

class ToneLine {
  public:
    ToneLine(std::vector<Tone> tones, ToneOptions options);
    ~ToneLine();
    ToneLine(const ToneLine&) = delete;
    ToneLine& operator=(const ToneLine&) = delete;

    // Opens the line as an instance (blocks of block_samples at 40000 Hz, rate code 0); the
    // shared sound bank must be installed before. False when the tone codec refuses.
    bool open(uint16_t block_samples, std::string& error);
    // The instance: codec_render, codec_reset (back to the first tone), IsFinished (the last
    // tone has ended and no voice sounds, or the tail bound is reached), GET_DURATION (the end
    // of the last tone) and GET_POSITION. Null before open().
    CodecInstance* instance() const { return instance_; }
    // The registry index of the tone codec.
    uint8_t codec_index() const;

  private:
    friend struct ToneLineCodec;

    bool open_stream();
    void close_stream();
    // Sends the tones that start before now_ms + ahead_ms.
    void send_due_tones();
    void render(int16_t* buffer, uint16_t count);
    bool finished() const;

    std::vector<Tone> tones_;
    ToneOptions options_;
    CodecStreamInfo info_ = {};        // of the line's own instance
    CodecStreamInfo stream_info_ = {}; // of the tone codec's stream
    SapiDescriptor descriptor_ = {};
    CodecInstance* instance_ = nullptr;
    CodecInstance* stream_ = nullptr;
    uint16_t volume_ = CODEC_VOLUME_UNITY; // Q14, handed to every stream the line opens
    size_t next_tone_ = 0;
    uint64_t rendered_samples_ = 0; // of the stream since the line's start
    std::vector<int16_t> steps_;    // rendered stream samples not yet handed out
};

} // namespace kestrel
