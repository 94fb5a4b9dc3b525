// kestrel-tool info: which codec recognises content, and what that codec answers about it.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stdio.h>

#include "adpcm/adpcm_codec.h"
#include "commands.h"
#include "common/content_session.h"
#include "speex/speex_codec.h"

namespace {

const char INFO_USAGE[] = "usage: kestrel-tool info INPUT [--bank FILE]\n";

void print_help() {
    printf("%s\n"
           "Shows the codec that recognises the content, its duration and what else the codec\n"
           "answers about it; for content that is refused, the reason.\n\n"
           "options:\n"
           "  --bank FILE    sound bank file handed to the codecs first (MIDI content)\n",
           INFO_USAGE);
}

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

int run_info(const std::vector<std::string>& args) {
    std::string input, bank_path;
    for (size_t i = 0; i < args.size(); i++) {
        if (args[i] == "--help" || args[i] == "-h") {
            print_help();
            return 0;
        }
        if (args[i] == "--bank") {
            if (i + 1 >= args.size()) {
                fprintf(stderr, "info: --bank needs a file\n%s", INFO_USAGE);
                return 2;
            }
            bank_path = args[++i];
        } else if (args[i].size() > 1 && args[i][0] == '-') {
            fprintf(stderr, "info: unknown option '%s'\n%s", args[i].c_str(), INFO_USAGE);
            return 2;
        } else if (input.empty()) {
            input = args[i];
        } else {
            fprintf(stderr, "info: one INPUT only\n%s", INFO_USAGE);
            return 2;
        }
    }
    if (input.empty()) {
        fprintf(stderr, "info: INPUT is missing\n%s", INFO_USAGE);
        return 2;
    }
    std::string error;
    kestrel::BankImage bank;
    if (!bank_path.empty()) {
        if (!bank.load_file(bank_path, error)) {
            fprintf(stderr, "info: %s\n", error.c_str());
            return 1;
        }
        bank.install();
    }
    kestrel::ContentSession session;
    if (session.load_file(input, error) != kestrel::ContentSession::LoadResult::Loaded) {
        fprintf(stderr, "info: %s\n", error.c_str());
        return 1;
    }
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
    const int32_t tempo = (int32_t)session.control(CODEC_CTRL_GET_TEMPO);
    if (tempo)
        printf("tempo:             %d bpm\n", tempo);
    const int32_t tracks = (int32_t)session.control(CODEC_CTRL_GET_TRACK_COUNT);
    if (tracks)
        printf("tracks:            %d\n", tracks);
    if (session.codec_index() == CODEC_INDEX_ADPCM)
        print_adpcm_details(session.content());
    if (session.codec_index() == CODEC_INDEX_SPEEX)
        print_speex_details(session.content());
    return 0;
}

} // namespace

KESTREL_TOOL_COMMAND(info, "show which codec recognises content and what it answers about it", run_info);
