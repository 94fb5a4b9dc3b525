// Writing RIFF images in DLS level 1 structure: standard DLS level 1 files (the synthesised
// fallback collection, test fixtures) and the image of a bank file as the player reads it.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "host/byte_writer.h"

namespace kestrel {

// Builds a RIFF image chunk by chunk. Lists are opened and closed in nesting order; sizes are
// filled in when a list closes. Chunks with odd sizes get their pad byte.
class RiffBuilder {
  public:
    // Opens the outer "RIFF" form (first call) or a "LIST" of the given type.
    void begin_list(const char* type);
    void end_list();
    void chunk(const char* id, const std::vector<uint8_t>& data);
    // Appends bytes verbatim (for images whose sizes do not match their contents).
    void raw(const std::vector<uint8_t>& bytes);
    // The finished image; every list must be closed.
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
    std::vector<size_t> open_;
};

// DLS level 1 connection sources and destinations used here.
enum : uint16_t {
    DLS_SRC_NONE = 0x0000,
    DLS_SRC_LFO = 0x0001,
    DLS_DST_ATTENUATION = 0x0001,
    DLS_DST_PITCH = 0x0003,
    DLS_DST_LFO_FREQUENCY = 0x0104,
    DLS_DST_LFO_DELAY = 0x0105,
    DLS_DST_EG1_ATTACK = 0x0206,
    DLS_DST_EG1_DECAY = 0x0207,
    DLS_DST_EG1_RELEASE = 0x0209,
    DLS_DST_EG1_SUSTAIN = 0x020A,
};

// Where the two layouts differ.
//   Standard: a DLS level 1 file. "wsmp" carries its options word at offset 12, connection
//             scales are little-endian, "ptbl" cues are byte offsets of the waves in the pool,
//             8-bit waves are unsigned.
//   Player:   the image of a bank file. "wsmp" carries the pitch factor 16384 x rate / unity
//             frequency as a big-endian u32 at offset 12, connection scales are big-endian in
//             the player's units (milliseconds, Q14, tenths of Hz), "ptbl" cues are 0-based
//             wave indices, 8-bit waves are signed.
enum class DlsLayout { Standard, Player };

struct DlsConnection {
    uint16_t source = DLS_SRC_NONE;
    uint16_t control = DLS_SRC_NONE;
    uint16_t destination = 0;
    uint16_t transform = 0;
    int32_t scale = 0;
};

// The contents of a "wsmp" chunk with at most one loop.
struct DlsSample {
    uint16_t unity_note = 60;
    int16_t fine_tune = 0;     // cents
    int32_t attenuation = 0;   // 1/65536 centibel
    uint32_t options = 0;      // Standard layout only
    uint32_t pitch_factor = 0; // Player layout only
    bool looped = false;
    uint32_t loop_start = 0;  // samples
    uint32_t loop_length = 0; // samples
};

struct DlsRegion {
    uint16_t key_low = 0, key_high = 127;
    uint16_t velocity_low = 0, velocity_high = 127;
    uint16_t key_group = 0;
    std::optional<DlsSample> sample; // none: the region uses its wave's
    uint32_t pool_index = 0;
    std::optional<std::vector<DlsConnection>> articulation;
};

struct DlsInstrument {
    std::string name;
    uint32_t bank = 0; // bank word: bit 31 marks the drum kit
    uint32_t program = 0;
    std::vector<DlsRegion> regions;
    std::optional<std::vector<DlsConnection>> articulation;
};

struct DlsWave {
    std::string name;
    uint32_t rate = 22050;
    uint16_t bits = 8;
    std::vector<uint8_t> data; // as stored: see DlsLayout for the 8-bit sign convention
    DlsSample sample;
};

struct DlsCollection {
    std::string name;
    std::vector<DlsInstrument> instruments;
    std::vector<DlsWave> waves;
};

// Writes the collection as a RIFF "DLS " form in the given layout. The chunk order inside each
// list is the one the bank parser expects ("fmt ", "data", "wsmp" in a wave).
std::vector<uint8_t> dls_write(const DlsCollection& collection, DlsLayout layout);

} // namespace kestrel
