// The sound bank converter: unit conversions into the player's units, a small DLS level 1
// collection written here, level 2 input, the synthesised fallback, real SoundFonts from
// Debian, and the converter's command line.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <functional>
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
#include "midi/midiplayer.h"
#include "support/midi_fixtures.h"
#include "support/test_player.h"
#include "support/tool_run.h"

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
    EXPECT_EQ(connection(art, 0, DLS_DST_EG1_RELEASE), 241); // 0.5 s over 96 dB, in the player's ramps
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

// A file cut off inside its wave pool says so, and names what each instrument lost.
TEST(BankConverter, NamesWhatACutOffFileLost) {
    std::vector<uint8_t> file = dls_write(small_collection(), DlsLayout::Standard);
    size_t last_wave = 0;
    for (size_t i = 0; i + 4 <= file.size(); i++)
        if (!memcmp(&file[i], "wave", 4))
            last_wave = i;
    ASSERT_GT(last_wave, 0u);
    file.resize(last_wave + 12);
    SourceBank source;
    std::string error;
    ASSERT_TRUE(source_load_dls(file, source, error)) << error;
    std::string damage;
    for (const std::string& line : source.damage)
        damage += line + "\n";
    EXPECT_NE(damage.find("cut short"), std::string::npos) << damage;
    EXPECT_NE(damage.find("'Strings' (program 48): 1 of 1 regions lost their wave, silent"),
              std::string::npos)
        << damage;
    EXPECT_NE(damage.find("'Kit' (drum kit): 1 of 1"), std::string::npos) << damage;
    ConvertResult result;
    ASSERT_TRUE(convert(source, result));
    EXPECT_NE(std::find(result.report.begin(), result.report.end(), "damaged: " + source.damage[0]),
              result.report.end());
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

// Real SoundFonts from Debian (timgm6mb-soundfont, csound-soundfont, fluid-soundfont-gm with its
// stereo pairs); skipped when absent.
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
    // No wave came out silent (stereo pairs are read from their own channel).
    SoundBank* bank = (SoundBank*)MEM_ALLOC(sizeof(SoundBank));
    ASSERT_EQ(bank_load(bank, result.file.data() + BANK_FILE_HEADER_BYTES), 1);
    for (uint32_t w = 0; w < bank->WaveCount; w++) {
        const uint8_t* data = bank->Waves[w].Data;
        EXPECT_TRUE(std::any_of(data, data + bank->Waves[w].DataSize, [](uint8_t v) { return v != 0; }))
            << "wave " << w;
    }
    bank_free(bank);
}

INSTANTIATE_TEST_SUITE_P(Debian, RealSoundFont,
                         testing::Values("/usr/share/sounds/sf2/TimGM6mb.sf2",
                                         "/usr/share/sounds/sf2/sf_GMbank.sf2",
                                         "/usr/share/sounds/sf2/FluidR3_GM.sf2"));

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

// The converter as the simulator runs it: INPUT OUTPUT -EL, exit codes 0, 1 and 2; its other
// forms and the option parser's refusals.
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

    // Without -EL the flags stay clear; --synthesize writes a collection that converts.
    EXPECT_EQ(run("'" + dir + "small.dls' '" + dir + "plain.wbk'"), 0);
    ASSERT_TRUE(bank_file_read(dir + "plain.wbk", file, error)) << error;
    ASSERT_TRUE(bank_file_parse_header(file, header, error));
    EXPECT_EQ(header.flags, 0);
    EXPECT_EQ(run("--synthesize '" + dir + "synth.dls'"), 0);
    EXPECT_EQ(run("'" + dir + "synth.dls' '" + dir + "$synth$.wbk' -EL"), 0);
    EXPECT_TRUE(bank_file_read(dir + "$synth$.wbk", file, error)) << error;

    // The option parser's conventions, as kestrel-tool's: usage errors exit with 2 and say why.
    const struct {
        std::string args;
        int status;
        const char* says;
    } cases[] = {
        {"--version", 0, "orvo_soundbank_tool "},
        {"--help", 0, "usage: orvo_soundbank_tool INPUT OUTPUT [-EL]"},
        {"small.dls out.wbk -EL -EL", 2, "-E is given more than once"},
        {"--synthesize a.dls --synthesize b.dls", 2, "--synthesize is given more than once"},
        {"small.dls out.wbk --bogus", 2, "--bogus"},
        {"small.dls out.wbk -E", 2, "-E and -L go together, as -EL"},
        {"small.dls out.wbk extra", 2, "not expected: extra"},
        {"--synthesize x.dls small.dls", 2, "excludes"},
        {"small.dls ''", 2, "an empty path names no file"},
        {"", 2, "INPUT and OUTPUT are required"},
        {"small.dls small.dls", 1, "is the input"},
    };
    for (const auto& c : cases) {
        const ToolRun result = run_shell("cd '" + dir + "' && " + tool + " " + c.args);
        EXPECT_EQ(result.status, c.status) << c.args << "\n" << result.output;
        EXPECT_NE(result.output.find(c.says), std::string::npos) << c.args << "\n" << result.output;
    }
    EXPECT_NE(run_shell(tool + " --version").output.find(" build, "), std::string::npos);
    std::vector<uint8_t> input;
    ASSERT_TRUE(read_file(dir + "small.dls", input, error)) << error;
    EXPECT_EQ(input, dls) << "the input is untouched";
}

// A SoundFont 2 file written here: each preset plays one instrument whose zones name their
// samples; samples hold values of the file's bit depth (16 or 24).
struct Sf2Sample {
    std::string name;
    std::vector<int32_t> values;
    uint16_t type = 1; // 1 mono, 2 right, 4 left, 8 linked
    uint16_t link = 0;
};
struct Sf2Zone {
    int key_low, key_high, sample;
};
struct Sf2Preset {
    std::string name;
    int bank, program;
    std::vector<Sf2Zone> zones;
    std::vector<std::pair<uint16_t, int16_t>> generators; // of every zone, before the sample
};

void put_name(Bytes& out, const std::string& name) {
    for (size_t i = 0; i < 20; i++)
        out.push_back(i < name.size() ? (uint8_t)name[i] : 0);
}
void put_u16(Bytes& out, uint32_t v) {
    out.push_back((uint8_t)v);
    out.push_back((uint8_t)(v >> 8));
}
void put_u32(Bytes& out, uint32_t v) {
    put_u16(out, v & 0xFFFF);
    put_u16(out, v >> 16);
}
Bytes riff_chunk(const char* id, const Bytes& data) {
    Bytes out(id, id + 4);
    put_u32(out, (uint32_t)data.size());
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() & 1)
        out.push_back(0);
    return out;
}
Bytes riff_list(const char* id, const char* type, const std::vector<Bytes>& children) {
    Bytes data(type, type + 4);
    for (const Bytes& c : children)
        data.insert(data.end(), c.begin(), c.end());
    return riff_chunk(id, data);
}

constexpr uint32_t SF2_RATE = 11025;
constexpr int SF2_ROOT = 84; // high enough that the converter keeps the source rate

Bytes sf2_write(const std::vector<Sf2Sample>& samples, const std::vector<Sf2Preset>& presets, int bits) {
    Bytes smpl, sm24, shdr, phdr, pbag, pgen, inst, ibag, igen;
    uint32_t at = 0;
    for (const Sf2Sample& s : samples) {
        for (int32_t v : s.values) {
            put_u16(smpl, (uint32_t)(bits == 24 ? v >> 8 : v) & 0xFFFF);
            sm24.push_back(bits == 24 ? (uint8_t)v : 0);
        }
        put_name(shdr, s.name);
        put_u32(shdr, at);
        put_u32(shdr, at + (uint32_t)s.values.size());
        put_u32(shdr, at);
        put_u32(shdr, at + (uint32_t)s.values.size() - 1);
        put_u32(shdr, SF2_RATE);
        shdr.push_back(SF2_ROOT);
        shdr.push_back(0);
        put_u16(shdr, s.link);
        put_u16(shdr, s.type);
        at += (uint32_t)s.values.size() + 46;
        for (int i = 0; i < 46; i++) {
            put_u16(smpl, 0);
            sm24.push_back(0);
        }
    }
    put_name(shdr, "EOS");
    shdr.resize(shdr.size() + 26, 0);
    uint32_t ibags = 0, igens = 0;
    for (size_t p = 0; p < presets.size(); p++) {
        const Sf2Preset& preset = presets[p];
        put_name(phdr, preset.name);
        put_u16(phdr, (uint32_t)preset.program);
        put_u16(phdr, (uint32_t)preset.bank);
        put_u16(phdr, (uint32_t)p);
        put_u32(phdr, 0);
        put_u32(phdr, 0);
        put_u32(phdr, 0);
        put_u16(pbag, (uint32_t)p);
        put_u16(pbag, 0);
        put_u16(pgen, 41); // instrument
        put_u16(pgen, (uint32_t)p);
        put_name(inst, preset.name);
        put_u16(inst, ibags);
        for (const Sf2Zone& z : preset.zones) {
            put_u16(ibag, igens);
            put_u16(ibag, 0);
            put_u16(igen, 43); // key range first
            put_u16(igen, (uint32_t)(z.key_low | z.key_high << 8));
            igens++;
            for (auto [op, amount] : preset.generators) {
                put_u16(igen, op);
                put_u16(igen, (uint16_t)amount);
                igens++;
            }
            put_u16(igen, 53); // the sample last
            put_u16(igen, (uint32_t)z.sample);
            igens++;
            ibags++;
        }
    }
    put_name(phdr, "EOP");
    put_u16(phdr, 0);
    put_u16(phdr, 0);
    put_u16(phdr, (uint32_t)presets.size());
    phdr.resize(phdr.size() + 12, 0);
    put_u16(pbag, (uint32_t)presets.size());
    put_u16(pbag, 0);
    put_u32(pgen, 0);
    put_name(inst, "EOI");
    put_u16(inst, ibags);
    put_u16(ibag, igens);
    put_u16(ibag, 0);
    put_u32(igen, 0);
    const Bytes no_modulators(10, 0);
    std::vector<Bytes> sdta = {riff_chunk("smpl", smpl)};
    if (bits == 24)
        sdta.push_back(riff_chunk("sm24", sm24));
    Bytes version;
    put_u16(version, 2);
    put_u16(version, 1);
    const std::string engine = "EMU8000";
    const Bytes info =
        riff_list("LIST", "INFO",
                  {riff_chunk("ifil", version), riff_chunk("isng", Bytes(engine.begin(), engine.end() + 1)),
                   riff_chunk("INAM", Bytes({'t', 'e', 's', 't', 0, 0}))});
    return riff_list(
        "RIFF", "sfbk",
        {info, riff_list("LIST", "sdta", sdta),
         riff_list("LIST", "pdta",
                   {riff_chunk("phdr", phdr), riff_chunk("pbag", pbag), riff_chunk("pmod", no_modulators),
                    riff_chunk("pgen", pgen), riff_chunk("inst", inst), riff_chunk("ibag", ibag),
                    riff_chunk("imod", no_modulators), riff_chunk("igen", igen), riff_chunk("shdr", shdr)})});
}

// Distinct test signals: a sine of the given period, in the file's bit depth.
std::vector<int32_t> sine_values(int period, double amplitude, int bits) {
    std::vector<int32_t> v(2000);
    const double full = (double)(1 << (bits - 1)) - 1;
    for (size_t i = 0; i < v.size(); i++)
        v[i] = (int32_t)lround(full * amplitude * sin(6.283185307 * (double)i / period));
    return v;
}

// Stereo pairs (the left half stands for the pair; a right half played alone is read from its
// own channel), linked and mono samples at 16 and 24 bits.
class SoundFontSamples : public testing::TestWithParam<int> {};

TEST_P(SoundFontSamples, ReadAndConvertedFromTheirOwnChannel) {
    const int bits = GetParam();
    const std::vector<Sf2Sample> samples = {
        {"piano L", sine_values(40, 0.9, bits), 4, 1}, {"piano R", sine_values(23, 0.5, bits), 2, 0},
        {"bass R", sine_values(31, 0.7, bits), 2, 0},  {"strings", sine_values(17, 0.6, bits), 1, 0},
        {"violin", sine_values(29, 0.8, bits), 8, 3},  {"kit", sine_values(13, 0.95, bits), 1, 0},
    };
    const std::vector<Sf2Preset> presets = {
        {"Piano", 0, 0, {{0, 127, 0}, {0, 127, 1}}, {}},
        {"Bass", 0, 32, {{0, 127, 2}}, {}},
        {"Strings", 0, 48, {{0, 127, 3}}, {}},
        {"Violin", 0, 40, {{0, 127, 4}}, {}},
        {"Kit", 128, 0, {{35, 81, 5}}, {}},
    };
    const Bytes file = sf2_write(samples, presets, bits);
    const std::string path = testing::TempDir() + "samples" + std::to_string(bits) + ".sf2";
    std::string error;
    ASSERT_TRUE(write_file(path, file.data(), file.size(), error)) << error;
    SourceBank source;
    ASSERT_TRUE(source_load(path, source, error)) << error;
    ASSERT_EQ(source.instruments.size(), presets.size());

    // The source model holds each sample exactly, from the channel it belongs to.
    const double full = (double)(1 << (bits - 1));
    const int expected_sample[] = {0, 2, 3, 4, 5};
    for (size_t i = 0; i < presets.size(); i++) {
        const SourceInstrument& in = source.instruments[i];
        ASSERT_EQ(in.regions.size(), 1u) << in.name; // the right half of the piano's pair is left out
        const SourceWave& wave = source.waves.at(in.regions[0].wave);
        const std::vector<int32_t>& values = samples[expected_sample[i]].values;
        ASSERT_EQ(wave.samples.size(), values.size()) << in.name;
        for (size_t k = 0; k < values.size(); k++)
            ASSERT_EQ(wave.samples[k], (float)(values[k] / full)) << in.name << " sample " << k;
    }
    for (const std::string& warning : source.warnings) // libgig's own notes may come
        EXPECT_NE(warning.rfind("sample '", 0), 0u) << warning;

    // The bank plays each at its source rate, brought to full scale in 8 bits.
    ConvertResult result;
    ASSERT_TRUE(convert(source, result));
    expect_playable(result.file);
    SoundBank* bank = (SoundBank*)MEM_ALLOC(sizeof(SoundBank));
    ASSERT_EQ(bank_load(bank, result.file.data() + BANK_FILE_HEADER_BYTES), 1);
    const struct {
        int program, note, sample;
        bool drum;
    } plays[] = {
        {0, 60, 0, false}, {32, 60, 2, false}, {48, 60, 3, false}, {40, 60, 4, false}, {0, 36, 5, true}};
    for (const auto& play : plays) {
        const Found f = player_lookup(*bank, play.program, play.note, play.drum);
        ASSERT_NE(f.region, nullptr) << play.program;
        const BankWave& wave = bank->Waves[fx_le32(bank->PoolCues + 4 * fx_le32(f.region->WaveLink + 8))];
        EXPECT_EQ(fx_le16(wave.Format + 4), SF2_RATE);
        const std::vector<int32_t>& values = samples[play.sample].values;
        ASSERT_EQ(wave.DataSize, values.size());
        int32_t peak = 0;
        for (int32_t v : values)
            peak = std::max(peak, abs(v));
        for (size_t k = 0; k < values.size(); k++)
            ASSERT_NEAR((int8_t)wave.Data[k], 127.0 * values[k] / peak, 1.0)
                << "program " << play.program << " sample " << k;
    }
    bank_free(bank);
}

INSTANTIATE_TEST_SUITE_P(BitDepths, SoundFontSamples, testing::Values(16, 24));

// SoundFont files whose sizes or indices lie are refused before libgig (which trusts them)
// reads them.
TEST(BankConverter, RefusesDamagedSoundFonts) {
    const std::vector<Sf2Sample> samples = {{"tone", sine_values(40, 0.9, 16), 1, 0}};
    const Bytes good = sf2_write(samples, {{"Piano", 0, 0, {{0, 127, 0}}, {}}}, 16);
    auto at = [&](const Bytes& file, const char* id) {
        for (size_t i = 0; i + 4 <= file.size(); i++)
            if (!memcmp(&file[i], id, 4))
                return i;
        return file.size();
    };
    const struct {
        const char* what;
        std::function<void(Bytes&)> damage;
    } cases[] = {
        {"cut short", [](Bytes& f) { f.erase(f.end() - 100, f.end()); }},
        {"more bytes than its list", [&](Bytes& f) { f[at(f, "INAM") + 4] = 200; }},
        {"no version", [&](Bytes& f) { f[at(f, "ifil")] = 'x'; }},
        {"indexes beyond", [&](Bytes& f) { f[at(f, "igen") + 8 + 6] = 7; }}, // sample 7 of 1
        {"outside the sample data", [&](Bytes& f) { f[at(f, "shdr") + 8 + 24 + 2] = 1; }},
    };
    std::string error;
    SourceBank source;
    const std::string path = testing::TempDir() + "damaged.sf2";
    ASSERT_TRUE(write_file(path, good.data(), good.size(), error)) << error;
    ASSERT_TRUE(source_load(path, source, error)) << error;
    for (const auto& c : cases) {
        Bytes file = good;
        c.damage(file);
        ASSERT_TRUE(write_file(path, file.data(), file.size(), error)) << error;
        EXPECT_FALSE(source_load(path, source, error)) << c.what;
        EXPECT_NE(error.find(c.what), std::string::npos) << error;
    }
}

// A source of one looped 441 Hz sine (unity note 69) played by the piano and by the strings
// with the given articulations.
SourceBank sine_source(const SourceArticulation& piano, const SourceArticulation& strings) {
    SourceBank source;
    SourceWave wave;
    wave.name = "sine";
    for (int i = 0; i < 150; i++)
        wave.samples.push_back(0.8f * (float)sin(6.283185307 * i / 50));
    wave.unity_note = 69;
    source.waves.push_back(wave);
    SourceRegion region;
    region.wave = 0;
    region.unity_note = 69;
    region.looped = true;
    region.loop_start = 100;
    region.loop_end = 150;
    region.articulation = piano;
    source.instruments.push_back({"Piano", false, 0, 0, {region}});
    region.articulation = strings;
    source.instruments.push_back({"Strings", false, 0, 48, {region}});
    return source;
}

// The MIDI program the player plays bank program `wanted` for.
uint8_t midi_program_for(int wanted) {
    for (int p = 0; p < 128; p++)
        if (GM_PROGRAM_MAP[p] == wanted + 1)
            return (uint8_t)p;
    return 0;
}

// The level in dB of 4 ms steps of output: RMS over 20 ms around each step.
std::vector<double> levels_db(const std::vector<int16_t>& out, size_t step) {
    std::vector<double> db;
    for (size_t at = 0; at + step <= out.size(); at += step) {
        const size_t from = at >= 2 * step ? at - 2 * step : 0;
        const size_t to = std::min(out.size(), at + 3 * step);
        double sum = 0;
        for (size_t i = from; i < to; i++)
            sum += (double)out[i] * out[i];
        db.push_back(10.0 * log10(std::max(sum / (double)(to - from), 1e-12)));
    }
    return db;
}

// The first step at or after `from` whose level is below `db`, in seconds after `from`.
double seconds_below(const std::vector<double>& db, size_t from, double level, double step_s) {
    for (size_t i = from; i < db.size(); i++)
        if (db[i] < level)
            return (double)(i - from) * step_s;
    return 1e9;
}

// Decay and release as the player renders them against the source's own dB-linear curves,
// for DLS (96 dB) and SoundFont (100 dB) times: the -20 dB and -40 dB points within 15%.
class EnvelopeTimes : public testing::TestWithParam<double> {};

TEST_P(EnvelopeTimes, PlayerFollowsTheSourceCurves) {
    const double fall_db = GetParam();
    SourceArticulation release; // sustained at the peak, released over 1.2 s
    release.attack_s = 0.01;
    release.sustain = 1.0;
    release.release_s = 1.2;
    release.fall_db = fall_db;
    SourceArticulation decay = release; // decays over 2 s to silence
    decay.decay_s = 2.0;
    decay.sustain = 0.0;
    ConvertResult result;
    ASSERT_TRUE(convert(sine_source(release, decay), result));
    SoundBank* bank = (SoundBank*)MEM_ALLOC(sizeof(SoundBank));
    ASSERT_EQ(bank_load(bank, result.file.data() + BANK_FILE_HEADER_BYTES), 1);

    const uint16_t frames = 4; // a step of 4 frames of 20 mix samples: 4 ms
    const double step_s = 0.004;
    const size_t step = 2u * 20 * frames; // output samples of a step
    struct Case {
        int program;
        double hold_s, time_s;
    } cases[] = {{0, 0.3, 1.2}, {48, 3.0, 2.0}};
    for (const Case& c : cases) {
        TestPlayer player(bank);
        player.program(0, midi_program_for(c.program));
        player.note_on(0, 69);
        std::vector<int16_t> out;
        const size_t hold_steps = (size_t)lround(c.hold_s / step_s);
        for (size_t i = 0; i < hold_steps + 1000; i++) {
            if (i == hold_steps)
                player.note_off(0, 69);
            const std::vector<int16_t> block = player.mix(frames);
            out.insert(out.end(), block.begin(), block.end());
        }
        // The release falls from its sustained level; the decay from the peak its attack reached.
        const size_t from = c.program == 0 ? hold_steps : (size_t)lround(0.01 / step_s);
        const std::vector<double> db = levels_db(out, step);
        const double reference =
            c.program == 0 ? db[hold_steps - 3] : *std::max_element(db.begin(), db.begin() + 10);
        for (double level : {-20.0, -40.0}) {
            const double source = c.time_s * -level / fall_db;
            const double player_s = seconds_below(db, from, reference + level, step_s);
            EXPECT_NEAR(player_s, source, 0.15 * source)
                << (c.program == 0 ? "release" : "decay") << " at " << level << " dB";
        }
    }
    bank_free(bank);
    // The report says how the times were converted.
    bool told = false;
    for (const std::string& line : result.report)
        told = told || line.rfind("envelopes: ", 0) == 0;
    EXPECT_TRUE(told);
}

INSTANTIATE_TEST_SUITE_P(DlsAndSoundFont, EnvelopeTimes, testing::Values(96.0, 100.0));

// The player keeps a wave's length in 16 bits, its guard sample included: a long looped wave
// is planned to fit (lower rate, or a shorter attack) and its notes sound.
TEST(BankConverter, LongLoopedWavesFitThePlayersWaveLength) {
    struct Case {
        uint32_t rate, length, loop_start, loop_end;
    } cases[] = {
        {8000, 70000, 69000, 69900},  // at the rate floor: the attack is cut
        {22050, 70000, 69000, 69900}, // a lower rate fits it
    };
    for (const Case& c : cases) {
        SourceBank source = sine_source({}, {});
        SourceWave& wave = source.waves[0];
        wave.rate = c.rate;
        wave.samples.resize(c.length);
        for (uint32_t i = 0; i < c.length; i++)
            wave.samples[i] = 0.8f * (float)sin(6.283185307 * 441.0 * i / c.rate);
        for (SourceInstrument& in : source.instruments) {
            in.regions[0].loop_start = c.loop_start;
            in.regions[0].loop_end = c.loop_end;
        }
        ConvertResult result;
        ASSERT_TRUE(convert(source, result));
        SoundBank* bank = (SoundBank*)MEM_ALLOC(sizeof(SoundBank));
        ASSERT_EQ(bank_load(bank, result.file.data() + BANK_FILE_HEADER_BYTES), 1);
        ASSERT_EQ(bank->WaveCount, 1);
        EXPECT_LE(bank->Waves[0].DataSize, 65535u) << c.rate;
        {
            TestPlayer player(bank);
            player.note_on(0, 69);
            double sum = 0;
            size_t count = 0;
            for (int i = 0; i < 2000; i++) // 8 s: past the attack into the loop
                for (int16_t v : player.mix(4)) {
                    sum += (double)v * v;
                    count++;
                }
            EXPECT_GT(sqrt(sum / (double)count), 100.0) << c.rate;
        }
        bank_free(bank);
        bool told = false;
        for (const std::string& line : result.report)
            told = told || line.find("to fit") != std::string::npos;
        EXPECT_TRUE(told) << c.rate;
    }
}

// Whatever the planning missed is refused: the check names every limit a bank passes.
TEST(BankConverter, PlayerLimitCheck) {
    DlsCollection c;
    DlsWave wave{"long", 8000, 8, std::vector<uint8_t>(69901, 1), {}};
    c.waves = {wave, wave};
    c.waves[1].bits = 16;
    c.waves[1].data.resize(100);
    DlsSample looped;
    looped.looped = true;
    looped.loop_start = 69000;
    looped.loop_length = 900;
    looped.pitch_factor = 1000000;
    DlsInstrument in{"Piano", 0, 0, {{0, 127, 0, 127, 0, looped, 0, std::nullopt}}, std::nullopt};
    c.instruments = {in};
    const std::vector<std::string> faults = player_limit_faults(c, 600000);
    const char* expected[] = {"600000 bytes", "16-bit", "69901 samples", "guard sample",
                              "overflows 32 bits at note 127"};
    for (const char* text : expected) {
        bool found = false;
        for (const std::string& f : faults)
            found = found || f.find(text) != std::string::npos;
        EXPECT_TRUE(found) << text;
    }
    c.waves.resize(1);
    c.waves[0].data.resize(1000);
    c.instruments[0].regions[0].sample->loop_start = 10;
    c.instruments[0].regions[0].sample->loop_length = 900;
    c.instruments[0].regions[0].key_high = 60;
    EXPECT_TRUE(player_limit_faults(c, 2000).empty());
}

// --bank takes bank files, and DLS and SoundFont 2 collections converted in memory; anything
// else is refused.
TEST(BankConverter, ToolBankOptionTakesCollectionsAndRefusesOtherFiles) {
    const std::string dir = testing::TempDir();
    std::string error;
    const Bytes song = smf(0, 96, {mtrk({0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00})});
    ASSERT_TRUE(write_file(dir + "note.mid", song.data(), song.size(), error)) << error;
    const Bytes dls = dls_write(small_collection(), DlsLayout::Standard);
    ASSERT_TRUE(write_file(dir + "small.dls", dls.data(), dls.size(), error)) << error;
    const std::vector<Sf2Sample> samples = {{"tone", sine_values(40, 0.9, 16), 1, 0}};
    const Bytes sf2 = sf2_write(samples, {{"Piano", 0, 0, {{0, 127, 0}}, {}}}, 16);
    ASSERT_TRUE(write_file(dir + "small.sf2", sf2.data(), sf2.size(), error)) << error;

    const ToolRun refused =
        run_tool("render '" + dir + "note.mid' -o '" + dir + "refused.wav' --bank /bin/ls");
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("not a sound bank file"), std::string::npos) << refused.output;
    EXPECT_EQ(run_tool("info '" + dir + "note.mid' --bank /bin/ls").status, 1);

    for (const char* name : {"small.dls", "small.sf2"}) {
        const ToolRun run = run_tool("render '" + dir + "note.mid' -o '" + dir + "converted.wav' --bank '" +
                                     dir + name + "'");
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("converted in memory"), std::string::npos) << run.output;
        std::vector<uint8_t> wav;
        ASSERT_TRUE(read_file(dir + "converted.wav", wav, error)) << error;
        int peak = 0;
        for (size_t i = 44; i + 1 < wav.size(); i += 2)
            peak = std::max(peak, abs((int16_t)(wav[i] | wav[i + 1] << 8)));
        EXPECT_GT(peak, 1000) << name;
    }
}

} // namespace
