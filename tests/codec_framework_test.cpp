// The codec framework: registry, probing, instance life and volume routing.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>
#include <string.h>

#include "codec/codec.h"
#include "codec/platform.h"
#include "support/test_codec.h"
#include "support/test_hooks.h"

namespace {

// Each test starts from a fresh test codec and empty hook reports, and must end with as many bytes
// in use as it began with.
class CodecFramework : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_test_codec();
        clear_hook_reports();
        start_bytes = mem_current_bytes();
    }
    void TearDown() override {
        // Resets the memory limit that CreateFailsCleanlyWhenMemoryIsRefused lowers before the
        // byte count is compared, so every instance a test creates must be destroyed.
        mem_set_limit(0);
        EXPECT_EQ(mem_current_bytes(), start_bytes) << "instance memory leaked";
    }
    uint32_t start_bytes = 0;
    const uint8_t content[4] = {1, 2, 3, 4};
};

TEST_F(CodecFramework, RegistryHasSixPositionsWithTheirFlags) {
    const uint32_t flags[CODEC_COUNT] = {0x13, 0xc2, 0x42, 0x02, 0x02, 0x102};
    // Positions run from 1 to CODEC_COUNT; each must carry its flags and the Probe, Create and
    // Destroy entries.
    for (uint8_t index = 1; index <= CODEC_COUNT; index++) {
        const CodecCaps* caps = codec_registry_caps(index);
        ASSERT_NE(caps, nullptr);
        EXPECT_EQ(caps->Flags, flags[index - 1]) << "position " << int(index);
        EXPECT_NE(caps->Probe, nullptr);
        EXPECT_NE(caps->Create, nullptr);
        EXPECT_NE(caps->Destroy, nullptr);
    }
    // Index 0 and the index one past the last give no caps, and codec_create refuses them too.
    EXPECT_EQ(codec_registry_caps(0), nullptr);
    EXPECT_EQ(codec_registry_caps(7), nullptr);
    EXPECT_EQ(codec_create(0, content, nullptr), nullptr);
    EXPECT_EQ(codec_create(7, content, nullptr), nullptr);
}

TEST_F(CodecFramework, ProbeOfNullOrUnknownContentIsZero) {
    // Null content probes as no codec.
    EXPECT_EQ(codec_probe(nullptr, 14), 0);
    const uint8_t noise[14] = {'n', 'o', 't', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't', 0, 0, 0};
    // Fourteen bytes matching no tag probe as 0.
    EXPECT_EQ(codec_probe(noise, sizeof noise), 0);
}

// Short content is probed without reading past it (each case sits in a heap block of exactly
// its size, so the sanitizer build sees any over-read), and tags still match when they fit.
TEST_F(CodecFramework, BoundedProbeStaysInsideShortContent) {
    // Tags that fit in the content still match ("SAPI", "RAWSPX", "MThd"), while text cut short of
    // a tag, such as "MTh", probes as 0.
    const struct {
        const char* text;
        uint8_t expected;
    } cases[] = {
        {"auau", 0},
        {"SAPI", CODEC_INDEX_SAPI},
        {"audio/g7", 0},
        {"RAWSPX", CODEC_INDEX_SPEEX},
        {"MThd", CODEC_INDEX_MIDI},
        {"MTh", 0},
        {"a", 0},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes(c.text, c.text + strlen(c.text));
        EXPECT_EQ(codec_probe_bounded(bytes.data(), 14, (uint32_t)bytes.size()), c.expected) << c.text;
    }
    // Null content probes as 0 even with a nonzero allowed length.
    EXPECT_EQ(codec_probe_bounded(nullptr, 14, 4), 0);
}

TEST_F(CodecFramework, CreateWithContentResetsAndSetsUnityVolume) {
    CodecStreamInfo info = {};
    info.Flags = 0xffff0000u; // left over from an earlier stream: must be replaced
    // Caps of the test codec with CODEC_FLAG_BIT1, registry index 3, content, and a stream info to
    // fill.
    CodecInstance* instance = codec_create_with_caps(test_codec_caps(CODEC_FLAG_BIT1), 3, content, &info);
    ASSERT_NE(instance, nullptr);
    // The caps' flags replace whatever the stream info held.
    EXPECT_EQ(info.Flags, CODEC_FLAG_BIT1);
    EXPECT_EQ(instance->State, &test_codec());
    EXPECT_EQ(instance->CodecIndex, 3);
    // 16384 is unity in Q14; with content the codec is reset once and told that volume once.
    EXPECT_EQ(instance->Volume, 16384);
    // The test codec's default rate comes out as 40000.
    EXPECT_EQ(instance->NativeRate, 40000);
    EXPECT_EQ(instance->StreamInfo, &info);
    EXPECT_EQ(test_codec().reset_calls, 1);
    EXPECT_EQ(test_codec().volume_calls, std::vector<uint16_t>{16384});
    codec_destroy(instance);
    EXPECT_EQ(test_codec().destroy_calls, 1);
}

// Without content the codec is neither reset nor told a volume, yet the instance still records
// unity.
TEST_F(CodecFramework, CreateWithoutContentNeitherResetsNorSetsVolume) {
    CodecStreamInfo info = {};
    CodecInstance* instance = codec_create_with_caps(test_codec_caps(0x42), 3, nullptr, &info);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(test_codec().reset_calls, 0);
    EXPECT_TRUE(test_codec().volume_calls.empty());
    EXPECT_EQ(instance->Volume, 16384);
    codec_destroy(instance);
}

// Codes 1 to 10 pick the rates in order; code 15 gives 40000, like code 10.
TEST_F(CodecFramework, RateCodeWrittenDuringCreateSetsNativeRate) {
    const struct {
        uint32_t code;
        uint16_t rate;
    } cases[] = {{1, 8000},  {2, 10000}, {3, 11025}, {4, 16000},  {5, 20000}, {6, 22050},
                 {7, 24000}, {8, 28000}, {9, 32000}, {10, 40000}, {15, 40000}};
    for (const auto& c : cases) {
        test_codec().create_rate_code = c.code;
        CodecStreamInfo info = {};
        CodecInstance* instance = codec_create_with_caps(test_codec_caps(0x02), 5, content, &info);
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(instance->NativeRate, c.rate) << "rate code " << c.code;
        codec_destroy(instance);
    }
}

// The flags reach the stream info before Create refuses, and TearDown checks that the instance
// memory was released.
TEST_F(CodecFramework, RefusedCreateFreesTheInstanceAndKeepsTheFlags) {
    test_codec().refuse_create = true;
    CodecStreamInfo info = {};
    EXPECT_EQ(codec_create_with_caps(test_codec_caps(0x102), 6, content, &info), nullptr);
    EXPECT_EQ(info.Flags, 0x102u);
    EXPECT_EQ(test_codec().reset_calls, 0);
}

TEST_F(CodecFramework, CreateFailsCleanlyWhenMemoryIsRefused) {
    // One byte of headroom, so the instance allocation is refused; TearDown's count then shows
    // nothing was left allocated.
    mem_set_limit(mem_current_bytes() + 1);
    CodecStreamInfo info = {};
    EXPECT_EQ(codec_create_with_caps(test_codec_caps(0x02), 5, content, &info), nullptr);
    EXPECT_EQ(test_codec().reset_calls, 0);
}

// With no stream info the instance carries its own, with flags 0, and the samples pass through
// unchanged.
TEST_F(CodecFramework, CreateWithoutStreamInfoRendersDirectly) {
    CodecInstance* instance = codec_create_with_caps(test_codec_caps(0x102), 6, content, nullptr);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->StreamInfo->Flags, 0u);
    test_codec().source = {5, 6, 7};
    int16_t out[3];
    codec_render(instance, out, 3);
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[2], 7);
    codec_destroy(instance);
}

// Flags 0x13 route SetVolume to the codec after the unity call made at create; flags 0x102 keep
// the volume in the framework only.
TEST_F(CodecFramework, SetVolumeRoutesByRatePath) {
    CodecStreamInfo direct_info = {};
    CodecInstance* direct = codec_create_with_caps(test_codec_caps(0x13), 1, content, &direct_info);
    codec_set_volume(direct, 8192);
    EXPECT_EQ(test_codec().volume_calls, (std::vector<uint16_t>{16384, 8192}));
    EXPECT_EQ(direct->Volume, 8192);
    codec_destroy(direct);

    reset_test_codec();
    CodecStreamInfo converted_info = {};
    CodecInstance* converted = codec_create_with_caps(test_codec_caps(0x102), 6, content, &converted_info);
    codec_set_volume(converted, 8192);
    EXPECT_TRUE(test_codec().volume_calls.empty()) << "a converted stream's volume is the framework's";
    EXPECT_EQ(converted->Volume, 8192);
    codec_destroy(converted);
    // Neither routing may report an assert.
    EXPECT_TRUE(assert_reports().empty());
}

// A direct codec without a SetVolume entry reports an assert on each volume set, yet the volume is
// still stored.
TEST_F(CodecFramework, SetVolumeOnDirectCodecWithoutEntryReportsTheAssert) {
    CodecStreamInfo info = {};
    CodecInstance* instance = codec_create_with_caps(test_codec_caps_without_volume(0x02), 4, content, &info);
    ASSERT_NE(instance, nullptr);
    // codec_create's own unity volume is the first report, the explicit call the second.
    codec_set_volume(instance, 100);
    ASSERT_EQ(assert_reports().size(), 2u);
    const AssertReport& report = assert_reports()[1];
    // The report keeps the format, expression, file and line exactly as the hook received them.
    EXPECT_EQ(report.format, "assert (%hs)\n%hs(%d)");
    EXPECT_EQ(report.expression, "codec->Caps->SetVolume != NULL");
    EXPECT_EQ(report.file, "application/multimedia/mcu_audio/codec/codec");
    EXPECT_EQ(report.line, 293);
    EXPECT_EQ(instance->Volume, 100);
    codec_destroy(instance);
}

TEST_F(CodecFramework, ResetClearsConverterAndReturnsCodecResult) {
    // Rate code 1 (8000 Hz) converts, so a 2000-sample render leaves samples carried into the next
    // block.
    test_codec().create_rate_code = 1;
    CodecStreamInfo info = {};
    CodecInstance* instance = codec_create_with_caps(test_codec_caps(0x02), 5, content, &info);
    // A render may write count + 2 samples, hence 2002 for 2000.
    int16_t block[2002];
    codec_render(instance, block, 2000);
    EXPECT_NE(instance->CarryCount, 0);
    // codec_reset returns what the test codec's reset returns, 7 here, and clears the converter's
    // carry and phase.
    EXPECT_EQ(codec_reset(instance), 7);
    EXPECT_EQ(instance->CarryCount, 0);
    EXPECT_EQ(instance->Phase, 0);
    codec_destroy(instance);
}

TEST_F(CodecFramework, SetBankOnAnInstanceReachesItsCodec) {
    CodecStreamInfo info = {};
    CodecInstance* instance = codec_create_with_caps(test_codec_caps(0x13), 1, content, &info);
    const uint8_t bank[8] = {};
    // An instance passes the bank only to its own codec.
    codec_set_bank(instance, bank);
    EXPECT_EQ(test_codec().bank_calls, std::vector<const uint8_t*>{bank});
    codec_destroy(instance);
    codec_set_bank(nullptr, bank); // the broadcast skips codecs without a SetBank entry
    // The MIDI codec keeps what it parsed as the shared bank until the bank is released.
    codec_registry_caps(CODEC_INDEX_MIDI)->ReleaseBank();
}

TEST_F(CodecFramework, DestroyNullDoesNothing) {
    codec_destroy(nullptr);
}

} // namespace
