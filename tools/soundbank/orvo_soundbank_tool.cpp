// orvo_soundbank_tool: turns a DLS (level 1 or 2) or SoundFont 2 file into a bank file for the
// phone's player, and reports what it kept, shortened, resampled and dropped.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "authoring/dls_writer.h"
#include "authoring/soundbank_convert.h"
#include "authoring/soundbank_source.h"
#include "host/content_file.h"

static void print_usage(FILE* out) {
    fprintf(out, "usage: orvo_soundbank_tool INPUT OUTPUT [-EL]\n"
                 "       orvo_soundbank_tool --synthesize OUTPUT.dls\n\n"
                 "Converts a DLS (level 1 or 2) or SoundFont 2 file INPUT into the bank file OUTPUT:\n"
                 "an 80-byte header and a RIFF image in DLS level 1 structure with at most 50 waves of\n"
                 "8-bit PCM, at most 512000 bytes in all, holding every program the player looks for,\n"
                 "a drum kit and a piano as its ninth instrument. A report of what was kept,\n"
                 "shortened, resampled and dropped goes to standard output.\n\n"
                 "  -EL           recorded in the header's flags (the simulator passes it); the bank\n"
                 "                is the same with or without it\n"
                 "  --synthesize  writes a small General MIDI DLS level 1 file of synthesised waves,\n"
                 "                the source of the fallback bank when no SoundFont is installed\n");
}

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        print_usage(stdout);
        return 0;
    }
    std::string error;
    if (args.size() == 2 && args[0] == "--synthesize") {
        const std::vector<uint8_t> dls =
            kestrel::dls_write(kestrel::synthesized_collection(), kestrel::DlsLayout::Standard);
        if (!kestrel::write_file(args[1], dls.data(), dls.size(), error)) {
            fprintf(stderr, "orvo_soundbank_tool: %s\n", error.c_str());
            return 1;
        }
        printf("wrote %s: %zu bytes\n", args[1].c_str(), dls.size());
        return 0;
    }
    bool el = false;
    if (args.size() == 3 && args[2] == "-EL") {
        el = true;
        args.pop_back();
    }
    if (args.size() != 2 || args[0].empty() || args[0][0] == '-' || args[1].empty() || args[1][0] == '-') {
        print_usage(stderr);
        return 2;
    }

    kestrel::SourceBank source;
    if (!kestrel::check_output_is_not_input(args[1], {args[0]}, error) ||
        !kestrel::source_load(args[0], source, error)) {
        fprintf(stderr, "orvo_soundbank_tool: %s\n", error.c_str());
        return 1;
    }
    printf("%s: %s, %zu instruments, %zu waves\n", args[0].c_str(), source.format.c_str(),
           source.instruments.size(), source.waves.size());
    if (!source.warnings.empty())
        printf("source warnings: %zu (first: %s)\n", source.warnings.size(), source.warnings[0].c_str());
    if (!source.damage.empty()) {
        fprintf(stderr, "orvo_soundbank_tool: %s is truncated or damaged; the bank lacks what it lost:\n",
                args[0].c_str());
        for (const std::string& line : source.damage)
            fprintf(stderr, "  %s\n", line.c_str());
    }

    kestrel::ConvertOptions options;
    options.source_name = std::filesystem::path(args[0]).filename().string();
    options.el = el;
    kestrel::ConvertResult result;
    if (!kestrel::soundbank_convert(source, options, result, error)) {
        fprintf(stderr, "orvo_soundbank_tool: %s: %s\n", args[0].c_str(), error.c_str());
        return 1;
    }
    for (const std::string& line : result.report)
        printf("%s\n", line.c_str());
    if (!kestrel::write_file(args[1], result.file.data(), result.file.size(), error)) {
        fprintf(stderr, "orvo_soundbank_tool: %s\n", error.c_str());
        return 1;
    }
    printf("wrote %s\n", args[1].c_str());
    return 0;
}
