// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/content_check.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "codec/fixed_point.h"
#include "host/content_file.h"
#include "host/content_session.h"
#include "host/midi_content.h"
#include "host/midi_playback.h"

namespace kestrel {

namespace {

// Whole milliseconds in one render block; the division truncates, and every block time and curve
// step below is a multiple of this figure.
constexpr uint32_t BLOCK_MS = SESSION_BLOCK_SAMPLES * 1000 / CODEC_OUTPUT_RATE;
constexpr uint8_t CALLBACK_CHANNEL = 15; // MIDI channel 16 drives the event callback, sounds nothing
// Zero-based index of MIDI channel 11, the channel whose drum mode bank select can switch.
constexpr uint8_t CH11 = 10;
constexpr uint8_t CC_BANK_SELECT = 0;
// Bank-select values on channel 11: this one moves it to the rhythm bank, the next one back to
// melodic.
constexpr uint8_t BANK_SELECT_RHYTHM = 120;
constexpr uint8_t BANK_SELECT_MELODIC = 121;
constexpr size_t INSH_PROGRAM = 8; // "insh": program u32

// Converts a sample count to milliseconds at the output rate, saturating at UINT32_MAX rather than
// wrapping for very long renders.
uint32_t ms_of_samples(uint64_t samples) {
    return (uint32_t)std::min<uint64_t>(samples * 1000 / CODEC_OUTPUT_RATE, UINT32_MAX);
}

// Refused breaks out to the trailing return, so any value outside the enum's listed cases also
// reads "refused".
const char* load_name(ContentSession::LoadResult result) {
    switch (result) {
    case ContentSession::LoadResult::Loaded:
        return "loaded";
    case ContentSession::LoadResult::Unreadable:
        return "unreadable";
    case ContentSession::LoadResult::Unrecognised:
        return "unrecognised";
    case ContentSession::LoadResult::Refused:
        break;
    }
    return "refused";
}

// Any variant other than blocked or compressed reads "standard".
const char* variant_name(uint8_t variant) {
    switch (variant) {
    case MIDI_VARIANT_BLOCKED:
        return "blocked";
    case MIDI_VARIANT_COMPRESSED:
        return "compressed";
    default:
        return "standard";
    }
}

// Needs at least four bytes: "MTh" followed by 'd', 'p' or 'c'; shorter content is never treated
// as MIDI.
bool is_midi_content(const std::vector<uint8_t>& content) {
    return content.size() >= 4 && content[0] == 'M' && content[1] == 'T' && content[2] == 'h' &&
           (content[3] == 'd' || content[3] == 'p' || content[3] == 'c');
}

// What the loader makes of MIDI content, loaded or refused: tempo range, timing, tracks.
void record_midi_report(const MidiContentReport& report, FileCheck& check) {
    // The variant is recorded even for a failed report; the other figures only when the loader
    // accepted the content.
    check.variant = variant_name(report.variant);
    if (report.result != MIDI_ERR_OK)
        return;
    check.slowest_tempo = report.slowest_tempo;
    check.fastest_tempo = report.fastest_tempo;
    check.slowest_frame_samples = report.slowest_frame_samples;
    check.timing_refused = report.slowest_frame_samples > MIDI_MAX_FRAME_SAMPLES;
    check.tracks_header = report.header_tracks;
    check.tracks_kept = (unsigned)report.tracks.size();
    // Ignored tracks are counted only when the kept count reached the cap and the header states
    // more; if the cap is 24 and the header states 30 tracks, 6 are ignored.
    if (check.tracks_kept == MIDI_MAX_TRACKS && report.header_tracks > MIDI_MAX_TRACKS)
        check.tracks_ignored = report.header_tracks - MIDI_MAX_TRACKS;
    // Only MIP messages with sub-ID 0x01 are counted.
    for (const MidiMipReport& mip : report.mip_messages)
        check.mip_messages += mip.sub_id == 0x01;
}

// Which instrument each note-on would sound with the installed bank. The events of every kept
// track are taken in time order (tracks in order within a tick, as the sequencer takes them),
// following program changes and channel 11's drum mode as the channel logic does; channel 16
// sounds nothing. SP-MIDI muting is left out: it depends on the limit, not on the bank.
void record_programs(const std::vector<uint8_t>& content, MidiPlayer* bank_player, FileCheck& check) {
    // The content is loaded again on its own here; if that fails, no program figures are recorded.
    LoadedMidi midi(content);
    if (!midi.ok())
        return;
    const auto tracks = midi_track_events(midi.player());
    struct Due {
        uint32_t time;
        size_t track, index;
    };
    // Every event is flattened into (time, track, index) entries, and the stable sort keeps, at
    // equal times, the push order: all of track 0's events before track 1's, and each track's own
    // order.
    std::vector<Due> order;
    for (size_t t = 0; t < tracks.size(); t++)
        for (size_t i = 0; i < tracks[t].size(); i++)
            order.push_back({tracks[t][i].time, t, i});
    std::stable_sort(order.begin(), order.end(), [](const Due& a, const Due& b) { return a.time < b.time; });

    // Every channel starts on program 0 and channel 11 starts melodic, as at the start of
    // playback.
    uint8_t programs[MIDI_CHANNELS] = {};
    uint8_t ch11_mode = CH11_MELODIC;
    std::set<unsigned> substituted, silent, missing_drums;
    // The player's drum mode is overwritten before each lookup and restored after the loop, so the
    // check leaves the installed player as it found it.
    const uint8_t saved_mode = bank_player->ch11_drum_mode;
    for (const Due& due : order) {
        const MidiEventRecord& event = tracks[due.track][due.index];
        const uint8_t c = event.channel & (MIDI_CHANNELS - 1);
        // Control events carry the controller number in the high byte and its value in the low
        // byte.
        if (event.type == EVT_CONTROL && c == CH11 && (event.data >> 8) == CC_BANK_SELECT) {
            if ((event.data & 0xFF) == BANK_SELECT_RHYTHM)
                ch11_mode = CH11_RHYTHM_BANK;
            else if ((event.data & 0xFF) == BANK_SELECT_MELODIC)
                ch11_mode = CH11_MELODIC;
        } else if (event.type == EVT_PROGRAM) {
            programs[c] = (uint8_t)event.data;
            // Order matters: bank select 120 followed by program 0 on channel 11 switches it to
            // drums, while program 0 alone does not.
            if (ch11_mode == CH11_RHYTHM_BANK && c == CH11 && programs[c] == 0)
                ch11_mode = CH11_DRUMS;
        } else if (event.type == EVT_NOTE_ON && c == CALLBACK_CHANNEL) {
            // Channel 16 note-ons are only counted, never looked up in the bank.
            check.channel16_notes++;
        } else if (event.type == EVT_NOTE_ON) {
            // The mode traced so far is put in the player so the region lookup and the drum test
            // see channel 11 as it is at this point of the song.
            bank_player->ch11_drum_mode = ch11_mode;
            const uint8_t note = (uint8_t)(event.data & 0x7F);
            uint8_t region = 0;
            const BankInstrument* instrument =
                midiplayer_find_region(bank_player, c, programs[c], note, &region);
            // On drum channels only a missing note is recorded; programs are never judged as
            // substituted or silent there.
            if (midiplayer_is_drum_channel(bank_player, c)) {
                if (!instrument)
                    missing_drums.insert(note);
                continue;
            }
            // The map is 1-based against the instrument header's program field: a mapped value of
            // 5 matches an instrument whose header program is 4; the default value always counts
            // as substituted.
            const uint8_t mapped = GM_PROGRAM_MAP[programs[c] & 0x7F];
            if (!instrument)
                silent.insert(programs[c]);
            else if (mapped == GM_PROGRAM_DEFAULT ||
                     fx_le32(instrument->Header + INSH_PROGRAM) != mapped - 1u)
                substituted.insert(programs[c]);
        }
    }
    bank_player->ch11_drum_mode = saved_mode;
    // The sets make each list sorted and free of duplicates.
    check.programs_substituted.assign(substituted.begin(), substituted.end());
    check.programs_silent.assign(silent.begin(), silent.end());
    check.drum_notes_missing.assign(missing_drums.begin(), missing_drums.end());
}

// The figures of one block of a play-through.
struct BlockFigures {
    unsigned voices = 0;
    unsigned level = 0;
    unsigned clamped = 0;
};

// Folds per-block figures into at most CHECK_CURVE_POINTS points: the largest voices and level
// and the sum of clamped samples over each run of blocks.
void record_curves(const std::vector<BlockFigures>& blocks, bool midi, FileCheck& check) {
    // Blocks per point, rounded up so no more than CHECK_CURVE_POINTS points result; 1000 blocks
    // give (1000 + 239) / 240 = 5 per point, hence 200 points. With no blocks the loop never runs
    // and the curves stay empty.
    const size_t per_point =
        std::max<size_t>(1, (blocks.size() + CHECK_CURVE_POINTS - 1) / CHECK_CURVE_POINTS);
    check.curve_step_ms = (uint32_t)per_point * BLOCK_MS;
    for (size_t start = 0; start < blocks.size(); start += per_point) {
        BlockFigures point;
        // The last point may cover fewer blocks than per_point.
        for (size_t i = start; i < std::min(blocks.size(), start + per_point); i++) {
            point.voices = std::max(point.voices, blocks[i].voices);
            point.level = std::max(point.level, blocks[i].level);
            point.clamped += blocks[i].clamped;
        }
        // The polyphony curve is filled only for MIDI, so for other codecs it stays empty while
        // the other two curves have equal length.
        if (midi)
            check.polyphony_curve.push_back(point.voices);
        check.level_curve.push_back(point.level);
        check.clamp_curve.push_back(point.clamped);
    }
}

// Zero for content that has no MIDI player.
unsigned sounding_voices(const ContentSession& session) {
    const MidiPlayer* player = session_midi_player(session);
    return player ? midi_sounding_voices(player) : 0;
}

// A stated length of 49 days is cut to CHECK_MAX_PLAY_MS (30 minutes), so the bound is 31 minutes
// of samples; a 2-minute file gets 3 minutes.
uint64_t play_bound(const ContentSession& session) {
    const uint64_t stated = std::min(session.duration_ms(), CHECK_MAX_PLAY_MS);
    return (stated + CHECK_OVERRUN_MS) * CODEC_OUTPUT_RATE / 1000;
}

// Plays the loaded content through once at the settings' polyphony limit.
void record_play_through(ContentSession& session, const CheckSettings& settings, FileCheck& check) {
    MidiPlayer* player = session_midi_player(session);
    MidiPlaybackOptions options;
    // Settings outside 1..MIDI_VOICES are clamped, so 0 plays at 1 voice.
    options.polyphony = std::clamp(settings.polyphony, 1u, (unsigned)MIDI_VOICES);
    // The options' error text is dropped.
    std::string unused;
    apply_midi_options(session, options, unused);

    std::vector<BlockFigures> blocks;
    MidiPlaybackMonitor monitor;
    // UINT64_MAX marks that no loud sample has been seen yet; last_loud is one past the latest
    // loud sample.
    uint64_t first_loud = UINT64_MAX, last_loud = 0;
    uint16_t muted = 0;
    RenderSummary summary;
    render_session(
        session, play_bound(session),
        [&](const int16_t* samples, size_t count) {
            BlockFigures block;
            for (size_t i = 0; i < count; i++) {
                const int sample = samples[i];
                // The magnitude is taken in int, so -32768 does not overflow.
                const unsigned magnitude = (unsigned)(sample < 0 ? -sample : sample);
                block.level = std::max(block.level, magnitude);
                block.clamped += engine_sample_clamped(sample);
                if (magnitude > CHECK_SILENCE_LEVEL) {
                    // The absolute index relies on check.samples still holding the count before
                    // this block; it is advanced only after the loop.
                    const uint64_t at = check.samples + i;
                    first_loud = std::min(first_loud, at);
                    last_loud = at + 1;
                }
            }
            check.samples += count;
            if (player) {
                monitor.observe(session);
                block.voices = sounding_voices(session);
                if (block.voices > check.peak_polyphony) {
                    check.peak_polyphony = block.voices;
                    // Strict comparison keeps the first block reaching the peak, timed from that
                    // block's index before it is appended.
                    check.peak_polyphony_ms = (uint32_t)blocks.size() * BLOCK_MS;
                }
                // A channel counts as muted if SP-MIDI muted it at the end of any block.
                for (uint8_t c = 0; c < MIDI_CHANNELS; c++)
                    if (player->channels[c].flags & CH_MIP_MUTED)
                        muted |= (uint16_t)(1u << c);
            }
            check.clamped_samples += block.clamped;
            check.peak_level = std::max(check.peak_level, block.level);
            blocks.push_back(block);
            return true;
        },
        summary);
    check.finished = summary.finished;
    check.played_ms = ms_of_samples(check.samples);
    // With no sample above the silence level, both silence figures equal the whole played length.
    if (first_loud == UINT64_MAX) {
        check.silence_start_ms = check.silence_end_ms = check.played_ms;
    } else {
        check.silence_start_ms = ms_of_samples(first_loud);
        // Trailing silence counts samples after the last loud one: with 100000 samples and the
        // last loud sample at index 79999, last_loud is 80000 and the tail is 20000 samples.
        check.silence_end_ms = ms_of_samples(check.samples - last_loud);
    }
    record_curves(blocks, player != nullptr, check);
    // Non-MIDI content stops here with every MIDI figure left at zero.
    if (!player)
        return;
    check.polyphony_limit = options.polyphony;
    check.sp_midi_lowered = monitor.sp_midi_lowered();
    check.lowest_mip = monitor.sp_midi_lowered() ? monitor.lowest_mip() : 0;
    for (unsigned c = 0; c < MIDI_CHANNELS; c++)
        if (muted & (1u << c))
            check.muted_channels.push_back(c + 1);
    check.voices_needed = check.peak_polyphony;
    // A limit that was reached may have held notes back: once more with every voice.
    if (check.peak_polyphony < options.polyphony || options.polyphony == MIDI_VOICES)
        return;
    options.polyphony = MIDI_VOICES;
    apply_midi_options(session, options, unused);
    render_session(
        session, play_bound(session),
        [&](const int16_t*, size_t) {
            check.voices_needed = std::max(check.voices_needed, sounding_voices(session));
            return true;
        },
        summary);
}

} // namespace

FileCheck check_content(std::vector<uint8_t> content, const std::string& name,
                        const CheckSettings& settings) {
    FileCheck check;
    check.path = name;
    check.size_bytes = content.size();
    // The session lets go of refused content; the loader's reading of it is taken from a copy.
    const std::vector<uint8_t> midi_copy = is_midi_content(content) ? content : std::vector<uint8_t>();
    ContentSession session;
    const ContentSession::LoadResult loaded = session.load(std::move(content), check.error, name);
    check.load = load_name(loaded);
    if (loaded == ContentSession::LoadResult::Refused && !midi_copy.empty()) {
        const MidiContentReport report = midi_content_report(midi_copy);
        check.codec = codec_display_name(CODEC_INDEX_MIDI);
        // When the loader's report itself is fine but the session still refused, the message falls
        // back to MIDI_ERR_NOT_CAPABLE.
        check.message = midi_error_text(report.result != MIDI_ERR_OK ? report.result : MIDI_ERR_NOT_CAPABLE);
        check.duration_ms = report.result == MIDI_ERR_OK ? report.duration_ms : 0;
        record_midi_report(report, check);
    }
    // Anything not loaded returns here: refused MIDI carries its report figures, other failures
    // only the load result and error.
    if (loaded != ContentSession::LoadResult::Loaded)
        return check;
    check.codec = codec_display_name(session.codec_index());
    check.duration_ms = session.duration_ms();
    if (MidiPlayer* player = session_midi_player(session)) {
        record_midi_report(midi_content_report(session.content()), check);
        record_programs(session.content(), player, check);
    }
    record_play_through(session, settings, check);
    return check;
}

FileCheck check_content_file(const std::string& path, const CheckSettings& settings) {
    std::error_code failed;
    // A failed size query does not stop the check; read_file then reports why the file cannot be
    // read.
    const uintmax_t size = std::filesystem::file_size(path, failed);
    if (!failed && size > UINT32_MAX) {
        FileCheck check;
        check.path = path;
        check.size_bytes = size;
        check.load = "unreadable";
        check.error = path + ": too large for content";
        return check;
    }
    std::vector<uint8_t> content;
    std::string error;
    if (!read_file(path, content, error)) {
        FileCheck check;
        check.path = path;
        // Size is zero when the earlier size query failed.
        check.size_bytes = failed ? 0 : size;
        check.load = "unreadable";
        check.error = error;
        return check;
    }
    return check_content(std::move(content), path, settings);
}

namespace {

// Whether a codec recognises the file's leading bytes (the probe reads at most 14).
bool recognised(const std::filesystem::path& path, uintmax_t size) {
    std::ifstream file(path, std::ios::binary);
    uint8_t head[SESSION_PROBE_BYTES] = {};
    file.read((char*)head, sizeof(head));
    const std::streamsize got = file.gcount();
    // Empty or unreadable files and files over UINT32_MAX bytes are never recognised, so a folder
    // walk counts them as skipped.
    if (got <= 0 || size > UINT32_MAX)
        return false;
    return codec_probe_bounded(head, (uint16_t)got, (uint32_t)size) != 0;
}

void walk_folder(const std::filesystem::path& folder, CheckInputs& inputs) {
    std::error_code failed;
    // Entries are gathered first and sorted by name, so the walk does not follow the order the
    // directory returns; an iteration error ends the listing, keeping entries already read.
    std::vector<std::filesystem::directory_entry> entries;
    for (std::filesystem::directory_iterator it(folder, failed), end; !failed && it != end;
         it.increment(failed))
        entries.push_back(*it);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& entry : entries) {
        // Links to folders are not followed, so a link loop cannot make the walk endless.
        if (entry.is_directory(failed) && !entry.is_symlink(failed))
            walk_folder(entry.path(), inputs);
        else if (entry.is_regular_file(failed) && recognised(entry.path(), entry.file_size(failed)))
            inputs.files.push_back(entry.path().string());
        else
            inputs.skipped++;
    }
}

} // namespace

// Anything that is not a folder, including a path that does not exist, is taken as a file in input
// order.
CheckInputs collect_check_inputs(const std::vector<std::string>& inputs) {
    CheckInputs collected;
    for (const std::string& input : inputs) {
        std::error_code failed;
        if (std::filesystem::is_directory(input, failed))
            walk_folder(input, collected);
        else
            collected.files.push_back(input);
    }
    return collected;
}

unsigned check_shard_of(const std::string& path, unsigned shards) {
    // FNV-1a, 64 bits: fixed by its definition, so every machine agrees.
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char byte : path) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    // The result is 1..shards; with 4 shards a hash leaving remainder 3 belongs to shard 4, and
    // zero shards puts everything in shard 1.
    return shards ? (unsigned)(hash % shards) + 1 : 1;
}

} // namespace kestrel
