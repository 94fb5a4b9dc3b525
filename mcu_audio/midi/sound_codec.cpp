// The SAPI sound codec over the MIDI player and the MIDI codec's entries.
// SPDX-License-Identifier: GPL-2.0-or-later
#include "midi/sound_codec.h"

#include <string.h>

#include "codec/platform.h"
#include "midi/midiplayer_internal.h"

int32_t sound_codec_set_bank(void*, const uint8_t*) {
    midiplayer_user_instrument_release_all();
    return 0;
}

uint8_t sound_codec_probe(void*, const uint8_t* data, uint16_t) {
    return data && memcmp(data, SAPI_TAG, SAPI_TAG_BYTES) == 0;
}

// Reads the descriptor at data into descriptor. In-memory descriptors (length 0) are taken as
// they are. File content (known length) must hold a whole descriptor and carry no MIDI
// address: an address read from a file points nowhere.
static bool sound_codec_read_descriptor(const uint8_t* data, uint32_t length, SapiDescriptor* descriptor) {
    if (length != 0 && length < sizeof(SapiDescriptor))
        return false;
    memcpy(descriptor, data, sizeof(SapiDescriptor));
    return length == 0 || descriptor->midi == nullptr;
}

// The player's voices: the descriptor's polyphony byte when it is 1-63, else all 64.
static uint8_t sound_codec_voices(const SapiDescriptor* descriptor) {
    const uint8_t polyphony = descriptor ? descriptor->polyphony : 0;
    return polyphony != 0 && polyphony < MIDI_VOICES ? polyphony : MIDI_VOICES;
}

// Loads the descriptor's MIDI data into the player. Data that does not load, or whose slowest
// tempo the player cannot serve, leaves no usable player: it is replaced by a fresh one, and the
// stream then sounds only the notes it is sent.
static bool sound_codec_load_midi(SoundCodecState* state, const SapiDescriptor* descriptor, uint8_t voices) {
    MidiPlayer* player = state->midi.player;
    if (midiplayer_load(player, descriptor->midi, descriptor->midi_length) == MIDI_ERR_OK &&
        midi_codec_capable(player)) {
        state->midi.content = descriptor->midi;
        return true;
    }
    midiplayer_free(player);
    state->midi.player = midi_codec_create_player(&state->midi, voices, state->midi.stream_info.EventCallback,
                                                  MIDI_VARIANT_STANDARD);
    return false;
}

void* sound_codec_create(void*, const uint8_t* data, CodecStreamInfo* stream_info) {
    SapiDescriptor descriptor = {};
    const uint32_t length = stream_info ? stream_info->ContentLength : 0;
    if (data && !sound_codec_read_descriptor(data, length, &descriptor))
        return nullptr;

    SoundCodecState* state = (SoundCodecState*)MEM_CALLOC(sizeof(SoundCodecState));
    if (!state)
        return nullptr;
    if (stream_info)
        state->midi.stream_info = *stream_info;
    state->descriptor = data;
    const uint8_t voices = sound_codec_voices(data ? &descriptor : nullptr);
    state->midi.player = midi_codec_create_player(&state->midi, voices, state->midi.stream_info.EventCallback,
                                                  MIDI_VARIANT_STANDARD);
    if (state->midi.player && descriptor.midi && sound_codec_load_midi(state, &descriptor, voices)) {
        // The caller renders in the player's whole blocks from now on.
        state->midi.stream_info.BlockSamples = state->midi.player->block_samples;
        if (stream_info)
            stream_info->BlockSamples = state->midi.player->block_samples;
        return state;
    }
    if (!state->midi.player) {
        midi_codec_free_state(&state->midi);
        return nullptr;
    }
    midiplayer_tone_init(state->midi.player, SAPI_TONE_PROGRAM);
    return state;
}

CodecControlResult sound_codec_control(void* state, uint16_t command, CodecControlArg arg1,
                                       CodecControlArg arg2) {
    MidiPlayer* player = ((SoundCodecState*)state)->midi.player;
    switch (command) {
    case CODEC_CTRL_NOTE_ON:
        if (arg1)
            midiplayer_play_note(player, (const uint8_t*)arg1);
        return 0;
    case CODEC_CTRL_ADD_USER_INSTRUMENT:
        return arg1 ? midiplayer_user_instrument_add((const uint8_t*)arg1) : 0;
    case CODEC_CTRL_REMOVE_USER_INSTRUMENT:
        return midiplayer_user_instrument_remove((uint8_t)arg1, (uint8_t)arg2) ? 1 : 0;
    default:
        return midi_codec_control(state, command, arg1, arg2);
    }
}

static const CodecCaps SOUND_CODEC_CAPS = {
    sound_codec_set_bank,    // SetBank
    sound_codec_probe,       // Probe
    sound_codec_create,      // Create
    midi_codec_reset,        // Reset
    sound_codec_control,     // Control
    midi_codec_is_finished,  // IsFinished
    nullptr,                 // Reserved
    midi_codec_render,       // Render
    midi_codec_set_volume,   // SetVolume
    midi_codec_destroy,      // Destroy
    midi_codec_release_bank, // ReleaseBank
    SAPI_CODEC_FLAGS,
};

const CodecCaps* sound_codec_get_caps(void) {
    return &SOUND_CODEC_CAPS;
}
