// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/midi_content.h"

#include <string.h>

#include <algorithm>

#include "codec/fixed_point.h"
#include "codec/platform.h"
#include "midi/midi_codec.h"

namespace kestrel {

// Only the first 4 bytes decide the variant. Null data, fewer than 4 bytes or any other tag counts
// as standard MIDI.
uint8_t midi_variant_of(const uint8_t* data, size_t size) {
    if (data && size >= 4 && !memcmp(data, "MThp", 4))
        return MIDI_VARIANT_BLOCKED;
    if (data && size >= 4 && !memcmp(data, "MThc", 4))
        return MIDI_VARIANT_COMPRESSED;
    return MIDI_VARIANT_STANDARD;
}

// result_ starts as MIDI_ERR_NOT_CAPABLE, so a failed allocation or init reports that code and
// ok() stays false.
LoadedMidi::LoadedMidi(const uint8_t* data, size_t size, uint16_t block_samples)
    : player_((MidiPlayer*)MEM_ALLOC(sizeof(MidiPlayer))), result_(MIDI_ERR_NOT_CAPABLE) {
    if (!player_)
        return;
    if (!midiplayer_init(player_, MIDI_VOICES, nullptr, nullptr))
        return;
    player_->variant = midi_variant_of(data, size);
    player_->block_length = block_samples;
    // A length of 0 would mean "unknown"; an empty buffer is refused before the player sees it.
    result_ = size == 0 ? MIDI_ERR_SHORT : midiplayer_load(player_, data, (uint32_t)size);
}

LoadedMidi::~LoadedMidi() {
    midiplayer_free(player_);
}

static MidiEventRecord record_of(const MidiEvent* event) {
    MidiEventRecord record{event->time, event->data, event->extra, event->type, event->channel, {}};
    if (event->type == EVT_SYSEX) {
        const uint32_t length = midi_event_sysex_length(event);
        const uint8_t* message = event->sysex;
        // The stored message starts with a variable-length size, in which every byte but the last
        // has its top bit set. Example: a size of 200 is stored as 0x81 0x48, and both bytes are
        // skipped before length bytes are copied.
        while (*message & 0x80) // the length field's leading bytes
            message++;
        message++;
        record.sysex.assign(message, message + length);
    }
    return record;
}

std::vector<std::vector<MidiEventRecord>> midi_track_events(MidiPlayer* player) {
    // One vector is made for each track. The walk's callback gets the vector through context and
    // appends each event to its track's list, in walk order.
    std::vector<std::vector<MidiEventRecord>> tracks(player->track_count);
    midiplayer_walk_events(
        player,
        [](void* context, uint8_t track, const MidiEvent* event, uint32_t) {
            (*(std::vector<std::vector<MidiEventRecord>>*)context)[track].push_back(record_of(event));
        },
        &tracks);
    return tracks;
}

} // namespace kestrel

namespace kestrel {

std::string midi_error_text(int32_t code) {
    const char* text = platform_error_text(midi_codec_map_error(code));
    // A code with no platform text is shown as its number, for example "error -3".
    return text ? text : "error " + std::to_string(code);
}

} // namespace kestrel

namespace kestrel {

#define SYSEX_UNIVERSAL_REAL_TIME 0x7F
#define SYSEX_SP_MIDI             0x0B

MidiContentReport midi_content_report(const std::vector<uint8_t>& content) {
    MidiContentReport report;
    report.variant = midi_variant_of(content.data(), content.size());
    // For compressed content, byte 4 holds the packed block count. It is read only when that byte
    // exists.
    if (report.variant == MIDI_VARIANT_COMPRESSED && content.size() > 4)
        report.packed_blocks = content[4];
    LoadedMidi midi(content);
    report.result = midi.result();
    if (!midi.ok())
        return report;
    MidiPlayer* player = midi.player();
    // The header: in the content, or for compressed content in front of block 1, which the
    // load's rewind left in the unpack buffer.
    const uint8_t* header =
        report.variant == MIDI_VARIANT_COMPRESSED ? player->unpack_buffer : content.data();
    // The standard MIDI header holds format and track count as big-endian 16-bit values, after the
    // 4-byte chunk id and the 4-byte length.
    report.format = fx_be16(header + 8);
    report.header_tracks = fx_be16(header + 10);
    report.division = player->division;
    report.duration_ms = player->duration_ms;
    report.frames_per_tick = player->frames_per_tick;
    report.frame_samples = player->frame_samples;
    report.ch16_track = player->has_ch16_track != 0;
    // The MIDI codec's measure of the slowest tempo: mix samples per frame, 20000 / X rounded.
    const uint32_t frames_per_second =
        (uint32_t)((uint64_t)player->frames_per_tick * player->division * 1000000u / player->max_tempo);
    report.slowest_frame_samples = (uint16_t)((frames_per_second / 2 + 20000) / frames_per_second);

    // Starting from the opposite extremes means the first tempo event sets both values. Content
    // with no tempo events reports the default tempo for both.
    report.slowest_tempo = 0;
    report.fastest_tempo = UINT32_MAX;
    const auto tracks = midi_track_events(player);
    for (size_t t = 0; t < tracks.size(); t++) {
        MidiTrackDetails track;
        midiplayer_track_details(player, (uint8_t)t, &track);
        report.tracks.push_back(
            {std::string((const char*)track.name, track.name_length), track.channel, tracks[t].size()});
        for (const MidiEventRecord& event : tracks[t]) {
            if (event.type == EVT_TEMPO) {
                // The 24-bit tempo is split between data (the high byte) and extra (the low 16
                // bits). Example: data 0x07 and extra 0xA120 give 500000.
                const uint32_t tempo = (uint32_t)event.data << 16 | event.extra;
                report.tempo_events = true;
                report.slowest_tempo = std::max(report.slowest_tempo, tempo);
                report.fastest_tempo = std::min(report.fastest_tempo, tempo);
            }
            const std::vector<uint8_t>& m = event.sysex;
            // Universal real-time SysEx with sub-ID 0x0B at m[2] is SP-MIDI. m[1] is skipped, and
            // m[3] is kept alongside the pairs.
            if (event.type == EVT_SYSEX && m.size() > 3 && m[0] == SYSEX_UNIVERSAL_REAL_TIME &&
                m[2] == SYSEX_SP_MIDI) {
                MidiMipReport mip{t, event.time, m[3], {}};
                // Byte pairs are read until 0xF7 or the end. A trailing odd byte is dropped.
                for (size_t pos = 4; pos + 1 < m.size() && m[pos] != 0xF7 && m[pos + 1] != 0xF7; pos += 2)
                    mip.pairs.emplace_back(m[pos], m[pos + 1]);
                report.mip_messages.push_back(std::move(mip));
            }
        }
    }
    if (!report.tempo_events)
        report.slowest_tempo = report.fastest_tempo = MIDI_DEFAULT_TEMPO;
    return report;
}

} // namespace kestrel
