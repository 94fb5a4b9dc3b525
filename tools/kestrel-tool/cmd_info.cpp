// kestrel-tool info: which codec recognises content, and what that codec answers about it.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stdio.h>

#include <algorithm>
#include <optional>

#include "adpcm/adpcm_codec.h"
#include "commands.h"
#include "host/content_file.h"
#include "host/content_session.h"
#include "host/midi_content.h"
#include "host/midi_playback.h"
#include "host/quiet_stderr.h"
#include "host/render_output.h"
#include "host/sequence_report.h"
#include "host/speex_length.h"
#include "speex/speex_codec.h"

namespace {

// Only the three named loop modes get their own label; every other value falls to the last label.
const char* loop_mode_name(uint8_t mode) {
    switch (mode) {
    case ADPCM_LOOP_EXTRA:
        return "extra";
    case ADPCM_LOOP_TOTAL:
        return "total";
    case ADPCM_LOOP_CHAIN:
        return "chain";
    default:
        return "other (played like extra and total)";
    }
}

// The header and segment table of ADPCM content (already accepted by the codec, so both lie
// inside the content).
void print_adpcm_details(const std::vector<uint8_t>& content) {
    // The return value of adpcm_read_header is not checked here; the caller passes content the
    // ADPCM codec has already opened.
    AdpcmHeader header;
    adpcm_read_header(content.data(), (uint32_t)content.size(), &header);
    printf("header rate:       %u Hz\n", header.SampleRate);
    // The byte count is rounded down to even before it is doubled, so 1001 code bytes show as 2000
    // samples, the same as 1000 bytes.
    printf("code bytes:        %u (%u samples)\n", header.DataLength, 2 * (header.DataLength & ~1u));
    printf("loop mode:         %u, %s\n", header.LoopMode, loop_mode_name(header.LoopMode));
    printf("trailing silence:  %u ms\n", header.TrailingSilenceMs);
    printf("segments:          %u\n", header.SegmentCount);
    for (uint32_t i = 0; i < header.SegmentCount; i++) {
        AdpcmSegment segment;
        // Each segment is read by index from the table that starts right after the
        // ADPCM_HEADER_BYTES of the header.
        adpcm_read_segment(content.data() + ADPCM_HEADER_BYTES, i, &segment);
        printf("  segment %u:      samples %u to %u, count %u\n", i, segment.Start, segment.End,
               segment.Count);
    }
}

// Splits milliseconds into whole seconds and a three-digit remainder, so 61234 gives "61.234 s"
// and 5 gives "0.005 s". The whole part is printed as unsigned long long, so any uint64_t value
// fits.
std::string seconds_text(uint64_t ms) {
    char text[48];
    snprintf(text, sizeof text, "%llu.%03u s", (unsigned long long)(ms / 1000), (unsigned)(ms % 1000));
    return text;
}

// The chunks of a raw Speex stream and its length measured by playing it through (the codec
// states none), and how much of its memory the library's allocator sees. A stream that does
// not end with its zero length byte is noted as a problem, as is one too long to measure.
// Returns the measured length in ms (0 when not measured).
uint64_t print_speex_details(const std::vector<uint8_t>& content, std::vector<std::string>& problems) {
    // When the stream cannot be measured at all, the error becomes a problem and 0 comes back.
    // run_info then passes a length of 0 to print_playback, which renders only its extra minute.
    kestrel::SpeexLength length;
    std::string error;
    if (!kestrel::measure_speex_stream(content.data(), (uint32_t)content.size(), length, error)) {
        problems.push_back(error);
        return 0;
    }
    // The frame cap turned into time at 20 ms per frame, the same rate used for expected_frames
    // below.
    const std::string limit = seconds_text(kestrel::SPEEX_MEASURE_MAX_FRAMES * 20);
    // An unmeasured stream gets no duration line. Its problem gives the speech its chunks hold, so
    // the exit status becomes 1.
    if (length.measured) {
        printf("duration:          %s (measured by decoding)\n", seconds_text(length.duration_ms()).c_str());
    } else {
        printf("duration:          not measured: its chunks hold more than %s\n", limit.c_str());
        problems.push_back("its chunks hold " + seconds_text(length.expected_frames * 20) +
                           " of speech, more than the " + limit + " that info decodes");
    }
    printf("frames per chunk:  %u\n", length.frames_per_chunk);
    // The wording in the parenthesis depends only on whether frames_per_chunk is nonzero.
    printf("chunks:            %llu (%llu frames played, %s)\n", (unsigned long long)length.chunks,
           (unsigned long long)length.expected_frames,
           length.frames_per_chunk ? "one of them before the first chunk is read" : "one for each chunk");
    // Both cut-short ends add a problem as well as a line. A stream closed by its zero byte adds
    // none.
    switch (length.end) {
    case kestrel::SpeexLength::End::ZeroByte:
        printf("stream end:        zero length byte\n");
        break;
    case kestrel::SpeexLength::End::ContentEnd:
        printf("stream end:        content ends without the zero length byte\n");
        problems.push_back("the stream is cut short: it ends without the zero length byte that closes it");
        break;
    case kestrel::SpeexLength::End::CutChunk:
        printf("stream end:        last chunk cut short by the content's end\n");
        problems.push_back("the stream is cut short: its last chunk runs past the content's end");
        break;
    }
    // Only the size of the SpeexStream record is counted; the text names what is left out.
    printf("memory:            %zu bytes of adapter record counted; libspeex allocates its decoder and\n"
           "                   bit-reader itself, uncounted (its Debian build has no allocation hooks)\n",
           sizeof(SpeexStream));
    // A stream that was too long to measure returns 0 even though its chunks were counted.
    return length.measured ? length.duration_ms() : 0;
}

// One item of a sound sequence: what it plays and what the sequence says about it.
std::string sequence_item_text(const kestrel::SequenceItemReport& item) {
    // One buffer serves both formatted parts below; 160 bytes bounds the address text and the
    // volume text.
    char text[160];
    std::string line;
    // The cases are tried in order: silence, a memory-address reference, an offset past the
    // content's end, then content with bytes to play.
    if (item.silence) {
        line = "silence, " + seconds_text(item.duration_ms);
    } else if (item.address) {
        snprintf(text, sizeof text, "content at memory address 0x%08x, not followed", item.address_value);
        line = text;
    } else if (!item.bytes) {
        line = "content at offset " + std::to_string(item.offset) + ", past the end";
    } else {
        // A codec index of 0 is shown as unrecognised.
        line = std::string(item.codec ? kestrel::codec_display_name(item.codec) : "unrecognised") + ", " +
               std::to_string(item.bytes) + " bytes at offset " + std::to_string(item.offset);
        // The first matching case wins. A nested sequence or refused content gets no length.
        // Unrecognised content matches none of these cases and also gets no length.
        if (item.codec == CODEC_INDEX_SNDSEQ)
            line += ", not played (sequences do not nest)";
        else if (item.codec && !item.opens)
            line += ", refused by its codec";
        else if (item.content_ms_measured)
            line += ", " + seconds_text(item.content_ms) + " measured by decoding";
        else if (item.codec == CODEC_INDEX_SPEEX)
            line += ", not measured (past the hour of Speex that info decodes)";
        else if (item.opens)
            line += ", " + seconds_text(item.content_ms);
        // A nonzero stated duration is added after whatever length was given, because the sequence
        // cuts or pads the item to it.
        if (item.duration_ms)
            line += "; cut or padded to " + seconds_text(item.duration_ms);
    }
    // repeats counts the extra plays, so repeats 2 reads "played 3 times".
    if (item.repeats)
        line += "; played " + std::to_string(item.repeats + 1u) + " times";
    // The volume is in Q14, where 16384 is 1.0 and is left out. So 8192 prints "volume 0.50" and
    // 24576 prints "volume 1.50".
    if (item.volume_q14 != 16384) {
        snprintf(text, sizeof text, "; volume %.2f", item.volume_q14 / 16384.0);
        line += text;
    }
    // One record is singular; any other count takes "records".
    if (item.ignored_records)
        line += "; " + std::to_string(item.ignored_records) + " record" +
                (item.ignored_records == 1 ? "" : "s") + " of unknown tags ignored";
    return line;
}

// The records of a sound sequence and its items, one line each. Returns what its Speex items
// play beyond the stated duration, measured, in ms.
uint64_t print_sequence_details(const std::vector<uint8_t>& content, std::vector<std::string>& problems) {
    // A sequence that cannot be parsed adds its error as a problem and returns 0, so no Speex time
    // is added to the length.
    kestrel::SequenceReport report;
    std::string error;
    if (!kestrel::sequence_report(content.data(), (uint32_t)content.size(), report, error)) {
        problems.push_back(error);
        return 0;
    }
    // The byte count is what the sequence states, not a size measured from the content.
    printf("records:           %u (%u bytes stated)", report.record_count, report.record_bytes);
    if (report.stream_flag)
        printf(", stream flag 0x%02x", report.stream_flag);
    printf("\n");
    // Only completed items are counted and numbered. Record groups that complete no item are still
    // listed in the loop.
    const size_t items =
        std::count_if(report.items.begin(), report.items.end(),
                      [](const kestrel::SequenceItemReport& item) { return item.completed; });
    printf("items:             %zu\n", items);
    size_t number = 0;
    for (const kestrel::SequenceItemReport& item : report.items) {
        if (item.completed) {
            // number advances only here, so item numbers stay consecutive across the unnumbered
            // record groups.
            printf("  item %-2zu          %s\n", ++number, sequence_item_text(item).c_str());
            continue;
        }
        // Record numbers are shown from 1. With first_record 4 and records 3, the text is "records
        // 5-7".
        const std::string records = item.records == 1
                                        ? "record " + std::to_string(item.first_record + 1)
                                        : "records " + std::to_string(item.first_record + 1) + "-" +
                                              std::to_string(item.first_record + item.records);
        // The verb agrees with the count: "record 5 completes no item" but "records 5-7 complete
        // no item".
        printf("  %-16s complete%s no item", records.c_str(), item.records == 1 ? "s" : "");
        if (item.duration_ms)
            printf("; a duration record among them adds %s to the duration",
                   seconds_text(item.duration_ms).c_str());
        printf("\n");
    }
    // This is the Speex time that the stated duration leaves out. The same value is returned so
    // that playback runs long enough.
    if (report.unstated_ms)
        printf("Speex items:       play %s more (measured by decoding) than the duration, which counts them "
               "as 0\n",
               seconds_text(report.unstated_ms).c_str());
    // The report's own problems follow any added earlier, and all of them go to stderr at the end
    // of run_info.
    problems.insert(problems.end(), report.problems.begin(), report.problems.end());
    return report.unstated_ms;
}

// Any variant other than blocked or compressed is shown as the standard one.
const char* midi_variant_name(uint8_t variant) {
    switch (variant) {
    case MIDI_VARIANT_BLOCKED:
        return "blocked (\"MThp\")";
    case MIDI_VARIANT_COMPRESSED:
        return "compressed (\"MThc\")";
    default:
        return "standard (\"MThd\")";
    }
}

// A track name as UTF-8: names that are not valid UTF-8 are taken as Latin-1, as older
// sequencers wrote them.
std::string utf8_name(const std::string& name) {
    // The check works one sequence at a time. The lead byte gives the length, each following byte
    // must be a 10xxxxxx continuation byte, and the two-byte leads 0xC0 and 0xC1 are rejected. The
    // loop stops at the first bad sequence.
    bool valid = true;
    for (size_t i = 0; i < name.size() && valid;) {
        const uint8_t lead = (uint8_t)name[i];
        const size_t length = lead < 0x80             ? 1
                              : (lead & 0xE0) == 0xC0 ? 2
                              : (lead & 0xF0) == 0xE0 ? 3
                              : (lead & 0xF8) == 0xF0 ? 4
                                                      : 0;
        valid = length > 0 && i + length <= name.size() && !(length == 2 && lead < 0xC2);
        for (size_t k = 1; valid && k < length; k++)
            valid = ((uint8_t)name[i + k] & 0xC0) == 0x80;
        // This moves past the whole sequence. On a bad lead it moves one byte, but valid is
        // already false, so the loop ends.
        i += length ? length : 1;
    }
    if (valid)
        return name;
    // Latin-1 code points match byte values. Each byte from 0x80 up becomes two UTF-8 bytes, so
    // 0xE9 becomes 0xC3 0xA9 ("é").
    std::string text;
    for (const char c : name) {
        const uint8_t byte = (uint8_t)c;
        if (byte < 0x80) {
            text += c;
        } else {
            text += (char)(0xC0 | byte >> 6);
            text += (char)(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

// Turns microseconds per quarter note into bpm, rounded to the nearest whole. It works in tenths
// first: 500000 gives 1200 + 5 = 1205, then 120. 450000 gives 1333 + 5 = 1338, then 133.
uint32_t bpm_of(uint32_t tempo) {
    return (600000000u / tempo + 5) / 10;
}

// MIDI content as the phone's loader reads it, after the codec's answers (loaded) or instead
// of them. When the MIDI codec refuses content that the loader accepts, its tempo needs more
// samples per frame than the player serves.
void print_midi_details(const std::vector<uint8_t>& content, kestrel::ContentSession::LoadResult loaded) {
    // The report is built from the raw bytes, so it is available even when no session loaded the
    // content.
    const kestrel::MidiContentReport report = kestrel::midi_content_report(content);
    printf("MIDI variant:      %s", midi_variant_name(report.variant));
    if (report.variant == MIDI_VARIANT_COMPRESSED)
        printf(", %u compressed blocks", report.packed_blocks);
    printf("\n");
    // When the loader fails, its own code is shown and nothing more is printed. When only the
    // codec refused, MIDI_ERR_NOT_CAPABLE is shown and the details still follow.
    if (report.result != MIDI_ERR_OK || loaded == kestrel::ContentSession::LoadResult::Refused) {
        const int32_t code = report.result != MIDI_ERR_OK ? report.result : MIDI_ERR_NOT_CAPABLE;
        printf("refused:           \"%s\" (loader code %d)\n", kestrel::midi_error_text(code).c_str(), code);
        if (report.result != MIDI_ERR_OK)
            return;
    }
    printf("format:            %u, division %u ticks per quarter note\n", report.format, report.division);
    // For loaded content run_info has already printed the session's duration, so this line is only
    // for content that did not load.
    if (loaded != kestrel::ContentSession::LoadResult::Loaded)
        printf("duration:          %u ms as the player measures it\n", report.duration_ms);
    // Without tempo events the MIDI default of 500000 us per quarter note (120 bpm) holds for the
    // whole piece.
    if (!report.tempo_events)
        printf("tempo range:       120 bpm throughout (no tempo events)\n");
    else if (report.slowest_tempo == report.fastest_tempo)
        printf("tempo range:       %u bpm throughout (%u us per quarter note)\n",
               bpm_of(report.slowest_tempo), report.slowest_tempo);
    else
        printf("tempo range:       %u to %u bpm (%u to %u us per quarter note)\n",
               bpm_of(report.slowest_tempo), bpm_of(report.fastest_tempo), report.slowest_tempo,
               report.fastest_tempo);
    // The frame_samples figures are compared with the player's limit of 100 in the text. That
    // comparison is the reason a slow tempo can make the codec refuse content.
    printf("timing:            %u frame%s per tick; %u mix samples per frame at 120 bpm, %u at the slowest\n"
           "                   tempo (the player serves at most 100)\n",
           report.frames_per_tick, report.frames_per_tick == 1 ? "" : "s", report.frame_samples,
           report.slowest_frame_samples);
    // Tracks the loader keeps can be fewer than the header's count.
    printf("tracks:            %zu kept of %u in the header%s\n", report.tracks.size(), report.header_tracks,
           report.ch16_track ? "; a track on channel 16 drives the event callback" : "");
    // The note counts come from a separate pass over the content. A track gets a count only when
    // its index is within that list.
    const std::vector<size_t> notes = kestrel::midi_track_note_counts(content);
    for (size_t t = 0; t < report.tracks.size(); t++) {
        const kestrel::MidiTrackReport& track = report.tracks[t];
        printf("  track %-2zu         ", t + 1);
        // Channel 255 marks a track with no channel. Other channels are shown from 1.
        if (track.channel == 255)
            printf("channel -, ");
        else
            printf("channel %u, ", track.channel + 1);
        printf("%zu events", track.events);
        if (t < notes.size())
            printf(", %zu notes", notes[t]);
        if (!track.name.empty())
            printf(", \"%s\"", utf8_name(track.name).c_str());
        printf("\n");
    }
    printf("SP-MIDI MIP:       %zu message%s\n", report.mip_messages.size(),
           report.mip_messages.size() == 1 ? "" : "s");
    for (const kestrel::MidiMipReport& mip : report.mip_messages) {
        printf("  track %zu, tick %u:", mip.track + 1, mip.tick);
        // A message with a sub-ID other than 0x01 is flagged, and any pairs it holds are still
        // printed.
        if (mip.sub_id != 0x01)
            printf(" sub-ID 0x%02x, not a MIP message", mip.sub_id);
        for (const auto& [channel, voices] : mip.pairs)
            printf(" channel %u needs %u;", channel + 1, voices);
        printf("\n");
    }
}

// Accepts the three MIDI variant signatures, "MThd", "MThp" and "MThc". Content shorter than four
// bytes is never MIDI.
bool is_midi_content(const std::vector<uint8_t>& content) {
    return content.size() >= 4 && content[0] == 'M' && content[1] == 'T' && content[2] == 'h' &&
           (content[3] == 'd' || content[3] == 'p' || content[3] == 'c');
}

// Plays the content through once, unheard (MIDI content with the MIDI options applied): the level
// at the engine's output and, for MIDI, the peak polyphony. length_ms: how long it plays as far as
// known; a minute more bounds content that does not end (notes left on sound for good).
void print_playback(kestrel::ContentSession& session, uint64_t length_ms) {
    // Only the MIDI codec has a player to monitor and a polyphony line.
    const bool midi = session.codec_index() == CODEC_INDEX_MIDI;
    kestrel::OutputMeter meter;
    kestrel::MidiPlaybackMonitor monitor;
    kestrel::RenderSummary summary;
    // libspeex prints a notice for every damaged frame; the stream's problems are said above.
    std::optional<kestrel::QuietStderr> quiet;
    // Sequences are quieted too, because their items can be Speex streams.
    if (session.codec_index() == CODEC_INDEX_SPEEX || session.codec_index() == CODEC_INDEX_SNDSEQ)
        quiet.emplace();
    // The bound is the known length plus a minute, in samples. At 40000 Hz, 5000 ms gives 65000 *
    // 40 = 2,600,000 samples, and a length of 0 still renders one minute.
    kestrel::render_session(
        session, (length_ms + 60000) * CODEC_OUTPUT_RATE / 1000,
        [&](const int16_t* samples, size_t count) {
            meter.observe(samples, count);
            if (midi)
                monitor.observe(session);
            // The callback always returns true, so rendering ends only when the content ends or
            // the sample bound is reached.
            return true;
        },
        summary);
    // stderr is restored here, before the problem lines that run_info writes to it.
    quiet.reset();
    printf("level:             %s%s\n", meter.summary().c_str(),
           summary.finished ? "" : "; still sounding a minute after its end");
    if (!midi)
        return;
    // This is reached only for MIDI content, whose session has a MIDI player.
    const MidiPlayer* player = kestrel::session_midi_player(session);
    printf("playback:          %s\n", monitor.summary(session).c_str());
    printf("                   limit %u voices, strict voice assignment %s\n", player->max_voices,
           player->strict_voice_assign ? "on" : "off");
}

// The fields are filled by the options that setup_info declares. midi holds the MIDI options,
// which are checked against the content and applied before playback.
struct InfoArgs {
    std::string input, bank_path;
    kestrel::MidiOptionSet midi;
};

// Loads the bank, then the content. It prints the codec's answers and the codec-specific details,
// plays the content through once, and reports problems. It returns 1 for refused content or any
// problem.
int run_info(const CLI::App& command, const InfoArgs& args) {
    const std::string& input = args.input;
    std::string error;
    kestrel::BankImage bank;
    // A bank that fails to load ends the command before any content is read.
    if (!kestrel::load_tool_bank(bank, args.bank_path, error)) {
        fprintf(stderr, "info: %s\n", error.c_str());
        return 1;
    }
    kestrel::ContentSession session;
    const kestrel::ContentSession::LoadResult loaded = session.load_file(input, error);
    // Content that did not load always exits with status 1. Readable MIDI content first gets the
    // loader's view of it.
    if (loaded != kestrel::ContentSession::LoadResult::Loaded) {
        fprintf(stderr, "info: %s\n", error.c_str());
        // Refused MIDI content: what the loader makes of it, and the text the simulator shows.
        std::vector<uint8_t> content;
        std::string unread;
        // The file is read again because the session did not keep refused content. Read errors go
        // to unread, so the message already printed in error is left alone.
        if (loaded != kestrel::ContentSession::LoadResult::Unreadable &&
            kestrel::read_file(input, content, unread) && is_midi_content(content))
            print_midi_details(content, loaded);
        return 1;
    }
    // A MIDI option that does not fit the content counts as a usage error, not as a refused file.
    if (!args.midi.check_content(session, input, error))
        return kestrel::usage_error(command, error);
    const CodecInstance* instance = session.instance();
    const uint32_t duration = session.duration_ms();
    printf("file:              %s (%zu bytes)\n", input.c_str(), session.content().size());
    printf("codec:             %u, %s\n", session.codec_index(),
           kestrel::codec_display_name(session.codec_index()));
    // Content is rendered directly only when its native rate is the output rate and none of the
    // codec's rate flag bits are set.
    if (instance->NativeRate == CODEC_OUTPUT_RATE && !(instance->StreamInfo->Flags & CODEC_FLAG_RATE_MASK))
        printf("rate:              %u Hz, rendered directly\n", CODEC_OUTPUT_RATE);
    else
        printf("rate:              %u Hz, converted to %u Hz\n", instance->NativeRate, CODEC_OUTPUT_RATE);
    // Speex streams state no duration: theirs is measured below.
    if (session.codec_index() != CODEC_INDEX_SPEEX)
        printf("duration:          %u.%03u s (%u ms)\n", duration / 1000, duration % 1000, duration);
    // The tempo that plays (MIDI-family codecs answer it): the player reads the tempo events at
    // the start in the first block.
    int32_t tempo = 0;
    // One block is rendered so that the player has read the opening tempo events. reset then
    // returns the session to its start, so the playback pass below begins at time zero.
    if (session.codec_index() <= CODEC_INDEX_QEL) {
        session.render_block();
        tempo = (int32_t)session.control(CODEC_CTRL_GET_TEMPO);
        session.reset();
    }
    if (tempo)
        printf("tempo:             %d bpm at the start\n", tempo);
    // A codec that answers 0 tracks gets no tracks line.
    const int32_t tracks = (int32_t)session.control(CODEC_CTRL_GET_TRACK_COUNT);
    if (tracks)
        printf("tracks:            %d\n", tracks);
    if (session.codec_index() == CODEC_INDEX_ADPCM)
        print_adpcm_details(session.content());
    std::vector<std::string> problems;
    // The playback length starts at the stated duration. For Speex it is replaced by the measured
    // length, which is 0 when unmeasured. For a sequence its unstated Speex time is added.
    uint64_t length_ms = duration;
    if (session.codec_index() == CODEC_INDEX_SPEEX)
        length_ms = print_speex_details(session.content(), problems);
    if (session.codec_index() == CODEC_INDEX_SNDSEQ)
        length_ms += print_sequence_details(session.content(), problems);
    if (session.codec_index() == CODEC_INDEX_MIDI) {
        // The details describe the content as written. The MIDI options are applied only
        // afterwards, so they affect just the playback pass.
        print_midi_details(session.content(), loaded);
        if (!kestrel::apply_midi_options(session, args.midi.values, error)) {
            fprintf(stderr, "info: %s\n", error.c_str());
            return 1;
        }
    }
    print_playback(session, length_ms);
    // Content that plays, but otherwise than it says or cut short.
    for (const std::string& problem : problems)
        fprintf(stderr, "info: %s: %s\n", input.c_str(), problem.c_str());
    // Any problem, including those from a sequence or a Speex stream, makes the exit status 1 even
    // though the content played.
    return problems.empty() ? 0 : 1;
}

// args is shared with the returned runner, so the parsed values outlive setup_info. command is
// captured by reference and must outlive the runner.
kestrel::ToolRunner setup_info(CLI::App& command) {
    auto args = std::make_shared<InfoArgs>();
    command.footer("Shows the codec that recognises the content, its duration and what else the codec\n"
                   "answers about it; for content that is refused, the reason. The content is also played\n"
                   "through once (not heard) for its peak level and the samples the engine clamps, and MIDI\n"
                   "content for its peak polyphony and whether an SP-MIDI message lowers the MIP limit\n"
                   "under the MIDI options. A sound sequence is listed item by item; a Speex\n"
                   "stream, which states no duration, is decoded through to measure its length.\n\n"
                   "Exit status 1 when the content is refused, or plays otherwise than it says or is cut\n"
                   "short (a sequence item that cannot play, a Speex stream without its end mark); the\n"
                   "reasons go to standard error.");
    // The content path is the one required positional argument.
    command.add_option("INPUT", args->input, "the content to describe")
        ->required()
        ->type_name("FILE")
        ->check(kestrel::NON_EMPTY_PATH);
    kestrel::add_bank_option(command, args->bank_path);
    kestrel::add_midi_options(command, args->midi);
    return [&command, args] { return run_info(command, *args); };
}

} // namespace

KESTREL_TOOL_COMMAND(info, "show which codec recognises content and what it answers about it", setup_info);
