// The sound bank converter: unit conversions into the player's units, a small DLS level 1
// collection written here, level 2 input, the synthesised fallback, real SoundFonts from
// Debian, and the converter's command line.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <set>

#include "authoring/dls_writer.h"
#include "authoring/soundbank_convert.h"
#include "authoring/soundbank_source.h"
#include "bank/riffparser.h"
#include "codec/fixed_point.h"
#include "codec/platform.h"
#include "host/bank_file.h"
#include "host/content_file.h"
#include "host/content_session.h"

using namespace kestrel;

namespace {

TEST(BankUnits, DlsScalesToPlayerUnits) {
    // Timecents: 2^(tc / 1200) seconds; the most negative scale means zero.
    EXPECT_EQ(player_time_ms(dls_timecents_to_seconds(0)), 1000);
    EXPECT_EQ(player_time_ms(dls_timecents_to_seconds(-1200 * 65536)), 500);
    EXPECT_EQ(player_time_ms(dls_timecents_to_seconds(-7973 * 65536)), 10); // 0.0099978 s
    EXPECT_EQ(player_time_ms(dls_timecents_to_seconds(INT32_MIN)), 0);
    EXPECT_EQ(player_time_ms(dls_timecents_to_seconds(8000 * 65536)), 32767); // 101 s, clamped
    // Sustain: tenths of a percent on a 100 dB scale. 90% = -10 dB = 0.316228 of the peak.
    EXPECT_EQ(player_sustain_q14(dls_percent_to_sustain(1000 * 65536)), 16384);
    EXPECT_EQ(player_sustain_q14(dls_percent_to_sustain(900 * 65536)), 5181);
    EXPECT_EQ(player_sustain_q14(dls_percent_to_sustain(0)), 0);
    // LFO frequency: absolute pitch cents; the DLS default 0xFCACAE9C is 5 Hz.
    EXPECT_EQ(player_lfo_tenths(dls_pitchcents_to_hz((int32_t)0xFCACAE9Cu)), 50);
    EXPECT_EQ(player_lfo_tenths(dls_pitchcents_to_hz(6900 * 65536)), 4095); // 440 Hz, clamped
    // Tremolo: a swing of 100 cB either way keeps 10^-1 of the peak at the trough.
    EXPECT_EQ(player_tremolo_q14(100), 14746);
    EXPECT_EQ(player_tremolo_q14(0), 0);
}

TEST(BankUnits, PitchFactorAndItsReach) {
    EXPECT_EQ(player_note_hz(69), 439u);
    EXPECT_EQ(player_note_hz(127), 12537u);
    // 16384 × 22050 / 440 Hz.
    EXPECT_EQ(player_pitch_factor(22050, 69, 0), 821062u);
    // A wave tuned 100 cents up sounds at its unity note 70 what it sounds untuned at 69.
    EXPECT_EQ(player_pitch_factor(22050, 70, 100), 821062u);
    EXPECT_EQ(player_pitch_factor(22050, 60, 0), 1380856u);
    // 5271 Hz (note 112) × 821062 passes 2^32; 4975 Hz (note 111) does not.
    EXPECT_EQ(player_highest_note(821062), 111);
    EXPECT_EQ(player_highest_note(1), 127);
}

// The player's melodic and drum lookup over a parsed bank: the instrument and region a note
// plays, or none.
struct Found {
    const BankInstrument* instrument = nullptr;
    const BankRegion* region = nullptr;
};
Found player_lookup(const SoundBank& bank, int program, int note, bool drum) {
    for (int32_t i = 0; i < bank.InstrumentCount; i++) {
        const BankInstrument* in = bank.Instruments[i];
        const bool qualifies =
            drum ? fx_le32(in->Header + 4) == BANK_DRUM_BANK : fx_le32(in->Header + 8) == (uint32_t)program;
        if (!qualifies)
            continue;
        for (uint32_t r = 0; r < in->RegionCount; r++)
            if (fx_le16(in->Regions[r].Header) <= note && note <= fx_le16(in->Regions[r].Header + 2))
                return {in, &in->Regions[r]};
    }
    return {};
}

// Everything the player relies on in a converter output.
void expect_playable(const std::vector<uint8_t>& file, size_t* wave_count = nullptr) {
    ASSERT_LE(file.size(), (size_t)BANK_FILE_MAX_BYTES);
    BankFileHeader header;
    std::string error;
    ASSERT_TRUE(bank_file_parse_header(file, header, error)) << error;
    ASSERT_EQ(header.image_bytes + BANK_FILE_HEADER_BYTES, file.size());
    const uint8_t* image = file.data() + BANK_FILE_HEADER_BYTES;
    ASSERT_EQ(fx_le32(image + 4) + 8, header.image_bytes);

    SoundBank* bank = (SoundBank*)MEM_ALLOC(sizeof(SoundBank));
    ASSERT_EQ(bank_load(bank, image), 1);
    const SoundBank& b = *bank;
    EXPECT_EQ(b.InstrumentCount, header.instrument_count);
    EXPECT_EQ(b.WaveCount, header.wave_count);
    EXPECT_LE(b.WaveCount, BANK_MAX_WAVES);
    ASSERT_NE(b.PoolTable, nullptr);
    const uint32_t cues = fx_le32(b.PoolTable + 4);
    EXPECT_EQ(cues, b.WaveCount);
    uint32_t data_bytes = 0;
    for (uint32_t w = 0; w < b.WaveCount; w++) {
        ASSERT_NE(b.Waves[w].Format, nullptr);
        EXPECT_EQ(fx_le16(b.Waves[w].Format + 14), 8);
        data_bytes += b.Waves[w].DataSize;
    }
    EXPECT_EQ(data_bytes, header.wave_data_bytes);

    // Indexed completely: every announced region recorded with all its chunks, and every
    // region's notes within the pitch factor's reach.
    for (int32_t i = 0; i < b.InstrumentCount; i++) {
        const BankInstrument& in = *b.Instruments[i];
        ASSERT_EQ(in.RegionCount, fx_le32(in.Header));
        ASSERT_NE(in.Articulation, nullptr);
        for (uint32_t r = 0; r < in.RegionCount; r++) {
            const BankRegion& region = in.Regions[r];
            ASSERT_NE(region.Header, nullptr);
            ASSERT_NE(region.Sample, nullptr);
            ASSERT_NE(region.WaveLink, nullptr);
            const uint32_t pool_index = fx_le32(region.WaveLink + 8);
            ASSERT_LT(pool_index, cues);
            const uint32_t wave = fx_le32(b.PoolCues + 4 * pool_index);
            ASSERT_LT(wave, b.WaveCount);
            const uint32_t factor = fx_be32(region.Sample + 12);
            EXPECT_LE((uint64_t)player_note_hz(fx_le16(region.Header + 2)) * factor, UINT32_MAX);
            if (fx_le32(region.Sample + 16)) {
                const uint32_t loop_end = fx_le32(region.Sample + 28) + fx_le32(region.Sample + 32);
                const uint32_t loop_start = fx_le32(region.Sample + 28);
                ASSERT_LT(loop_end, b.Waves[wave].DataSize); // the guard sample follows the loop
                const int8_t* data = (const int8_t*)b.Waves[wave].Data;
                EXPECT_EQ(data[loop_end], data[loop_start]);
                // The seam is hardly rougher than the loop itself (source loops are not always
                // perfect): resampling kept it whole.
                int steepest = 0;
                for (uint32_t k = loop_start; k + 1 < loop_end; k++)
                    steepest = std::max(steepest, abs(data[k + 1] - data[k]));
                EXPECT_LE(abs(data[loop_start] - data[loop_end - 1]), steepest + steepest / 4 + 2)
                    << "wave " << wave;
            }
        }
    }

    // The player's default, the programs it looks for, and the drum kit.
    ASSERT_GE(b.InstrumentCount, 9);
    EXPECT_EQ(fx_le32(b.Instruments[8]->Header + 8), 0u);
    EXPECT_NE(fx_le32(b.Instruments[8]->Header + 4), BANK_DRUM_BANK);
    for (int program : player_needed_programs()) {
        for (int note = 0; note < 128; note++) {
            const Found f = player_lookup(b, program, note, false);
            // The middle of the keyboard is always the program's own; high notes of low waves
            // may be cut where the pitch would overflow, and fall to the default.
            if (note >= 36 && note <= 96) {
                ASSERT_NE(f.instrument, nullptr) << "program " << program << " note " << note;
                EXPECT_NE(fx_le32(f.instrument->Header + 4), BANK_DRUM_BANK);
            }
            // Notes no region serves fall to the default, which is meant to reach note 108.
            const BankRegion* region = f.region ? f.region : &b.Instruments[8]->Regions[0];
            if (f.region || note <= 108) {
                EXPECT_LE((uint64_t)player_note_hz(note) * fx_be32(region->Sample + 12), UINT32_MAX)
                    << "program " << program << " note " << note;
            }
        }
    }
    for (int note : {35, 36, 38, 42, 46, 49})
        EXPECT_NE(player_lookup(b, 0, note, true).region, nullptr) << "drum note " << note;
    if (wave_count)
        *wave_count = b.WaveCount;
    bank_free(bank);
}

// One articulation connection of a parsed "art1" by destination, big-endian as the player reads.
std::optional<int32_t> connection(const uint8_t* art, uint16_t source, uint16_t destination) {
    for (uint32_t i = 0; i < fx_le32(art + 4); i++) {
        const uint8_t* c = art + 8 + 12 * i;
        if (fx_le16(c) == source && fx_le16(c + 4) == destination)
            return (int32_t)fx_be32(c + 8);
    }
    return std::nullopt;
}

// A DLS level 1 collection: a looped 16-bit wave for the piano, an 8-bit wave shared by
// strings (through the wave's own sample parameters) and the drum kit.
DlsCollection small_collection() {
    DlsCollection c;
    DlsWave sine{"sine", 22050, 16, {}, {}};
    for (int i = 0; i < 150; i++) // 100 samples of attack, then a loop of one 50-sample cycle
        put_le16(sine.data, (uint16_t)(int16_t)lround(16000 * sin(6.283185307 * i / 50)));
    sine.sample.unity_note = 60;
    DlsWave click{"click", 11025, 8, {128, 228, 28, 188, 68, 128}, {}};
    click.sample.unity_note = 72;
    c.waves = {sine, click};

    DlsSample looped;
    looped.unity_note = 60;
    looped.looped = true;
    looped.loop_start = 100;
    looped.loop_length = 50;
    std::vector<DlsConnection> piano_art = {
        {0, 0, DLS_DST_LFO_FREQUENCY, 0, (int32_t)0xFCACAE9Cu},
        {0, 0, DLS_DST_EG1_ATTACK, 0, -7973 * 65536},
        {0, 0, DLS_DST_EG1_SUSTAIN, 0, 900 * 65536},
        {0, 0, DLS_DST_EG1_RELEASE, 0, -1200 * 65536},
        {DLS_SRC_LFO, 0, DLS_DST_ATTENUATION, 0, 100 * 65536},
    };
    c.instruments.push_back({"Piano", 0, 0, {{0, 127, 0, 127, 0, looped, 0, std::nullopt}}, piano_art});
    c.instruments.push_back(
        {"Strings", 0, 48, {{0, 127, 0, 127, 0, std::nullopt, 1, std::nullopt}}, std::nullopt});
    c.instruments.push_back(
        {"Kit", BANK_DRUM_BANK, 0, {{35, 81, 0, 127, 0, std::nullopt, 1, std::nullopt}}, std::nullopt});
    return c;
}

bool convert(const SourceBank& source, ConvertResult& result) {
    ConvertOptions options;
    options.source_name = "small.dls";
    std::string error;
    const bool ok = soundbank_convert(source, options, result, error);
    EXPECT_TRUE(ok) << error;
    return ok;
}

TEST(BankConverter, SmallDlsLevel1Collection) {
    SourceBank source;
    std::string error;
    ASSERT_TRUE(source_load_dls(dls_write(small_collection(), DlsLayout::Standard), source, error)) << error;
    ASSERT_EQ(source.instruments.size(), 3u);
    ConvertResult result;
    ASSERT_TRUE(convert(source, result));
    expect_playable(result.file);

    SoundBank* bank = (SoundBank*)MEM_ALLOC(sizeof(SoundBank));
    ASSERT_EQ(bank_load(bank, result.file.data() + BANK_FILE_HEADER_BYTES), 1);
    // Missing programs are played by the piano or the strings; the piano is the ninth.
    const BankInstrument& piano = *bank->Instruments[8];
    const uint8_t* art = piano.Articulation;
    EXPECT_EQ(connection(art, 0, DLS_DST_EG1_ATTACK), 10);
    EXPECT_EQ(connection(art, 0, DLS_DST_EG1_DECAY), 0);
    EXPECT_EQ(connection(art, 0, DLS_DST_EG1_SUSTAIN), 5181);
    EXPECT_EQ(connection(art, 0, DLS_DST_EG1_RELEASE), 500);
    EXPECT_EQ(connection(art, 0, DLS_DST_LFO_FREQUENCY), 50);
    EXPECT_EQ(connection(art, DLS_SRC_LFO, DLS_DST_ATTENUATION), 14746);

    // The piano's wave (unity 60) must reach note 108: 22050 Hz is lowered so that the 50-sample
    // loop becomes 37 samples, the rate 22050 × 37 / 50 = 16317 Hz.
    const BankRegion& p = piano.Regions[0];
    EXPECT_EQ(fx_le16(p.Header), 0);
    EXPECT_EQ(fx_le32(p.Sample + 28), 74u);
    EXPECT_EQ(fx_le32(p.Sample + 32), 37u);
    const double c4 = 440.0 * pow(2.0, -9.0 / 12.0);
    EXPECT_EQ(fx_be32(p.Sample + 12), (uint32_t)lround(16384.0 * 16317.0 / c4));
    const BankWave& sine = bank->Waves[fx_le32(bank->PoolCues + 4 * fx_le32(p.WaveLink + 8))];
    EXPECT_EQ(fx_le16(sine.Format + 4), 16317);
    EXPECT_EQ(sine.DataSize, 74u + 37u + 1u);

    // The strings use the wave's own unity note 72 at its 11025 Hz, and stop at note 126,
    // beyond which hz × factor would pass 2^32.
    const Found strings = player_lookup(*bank, 48, 60, false);
    ASSERT_NE(strings.region, nullptr);
    EXPECT_EQ(fx_be32(strings.region->Sample + 12), 345214u);
    EXPECT_EQ(fx_le16(strings.region->Header + 2), 126);
    EXPECT_EQ(fx_le32(strings.region->Sample + 16), 0u);
    // Unsigned 8-bit source samples become signed, brought to full scale.
    const BankWave& click = bank->Waves[fx_le32(bank->PoolCues + 4 * fx_le32(strings.region->WaveLink + 8))];
    ASSERT_EQ(click.DataSize, 6u);
    const int8_t expected_click[] = {0, 127, -127, 76, -76, 0};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ((int8_t)click.Data[i], expected_click[i]) << i;
    bank_free(bank);

    BankFileHeader header;
    ASSERT_TRUE(bank_file_parse_header(result.file, header, error));
    EXPECT_EQ(header.source_name, "small.dls");
    EXPECT_EQ(header.flags, 0);
    EXPECT_EQ(result.report.back().rfind("final: ", 0), 0u);
}

// Level 2 files: "rgn2", "lar2" and "art2" are read for what level 1 can express.
TEST(BankConverter, ReadsDlsLevel2Lists) {
    std::vector<uint8_t> file = dls_write(small_collection(), DlsLayout::Standard);
    for (auto [from, to] : {std::pair{"rgn ", "rgn2"}, {"lart", "lar2"}, {"art1", "art2"}})
        for (size_t i = 0; i + 4 <= file.size(); i++)
            if (!memcmp(&file[i], from, 4))
                memcpy(&file[i], to, 4);
    SourceBank source;
    std::string error;
    ASSERT_TRUE(source_load_dls(file, source, error)) << error;
    ASSERT_EQ(source.instruments[0].regions.size(), 1u);
    const SourceArticulation& a = source.instruments[0].regions[0].articulation;
    EXPECT_EQ(player_time_ms(*a.attack_s), 10);
    EXPECT_EQ(player_time_ms(*a.release_s), 500);
    EXPECT_EQ(player_sustain_q14(*a.sustain), 5181);
    ConvertResult result;
    ASSERT_TRUE(convert(source, result));
    expect_playable(result.file);
}

// Some writers count the pool table's offsets from the pool list's header instead of its
// data; the waves are then taken in order.
TEST(BankConverter, ReadsPoolTablesCountedFromElsewhere) {
    std::vector<uint8_t> file = dls_write(small_collection(), DlsLayout::Standard);
    size_t ptbl = 0;
    while (memcmp(&file[ptbl], "ptbl", 4))
        ptbl++;
    for (uint32_t i = 0; i < fx_le32(&file[ptbl + 12]); i++) {
        uint8_t* cue = &file[ptbl + 16 + 4 * i];
        const uint32_t moved = fx_le32(cue) + 12;
        for (int b = 0; b < 4; b++)
            cue[b] = (uint8_t)(moved >> (8 * b));
    }
    SourceBank source;
    std::string error;
    ASSERT_TRUE(source_load_dls(file, source, error)) << error;
    ASSERT_EQ(source.instruments.size(), 3u);
    EXPECT_EQ(source.instruments[0].regions.at(0).wave, 0);
    EXPECT_EQ(source.instruments[1].regions.at(0).wave, 1);
    EXPECT_EQ(source.warnings.size(), 1u);
}

TEST(BankConverter, RefusesCollectionsWithoutMelodicInstruments) {
    DlsCollection c = small_collection();
    c.instruments.erase(c.instruments.begin(), c.instruments.begin() + 2);
    SourceBank source;
    std::string error;
    ASSERT_TRUE(source_load_dls(dls_write(c, DlsLayout::Standard), source, error));
    ConvertResult result;
    EXPECT_FALSE(soundbank_convert(source, ConvertOptions(), result, error));
    EXPECT_NE(error.find("no melodic instrument"), std::string::npos);
    EXPECT_FALSE(source_load_dls({'R', 'I', 'F', 'F', 4, 0, 0, 0, 's', 'f', 'b', 'k'}, source, error));
}

TEST(BankConverter, SynthesisedFallbackCollection) {
    SourceBank source;
    std::string error;
    ASSERT_TRUE(source_load_dls(dls_write(synthesized_collection(), DlsLayout::Standard), source, error))
        << error;
    ConvertResult result;
    ASSERT_TRUE(convert(source, result));
    expect_playable(result.file);
}

// Real SoundFonts from Debian (timgm6mb-soundfont, csound-soundfont); skipped when absent.
class RealSoundFont : public testing::TestWithParam<const char*> {};

TEST_P(RealSoundFont, ConvertsIntoAPlayableBank) {
    const std::string path = GetParam();
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << path << " is not installed";
    SourceBank source;
    std::string error;
    ASSERT_TRUE(source_load(path, source, error)) << error;
    ConvertResult result;
    ASSERT_TRUE(convert(source, result));
    size_t waves = 0;
    expect_playable(result.file, &waves);
    EXPECT_EQ(waves, (size_t)BANK_MAX_WAVES); // a real bank has more than enough to fill the pool
}

INSTANTIATE_TEST_SUITE_P(Debian, RealSoundFont,
                         testing::Values("/usr/share/sounds/sf2/TimGM6mb.sf2",
                                         "/usr/share/sounds/sf2/sf_GMbank.sf2"));

// The bank the build installs beside the programs.
TEST(BankConverter, DefaultBankIsPlayable) {
    const std::string path = std::string(KESTREL_BINARY_DIR) + "/" + BANK_DEFAULT_FILE;
    std::vector<uint8_t> file;
    std::string error;
    ASSERT_TRUE(bank_file_read(path, file, error)) << error;
    expect_playable(file);
}

TEST(BankFile, HeaderNamesAndReading) {
    BankFileHeader header;
    header.flags = BANK_FILE_FLAG_EL;
    header.image_bytes = 12;
    header.instrument_count = 42;
    header.wave_count = 50;
    header.wave_data_bytes = 123456;
    header.source_name = std::string(70, 'n');
    std::vector<uint8_t> bytes = bank_file_header_bytes(header);
    ASSERT_EQ(bytes.size(), (size_t)BANK_FILE_HEADER_BYTES);
    EXPECT_EQ(memcmp(bytes.data(), "KSTRLBNK", 8), 0);
    BankFileHeader back;
    std::string error;
    ASSERT_TRUE(bank_file_parse_header(bytes, back, error));
    EXPECT_EQ(back.flags, BANK_FILE_FLAG_EL);
    EXPECT_EQ(back.wave_data_bytes, 123456u);
    EXPECT_EQ(back.source_name, std::string(55, 'n'));
    EXPECT_EQ(bank_file_name("/banks/gm.dls"), "$gm.dls$.wbk");

    // A file whose image holds fewer bytes than its form size promises is refused.
    const std::string path = testing::TempDir() + "cut.wbk";
    std::vector<uint8_t> file = bytes;
    const uint8_t cut_image[] = {'R', 'I', 'F', 'F', 40, 0, 0, 0, 'D', 'L', 'S', ' '};
    file.insert(file.end(), cut_image, cut_image + sizeof cut_image);
    ASSERT_TRUE(write_file(path, file.data(), file.size(), error));
    EXPECT_FALSE(bank_file_read(path, file, error));
    EXPECT_NE(error.find("cut short"), std::string::npos);
    BankImage image; // the tools' bank loader holds to the same rule
    EXPECT_FALSE(image.load_file(path, error));
    EXPECT_NE(error.find("cut short"), std::string::npos);
    EXPECT_TRUE(image.load_file(std::string(KESTREL_BINARY_DIR) + "/" + BANK_DEFAULT_FILE, error)) << error;
    EXPECT_EQ(bank_find("given.wbk"), "given.wbk");
}

// The converter as the simulator runs it: INPUT OUTPUT -EL, exit codes 0, 1 and 2.
TEST(BankConverter, CommandLine) {
    const std::string tool = std::string(KESTREL_BINARY_DIR) + "/tools/orvo_soundbank_tool";
    const std::string dir = testing::TempDir();
    std::string error;
    const std::vector<uint8_t> dls = dls_write(small_collection(), DlsLayout::Standard);
    ASSERT_TRUE(write_file(dir + "small.dls", dls.data(), dls.size(), error));
    auto run = [&](const std::string& args) {
        const int status = system((tool + " " + args + " >/dev/null 2>&1").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(run("'" + dir + "small.dls' '" + dir + "$small.dls$.wbk' -EL"), 0);
    std::vector<uint8_t> file;
    ASSERT_TRUE(bank_file_read(dir + "$small.dls$.wbk", file, error)) << error;
    BankFileHeader header;
    ASSERT_TRUE(bank_file_parse_header(file, header, error));
    EXPECT_EQ(header.flags, BANK_FILE_FLAG_EL);
    EXPECT_EQ(run("'" + dir + "missing.dls' '" + dir + "out.wbk'"), 1);
    EXPECT_EQ(run("'" + dir + "small.dls'"), 2);
    EXPECT_EQ(run("--help"), 0);
}

} // namespace
