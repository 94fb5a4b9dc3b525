// The MIDI codec adapter over the MIDI player.
// SPDX-License-Identifier: GPL-2.0-or-later
#include "midi/midi_codec.h"

#include <string.h>

#include <atomic>

#include "bank/riffparser.h"
#include "codec/platform.h"

#define MAGIC_BYTES          4
#define PROBE_FULL_CHECK     14  /* from this length on the probe runs the whole header check */
#define PLAYER_VOICES        64  /* every stream starts with all voices; hosts lower max_voices */
#define MAX_FRAME_SAMPLES_X4 400 /* the capability limit, in mix samples per four frames */

// The bank every MIDI-family stream created from now on draws from; replaced by each bank
// broadcast. A stream keeps the bank it was created with: a bank that is no longer shared lives
// on until the last stream counted in its Streams is destroyed.
static SoundBank* shared_bank;

SoundBank* midi_codec_shared_bank(void) {
    return shared_bank;
}

// Frees a bank that is neither shared nor used by a stream.
static void midi_codec_free_if_unused(SoundBank* bank) {
    if (bank && bank != shared_bank && bank->Streams == 0)
        bank_free(bank);
}

int32_t midi_codec_set_bank(void*, const uint8_t* image) {
    SoundBank* bank = (SoundBank*)MEM_ALLOC(sizeof(SoundBank));
    if (!bank)
        return 0;
    // Without an image the bank is empty rather than left unset: players read it, and
    // bank_free walks it.
    memset(bank, 0, sizeof(*bank));
    SoundBank* replaced = shared_bank;
    shared_bank = bank;
    midi_codec_free_if_unused(replaced);
    if (image)
        bank_load(bank, image);
    return 0;
}

void midi_codec_release_bank(void) {
    SoundBank* released = shared_bank;
    shared_bank = nullptr;
    midi_codec_free_if_unused(released);
}

// The stream's bank: the shared one, taken once per stream and counted until it is destroyed.
static SoundBank* midi_codec_stream_bank(MidiCodecState* state) {
    if (!state->bank_taken && shared_bank) {
        state->bank = shared_bank;
        state->bank_taken = 1;
        std::atomic_ref<uint16_t>(shared_bank->Streams)++;
    }
    return state->bank;
}

void midi_codec_free_state(MidiCodecState* state) {
    midiplayer_free(state->player);
    SoundBank* bank = state->bank_taken ? state->bank : nullptr;
    MEM_FREE(state);
    // Streams on other threads may end at the same time: only the one that ends the count
    // frees the bank.
    if (bank && std::atomic_ref<uint16_t>(bank->Streams).fetch_sub(1) == 1 && bank != shared_bank)
        bank_free(bank);
}

static bool has_magic(const uint8_t* data, const char* magic) {
    return memcmp(data, magic, MAGIC_BYTES) == 0;
}

uint8_t midi_codec_probe(void*, const uint8_t* data, uint16_t length) {
    if (!data || length < MAGIC_BYTES)
        return 0;
    if (length >= PROBE_FULL_CHECK)
        return midiplayer_check_header(data, length) == MIDI_ERR_OK;
    return has_magic(data, "MThd") || has_magic(data, "MThc") || has_magic(data, "MThp");
}

int32_t midi_codec_map_error(int32_t code) {
    switch (code) {
    case MIDI_ERR_OK:
        return 0;
    case MIDI_ERR_BAD_HEADER:
        return PLATFORM_ERR_UNSUPPORTED_DATA;
    case MIDI_ERR_UNSUPPORTED:
        return PLATFORM_ERR_UNSUPPORTED_VERSION;
    case MIDI_ERR_SHORT:
        return PLATFORM_ERR_INSUFFICIENT_DATA;
    case MIDI_ERR_INCONSISTENT:
    case MIDI_ERR_BAD_MIP:
        return PLATFORM_ERR_INCONSISTENT_DATA;
    case MIDI_ERR_NOT_CAPABLE:
        return PLATFORM_ERR_NOT_CAPABLE;
    default:
        return MIDI_CODEC_ERROR_OTHER;
    }
}

static uint8_t midi_codec_variant(const uint8_t* data, uint32_t length) {
    if (!data || (length != 0 && length < MAGIC_BYTES))
        return MIDI_VARIANT_STANDARD;
    if (has_magic(data, "MThp"))
        return MIDI_VARIANT_BLOCKED;
    if (has_magic(data, "MThc"))
        return MIDI_VARIANT_COMPRESSED;
    return MIDI_VARIANT_STANDARD;
}

MidiPlayer* midi_codec_create_player(MidiCodecState* state, uint8_t max_voices,
                                     void (*event_callback)(int32_t event), uint8_t variant) {
    MidiPlayer* player = (MidiPlayer*)MEM_ALLOC(sizeof(MidiPlayer));
    if (!player)
        return nullptr;
    if (!midiplayer_init(player, max_voices, event_callback, midi_codec_stream_bank(state))) {
        midiplayer_free(player);
        return nullptr;
    }
    player->variant = variant;
    player->block_length = state->stream_info.BlockSamples;
    return player;
}

// The slowest tempo of the content must fit 100 mix samples into a control frame.
bool midi_codec_capable(const MidiPlayer* player) {
    if (player->max_tempo == 0)
        return false;
    const uint32_t x = (uint32_t)player->frames_per_tick * player->division * 1000000u / player->max_tempo;
    if (x == 0)
        return false;
    return (uint16_t)(((x / 2 + MIDI_MIX_RATE) / x) * 4) <= MAX_FRAME_SAMPLES_X4;
}

void* midi_codec_create(void*, const uint8_t* data, CodecStreamInfo* stream_info) {
    MidiCodecState* state = (MidiCodecState*)MEM_CALLOC(sizeof(MidiCodecState));
    if (!state)
        return nullptr;
    state->content = data;
    if (stream_info)
        state->stream_info = *stream_info;
    const uint32_t length = state->stream_info.ContentLength;
    state->player = midi_codec_create_player(state, PLAYER_VOICES, state->stream_info.EventCallback,
                                             midi_codec_variant(data, length));
    if (!state->player) {
        midi_codec_free_state(state);
        return nullptr;
    }
    if (!data)
        return state;

    int32_t err = midiplayer_load(state->player, data, length);
    if (err == MIDI_ERR_OK && !midi_codec_capable(state->player))
        err = MIDI_ERR_NOT_CAPABLE;
    if (err != MIDI_ERR_OK) {
        midi_codec_free_state(state);
        platform_error_hook(MIDI_CODEC_ERROR_A, MIDI_CODEC_ERROR_B, MIDI_CODEC_ERROR_C,
                            midi_codec_map_error(err));
        return nullptr;
    }
    return state;
}

int32_t midi_codec_reset(void* state_ptr) {
    MidiCodecState* state = (MidiCodecState*)state_ptr;
    midiplayer_rewind(state->player);
    state->carry_count = 0;
    return 0;
}

CodecControlResult midi_codec_control(void* state_ptr, uint16_t command, CodecControlArg arg1,
                                      CodecControlArg arg2) {
    const MidiPlayer* player = ((MidiCodecState*)state_ptr)->player;
    MidiTrackDetails track = {};
    if (command >= CODEC_CTRL_GET_TRACK_NAME && command <= CODEC_CTRL_GET_TRACK_HAS_EVENTS) {
        // Track queries answer 0 for an index beyond the tracks.
        if (arg1 > UINT8_MAX || !midiplayer_track_details(player, (uint8_t)arg1, &track))
            return 0;
    }
    switch (command) {
    case CODEC_CTRL_GET_DURATION:
        return player->duration_ms;
    case CODEC_CTRL_GET_POSITION:
        return midiplayer_position_ms(player);
    case CODEC_CTRL_GET_TEMPO:
        return midiplayer_tempo_bpm(player);
    case CODEC_CTRL_CHECK_CONTENT: {
        const uint8_t* data = (const uint8_t*)arg1;
        return midi_codec_map_error(midiplayer_check_header(data, data ? (uint16_t)arg2 : 0));
    }
    case CODEC_CTRL_GET_TRACK_COUNT:
        return player->track_count;
    case CODEC_CTRL_GET_TRACK_NAME:
        return (CodecControlResult)track.name;
    case CODEC_CTRL_GET_TRACK_NAME_LENGTH:
        return track.name_length;
    case CODEC_CTRL_GET_TRACK_CHANNEL:
        return track.channel;
    case CODEC_CTRL_GET_TRACK_HAS_EVENTS:
        return track.event_count != 0;
    default:
        return 0;
    }
}

uint8_t midi_codec_is_finished(void* state_ptr) {
    return midiplayer_is_finished(((MidiCodecState*)state_ptr)->player);
}

// The player makes whole frames of 2 x frame_samples samples; the samples beyond count stay in
// the caller's buffer behind its count samples and open the next call's block.
void midi_codec_render(void* state_ptr, int16_t* buffer, uint16_t count) {
    MidiCodecState* state = (MidiCodecState*)state_ptr;
    MidiPlayer* player = state->player;
    const uint32_t frame_out = 2u * player->frame_samples;
    uint32_t carry = state->carry_count;
    if (carry != 0 && state->carry_ptr != buffer)
        memmove(buffer, state->carry_ptr, carry * sizeof(int16_t));

    // As many whole frames as fill the block: the block's frames, plus one when the carried
    // samples fall short of the remainder.
    const uint32_t needed = count > carry ? count - carry : 0;
    const uint32_t frames = frame_out ? (needed + frame_out - 1) / frame_out : 0;
    if (needed != 0 && (frames < 4 || frame_out == 0)) {
        // Too few frames for the player to render (a block shorter than four frames): silence.
        memset(buffer + carry, 0, needed * sizeof(int16_t));
        state->carry_count = 0;
        state->carry_ptr = nullptr;
        return;
    }
    if (frames != 0)
        midiplayer_render(player, (uint16_t)frames, buffer + carry);
    const uint32_t left = carry + frames * frame_out - count;
    state->carry_count = (uint16_t)left;
    state->carry_ptr = left ? buffer + count : nullptr;
}

void midi_codec_set_volume(void* state_ptr, uint16_t volume) {
    midiplayer_set_volume(((MidiCodecState*)state_ptr)->player, volume);
}

void midi_codec_destroy(void* state_ptr) {
    midi_codec_free_state((MidiCodecState*)state_ptr);
}

static int32_t midi_codec_reserved(void*) {
    return 0;
}

static const CodecCaps MIDI_CODEC_CAPS = {
    midi_codec_set_bank,   midi_codec_probe,       midi_codec_create,       midi_codec_reset,
    midi_codec_control,    midi_codec_is_finished, midi_codec_reserved,     midi_codec_render,
    midi_codec_set_volume, midi_codec_destroy,     midi_codec_release_bank, MIDI_CODEC_FLAGS,
};

const CodecCaps* midi_codec_get_caps(void) {
    return &MIDI_CODEC_CAPS;
}
