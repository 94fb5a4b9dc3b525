// SPDX-License-Identifier: GPL-2.0-or-later
#include "simulator/simulator_model.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>

#include "host/bank_file.h"
#include "host/content_file.h"
#include "host/playback_driver.h"
#include "midi/midi_codec.h"
#include "midi/voice.h"

namespace kestrel {

namespace {

// "$" + name + "$.wbk".
bool is_bank_file_name(const std::string& name) {
    // The name must hold at least 6 characters, "$" plus "$.wbk". So "$.wbk" alone is refused,
    // while "$$.wbk" passes with an empty bank name. The comparison is case-sensitive.
    const std::string suffix = "$.wbk";
    return name.size() >= 1 + suffix.size() && name[0] == '$' &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The leading decimal digits of text as a number, 0 when there are none; large values stop
// growing past 100000, far above every limit they are compared with.
unsigned long leading_number(const std::string& text) {
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        // The cap keeps the multiplication from overflowing on long digit runs. For example, "64x"
        // gives 64, and "99999999" stops at 100000.
        value = std::min(value * 10 + (unsigned long)(c - '0'), 100000ul);
    }
    return value;
}

} // namespace

// Only the bytes 'A' … 'Z' change; other bytes, including multi-byte UTF-8 sequences, are copied
// as they are.
std::string lower_case(const std::string& text) {
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return lower;
}

int playlist_next_after_removal(int removed, int remaining) {
    if (remaining <= 0)
        return -1;
    // For example, removing entry 3 of 6 leaves 5 and selects 2. Removing entry 0 gives clamp(−1,
    // 0, 4) = 0, and removed = −1 also gives 0.
    return std::clamp(removed - 1, 0, remaining - 1);
}

bool SimulatorModel::load_startup_bank(const std::string& directory, std::string& error) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error_code overload, a directory that cannot be opened yields no entries instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
        const std::string name = entry.path().filename().string();
        if (is_bank_file_name(name) && entry.is_regular_file(ec))
            names.push_back(name);
    }
    // Sorting by bytes makes the choice repeatable. Only the first name is tried, so a refused
    // first file does not lead on to the second.
    std::sort(names.begin(), names.end());
    bool refused = false;
    if (!names.empty()) {
        if (load_bank((std::filesystem::path(directory) / names.front()).string(), error))
            return true;
        refused = true;
    }
    // The default bank is tried even after a refusal, so the simulator still gets a bank. The
    // refused file's message stays in error.
    const std::string fallback = bank_find("");
    if (!fallback.empty()) {
        std::string fallback_error;
        // The default bank's message is reported only when no bank file was found. With no
        // matching file and no default bank, the result is true and no bank is loaded.
        if (!load_bank(fallback, fallback_error) && !refused) {
            error = fallback_error;
            return false;
        }
    }
    return !refused;
}

bool SimulatorModel::load_bank(const std::string& path, std::string& error) {
    if (!bank_.load_file(path, error))
        return false;
    // install runs only after load_file succeeded, so on failure the previous image stays in use.
    bank_.install();
    bank_path_ = path;
    const std::string name = std::filesystem::path(path).filename().string();
    const size_t end = name.find('$', 1);
    // For example, "$Piano$.wbk": find('$', 1) = 6, and substr(1, 5) gives "Piano". Without a
    // second "$", everything after the first character is used.
    bank_name_ = name.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    return true;
}

void SimulatorModel::replace_bank(BankImage image, const std::string& name, const std::string& path) {
    // Unloading comes before the move, because the loaded player may still use the old image.
    unload();
    bank_ = std::move(image);
    bank_.install();
    bank_name_ = name;
    bank_path_ = path;
    title_path_.clear();
    current_path_.clear();
    content_path_.clear();
}

MidiPlayer* SimulatorModel::player() const {
    if (!is_midi())
        return nullptr;
    // The cast holds only because is_midi() confirmed the MIDI codec, whose instance State is a
    // MidiCodecState.
    return static_cast<MidiCodecState*>(session_.instance()->State)->player;
}

void SimulatorModel::forget_tracks() {
    tracks_.clear();
    // The lines a solo applied to are gone, and a load makes every track audible again.
    solo_.forget();
}

bool SimulatorModel::load_content(const std::string& path) {
    // The previous content and everything derived from it go first. current_path_ is set before
    // the file is read, so a failed load still records which entry was tried.
    session_.unload();
    forget_tracks();
    sp_midi_lowered_ = false;
    duration_ms_ = 0;
    current_path_ = path;
    content_path_ = path;
    load_message_.clear();

    std::vector<uint8_t> content;
    std::string error;
    file_opened_ = read_file(path, content, error);
    if (!file_opened_)
        return false;
    // Files of 4 GiB or more report UINT32_MAX.
    file_size_ = (uint32_t)std::min<size_t>(content.size(), UINT32_MAX);
    // A modifier file stands for the MIDI file it names, played with its settings.
    ModifierSettings modifier;
    const bool is_modifier = is_modifier_path(path);
    // modifier_file_load replaces content_path_ with the named MIDI file, and read_file then
    // replaces content with that file's bytes. Either failure leaves its reason in load_message_.
    if (is_modifier && !(modifier_file_load(path, modifier, content_path_, load_message_) &&
                         read_file(content_path_, content, load_message_)))
        return false;
    if (session_.load(std::move(content), error, content_path_) != ContentSession::LoadResult::Loaded)
        return false;

    if (MidiPlayer* midi = player()) {
        // One block is rendered so that an SP-MIDI message at the start takes effect. The first
        // MIP entry is compared with the player's limit as the load left it, and the table is
        // copied. reset then rewinds, so playback still starts at 0.
        session_.render_block();
        sp_midi_lowered_ = midi->mip_table[0].mip < midi->max_voices;
        memcpy(sp_midi_table_, midi->mip_table, sizeof sp_midi_table_);
        session_.reset();
    }

    const std::string lower = lower_case(path);
    // The test uses the path as given, so a ".mod" path gets the defaults here first and its
    // modifier settings override them below.
    if (!ends_with(lower, ".adp") && !ends_with(lower, ".seq")) {
        modifier_block_.fill(0);
        if (MidiPlayer* midi = player()) {
            midi->max_voices = MIDI_VOICES;
            midi->strict_voice_assign = strict_checked_ ? 1 : 0;
            for (MidiTrackSettings& record : midi->track_settings)
                TrackSettingsRef(record).set_audible(true);
        }
    }
    if (is_modifier) {
        std::string unused;
        // The encode result is ignored; the block only mirrors the settings the modifier file just
        // supplied.
        modifier_block_encode(modifier, modifier_block_, unused);
        modifier_name_ = modifier.content_name;
        if (MidiPlayer* midi = player())
            modifier_settings_apply(modifier, midi);
    }

    // The codec may report more tracks than there are lines; the extra tracks are dropped.
    const int count = std::min<int>((int)session_.control(CODEC_CTRL_GET_TRACK_COUNT), TRACK_LINES_MAX);
    for (int i = 0; i < count; i++) {
        const char* name = (const char*)session_.control(CODEC_CTRL_GET_TRACK_NAME, (CodecControlArg)i);
        const size_t length = (size_t)session_.control(CODEC_CTRL_GET_TRACK_NAME_LENGTH, (CodecControlArg)i);
        TrackInfo track;
        // The name comes from a separate length query because it may not end in a terminator; a
        // null pointer gives an empty name.
        track.name = name ? std::string(name, length) : std::string();
        track.channel = (uint8_t)session_.control(CODEC_CTRL_GET_TRACK_CHANNEL, (CodecControlArg)i);
        track.has_events = session_.control(CODEC_CTRL_GET_TRACK_HAS_EVENTS, (CodecControlArg)i) != 0;
        tracks_.push_back(std::move(track));
    }
    duration_ms_ = session_.duration_ms();
    // The title takes the path as given, the modifier file rather than its MIDI file, and only
    // once a load succeeds.
    title_path_ = lower;
    return true;
}

void SimulatorModel::unload() {
    // The bank, the paths and the modifier block are kept, so the title still shows the last
    // loaded path.
    session_.unload();
    forget_tracks();
    sp_midi_lowered_ = false;
}

bool SimulatorModel::fill_modifier_block(const std::string& modifier_path, std::string& error) {
    MidiPlayer* midi = player();
    if (!midi) {
        error = "no MIDI content is loaded";
        return false;
    }
    ModifierSettings settings;
    modifier_settings_from_player(midi, settings);
    // The current modifier file keeps the name it records; another gets the name from its folder.
    const bool current = is_modifier_path(current_path_) && modifier_path == current_path_;
    settings.content_name = current && !modifier_name_.empty()
                                ? modifier_name_
                                : modifier_content_name(modifier_path, content_path_);
    return modifier_block_encode(settings, modifier_block_, error);
}

bool SimulatorModel::modifier_changed() {
    std::string error;
    if (!is_modifier_path(current_path_) || !fill_modifier_block(current_path_, error))
        return false;
    // Any result other than Equal counts as changed, including a file that cannot be read.
    return modifier_file_compare(current_path_, modifier_block_) != ModifierComparison::Equal;
}

bool SimulatorModel::save_modifier(const std::string& path, std::string& error) {
    if (!fill_modifier_block(path, error) || !modifier_file_save(path, modifier_block_, error))
        return false;
    ModifierSettings saved;
    std::string unused;
    // modifier_name_ takes the name decoded from the written block, so later comparisons against
    // this file use the name the file now holds.
    modifier_block_decode(modifier_block_.data(), modifier_block_.size(), saved, unused);
    modifier_name_ = saved.content_name;
    current_path_ = path;
    title_path_ = lower_case(path);
    return true;
}

void SimulatorModel::set_strict_checked(bool checked) {
    strict_checked_ = checked;
    if (MidiPlayer* midi = player())
        midi->strict_voice_assign = checked ? 1 : 0;
}

std::string SimulatorModel::polyphony_typed(const std::string& text) {
    MidiPlayer* midi = player();
    if (!midi)
        return "";
    // Text without leading digits reads as 0 and becomes 1. For example, "200" gives 64 and the
    // field is told to show "64"; "12" keeps its text.
    const unsigned long typed = leading_number(text.substr(0, 100));
    const uint8_t limit = (uint8_t)std::clamp<unsigned long>(typed, 1, MIDI_VOICES);
    if (limit > midi->max_voices) {
        // All slots from the old limit up to MIDI_VOICES are reset, not only those below the new
        // limit. Each slot's LFO is freed before the slot is reset.
        for (int i = midi->max_voices; i < MIDI_VOICES; i++) {
            voice_free_lfo(&midi->voices[i]);
            voice_reset(&midi->voices[i], midi);
        }
    }
    midi->max_voices = limit;
    return limit != typed ? std::to_string(limit) : "";
}

uint8_t SimulatorModel::polyphony_stepped(int steps) const {
    const MidiPlayer* midi = player();
    if (!midi)
        return 0;
    // The sum is clamped as an int, so 64 + 1 stays 64 and 1 − 1 stays 1. The limit itself is not
    // changed here.
    return (uint8_t)std::clamp(midi->max_voices + steps, 1, MIDI_VOICES);
}

uint8_t SimulatorModel::max_voices() const {
    const MidiPlayer* midi = player();
    return midi ? midi->max_voices : 0;
}

void SimulatorModel::reset_settings() {
    MidiPlayer* midi = player();
    if (!midi)
        return;
    // strict_voice_assign is left as it is.
    midi->max_voices = MIDI_VOICES;
    for (MidiTrackSettings& record : midi->track_settings)
        TrackSettingsRef(record).reset();
}

TrackSettingsRef SimulatorModel::track_settings(int i) {
    // Neither the player nor i is checked: callers must hold MIDI content and a valid line, as
    // set_track_audible does.
    return TrackSettingsRef(player()->track_settings[i]);
}

void SimulatorModel::set_track_audible(int i, bool audible) {
    if (player() && i >= 0 && i < (int)tracks_.size())
        track_settings(i).set_audible(audible);
}

void SimulatorModel::solo_click(int a) {
    // The solo spans only the records of tracks that have lines.
    if (MidiPlayer* midi = player())
        solo_.click({midi->track_settings, (int)tracks_.size()}, a);
}

uint32_t SimulatorModel::position_ms() const {
    return loaded() ? (uint32_t)session_.control(CODEC_CTRL_GET_POSITION) : 0;
}

uint32_t SimulatorModel::tempo_bpm() const {
    return loaded() ? (uint32_t)session_.control(CODEC_CTRL_GET_TEMPO) : 0;
}

uint8_t SimulatorModel::observe_polyphony() {
    const uint8_t now = current_polyphony(session_.instance());
    // The peak only rises between calls to take_peak_polyphony.
    peak_polyphony_ = std::max(peak_polyphony_, now);
    return now;
}

uint8_t SimulatorModel::take_peak_polyphony() {
    const uint8_t peak = peak_polyphony_;
    peak_polyphony_ = 0;
    return peak;
}

TrackRefresh SimulatorModel::track_refresh(int i) const {
    TrackRefresh refresh = {};
    const MidiPlayer* midi = player();
    if (!midi)
        return refresh;
    // The channel is asked of the codec on each refresh. One outside 0 … MIDI_CHANNELS − 1 leaves
    // the result zeroed, so enabled is false and the line's controls are disabled.
    const uint8_t channel = (uint8_t)session_.control(CODEC_CTRL_GET_TRACK_CHANNEL, (CodecControlArg)i);
    if (channel >= MIDI_CHANNELS)
        return refresh;
    const MidiChannel& state = midi->channels[channel];
    refresh.enabled = (state.flags & CH_MIP_MUTED) == 0;
    refresh.has_channel = true;
    refresh.volume_position = track_volume_position((uint16_t)state.gain);
    // The stored program is 0-based; the GM field shows 1 for program 0.
    refresh.program = (uint8_t)(state.program + 1);
    return refresh;
}

std::string SimulatorModel::title() const {
    std::string title =
        std::string("Varnel MCU MIDI Simulator ") + SIMULATOR_VERSION_TEXT + " - [" + bank_name_ + "]";
    if (!title_path_.empty())
        title += "[" + title_path_ + "]";
    return title;
}

} // namespace kestrel
