// kestrel-tool pack: turns a Standard MIDI File into the phone's blocked or compressed variant.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stdio.h>
#include <stdlib.h>

#include "authoring/midi_pack.h"
#include "commands.h"
#include "host/content_file.h"

namespace {

const char PACK_USAGE[] =
    "usage: kestrel-tool pack INPUT.mid -o OUTPUT (--blocked|--compressed) [--block-bytes N]\n";

void print_help() {
    printf("%s\n"
           "Packs a Standard MIDI File into one of the phone's block-structured variants, which\n"
           "the player reads one block at a time:\n\n"
           "  --blocked          \"MThp\": the blocks stored plainly\n"
           "  --compressed       \"MThc\": each block compressed (NRV2B), unpacked by the phone\n"
           "                     into a 2048-byte buffer\n"
           "  --block-bytes N    largest block in bytes, block 1's 16-byte header included\n"
           "                     (default 2048; at most 2048 compressed, 65535 blocked)\n"
           "  -o OUTPUT          the file to write\n\n"
           "Every track's events are cut at the same points in time into one segment per block;\n"
           "tracks the player drops (no events, beyond the 24th) are left out. The packed\n"
           "content is loaded back and must give every track the same events.\n",
           PACK_USAGE);
}

int usage_error(const char* message) {
    fprintf(stderr, "pack: %s\n%s", message, PACK_USAGE);
    return 2;
}

int run_pack(const std::vector<std::string>& args) {
    std::string input;
    std::string output;
    kestrel::MidiPackOptions options;
    bool variant_given = false;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            print_help();
            return 0;
        }
        if (arg == "--blocked" || arg == "--compressed") {
            if (variant_given)
                return usage_error("give one of --blocked and --compressed");
            options.variant =
                arg == "--blocked" ? kestrel::MidiPackVariant::Blocked : kestrel::MidiPackVariant::Compressed;
            variant_given = true;
        } else if (arg == "-o" || arg == "--block-bytes") {
            if (i + 1 >= args.size())
                return usage_error((arg + " needs a value").c_str());
            const std::string& value = args[++i];
            if (arg == "-o") {
                output = value;
                continue;
            }
            char* end = nullptr;
            const unsigned long bytes = strtoul(value.c_str(), &end, 10);
            if (value.empty() || *end || bytes == 0 || bytes > kestrel::MIDI_PACK_MAX_BLOCKED_BYTES)
                return usage_error("--block-bytes needs a number of bytes from 1 to 65535");
            options.block_bytes = (uint32_t)bytes;
        } else if (!arg.empty() && arg[0] == '-') {
            return usage_error(("unknown option '" + arg + "'").c_str());
        } else if (input.empty()) {
            input = arg;
        } else {
            return usage_error("give one input file");
        }
    }
    if (input.empty() || output.empty() || !variant_given)
        return usage_error(input.empty()    ? "no input file"
                           : output.empty() ? "no output file (-o)"
                                            : "give --blocked or --compressed");
    if (options.variant == kestrel::MidiPackVariant::Compressed &&
        options.block_bytes > kestrel::MIDI_PACK_MAX_BLOCK_BYTES)
        return usage_error("compressed blocks hold at most 2048 bytes (--block-bytes)");

    std::vector<uint8_t> smf;
    std::vector<uint8_t> packed;
    kestrel::MidiPackStats stats;
    std::string error;
    if (!kestrel::read_file(input, smf, error)) {
        fprintf(stderr, "pack: %s\n", error.c_str());
        return 1;
    }
    if (!kestrel::midi_pack(smf, options, packed, stats, error)) {
        fprintf(stderr, "pack: %s: %s\n", input.c_str(), error.c_str());
        return 1;
    }
    if (!kestrel::write_file(output, packed.data(), packed.size(), error)) {
        fprintf(stderr, "pack: %s\n", error.c_str());
        return 1;
    }
    printf("%s: %s, tracks %u, blocks %u (largest %u bytes), %zu bytes from %zu\n", output.c_str(),
           options.variant == kestrel::MidiPackVariant::Blocked ? "blocked (MThp)" : "compressed (MThc)",
           stats.tracks, stats.blocks, stats.largest_block, packed.size(), smf.size());
    return 0;
}

} // namespace

KESTREL_TOOL_COMMAND(pack, "pack a Standard MIDI File into the blocked or compressed variant", run_pack);
