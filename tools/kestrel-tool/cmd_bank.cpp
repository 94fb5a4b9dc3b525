// kestrel-tool bank: lists a bank file as the phone's player sees it.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stdio.h>

#include <string>
#include <vector>

#include "bank/riffparser.h"
#include "codec/fixed_point.h"
#include "codec/platform.h"
#include "commands.h"
#include "host/bank_file.h"

namespace {

// The articulation connections the player acts on, in its units.
std::string articulation_text(const uint8_t* art) {
    // A null chunk and a zero connection count give different texts, so a missing chunk can be
    // told from an empty one.
    if (!art)
        return "none";
    // The connection count is at offset 4 and the connections start at offset 8, 12 bytes each.
    // Connection 2, for example, starts at art+32.
    const uint32_t count = fx_le32(art + 4);
    if (count == 0)
        return "none (no connections)";
    std::string text;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t* c = art + 8 + 12 * i;
        // Source and destination are little-endian 16-bit words at offsets 0 and 4. The scale at
        // offset 8 is read big-endian, unlike them.
        const uint16_t source = fx_le16(c), destination = fx_le16(c + 4);
        const int32_t scale = (int32_t)fx_be32(c + 8);
        std::string item;
        switch (destination) {
        case 0x0104:
            item = "LFO " + std::to_string(scale) + "/10 Hz";
            break;
        case 0x0206:
            // The times use only the scale's low 16 bits, read as signed.
            item = "attack " + std::to_string((int16_t)scale) + " ms";
            break;
        case 0x0207:
            item = "decay " + std::to_string((int16_t)scale) + " ms";
            break;
        case 0x0209:
            item = "release " + std::to_string((int16_t)scale) + " ms";
            break;
        case 0x020A:
            item = "sustain " + std::to_string(scale) + "/16384";
            break;
        // Destinations 0x0001 and 0x0003 are shown as tremolo only from source 0x0001; any other
        // source falls through to the ignored form, for example "(ignored 2->3)".
        case 0x0001:
        case 0x0003:
            if (source == 0x0001) {
                item = "tremolo " + std::to_string(scale) + "/16384";
                break;
            }
            [[fallthrough]];
        default:
            item = "(ignored " + std::to_string(source) + "->" + std::to_string(destination) + ")";
        }
        text += (text.empty() ? "" : ", ") + item;
    }
    return text;
}

// A zero loop count at offset 16, or no chunk, means one-shot. Otherwise the loop start at offset
// 28 and its length at offset 32 are shown as "start+length".
std::string loop_text(const uint8_t* wsmp) {
    if (!wsmp || fx_le32(wsmp + 16) == 0)
        return "one-shot";
    return "loop " + std::to_string(fx_le32(wsmp + 28)) + "+" + std::to_string(fx_le32(wsmp + 32));
}

// Without a pool table the cue count is 0, so every wave link is reported as beyond the table.
void list_bank(const SoundBank& bank) {
    const uint32_t cues = bank.PoolTable ? fx_le32(bank.PoolTable + 4) : 0;
    printf("instruments: %d\n", (int)bank.InstrumentCount);
    for (int32_t i = 0; i < bank.InstrumentCount; i++) {
        const BankInstrument& in = *bank.Instruments[i];
        // The bank word at offset 4 marks a drum kit when it equals BANK_DRUM_BANK; the program is
        // at offset 8.
        const uint32_t bank_word = fx_le32(in.Header + 4);
        printf("  [%d] bank 0x%08x program %u%s, %u regions; articulation: %s\n", (int)i, bank_word,
               fx_le32(in.Header + 8), bank_word == BANK_DRUM_BANK ? " drum kit" : "", in.RegionCount,
               articulation_text(in.Articulation).c_str());
        for (uint32_t r = 0; r < in.RegionCount; r++) {
            const BankRegion& region = in.Regions[r];
            std::string wave = "no wave link";
            if (region.WaveLink) {
                // The pool index at offset 8 is checked against the cue count before indexing
                // PoolCues, whose entries are 4 bytes.
                const uint32_t pool_index = fx_le32(region.WaveLink + 8);
                wave = pool_index < cues
                           ? "wave " + std::to_string(fx_le32(bank.PoolCues + 4 * pool_index))
                           : "pool index " + std::to_string(pool_index) + " beyond the pool table";
            }
            std::string sample = "no sample parameters";
            if (region.Sample)
                sample = "pitch factor " + std::to_string(fx_be32(region.Sample + 12)) + ", " +
                         loop_text(region.Sample);
            // The key range is two little-endian words at offsets 0 and 2, and the key group is
            // byte 10. A region without its own articulation is shown as using the instrument's.
            printf("      region %u: keys %u-%u, key group %u, %s, %s; articulation: %s\n", r,
                   fx_le16(region.Header), fx_le16(region.Header + 2), region.Header[10], wave.c_str(),
                   sample.c_str(),
                   region.Articulation ? articulation_text(region.Articulation).c_str() : "the instrument's");
        }
    }
    printf("waves: %u (%u bytes with their lists)\n", bank.WaveCount, bank.WaveBytes);
    for (uint32_t w = 0; w < bank.WaveCount; w++) {
        const BankWave& wave = bank.Waves[w];
        if (!wave.Format) {
            printf("  [%u] no format\n", w);
            continue;
        }
        // The rate is read as 16 bits at offset 4 and the bit depth at offset 14. For 16-bit data
        // the sample count is half the byte count; otherwise each byte counts as one sample.
        const uint16_t bits = fx_le16(wave.Format + 14);
        printf("  [%u] %u Hz, %u bits, %u samples, %u bytes\n", w, fx_le16(wave.Format + 4), bits,
               bits == 16 ? wave.DataSize / 2 : wave.DataSize, wave.DataSize);
    }
}

// The converter's header is parsed and printed before the phone's parser runs on the image that
// follows BANK_FILE_HEADER_BYTES.
int run_bank(const std::string& requested) {
    const std::string path = kestrel::bank_find(requested);
    // An empty path means neither a usable given file nor a default bank was found.
    if (path.empty()) {
        fprintf(stderr, "bank: no bank file given and no default bank (%s) beside the programs\n",
                BANK_DEFAULT_FILE);
        return 1;
    }
    std::vector<uint8_t> file;
    std::string error;
    kestrel::BankFileHeader header;
    if (!kestrel::bank_file_read(path, file, error) ||
        !kestrel::bank_file_parse_header(file, header, error)) {
        fprintf(stderr, "bank: %s\n", error.c_str());
        return 1;
    }
    printf("%s: %zu bytes\n", path.c_str(), file.size());
    printf("header: version %u, flags 0x%04x%s, image %u bytes, %u instruments, %u waves, %u bytes of "
           "samples, source \"%s\"\n",
           header.version, header.flags, header.flags & BANK_FILE_FLAG_EL ? " (-EL)" : "", header.image_bytes,
           header.instrument_count, header.wave_count, header.wave_data_bytes, header.source_name.c_str());

    SoundBank* bank = (SoundBank*)MEM_ALLOC(sizeof(SoundBank));
    if (!bank) {
        fprintf(stderr, "bank: out of memory\n");
        return 1;
    }
    // The SoundBank is freed on both paths, after a failed load and after listing.
    if (!bank_load(bank, file.data() + BANK_FILE_HEADER_BYTES)) {
        bank_free(bank);
        fprintf(stderr, "bank: %s: the image does not begin with \"RIFF\"\n", path.c_str());
        return 1;
    }
    list_bank(*bank);
    bank_free(bank);
    return 0;
}

// The requested path is held in a shared string, so the runner, not setup, keeps it alive.
kestrel::ToolRunner setup_bank(CLI::App& command) {
    auto requested = std::make_shared<std::string>();
    command.footer(
        "Lists a bank file through the phone's bank parser: the converter's header, the\n"
        "instruments (bank word, program, drum flag, articulation) with their regions (key\n"
        "range, key group, wave, pitch factor, loop), and the waves (rate, bits, length, loop,\n"
        "bytes). Articulation is shown in the player's units: attack, decay and release in\n"
        "milliseconds, sustain and tremolo depth as Q14 fractions, LFO frequency in tenths of Hz.");
    command
        .add_option("BANKFILE", *requested,
                    "the bank file to list (default: the default bank installed beside the programs)")
        ->type_name("FILE")
        ->check(kestrel::NON_EMPTY_PATH);
    return [requested] { return run_bank(*requested); };
}

} // namespace

KESTREL_TOOL_COMMAND(bank, "list a sound bank file as the player sees it", setup_bank);
