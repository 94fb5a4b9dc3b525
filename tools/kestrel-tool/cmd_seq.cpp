// kestrel-tool seq: builds a sound sequence from content files and silences.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "authoring/sound_sequence_builder.h"
#include "codec/codec.h"
#include "commands.h"
#include "host/content_file.h"
#include "host/sequence_report.h"
#include "soundseq/sndseq_codec.h"

namespace {

// Checks that the sequence codec will play the content: its codec recognises it from its
// leading bytes (zero-padded as the codec pads short content) and opens it.
bool check_item(const kestrel::SequenceItem& item, std::string& error) {
    // The probe length parameter is 16-bit, so at most the first 65535 bytes are offered for
    // recognition; a 100000-byte file is probed on its first 65535 bytes, while a 10-byte file is
    // probed on all 10.
    const size_t shown = std::min<size_t>(item.content.size(), 65535);
    // The buffer is at least 16 bytes and zero beyond the content, so a 5-byte file gets 11
    // trailing zeros; the same buffer is later handed to codec_create.
    std::vector<uint8_t> probe_copy(std::max<size_t>(item.content.size(), 16), 0);
    std::copy(item.content.begin(), item.content.end(), probe_copy.begin());
    // A result of 0 means no codec matched; any other index both selects the codec opened below
    // and is tested against the sequence codec itself.
    const uint8_t index = codec_probe(probe_copy.data(), (uint16_t)shown);
    if (index == 0) {
        error = item.path + ": no codec recognises this content";
        return false;
    }
    // Nesting is refused before any codec is created, so a sequence item never reaches
    // codec_create.
    if (index == CODEC_INDEX_SNDSEQ) {
        error = item.path + ": a sound sequence cannot be an item of another";
        return false;
    }
    // Zero-initialised so that every field not set here reaches the codec as zero; ContentLength
    // is the real size, not the padded buffer's.
    CodecStreamInfo info = {};
    info.ContentLength = (uint32_t)item.content.size();
    info.BlockSamples = 2000;
    // The instance exists only to prove the codec accepts the content, and it is destroyed at once
    // on success.
    CodecInstance* instance = codec_create(index, probe_copy.data(), &info);
    if (!instance) {
        error = item.path + ": its codec refuses this content";
        return false;
    }
    codec_destroy(instance);
    return true;
}

struct SeqArgs {
    std::string output;
    std::vector<std::string> items;
};

int run_seq(const CLI::App& command, const SeqArgs& args) {
    const std::string& output = args.output;
    const std::vector<std::string>& item_texts = args.items;
    // Items are sized up front and parsed in place; the first malformed item text is a usage error
    // (exit 2) before any file is read.
    std::vector<kestrel::SequenceItem> items(item_texts.size());
    std::string error;
    for (size_t i = 0; i < items.size(); i++) {
        if (!kestrel::parse_sequence_item(item_texts[i], items[i], error)) {
            return kestrel::usage_error(command, error);
        }
    }
    // Silences carry no file, so only content items are read and checked; the short-circuit order
    // compares the output with the input before reading, and probes only after a successful read.
    // The first failing item exits 1 before anything is written.
    for (kestrel::SequenceItem& item : items) {
        if (item.silence)
            continue;
        if (!kestrel::check_output_is_not_input(output, {item.path}, error) ||
            !kestrel::read_file(item.path, item.content, error) || !check_item(item, error)) {
            fprintf(stderr, "seq: %s\n", error.c_str());
            return 1;
        }
    }

    // Building happens only after every content item has passed check_item, and it uses the bytes
    // read into item.content above.
    const std::vector<uint8_t> sequence = kestrel::build_sound_sequence(items);
    if (!kestrel::write_file(output, sequence.data(), sequence.size(), error)) {
        fprintf(stderr, "seq: %s\n", error.c_str());
        return 1;
    }
    // The duration as the sequence codec states it: fixed durations, and each content item's
    // own where its codec reports one; Speex items, which state none, are measured.
    kestrel::SequenceReport report;
    // The report is taken from the written sequence bytes, so the printed duration is the one the
    // built sequence states.
    kestrel::sequence_report(sequence.data(), (uint32_t)sequence.size(), report, error);
    printf("%s: %zu item%s, %zu bytes, duration %u ms", output.c_str(), items.size(),
           items.size() == 1 ? "" : "s", sequence.size(), report.total_ms);
    // The Speex note is appended to the same summary line before its newline.
    if (report.unstated_ms)
        printf(" (its Speex items, which the duration counts as 0, play %llu ms more)",
               (unsigned long long)report.unstated_ms);
    printf("\n");
    return 0;
}

// The arguments live in a shared_ptr so the runner still owns them after setup returns; CLI11
// fills them while parsing, which happens before the runner runs. The runner captures the command
// by reference, so the App must outlive it.
kestrel::ToolRunner setup_seq(CLI::App& command) {
    auto args = std::make_shared<SeqArgs>();
    command.footer("Builds a sound sequence: the items play one after another, each item's content embedded\n"
                   "in the sequence (a file used twice is embedded once).\n\n"
                   "items:\n"
                   "  FILE[:OPTION...]         content that the phone's library plays (MIDI, ADPCM,\n"
                   "                           Speex, ...); a sound sequence cannot be an item\n"
                   "  silence:MS[:repeat=N]    MS milliseconds (1-65535) of silence\n\n"
                   "options of a content item:\n"
                   "  duration=MS    play exactly MS milliseconds (1-65535): longer content is cut,\n"
                   "                 shorter content is followed by silence\n"
                   "  volume=V       item volume, 1 = as recorded, 0.5 = half, below 4\n"
                   "  repeat=N       play the item N more times (0-65535)\n\n"
                   "Items end at the end of a render block (50 ms in the simulator).\n\n"
                   "examples:\n"
                   "  kestrel-tool seq -o ring.seq tune.mid silence:500 tune.mid\n"
                   "  kestrel-tool seq -o alert.seq beep.adp:duration=3000:volume=0.5:repeat=2");
    command.add_option("-o,--output", args->output, "the sequence file to write")
        ->type_name("OUTPUT")
        ->required()
        ->check(kestrel::NON_EMPTY_PATH);
    // The positional collects every remaining argument in order; required() means at least one
    // item must be given.
    command.add_option("ITEM", args->items, "content files and silences, in playing order")->required();
    return [&command, args] { return run_seq(command, *args); };
}

} // namespace

KESTREL_TOOL_COMMAND(seq, "build a sound sequence from content files and silences", setup_seq);
