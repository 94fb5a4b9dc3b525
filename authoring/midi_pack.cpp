// SPDX-License-Identifier: GPL-2.0-or-later
#include "authoring/midi_pack.h"

#include <string.h>
#include <ucl/ucl.h>

#include <algorithm>

#include "codec/fixed_point.h"
#include "host/byte_writer.h"
#include "host/midi_content.h"

namespace kestrel {

namespace {

constexpr uint32_t CONTENT_HEADER_BYTES = 16; // "MThp" header and 2 unread bytes before block 1
constexpr uint32_t BLOCK_HEADER_BYTES = 4;    // block length, segment count (little-endian)
constexpr uint32_t SEGMENT_HEADER_BYTES = 2;  // segment length (big-endian)
constexpr uint32_t MAX_PACKED_BLOCKS = 255;
constexpr int UCL_LEVEL = 10; // libucl's best compression

// A run of a track's bytes that ends right after one event the track reader returns.
struct Unit {
    uint32_t offset;
    uint32_t size;
    uint32_t time; // tick of that event
};

// One block: per track, the byte range of its chunk that the block's segment holds.
struct Block {
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> lengths;
    uint32_t bytes = 0; // unpacked size, block 1's content header included
};

// Cuts the kept tracks of a loaded standard player into units by reading them again.
std::vector<std::vector<Unit>> track_units(MidiPlayer* player) {
    struct Walk {
        std::vector<std::vector<Unit>> units;
        std::vector<uint32_t> offsets;
    } walk;
    walk.units.resize(player->track_count);
    walk.offsets.assign(player->track_count, 0);
    midiplayer_walk_events(
        player,
        [](void* context, uint8_t track, const MidiEvent* event, uint32_t end) {
            Walk* w = (Walk*)context;
            w->units[track].push_back({w->offsets[track], end - w->offsets[track], event->time});
            w->offsets[track] = end;
        },
        &walk);
    // The End of Track, and any events the reader skips before it, go with the last event.
    for (uint8_t t = 0; t < player->track_count; t++) {
        MidiTrackDetails track;
        if (midiplayer_track_details(player, t, &track) && !walk.units[t].empty())
            walk.units[t].back().size += track.length - walk.offsets[t];
    }
    return walk.units;
}

// A block boundary between two events this many ticks apart or more never delays an event:
// the sequencer dispatches at most 7 control frames at once, and a tick lasts a frame or more.
constexpr uint32_t SAFE_GAP_TICKS = 8;

// One unit in the order the sequencer dispatches: tick by tick, tracks in slot order.
struct Entry {
    size_t track;
    const Unit* unit;
};

// Fills blocks in dispatch order, so that every block holds, for every track, the units of a
// span of ticks and no track runs ahead of another. The player moves all tracks to the next
// block only when the last event of the current one is dispatched, so a block ends, where the
// block size allows, before a pause of SAFE_GAP_TICKS; else between two ticks; else (one
// tick's events exceed a block) inside a tick.
bool cut_blocks(const std::vector<std::vector<Unit>>& units, uint32_t block_bytes, std::vector<Block>& blocks,
                std::string& error) {
    const size_t tracks = units.size();
    const uint32_t overhead = BLOCK_HEADER_BYTES + (uint32_t)tracks * SEGMENT_HEADER_BYTES;
    if (CONTENT_HEADER_BYTES + overhead >= block_bytes) {
        error = "a block of " + std::to_string(block_bytes) + " bytes cannot hold the headers of " +
                std::to_string(tracks) + " tracks";
        return false;
    }
    size_t total = 0;
    for (const std::vector<Unit>& track : units)
        total += track.size();
    std::vector<Entry> order;
    std::vector<size_t> next(tracks, 0);
    while (order.size() < total) {
        uint32_t tick = UINT32_MAX;
        for (size_t t = 0; t < tracks; t++) {
            if (next[t] < units[t].size())
                tick = std::min(tick, units[t][next[t]].time);
        }
        for (size_t t = 0; t < tracks; t++) {
            for (; next[t] < units[t].size() && units[t][next[t]].time == tick; next[t]++)
                order.push_back({t, &units[t][next[t]]});
        }
    }

    std::fill(next.begin(), next.end(), 0);
    size_t pos = 0;
    while (pos < order.size()) {
        const uint32_t budget = block_bytes - overhead - (blocks.empty() ? CONTENT_HEADER_BYTES : 0);
        uint32_t fill = 0;
        size_t end = pos, tick_cut = pos, pause_cut = pos;
        while (end < order.size() && fill + order[end].unit->size <= budget) {
            fill += order[end].unit->size;
            end++;
            const uint32_t gap =
                end < order.size() ? order[end].unit->time - order[end - 1].unit->time : UINT32_MAX;
            if (gap > 0)
                tick_cut = end;
            if (gap >= SAFE_GAP_TICKS)
                pause_cut = end;
        }
        if (end == pos) {
            const Unit& unit = *order[pos].unit;
            error = "track " + std::to_string(order[pos].track + 1) + " has an event at tick " +
                    std::to_string(unit.time) + " that needs " + std::to_string(unit.size) +
                    " bytes with the events the player skips before it; it does not fit a block of " +
                    std::to_string(block_bytes) + " bytes";
            return false;
        }
        const size_t cut = pause_cut > pos ? pause_cut : tick_cut > pos ? tick_cut : end;
        Block block;
        block.bytes = (blocks.empty() ? CONTENT_HEADER_BYTES : 0) + overhead;
        for (size_t t = 0; t < tracks; t++) {
            block.offsets.push_back(next[t] < units[t].size()
                                        ? units[t][next[t]].offset
                                        : units[t].back().offset + units[t].back().size);
            block.lengths.push_back(0);
        }
        for (; pos < cut; pos++) {
            block.lengths[order[pos].track] += order[pos].unit->size;
            block.bytes += order[pos].unit->size;
            next[order[pos].track]++;
        }
        blocks.push_back(block);
    }
    return true;
}

// The unpacked bytes of a block: the 4-byte block header, then each track's segment.
std::vector<uint8_t> block_bytes_of(const Block& block, const MidiPlayer* source) {
    std::vector<uint8_t> out;
    const size_t tracks = block.offsets.size();
    uint32_t length = BLOCK_HEADER_BYTES;
    for (size_t t = 0; t < tracks; t++)
        length += SEGMENT_HEADER_BYTES + block.lengths[t];
    put_le16(out, length);
    put_le16(out, (uint32_t)tracks);
    for (size_t t = 0; t < tracks; t++) {
        put_be16(out, block.lengths[t]);
        MidiTrackDetails track;
        midiplayer_track_details(source, (uint8_t)t, &track);
        const uint8_t* start = track.data + block.offsets[t];
        out.insert(out.end(), start, start + block.lengths[t]);
    }
    return out;
}

bool compress_nrv2b(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, std::string& error) {
    if (ucl_init() != UCL_E_OK) {
        error = "libucl failed to initialise";
        return false;
    }
    out.resize(in.size() + in.size() / 8 + 256);
    ucl_uint out_length = (ucl_uint)out.size();
    if (ucl_nrv2b_99_compress(in.data(), (ucl_uint)in.size(), out.data(), &out_length, nullptr, UCL_LEVEL,
                              nullptr, nullptr) != UCL_E_OK) {
        error = "libucl failed to compress a block";
        return false;
    }
    out.resize(out_length);
    return true;
}

} // namespace

namespace {

bool is_unused_meta(uint8_t type) {
    return type == 0x01 || type == 0x02 || type == 0x05 || type == 0x06 || type == 0x07 || type == 0x7F;
}

// Reads a variable-length quantity at pos (at most 4 bytes) within end; false past end.
bool read_vlq(const std::vector<uint8_t>& data, size_t& pos, size_t end, uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; i++) {
        if (pos >= end)
            return false;
        const uint8_t byte = data[pos++];
        value = (value << 7) | (byte & 0x7F);
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

void put_vlq(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t bytes[4];
    int count = 0;
    do {
        bytes[count++] = (uint8_t)(value & 0x7F);
        value >>= 7;
    } while (value && count < 4);
    while (count > 1)
        out.push_back((uint8_t)(bytes[--count] | 0x80));
    out.push_back(bytes[0]);
}

// The events of one track chunk's data [begin, end) without the unused meta events; false
// when the events cannot be followed to the chunk's end.
bool strip_track(const std::vector<uint8_t>& data, size_t begin, size_t end, std::vector<uint8_t>& out,
                 size_t& dropped) {
    uint32_t carried = 0; // delta time of dropped events, added to the next kept one
    uint8_t running = 0;
    for (size_t pos = begin; pos < end;) {
        uint32_t delta;
        if (!read_vlq(data, pos, end, delta) || pos >= end)
            return false;
        const size_t event = pos;
        const uint8_t status = data[pos] & 0x80 ? data[pos++] : running;
        bool drop = false;
        if (status == 0xFF || status == 0xF0 || status == 0xF7) {
            uint8_t type = 0;
            if (status == 0xFF) {
                if (pos >= end)
                    return false;
                type = data[pos++];
            }
            uint32_t length;
            if (!read_vlq(data, pos, end, length) || length > end - pos)
                return false;
            pos += length;
            drop = status == 0xFF && is_unused_meta(type) && (uint64_t)carried + delta < 0x0FFFFFFF;
        } else if (status >= 0x80) {
            running = status;
            const uint8_t kind = status & 0xF0;
            pos += kind == 0xC0 || kind == 0xD0 ? 1 : 2;
            if (pos > end)
                return false;
        } else {
            return false; // data byte without a status
        }
        if (drop) {
            carried += delta;
            dropped++;
            continue;
        }
        put_vlq(out, carried + delta);
        carried = 0;
        out.insert(out.end(), data.begin() + (ptrdiff_t)event, data.begin() + (ptrdiff_t)pos);
    }
    return true;
}

} // namespace

std::vector<uint8_t> midi_drop_unused_meta(const std::vector<uint8_t>& smf, MidiMetaDropStats& stats) {
    stats = MidiMetaDropStats{};
    std::vector<uint8_t> out;
    size_t pos = 0;
    while (pos + 8 <= smf.size()) {
        const uint32_t length = (uint32_t)smf[pos + 4] << 24 | (uint32_t)smf[pos + 5] << 16 |
                                (uint32_t)smf[pos + 6] << 8 | smf[pos + 7];
        const size_t begin = pos + 8;
        const size_t end = length <= smf.size() - begin ? begin + length : smf.size();
        std::vector<uint8_t> events;
        size_t dropped = 0;
        if (!memcmp(&smf[pos], "MTrk", 4) && strip_track(smf, begin, end, events, dropped)) {
            out.insert(out.end(), smf.begin() + (ptrdiff_t)pos, smf.begin() + (ptrdiff_t)pos + 4);
            put_be32(out, (uint32_t)events.size());
            out.insert(out.end(), events.begin(), events.end());
            stats.events += dropped;
        } else {
            out.insert(out.end(), smf.begin() + (ptrdiff_t)pos, smf.begin() + (ptrdiff_t)end);
        }
        pos = end;
    }
    out.insert(out.end(), smf.begin() + (ptrdiff_t)pos, smf.end());
    stats.bytes = smf.size() - std::min(smf.size(), out.size());
    return out;
}

bool midi_pack(const std::vector<uint8_t>& smf, const MidiPackOptions& options, std::vector<uint8_t>& out,
               MidiPackStats& stats, std::string& error) {
    const bool compressed = options.variant == MidiPackVariant::Compressed;
    const uint32_t limit = compressed ? MIDI_PACK_MAX_BLOCK_BYTES : MIDI_PACK_MAX_BLOCKED_BYTES;
    if (options.block_bytes > limit) {
        error = "blocks of the " + std::string(compressed ? "compressed" : "blocked") +
                " variant hold at most " + std::to_string(limit) + " bytes";
        return false;
    }
    if (midi_variant_of(smf.data(), smf.size()) != MIDI_VARIANT_STANDARD || smf.size() < 4 || smf[0] != 'M' ||
        smf[1] != 'T' || smf[2] != 'h' || smf[3] != 'd') {
        error = "not a Standard MIDI File";
        return false;
    }
    LoadedMidi source(smf);
    if (!source.ok()) {
        error = "the file does not load: " + midi_error_text(source.result());
        return false;
    }
    MidiPlayer* player = source.player();
    const std::vector<std::vector<MidiEventRecord>> events = midi_track_events(player);

    const std::vector<std::vector<Unit>> units = track_units(player);
    std::vector<Block> blocks;
    if (!cut_blocks(units, options.block_bytes, blocks, error))
        return false;
    if (compressed && blocks.size() > MAX_PACKED_BLOCKS) {
        error = "the content needs " + std::to_string(blocks.size()) +
                " blocks; the compressed variant holds at most " + std::to_string(MAX_PACKED_BLOCKS);
        return false;
    }

    // The content header: the source's header with the magic "MThp" and the kept track
    // count, then 2 bytes the player does not read.
    std::vector<uint8_t> header = {'M', 'T', 'h', 'p', 0, 0, 0, 6, smf[8], smf[9]};
    put_be16(header, player->track_count);
    header.push_back(smf[12]);
    header.push_back(smf[13]);
    put_be16(header, 0);

    stats = MidiPackStats{};
    stats.tracks = player->track_count;
    stats.blocks = (uint32_t)blocks.size();
    out.clear();
    if (compressed) {
        out = {'M', 'T', 'h', 'c', (uint8_t)blocks.size()};
        for (size_t b = 0; b < blocks.size(); b++) {
            std::vector<uint8_t> unpacked = b == 0 ? header : std::vector<uint8_t>();
            const std::vector<uint8_t> bytes = block_bytes_of(blocks[b], player);
            unpacked.insert(unpacked.end(), bytes.begin(), bytes.end());
            std::vector<uint8_t> packed;
            if (!compress_nrv2b(unpacked, packed, error))
                return false;
            put_be16(out, (uint32_t)unpacked.size());
            put_be16(out, (uint32_t)packed.size());
            out.insert(out.end(), packed.begin(), packed.end());
            stats.largest_block = std::max(stats.largest_block, (uint32_t)unpacked.size());
        }
    } else {
        out = header;
        for (size_t b = 0; b < blocks.size(); b++) {
            const std::vector<uint8_t> bytes = block_bytes_of(blocks[b], player);
            out.insert(out.end(), bytes.begin(), bytes.end());
            stats.largest_block =
                std::max(stats.largest_block, (uint32_t)bytes.size() + (b == 0 ? CONTENT_HEADER_BYTES : 0));
        }
        out.insert(out.end(), BLOCK_HEADER_BYTES, 0); // block length 0 ends the chain
    }

    // The packed content must load to the same tracks, events and duration.
    LoadedMidi packed(out);
    if (!packed.ok()) {
        error = "the packed content does not load: " + midi_error_text(packed.result());
        return false;
    }
    if (packed.player()->duration_ms != player->duration_ms || midi_track_events(packed.player()) != events) {
        error = "the packed content does not load to the same events";
        return false;
    }
    return true;
}

} // namespace kestrel
