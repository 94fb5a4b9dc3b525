// MIDI playback settings as the simulator's controls write them into a loaded player
// (polyphony limit, strict voice assignment, tracks switched off or soloed), and the figures it
// shows while playing (peak polyphony, an SP-MIDI message lowering the MIP limit), for the
// kestrel-tool subcommands that play or render content.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "host/content_session.h"
#include "midi/midiplayer.h"

namespace kestrel {

struct MidiPlaybackOptions {
    unsigned polyphony = MIDI_VOICES; // max_voices, 1..64
    bool strict = false;              // strict voice assignment
    std::vector<unsigned> mute;       // track numbers (1-based) switched off
    unsigned solo = 0;                // track number played alone, 0 for none
};

// The player of a session's MIDI content, else null.
MidiPlayer* session_midi_player(const ContentSession& session);

// Writes the options into the session's MIDI player as the simulator does: max_voices,
// strict_voice_assign and the TRACK_AUDIBLE bits (a solo clears every other track's), then
// rewinds. False, with a message, when a track number is beyond the content's tracks; true and
// nothing done for content that is not MIDI.
bool apply_midi_options(ContentSession& session, const MidiPlaybackOptions& options, std::string& error);

// Voices sounding now, among those the polyphony limit admits.
unsigned midi_sounding_voices(const MidiPlayer* player);

// The figures of a MIDI playback, observed after every rendered block.
class MidiPlaybackMonitor {
  public:
    void observe(const ContentSession& session);
    // Most voices sounding at once after a block, as the simulator's "Max" field shows them.
    unsigned peak_polyphony() const { return peak_; }
    // Whether an SP-MIDI message lowered the first MIP entry below the polyphony limit, and to what.
    bool sp_midi_lowered() const { return lowered_; }
    unsigned lowest_mip() const { return lowest_mip_; }
    // One line for the tools: "peak polyphony 12 of 64 voices; SP-MIDI ...".
    std::string summary(const ContentSession& session) const;

  private:
    unsigned peak_ = 0;
    bool lowered_ = false;
    unsigned lowest_mip_ = MIDI_VOICES;
};

// The note-ons of every track of MIDI content, in track order (empty when it does not load).
std::vector<size_t> midi_track_note_counts(const std::vector<uint8_t>& content);

} // namespace kestrel
