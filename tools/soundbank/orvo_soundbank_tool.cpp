// orvo_soundbank_tool: turns a DLS (level 1 or 2) or SoundFont 2 file into a bank file for the
// phone's player, and reports what it kept, shortened, resampled and dropped.
//
// The simulator's bank import runs it as "orvo_soundbank_tool INPUT OUTPUT -EL" from a command
// file; that form, and --synthesize OUTPUT.dls, are its interface. -EL is taken by the option
// parser as the two flags -E and -L, which go together.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stdio.h>

#include <filesystem>
#include <string>
#include <vector>

#include "authoring/dls_writer.h"
#include "authoring/soundbank_convert.h"
#include "authoring/soundbank_source.h"
#include "cli/tool_cli.h"
#include "host/content_file.h"

namespace {

const char PROGRAM[] = "orvo_soundbank_tool";

// The parser fills these fields. A non-empty synthesize selects the --synthesize form; e and l
// record -E and -L.
struct ConverterArgs {
    std::string input, output, synthesize;
    bool e = false, l = false;
};

// Builds the DLS in memory from synthesized_collection() in Standard layout and writes it out.
// Status is 1 if the write fails; on success the byte count is printed.
int synthesize(const std::string& output) {
    std::string error;
    const std::vector<uint8_t> dls =
        kestrel::dls_write(kestrel::synthesized_collection(), kestrel::DlsLayout::Standard);
    if (!kestrel::write_file(output, dls.data(), dls.size(), error)) {
        fprintf(stderr, "%s: %s\n", PROGRAM, error.c_str());
        return 1;
    }
    printf("wrote %s: %zu bytes\n", output.c_str(), dls.size());
    return 0;
}

int convert(const std::string& input, const std::string& output, bool el) {
    std::string error;
    kestrel::SourceBank source;
    // The output check runs first, so an OUTPUT naming INPUT is refused before anything is read.
    // The short-circuit means the load runs only after that check passes, and both failures report
    // through the one error string.
    if (!kestrel::check_output_is_not_input(output, {input}, error) ||
        !kestrel::source_load(input, source, error)) {
        fprintf(stderr, "%s: %s\n", PROGRAM, error.c_str());
        return 1;
    }
    printf("%s: %s, %zu instruments, %zu waves\n", input.c_str(), source.format.c_str(),
           source.instruments.size(), source.waves.size());
    // Only the count and the first warning are printed.
    if (!source.warnings.empty())
        printf("source warnings: %zu (first: %s)\n", source.warnings.size(), source.warnings[0].c_str());
    // Damage is reported on stderr but does not stop the run; conversion goes on with whatever was
    // loaded.
    if (!source.damage.empty()) {
        fprintf(stderr, "%s: %s is truncated or damaged; the bank lacks what it lost:\n", PROGRAM,
                input.c_str());
        for (const std::string& line : source.damage)
            fprintf(stderr, "  %s\n", line.c_str());
    }

    kestrel::ConvertOptions options;
    // Only the file-name part is passed on, so "/tmp/piano.sf2" becomes "piano.sf2".
    options.source_name = std::filesystem::path(input).filename().string();
    options.el = el;
    kestrel::ConvertResult result;
    if (!kestrel::soundbank_convert(source, options, result, error)) {
        fprintf(stderr, "%s: %s: %s\n", PROGRAM, input.c_str(), error.c_str());
        return 1;
    }
    // The report is printed before the write, so it still appears when writing the bank fails.
    for (const std::string& line : result.report)
        printf("%s\n", line.c_str());
    if (!kestrel::write_file(output, result.file.data(), result.file.size(), error)) {
        fprintf(stderr, "%s: %s\n", PROGRAM, error.c_str());
        return 1;
    }
    printf("wrote %s\n", output.c_str());
    return 0;
}

// Refuses an empty file name.
const CLI::Validator NON_EMPTY_PATH(
    [](std::string& path) {
        // A validator accepts with an empty string and rejects with a message.
        return path.empty() ? std::string("an empty path names no file") : std::string();
    },
    "");

int run(int argc, char** argv) {
    CLI::App app("Converts a DLS (level 1 or 2) or SoundFont 2 file INPUT into the bank file OUTPUT.",
                 PROGRAM);
    kestrel::setup_tool_app(app, PROGRAM);
    app.footer("usage: orvo_soundbank_tool INPUT OUTPUT [-EL]\n"
               "       orvo_soundbank_tool --synthesize OUTPUT.dls\n\n"
               "The bank file is an 80-byte header and a RIFF image in DLS level 1 structure with at most\n"
               "50 waves of 8-bit PCM, at most 512000 bytes in all, holding every program the player looks\n"
               "for, a drum kit and a piano as its ninth instrument. A report of what was kept, shortened,\n"
               "resampled and dropped goes to standard output.");
    ConverterArgs args;
    CLI::Option* input = app.add_option("INPUT", args.input, "the DLS or SoundFont 2 file to convert")
                             ->type_name("FILE")
                             ->check(NON_EMPTY_PATH);
    CLI::Option* output = app.add_option("OUTPUT", args.output, "the bank file to write")
                              ->type_name("FILE")
                              ->check(NON_EMPTY_PATH);
    // With the Throw policy, giving -E more than once is a parse error rather than being repeated
    // silently.
    CLI::Option* e = app.add_flag("-E", args.e,
                                  "with -L, given as -EL: recorded in the header's flags (the simulator "
                                  "passes it); the bank is the same with or without it")
                         ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    CLI::Option* l = app.add_flag("-L", args.l, "with -E, given as -EL (see -E)")
                         ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    // The excludes() calls stop the two usage forms from mixing: --synthesize fails to parse when
    // INPUT, OUTPUT, -E or -L is also given.
    app.add_option("--synthesize", args.synthesize,
                   "write a small General MIDI DLS level 1 file of synthesised waves, the source of the "
                   "fallback bank when no SoundFont is installed")
        ->type_name("OUTPUT.dls")
        ->check(NON_EMPTY_PATH)
        ->excludes(input)
        ->excludes(output)
        ->excludes(e)
        ->excludes(l);
    const int parsed = kestrel::parse_tool_command_line(app, PROGRAM, argc, argv);
    if (parsed >= 0)
        return parsed;
    // The exclusions were already enforced by the parse, so a set synthesize path means nothing
    // else was given.
    if (!args.synthesize.empty())
        return synthesize(args.synthesize);
    // INPUT and OUTPUT are not declared required, so that --synthesize alone can parse. Their
    // presence is checked here instead.
    if (input->count() == 0 || output->count() == 0)
        return kestrel::tool_usage_error(app, PROGRAM,
                                         "INPUT and OUTPUT are required (or --synthesize OUTPUT.dls)");
    // -E alone gives e=true and l=false, which is refused. Both flags (as -EL) or neither pass.
    if (args.e != args.l)
        return kestrel::tool_usage_error(app, PROGRAM, "-E and -L go together, as -EL");
    // el is true only when both flags were given.
    return convert(args.input, args.output, args.e && args.l);
}

} // namespace

int main(int argc, char** argv) {
    return kestrel::run_tool_main(PROGRAM, [&] { return run(argc, argv); });
}
