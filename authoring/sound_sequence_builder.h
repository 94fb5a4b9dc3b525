// Building sound sequence content ("audio/soundseq") from a list of items: each item's content
// is embedded after the records and addressed by its offset (tag 1) and length (tag 2).
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace kestrel {

struct SequenceItem {
    bool silence = false;
    std::string path;             // content file (not for silence)
    std::vector<uint8_t> content; // the file's bytes, filled by the caller before building
    uint16_t silence_ms = 0;      // length of a silence item
    uint16_t duration_ms = 0;     // fixed duration cutting or padding the content; 0 = its own
    bool has_volume = false;
    uint16_t volume_q14 = 16384; // item volume, 16384 = unity
    uint16_t repeats = 0;        // extra plays
};

// Parses one item: "FILE[:duration=MS][:volume=V][:repeat=N]" or "silence:MS[:repeat=N]".
// V is a unity-based volume (1 = as recorded, 0.5 = half, up to just under 4).
bool parse_sequence_item(const std::string& text, SequenceItem& item, std::string& error);

// The smallest tag-5 Value that the sequence codec's (Value x 100) >> 14 turns into volume_q14.
uint32_t sequence_volume_value(uint16_t volume_q14);

// The sequence content: header, records (for content: length, duration, volume, repeat, then
// the offset that completes the item; for silence: volume and repeat, then the silence record),
// then the content of every distinct file once.
std::vector<uint8_t> build_sound_sequence(const std::vector<SequenceItem>& items);

} // namespace kestrel
