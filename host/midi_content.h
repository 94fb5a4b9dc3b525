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

namespace kestrel {

// What `kestrel-tool info` tells about MIDI content, read through the phone's loader.
struct MidiTrackReport {
    std::string name; // Sequence/Track Name, empty when none
    uint8_t channel;  // 0-15, 255 while the track plays no note and names no channel
    size_t events;    // events the track reader returns
};

struct MidiMipReport {
    size_t track;                                   // 0-based track slot
    uint32_t tick;                                  // when the message comes
    uint8_t sub_id;                                 // 0x01 for a MIP message
    std::vector<std::pair<uint8_t, uint8_t>> pairs; // (channel 0-15, MIP) as the message lists them
};

struct MidiContentReport {
    uint8_t variant = MIDI_VARIANT_STANDARD;
    uint8_t packed_blocks = 0;    // compressed variant: the number of compressed blocks
    int32_t result = MIDI_ERR_OK; // the loader's MIDI_ERR_ code; nothing below is set without MIDI_ERR_OK
    uint16_t format = 0;
    uint16_t header_tracks = 0; // the track count of the header
    uint16_t division = 0;
    uint32_t duration_ms = 0;
    bool tempo_events = false;
    uint32_t slowest_tempo = 0; // microseconds per quarter note (500000 without tempo events)
    uint32_t fastest_tempo = 0;
    uint8_t frames_per_tick = 0;
    uint16_t frame_samples = 0;         // mix samples per control frame at 500000
    uint16_t slowest_frame_samples = 0; // at the slowest tempo (the MIDI codec plays at most 100)
    bool ch16_track = false;
    std::vector<MidiTrackReport> tracks;
    std::vector<MidiMipReport> mip_messages;
};

// Loads the content with the variant of its magic and describes it.
MidiContentReport midi_content_report(const std::vector<uint8_t>& content);

} // namespace kestrel
