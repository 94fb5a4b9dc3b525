// SPDX-License-Identifier: GPL-2.0-or-later
#include "authoring/sound_sequence_builder.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <map>

#include "host/byte_writer.h"
#include "soundseq/sndseq_codec.h"

namespace kestrel {

// A whole decimal number within [low, high].
static bool parse_count(const std::string& text, long low, long high, long& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // errno is cleared first because strtol only sets it on failure. The digit-only check above
    // already turns away signs, spaces and empty text, so only a run of digits too long for a long
    // can still fail here.
    errno = 0;
    value = strtol(text.c_str(), nullptr, 10);
    return errno == 0 && value >= low && value <= high;
}

static bool parse_volume(const std::string& text, uint16_t& volume_q14) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const double volume = strtod(text.c_str(), &end);
    // *end must be the terminator, so trailing text fails. !(volume >= 0) turns away NaN as well
    // as negatives.
    if (errno != 0 || *end != '\0' || !(volume >= 0))
        return false;
    // Rounds to the nearest Q14 step: "0.5" gives floor(8192.5) = 8192. Anything above 65535/16384
    // (just under 4) is refused rather than wrapped.
    const double q14 = floor(volume * 16384.0 + 0.5);
    if (q14 > 65535)
        return false;
    volume_q14 = (uint16_t)q14;
    return true;
}

// Empty parts are kept, so "a::b" gives "a", "", "b". Empty text still yields one part, which lets
// parse_sequence_item read parts[0] without a check.
static std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1)
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

bool parse_sequence_item(const std::string& text, SequenceItem& item, std::string& error) {
    item = SequenceItem();
    std::vector<std::string> parts = split(text, ':');
    // Options are the trailing KEY=VALUE parts; whatever comes before them is the file name,
    // which may itself contain colons.
    size_t options_at = parts.size();
    // For "dir:song.mid:repeat=2", options_at stops at 2 and head becomes "dir:song.mid". Part 0
    // always stays in the head, even if it holds '='.
    while (options_at > 1 && parts[options_at - 1].find('=') != std::string::npos)
        options_at--;
    std::string head = parts[0];
    for (size_t i = 1; i < options_at; i++)
        head += ":" + parts[i];

    long value = 0;
    if (head.rfind("silence:", 0) == 0) {
        item.silence = true;
        // substr(8) is what follows "silence:", so "silence:250" gives 250 ms. "silence:" with
        // nothing after it fails the count.
        if (!parse_count(head.substr(8), 1, 65535, value)) {
            error = "'" + text + "': silence takes a length of 1 to 65535 ms (silence:MS)";
            return false;
        }
        item.silence_ms = (uint16_t)value;
    } else if (head.empty()) {
        error = "'" + text + "': no file named";
        return false;
    } else {
        item.path = head;
    }

    // Every part from options_at on holds '=', so equals is never npos. A key given twice keeps
    // its last value. duration and volume on a silence item fall through to the unknown-option
    // error.
    for (size_t i = options_at; i < parts.size(); i++) {
        const size_t equals = parts[i].find('=');
        const std::string key = parts[i].substr(0, equals);
        const std::string val = parts[i].substr(equals + 1);
        if (key == "repeat") {
            if (!parse_count(val, 0, 65535, value)) {
                error = "'" + text + "': repeat takes 0 to 65535 extra plays";
                return false;
            }
            item.repeats = (uint16_t)value;
        } else if (key == "duration" && !item.silence) {
            if (!parse_count(val, 1, 65535, value)) {
                error = "'" + text + "': duration takes 1 to 65535 ms";
                return false;
            }
            item.duration_ms = (uint16_t)value;
        } else if (key == "volume" && !item.silence) {
            if (!parse_volume(val, item.volume_q14)) {
                error = "'" + text + "': volume takes a number from 0 to 3.99 (1 = unity)";
                return false;
            }
            item.has_volume = true;
        } else {
            error = "'" + text + "': unknown option '" + key + "'" + (item.silence ? " for silence" : "");
            return false;
        }
    }
    return true;
}

// Example: 16384 gives (268435456 + 99) / 100 = 2684355. Then 2684355 × 100 = 268435500, which
// shifts right by 14 back to 16384.
uint32_t sequence_volume_value(uint16_t volume_q14) {
    // ceil(volume_q14 * 16384 / 100): the codec's product then lands in [volume_q14 << 14, +100).
    return (uint32_t)(((uint64_t)volume_q14 * 16384 + 99) / 100);
}

std::vector<uint8_t> build_sound_sequence(const std::vector<SequenceItem>& items) {
    std::vector<std::pair<uint32_t, uint32_t>> records;
    // Offsets are filled in once the record area's size is known: here they are relative to
    // the start of the embedded content.
    std::vector<size_t> offset_records;
    std::vector<uint8_t> payload;
    std::map<std::string, uint32_t> placed;
    for (const SequenceItem& item : items) {
        if (item.silence) {
            // For silence the repeat record comes before the silence record, and no offset record
            // is written.
            if (item.repeats)
                records.push_back({SNDSEQ_TAG_REPEAT, item.repeats});
            records.push_back({SNDSEQ_TAG_SILENCE, item.silence_ms});
            continue;
        }
        // Content is placed once per distinct path, so a later item naming the same path points at
        // the first item's bytes. Its own content is not embedded.
        auto found = placed.find(item.path);
        if (found == placed.end()) {
            found = placed.emplace(item.path, (uint32_t)payload.size()).first;
            payload.insert(payload.end(), item.content.begin(), item.content.end());
        }
        records.push_back(
            {SNDSEQ_TAG_CONTENT_LENGTH, (uint32_t)std::min<size_t>(item.content.size(), 65535)});
        if (item.duration_ms)
            records.push_back({SNDSEQ_TAG_DURATION, item.duration_ms});
        if (item.has_volume)
            records.push_back({SNDSEQ_TAG_VOLUME, sequence_volume_value(item.volume_q14)});
        if (item.repeats)
            records.push_back({SNDSEQ_TAG_REPEAT, item.repeats});
        // The index is taken before the push, so it names the offset record that ends this item.
        offset_records.push_back(records.size());
        records.push_back({SNDSEQ_TAG_CONTENT_OFFSET, found->second});
    }

    const uint32_t record_bytes = (uint32_t)(records.size() * SNDSEQ_RECORD_BYTES);
    for (size_t index : offset_records)
        records[index].second += SNDSEQ_HEADER_BYTES + record_bytes;

    const char* tag = SNDSEQ_TAG_TEXT;
    // Layout: the tag text, two zero bytes, the record area's byte count, then each record as tag
    // and value, all as little-endian 32-bit words, and finally the payload.
    std::vector<uint8_t> out(tag, tag + SNDSEQ_TAG_TEXT_BYTES);
    out.push_back(0);
    out.push_back(0);
    put_le32(out, record_bytes);
    for (const auto& record : records) {
        put_le32(out, record.first);
        put_le32(out, record.second);
    }
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

} // namespace kestrel
