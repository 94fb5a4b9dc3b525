// The QEL tone codec over the MIDI player's tone mode and the MIDI codec's entries.
// SPDX-License-Identifier: GPL-2.0-or-later
#include "midi/qel_codec.h"

#include "codec/platform.h"
#include "midi/midi_codec.h"
#include "midi/midiplayer_internal.h"

uint8_t qel_probe(void*, const uint8_t*, uint16_t) {
    return 0;
}

void* qel_create(void*, const uint8_t*, CodecStreamInfo* stream_info) {
    MidiCodecState* state = (MidiCodecState*)MEM_CALLOC(sizeof(MidiCodecState));
    if (!state)
        return nullptr;
    if (stream_info)
        state->stream_info = *stream_info;
    // The stream's event callback is not handed on: tones drive no host events.
    state->player = midi_codec_create_player(state, QEL_VOICES, nullptr, MIDI_VARIANT_STANDARD);
    if (!state->player) {
        midi_codec_free_state(state);
        return nullptr;
    }
    midiplayer_tone_init(state->player, QEL_TONE_PROGRAM);
    return state;
}

CodecControlResult qel_control(void* state, uint16_t command, CodecControlArg arg1, CodecControlArg arg2) {
    MidiPlayer* player = ((MidiCodecState*)state)->player;
    switch (command) {
    case CODEC_CTRL_NOTE_ON:
        midiplayer_tone_note_on(player, (uint16_t)arg1, (uint32_t)arg2);
        return 0;
    case CODEC_CTRL_NOTE_OFF:
        midiplayer_tone_note_off(player, (uint32_t)arg2);
        return 0;
    default:
        return midi_codec_control(state, command, arg1, arg2);
    }
}

static const CodecCaps QEL_CODEC_CAPS = {
    nullptr,                 // SetBank
    qel_probe,               // Probe
    qel_create,              // Create
    midi_codec_reset,        // Reset
    qel_control,             // Control
    midi_codec_is_finished,  // IsFinished
    nullptr,                 // Reserved
    midi_codec_render,       // Render
    midi_codec_set_volume,   // SetVolume
    midi_codec_destroy,      // Destroy
    midi_codec_release_bank, // ReleaseBank
    QEL_CODEC_FLAGS,
};

const CodecCaps* qel_get_caps(void) {
    return &QEL_CODEC_CAPS;
}
