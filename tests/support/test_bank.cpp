// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/test_bank.h"

namespace {

// These helpers overwrite bytes already present and never grow the vector, so each caller sizes
// its buffer first.
void put_le16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
    bytes[offset] = (uint8_t)value;
    bytes[offset + 1] = (uint8_t)(value >> 8);
}
void put_le32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; i++)
        bytes[offset + i] = (uint8_t)(value >> (8 * i));
}
void put_be32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; i++)
        bytes[offset + i] = (uint8_t)(value >> (24 - 8 * i));
}

} // namespace

// The bank structures point into bytes kept here, so those bytes are owned by the TestBank.
const uint8_t* TestBank::keep(std::vector<uint8_t> bytes) {
    chunks_.push_back(std::move(bytes));
    return chunks_.back().data();
}

// An empty list yields a null pointer. Otherwise the layout is an 8-byte header (header size 8,
// count), then 12 bytes per connection. For example, two connections take 8 + 24 = 32 bytes.
const uint8_t* TestBank::articulation(const std::vector<TestConnection>& connections) {
    if (connections.empty())
        return nullptr;
    std::vector<uint8_t> art(8 + 12 * connections.size());
    put_le32(art, 0, 8);
    put_le32(art, 4, (uint32_t)connections.size());
    for (size_t i = 0; i < connections.size(); i++) {
        put_le16(art, 8 + 12 * i, connections[i].source);
        put_le16(art, 8 + 12 * i + 4, connections[i].destination);
        // Source sits at +0 and destination at +4, little-endian. The scale is written big-endian
        // at +8, and bytes +2 and +6 stay zero.
        put_be32(art, 8 + 12 * i + 8, (uint32_t)connections[i].scale);
    }
    return keep(std::move(art));
}

TestBank::TestBank(const std::vector<TestInstrument>& instruments, const std::vector<TestWave>& waves) {
    for (const TestInstrument& source : instruments) {
        // The instrument header holds the region count, bank word and program, each 32-bit
        // little-endian.
        std::vector<uint8_t> insh(12);
        put_le32(insh, 0, (uint32_t)source.regions.size());
        put_le32(insh, 4, source.bank_word);
        put_le32(insh, 8, source.program);
        std::vector<BankRegion>& regions = regions_.emplace_back(source.regions.size());
        for (size_t r = 0; r < source.regions.size(); r++) {
            const TestRegion& region = source.regions[r];
            std::vector<uint8_t> rgnh(12);
            put_le16(rgnh, 0, region.key_low);
            put_le16(rgnh, 2, region.key_high);
            // The key range is at bytes 0 and 2, and the key group is the single byte at offset
            // 10.
            rgnh[10] = region.key_group;
            // The sample record is 20 bytes, or 36 with one loop record. A zero pitch_factor falls
            // back to 16384 × 20000 / 440 = 744727 after integer division.
            std::vector<uint8_t> wsmp(region.looped ? 36 : 20);
            put_be32(wsmp, 12, region.pitch_factor ? region.pitch_factor : 16384u * 20000u / 440u);
            if (region.looped) {
                // Offset 16 holds the loop count of 1, and the loop's start and length follow at
                // 28 and 32.
                put_le32(wsmp, 16, 1);
                put_le32(wsmp, 28, region.loop_start);
                put_le32(wsmp, 32, region.loop_length);
            }
            std::vector<uint8_t> wlnk(12);
            // The wave link carries only the pool index, at byte 8.
            put_le32(wlnk, 8, region.pool_index);
            regions[r] = {0, keep(rgnh), keep(wsmp), keep(wlnk), articulation(region.articulation)};
        }
        BankInstrument& instrument = instruments_.emplace_back();
        instrument.Header = keep(insh);
        instrument.Articulation = articulation(source.articulation);
        // Both counts are the region count truncated to 8 bits.
        instrument.RegionCount = (uint8_t)regions.size();
        instrument.RegionSlots = (uint8_t)regions.size();
        instrument.Regions = regions.data();
        table_.push_back(&instrument);
    }
    // The pool table is an 8-byte header followed by one cue per wave. Cue i is i, so pool index i
    // selects wave i.
    std::vector<uint8_t> pool(8 + 4 * waves.size());
    put_le32(pool, 0, 8);
    put_le32(pool, 4, (uint32_t)waves.size());
    for (size_t i = 0; i < waves.size(); i++) {
        put_le32(pool, 8 + 4 * i, (uint32_t)i);
        // The format record sets only the rate 22050 at offset 4 and the sample bits at offset 14;
        // everything else stays zero.
        std::vector<uint8_t> format(16);
        put_le16(format, 4, 22050);
        put_le16(format, 14, waves[i].bits);
        const std::vector<int8_t>& samples = waves[i].samples;
        const uint8_t* data = keep(std::vector<uint8_t>(samples.begin(), samples.end()));
        waves_.push_back({keep(format), data, (uint32_t)samples.size()});
    }
    bank_.Instruments = table_.data();
    bank_.InstrumentCount = (int32_t)table_.size();
    bank_.PoolTable = keep(pool);
    // The cues start right after the pool table's 8-byte header.
    bank_.PoolCues = bank_.PoolTable + 8;
    bank_.Waves = waves_.data();
    bank_.WaveCount = (uint16_t)waves_.size();
}

// The first length / 2 samples are 127 and the rest -127, so an odd length gets the extra negative
// sample: a length of 5 gives 2 positive and 3 negative.
TestWave square_wave(size_t length) {
    TestWave wave;
    for (size_t i = 0; i < length; i++)
        wave.samples.push_back(i < length / 2 ? 127 : -127);
    return wave;
}

TestWave constant_wave(size_t length, int8_t value) {
    return {std::vector<int8_t>(length, value), 8};
}

// Melodic instruments use bank word 0.
TestInstrument melodic(uint32_t program, std::vector<TestRegion> regions, std::vector<TestConnection> art) {
    return {0, program, std::move(regions), std::move(art)};
}

// A drum kit uses the drum bank word, program 0 and no instrument-level articulation.
TestInstrument drum_kit(std::vector<TestRegion> regions) {
    return {BANK_DRUM_BANK, 0, std::move(regions), {}};
}
