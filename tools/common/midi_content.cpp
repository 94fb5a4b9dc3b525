// SPDX-License-Identifier: GPL-2.0-or-later
#include "midi_content.h"

#include <string.h>

#include "codec/platform.h"

namespace kestrel {

// Only an exact four-byte prefix counts, compared without a terminator, so null data or fewer than
// 4 bytes are standard. For example, "MThd" followed by anything is standard, while "MThp" is
// blocked.
uint8_t midi_variant_of(const uint8_t* data, size_t size) {
    if (data && size >= 4 && !memcmp(data, "MThp", 4))
        return MIDI_VARIANT_BLOCKED;
    if (data && size >= 4 && !memcmp(data, "MThc", 4))
        return MIDI_VARIANT_COMPRESSED;
    return MIDI_VARIANT_STANDARD;
}

// result_ starts as MIDI_ERR_NOT_CAPABLE, so if the allocation or midiplayer_init fails, the
// constructor returns early with that code and ok() stays false.
LoadedMidi::LoadedMidi(const uint8_t* data, size_t size, uint16_t block_samples)
    : player_((MidiPlayer*)MEM_ALLOC(sizeof(MidiPlayer))), result_(MIDI_ERR_NOT_CAPABLE) {
    if (!player_)
        return;
    if (!midiplayer_init(player_, MIDI_VOICES, nullptr, nullptr))
        return;
    // The variant and block length are set on the player after init and before midiplayer_load
    // runs on the content.
    player_->variant = midi_variant_of(data, size);
    player_->block_length = block_samples;
    // A length of 0 would mean "unknown"; an empty buffer is refused before the player sees it.
    result_ = size == 0 ? MIDI_ERR_SHORT : midiplayer_load(player_, data, (uint32_t)size);
}

LoadedMidi::~LoadedMidi() {
    midiplayer_free(player_);
}

// The fixed fields are copied as they are. For EVT_SYSEX the message is copied out, because
// event->sysex may point into a buffer that a later read changes.
static MidiEventRecord record_of(const MidiEvent* event) {
    MidiEventRecord record{event->time, event->data, event->extra, event->type, event->channel, {}};
    if (event->type == EVT_SYSEX) {
        const uint32_t length = midi_event_sysex_length(event);
        const uint8_t* message = event->sysex;
        // The length field is variable-length: each byte with the top bit set is followed by
        // another. The loop skips those, and the increment after it skips the final byte. For
        // example, with 0x81 0x05, the copy starts at the third byte.
        while (*message & 0x80) // the length field's leading bytes
            message++;
        message++;
        record.sysex.assign(message, message + length);
    }
    return record;
}

// Each track is rewound and read to its end. Blocked and compressed players first clear the
// track's window and seek its first block, then continue the block seek before every event so the
// next block is ready when the current one runs out. Finally midiplayer_rewind puts the whole
// player back at its start.
std::vector<std::vector<MidiEventRecord>> midi_track_events(MidiPlayer* player) {
    std::vector<std::vector<MidiEventRecord>> tracks;
    const bool blocks = player->variant != MIDI_VARIANT_STANDARD;
    // At most MIDI_MAX_TRACKS tracks are read, even if track_count claims more.
    for (uint8_t i = 0; i < player->track_count && i < MIDI_MAX_TRACKS; i++) {
        MidiTrack* track = player->tracks[i];
        std::vector<MidiEventRecord> events;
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
            events.push_back(record_of(event));
        }
        tracks.push_back(std::move(events));
    }
    midiplayer_rewind(player);
    return tracks;
}

} // namespace kestrel

namespace kestrel {

// The loader code is mapped to a platform message; MIDI_ERR_INCONSISTENT and MIDI_ERR_BAD_MIP
// share one.
std::string midi_error_text(int32_t code) {
    // The MIDI codec's mapping of loader codes to error-hook messages.
    int32_t message;
    switch (code) {
    case MIDI_ERR_BAD_HEADER:
        message = PLATFORM_ERR_UNSUPPORTED_DATA;
        break;
    case MIDI_ERR_UNSUPPORTED:
        message = PLATFORM_ERR_UNSUPPORTED_VERSION;
        break;
    case MIDI_ERR_SHORT:
        message = PLATFORM_ERR_INSUFFICIENT_DATA;
        break;
    case MIDI_ERR_INCONSISTENT:
    case MIDI_ERR_BAD_MIP:
        message = PLATFORM_ERR_INCONSISTENT_DATA;
        break;
    case MIDI_ERR_NOT_CAPABLE:
        message = PLATFORM_ERR_NOT_CAPABLE;
        break;
    // Unlisted codes ask for message 0. When platform_error_text gives no text, the numeric form
    // is used, for example "error -7".
    default:
        message = 0;
    }
    const char* text = platform_error_text(message);
    return text ? text : "error " + std::to_string(code);
}

} // namespace kestrel
