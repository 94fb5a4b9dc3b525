// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/midi_playback.h"

#include <algorithm>

#include "host/midi_content.h"
#include "midi/midi_codec.h"

namespace kestrel {

MidiPlayer* session_midi_player(const ContentSession& session) {
    if (!session.loaded() || session.codec_index() != CODEC_INDEX_MIDI)
        return nullptr;
    return ((MidiCodecState*)session.instance()->State)->player;
}

// track is 1-based, so track 1 writes settings slot 0. Only the TRACK_AUDIBLE bit of the byte
// changes; its other bits keep their values.
static void set_audible(MidiPlayer* player, unsigned track, bool audible) {
    uint8_t& byte = player->track_settings[track - 1].bytes[MIDI_TRACK_SETTINGS_AUDIBLE_BYTE];
    byte = audible ? (uint8_t)(byte | TRACK_AUDIBLE) : (uint8_t)(byte & ~TRACK_AUDIBLE);
}

bool apply_midi_options(ContentSession& session, const MidiPlaybackOptions& options, std::string& error) {
    MidiPlayer* player = session_midi_player(session);
    if (!player)
        return true;
    // Every mute and the solo are checked before anything is written, so a bad number leaves the
    // player untouched. For example, mute 4 on three-track content gives "track 4 is beyond the
    // content's 3 tracks".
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
    // Every track is made audible first, so mutes left by an earlier call do not carry over into
    // these options.
    for (unsigned track = 1; track <= MIDI_MAX_TRACKS; track++)
        set_audible(player, track, true);
    for (unsigned track : options.mute)
        set_audible(player, track, false);
    // A solo overrides the mutes: with mute {2} and solo 2, track 2 still plays, and plays alone.
    if (options.solo) {
        for (unsigned track = 1; track <= MIDI_MAX_TRACKS; track++)
            set_audible(player, track, track == options.solo);
    }
    // The rewind makes the new settings apply from the start of the content.
    session.reset();
    return true;
}

unsigned midi_sounding_voices(const MidiPlayer* player) {
    unsigned sounding = 0;
    // Only voices below max_voices count, and the loop never reads past the voices array even if
    // max_voices exceeds MIDI_VOICES.
    for (int i = 0; i < player->max_voices && i < MIDI_VOICES; i++)
        sounding += voice_is_sounding(&player->voices[i]);
    return sounding;
}

void MidiPlaybackMonitor::observe(const ContentSession& session) {
    const MidiPlayer* player = session_midi_player(session);
    if (!player)
        return;
    peak_ = std::max(peak_, midi_sounding_voices(player));
    // A first MIP entry below the polyphony limit counts as lowered. lowest_mip_ keeps the
    // smallest value seen over every observed block.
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
    // midi points into content, which the caller's reference keeps alive for the whole call. A
    // failed load returns an empty list.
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
