// The content packer: turns a Standard MIDI File into the phone's blocked ("MThp") or
// compressed ("MThc") variant.
//
// Every kept track's event stream is cut into per-block segments at the same points in time
// for all tracks, so that the player, which moves all tracks to the next block together,
// dispatches every event on time. A segment always ends right after an event that the
// track reader returns (the End of Track travels with the track's last event), and delta
// times, running status and absolute times simply continue in the next block. Each block,
// with block 1's 16-byte header, stays within the block size; compressed blocks are NRV2B
// streams with 8-bit flag bytes made by libucl.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace kestrel {

enum class MidiPackVariant { Blocked, Compressed };

// Unpacked block size: the phone unpacks compressed blocks into a 2048-byte buffer.
constexpr uint32_t MIDI_PACK_MAX_BLOCK_BYTES = 2048;
// The blocked variant's block length field is 16 bits.
constexpr uint32_t MIDI_PACK_MAX_BLOCKED_BYTES = 65535;

struct MidiPackOptions {
    MidiPackVariant variant = MidiPackVariant::Compressed;
    uint32_t block_bytes = MIDI_PACK_MAX_BLOCK_BYTES; // largest unpacked block, block 1's header included
};

struct MidiPackStats {
    uint32_t tracks = 0;
    uint32_t blocks = 0;
    uint32_t largest_block = 0; // bytes of the largest unpacked block, block 1's header included
};

// What midi_drop_unused_meta took out.
struct MidiMetaDropStats {
    size_t events = 0; // meta events dropped
    size_t bytes = 0;  // bytes the file became shorter
};

// A copy of a Standard MIDI File without the meta events the player never uses: text (0x01),
// copyright (0x02), lyrics (0x05), markers (0x06), cue points (0x07) and sequencer-specific
// events (0x7F). Track names and every other event stay; a dropped event's delta time is
// added to the next event's. A file that does not parse as far as its tracks go (or whose
// merged delta would not fit a delta time) is returned unchanged where it cannot be followed.
std::vector<uint8_t> midi_drop_unused_meta(const std::vector<uint8_t>& smf, MidiMetaDropStats& stats);

// Packs smf into out. The result is loaded back and must give every track the same events
// as the source. Returns false with a message in error when the source does not load, an
// event does not fit a block, the content needs more than 255 compressed blocks, or the
// check fails.
bool midi_pack(const std::vector<uint8_t>& smf, const MidiPackOptions& options, std::vector<uint8_t>& out,
               MidiPackStats& stats, std::string& error);

} // namespace kestrel
