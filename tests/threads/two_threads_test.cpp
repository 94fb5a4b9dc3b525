// Independent instances on two threads: each thread renders its own MIDI file through its own
// codec instance while the other does the same, and gets exactly the samples it gets alone; the
// allocator's figures stay exact while both threads allocate. CI runs these tests under
// ThreadSanitizer (label "tsan"), which reports any memory the two threads share unguarded.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "codec/codec.h"
#include "codec/platform.h"
#include "midi/midiplayer.h"
#include "support/codec_bank.h"

namespace {

constexpr uint16_t BLOCK = 2000;
constexpr int BLOCKS = 60; // three seconds of each file
constexpr int ROUNDS = 4;

std::vector<uint8_t> read_corpus_file(const char* name) {
    std::ifstream in(std::filesystem::path(KESTREL_CORPUS_DIR) / "midi" / name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first BLOCKS blocks of the content through a codec instance of its own; empty when no codec
// takes the content.
std::vector<int16_t> render(const std::vector<uint8_t>& content) {
    CodecStreamInfo info = {};
    info.BlockSamples = BLOCK;
    info.ContentLength = (uint32_t)content.size();
    CodecInstance* instance = codec_create(codec_probe(content.data(), 14), content.data(), &info);
    if (!instance)
        return {};
    std::vector<int16_t> samples;
    std::vector<int16_t> buffer(BLOCK + 2 + 2 * MIDI_MAX_FRAME_SAMPLES);
    for (int block = 0; block < BLOCKS; block++) {
        codec_render(instance, buffer.data(), BLOCK);
        samples.insert(samples.end(), buffer.begin(), buffer.begin() + BLOCK);
    }
    codec_destroy(instance);
    return samples;
}

TEST(TwoThreads, EachPlayerRendersAsItDoesAlone) {
    const InstalledCodecBank bank;
    const std::vector<uint8_t> files[2] = {read_corpus_file("mma/twinkle.mid"),
                                           read_corpus_file("pianobooster/02-LavendersBlue.mid")};
    if (files[0].empty() || files[1].empty())
        GTEST_SKIP() << "the MIDI corpus is absent";
    const std::vector<int16_t> alone[2] = {render(files[0]), render(files[1])};
    for (const auto& samples : alone) {
        ASSERT_EQ(samples.size(), (size_t)BLOCK * BLOCKS);
        ASSERT_TRUE(std::any_of(samples.begin(), samples.end(), [](int16_t s) { return s != 0; }));
    }
    ASSERT_NE(alone[0], alone[1]);

    const uint32_t before = mem_current_bytes();
    for (int round = 0; round < ROUNDS; round++) {
        std::vector<int16_t> together[2];
        std::thread other([&] { together[1] = render(files[1]); });
        together[0] = render(files[0]);
        other.join();
        EXPECT_EQ(together[0], alone[0]) << "round " << round;
        EXPECT_EQ(together[1], alone[1]) << "round " << round;
    }
    EXPECT_EQ(mem_current_bytes(), before);
}

TEST(TwoThreads, AllocatorFiguresStayExact) {
    const uint32_t before = mem_current_bytes();
    const auto churn = [] {
        for (int i = 0; i < 20000; i++)
            MEM_FREE(MEM_ALLOC(24));
    };
    std::thread first(churn);
    std::thread second(churn);
    first.join();
    second.join();
    EXPECT_EQ(mem_current_bytes(), before);
    EXPECT_GE(mem_peak_bytes(), before + 24);

    // A budget of ten blocks, asked for by two threads at once: ten are granted in all.
    constexpr uint32_t BLOCK_BYTES = 100;
    mem_set_limit(before + 10 * BLOCK_BYTES);
    std::vector<void*> held[2];
    const auto fill = [](std::vector<void*>* blocks) {
        for (int i = 0; i < 100; i++) {
            if (void* block = MEM_ALLOC(BLOCK_BYTES))
                blocks->push_back(block);
        }
    };
    std::thread third(fill, &held[0]);
    std::thread fourth(fill, &held[1]);
    third.join();
    fourth.join();
    mem_set_limit(0);
    EXPECT_EQ(held[0].size() + held[1].size(), 10u);
    EXPECT_EQ(mem_current_bytes(), before + 10 * BLOCK_BYTES);
    for (const auto& blocks : held) {
        for (void* block : blocks)
            MEM_FREE(block);
    }
    EXPECT_EQ(mem_current_bytes(), before);
}

} // namespace
