// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/midi_fixtures.h"

#include <ucl/ucl.h>

#include <stdexcept>

// Only the low 16 bits are written, high byte first.
static void put16be(Bytes& out, uint32_t v) {
    out.push_back((uint8_t)(v >> 8));
    out.push_back((uint8_t)v);
}

static void put16le(Bytes& out, uint32_t v) {
    out.push_back((uint8_t)v);
    out.push_back((uint8_t)(v >> 8));
}

// The length is the event bytes' count as a 32-bit big-endian value. For example, 13 events give
// 00 00 00 0D.
Bytes mtrk(const Bytes& events) {
    const uint32_t n = (uint32_t)events.size();
    Bytes out = {'M', 'T', 'r', 'k', (uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n};
    out.insert(out.end(), events.begin(), events.end());
    return out;
}

// The header chunk always states length 6. A non-negative track_count overrides the real chunk
// count, so tests can build headers that disagree with their chunks. Chunks are copied as given.
Bytes smf(uint16_t format, uint16_t division, const std::vector<Bytes>& chunks, int track_count) {
    Bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    put16be(out, format);
    put16be(out, track_count < 0 ? (uint32_t)chunks.size() : (uint32_t)track_count);
    put16be(out, division);
    for (const Bytes& chunk : chunks)
        out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

// Each track has a note-on at delta 0 and a note-off after delta 0x83 0x60. That delta is a
// variable-length value: 3 × 128 + 96 = 480 ticks. An end-of-track meta event follows.
Bytes three_track_song() {
    std::vector<Bytes> tracks;
    for (uint8_t c = 0; c < 3; c++)
        tracks.push_back(mtrk({0x00, (uint8_t)(0x90 | c), (uint8_t)(60 + c), 100, 0x83, 0x60,
                               (uint8_t)(0x80 | c), (uint8_t)(60 + c), 0, 0x00, 0xFF, 0x2F, 0x00}));
    return smf(1, 480, tracks);
}

// The header is 16 bytes: 8 for tag and length, three 16-bit fields, then a 16-bit zero.
Bytes blocked_header(uint16_t format, uint16_t track_count, uint16_t division) {
    Bytes out = {'M', 'T', 'h', 'p', 0, 0, 0, 6};
    put16be(out, format);
    put16be(out, track_count);
    put16be(out, division);
    put16be(out, 0);
    return out;
}

// The length counts the 4-byte block header plus each segment's 2-byte length and bytes. Segments
// of 3 and 5 bytes give 4 + 5 + 7 = 16. The block header is little-endian, but segment lengths are
// big-endian.
Bytes block_of(const BlockSegments& segments) {
    uint32_t length = 4;
    for (const Bytes& segment : segments)
        length += 2 + (uint32_t)segment.size();
    Bytes out;
    put16le(out, length);
    put16le(out, (uint32_t)segments.size());
    for (const Bytes& segment : segments) {
        put16be(out, (uint32_t)segment.size());
        out.insert(out.end(), segment.begin(), segment.end());
    }
    return out;
}

Bytes mthp(uint16_t format, uint16_t track_count, uint16_t division, const std::vector<BlockSegments>& blocks,
           bool terminated) {
    Bytes out = blocked_header(format, track_count, division);
    for (const BlockSegments& block : blocks) {
        const Bytes bytes = block_of(block);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    // The four zero bytes form a block header with length 0 and count 0.
    if (terminated)
        out.insert(out.end(), 4, 0);
    return out;
}

Bytes ucl_pack(const Bytes& input) {
    if (ucl_init() != UCL_E_OK)
        throw std::runtime_error("ucl_init");
    // The output buffer gets room beyond the input size for data that does not shrink. out_length
    // carries the buffer size in and the packed size out.
    Bytes out(input.size() + input.size() / 8 + 256);
    ucl_uint out_length = (ucl_uint)out.size();
    if (ucl_nrv2b_99_compress(input.data(), (ucl_uint)input.size(), out.data(), &out_length, nullptr, 10,
                              nullptr, nullptr) != UCL_E_OK)
        throw std::runtime_error("ucl_nrv2b_99_compress");
    out.resize(out_length);
    return out;
}

Bytes packed_block(const Bytes& unpacked, int stated_length) {
    const Bytes packed = ucl_pack(unpacked);
    Bytes out;
    // A non-negative stated_length replaces the true unpacked size, so tests can build records
    // that misstate it.
    put16be(out, stated_length < 0 ? (uint32_t)unpacked.size() : (uint32_t)stated_length);
    put16be(out, (uint32_t)packed.size());
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

Bytes mthc(uint16_t format, uint16_t track_count, uint16_t division,
           const std::vector<BlockSegments>& blocks) {
    // The block count is a single byte, so only up to 255 blocks can be stated.
    Bytes out = {'M', 'T', 'h', 'c', (uint8_t)blocks.size()};
    for (size_t b = 0; b < blocks.size(); b++) {
        // Only the first block carries the blocked header in front of its segments before packing.
        Bytes unpacked = b == 0 ? blocked_header(format, track_count, division) : Bytes();
        const Bytes bytes = block_of(blocks[b]);
        unpacked.insert(unpacked.end(), bytes.begin(), bytes.end());
        const Bytes record = packed_block(unpacked);
        out.insert(out.end(), record.begin(), record.end());
    }
    return out;
}
