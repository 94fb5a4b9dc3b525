// Platform services: the accounting allocator, the error texts and the NRV2B decompressor,
// which is checked against blocks made by libucl's reference compressor.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>
#include <ucl/ucl.h>

#include <string.h>

#include "codec/platform.h"

namespace {

TEST(Allocator, CountersFollowAllocationsAndFrees) {
    const uint32_t base = mem_current_bytes();
    void* a = MEM_ALLOC(100);
    void* b = MEM_ALLOC(50);
    EXPECT_EQ(mem_current_bytes(), base + 150);
    EXPECT_GE(mem_peak_bytes(), base + 150);
    const uint32_t peak = mem_peak_bytes();
    MEM_FREE(a);
    EXPECT_EQ(mem_current_bytes(), base + 50);
    EXPECT_EQ(mem_peak_bytes(), peak);
    MEM_FREE(nullptr);
    EXPECT_EQ(mem_current_bytes(), base + 50);
    MEM_FREE(b);
    EXPECT_EQ(mem_current_bytes(), base);
}

TEST(Allocator, CallocZeroesReusedMemoryAndDupCopies) {
    for (int round = 0; round < 4; round++) {
        uint8_t* dirty = (uint8_t*)MEM_ALLOC(256);
        memset(dirty, 0xee, 256);
        MEM_FREE(dirty);
        uint8_t* clean = (uint8_t*)MEM_CALLOC(256);
        for (int i = 0; i < 256; i++)
            ASSERT_EQ(clean[i], 0);
        MEM_FREE(clean);
    }
    const char text[] = "ringtone";
    char* copy = (char*)MEM_DUP(sizeof text, text);
    EXPECT_STREQ(copy, text);
    MEM_FREE(copy);
}

TEST(Allocator, RefusedAllocationLeavesCountersUnchanged) {
    const uint32_t current = mem_current_bytes();
    const uint32_t peak = mem_peak_bytes();
    mem_set_limit(current + 64);
    EXPECT_EQ(MEM_ALLOC(65), nullptr);
    EXPECT_EQ(MEM_CALLOC(1000), nullptr);
    EXPECT_EQ(MEM_DUP(100, "x"), nullptr);
    EXPECT_EQ(MEM_ALLOC(UINT32_MAX), nullptr);
    EXPECT_EQ(mem_current_bytes(), current);
    EXPECT_EQ(mem_peak_bytes(), peak);
    void* fits = MEM_ALLOC(64);
    EXPECT_NE(fits, nullptr);
    MEM_FREE(fits);
    mem_set_limit(0);
    EXPECT_EQ(mem_current_bytes(), current);
}

TEST(ErrorTexts, FiveCodesHaveTheirTexts) {
    EXPECT_STREQ(platform_error_text(1), "Unsupported data (File does not conform to standard)");
    EXPECT_STREQ(platform_error_text(2), "Unsupported content version");
    EXPECT_STREQ(platform_error_text(3), "Insufficient data (File does not conform to standard)");
    EXPECT_STREQ(platform_error_text(4), "Inconsistent data (File does not conform to standard)");
    EXPECT_STREQ(platform_error_text(5), "Player is not capable of playing content");
    EXPECT_EQ(platform_error_text(0), nullptr);
    EXPECT_EQ(platform_error_text(6), nullptr);
}

// Compresses with libucl's NRV2B compressor (8-bit flag bytes), the format's reference.
std::vector<uint8_t> ucl_compress(const std::vector<uint8_t>& input) {
    EXPECT_EQ(ucl_init(), UCL_E_OK);
    std::vector<uint8_t> out(input.size() + input.size() / 8 + 256);
    ucl_uint out_length = (ucl_uint)out.size();
    const int status = ucl_nrv2b_99_compress(input.data(), (ucl_uint)input.size(), out.data(), &out_length,
                                             nullptr, 10, nullptr, nullptr);
    EXPECT_EQ(status, UCL_E_OK);
    out.resize(out_length);
    return out;
}

std::vector<uint8_t> sample_data(size_t length, uint32_t seed) {
    // Mixed content: runs, repeats at long distances and noise, so every code path is used.
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < length; i++) {
        seed = seed * 1664525u + 1013904223u;
        if (i > 5000 && (seed >> 28) < 6)
            data[i] = data[i - 4000 - (seed >> 20) % 900]; // offsets above 3328
        else if ((seed >> 28) < 10 && i > 0)
            data[i] = data[i - 1];
        else
            data[i] = (uint8_t)(seed >> 24);
    }
    return data;
}

TEST(Decompress, DecodesReferenceBlocksBitExactly) {
    const struct {
        size_t length;
        uint32_t seed;
    } cases[] = {{1, 1}, {17, 2}, {300, 3}, {2048, 4}, {20000, 5}, {65536, 6}};
    for (const auto& c : cases) {
        const std::vector<uint8_t> original = sample_data(c.length, c.seed);
        const std::vector<uint8_t> packed = ucl_compress(original);
        std::vector<uint8_t> out(original.size());
        uint32_t out_length = 12345;
        EXPECT_EQ(mem_decompress(packed.data(), (uint32_t)packed.size(), out.data(), (uint32_t)out.size(),
                                 &out_length),
                  MEM_DECOMPRESS_OK)
            << "length " << c.length;
        EXPECT_EQ(out_length, original.size());
        EXPECT_EQ(out, original) << "length " << c.length;
    }
}

TEST(Decompress, LiteralsOnlyAndShortOffsetRepeat) {
    // A block of literals only, from the reference compressor.
    const std::vector<uint8_t> literals = {'k', 'e', 's', 't', 'r', 'e', 'l'};
    std::vector<uint8_t> packed = ucl_compress(literals);
    uint8_t out[16];
    uint32_t out_length = 0;
    EXPECT_EQ(mem_decompress(packed.data(), (uint32_t)packed.size(), out, sizeof out, &out_length), 0);
    ASSERT_EQ(out_length, literals.size());
    EXPECT_EQ(0, memcmp(out, literals.data(), literals.size()));

    // Hand-made: literal 0x61, then a match with offset 1 copying five bytes, then the end.
    //  bits: 1 (literal) | 0 (match) | gamma 3: 1 then stop 1 | length bits 0,0 -> gamma 2: 0 then stop 1
    //        -> l = 4, copy 5 | next: 0 (match) | gamma 2^24+2 (end)
    // Flag byte 1: 1 0 1 1 0 0 0 1 ; data: 0x61 (literal), 0x00 (offset low byte: d = 1).
    std::vector<uint8_t> block = {0xb1, 0x61, 0x00};
    // End marker: bit 0, then gamma 16777218 = binary 1 followed by 0000...0010 (24 bits),
    // each followed by a stop bit (0 = continue, last 1), then the data byte 0xff.
    std::vector<int> bits = {0};
    const uint32_t value = 16777218u;
    for (int bit = 23; bit >= 0; bit--) {
        bits.push_back((value >> bit) & 1);
        bits.push_back(bit == 0 ? 1 : 0);
    }
    while (bits.size() % 8)
        bits.push_back(0);
    std::vector<uint8_t> flag_bytes;
    for (size_t i = 0; i < bits.size(); i += 8) {
        uint8_t byte = 0;
        for (int b = 0; b < 8; b++)
            byte = (uint8_t)(byte << 1 | bits[i + b]);
        flag_bytes.push_back(byte);
    }
    // The end marker's data byte is read after the gamma number's last bit, which lies in the
    // last flag byte.
    block.insert(block.end(), flag_bytes.begin(), flag_bytes.end());
    block.push_back(0xff);
    EXPECT_EQ(mem_decompress(block.data(), (uint32_t)block.size(), out, sizeof out, &out_length), 0);
    ASSERT_EQ(out_length, 6u);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(out[i], 0x61);
}

TEST(Decompress, TruncatedPaddedAndOverflowingBlocksFail) {
    const std::vector<uint8_t> original = sample_data(5000, 9);
    std::vector<uint8_t> packed = ucl_compress(original);
    std::vector<uint8_t> out(original.size());
    uint32_t out_length = 0;
    EXPECT_EQ(mem_decompress(packed.data(), (uint32_t)packed.size() - 1, out.data(), (uint32_t)out.size(),
                             &out_length),
              MEM_DECOMPRESS_INPUT_SHORT);
    EXPECT_EQ(mem_decompress(packed.data(), (uint32_t)packed.size() / 2, out.data(), (uint32_t)out.size(),
                             &out_length),
              MEM_DECOMPRESS_INPUT_SHORT);
    std::vector<uint8_t> padded = packed;
    padded.push_back(0);
    EXPECT_EQ(
        mem_decompress(padded.data(), (uint32_t)padded.size(), out.data(), (uint32_t)out.size(), &out_length),
        MEM_DECOMPRESS_INPUT_LEFT);
    EXPECT_EQ(out_length, original.size());
    EXPECT_EQ(mem_decompress(packed.data(), (uint32_t)packed.size(), out.data(), (uint32_t)out.size() - 1,
                             &out_length),
              MEM_DECOMPRESS_OUTPUT_BAD);
    EXPECT_LE(out_length, original.size() - 1);
}

TEST(Decompress, MatchBeforeTheStartOfOutputFails) {
    // A match right at the start (bit 0), gamma 3 (bits 1,1), offset byte 0 -> d = 1, but
    // nothing has been written yet.
    const uint8_t block[] = {0x6c, 0x00, 0x00};
    uint8_t out[64];
    uint32_t out_length = 0;
    EXPECT_EQ(mem_decompress(block, sizeof block, out, sizeof out, &out_length), MEM_DECOMPRESS_OUTPUT_BAD);
    EXPECT_EQ(out_length, 0u);
}

TEST(Decompress, LongOffsetCopiesOneByteMore) {
    // Same length code with offsets 3328 and 3329: the second copies one byte more.
    for (uint32_t offset : {3328u, 3329u}) {
        // Output so far: offset literals. Then a match with that offset and length bits 0,1
        // (l = 1, copy 2 bytes, 3 with the long-offset bonus).
        std::vector<int> bits;
        std::vector<uint8_t> data;
        for (uint32_t i = 0; i < offset; i++)
            bits.push_back(1), data.push_back((uint8_t)i);
        bits.push_back(0);
        // d = (o - 3) * 256 + x + 1  ->  o = 3 + (d - 1) / 256, x = (d - 1) % 256
        const uint32_t o = 3 + (offset - 1) / 256;
        int top = 31;
        while (!((o >> top) & 1))
            top--;
        for (int bit = top - 1; bit >= 0; bit--) {
            bits.push_back((o >> bit) & 1);
            bits.push_back(bit == 0 ? 1 : 0);
        }
        const size_t offset_byte_bit = bits.size();
        bits.push_back(0);
        bits.push_back(1);
        // Interleave: every literal and the offset byte are read right after the bit that needs them.
        std::vector<uint8_t> block;
        size_t next_data = 0;
        for (size_t i = 0; i < bits.size(); i++) {
            if (i % 8 == 0) {
                uint8_t byte = 0;
                for (size_t b = 0; b < 8; b++)
                    byte = (uint8_t)(byte << 1 | (i + b < bits.size() ? bits[i + b] : 0));
                block.push_back(byte);
            }
            if (i < offset)
                block.push_back(data[next_data++]);
            if (i + 1 == offset_byte_bit)
                block.push_back((uint8_t)((offset - 1) % 256));
        }
        std::vector<uint8_t> out(offset + 8);
        uint32_t out_length = 0;
        // No end marker: the input runs short right after the match, which is reported.
        EXPECT_EQ(mem_decompress(block.data(), (uint32_t)block.size(), out.data(), (uint32_t)out.size(),
                                 &out_length),
                  MEM_DECOMPRESS_INPUT_SHORT);
        EXPECT_EQ(out_length, offset + (offset > 3328 ? 3u : 2u)) << "offset " << offset;
        EXPECT_EQ(out[offset], 0);
        EXPECT_EQ(out[offset + 1], 1);
    }
}

} // namespace
