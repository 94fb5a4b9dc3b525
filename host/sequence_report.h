// What a sound sequence holds, item by item: its items are assembled by the sequence codec's
// own record reader (sndseq_next_item) over a sequence opened on the content, so the report
// shows what plays; the records behind each item are then read for what the codec keeps to
// itself (a memory address, an offset past the end, records it ignores). Every read stays
// inside the content.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace kestrel {

struct SequenceItemReport {
    uint32_t first_record = 0; // 0-based index of the item's first record
    uint32_t records = 0;      // records that make the item
    bool completed = false;    // false: the records ran out before one completed an item
    bool silence = false;
    bool address = false;             // the content is named by a memory address (tag 8)
    uint32_t address_value = 0;       // that address
    bool has_offset = false;          // the content is named by an offset into the sequence (tag 1)
    uint32_t offset = 0;              // that offset
    uint32_t bytes = 0;               // bytes of the content from the offset to the next item's
                                      // content (or the sequence's end); 0 when past the end
    bool length_given = false;        // a length record (tag 2) came with the item
    uint32_t length = 16;             // its value: the bytes shown to the probe (low 16 bits)
    uint8_t codec = 0;                // the codec that recognises the content, 0 none
    bool opens = false;               // that codec opens it (and the sequence codec plays it)
    uint32_t content_ms = 0;          // the duration the content's codec states, once through
    bool content_ms_measured = false; // content_ms measured by decoding (Speex, which states none)
    uint16_t duration_ms = 0;         // the fixed duration (tag 3, or a silence's length), 0 none
    uint16_t repeats = 0;             // extra plays
    uint16_t volume_q14 = 16384;      // item volume
    uint32_t ignored_records = 0;     // records of tags the codec does not know
};

struct SequenceReport {
    uint32_t record_bytes = 0;             // the record area's size as the header states it
    uint32_t record_count = 0;             // records read: the area cut to the content, 8 bytes each
    uint8_t stream_flag = 0;               // tag 7's byte
    uint32_t total_ms = 0;                 // the duration the codec states
    uint64_t unstated_ms = 0;              // what its Speex items play beyond that, measured: the
                                           // codec adds each item's stated duration, and Speex
                                           // streams state none
    std::vector<SequenceItemReport> items; // completed items, then at most one incomplete
    // What makes the sequence play otherwise than its records say, or shows it cut short: the
    // content ends inside the header or the record area, an item's content lies past the end or
    // is cut short (its length record runs past the end), is named by an address, is not
    // recognised or refused, or is itself a sequence.
    std::vector<std::string> problems;
};

// Reads sound sequence content (it must begin with "audio/soundseq"). False (with a message)
// when it is not sequence content or the codec refuses it.
bool sequence_report(const uint8_t* data, uint32_t length, SequenceReport& report, std::string& error);

} // namespace kestrel
