// kestrel-tool pack: turns a Standard MIDI File into the phone's blocked or compressed variant.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stdio.h>

#include "authoring/midi_pack.h"
#include "commands.h"
#include "host/content_file.h"

namespace {

// blocked and compressed come from two flags in an option group that requires exactly one of them.
// options carries --block-bytes, and its variant is set in run_pack.
struct PackArgs {
    std::string input, output;
    bool blocked = false, compressed = false, keep_meta = false;
    kestrel::MidiPackOptions options;
};

int run_pack(const CLI::App& command, const PackArgs& args) {
    const std::string& input = args.input;
    const std::string& output = args.output;
    kestrel::MidiPackOptions options = args.options;
    // Only --blocked is tested. The option group guarantees that otherwise --compressed was given.
    options.variant = args.blocked ? kestrel::MidiPackVariant::Blocked : kestrel::MidiPackVariant::Compressed;
    // The CLI range allows blocks up to the blocked maximum, so the smaller compressed cap is
    // checked here, once the variant is known.
    if (options.variant == kestrel::MidiPackVariant::Compressed &&
        options.block_bytes > kestrel::MIDI_PACK_MAX_BLOCK_BYTES)
        return kestrel::usage_error(command, "compressed blocks hold at most 2048 bytes (--block-bytes)");

    std::vector<uint8_t> smf;
    std::vector<uint8_t> packed;
    kestrel::MidiPackStats stats;
    std::string error;
    // The output is checked against the input before anything is read, so the input cannot be
    // overwritten.
    if (!kestrel::check_output_is_not_input(output, {input}, error) ||
        !kestrel::read_file(input, smf, error)) {
        fprintf(stderr, "pack: %s\n", error.c_str());
        return 1;
    }
    kestrel::MidiMetaDropStats dropped;
    // smf is replaced by the trimmed copy, and dropped records what was removed.
    if (!args.keep_meta)
        smf = kestrel::midi_drop_unused_meta(smf, dropped);
    if (!kestrel::midi_pack(smf, options, packed, stats, error)) {
        fprintf(stderr, "pack: %s: %s\n", input.c_str(), error.c_str());
        return 1;
    }
    if (!kestrel::write_file(output, packed.data(), packed.size(), error)) {
        fprintf(stderr, "pack: %s\n", error.c_str());
        return 1;
    }
    // The "from" size adds the dropped bytes back to give the input's size. A 10000-byte file that
    // drops 300 bytes of meta events packs from 9700 bytes and reports 10000.
    printf("%s: %s, tracks %u, blocks %u (largest %u bytes), %zu bytes from %zu\n", output.c_str(),
           options.variant == kestrel::MidiPackVariant::Blocked ? "blocked (MThp)" : "compressed (MThc)",
           stats.tracks, stats.blocks, stats.largest_block, packed.size(), smf.size() + dropped.bytes);
    if (dropped.events)
        printf(
            "dropped %zu meta event%s the player never uses (text, copyright, lyrics, markers, cue points, "
            "sequencer-specific), %zu bytes; --keep-meta keeps them\n",
            dropped.events, dropped.events == 1 ? "" : "s", dropped.bytes);
    return 0;
}

kestrel::ToolRunner setup_pack(CLI::App& command) {
    auto args = std::make_shared<PackArgs>();
    command.footer("Packs a Standard MIDI File into one of the phone's block-structured variants, which the\n"
                   "player reads one block at a time. Every track's events are cut at the same points in\n"
                   "time into one segment per block; tracks the player drops (no events, beyond the 24th)\n"
                   "are left out. The packed content is loaded back and must give every track the same\n"
                   "events.");
    command.add_option("INPUT", args->input, "the Standard MIDI File")
        ->required()
        ->type_name("FILE")
        ->check(kestrel::NON_EMPTY_PATH);
    command.add_option("-o,--output", args->output, "the file to write")
        ->type_name("OUTPUT")
        ->required()
        ->check(kestrel::NON_EMPTY_PATH);
    // The two flags are kept as options so that the group below can bind them together.
    CLI::Option* blocked =
        command.add_flag("--blocked", args->blocked, "\"MThp\": the blocks stored plainly");
    CLI::Option* compressed =
        command.add_flag("--compressed", args->compressed,
                         "\"MThc\": each block compressed (NRV2B), unpacked by the phone into a 2048-byte "
                         "buffer");
    CLI::Option_group* variant = command.add_option_group("variant");
    variant->add_options(blocked, compressed);
    // require_option(1) makes exactly one variant flag mandatory.
    variant->require_option(1);
    command.add_flag(
        "--keep-meta", args->keep_meta,
        "keep the meta events the player never uses (text, copyright, lyrics, markers, cue points, "
        "sequencer-specific); by default they are dropped");
    // The range stops at the blocked maximum. The compressed cap is enforced in run_pack.
    command
        .add_option("--block-bytes", args->options.block_bytes,
                    "largest block in bytes, block 1's 16-byte header included (default 2048; at most 2048 "
                    "compressed, 65535 blocked)")
        ->type_name("N")
        ->check(CLI::Range(1u, (unsigned)kestrel::MIDI_PACK_MAX_BLOCKED_BYTES));
    // args is kept alive by the runner. command must outlive it.
    return [&command, args] { return run_pack(command, *args); };
}

} // namespace

KESTREL_TOOL_COMMAND(pack, "pack a Standard MIDI File into the blocked or compressed variant", setup_pack);
