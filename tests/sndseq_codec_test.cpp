// The sound sequence codec: item assembly, durations, block-aligned cutting and padding,
// repeats, volumes, and reads bounded by the content.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <memory>

#include "authoring/adpcm_encoder.h"
#include "authoring/speex_encoder.h"
#include "codec/codec.h"
#include "codec/platform.h"
#include "midi/midiplayer_internal.h"
#include "soundseq/sndseq_codec.h"
#include "speex/speex_codec.h"
#include "support/codec_bank.h"
#include "support/midi_fixtures.h"

namespace {

struct Record {
    uint32_t tag, value;
};

void put_le32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; i++)
        out.push_back((uint8_t)(v >> (8 * i)));
}

// "audio/soundseq", two spare bytes, RecordBytes (8 per record unless given), the records,
// then the payload. Item offsets into the payload start at payload_offset(record count).
std::vector<uint8_t> sequence(const std::vector<Record>& records, const std::vector<uint8_t>& payload = {},
                              uint32_t record_bytes = UINT32_MAX) {
    std::vector<uint8_t> out(SNDSEQ_TAG_TEXT, SNDSEQ_TAG_TEXT + SNDSEQ_TAG_TEXT_BYTES);
    out.push_back(0);
    out.push_back(0);
    put_le32(out, record_bytes == UINT32_MAX ? (uint32_t)(8 * records.size()) : record_bytes);
    for (const Record& r : records) {
        put_le32(out, r.tag);
        put_le32(out, r.value);
    }
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}
uint32_t payload_offset(size_t records) {
    return (uint32_t)(SNDSEQ_HEADER_BYTES + 8 * records);
}

// 20 frames (400 ms) of a 300 Hz tone as a Speex stream, one frame per chunk.
const std::vector<uint8_t>& speex_item() {
    static const std::vector<uint8_t> stream = [] {
        std::vector<int16_t> tone(20 * SPEEX_FRAME_SAMPLES);
        for (size_t i = 0; i < tone.size(); i++)
            tone[i] = (int16_t)((i % 27 < 13) ? 4000 : -4000);
        std::vector<uint8_t> out;
        std::string error;
        kestrel::encode_speex_stream(tone, {1, 8}, out, error);
        return out;
    }();
    return stream;
}

// Half a second of a 440 Hz tone as ADPCM content at 16000 Hz.
std::vector<uint8_t> adpcm_content(uint16_t rate) {
    std::vector<int16_t> tone(8000);
    for (size_t i = 0; i < tone.size(); i++)
        tone[i] = (int16_t)(8000 * sin(2 * M_PI * 440.0 * (double)i / 16000.0));
    kestrel::AdpcmContentSpec layout;
    layout.sample_rate = rate;
    return kestrel::adpcm_build_content(layout, kestrel::adpcm_encode(tone));
}

// Content that no codec accepts.
const std::vector<uint8_t> NOT_CONTENT = {'n', 'o', 't', ' ', 'c', 'o', 'n', 't',
                                          'e', 'n', 't', '.', '.', '.', '.', '.'};

using Block = std::vector<int16_t>;

bool silent(const Block& block) {
    return std::all_of(block.begin(), block.end(), [](int16_t s) { return s == 0; });
}

// An instance opened through the framework over an exactly sized heap copy of its content
// (so an over-read shows under ASan), with the content's length known as for a file.
class Opened {
  public:
    explicit Opened(const std::vector<uint8_t>& content, bool length_known = true) {
        data.reset(new uint8_t[content.size()]);
        memcpy(data.get(), content.data(), content.size());
        info.ContentLength = length_known ? (uint32_t)content.size() : 0;
        info.BlockSamples = 2000;
        const uint8_t index = codec_probe(data.get(), 14);
        if (index)
            instance = codec_create(index, data.get(), &info);
    }
    ~Opened() { codec_destroy(instance); }

    Block render(uint16_t n = 2000) {
        codec_render(instance, buffer.data(), n);
        return Block(buffer.begin(), buffer.begin() + n);
    }
    bool finished() const { return instance->Caps->IsFinished(instance->State); }
    // Renders blocks until the content reports finished (at most limit blocks).
    std::vector<Block> play(uint16_t n = 2000, size_t limit = 10000) {
        std::vector<Block> blocks;
        while (!finished() && blocks.size() < limit)
            blocks.push_back(render(n));
        return blocks;
    }
    int64_t control(uint16_t command) { return instance->Caps->Control(instance->State, command, 0, 0); }
    SoundSequence* sequence() const { return (SoundSequence*)instance->State; }

    std::unique_ptr<uint8_t[]> data;
    CodecStreamInfo info = {};
    CodecInstance* instance = nullptr;
    // One buffer for every call, with room for the conversion's two scratch samples and for the
    // samples a nested MIDI item writes past the block and takes back at the next call.
    std::vector<int16_t> buffer = std::vector<int16_t>(2000 + 2 + 2 * MIDI_MAX_FRAME_SAMPLES);
};

class SoundSequenceCodec : public ::testing::Test {
  protected:
    void SetUp() override { start_bytes = mem_current_bytes(); }
    void TearDown() override { EXPECT_EQ(mem_current_bytes(), start_bytes) << "sequence memory leaked"; }
    uint32_t start_bytes = 0;
};

TEST_F(SoundSequenceCodec, IsRegistryPositionFourRenderingTheOutputRate) {
    Opened seq(sequence({{SNDSEQ_TAG_SILENCE, 100}}));
    ASSERT_NE(seq.instance, nullptr);
    EXPECT_EQ(seq.instance->CodecIndex, CODEC_INDEX_SNDSEQ);
    EXPECT_EQ(seq.info.Flags, 0x02u);
    EXPECT_EQ(seq.instance->NativeRate, 40000);

    // Tag 7 asks for CODEC_FLAG_BIT7 in the caller's stream description.
    Opened flagged(sequence({{SNDSEQ_TAG_STREAM_FLAG, 0x101}, {SNDSEQ_TAG_SILENCE, 100}}));
    EXPECT_EQ(flagged.info.Flags, 0x82u);
    EXPECT_EQ(flagged.sequence()->StreamFlag, 1);
}

// Blocks a Speex stream plays for on its own through the framework (it ends inside its last
// block): the reference for how long a Speex item lasts.
size_t solo_speex_blocks() {
    Opened solo(speex_item());
    return solo.play().size();
}

// The total duration at create, and how many 2000-sample (50 ms) blocks the sequence plays.
TEST_F(SoundSequenceCodec, DurationsRepeatsCutsAndPadding) {
    const size_t speex_blocks = solo_speex_blocks();
    ASSERT_EQ(speex_blocks, 9u); // 3361 of 8000 Hz: 401 + 8 x 400 samples asked
    const uint32_t one = payload_offset(1), two = payload_offset(2), three = payload_offset(3);
    const struct {
        const char* what;
        std::vector<Record> records;
        const std::vector<uint8_t>* payload;
        uint32_t total_ms;
        size_t blocks;
    } cases[] = {
        {"silence with 2 repeats", {{6, 2}, {4, 500}}, nullptr, 1500, 30},
        {"content plays until it ends", {{1, one}}, &speex_item(), 0, speex_blocks},
        {"content with 2 repeats plays three times", {{6, 2}, {1, two}}, &speex_item(), 0, 3 * speex_blocks},
        {"fixed duration cuts content", {{3, 300}, {1, two}}, &speex_item(), 300, 6},
        {"fixed duration pads content", {{3, 1000}, {1, two}}, &speex_item(), 1000, 20},
        {"padded content repeated", {{3, 1000}, {6, 1}, {1, three}}, &speex_item(), 2000, 40},
        {"duration after the last item counts but plays nothing", {{4, 100}, {3, 700}}, nullptr, 800, 2},
        {"unaccepted content with a fixed duration is silence", {{3, 500}, {1, two}}, &NOT_CONTENT, 500, 10},
        {"two items", {{4, 250}, {1, two}}, &speex_item(), 250, 5 + speex_blocks},
    };
    for (const auto& c : cases) {
        Opened seq(sequence(c.records, c.payload ? *c.payload : std::vector<uint8_t>{}));
        ASSERT_NE(seq.instance, nullptr) << c.what;
        EXPECT_EQ(seq.control(CODEC_CTRL_GET_DURATION), c.total_ms) << c.what;
        const std::vector<Block> blocks = seq.play();
        EXPECT_EQ(blocks.size(), c.blocks) << c.what;
        EXPECT_EQ(seq.control(CODEC_CTRL_GET_POSITION), 50 * (int64_t)c.blocks) << c.what;
    }
}

// A Speex item plays exactly as the stream does on its own, cut after the block that reaches
// the fixed duration, or followed by silence to it; blocks count n / 40 whole milliseconds.
TEST_F(SoundSequenceCodec, ItemsEndAtBlockBoundaries) {
    Opened solo(speex_item());
    const std::vector<Block> alone = solo.play();

    Opened cut(sequence({{3, 300}, {1, payload_offset(3)}, {4, 100}}, speex_item()));
    std::vector<Block> blocks = cut.play();
    ASSERT_EQ(blocks.size(), 8u);
    for (size_t b = 0; b < 6; b++)
        EXPECT_EQ(blocks[b], alone[b]) << "block " << b;
    EXPECT_TRUE(silent(blocks[6]) && silent(blocks[7]));

    Opened padded(sequence({{3, 1000}, {1, payload_offset(2)}}, speex_item()));
    blocks = padded.play();
    ASSERT_EQ(blocks.size(), 20u);
    for (size_t b = 0; b < alone.size(); b++)
        EXPECT_EQ(blocks[b], alone[b]) << "block " << b;
    for (size_t b = alone.size(); b < blocks.size(); b++)
        EXPECT_TRUE(silent(blocks[b])) << "block " << b;

    // 1500 samples count 37 ms: 300 ms elapse in the ninth block.
    Opened odd(sequence({{4, 300}}));
    EXPECT_EQ(odd.play(1500).size(), 9u);
    EXPECT_EQ(odd.control(CODEC_CTRL_GET_POSITION), 9 * 37);
    // 30 samples count 0 ms: neither position nor duration advances.
    Opened tiny(sequence({{4, 300}}));
    tiny.play(30, 100);
    EXPECT_FALSE(tiny.finished());
    EXPECT_EQ(tiny.control(CODEC_CTRL_GET_POSITION), 0);
}

TEST_F(SoundSequenceCodec, RepeatsResetTheSameNestedInstance) {
    Opened seq(sequence({{6, 1}, {5, 2684355 / 2}, {1, payload_offset(3)}}, speex_item()));
    seq.render();
    CodecInstance* first = seq.sequence()->Sub;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Volume, 8191);
    codec_set_volume(seq.instance, 4096); // applies only to instances created later
    for (size_t b = 1; b < 12; b++) {
        seq.render();
        EXPECT_EQ(seq.sequence()->Sub, first) << "block " << b;
    }
    EXPECT_EQ(first->Volume, 8191);
    EXPECT_EQ(seq.sequence()->ItemRepeats, 0);
}

// Tag 5: item volume (Value x 100) >> 14 in unsigned 32 bits, kept to 16 bits; the nested
// instance plays at (sequence volume x item volume) >> 14.
TEST_F(SoundSequenceCodec, VolumeValues) {
    const struct {
        uint32_t value;
        uint16_t sequence_volume;
        uint16_t nested_volume;
    } cases[] = {
        {16384, 16384, 100},
        {2684355, 16384, 16384},
        {2684354, 16384, 16383},
        {0, 16384, 0},
        {2684355, 8192, 8192},
        {2684355 * 2, 16384, 32768},
        {42949673, 16384, 0},     // x 100 wraps to 4 in 32
                                  // bits
        {10737255, 32768, 65534}, // item volume 65535: 131070 kept to 16 bits
    };
    for (const auto& c : cases) {
        Opened seq(sequence({{5, c.value}, {1, payload_offset(2)}}, speex_item()));
        codec_set_volume(seq.instance, c.sequence_volume);
        seq.render();
        ASSERT_NE(seq.sequence()->Sub, nullptr);
        EXPECT_EQ(seq.sequence()->Sub->Volume, c.nested_volume) << "value " << c.value;
    }
    // Without tag 5 the item plays at the sequence volume.
    Opened plain(sequence({{1, payload_offset(1)}}, speex_item()));
    plain.render();
    EXPECT_EQ(plain.sequence()->Sub->Volume, 16384);
}

TEST_F(SoundSequenceCodec, ResetRestartsPositionAndKeepsDuration) {
    Opened seq(sequence({{4, 200}, {3, 400}, {1, payload_offset(3)}}, speex_item()));
    const std::vector<Block> first = seq.play();
    EXPECT_EQ(seq.control(CODEC_CTRL_GET_POSITION), 600);
    codec_reset(seq.instance);
    EXPECT_EQ(seq.control(CODEC_CTRL_GET_POSITION), 0);
    EXPECT_EQ(seq.control(CODEC_CTRL_GET_DURATION), 600);
    EXPECT_FALSE(seq.finished());
    seq.render();
    EXPECT_EQ(seq.control(CODEC_CTRL_GET_POSITION), 50);
    EXPECT_EQ(seq.play().size() + 1, first.size());
}

// ADPCM content states its own duration, which the sequence adds up; each play of a nested
// item renders exactly as the content does on its own.
TEST_F(SoundSequenceCodec, NestedAdpcmItems) {
    const std::vector<uint8_t> adpcm = adpcm_content(16000);
    Opened solo(adpcm);
    ASSERT_NE(solo.instance, nullptr);
    ASSERT_EQ(solo.instance->CodecIndex, CODEC_INDEX_ADPCM);
    ASSERT_EQ(solo.control(CODEC_CTRL_GET_DURATION), 500);
    const std::vector<Block> alone = solo.play();
    ASSERT_EQ(alone.size(), 10u);

    Opened thrice(sequence({{6, 2}, {1, payload_offset(2)}}, adpcm));
    EXPECT_EQ(thrice.control(CODEC_CTRL_GET_DURATION), 1500);
    const std::vector<Block> blocks = thrice.play();
    ASSERT_EQ(blocks.size(), 3 * alone.size());
    for (size_t b = 0; b < blocks.size(); b++)
        EXPECT_EQ(blocks[b], alone[b % alone.size()]) << "block " << b;

    Opened cut(sequence({{3, 200}, {1, payload_offset(2)}}, adpcm));
    EXPECT_EQ(cut.control(CODEC_CTRL_GET_DURATION), 200);
    EXPECT_EQ(cut.play().size(), 4u);

    Opened padded(sequence({{3, 1000}, {1, payload_offset(2)}}, adpcm));
    EXPECT_EQ(padded.control(CODEC_CTRL_GET_DURATION), 1000);
    EXPECT_EQ(padded.play().size(), 20u);

    // ADPCM then Speex, with ADPCM at a rate its codec refuses between them (skipped).
    std::vector<uint8_t> payload = adpcm;
    const uint32_t speex_at = payload_offset(3) + (uint32_t)payload.size();
    payload.insert(payload.end(), speex_item().begin(), speex_item().end());
    const uint32_t refused_at = payload_offset(3) + (uint32_t)payload.size();
    const std::vector<uint8_t> odd_rate = adpcm_content(12345);
    payload.insert(payload.end(), odd_rate.begin(), odd_rate.end());
    Opened mixed(sequence({{1, payload_offset(3)}, {1, refused_at}, {1, speex_at}}, payload));
    EXPECT_EQ(mixed.control(CODEC_CTRL_GET_DURATION), 500) << "Speex states no duration";
    EXPECT_EQ(mixed.play().size(), alone.size() + solo_speex_blocks());
}

// Two sequences open at the same time, one with an ADPCM item (rate converted, at a volume),
// the other with a MIDI item (direct), rendered block by block in turn: each plays exactly as
// it does alone.
TEST_F(SoundSequenceCodec, SequencesOpenTogetherPlayAsAlone) {
    const InstalledCodecBank bank;
    const std::vector<uint8_t> adpcm = sequence({{5, 1342177}, {1, payload_offset(2)}}, adpcm_content(16000));
    const std::vector<uint8_t> midi =
        sequence({{1, payload_offset(1)}},
                 smf(0, 96, {mtrk({0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00})}));
    std::vector<std::vector<Block>> alone;
    for (const auto* content : {&adpcm, &midi}) {
        Opened solo(*content);
        alone.push_back(solo.play());
        ASSERT_GT(alone.back().size(), 5u);
        ASSERT_FALSE(silent(alone.back()[1]));
    }
    Opened first(adpcm);
    Opened second(midi);
    std::vector<Block> together[2];
    while (!first.finished() || !second.finished()) {
        if (!first.finished())
            together[0].push_back(first.render());
        if (!second.finished())
            together[1].push_back(second.render());
        ASSERT_LT(together[0].size() + together[1].size(), 100u);
    }
    EXPECT_EQ(together[0], alone[0]);
    EXPECT_EQ(together[1], alone[1]);
}

// A MIDI item: its duration counts, it plays as it does alone, repeated and cut.
TEST_F(SoundSequenceCodec, NestedMidiItems) {
    const InstalledCodecBank bank;
    // Division 96 at the default tempo: two notes of 48 ticks, 504 ms in all.
    const Bytes song = smf(0, 96, {mtrk({0x00, 0x90, 60,   100,  0x30, 0x80, 60,   0,    0x00, 0x90,
                                         67,   100,  0x30, 0x80, 67,   0,    0x00, 0xFF, 0x2F, 0x00})});
    Opened solo(song);
    ASSERT_NE(solo.instance, nullptr);
    ASSERT_EQ(solo.instance->CodecIndex, CODEC_INDEX_MIDI);
    ASSERT_EQ(solo.control(CODEC_CTRL_GET_DURATION), 504);
    const std::vector<Block> alone = solo.play();
    ASSERT_EQ(alone.size(), 11u);
    ASSERT_FALSE(silent(alone[0]));

    Opened twice(sequence({{6, 1}, {1, payload_offset(2)}}, song));
    EXPECT_EQ(twice.control(CODEC_CTRL_GET_DURATION), 1008);
    const std::vector<Block> blocks = twice.play();
    ASSERT_EQ(blocks.size(), 2 * alone.size());
    for (size_t b = 0; b < blocks.size(); b++)
        EXPECT_EQ(blocks[b], alone[b % alone.size()]) << "block " << b;

    Opened cut(sequence({{3, 200}, {1, payload_offset(2)}}, song));
    EXPECT_EQ(cut.control(CODEC_CTRL_GET_DURATION), 200);
    const std::vector<Block> cut_blocks = cut.play();
    ASSERT_EQ(cut_blocks.size(), 4u);
    for (size_t b = 0; b < cut_blocks.size(); b++)
        EXPECT_EQ(cut_blocks[b], alone[b]) << "block " << b;
}

// Items that cannot play and have no fixed duration are skipped rather than played as
// silence without end: content no codec accepts, a sequence nested in a sequence, an offset
// outside the content, a memory address in file content, silence of 0 ms.
TEST_F(SoundSequenceCodec, UnplayableItemsWithoutDurationAreSkipped) {
    const uint32_t speex_at = payload_offset(4);
    const struct {
        const char* what;
        Record record;
        bool keeps_duration; // false where the record itself sets the duration to 0
    } cases[] = {
        {"content no codec accepts", {1, speex_at + (uint32_t)speex_item().size()}, true},
        {"the sequence itself", {1, 0}, true},
        {"offset past the content", {1, 0x7fffffff}, true},
        {"memory address in file content", {8, 0x1000}, true},
        {"silence of 0 ms", {4, 0}, false},
    };
    std::vector<uint8_t> payload = speex_item();
    payload.insert(payload.end(), NOT_CONTENT.begin(), NOT_CONTENT.end());
    const size_t speex_blocks = solo_speex_blocks();
    for (const auto& c : cases) {
        // The unplayable item sits between two Speex items, without and with a fixed duration
        // (tag 99 is ignored and keeps the record counts equal).
        Opened skipped(sequence({{1, speex_at}, {99, 0}, c.record, {1, speex_at}}, payload));
        EXPECT_EQ(skipped.play().size(), 2 * speex_blocks) << c.what;
        EXPECT_EQ(skipped.control(CODEC_CTRL_GET_DURATION), 0) << c.what;

        Opened timed(sequence({{1, speex_at}, {3, 300}, c.record, {1, speex_at}}, payload));
        const std::vector<Block> blocks = timed.play();
        EXPECT_EQ(blocks.size(), 2 * speex_blocks + (c.keeps_duration ? 6 : 0)) << c.what;
        EXPECT_EQ(timed.control(CODEC_CTRL_GET_DURATION), c.keeps_duration ? 300 : 0) << c.what;
        if (c.keeps_duration) {
            for (size_t b = speex_blocks; b < speex_blocks + 6; b++)
                EXPECT_TRUE(silent(blocks[b])) << c.what << " block " << b;
        }
    }
}

// With the content's length known, the record area and every item are read inside it; each
// nested instance is told the bytes left from its item to the content's end.
TEST_F(SoundSequenceCodec, ReadsStayInsideTheContent) {
    // A record area that claims more than the content holds is cut to whole records in it.
    Opened cut(sequence({{4, 100}, {4, 100}}, {}, 1000));
    EXPECT_EQ(cut.sequence()->RecordCount, 2);
    EXPECT_EQ(cut.play().size(), 4u);

    // Fewer than 8 record bytes, or no room for the header: no items, finished at once.
    Opened empty(sequence({{4, 100}}, {}, 7));
    EXPECT_TRUE(empty.finished());
    std::vector<uint8_t> header_cut = sequence({{4, 100}});
    header_cut.resize(18);
    Opened short_header(header_cut);
    EXPECT_TRUE(short_header.finished());

    // A Speex stream of 9 bytes at the very end: probed from a padded copy, opened with the
    // nine bytes as its length.
    const std::vector<uint8_t> tiny_speex = {'R', 'A', 'W', 'S', 'P', 'X', 0, 1, 0};
    Opened tail(sequence({{3, 100}, {1, payload_offset(2)}}, tiny_speex));
    tail.render(30); // short enough that the stream has not ended yet
    ASSERT_NE(tail.sequence()->Sub, nullptr);
    EXPECT_EQ(tail.sequence()->Sub->CodecIndex, CODEC_INDEX_SPEEX);
    EXPECT_EQ(tail.sequence()->Sub->StreamInfo->ContentLength, 9u);
    EXPECT_NE(tail.sequence()->Sub->StreamInfo, &tail.info) << "the playing item has its own description";
    EXPECT_EQ(tail.play().size(), 2u);

    // Tag 2 shows no more than the bytes left to the probes.
    Opened probe_length(sequence({{2, 60000}, {1, payload_offset(2)}}, speex_item()));
    probe_length.render();
    ASSERT_NE(probe_length.sequence()->Sub, nullptr);
    EXPECT_EQ(probe_length.sequence()->Sub->StreamInfo->ContentLength, speex_item().size());
}

// A sequence assembled in memory (its length unknown) follows tag 8 addresses. On a 64-bit
// host the address must lie in the lowest 4 GiB, so the item's content is mapped there.
TEST_F(SoundSequenceCodec, MemorySequenceFollowsContentAddresses) {
    const std::vector<uint8_t>& item = speex_item();
    void* low =
        mmap(nullptr, item.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    ASSERT_NE(low, MAP_FAILED);
    memcpy(low, item.data(), item.size());
    {
        Opened seq(sequence({{6, 1}, {8, (uint32_t)(uintptr_t)low}}), false);
        EXPECT_EQ(seq.play().size(), 2 * solo_speex_blocks());
    }
    munmap(low, item.size());
}

} // namespace
