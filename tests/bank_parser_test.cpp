// The sound bank parser over small images built here: what it records, where it must skip,
// and that hostile sizes and counts never take it outside the image.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "authoring/dls_writer.h"
#include "bank/riffparser.h"
#include "codec/fixed_point.h"
#include "codec/platform.h"

using kestrel::DlsCollection;
using kestrel::DlsConnection;
using kestrel::DlsInstrument;
using kestrel::DlsLayout;
using kestrel::DlsRegion;
using kestrel::DlsSample;
using kestrel::DlsWave;
using kestrel::put_le16;
using kestrel::put_le32;
using kestrel::RiffBuilder;

namespace {

// A bank loaded the way the MIDI codec does it: an unzeroed allocation handed to bank_load.
// The image is copied into a buffer of exactly form size + 8 bytes, so that the sanitizers
// catch any read beyond what the host promises.
struct LoadedBank {
    std::unique_ptr<uint8_t[]> image;
    SoundBank* bank = nullptr;
    int32_t result = 0;

    explicit LoadedBank(const std::vector<uint8_t>& bytes) {
        const size_t length = bytes.size() >= 8 ? fx_le32(bytes.data() + 4) + (size_t)8 : bytes.size();
        image.reset(new uint8_t[length]);
        memcpy(image.get(), bytes.data(), std::min(length, bytes.size()));
        bank = (SoundBank*)MEM_ALLOC(sizeof(SoundBank));
        memset(bank, 0xa5, sizeof(SoundBank));
        result = bank_load(bank, image.get());
    }
    ~LoadedBank() { bank_free(bank); }
    uint32_t offset(const uint8_t* p) const { return (uint32_t)(p - image.get()); }
};

std::vector<uint8_t> bytes_of(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        put_le32(out, w);
    return out;
}

std::vector<uint8_t> insh(uint32_t regions, uint32_t bank, uint32_t program) {
    return bytes_of({regions, bank, program});
}

std::vector<uint8_t> rgnh(uint16_t low, uint16_t high, uint16_t key_group = 0) {
    std::vector<uint8_t> out;
    for (uint16_t v : {low, high, (uint16_t)0, (uint16_t)127, (uint16_t)0, key_group})
        put_le16(out, v);
    return out;
}

std::vector<uint8_t> wlnk(uint32_t pool_index) {
    return bytes_of({0, 1, pool_index});
}

std::vector<uint8_t> wsmp(uint32_t pitch_factor_be = 0) {
    std::vector<uint8_t> out = bytes_of({20, 60, 0});
    kestrel::put_be32(out, pitch_factor_be);
    put_le32(out, 0); // no loop
    return out;
}

std::vector<uint8_t> fmt8(uint32_t rate) {
    std::vector<uint8_t> out;
    put_le16(out, 1);
    put_le16(out, 1);
    put_le32(out, rate);
    put_le32(out, rate);
    put_le16(out, 1);
    put_le16(out, 8);
    return out;
}

std::vector<uint8_t> art1(uint16_t destination, int32_t scale) {
    std::vector<uint8_t> out = bytes_of({8, 1});
    put_le16(out, 0);
    put_le16(out, 0);
    put_le16(out, destination);
    put_le16(out, 0);
    kestrel::put_be32(out, (uint32_t)scale);
    return out;
}

// A wave list "fmt ", "data" (of data_bytes), "wsmp".
void wave_list(RiffBuilder& riff, uint32_t data_bytes) {
    riff.begin_list("wave");
    riff.chunk("fmt ", fmt8(11025));
    riff.chunk("data", std::vector<uint8_t>(data_bytes, 0x10));
    riff.chunk("wsmp", wsmp());
    riff.end_list();
}

// Everything the parser records, through an image with two instruments, three waves and
// both levels of articulation.
TEST(BankParser, IndexesInstrumentsRegionsAndWaves) {
    DlsCollection c;
    DlsInstrument piano{
        "piano", 0, 0, {}, std::vector<DlsConnection>{{0, 0, kestrel::DLS_DST_EG1_RELEASE, 0, 300}}};
    piano.regions.push_back({0, 59, 0, 127, 0, std::nullopt, 0, std::nullopt});
    DlsSample second;
    second.pitch_factor = 0x00123456;
    piano.regions.push_back({60, 127, 0, 127, 0, second, 1, std::vector<DlsConnection>{{}}});
    DlsInstrument drums{"drums", 0x80000000u, 0, {}, std::nullopt};
    drums.regions.push_back({35, 81, 0, 127, 2, std::nullopt, 2, std::nullopt});
    c.instruments = {piano, drums};
    for (uint32_t n : {5u, 6u, 7u})
        c.waves.push_back({"w", 8000 + n, 8, std::vector<uint8_t>(n, (uint8_t)n), {}});
    const std::vector<uint8_t> image = kestrel::dls_write(c, DlsLayout::Player);

    const uint32_t base = mem_current_bytes();
    {
        LoadedBank b(image);
        ASSERT_EQ(b.result, 1);
        const SoundBank& bank = *b.bank;
        EXPECT_EQ(bank.Image, b.image.get());
        EXPECT_EQ(bank.RiffSize + 8, image.size());
        EXPECT_EQ(bank.Cursor, image.size());
        ASSERT_EQ(bank.InstrumentCount, 2);
        ASSERT_EQ(bank.WaveCount, 3);

        const BankInstrument& p = *bank.Instruments[0];
        EXPECT_EQ(fx_le32(p.Header), 2u);
        ASSERT_EQ(p.RegionCount, 2);
        ASSERT_NE(p.Articulation, nullptr);
        EXPECT_EQ(fx_be32(p.Articulation + 8 + 8), 300u);
        EXPECT_EQ(fx_le16(p.Regions[0].Header + 2), 59);
        EXPECT_EQ(fx_le16(p.Regions[1].Header), 60);
        // Only the second region has its own "wsmp" and its own "lart".
        EXPECT_EQ(p.Regions[0].Sample, nullptr);
        ASSERT_NE(p.Regions[1].Sample, nullptr);
        EXPECT_EQ(fx_be32(p.Regions[1].Sample + 12), 0x00123456u);
        EXPECT_EQ(p.Regions[0].Articulation, nullptr);
        EXPECT_NE(p.Regions[1].Articulation, nullptr);
        EXPECT_EQ(fx_le32(p.Regions[1].WaveLink + 8), 1u);

        const BankInstrument& d = *bank.Instruments[1];
        EXPECT_EQ(fx_le32(d.Header + 4), BANK_DRUM_BANK);
        ASSERT_EQ(d.RegionCount, 1);
        EXPECT_EQ(d.Regions[0].Header[10], 2);
        EXPECT_EQ(d.Articulation, nullptr);

        ASSERT_NE(bank.PoolTable, nullptr);
        EXPECT_EQ(bank.PoolCues, bank.PoolTable + 8);
        EXPECT_EQ(fx_le32(bank.PoolTable + 4), 3u);
        for (uint32_t i = 0; i < 3; i++) {
            EXPECT_EQ(fx_le32(bank.PoolCues + 4 * i), i);
            EXPECT_EQ(bank.Waves[i].DataSize, 5 + i);
            EXPECT_EQ(bank.Waves[i].Data[0], 5 + i);
            EXPECT_EQ(fx_le16(bank.Waves[i].Format + 4), 8005 + i);
        }
        // The index is exactly: the record, the instrument table, two instruments with their
        // regions and a wave table of three entries.
        const uint32_t expected = sizeof(SoundBank) + 2 * sizeof(BankInstrument*) +
                                  2 * sizeof(BankInstrument) + 3 * sizeof(BankRegion) + 3 * sizeof(BankWave);
        EXPECT_EQ(mem_current_bytes() - base, expected);
    }
    EXPECT_EQ(mem_current_bytes(), base);
}

TEST(BankParser, EmptyAndRefusedImages) {
    const std::vector<uint8_t> form4 = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'D', 'L', 'S', ' '};
    LoadedBank empty(form4);
    EXPECT_EQ(empty.result, 1);
    EXPECT_EQ(empty.bank->InstrumentCount, 0);
    EXPECT_EQ(empty.bank->WaveCount, 0);
    EXPECT_EQ(empty.bank->Instruments, nullptr);
    EXPECT_EQ(empty.bank->PoolTable, nullptr);

    std::vector<uint8_t> rifx = form4;
    rifx[3] = 'X';
    LoadedBank refused(rifx);
    EXPECT_EQ(refused.result, 0);
    EXPECT_EQ(refused.bank->InstrumentCount, 0);
    EXPECT_EQ(refused.bank->WaveCount, 0);
    EXPECT_NE(refused.bank->Waves, nullptr); // stays allocated until bank_free
}

// Odd chunk sizes are followed by a pad byte, at the top level and inside lists.
TEST(BankParser, SkipsPadBytes) {
    RiffBuilder riff;
    riff.begin_list("DLS ");
    riff.chunk("odd1", {1, 2, 3});
    riff.chunk("colh", bytes_of({1}));
    riff.begin_list("lins");
    riff.begin_list("ins ");
    riff.chunk("INAM", {'p', 'n', 'o', 0, 'x'});
    riff.chunk("insh", insh(0, 0, 7));
    riff.end_list();
    riff.end_list();
    riff.begin_list("wvpl");
    riff.begin_list("wave");
    riff.chunk("fmt ", fmt8(22050));
    riff.chunk("data", {1, 2, 3});
    riff.chunk("wsmp", wsmp());
    riff.end_list();
    riff.end_list();
    riff.end_list();
    const std::vector<uint8_t>& image = riff.bytes();
    ASSERT_EQ(image[12 + 8 + 3], 0); // the pad byte after "odd1"

    LoadedBank b(image);
    ASSERT_EQ(b.bank->InstrumentCount, 1);
    EXPECT_EQ(b.bank->Instruments[0]->Header[8], 7);
    ASSERT_EQ(b.bank->WaveCount, 1);
    EXPECT_EQ(b.bank->Waves[0].DataSize, 3u);
    EXPECT_EQ(b.offset(b.bank->Instruments[0]->Header) % 2, 0u);
}

// WaveBytes counts each wave list with its header: list sizes 100 and 200 give 316.
TEST(BankParser, WaveBytesCountsWholeWaveLists) {
    RiffBuilder riff;
    riff.begin_list("DLS ");
    riff.begin_list("wvpl");
    wave_list(riff, 36);  // 4 + (8 + 16) + (8 + 36) + (8 + 20) = 100
    wave_list(riff, 136); // 200
    riff.end_list();
    riff.end_list();
    LoadedBank b(riff.bytes());
    EXPECT_EQ(b.bank->WaveCount, 2);
    EXPECT_EQ(b.bank->WaveBytes, 316u);
}

// Regions find their instrument two lists up; chunks out of place are ignored.
TEST(BankParser, MatchesRegionsToTheirInstrument) {
    RiffBuilder riff;
    riff.begin_list("DLS ");
    riff.chunk("colh", bytes_of({3}));
    riff.begin_list("lins");
    riff.begin_list("ins ");
    riff.chunk("insh", insh(2, 0, 1));
    riff.begin_list("lrgn");
    riff.begin_list("rgn ");
    riff.chunk("rgnh", rgnh(0, 63));
    riff.chunk("wlnk", wlnk(0));
    riff.end_list();
    riff.begin_list("rgn ");
    riff.chunk("rgnh", rgnh(64, 127));
    riff.chunk("wsmp", wsmp(0x4000));
    riff.chunk("wlnk", wlnk(1));
    riff.end_list();
    riff.begin_list("rgn "); // beyond the two announced regions
    riff.chunk("rgnh", rgnh(0, 127));
    riff.end_list();
    riff.end_list();
    riff.end_list();
    riff.begin_list("ins "); // an instrument list without "insh": its regions match nothing
    riff.begin_list("lrgn");
    riff.begin_list("rgn ");
    riff.chunk("rgnh", rgnh(0, 127));
    riff.end_list();
    riff.end_list();
    riff.end_list();
    riff.chunk("insh", insh(1, 0, 9)); // directly inside "lins": not an instrument
    riff.end_list();
    riff.chunk("rgnh", rgnh(0, 127)); // at the top level: no region
    riff.end_list();

    LoadedBank b(riff.bytes());
    ASSERT_EQ(b.bank->InstrumentCount, 1);
    const BankInstrument& i = *b.bank->Instruments[0];
    ASSERT_EQ(i.RegionCount, 2);
    EXPECT_EQ(i.Regions[0].Sample, nullptr);
    ASSERT_NE(i.Regions[1].Sample, nullptr);
    EXPECT_EQ(fx_be32(i.Regions[1].Sample + 12), 0x4000u);
    EXPECT_EQ(fx_le32(i.Regions[0].WaveLink + 8), 0u);
    EXPECT_EQ(fx_le32(i.Regions[1].WaveLink + 8), 1u);
}

// Hostile sizes and counts: each image is cut to form size + 8 bytes, so any read beyond it
// is caught by the sanitizers; the index stays within its limits.
TEST(BankParser, StaysInsideHostileImages) {
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        int32_t instruments;
        uint16_t waves;
    };
    std::vector<Case> cases;
    auto form = [](const std::function<void(RiffBuilder&)>& body) {
        RiffBuilder riff;
        riff.begin_list("DLS ");
        body(riff);
        riff.end_list();
        return riff.bytes();
    };
    auto one_instrument = [](RiffBuilder& riff, std::vector<uint8_t> header) {
        riff.begin_list("ins ");
        riff.chunk("insh", header);
        riff.begin_list("lrgn");
        riff.begin_list("rgn ");
        riff.chunk("rgnh", rgnh(0, 127));
        riff.end_list();
        riff.end_list();
        riff.end_list();
    };

    // A chunk whose size runs past the form: nothing after it is read.
    std::vector<uint8_t> past = form([](RiffBuilder& r) {
        r.chunk("colh", bytes_of({1}));
        r.raw(bytes_of({0x68736e69 /* insh */, 0x7ffffff0, 1, 0, 0}));
    });
    cases.push_back({"chunk past the form", past, 0, 0});

    // A list whose size runs past the form ends with the form.
    std::vector<uint8_t> long_list = form([&](RiffBuilder& r) {
        r.chunk("colh", bytes_of({1}));
        r.raw(bytes_of({0x5453494c /* LIST */, 0xfffffff0, 0x20736e69 /* ins */}));
        r.chunk("insh", insh(1, 0, 0));
    });
    cases.push_back({"list past the form", long_list, 1, 0});

    // A list size below 4 still spans its type.
    std::vector<uint8_t> short_list = form([](RiffBuilder& r) {
        r.raw(bytes_of({0x5453494c, 0, 0x65766177 /* wave */}));
        r.chunk("fmt ", fmt8(8000));
    });
    cases.push_back({"list size 0", short_list, 0, 0});

    // Counts larger than the image can hold.
    cases.push_back({"huge colh and insh counts", form([&](RiffBuilder& r) {
                         r.chunk("colh", bytes_of({0xffffffff}));
                         r.begin_list("lins");
                         one_instrument(r, insh(0xffffffff, 0, 0));
                         r.end_list();
                     }),
                     1, 0});

    // More "insh" than "colh" announced, "insh" before any "colh", a second "colh".
    cases.push_back({"instruments beyond colh", form([&](RiffBuilder& r) {
                         r.begin_list("lins");
                         one_instrument(r, insh(1, 0, 0)); // before colh: dropped
                         r.end_list();
                         r.chunk("colh", bytes_of({1}));
                         r.chunk("colh", bytes_of({5}));
                         r.begin_list("lins");
                         for (int i = 0; i < 3; i++)
                             one_instrument(r, insh(1, 0, (uint32_t)i));
                         r.end_list();
                     }),
                     1, 0});

    // More than 50 waves.
    cases.push_back({"60 waves", form([](RiffBuilder& r) {
                         r.begin_list("wvpl");
                         for (int i = 0; i < 60; i++)
                             wave_list(r, 1);
                         r.end_list();
                     }),
                     0, BANK_MAX_WAVES});

    // Lists nested far deeper than any bank needs.
    cases.push_back({"deep nesting", form([](RiffBuilder& r) {
                         for (int i = 0; i < 40; i++)
                             r.begin_list(i % 2 ? "wave" : "lart");
                         r.chunk("fmt ", fmt8(8000));
                         r.chunk("wsmp", wsmp());
                         for (int i = 0; i < 40; i++)
                             r.end_list();
                     }),
                     0, 0});

    // Chunks too short for the fields the player reads are not recorded.
    cases.push_back({"short chunks", form([&](RiffBuilder& r) {
                         r.chunk("colh", bytes_of({1}));
                         r.chunk("ptbl", bytes_of({8, 5, 0})); // 5 cues announced, 1 present
                         r.begin_list("lins");
                         one_instrument(r, {1, 0, 0, 0});
                         r.end_list();
                         r.begin_list("wvpl");
                         r.begin_list("wave");
                         r.chunk("fmt ", {1, 0, 1, 0});
                         r.chunk("wsmp", {});
                         r.end_list();
                         r.end_list();
                     }),
                     0, 1});

    // Form sizes below the header.
    cases.push_back({"form size 0", {'R', 'I', 'F', 'F', 0, 0, 0, 0}, 0, 0});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t base = mem_current_bytes();
        {
            LoadedBank b(c.image);
            EXPECT_EQ(b.result, 1);
            EXPECT_EQ(b.bank->InstrumentCount, c.instruments);
            EXPECT_EQ(b.bank->WaveCount, c.waves);
            EXPECT_EQ(b.bank->PoolTable, nullptr);
            for (int32_t i = 0; i < b.bank->InstrumentCount; i++)
                EXPECT_LE(b.bank->Instruments[i]->RegionCount, b.bank->Instruments[i]->RegionSlots);
        }
        EXPECT_EQ(mem_current_bytes(), base);
    }
}

// Region and articulation chunks the player would read short are dropped.
TEST(BankParser, DropsChunksShorterThanTheirFields) {
    std::vector<uint8_t> looped_but_short = wsmp();
    looped_but_short[16] = 1; // one loop announced, no loop record
    std::vector<uint8_t> art_overcount = art1(kestrel::DLS_DST_EG1_ATTACK, 5);
    art_overcount[4] = 2; // two connections announced, one present

    RiffBuilder riff;
    riff.begin_list("DLS ");
    riff.chunk("colh", bytes_of({1}));
    riff.begin_list("lins");
    riff.begin_list("ins ");
    riff.chunk("insh", insh(1, 0, 0));
    riff.begin_list("lrgn");
    riff.begin_list("rgn ");
    riff.chunk("rgnh", rgnh(0, 127));
    riff.chunk("wsmp", looped_but_short);
    riff.chunk("wlnk", {0, 0, 0, 0, 0, 0, 0, 0});
    riff.begin_list("lart");
    riff.chunk("art1", art_overcount);
    riff.end_list();
    riff.end_list();
    riff.end_list();
    riff.begin_list("lart");
    riff.chunk("art1", art1(kestrel::DLS_DST_EG1_ATTACK, 5));
    riff.end_list();
    riff.end_list();
    riff.end_list();
    riff.end_list();

    LoadedBank b(riff.bytes());
    ASSERT_EQ(b.bank->InstrumentCount, 1);
    const BankInstrument& i = *b.bank->Instruments[0];
    ASSERT_EQ(i.RegionCount, 1);
    EXPECT_NE(i.Regions[0].Header, nullptr);
    EXPECT_EQ(i.Regions[0].Sample, nullptr);
    EXPECT_EQ(i.Regions[0].WaveLink, nullptr);
    EXPECT_EQ(i.Regions[0].Articulation, nullptr);
    ASSERT_NE(i.Articulation, nullptr);
    EXPECT_EQ(fx_be32(i.Articulation + 16), 5u);
}

} // namespace
