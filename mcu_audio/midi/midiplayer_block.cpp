// Block access for the two block-structured containers: "MThp" keeps its blocks plainly in
// the content, "MThc" keeps each block compressed and unpacks one at a time into the player's
// 2048-byte buffer.
//
// A block is a 4-byte header (block length from the block start, then segment count, both
// little-endian) followed by one segment per track: a big-endian length and that many bytes
// that continue the track's event stream. A block is entered only when it lies wholly inside
// the data that holds it (the content, or what the last unpack produced), and a segment only
// when it lies inside its block; content that ends before its blocks do is marked short.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stddef.h>

#include "codec/fixed_point.h"
#include "codec/platform.h"
#include "midi/midiplayer_internal.h"

#define BLOCK_HEADER_BYTES   4  /* block length, segment count */
#define SEGMENT_HEADER_BYTES 2  /* segment length */
#define CONTENT_HEADER_BYTES 16 /* the SMF header and 2 unread bytes in front of block 1 */
#define PACKED_COUNT_OFFSET  4  /* "MThc", then the number of compressed blocks */
#define PACKED_FIRST_OFFSET  5
#define PACKED_HEADER_BYTES  4 /* unpacked length, packed length, both big-endian */

static const char MIDIPLAYER_SOURCE_NAME[] = "application/multimedia/mcu_audio/codec/midi/midiplayer";

static uint8_t is_compressed(const MidiPlayer* player) {
    return player->variant == MIDI_VARIANT_COMPRESSED;
}

static uint16_t block_length(const MidiPlayer* player) {
    return (uint16_t)(player->block_header & 0xFFFF);
}

static uint16_t segment_count(const MidiPlayer* player) {
    return (uint16_t)(player->block_header >> 16);
}

// Whether bytes bytes of block data follow at: inside what the last unpack produced for
// compressed content, inside the content otherwise (then marking the content short).
static uint8_t block_data_has(MidiPlayer* player, const uint8_t* at, uint32_t bytes) {
    if (!is_compressed(player))
        return midiplayer_content_has(player, at, bytes);
    const ptrdiff_t left = player->unpack_buffer + player->unpack_length - at;
    return left >= 0 && (uint64_t)left >= bytes;
}

// Unpacks the compressed block at packed into unpack_buffer. A block that claims more than
// the buffer holds is refused; one whose unpacked size differs from its stated size is
// reported and kept, and only the bytes actually produced are read.
static uint8_t unpack_block(MidiPlayer* player, const uint8_t* packed) {
    if (!packed || !player->unpack_buffer || !midiplayer_content_has(player, packed, PACKED_HEADER_BYTES))
        return 0;
    const uint16_t unpacked_length = fx_be16(packed);
    const uint16_t packed_length = fx_be16(packed + 2);
    if (!midiplayer_content_has(player, packed + PACKED_HEADER_BYTES, packed_length))
        return 0;
    player->next_packed_block = packed + PACKED_HEADER_BYTES + packed_length;
    player->unpack_length = 0;
    if (unpacked_length > MIDI_UNPACK_BYTES)
        return 0;
    uint32_t out_length = 0;
    mem_decompress(packed + PACKED_HEADER_BYTES, packed_length, player->unpack_buffer, MIDI_UNPACK_BYTES,
                   &out_length);
    if (out_length != unpacked_length)
        platform_assert_hook("assert (%hs)\n%hs(%d)", "out_length == unpacked_length", MIDIPLAYER_SOURCE_NAME,
                             __LINE__);
    player->unpack_length = (uint16_t)out_length;
    return 1;
}

const uint8_t* midiplayer_block_fetch(MidiPlayer* player, const uint8_t** cursor, uint8_t first) {
    if (player->variant == MIDI_VARIANT_BLOCKED) {
        if (cursor) {
            player->first_block = player->content;
            *cursor = player->content;
            return player->first_block;
        }
        if (first) {
            if (!player->first_block ||
                !midiplayer_content_has(player, player->first_block, CONTENT_HEADER_BYTES))
                return nullptr;
            return player->first_block + CONTENT_HEADER_BYTES;
        }
        if (!player->cur_block)
            return nullptr;
        return player->cur_block + block_length(player);
    }
    if (!is_compressed(player))
        return nullptr;
    if (cursor) {
        if (!player->unpack_buffer)
            player->unpack_buffer = (uint8_t*)MEM_ALLOC(MIDI_UNPACK_BYTES);
        if (!player->unpack_buffer || !midiplayer_content_has(player, player->content, PACKED_FIRST_OFFSET))
            return nullptr;
        player->packed_block_count = player->content[PACKED_COUNT_OFFSET];
        player->packed_block_index = 1;
        player->first_block = player->content + PACKED_FIRST_OFFSET;
        if (!unpack_block(player, player->first_block))
            return nullptr;
        *cursor = player->unpack_buffer;
        return player->first_block;
    }
    if (first) {
        player->packed_block_index = 1;
        if (!unpack_block(player, player->first_block) || player->unpack_length < CONTENT_HEADER_BYTES)
            return nullptr;
        return player->unpack_buffer + CONTENT_HEADER_BYTES;
    }
    if (player->packed_block_index == player->packed_block_count)
        return nullptr;
    player->packed_block_index++;
    if (!unpack_block(player, player->next_packed_block))
        return nullptr;
    return player->unpack_buffer;
}

// Makes block the current block. 0 for the end of the chain (block length 0) and for a block
// that does not fit its data.
static uint8_t enter_block(MidiPlayer* player, const uint8_t* block) {
    if (!block || !block_data_has(player, block, BLOCK_HEADER_BYTES))
        return 0;
    const uint32_t header = fx_le32(block);
    const uint16_t length = (uint16_t)(header & 0xFFFF);
    if (length < BLOCK_HEADER_BYTES || !block_data_has(player, block, length))
        return 0;
    player->cur_block = block;
    player->block_header = header;
    player->segment_cursor = block + BLOCK_HEADER_BYTES;
    return 1;
}

// Takes the current block's next segment. 0 when it would reach beyond the block.
static uint8_t take_segment(MidiPlayer* player, const uint8_t** start, uint16_t* length) {
    const uint32_t left = (uint32_t)(player->cur_block + block_length(player) - player->segment_cursor);
    if (left < SEGMENT_HEADER_BYTES)
        return 0;
    const uint16_t bytes = fx_be16(player->segment_cursor);
    if (bytes > left - SEGMENT_HEADER_BYTES)
        return 0;
    player->segment_length = bytes;
    *start = player->segment_cursor + SEGMENT_HEADER_BYTES;
    *length = bytes;
    player->segment_cursor += SEGMENT_HEADER_BYTES + bytes;
    return 1;
}

static void end_track(MidiTrack* track) {
    track->length = 0;
    track->state = TRACK_END;
}

// Load: puts the track on its own segment of the current block; a track whose segment is
// empty goes on with the following blocks, and a block without a segment for it ends it.
static void walk_to_segment(MidiPlayer* player, uint8_t track_index, MidiTrack* track) {
    for (;;) {
        if (track_index >= segment_count(player)) {
            end_track(track);
            return;
        }
        const uint8_t* start = nullptr;
        uint16_t length = 0;
        for (int i = 0; i <= track_index; i++) {
            if (!take_segment(player, &start, &length))
                return;
        }
        track->start = start;
        track->cursor = start;
        track->length = length;
        if (length != 0)
            return;
        if (!enter_block(player, midiplayer_block_fetch(player, nullptr, 0)))
            return;
    }
}

// Takes the next segment of the current block for the track in slot track_index, an empty
// one when the block has none for it (any more).
static void take_track_segment(MidiPlayer* player, int track_index, uint8_t* usable, const uint8_t** start,
                               uint16_t* length) {
    *start = nullptr;
    *length = 0;
    if (*usable && track_index < segment_count(player))
        *usable = take_segment(player, start, length);
    else
        *usable = 0;
}

int32_t midiplayer_block_seek(MidiPlayer* player, const uint8_t** cursor, uint8_t mode, uint8_t track_index,
                              MidiTrack* track) {
    if (player->variant != MIDI_VARIANT_BLOCKED && !is_compressed(player))
        return MIDI_ERR_OK;
    switch (mode) {
    case MIDI_SEEK_HEADER: {
        if (!midiplayer_block_fetch(player, cursor, 0)) {
            if (is_compressed(player) && !player->unpack_buffer)
                return MIDI_ERR_NOT_CAPABLE;
            return player->content_short ? MIDI_ERR_SHORT : MIDI_ERR_INCONSISTENT;
        }
        const uint8_t* header = *cursor;
        if (!block_data_has(player, header, CONTENT_HEADER_BYTES) ||
            !enter_block(player, header + CONTENT_HEADER_BYTES))
            return player->content_short ? MIDI_ERR_SHORT : MIDI_ERR_INCONSISTENT;
        return MIDI_ERR_OK;
    }
    case MIDI_SEEK_FIRST:
        if (enter_block(player, midiplayer_block_fetch(player, nullptr, 1)))
            walk_to_segment(player, track_index, track);
        return MIDI_ERR_OK;
    case MIDI_SEEK_CONTINUE:
        if (track_index >= segment_count(player)) {
            end_track(track);
            return MIDI_ERR_OK;
        }
        if (track->cursor - track->start < (ptrdiff_t)track->length)
            return MIDI_ERR_OK;
        if (enter_block(player, midiplayer_block_fetch(player, nullptr, 0)))
            walk_to_segment(player, track_index, track);
        return MIDI_ERR_OK;
    case MIDI_SEEK_REWIND: {
        uint8_t usable = enter_block(player, midiplayer_block_fetch(player, nullptr, 1));
        for (int i = 0; i < MIDI_MAX_TRACKS && player->tracks[i]; i++) {
            MidiTrack* rewound = player->tracks[i];
            const uint8_t* start;
            uint16_t length;
            take_track_segment(player, i, &usable, &start, &length);
            rewound->start = start;
            rewound->cursor = start;
            rewound->length = length;
            if (length != 0) {
                midiplayer_track_rewind(rewound);
                midiplayer_track_next_event(rewound);
            } else {
                rewound->event.type = EVT_NONE;
            }
        }
        return MIDI_ERR_OK;
    }
    case MIDI_SEEK_NEXT_BLOCK: {
        if (!enter_block(player, midiplayer_block_fetch(player, nullptr, 0)))
            return MIDI_ERR_OK;
        uint8_t usable = 1;
        for (int i = 0; i < MIDI_MAX_TRACKS && player->tracks[i]; i++) {
            MidiTrack* moved = player->tracks[i];
            const uint8_t* start;
            uint16_t length;
            take_track_segment(player, i, &usable, &start, &length);
            moved->start = start;
            moved->cursor = start;
            moved->length = length;
            midiplayer_track_next_event(moved);
        }
        return MIDI_ERR_OK;
    }
    default:
        return MIDI_ERR_OK;
    }
}
