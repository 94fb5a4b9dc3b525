// Small MIDI content built from event bytes, for the loader and packer tests: Standard MIDI
// Files, and the blocked and compressed variants with their blocks and segments given
// explicitly.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <vector>

using Bytes = std::vector<uint8_t>;

// A track chunk: "MTrk", the big-endian length, the event bytes.
Bytes mtrk(const Bytes& events);
// A Standard MIDI File of the given track chunks; track_count defaults to their number.
Bytes smf(uint16_t format, uint16_t division, const std::vector<Bytes>& chunks, int track_count = -1);
// Three tracks on channels 1-3, one note each (keys 60-62, 480 ticks at division 480).
Bytes three_track_song();

// One block: its segments in track order.
using BlockSegments = std::vector<Bytes>;

// "MThp" content: the header, the blocks, and (when terminated) a zero block header.
Bytes mthp(uint16_t format, uint16_t track_count, uint16_t division, const std::vector<BlockSegments>& blocks,
           bool terminated = true);
// "MThc" content of the same blocks, each compressed with libucl's NRV2B compressor (block 1
// with the 16-byte header in front).
Bytes mthc(uint16_t format, uint16_t track_count, uint16_t division,
           const std::vector<BlockSegments>& blocks);
// A block's unpacked bytes: block header, then each segment with its length.
Bytes block_of(const BlockSegments& segments);
// The 16-byte header that starts blocked content and compressed block 1.
Bytes blocked_header(uint16_t format, uint16_t track_count, uint16_t division);
// NRV2B with 8-bit flag bytes, by libucl.
Bytes ucl_pack(const Bytes& input);
// A compressed block record: unpacked length, packed length, packed bytes.
Bytes packed_block(const Bytes& unpacked, int stated_length = -1);
