// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/midi_playback.h"

#include <stdlib.h>

#include <algorithm>

#include "host/midi_content.h"
#include "midi/midi_codec.h"

namespace kestrel {

const char MIDI_OPTIONS_USAGE[] = "[--polyphony N] [--strict] [--mute TRACK]... [--solo TRACK]";

const char MIDI_OPTIONS_HELP[] =
    "MIDI options (as the simulator's polyphony field, strict switch and track lines set them):\n"
    "  --polyphony N  polyphony limit of the player, 1 to 64 (default 64)\n"
    "  --strict       strict voice assignment: notes of tracks switched off still take voices\n"
    "  --mute TRACK   switch track TRACK (1-based, as info numbers them) off; may be repeated\n"
    "  --solo TRACK   play track TRACK alone\n";

// A track or polyphony number: decimal, 1..limit.
static bool parse_number(const std::string& text, unsigned limit, unsigned& value) {
    char* end = nullptr;
    const unsigned long v = strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end || text[0] == '-' || v < 1 || v > limit)
        return false;
    value = (unsigned)v;
    return true;
}

int parse_midi_option(const std::vector<std::string>& args, size_t& i, MidiPlaybackOptions& options,
                      std::string& error) {
    const std::string& arg = args[i];
    if (arg == "--strict") {
        options.strict = true;
        return 1;
    }
    if (arg != "--polyphony" && arg != "--mute" && arg != "--solo")
        return 0;
    if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return -1;
    }
    const std::string& value = args[++i];
    unsigned number = 0;
    if (arg == "--polyphony") {
        if (!parse_number(value, MIDI_VOICES, number)) {
            error = "--polyphony needs a number of voices from 1 to 64";
            return -1;
        }
        options.polyphony = number;
        return 1;
    }
    if (!parse_number(value, MIDI_MAX_TRACKS, number)) {
        error = arg + " needs a track number from 1 to 24";
        return -1;
    }
    if (arg == "--mute")
        options.mute.push_back(number);
    else
        options.solo = number;
    return 1;
}

MidiPlayer* session_midi_player(const ContentSession& session) {
    if (!session.loaded() || session.codec_index() != CODEC_INDEX_MIDI)
        return nullptr;
    return ((MidiCodecState*)session.instance()->State)->player;
}

static void set_audible(MidiPlayer* player, unsigned track, bool audible) {
    uint8_t& byte = player->track_settings[track - 1].bytes[MIDI_TRACK_SETTINGS_AUDIBLE_BYTE];
    byte = audible ? (uint8_t)(byte | TRACK_AUDIBLE) : (uint8_t)(byte & ~TRACK_AUDIBLE);
}

bool apply_midi_options(ContentSession& session, const MidiPlaybackOptions& options, std::string& error) {
    MidiPlayer* player = session_midi_player(session);
    if (!player)
        return true;
    std::vector<unsigned> tracks = options.mute;
    if (options.solo)
        tracks.push_back(options.solo);
    for (unsigned track : tracks) {
        if (track > player->track_count) {
            error = "track " + std::to_string(track) + " is beyond the content's " +
                    std::to_string(player->track_count) + " tracks";
            return false;
        }
    }
    // A raised limit admits voice slots that start as a rewind leaves them.
    player->max_voices = (uint8_t)options.polyphony;
    player->strict_voice_assign = options.strict ? 1 : 0;
    for (unsigned track = 1; track <= MIDI_MAX_TRACKS; track++)
        set_audible(player, track, true);
    for (unsigned track : options.mute)
        set_audible(player, track, false);
    if (options.solo) {
        for (unsigned track = 1; track <= MIDI_MAX_TRACKS; track++)
            set_audible(player, track, track == options.solo);
    }
    session.reset();
    return true;
}

unsigned midi_sounding_voices(const MidiPlayer* player) {
    unsigned sounding = 0;
    for (int i = 0; i < player->max_voices && i < MIDI_VOICES; i++)
        sounding += voice_is_sounding(&player->voices[i]);
    return sounding;
}

void MidiPlaybackMonitor::observe(const ContentSession& session) {
    const MidiPlayer* player = session_midi_player(session);
    if (!player)
        return;
    peak_ = std::max(peak_, midi_sounding_voices(player));
    if (player->mip_table[0].mip < player->max_voices) {
        lowered_ = true;
        lowest_mip_ = std::min<unsigned>(lowest_mip_, player->mip_table[0].mip);
    }
}

std::string MidiPlaybackMonitor::summary(const ContentSession& session) const {
    const MidiPlayer* player = session_midi_player(session);
    if (!player)
        return "";
    auto voices = [](unsigned n) { return std::to_string(n) + (n == 1 ? " voice" : " voices"); };
    std::string text = "peak polyphony " + std::to_string(peak_) + " of " + voices(player->max_voices) + "; ";
    if (lowered_)
        text += "SP-MIDI lowered the first MIP entry to " + voices(lowest_mip_);
    else
        text += "SP-MIDI did not lower the MIP limit";
    return text;
}

std::vector<size_t> midi_track_note_counts(const std::vector<uint8_t>& content) {
    LoadedMidi midi(content);
    std::vector<size_t> counts;
    if (!midi.ok())
        return counts;
    for (const std::vector<MidiEventRecord>& track : midi_track_events(midi.player()))
        counts.push_back((size_t)std::count_if(
            track.begin(), track.end(), [](const MidiEventRecord& e) { return e.type == EVT_NOTE_ON; }));
    return counts;
}

} // namespace kestrel
