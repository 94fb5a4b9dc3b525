// MIDI player lifecycle and loading: the header check, the track reader that decodes SMF
// events, the load pass that measures the duration, the timing values and the rewind.
//
// Every read of the content is bounded: a track reader never leaves its chunk or segment, and
// the chunks themselves are checked against the content's length before a reader is made.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stddef.h>
#include <string.h>

#include "codec/fixed_point.h"
#include "codec/platform.h"
#include "midi/midiplayer_internal.h"

#define MIDI_HEADER_BYTES        14      /* "MThd", length 6, format, track count, division */
#define MIDI_CHUNK_HEADER_BYTES  8       /* "MTrk" and the chunk length */
#define MIDI_FIRST_CHUNK_LIMIT   0x40000 /* longest first chunk the header check accepts */
#define MIDI_USEC_PER_SECOND     1000000u
#define MIDI_MAX_FRAMES_PER_TICK 4
#define MIDI_DEFAULT_VOLUME      100 /* controller 7 after a rewind */
#define MIDI_DEFAULT_BEND_RANGE  2   /* semitones */
#define MIDI_DRUM_CHANNEL        9   /* MIDI channel 10 leads the default MIP order */

// Lifecycle.

static void channel_defaults(MidiPlayer* player) {
    for (int i = 0; i < MIDI_CHANNELS; i++) {
        MidiChannel* channel = &player->channels[i];
        channel->program = 0;
        channel->bend = 0;
        channel->bend_range = MIDI_DEFAULT_BEND_RANGE;
        channel->volume = MIDI_DEFAULT_VOLUME;
        channel->flags &= ~CH_MIP_MUTED;
    }
}

uint8_t midiplayer_init(MidiPlayer* player, uint8_t max_voices, void (*event_callback)(int32_t event),
                        SoundBank* bank) {
    memset(player, 0, sizeof *player);
    player->event_callback = event_callback;
    // The voice array always has 64 records; a larger limit would send the voice loops past it.
    player->max_voices = (max_voices == 0 || max_voices > MIDI_VOICES) ? MIDI_VOICES : max_voices;
    player->voices = (MidiVoice*)MEM_CALLOC(MIDI_VOICES * sizeof(MidiVoice));
    for (int i = 0; i < MIDI_MAX_TRACKS; i++)
        player->track_settings[i].bytes[MIDI_TRACK_SETTINGS_AUDIBLE_BYTE] |= TRACK_AUDIBLE;
    channel_defaults(player);
    midiplayer_set_volume(player, Q14_ONE);
    player->bank = bank;
    return player->voices != nullptr;
}

void midiplayer_free(MidiPlayer* player) {
    if (!player)
        return;
    MEM_FREE(player->unpack_buffer);
    for (int i = 0; i < MIDI_MAX_TRACKS; i++)
        midiplayer_track_free(player->tracks[i]);
    // All 64 voices, not only the first max_voices: the limit may have been lowered after
    // voices above it took an LFO record.
    if (player->voices) {
        for (int i = 0; i < MIDI_VOICES; i++)
            voice_free_lfo(&player->voices[i]);
    }
    MEM_FREE(player->tone_notes);
    MEM_FREE(player->voices);
    MEM_FREE(player);
}

// Content check.

int32_t midiplayer_check_header(const uint8_t* data, uint16_t length) {
    if (!data || length < MIDI_HEADER_BYTES)
        return MIDI_ERR_SHORT;
    if (!memcmp(data, "MThc", 4))
        return MIDI_ERR_OK; // compressed content is only checked when it is unpacked
    if ((memcmp(data, "MThd", 4) && memcmp(data, "MThp", 4)) || fx_be32(data + 4) != 6)
        return MIDI_ERR_BAD_HEADER;
    const uint16_t format = fx_be16(data + 8);
    const uint16_t tracks = fx_be16(data + 10);
    const uint16_t division = fx_be16(data + 12);
    if (format >= 2 || (format == 0 && tracks != 1) || (format == 1 && tracks == 0) || (division & 0x8000))
        return MIDI_ERR_UNSUPPORTED;
    if (length - MIDI_HEADER_BYTES < MIDI_CHUNK_HEADER_BYTES)
        return MIDI_ERR_OK;
    if (memcmp(data + MIDI_HEADER_BYTES, "MTrk", 4) ||
        fx_be32(data + MIDI_HEADER_BYTES + 4) > MIDI_FIRST_CHUNK_LIMIT)
        return MIDI_ERR_INCONSISTENT;
    return MIDI_ERR_OK;
}

uint8_t midiplayer_content_has(MidiPlayer* player, const uint8_t* at, uint32_t bytes) {
    if (!player->content_end)
        return 1;
    const ptrdiff_t left = player->content_end - at;
    if (left >= 0 && (uint64_t)left >= bytes)
        return 1;
    player->content_short = 1;
    return 0;
}

// Timing.

// Control frames per tick for the slowest tempo, so that a frame lasts about 2 ms or less;
// 0 when the values cannot be represented in the player's 32-bit arithmetic.
static uint8_t frames_per_tick_for(uint16_t division, uint32_t slowest_tempo) {
    if (division == 0 || slowest_tempo == 0)
        return 0;
    const uint64_t ticks_scaled = (uint64_t)division * MIDI_USEC_PER_SECOND;
    const uint64_t ticks_per_second = ticks_scaled / slowest_tempo;
    if (ticks_per_second == 0)
        return 0;
    uint64_t frames = 500 / ticks_per_second + 1;
    if (frames > MIDI_MAX_FRAMES_PER_TICK)
        frames = MIDI_MAX_FRAMES_PER_TICK;
    if (frames * ticks_scaled > UINT32_MAX)
        return 0;
    return (uint8_t)frames;
}

// Mix samples per control frame at a tempo: 20000 / X rounded, X being control frames per
// second. 0 when a frame would be shorter than one mix sample.
static uint16_t frame_samples_for(uint16_t division, uint8_t frames_per_tick, uint32_t tempo) {
    const uint64_t frames_scaled = (uint64_t)frames_per_tick * division * MIDI_USEC_PER_SECOND;
    if (tempo == 0 || frames_scaled > UINT32_MAX)
        return 0;
    const uint32_t frames_per_second = (uint32_t)frames_scaled / tempo;
    if (frames_per_second == 0)
        return 0;
    return (uint16_t)((frames_per_second / 2 + MIDI_MIX_RATE) / frames_per_second);
}

uint8_t midiplayer_update_frames_per_tick(MidiPlayer* player) {
    const uint8_t frames =
        frames_per_tick_for(player->division, player->max_tempo ? player->max_tempo : player->tempo);
    if (!frames)
        return 0;
    player->frames_per_tick = frames;
    return 1;
}

uint8_t midiplayer_update_timing(MidiPlayer* player) {
    const uint16_t samples = frame_samples_for(player->division, player->frames_per_tick, player->tempo);
    if (!samples)
        return 0;
    player->frame_samples = samples;
    player->block_frames = (uint16_t)(player->block_length / (2u * samples));
    player->block_samples = (uint16_t)(2u * samples * player->block_frames);
    return 1;
}

uint32_t midiplayer_ticks_to_ms(const MidiPlayer* player, uint32_t ticks) {
    // 32-bit product, truncated, as the player keeps its position.
    return ticks * player->frames_per_tick * player->frame_samples / 20u;
}

// Track readers.

void midiplayer_track_init(MidiTrack* track, MidiPlayer* player, const uint8_t* start, uint32_t length) {
    memset(track, 0, sizeof *track);
    track->player = player;
    track->start = start;
    track->cursor = start;
    track->length = length;
    track->state = TRACK_DELTA;
    track->channel = 255;
}

void midiplayer_track_rewind(MidiTrack* track) {
    track->cursor = track->start;
    track->state = TRACK_DELTA;
    track->time = 0;
    track->running_status = 0;
    track->sysex_state = 0;
    track->event.type = EVT_NONE;
}

void midiplayer_track_free(MidiTrack* track) {
    MEM_FREE(track);
}

static uint32_t track_left(const MidiTrack* track) {
    return track->length - (uint32_t)(track->cursor - track->start);
}

static const uint8_t* track_end(const MidiTrack* track) {
    return track->start + track->length;
}

// Takes count bytes from the reader; when fewer are left the reader stops at its end.
static const uint8_t* track_take(MidiTrack* track, uint32_t count) {
    if (count > track_left(track)) {
        track->cursor = track_end(track);
        return nullptr;
    }
    const uint8_t* bytes = track->cursor;
    track->cursor += count;
    return bytes;
}

uint8_t midiplayer_read_varlen(const uint8_t** cursor, const uint8_t* end, uint32_t* value) {
    const uint8_t* p = *cursor;
    uint32_t v = 0;
    for (;;) {
        if (p >= end) {
            *cursor = p;
            return 0;
        }
        const uint8_t byte = *p++;
        v = (v << 7) | (byte & 0x7Fu);
        if (!(byte & 0x80))
            break;
    }
    *cursor = p;
    *value = v;
    return 1;
}

// MIP message: 0x7F, device, 0x0B, sub-ID, (channel, MIP) pairs, 0xF7.
#define MIP_SUB_ID_OFFSET 3
#define MIP_PAIRS_OFFSET  4
#define MIP_SUB_ID        0x01

int32_t midiplayer_check_mip(const MidiTrack* track, const uint8_t* message, uint32_t length) {
    if (track->sysex_state != 0)
        return MIDI_ERR_BAD_MIP; // it arrives inside an unterminated SysEx
    if (length <= MIP_SUB_ID_OFFSET || message[MIP_SUB_ID_OFFSET] != MIP_SUB_ID)
        return MIDI_ERR_OK;
    // Pairs run to the 0xF7 terminator or to the end of the message.
    uint32_t seen = 0;
    uint8_t previous = 0;
    uint32_t pos = MIP_PAIRS_OFFSET;
    for (int pairs = 0; pairs < MIDI_MIP_ENTRIES && pos < length && message[pos] != 0xF7; pairs++, pos += 2) {
        if (pos + 1 >= length || message[pos + 1] == 0xF7)
            return MIDI_ERR_BAD_MIP; // a channel without its MIP value
        const uint8_t channel = message[pos];
        const uint8_t mip = message[pos + 1];
        if (channel >= MIDI_CHANNELS || (seen & (1u << channel)) || mip < previous)
            return MIDI_ERR_BAD_MIP;
        seen |= 1u << channel;
        previous = mip;
    }
    return MIDI_ERR_OK;
}

#define SYSEX_UNIVERSAL_REAL_TIME 0x7F
#define SYSEX_SP_MIDI             0x0B /* third byte of an SP-MIDI message */

int32_t midiplayer_read_sysex(MidiTrack* track, uint8_t status, uint32_t* message_length) {
    uint32_t length;
    if (!midiplayer_read_varlen(&track->cursor, track_end(track), &length))
        return MIDI_ERR_INCONSISTENT;
    if (status == 0xF7 && track->sysex_state != 0)
        return MIDI_ERR_INCONSISTENT;
    const uint8_t* message = track_take(track, length);
    if (!message)
        return MIDI_ERR_INCONSISTENT;
    // A message that does not end with 0xF7 leaves the SysEx open for a continuation packet.
    const uint8_t state = (length > 0 && message[length - 1] == 0xF7) ? 0 : status == 0xF0 ? 1 : 2;
    if (length > 2 && message[0] == SYSEX_UNIVERSAL_REAL_TIME && message[2] == SYSEX_SP_MIDI) {
        // Checked against the SysEx state it arrives in.
        const int32_t mip = midiplayer_check_mip(track, message, length);
        if (mip != MIDI_ERR_OK)
            return mip;
    }
    track->sysex_state = state;
    if (length == 0 || message[0] != SYSEX_UNIVERSAL_REAL_TIME)
        return MIDI_SYSEX_SKIP;
    *message_length = length;
    return MIDI_ERR_OK;
}

static const MidiEvent* event_none(MidiTrack* track) {
    track->event.type = EVT_NONE;
    return nullptr;
}

static const MidiEvent* event_ready(MidiTrack* track, uint8_t type, uint8_t channel, uint16_t data,
                                    uint16_t extra) {
    MidiEvent* event = &track->event;
    event->time = track->time;
    event->data = data;
    event->extra = extra;
    event->type = type;
    event->channel = channel;
    event->key_group = 0;
    event->sysex = nullptr;
    track->event_count++;
    return event;
}

// Decodes the channel message of status (0x80..0xEF). Returns null for the messages the
// player skips (key pressure, channel pressure), leaving the reader in TRACK_DELTA, and for
// a message cut short by the end of the data, leaving it in TRACK_EVENT.
static const MidiEvent* read_channel_message(MidiTrack* track, uint8_t status, uint8_t* skipped) {
    const uint8_t channel = status & 0x0F;
    const uint8_t kind = status & 0xF0;
    const uint32_t data_bytes = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
    const uint8_t* data = track_take(track, data_bytes);
    if (!data)
        return nullptr;
    track->state = TRACK_DELTA;
    switch (kind) {
    case 0x80:
        return event_ready(track, EVT_NOTE_OFF, channel, data[0], 0);
    case 0x90:
        if (track->channel == 255)
            track->channel = channel;
        if (data[1] == 0)
            return event_ready(track, EVT_NOTE_OFF, channel, data[0], 0);
        return event_ready(track, EVT_NOTE_ON, channel, (uint16_t)(data[1] << 8 | data[0]), 0);
    case 0xB0:
        return event_ready(track, EVT_CONTROL, channel, (uint16_t)(data[0] << 8 | data[1]), 0);
    case 0xC0:
        return event_ready(track, EVT_PROGRAM, channel, data[0], 0);
    case 0xE0:
        return event_ready(track, EVT_PITCH_BEND, channel, (uint16_t)(data[1] << 8 | data[0]), 0);
    default: // 0xA0 key pressure, 0xD0 channel pressure
        *skipped = 1;
        return nullptr;
    }
}

// Meta types the reader acts on or skips by a fixed count.
#define META_SEQUENCE_NUMBER 0x00
#define META_TRACK_NAME      0x03
#define META_INSTRUMENT_NAME 0x04
#define META_CHANNEL_PREFIX  0x20
#define META_END_OF_TRACK    0x2F
#define META_TEMPO           0x51
#define META_SMPTE_OFFSET    0x54
#define META_TIME_SIGNATURE  0x58
#define META_KEY_SIGNATURE   0x59

// Reads a meta event after its type byte. Meta lengths are single bytes here, not
// variable-length quantities. Returns 1 with *event set for a tempo event, 1 with no event
// for one that was skipped or ended the track, 0 when the data ends inside it.
static uint8_t read_meta(MidiTrack* track, uint8_t type, const MidiEvent** event) {
    *event = nullptr;
    const uint8_t* length;
    switch (type) {
    case META_SEQUENCE_NUMBER:
    case META_KEY_SIGNATURE:
        return track_take(track, 3) != nullptr;
    case META_SMPTE_OFFSET:
        return track_take(track, 6) != nullptr;
    case META_TIME_SIGNATURE:
        return track_take(track, 5) != nullptr;
    case META_TRACK_NAME:
    case META_INSTRUMENT_NAME: {
        if (!(length = track_take(track, 1)))
            return 0;
        const uint8_t* text = track_take(track, *length);
        if (!text)
            return 0;
        if (type == META_TRACK_NAME) {
            track->name = text;
            track->name_length = *length;
        } else {
            track->instrument_name = text;
            track->instrument_name_length = *length;
        }
        return 1;
    }
    case META_CHANNEL_PREFIX: {
        if (!(length = track_take(track, 1)))
            return 0;
        if (*length == 1) {
            const uint8_t* channel = track_take(track, 1);
            if (!channel)
                return 0;
            track->channel = *channel & 0x0F;
        }
        return 1;
    }
    case META_END_OF_TRACK:
        if (!(length = track_take(track, 1)))
            return 0;
        if (*length == 0)
            track->state = TRACK_END;
        return 1;
    case META_TEMPO: {
        if (!(length = track_take(track, 1)))
            return 0;
        if (*length == 3) {
            const uint8_t* tempo = track_take(track, 3);
            if (!tempo)
                return 0;
            *event = event_ready(track, EVT_TEMPO, 0, tempo[0], (uint16_t)(tempo[1] << 8 | tempo[2]));
        }
        return 1;
    }
    default:
        if (!(length = track_take(track, 1)))
            return 0;
        return track_take(track, *length) != nullptr;
    }
}

const MidiEvent* midiplayer_track_next_event(MidiTrack* track) {
    // A data byte where a status is expected is stepped back over and read again as data of
    // the running status; the re-read takes the running status without consuming a byte.
    uint8_t reread = 0;
    for (;;) {
        if (track->state == TRACK_END || track_left(track) == 0)
            return event_none(track);
        switch (track->state) {
        case TRACK_DELTA: {
            uint32_t delta;
            if (!midiplayer_read_varlen(&track->cursor, track_end(track), &delta))
                return event_none(track);
            track->time += delta;
            track->state = TRACK_EVENT;
            break;
        }
        case TRACK_EVENT: {
            uint8_t status;
            if (reread) {
                status = track->running_status;
                reread = 0;
            } else {
                status = *track->cursor++;
            }
            if (status == 0xF0 || status == 0xF7) {
                track->running_status = status;
                const uint8_t* length_field = track->cursor;
                uint32_t length = 0;
                const int32_t result = midiplayer_read_sysex(track, status, &length);
                if (result == MIDI_SYSEX_SKIP) {
                    track->state = TRACK_DELTA;
                    break;
                }
                if (result != MIDI_ERR_OK)
                    return event_none(track);
                track->state = TRACK_DELTA;
                const MidiEvent* event =
                    event_ready(track, EVT_SYSEX, 0, (uint16_t)(length >> 16), (uint16_t)(length & 0xFFFF));
                track->event.sysex = length_field;
                return event;
            }
            if (status == 0xFF) {
                track->running_status = status;
                track->state = TRACK_META;
                break;
            }
            if (status >= 0x80 && status <= 0xEF) {
                track->running_status = status;
                uint8_t skipped = 0;
                const MidiEvent* event = read_channel_message(track, status, &skipped);
                if (event)
                    return event;
                if (!skipped)
                    return event_none(track);
                break;
            }
            // No status to fall back on: the track does not start with a status byte.
            if (track->running_status < 0x80)
                return event_none(track);
            track->cursor--;
            reread = 1;
            break;
        }
        case TRACK_META: {
            const uint8_t type = *track->cursor++;
            track->state = TRACK_DELTA;
            const MidiEvent* event;
            if (!read_meta(track, type, &event))
                return event_none(track);
            if (event)
                return event;
            if (track->state == TRACK_END)
                return event_none(track);
            break;
        }
        default:
            return event_none(track);
        }
    }
}

// Load.

// The header check sees at most this many bytes: the header and, for standard content, the
// first chunk header.
static uint16_t header_check_bytes(uint8_t variant, uint32_t length) {
    const uint32_t wanted =
        variant == MIDI_VARIANT_STANDARD ? MIDI_HEADER_BYTES + MIDI_CHUNK_HEADER_BYTES : MIDI_HEADER_BYTES;
    return (uint16_t)((length != 0 && length < wanted) ? length : wanted);
}

int32_t midiplayer_load(MidiPlayer* player, const uint8_t* data, uint32_t length) {
    if (!data)
        return MIDI_ERR_SHORT;
    player->content = data;
    player->content_end = length ? data + length : nullptr;
    player->content_short = 0;
    const uint8_t variant = player->variant;
    const uint8_t blocks = variant == MIDI_VARIANT_BLOCKED || variant == MIDI_VARIANT_COMPRESSED;

    if (variant != MIDI_VARIANT_COMPRESSED) {
        const int32_t checked = midiplayer_check_header(data, header_check_bytes(variant, length));
        if (checked != MIDI_ERR_OK)
            return checked;
    }
    const uint8_t* header = data;
    const int32_t reached = midiplayer_block_seek(player, &header, MIDI_SEEK_HEADER, 0, nullptr);
    if (reached != MIDI_ERR_OK)
        return reached;

    player->track_count = header[11];
    player->division = fx_be16(header + 12);
    player->tempo = MIDI_DEFAULT_TEMPO;
    player->duration_ms = 0;
    if (!midiplayer_update_frames_per_tick(player) || !midiplayer_update_timing(player))
        return MIDI_ERR_NOT_CAPABLE;

    const uint8_t* chunk = data + MIDI_HEADER_BYTES;
    uint32_t fastest_tempo = MIDI_DEFAULT_TEMPO;
    uint32_t tempo_tick = 0; // tick of the last tempo event, in reading order
    uint32_t end_tick = 0;
    uint8_t kept = 0;
    while (kept < player->track_count && kept < MIDI_MAX_TRACKS) {
        const uint8_t* start = nullptr;
        uint32_t chunk_length = 0;
        if (!blocks) {
            // The chunk's magic is not looked at, only its length.
            if (!midiplayer_content_has(player, chunk, MIDI_CHUNK_HEADER_BYTES))
                return MIDI_ERR_SHORT;
            chunk_length = fx_be32(chunk + 4);
            start = chunk + MIDI_CHUNK_HEADER_BYTES;
            if (!midiplayer_content_has(player, start, chunk_length))
                return MIDI_ERR_SHORT;
        }
        MidiTrack* track = (MidiTrack*)MEM_ALLOC(sizeof(MidiTrack));
        if (!track)
            return MIDI_ERR_NOT_CAPABLE;
        player->tracks[kept] = track;
        midiplayer_track_init(track, player, start, chunk_length);
        midiplayer_block_seek(player, nullptr, MIDI_SEEK_FIRST, kept, track);
        for (;;) {
            midiplayer_block_seek(player, nullptr, MIDI_SEEK_CONTINUE, kept, track);
            const MidiEvent* event = midiplayer_track_next_event(track);
            if (!event)
                break;
            if (event->type != EVT_TEMPO)
                continue;
            // A tempo event of a later track may lie before the last one read: it adds no time
            // (the difference would wrap around).
            if (event->time > tempo_tick)
                player->duration_ms += midiplayer_ticks_to_ms(player, event->time - tempo_tick);
            tempo_tick = event->time;
            player->tempo = midi_event_tempo(event);
            if (player->tempo > player->max_tempo)
                player->max_tempo = player->tempo;
            if (player->tempo < fastest_tempo)
                fastest_tempo = player->tempo;
            if (!midiplayer_update_frames_per_tick(player) || !midiplayer_update_timing(player))
                return MIDI_ERR_NOT_CAPABLE;
        }
        if (track->state != TRACK_END || (uint32_t)(track->cursor - track->start) != track->length)
            return player->content_short ? MIDI_ERR_SHORT : MIDI_ERR_INCONSISTENT;
        if (!blocks)
            chunk = start + chunk_length;
        if (track->event_count == 0) {
            midiplayer_track_free(track);
            player->tracks[kept] = nullptr;
            player->track_count--;
            continue;
        }
        if (track->time > end_tick)
            end_tick = track->time;
        if (track->channel == 15)
            player->has_ch16_track = 1;
        kept++;
    }
    if (player->track_count > MIDI_MAX_TRACKS)
        player->track_count = MIDI_MAX_TRACKS;
    player->duration_ms += midiplayer_ticks_to_ms(player, end_tick - tempo_tick);
    if (player->track_count == 0)
        return MIDI_ERR_INCONSISTENT;

    // Playback runs with frames_per_tick of the slowest tempo (500000 at least); the fastest
    // tempo must still give frames of at least one mix sample.
    const uint32_t slowest_tempo =
        player->max_tempo > MIDI_DEFAULT_TEMPO ? player->max_tempo : MIDI_DEFAULT_TEMPO;
    const uint8_t frames_per_tick = frames_per_tick_for(player->division, slowest_tempo);
    if (!frames_per_tick || !frame_samples_for(player->division, frames_per_tick, fastest_tempo))
        return MIDI_ERR_NOT_CAPABLE;

    midiplayer_rewind(player);
    return MIDI_ERR_OK;
}

// Track and event details.

bool midiplayer_track_details(const MidiPlayer* player, uint8_t index, MidiTrackDetails* details) {
    if (index >= player->track_count || index >= MIDI_MAX_TRACKS || !player->tracks[index])
        return false;
    const MidiTrack* track = player->tracks[index];
    details->name = track->name;
    details->name_length = track->name ? track->name_length : 0;
    details->instrument_name = track->instrument_name;
    details->instrument_name_length = track->instrument_name ? track->instrument_name_length : 0;
    details->channel = track->channel;
    details->event_count = track->event_count;
    const bool blocks = player->variant != MIDI_VARIANT_STANDARD;
    details->data = blocks ? nullptr : track->start;
    details->length = blocks ? 0 : track->length;
    return true;
}

void midiplayer_walk_events(MidiPlayer* player, MidiEventVisitor visit, void* context) {
    const bool blocks = player->variant != MIDI_VARIANT_STANDARD;
    for (uint8_t i = 0; i < player->track_count && i < MIDI_MAX_TRACKS && player->tracks[i]; i++) {
        MidiTrack* track = player->tracks[i];
        midiplayer_track_rewind(track);
        if (blocks) {
            track->start = track->cursor = nullptr;
            track->length = 0;
            midiplayer_block_seek(player, nullptr, MIDI_SEEK_FIRST, i, track);
        }
        for (;;) {
            if (blocks)
                midiplayer_block_seek(player, nullptr, MIDI_SEEK_CONTINUE, i, track);
            const MidiEvent* event = midiplayer_track_next_event(track);
            if (!event)
                break;
            visit(context, i, event, (uint32_t)(track->cursor - track->start));
        }
    }
    midiplayer_rewind(player);
}

// Rewind.

void midiplayer_rewind(MidiPlayer* player) {
    player->frame_pos = 0;
    player->last_mix_sample = 0;
    player->toggle_time = 0;
    player->toggle_state = 0;
    player->ch11_drum_mode = CH11_MELODIC;
    channel_defaults(player);
    midiplayer_set_volume(player, Q14_ONE);

    // Block content gets its readers' segments and first events from the block seek below.
    const uint8_t blocks =
        player->variant == MIDI_VARIANT_BLOCKED || player->variant == MIDI_VARIANT_COMPRESSED;
    for (int i = 0; i < MIDI_MAX_TRACKS; i++) {
        MidiTrack* track = player->tracks[i];
        if (!track)
            continue;
        midiplayer_track_rewind(track);
        if (!blocks && track->start)
            midiplayer_track_next_event(track);
    }
    if (player->voices) {
        for (int i = 0; i < player->max_voices; i++) {
            voice_free_lfo(&player->voices[i]);
            voice_reset(&player->voices[i], player);
        }
    }

    player->tempo_pos_ms = 0;
    player->tempo_tick = 0;
    player->tempo = MIDI_DEFAULT_TEMPO;
    if (player->max_tempo < MIDI_DEFAULT_TEMPO)
        player->max_tempo = MIDI_DEFAULT_TEMPO;
    midiplayer_update_frames_per_tick(player);
    midiplayer_update_timing(player);

    // Default priorities: channel 10 first, then channels 1 to 9, then 11 to 16.
    for (int j = 0; j < MIDI_MIP_ENTRIES; j++) {
        player->mip_table[j].channel = (uint8_t)(j == 0                   ? MIDI_DRUM_CHANNEL
                                                 : j <= MIDI_DRUM_CHANNEL ? j - 1
                                                                          : j);
        player->mip_table[j].mip = player->max_voices;
    }
    midiplayer_block_seek(player, nullptr, MIDI_SEEK_REWIND, 0, nullptr);
}
