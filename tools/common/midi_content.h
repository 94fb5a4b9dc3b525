// MIDI content in the tools: a player loaded from content the way the MIDI codec loads it,
// and the event streams of its tracks.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "midi/midiplayer.h"

namespace kestrel {

// The container variant for content's leading bytes, as the MIDI codec picks it: "MThp"
// blocked, "MThc" compressed, anything else standard.
uint8_t midi_variant_of(const uint8_t* data, size_t size);

// A player over content, loaded at creation with the variant of the content's magic; the
// content must outlive it.
class LoadedMidi {
  public:
    // block_samples is the caller's render block length (the simulator's is 2000).
    LoadedMidi(const uint8_t* data, size_t size, uint16_t block_samples = 2000);
    explicit LoadedMidi(const std::vector<uint8_t>& content, uint16_t block_samples = 2000)
        : LoadedMidi(content.data(), content.size(), block_samples) {}
    // The player points into the content, so a temporary cannot be loaded.
    explicit LoadedMidi(std::vector<uint8_t>&& content, uint16_t block_samples = 2000) = delete;
    ~LoadedMidi();
    LoadedMidi(const LoadedMidi&) = delete;
    LoadedMidi& operator=(const LoadedMidi&) = delete;

    // The MIDI_ERR_ code of the load.
    int32_t result() const { return result_; }
    bool ok() const { return result_ == MIDI_ERR_OK; }
    // The player; after a failed load only its fields set so far are meaningful.
    MidiPlayer* player() { return player_; }

  private:
    MidiPlayer* player_;
    int32_t result_;
};

// One event as a track reader returns it. For EVT_SYSEX the message bytes (after the length
// field) are kept, since the reader's pointer may lie in an unpack buffer that changes.
struct MidiEventRecord {
    uint32_t time;
    uint16_t data;
    uint16_t extra;
    uint8_t type;
    uint8_t channel;
    std::vector<uint8_t> sysex;
    bool operator==(const MidiEventRecord&) const = default;
};

// The events of every kept track of a loaded player, in reading order, read again track by
// track the way the load reads them (block content through the load's block seeks). The
// player is rewound afterwards.
std::vector<std::vector<MidiEventRecord>> midi_track_events(MidiPlayer* player);

} // namespace kestrel

namespace kestrel {

// The text the simulator shows for a failed MIDI load (its error-hook message), or a
// description for codes without one.
std::string midi_error_text(int32_t code);

} // namespace kestrel
