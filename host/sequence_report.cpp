// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/sequence_report.h"

#include <string.h>

#include <map>
#include <set>
#include <utility>

#include "codec/codec.h"
#include "host/content_session.h"
#include "host/speex_length.h"
#include "soundseq/sndseq_codec.h"

namespace kestrel {

// Little-endian read of four bytes; the caller must make sure that all four lie inside the
// content.
static uint32_t le32_at(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The item the sequence has just assembled, from records [first, end).
static SequenceItemReport describe_item(const SoundSequence& sequence, uint32_t first, uint32_t end) {
    // The codec's view of the item (duration, repeats, volume, the 16-bit length) is copied from
    // the sequence. The records themselves are read only for what the codec keeps to itself.
    SequenceItemReport item;
    item.first_record = first;
    item.records = end - first;
    item.completed = sequence.ItemActive != 0;
    item.silence = sequence.SilenceMode != 0;
    item.duration_ms = sequence.ItemDurationMs;
    item.repeats = sequence.ItemRepeats;
    item.volume_q14 = sequence.ItemVolume;
    item.length = sequence.ItemContentLength;
    for (uint32_t r = first; r < end; r++) {
        const uint8_t* record = sequence.Sequence + SNDSEQ_HEADER_BYTES + (size_t)r * SNDSEQ_RECORD_BYTES;
        const uint32_t tag = le32_at(record), value = le32_at(record + 4);
        if (tag == SNDSEQ_TAG_CONTENT_LENGTH) {
            // Only the presence of a length record is noted here; its value is the codec's
            // ItemContentLength, copied above.
            item.length_given = true;
        } else if (tag == SNDSEQ_TAG_CONTENT_OFFSET) {
            item.has_offset = true;
            item.offset = value;
        } else if (tag == SNDSEQ_TAG_CONTENT_ADDRESS) {
            item.address = true;
            item.address_value = value;
        } else if (tag < SNDSEQ_TAG_CONTENT_OFFSET || tag > SNDSEQ_TAG_CONTENT_ADDRESS) {
            item.ignored_records++;
        }
    }
    return item;
}

// What the item's codec makes of its content. Items that share content are looked at once,
// and Speex content is decoded within one budget of frames for the whole sequence, so that no
// arrangement of items makes the report slow.
struct ItemCodec {
    uint8_t codec = 0;
    bool opens = false;
    uint32_t content_ms = 0;
    bool measured = false;
};

class ItemCodecs {
  public:
    ItemCodec look(const SoundSequence& sequence) {
        // The key is the content pointer together with the low 16 bits of the length, the bytes
        // the probe is shown. Items that repeat both reuse one result and are charged against the
        // frame budget once.
        const auto key = std::make_pair(sequence.ItemContent, (uint16_t)sequence.ItemContentLength);
        const auto found = seen_.find(key);
        if (found != seen_.end())
            return found->second;
        ItemCodec result;
        // The codec the sequence codec picks, opened bounded by the sequence's end as it opens it.
        result.codec = codec_probe_bounded(sequence.ItemContent, (uint16_t)sequence.ItemContentLength,
                                           sequence.ItemContentBytes);
        // Content that is itself a sequence is never opened here, so a sequence inside another is
        // not opened in turn.
        if (result.codec != 0 && result.codec != CODEC_INDEX_SNDSEQ) {
            CodecStreamInfo info = {};
            info.ContentLength = sequence.ItemContentBytes;
            info.BlockSamples = SESSION_BLOCK_SAMPLES;
            CodecInstance* instance = codec_create(result.codec, sequence.ItemContent, &info);
            if (instance) {
                result.opens = true;
                result.content_ms =
                    (uint32_t)instance->Caps->Control(instance->State, CODEC_CTRL_GET_DURATION, 0, 0);
                codec_destroy(instance);
            }
        }
        SpeexLength speex;
        std::string unused;
        // The budget is shared by every Speex item of the sequence: after one stream plays 150000
        // of the 180000 frames, a second whose chunks promise 40000 is not decoded, and its
        // codec-stated content_ms stays.
        if (result.opens && result.codec == CODEC_INDEX_SPEEX &&
            measure_speex_stream(sequence.ItemContent, sequence.ItemContentBytes, speex, unused,
                                 frame_budget_) &&
            speex.measured) {
            frame_budget_ -= speex.played_frames;
            result.content_ms = (uint32_t)speex.duration_ms();
            result.measured = true;
        }
        seen_.emplace(key, result);
        return result;
    }

  private:
    std::map<std::pair<const uint8_t*, uint16_t>, ItemCodec> seen_;
    uint64_t frame_budget_ = SPEEX_MEASURE_MAX_FRAMES;
};

// The problems of one completed item (number is 1-based).
static void check_item(const SequenceItemReport& item, size_t number, uint32_t length,
                       std::vector<std::string>& problems) {
    // The checks exclude one another in order: an address hides the offset checks, and the length
    // and codec checks run only for an offset inside the content. An item with neither an address
    // nor an offset reports nothing.
    const std::string name = "item " + std::to_string(number);
    if (item.address) {
        problems.push_back(name + " names its content by a memory address, which a sequence read from a "
                                  "file cannot use; it does not play");
    } else if (item.has_offset && item.offset >= length) {
        problems.push_back(name + "'s content offset " + std::to_string(item.offset) +
                           " lies past the sequence's end (" + std::to_string(length) + " bytes)");
    } else if (item.has_offset) {
        // For a 1000-byte sequence and an offset of 900, 100 bytes are left, so a length record of
        // 160 is reported as cut short.
        const uint32_t left = length - item.offset;
        if (item.length_given && item.length > left)
            problems.push_back(name + "'s length record states " + std::to_string(item.length) +
                               " bytes, but the sequence ends " + std::to_string(left) +
                               " bytes after its offset: the content is cut short");
        if (item.codec == 0)
            problems.push_back(name + "'s content is recognised by no codec");
        else if (item.codec == CODEC_INDEX_SNDSEQ)
            problems.push_back(name + " is itself a sound sequence, which does not play as an item");
        else if (!item.opens)
            problems.push_back(name + "'s content is refused by the " + codec_display_name(item.codec) +
                               " codec");
    }
}

bool sequence_report(const uint8_t* data, uint32_t length, SequenceReport& report, std::string& error) {
    report = SequenceReport();
    // The prefix is checked before the codec sees the data, so content that is not a sequence gets
    // its own message.
    if (length < SNDSEQ_TAG_TEXT_BYTES || memcmp(data, SNDSEQ_TAG_TEXT, SNDSEQ_TAG_TEXT_BYTES) != 0) {
        error = "not sound sequence content";
        return false;
    }
    CodecStreamInfo info = {};
    info.ContentLength = length;
    info.BlockSamples = SESSION_BLOCK_SAMPLES;
    SoundSequence* sequence = (SoundSequence*)sndseq_create(nullptr, data, &info);
    if (!sequence) {
        error = "the sound sequence codec refuses this content";
        return false;
    }
    report.total_ms = sequence->TotalMs;
    report.record_count = sequence->RecordCount;
    report.stream_flag = sequence->StreamFlag;
    if (length < SNDSEQ_HEADER_BYTES) {
        report.problems.push_back("the content ends inside the " + std::to_string(SNDSEQ_HEADER_BYTES) +
                                  "-byte header");
    } else {
        // The record area's size sits at byte 16 of the header.
        report.record_bytes = le32_at(data + 16);
        const uint32_t area = length - SNDSEQ_HEADER_BYTES;
        if (report.record_bytes > area)
            report.problems.push_back("the record area is cut short: the header states " +
                                      std::to_string(report.record_bytes) + " bytes of records, " +
                                      std::to_string(area) + " follow the header");
        else if (report.record_bytes % SNDSEQ_RECORD_BYTES)
            report.problems.push_back("the record area's last " +
                                      std::to_string(report.record_bytes % SNDSEQ_RECORD_BYTES) +
                                      " bytes make no whole record");
        // A stated size past the content is cut to what follows the header: a stated 100 bytes
        // with 80 following gives 80 / 8 = 10 readable records, which are compared with the
        // codec's count.
        const uint32_t readable =
            (report.record_bytes > area ? area : report.record_bytes) / SNDSEQ_RECORD_BYTES;
        if (readable != report.record_count)
            report.problems.push_back("the record area holds " + std::to_string(readable) +
                                      " records, of which the codec's 16-bit count reads " +
                                      std::to_string(report.record_count));
    }

    // The items as the codec assembles them when it plays: reset loads the first.
    if (report.record_count) {
        const uint8_t* records = data + SNDSEQ_HEADER_BYTES;
        uint32_t first = 0;
        ItemCodecs codecs;
        sndseq_reset(sequence);
        for (;;) {
            // NextRecord points at the record after the current item's last one, so dividing its
            // distance from the area's start by the record size gives the item's end. A null
            // NextRecord means the item ran to the last record.
            const uint32_t end = sequence->NextRecord
                                     ? (uint32_t)((sequence->NextRecord - records) / SNDSEQ_RECORD_BYTES)
                                     : report.record_count;
            SequenceItemReport item = describe_item(*sequence, first, end);
            // Items without a content pointer keep codec 0 and no duration.
            if (sequence->ItemContent) {
                const ItemCodec found = codecs.look(*sequence);
                item.codec = found.codec;
                item.opens = found.opens;
                item.content_ms = found.content_ms;
                item.content_ms_measured = found.measured;
            }
            report.items.push_back(item);
            if (!sequence->NextRecord)
                break;
            first = end;
            // Only sndseq_next_item() advances through the items, so each one reported is one the
            // codec assembled.
            sndseq_next_item(sequence);
        }
    }
    // The items keep pointers into data, not into the sequence, so freeing it here leaves them
    // valid.
    sndseq_destroy(sequence);

    // An item's bytes run to the next item's content (items are laid out one after another) or
    // to the sequence's end.
    std::set<uint32_t> offsets;
    // The set keeps each in-range offset once, so items that share content give one boundary.
    for (const SequenceItemReport& item : report.items) {
        if (item.has_offset && item.offset < length)
            offsets.insert(item.offset);
    }
    for (SequenceItemReport& item : report.items) {
        if (!item.has_offset || item.offset >= length)
            continue;
        const auto next = offsets.upper_bound(item.offset);
        // With offsets 100 and 400 in a 1000-byte sequence, the item at 100 gets 300 bytes and the
        // item at 400 gets 600.
        item.bytes = (next == offsets.end() ? length : *next) - item.offset;
    }
    size_t number = 0;
    // Numbers count only completed items, so the incomplete last item gets neither a number nor
    // checks.
    for (const SequenceItemReport& item : report.items) {
        if (!item.completed)
            continue;
        check_item(item, ++number, length, report.problems);
        // Only measured content without a fixed duration adds time, once for each play: 2000 ms
        // with 2 repeats adds 6000.
        if (item.content_ms_measured && item.duration_ms == 0)
            report.unstated_ms += (uint64_t)item.content_ms * (item.repeats + 1u);
    }
    // Problems do not make the report fail; false is returned only for content that is not a
    // sequence and for content the codec refuses.
    return true;
}

} // namespace kestrel
