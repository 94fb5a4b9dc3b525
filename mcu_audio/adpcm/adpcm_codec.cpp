// ADPCM codec: stream life, loop segments, trailing silence and duration.
// SPDX-License-Identifier: GPL-2.0-or-later
#include "adpcm/adpcm_codec.h"

#include <string.h>

#include "codec/fixed_point.h"
#include "codec/platform.h"

// No SetBank, Reserved, SetVolume or ReleaseBank: the stream always has a rate code, so the
// framework applies the volume.
static const CodecCaps ADPCM_CAPS = {
    nullptr, adpcm_probe,  adpcm_create, adpcm_reset,   adpcm_control, adpcm_is_finished,
    nullptr, adpcm_render, nullptr,      adpcm_destroy, nullptr,       ADPCM_CODEC_FLAGS,
};

const CodecCaps* adpcm_get_caps(void) {
    return &ADPCM_CAPS;
}

bool adpcm_read_header(const uint8_t* data, uint32_t length, AdpcmHeader* header) {
    if (!data || length < ADPCM_HEADER_BYTES)
        return false;
    memcpy(header->Tag, data, ADPCM_TAG_LENGTH);
    memcpy(header->Unused, data + 10, sizeof header->Unused);
    header->SampleRate = fx_be16(data + 14);
    header->DataLength = fx_be32(data + 16);
    header->LoopMode = data[20];
    header->SegmentCount = data[21];
    header->TrailingSilenceMs = fx_be16(data + 22);
    return true;
}

void adpcm_read_segment(const uint8_t* table, uint32_t index, AdpcmSegment* segment) {
    const uint8_t* entry = table + index * ADPCM_SEGMENT_BYTES;
    segment->Start = fx_be32(entry);
    segment->End = fx_be32(entry + 4);
    segment->Count = fx_be16(entry + 8);
}

uint32_t adpcm_rate_code(uint16_t sample_rate) {
    switch (sample_rate) {
    case 8000:
        return CODEC_RATE_8000;
    case 11000:
        return CODEC_RATE_11025; // played at 11025 Hz; the codec's own figures use 11000
    case 16000:
        return CODEC_RATE_16000;
    case 20000:
        return CODEC_RATE_20000;
    case 22000:
        return CODEC_RATE_22050;
    default:
        return 0;
    }
}

uint32_t adpcm_duration_ms(const AdpcmHeader* header, const uint8_t* table) {
    const uint8_t mode = header->LoopMode;
    uint32_t total = mode == ADPCM_LOOP_EXTRA || mode == ADPCM_LOOP_TOTAL ? 2u * header->DataLength : 0u;
    for (uint32_t i = 0; table && i < header->SegmentCount; i++) {
        AdpcmSegment segment;
        adpcm_read_segment(table, i, &segment);
        const uint32_t passes = mode == ADPCM_LOOP_TOTAL ? (uint32_t)segment.Count - 1u : segment.Count;
        total += (segment.End - segment.Start) * passes;
    }
    // A stream opened without stream information may carry any rate, 0 included.
    if (header->SampleRate == 0)
        return 0;
    return total * 1000u / header->SampleRate;
}

uint8_t adpcm_probe(void*, const uint8_t* data, uint16_t length) {
    // The tag is compared only where the caller lets the probe see it.
    return data && length >= ADPCM_TAG_LENGTH && memcmp(data, ADPCM_TAG, ADPCM_TAG_LENGTH) == 0;
}

void* adpcm_create(void*, const uint8_t* data, CodecStreamInfo* stream_info) {
    const uint32_t content_length = stream_info ? stream_info->ContentLength : 0;
    AdpcmHeader header;
    if (!adpcm_read_header(data, content_length ? content_length : ADPCM_HEADER_BYTES, &header))
        return nullptr;
    const uint32_t table_bytes = (uint32_t)header.SegmentCount * ADPCM_SEGMENT_BYTES;
    // Content that claims more than it holds is refused before anything past it is read.
    if (content_length && (content_length - ADPCM_HEADER_BYTES < table_bytes ||
                           content_length - ADPCM_HEADER_BYTES - table_bytes < header.DataLength))
        return nullptr;

    AdpcmStream* stream = (AdpcmStream*)MEM_CALLOC(sizeof(AdpcmStream));
    if (!stream)
        return nullptr;
    stream->Header = header;
    stream->DataStart = data + ADPCM_HEADER_BYTES + table_bytes;
    stream->DataEnd = stream->DataStart + (header.DataLength & ~1u);
    stream->Decoder = (AdpcmDecoder*)MEM_CALLOC(sizeof(AdpcmDecoder));
    if (!stream->Decoder) {
        MEM_FREE(stream);
        return nullptr;
    }
    adpcm_decoder_init(stream->Decoder);

    if (stream_info) {
        const uint32_t rate_code = adpcm_rate_code(header.SampleRate);
        if (!rate_code) {
            adpcm_destroy(stream);
            return nullptr;
        }
        stream_info->Flags |= rate_code << CODEC_FLAG_RATE_SHIFT;
    }
    if (header.SegmentCount > 0) {
        stream->Segments = data + ADPCM_HEADER_BYTES;
        const uint32_t slots = header.LoopMode == ADPCM_LOOP_CHAIN ? header.SegmentCount : 1;
        stream->Snapshots = (AdpcmSnapshot*)MEM_CALLOC(slots * (uint32_t)sizeof(AdpcmSnapshot));
        if (!stream->Snapshots) {
            adpcm_destroy(stream);
            return nullptr;
        }
    }
    stream->ReadPtr = stream->DataStart;
    return stream;
}

int32_t adpcm_reset(void* state) {
    AdpcmStream* stream = (AdpcmStream*)state;
    stream->ReadPtr = stream->DataStart;
    adpcm_decoder_init(stream->Decoder);
    stream->SilenceLeft = (uint32_t)stream->Header.SampleRate * stream->Header.TrailingSilenceMs / 1000u;
    stream->WatchedSegment = 0;
    stream->SnapshotCount = 0;
    stream->ActiveSnapshot = 0;
    stream->LandingPtr = nullptr;
    return 0;
}

void adpcm_destroy(void* state) {
    AdpcmStream* stream = (AdpcmStream*)state;
    MEM_FREE(stream->Snapshots);
    MEM_FREE(stream->Decoder);
    MEM_FREE(stream);
}

CodecControlResult adpcm_control(void* state, uint16_t command, CodecControlArg, CodecControlArg) {
    const AdpcmStream* stream = (const AdpcmStream*)state;
    if (command != CODEC_CTRL_GET_DURATION)
        return 0;
    return (int32_t)adpcm_duration_ms(&stream->Header, stream->Segments);
}

uint8_t adpcm_is_finished(void* state) {
    const AdpcmStream* stream = (const AdpcmStream*)state;
    if (stream->ReadPtr != stream->DataEnd || stream->SilenceLeft != 0)
        return 0;
    if (!stream->Snapshots || stream->Snapshots[stream->ActiveSnapshot].RepeatsLeft == 0)
        return 1;
    // Repeats are still pending, but with no code byte and no held sample left nothing can
    // reach a segment end any more: the stream would only ever deliver silence.
    return stream->Decoder->SurplusCount == 0;
}

// Sample position reached by the consumed byte pairs (held samples are not counted).
static uint32_t adpcm_position(const AdpcmStream* stream) {
    return (uint32_t)(stream->ReadPtr - stream->DataStart) * 2u;
}

// Samples the stream can still decode, saturated above any request length.
static uint32_t adpcm_available(const AdpcmStream* stream) {
    uint32_t pairs = (uint32_t)((stream->DataEnd - stream->ReadPtr) / ADPCM_STEP_BYTES);
    if (pairs > 0x4000)
        pairs = 0x4000;
    return pairs * ADPCM_STEP_SAMPLES + stream->Decoder->SurplusCount;
}

static void adpcm_segment_at(const AdpcmStream* stream, uint32_t index, AdpcmSegment* segment) {
    adpcm_read_segment(stream->Segments, index, segment);
}

// The smallest segment start offset x = Start - o with from <= x < n, over the whole table.
// Walking the table once per start lets a block honour every start it holds.
static bool adpcm_next_start(const AdpcmStream* stream, uint32_t o, uint32_t from, uint32_t n, uint32_t* x) {
    bool found = false;
    for (uint32_t i = 0; i < stream->Header.SegmentCount; i++) {
        AdpcmSegment segment;
        adpcm_segment_at(stream, i, &segment);
        if (segment.Start < o)
            continue;
        const uint32_t offset = segment.Start - o;
        if (offset >= from && offset < n && (!found || offset < *x)) {
            *x = offset;
            found = true;
        }
    }
    return found;
}

// The chain-mode slot filled since the last reset at a segment start, or SnapshotCount.
static uint16_t adpcm_chain_slot(const AdpcmStream* stream, uint32_t start) {
    uint16_t slot = 0;
    while (slot < stream->SnapshotCount && stream->Snapshots[slot].Start != start)
        slot++;
    return slot;
}

// Saves the decoder at a segment start. Modes 0 and 1 keep one slot. ADPCM_LOOP_CHAIN gives
// every distinct start its own slot (re-taking a start refreshes its slot); since the table has
// at most SegmentCount distinct starts, the slots never run out. The snapshot taken at the
// watched segment's start becomes the active one.
static void adpcm_take_snapshot(AdpcmStream* stream, uint32_t start, uint16_t repeats) {
    uint16_t slot = 0;
    if (stream->Header.LoopMode == ADPCM_LOOP_CHAIN) {
        slot = adpcm_chain_slot(stream, start);
        if (slot == stream->SnapshotCount) {
            // Unreachable with distinct starts; kept so a slot index can never pass the array.
            if (stream->SnapshotCount < stream->Header.SegmentCount)
                stream->SnapshotCount++;
            else
                slot = (uint16_t)(stream->Header.SegmentCount - 1);
        }
        AdpcmSegment watched;
        adpcm_segment_at(stream, stream->WatchedSegment, &watched);
        if (start == watched.Start)
            stream->ActiveSnapshot = slot;
    }
    AdpcmSnapshot* snapshot = &stream->Snapshots[slot];
    snapshot->Decoder = *stream->Decoder;
    snapshot->ReadPtr = stream->ReadPtr;
    snapshot->RepeatsLeft = repeats;
    snapshot->Start = start;
}

enum { ADPCM_JUMP_NONE, ADPCM_JUMP_BACK, ADPCM_JUMP_ON };

static void adpcm_decode_into(AdpcmStream* stream, int16_t* out, uint32_t count) {
    adpcm_decode(stream->Decoder, &stream->ReadPtr, stream->DataEnd, out, count);
}

// One block of n samples (n no more than the stream can decode) with a segment table.
//
// The block looks at the watched segment's end first, then takes a snapshot at every segment
// start it holds, in ascending order, then jumps back if the end asked for it, then fills the
// rest. The rules beyond the plain order:
// - Own pass: when the watched segment's own start lies in this block at or before its end, the
//   end sees the counter that this start's snapshot sets (Count - 1), not the counter of the
//   previous snapshot, and that snapshot keeps the counter as the end left it. So a segment
//   whose start and end fall into one block repeats like any other.
// - Every start in the block is honoured; when the block jumps, starts past the end are left
//   for the pass that plays through.
// - An end lying up to 4 samples beyond the block jumps at the block's end: the samples between
//   the block's end and the segment end are skipped on that pass.
// - While ReadPtr still stands where a jump left it, a start at o is the one whose snapshot was
//   just restored: it is not taken again, so a jump never re-arms a counter.
// - ADPCM_LOOP_CHAIN: a jump back goes to the slot taken at the watched segment's start; at an
//   end whose counter is already 0 the watch moves to the next segment and the block jumps on to
//   that segment's slot, re-armed with its Count - 1. When no slot holds that start yet (the
//   segment starts later in the data), there is nothing to jump to and playback goes on until
//   the start is passed. After the last segment playback runs on to the end of the data.
static void adpcm_render_segments(AdpcmStream* stream, int16_t* out, uint32_t n) {
    const bool chain = stream->Header.LoopMode == ADPCM_LOOP_CHAIN;
    const uint32_t o = adpcm_position(stream);
    const uint32_t first_x = stream->LandingPtr == stream->ReadPtr ? 1 : 0;

    AdpcmSegment watched;
    adpcm_segment_at(stream, stream->WatchedSegment, &watched);
    const uint32_t end_x = watched.End - o;
    const bool end_reached = watched.End >= o && end_x <= n + ADPCM_STEP_SAMPLES;
    const bool own_pass = end_reached && watched.Start >= o && watched.Start - o >= first_x &&
                          watched.Start - o < n && watched.Start <= watched.End;
    uint16_t own_repeats = 0;
    int jump = ADPCM_JUMP_NONE;
    if (end_reached) {
        AdpcmSnapshot* active = &stream->Snapshots[stream->ActiveSnapshot];
        uint16_t repeats = own_pass ? (uint16_t)(watched.Count - 1) : active->RepeatsLeft;
        const bool has_next = stream->WatchedSegment + 1u < stream->Header.SegmentCount;
        if (repeats > 0) {
            repeats--;
            jump = ADPCM_JUMP_BACK;
            // Modes 0 and 1 move the watch at the last jump: the final pass plays through.
            if (!chain && repeats == 0 && has_next)
                stream->WatchedSegment++;
        } else if (has_next) {
            stream->WatchedSegment++;
            if (chain)
                jump = ADPCM_JUMP_ON;
        }
        if (own_pass)
            own_repeats = repeats;
        else
            active->RepeatsLeft = repeats;
    }

    AdpcmSegment now_watched;
    adpcm_segment_at(stream, stream->WatchedSegment, &now_watched);
    uint32_t produced = 0;
    uint32_t x = 0;
    for (uint32_t from = first_x; adpcm_next_start(stream, o, from, n, &x); from = x + 1) {
        if (jump != ADPCM_JUMP_NONE && x > end_x)
            break;
        adpcm_decode_into(stream, out + produced, x - produced);
        produced = x;
        const bool own_start = own_pass && o + x == watched.Start;
        adpcm_take_snapshot(stream, o + x, own_start ? own_repeats : (uint16_t)(now_watched.Count - 1));
    }

    if (jump != ADPCM_JUMP_NONE) {
        const uint32_t until = end_x < n ? end_x : n;
        adpcm_decode_into(stream, out + produced, until - produced);
        produced = until;
        uint16_t slot = 0;
        if (chain) {
            slot = adpcm_chain_slot(stream, now_watched.Start);
            if (slot == stream->SnapshotCount)
                jump = ADPCM_JUMP_NONE;
        }
        const AdpcmSnapshot* target = &stream->Snapshots[slot];
        if (jump != ADPCM_JUMP_NONE && target->ReadPtr) {
            if (jump == ADPCM_JUMP_ON)
                stream->Snapshots[slot].RepeatsLeft = (uint16_t)(now_watched.Count - 1);
            stream->ActiveSnapshot = slot;
            *stream->Decoder = target->Decoder;
            stream->ReadPtr = target->ReadPtr;
            stream->LandingPtr = stream->ReadPtr;
        }
    }
    adpcm_decode_into(stream, out + produced, n - produced);
}

void adpcm_render(void* state, int16_t* out, uint16_t count) {
    AdpcmStream* stream = (AdpcmStream*)state;
    const uint32_t available = adpcm_available(stream);
    if (available == 0) {
        memset(out, 0, (size_t)count * sizeof *out);
        stream->SilenceLeft = stream->SilenceLeft > count ? stream->SilenceLeft - count : 0;
        return;
    }
    uint32_t n = count;
    if (available < n) {
        // The last samples lead the block, zeros follow.
        memset(out, 0, (size_t)count * sizeof *out);
        n = available;
    }
    if (!stream->Segments) {
        adpcm_decode_into(stream, out, n);
        return;
    }
    adpcm_render_segments(stream, out, n);
}
