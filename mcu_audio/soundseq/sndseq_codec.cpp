// Sound sequence codec: item assembly from the records, the total duration at create, and
// block-aligned rendering of items through nested codec instances.
// SPDX-License-Identifier: GPL-2.0-or-later
#include "soundseq/sndseq_codec.h"

#include <string.h>

#include "codec/fixed_point.h"
#include "codec/platform.h"

static SoundSequence* as_sequence(void* state) {
    return (SoundSequence*)state;
}

uint8_t sndseq_probe(void*, const uint8_t* data, uint16_t) {
    return data && memcmp(data, SNDSEQ_TAG_TEXT, SNDSEQ_TAG_TEXT_BYTES) == 0;
}

static const uint8_t* sndseq_first_record(const SoundSequence* sequence) {
    return sequence->RecordCount ? sequence->Sequence + SNDSEQ_HEADER_BYTES : nullptr;
}

// Points the item at content that starts offset bytes into the sequence. With a known content
// length, an offset at or past the end leaves the item without content (nothing accepts it).
static void sndseq_set_item_offset(SoundSequence* sequence, uint32_t offset) {
    if (sequence->ContentLength == 0) {
        sequence->ItemContent = sequence->Sequence + offset;
        return;
    }
    if (offset >= sequence->ContentLength)
        return;
    sequence->ItemContent = sequence->Sequence + offset;
    sequence->ItemContentBytes = sequence->ContentLength - offset;
}

// Applies one record to the item being assembled; returns true when it completes the item.
static bool sndseq_apply_record(SoundSequence* sequence, uint32_t tag, uint32_t value) {
    switch (tag) {
    case SNDSEQ_TAG_CONTENT_OFFSET:
        sndseq_set_item_offset(sequence, value);
        return true;
    case SNDSEQ_TAG_CONTENT_LENGTH:
        sequence->ItemContentLength = value;
        return false;
    case SNDSEQ_TAG_DURATION:
        sequence->ItemDurationMs = (uint16_t)value;
        return false;
    case SNDSEQ_TAG_SILENCE:
        sequence->SilenceMode = 1;
        sequence->ItemDurationMs = (uint16_t)value;
        return true;
    case SNDSEQ_TAG_VOLUME:
        // Unsigned 32-bit, kept to 16 bits: 16384 gives 100, 2684355 gives unity.
        sequence->ItemVolume = (uint16_t)((value * 100u) >> 14);
        return false;
    case SNDSEQ_TAG_REPEAT:
        sequence->ItemRepeats = (uint16_t)value;
        return false;
    case SNDSEQ_TAG_STREAM_FLAG:
        sequence->StreamFlag = (uint8_t)value;
        return false;
    case SNDSEQ_TAG_CONTENT_ADDRESS:
        // An address means something only for a sequence assembled in memory. Content read
        // from a file (its length known) carries none that is valid here, so the item is left
        // without content.
        if (sequence->ContentLength == 0)
            sequence->ItemContent = (const uint8_t*)(uintptr_t)value;
        return true;
    default:
        return false;
    }
}

bool sndseq_next_item(SoundSequence* sequence) {
    sequence->DurationLeftMs = 0;
    sequence->ItemActive = 0;
    sequence->ItemDurationMs = 0;
    sequence->ItemVolume = Q14_ONE;
    sequence->ItemRepeats = 0;
    sequence->ItemContentLength = SNDSEQ_DEFAULT_PROBE_LENGTH;
    sequence->ItemContent = nullptr;
    sequence->ItemContentBytes = 0;
    sequence->SilenceMode = 0;
    if (!sequence->NextRecord)
        return false;

    const uint8_t* first = sequence->Sequence + SNDSEQ_HEADER_BYTES;
    bool completed = false;
    while (!completed) {
        const uint8_t* record = sequence->NextRecord;
        completed = sndseq_apply_record(sequence, fx_le32(record), fx_le32(record + 4));
        const uint32_t index = (uint32_t)((record - first) / SNDSEQ_RECORD_BYTES);
        if (index + 1 >= sequence->RecordCount) {
            sequence->NextRecord = nullptr;
            break;
        }
        sequence->NextRecord = record + SNDSEQ_RECORD_BYTES;
    }
    if (completed) {
        sequence->ItemActive = 1;
        sequence->DurationLeftMs = sequence->ItemDurationMs;
    }
    return true;
}

// The codec that accepts the current item's content, 0 for none; the item may be read only up
// to the end of the sequence content. A sequence is refused as an item: one that lists itself
// would open itself without end.
static uint8_t sndseq_probe_item(const SoundSequence* sequence) {
    if (!sequence->ItemContent)
        return 0;
    const uint8_t index = codec_probe_bounded(sequence->ItemContent, (uint16_t)sequence->ItemContentLength,
                                              sequence->ItemContentBytes);
    return index == CODEC_INDEX_SNDSEQ ? 0 : index;
}

// Opens the current item's content with a copy of the caller's stream description in info;
// the nested instance may read only up to the end of the sequence content. Null when no codec
// accepts the content or its codec refuses it.
static CodecInstance* sndseq_open_item(const SoundSequence* sequence, CodecStreamInfo* info) {
    const uint8_t index = sndseq_probe_item(sequence);
    if (!index)
        return nullptr;
    *info = *sequence->StreamInfo;
    info->ContentLength = sequence->ItemContentBytes;
    return codec_create(index, sequence->ItemContent, info);
}

void* sndseq_create(void*, const uint8_t* data, CodecStreamInfo* stream_info) {
    if (!data)
        return nullptr;
    SoundSequence* sequence = (SoundSequence*)MEM_CALLOC(sizeof(SoundSequence));
    if (!sequence)
        return nullptr;
    sequence->Sequence = data;
    sequence->StreamInfo = stream_info;
    sequence->ContentLength = stream_info->ContentLength;

    // The record area is cut to the content when its length is known.
    uint32_t record_bytes = 0;
    if (sequence->ContentLength == 0) {
        record_bytes = fx_le32(data + 16);
    } else if (sequence->ContentLength >= SNDSEQ_HEADER_BYTES) {
        record_bytes = fx_le32(data + 16);
        if (record_bytes > sequence->ContentLength - SNDSEQ_HEADER_BYTES)
            record_bytes = sequence->ContentLength - SNDSEQ_HEADER_BYTES;
    }
    sequence->RecordCount = (uint16_t)(record_bytes / SNDSEQ_RECORD_BYTES);
    sequence->NextRecord = sndseq_first_record(sequence);

    // The total duration: fixed durations as given, content items by opening them once with a
    // local stream description and asking their own duration.
    while (sndseq_next_item(sequence)) {
        const uint32_t plays = (uint32_t)sequence->ItemRepeats + 1;
        if (sequence->ItemDurationMs != 0) {
            sequence->TotalMs += sequence->ItemDurationMs * plays;
        } else if (sequence->ItemContent) {
            CodecStreamInfo info;
            CodecInstance* item = sndseq_open_item(sequence, &info);
            if (item) {
                const uint32_t duration =
                    (uint32_t)item->Caps->Control(item->State, CODEC_CTRL_GET_DURATION, 0, 0);
                sequence->TotalMs += duration * plays;
                codec_destroy(item);
            }
        }
    }
    if (sequence->StreamFlag)
        stream_info->Flags |= CODEC_FLAG_BIT7;
    return sequence;
}

static void sndseq_close_item(SoundSequence* sequence) {
    codec_destroy(sequence->Sub);
    sequence->Sub = nullptr;
}

void sndseq_destroy(void* state) {
    SoundSequence* sequence = as_sequence(state);
    sndseq_close_item(sequence);
    MEM_FREE(sequence);
}

int32_t sndseq_reset(void* state) {
    SoundSequence* sequence = as_sequence(state);
    sequence->PositionMs = 0;
    sequence->NextRecord = sndseq_first_record(sequence);
    sndseq_close_item(sequence);
    sndseq_next_item(sequence);
    return 0;
}

// Prepares the block's item: opens the nested instance when the item has content and none is
// open yet, at the volume (sequence volume x item volume) >> 14, kept to 16 bits. Items that
// nothing can play and that have no fixed duration are skipped, since they would play silence
// that never ends. Returns false when no item is left.
static bool sndseq_begin_block(SoundSequence* sequence) {
    while (sequence->ItemActive) {
        if (!sequence->Sub && !sequence->SilenceMode) {
            sequence->Sub = sndseq_open_item(sequence, &sequence->PlayingInfo);
            if (sequence->Sub)
                codec_set_volume(sequence->Sub,
                                 (uint16_t)(((uint32_t)sequence->Volume * sequence->ItemVolume) >> 14));
        }
        if (sequence->Sub || sequence->ItemDurationMs != 0)
            return true;
        sndseq_next_item(sequence);
    }
    return false;
}

void sndseq_render(void* state, int16_t* out, uint16_t n) {
    SoundSequence* sequence = as_sequence(state);
    if (!sndseq_begin_block(sequence)) {
        memset(out, 0, (size_t)n * sizeof(int16_t));
        return;
    }
    if (!sequence->SilenceMode && sequence->Sub)
        codec_render(sequence->Sub, out, n);
    else
        memset(out, 0, (size_t)n * sizeof(int16_t));

    const uint32_t ms = n / SNDSEQ_SAMPLES_PER_MS;
    bool elapsed = false;
    if (sequence->ItemDurationMs != 0) {
        sequence->DurationLeftMs = sequence->DurationLeftMs > ms ? sequence->DurationLeftMs - ms : 0;
        elapsed = sequence->DurationLeftMs == 0;
    }
    const CodecInstance* sub = sequence->Sub;
    const bool content_ended =
        !sequence->SilenceMode && sub && sub->Caps->IsFinished && sub->Caps->IsFinished(sub->State);

    // The item ends with the block in which it ends; the next play or item starts with the next.
    if (elapsed || content_ended) {
        if (sequence->ItemRepeats > 0) {
            if (!elapsed && sequence->ItemDurationMs != 0) {
                // The content ended before its fixed duration: silence fills the rest of this play.
                sequence->SilenceMode = 1;
            } else {
                if (elapsed)
                    sequence->DurationLeftMs = sequence->ItemDurationMs;
                // Reset, not created again: the nested instance keeps its volume.
                if (sequence->Sub)
                    codec_reset(sequence->Sub);
                sequence->ItemRepeats--;
                sequence->SilenceMode = 0;
            }
        } else {
            sndseq_close_item(sequence);
            if (sequence->ItemDurationMs != 0 && sequence->DurationLeftMs > 0)
                sequence->SilenceMode = 1;
            else
                sndseq_next_item(sequence);
        }
    }
    sequence->PositionMs += ms;
}

void sndseq_set_volume(void* state, uint16_t volume) {
    as_sequence(state)->Volume = volume;
}

CodecControlResult sndseq_control(void* state, uint16_t command, CodecControlArg, CodecControlArg) {
    const SoundSequence* sequence = as_sequence(state);
    switch (command) {
    case CODEC_CTRL_GET_DURATION:
        return sequence->TotalMs;
    case CODEC_CTRL_GET_POSITION:
        return sequence->PositionMs;
    default:
        return 0;
    }
}

uint8_t sndseq_is_finished(void* state) {
    const SoundSequence* sequence = as_sequence(state);
    return !sequence->NextRecord && !sequence->ItemActive;
}

static const CodecCaps SNDSEQ_CODEC_CAPS = {
    nullptr,            // SetBank
    sndseq_probe,       // Probe
    sndseq_create,      // Create
    sndseq_reset,       // Reset
    sndseq_control,     // Control
    sndseq_is_finished, // IsFinished
    nullptr,            // Reserved
    sndseq_render,      // Render
    sndseq_set_volume,  // SetVolume
    sndseq_destroy,     // Destroy
    nullptr,            // ReleaseBank
    SNDSEQ_CODEC_FLAGS,
};

const CodecCaps* sndseq_get_caps(void) {
    return &SNDSEQ_CODEC_CAPS;
}
