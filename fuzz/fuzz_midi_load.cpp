// Random bytes loaded as MIDI content the way the MIDI codec loads them: the magic picks the
// standard, blocked or compressed variant. Content that loads is then read through in
// playback order, block by block, and rewound. Every read must stay inside the input (and
// the unpack buffer), and nothing may hang.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "codec/platform.h"
#include "midi/midiplayer_internal.h"

// The events a playthrough may read before the target gives up on it.
#define FUZZ_EVENT_BUDGET 200000

static uint8_t all_tracks_waiting(const MidiPlayer* player) {
    for (int i = 0; i < player->track_count; i++) {
        const MidiTrack* track = player->tracks[i];
        if (track->state != TRACK_END && track->event.type != EVT_NONE)
            return 0;
    }
    return 1;
}

// Reads every track's events the way the sequencer does, moving block content to the next
// block once every track waits.
static void play_through(MidiPlayer* player) {
    long budget = FUZZ_EVENT_BUDGET;
    uint8_t progress = 1;
    while (progress && budget > 0) {
        progress = 0;
        for (int i = 0; i < player->track_count && budget > 0; i++) {
            MidiTrack* track = player->tracks[i];
            while (track->state != TRACK_END && track->event.type != EVT_NONE && budget-- > 0) {
                progress = 1;
                if (!midiplayer_track_next_event(track) && player->variant != MIDI_VARIANT_STANDARD &&
                    all_tracks_waiting(player))
                    midiplayer_block_seek(player, nullptr, MIDI_SEEK_NEXT_BLOCK, 0, nullptr);
            }
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 1 << 20)
        return 0;
    MidiPlayer* player = (MidiPlayer*)MEM_ALLOC(sizeof(MidiPlayer));
    if (!player || !midiplayer_init(player, 0, nullptr, nullptr)) {
        midiplayer_free(player);
        return 0;
    }
    player->variant = MIDI_VARIANT_STANDARD;
    if (size >= 4 && !memcmp(data, "MThp", 4))
        player->variant = MIDI_VARIANT_BLOCKED;
    if (size >= 4 && !memcmp(data, "MThc", 4))
        player->variant = MIDI_VARIANT_COMPRESSED;
    player->block_length = 2000;
    midiplayer_check_header(data, (uint16_t)(size > 0xFFFF ? 0xFFFF : size));
    if (midiplayer_load(player, data, (uint32_t)size) == MIDI_ERR_OK) {
        play_through(player);
        midiplayer_rewind(player);
        play_through(player);
    }
    midiplayer_free(player);
    return 0;
}
