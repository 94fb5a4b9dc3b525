// Checking content before it ships to a phone: one play-through (unheard) of a file as the
// simulator plays it, recording what a sound designer would otherwise read off `info` and the
// simulator's figures (load result and message, codec and variant, stated and played length,
// polyphony, SP-MIDI, clamping and level, tempo range, programs the bank cannot sound, tracks
// the player ignores, silence at both ends), plus small curves over time for the report.
//
// The record depends on the content, the bank and the polyphony limit played at, never on the
// machine or the order of the checks, so the records of a catalogue checked in parts and in
// parallel are identical to those of one run.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "host/engine_output.h"

namespace kestrel {

// Samples at or below this magnitude count as silence (about -60 dB of the half 16-bit range
// that the synthesizer and the rate converter produce).
constexpr int CHECK_SILENCE_LEVEL = 16;
// The output limits: a sample at either is counted as clamped.
// The curves hold at most this many points; each point covers a whole number of 50 ms blocks.
constexpr size_t CHECK_CURVE_POINTS = 240;
// A play-through stops this long after the stated duration: content may never finish.
constexpr uint32_t CHECK_OVERRUN_MS = 60000;
// ...and never listens past this much of a stated duration, which content can state as
// anything up to 49 days.
constexpr uint32_t CHECK_MAX_PLAY_MS = 30 * 60000;

struct CheckSettings {
    unsigned polyphony = 64; // the polyphony limit the content is played at, 1..64
};

struct FileCheck {
    std::string path;
    uint64_t size_bytes = 0;
    std::string load = "loaded"; // "loaded", "unreadable", "unrecognised", "refused", or "stopped"
                                 // when the checking process ended on it
    std::string error;           // why it did not load, naming the file
    std::string message;         // the text the simulator shows for it ("Parsing error" box), or empty
    std::string codec = "none";  // the codec that recognises it, as info names them
    std::string variant;         // MIDI: "standard", "blocked" or "compressed"; empty otherwise

    uint32_t duration_ms = 0; // as the codec states it
    uint32_t played_ms = 0;   // what a play-through renders until the content finishes
    bool finished = true;     // false: still sounding a minute past the stated duration

    // MIDI figures (zero for other codecs).
    unsigned polyphony_limit = 0;         // the limit played at
    unsigned peak_polyphony = 0;          // most voices sounding after a block
    uint32_t peak_polyphony_ms = 0;       // when that peak is first reached
    unsigned voices_needed = 0;           // the peak with all 64 voices available
    unsigned mip_messages = 0;            // SP-MIDI MIP messages in the content
    bool sp_midi_lowered = false;         // a MIP message lowered the first entry below the limit
    unsigned lowest_mip = 0;              // to this many voices
    std::vector<unsigned> muted_channels; // 1-based channels SP-MIDI muted at the limit
    uint32_t slowest_tempo = 0;           // microseconds per quarter note
    uint32_t fastest_tempo = 0;
    unsigned slowest_frame_samples = 0;         // mix samples per control frame at the slowest tempo
    bool timing_refused = false;                // more than the player's 100 mix samples per frame
    unsigned tracks_header = 0;                 // the header's track count
    unsigned tracks_kept = 0;                   // tracks the player keeps (with events, at most 24)
    unsigned tracks_ignored = 0;                // tracks past the 24th, never played
    std::vector<unsigned> programs_substituted; // melodic programs another instrument plays
    std::vector<unsigned> programs_silent;      // melodic programs that never sound
    std::vector<unsigned> drum_notes_missing;   // drum notes the bank's kit does not hold
    unsigned channel16_notes = 0;               // note-ons on channel 16, which sound nothing

    // Level figures of every codec.
    uint64_t samples = 0;         // samples rendered (40000 a second)
    uint64_t clamped_samples = 0; // samples at an output limit
    unsigned peak_level = 0;      // largest magnitude, 0..16384
    uint32_t silence_start_ms = 0;
    uint32_t silence_end_ms = 0;

    // Curves over the play-through, one point per curve_step_ms.
    uint32_t curve_step_ms = 0;
    std::vector<unsigned> polyphony_curve; // most voices sounding (MIDI only, else empty)
    std::vector<unsigned> level_curve;     // largest magnitude
    std::vector<unsigned> clamp_curve;     // clamped samples

    // Set by the verdict against a profile.
    std::string verdict;              // "pass", "warn" or "fail"
    std::vector<std::string> reasons; // why not pass, failures first

    bool operator==(const FileCheck&) const = default;
};

// Checks content from memory (the bank must already be installed). name becomes the path.
FileCheck check_content(std::vector<uint8_t> content, const std::string& name, const CheckSettings& settings);
// Checks a file: reads it whole (refusing files too large for content without reading them).
FileCheck check_content_file(const std::string& path, const CheckSettings& settings);

// Walks the inputs for the files to check: a file named directly is always taken; a folder is
// walked recursively in name order, taking the files whose leading bytes a codec recognises
// and counting the others as skipped. Inputs that do not exist are taken as files (their check
// says they cannot be read). The result keeps the inputs' order.
struct CheckInputs {
    std::vector<std::string> files;
    size_t skipped = 0;
};
CheckInputs collect_check_inputs(const std::vector<std::string>& inputs);

// Shard index (1-based) of n that a path belongs to: a hash of the path's bytes, the same on
// every machine.
unsigned check_shard_of(const std::string& path, unsigned shards);

} // namespace kestrel
