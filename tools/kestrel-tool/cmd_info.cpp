// kestrel-tool info: which codec recognises content, and what that codec answers about it.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stdio.h>

#include "adpcm/adpcm_codec.h"
#include "commands.h"
#include "host/content_file.h"
#include "host/content_session.h"
#include "host/midi_content.h"
#include "host/midi_playback.h"
#include "speex/speex_codec.h"

namespace {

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
    AdpcmHeader header;
    adpcm_read_header(content.data(), (uint32_t)content.size(), &header);
    printf("header rate:       %u Hz\n", header.SampleRate);
    printf("code bytes:        %u (%u samples)\n", header.DataLength, 2 * (header.DataLength & ~1u));
    printf("loop mode:         %u, %s\n", header.LoopMode, loop_mode_name(header.LoopMode));
    printf("trailing silence:  %u ms\n", header.TrailingSilenceMs);
    printf("segments:          %u\n", header.SegmentCount);
    for (uint32_t i = 0; i < header.SegmentCount; i++) {
        AdpcmSegment segment;
        adpcm_read_segment(content.data() + ADPCM_HEADER_BYTES, i, &segment);
        printf("  segment %u:      samples %u to %u, count %u\n", i, segment.Start, segment.End,
               segment.Count);
    }
}

// The chunks of a raw Speex stream (accepted by the codec, so its header lies inside), and how
// much of its memory the library's allocator sees.
void print_speex_details(const std::vector<uint8_t>& content) {
    const uint32_t frames_per_chunk = (uint32_t)(content[6] << 8 | content[7]);
    size_t offset = SPEEX_STREAM_HEADER_BYTES, chunks = 0;
    const char* end = "content ends without the zero length byte";
    while (offset < content.size()) {
        const size_t length = content[offset];
        if (length == 0) {
            end = "zero length byte";
            break;
        }
        if (offset + 1 + length > content.size()) {
            end = "last chunk cut short by the content's end";
            break;
        }
        offset += 1 + length;
        chunks++;
    }
    const size_t frames = chunks * frames_per_chunk;
    printf("frames per chunk:  %u\n", frames_per_chunk);
    printf("chunks:            %zu (%zu frames, %zu ms of speech)\n", chunks, frames, frames * 20);
    printf("stream end:        %s\n", end);
    printf("memory:            %zu bytes of adapter record counted; libspeex allocates its decoder and\n"
           "                   bit-reader itself, uncounted (its Debian build has no allocation hooks)\n",
           sizeof(SpeexStream));
}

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
        i += length ? length : 1;
    }
    if (valid)
        return name;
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

uint32_t bpm_of(uint32_t tempo) {
    return (600000000u / tempo + 5) / 10;
}

// MIDI content as the phone's loader reads it, after the codec's answers (loaded) or instead
// of them. When the MIDI codec refuses content that the loader accepts, its tempo needs more
// samples per frame than the player serves.
void print_midi_details(const std::vector<uint8_t>& content, kestrel::ContentSession::LoadResult loaded) {
    const kestrel::MidiContentReport report = kestrel::midi_content_report(content);
    printf("MIDI variant:      %s", midi_variant_name(report.variant));
    if (report.variant == MIDI_VARIANT_COMPRESSED)
        printf(", %u compressed blocks", report.packed_blocks);
    printf("\n");
    if (report.result != MIDI_ERR_OK || loaded == kestrel::ContentSession::LoadResult::Refused) {
        const int32_t code = report.result != MIDI_ERR_OK ? report.result : MIDI_ERR_NOT_CAPABLE;
        printf("refused:           \"%s\" (loader code %d)\n", kestrel::midi_error_text(code).c_str(), code);
        if (report.result != MIDI_ERR_OK)
            return;
    }
    printf("format:            %u, division %u ticks per quarter note\n", report.format, report.division);
    if (loaded != kestrel::ContentSession::LoadResult::Loaded)
        printf("duration:          %u ms as the player measures it\n", report.duration_ms);
    if (!report.tempo_events)
        printf("tempo range:       120 bpm throughout (no tempo events)\n");
    else if (report.slowest_tempo == report.fastest_tempo)
        printf("tempo range:       %u bpm throughout (%u us per quarter note)\n",
               bpm_of(report.slowest_tempo), report.slowest_tempo);
    else
        printf("tempo range:       %u to %u bpm (%u to %u us per quarter note)\n",
               bpm_of(report.slowest_tempo), bpm_of(report.fastest_tempo), report.slowest_tempo,
               report.fastest_tempo);
    printf("timing:            %u frame%s per tick; %u mix samples per frame at 120 bpm, %u at the slowest\n"
           "                   tempo (the player serves at most 100)\n",
           report.frames_per_tick, report.frames_per_tick == 1 ? "" : "s", report.frame_samples,
           report.slowest_frame_samples);
    printf("tracks:            %zu kept of %u in the header%s\n", report.tracks.size(), report.header_tracks,
           report.ch16_track ? "; a track on channel 16 drives the event callback" : "");
    const std::vector<size_t> notes = kestrel::midi_track_note_counts(content);
    for (size_t t = 0; t < report.tracks.size(); t++) {
        const kestrel::MidiTrackReport& track = report.tracks[t];
        printf("  track %-2zu         ", t + 1);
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
        if (mip.sub_id != 0x01)
            printf(" sub-ID 0x%02x, not a MIP message", mip.sub_id);
        for (const auto& [channel, voices] : mip.pairs)
            printf(" channel %u needs %u;", channel + 1, voices);
        printf("\n");
    }
}

bool is_midi_content(const std::vector<uint8_t>& content) {
    return content.size() >= 4 && content[0] == 'M' && content[1] == 'T' && content[2] == 'h' &&
           (content[3] == 'd' || content[3] == 'p' || content[3] == 'c');
}

// Plays MIDI content through once, unheard, with the MIDI options applied.
void print_midi_playback(kestrel::ContentSession& session) {
    kestrel::MidiPlaybackMonitor monitor;
    kestrel::RenderSummary summary;
    // Notes left on would sound for good: a minute past the duration is enough to see the peak.
    const uint64_t bound = ((uint64_t)session.duration_ms() + 60000) * CODEC_OUTPUT_RATE / 1000;
    kestrel::render_session(
        session, bound,
        [&](const int16_t*, size_t) {
            monitor.observe(session);
            return true;
        },
        summary);
    const MidiPlayer* player = kestrel::session_midi_player(session);
    printf("playback:          %s\n", monitor.summary(session).c_str());
    printf("                   limit %u voices, strict voice assignment %s%s\n", player->max_voices,
           player->strict_voice_assign ? "on" : "off",
           summary.finished ? "" : "; still sounding a minute after its end");
}

struct InfoArgs {
    std::string input, bank_path;
    kestrel::MidiOptionSet midi;
};

int run_info(const CLI::App& command, const InfoArgs& args) {
    const std::string& input = args.input;
    std::string error;
    kestrel::BankImage bank;
    if (!kestrel::load_tool_bank(bank, args.bank_path, error)) {
        fprintf(stderr, "info: %s\n", error.c_str());
        return 1;
    }
    kestrel::ContentSession session;
    const kestrel::ContentSession::LoadResult loaded = session.load_file(input, error);
    if (loaded != kestrel::ContentSession::LoadResult::Loaded) {
        fprintf(stderr, "info: %s\n", error.c_str());
        // Refused MIDI content: what the loader makes of it, and the text the simulator shows.
        std::vector<uint8_t> content;
        std::string unread;
        if (loaded != kestrel::ContentSession::LoadResult::Unreadable &&
            kestrel::read_file(input, content, unread) && is_midi_content(content))
            print_midi_details(content, loaded);
        return 1;
    }
    if (!args.midi.check_content(session, input, error))
        return kestrel::usage_error(command, error);
    const CodecInstance* instance = session.instance();
    const uint32_t duration = session.duration_ms();
    printf("file:              %s (%zu bytes)\n", input.c_str(), session.content().size());
    printf("codec:             %u, %s\n", session.codec_index(),
           kestrel::codec_display_name(session.codec_index()));
    if (instance->NativeRate == CODEC_OUTPUT_RATE && !(instance->StreamInfo->Flags & CODEC_FLAG_RATE_MASK))
        printf("rate:              %u Hz, rendered directly\n", CODEC_OUTPUT_RATE);
    else
        printf("rate:              %u Hz, converted to %u Hz\n", instance->NativeRate, CODEC_OUTPUT_RATE);
    printf("duration:          %u.%03u s (%u ms)\n", duration / 1000, duration % 1000, duration);
    // The tempo that plays: the player reads the tempo events at the start in the first block.
    session.render_block();
    const int32_t tempo = (int32_t)session.control(CODEC_CTRL_GET_TEMPO);
    session.reset();
    if (tempo)
        printf("tempo:             %d bpm at the start\n", tempo);
    const int32_t tracks = (int32_t)session.control(CODEC_CTRL_GET_TRACK_COUNT);
    if (tracks)
        printf("tracks:            %d\n", tracks);
    if (session.codec_index() == CODEC_INDEX_ADPCM)
        print_adpcm_details(session.content());
    if (session.codec_index() == CODEC_INDEX_SPEEX)
        print_speex_details(session.content());
    if (session.codec_index() == CODEC_INDEX_MIDI) {
        print_midi_details(session.content(), loaded);
        if (!kestrel::apply_midi_options(session, args.midi.values, error)) {
            fprintf(stderr, "info: %s\n", error.c_str());
            return 1;
        }
        print_midi_playback(session);
    }
    return 0;
}

kestrel::ToolRunner setup_info(CLI::App& command) {
    auto args = std::make_shared<InfoArgs>();
    command.footer("Shows the codec that recognises the content, its duration and what else the codec\n"
                   "answers about it; for content that is refused, the reason. MIDI content is also played\n"
                   "through once (not heard) for its peak polyphony and whether an SP-MIDI message lowers\n"
                   "the MIP limit under the MIDI options.");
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
