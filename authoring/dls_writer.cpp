// SPDX-License-Identifier: GPL-2.0-or-later
#include "authoring/dls_writer.h"

#include <string.h>

namespace kestrel {

// Exactly four bytes are copied, so every identifier must have four characters, as "DLS " does
// with its space.
static void put_id(std::vector<uint8_t>& out, const char* id) {
    out.insert(out.end(), id, id + 4);
}

// An empty stack means this is the outer form. The position of the size field is pushed, and a
// placeholder 0 is written until end_list fills it in.
void RiffBuilder::begin_list(const char* type) {
    put_id(bytes_, open_.empty() ? "RIFF" : "LIST");
    open_.push_back(bytes_.size());
    put_le32(bytes_, 0);
    put_id(bytes_, type);
}

// The size counts everything after the size field, type included. An empty "INFO" list gets size
// 4. Lists need no pad byte because each chunk inside is already padded to even.
void RiffBuilder::end_list() {
    const size_t at = open_.back();
    open_.pop_back();
    const uint32_t size = (uint32_t)(bytes_.size() - at - 4);
    for (int i = 0; i < 4; i++)
        bytes_[at + i] = (uint8_t)(size >> (8 * i));
}

// The size field holds the unpadded length. A 5-byte chunk records 5 but appends 6 bytes.
void RiffBuilder::chunk(const char* id, const std::vector<uint8_t>& data) {
    put_id(bytes_, id);
    put_le32(bytes_, (uint32_t)data.size());
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    if (data.size() & 1)
        bytes_.push_back(0);
}

void RiffBuilder::raw(const std::vector<uint8_t>& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

namespace {

void put_scale(std::vector<uint8_t>& out, int32_t scale, DlsLayout layout) {
    if (layout == DlsLayout::Player)
        put_be32(out, (uint32_t)scale);
    else
        put_le32(out, (uint32_t)scale);
}

// The "wsmp" structure is 20 bytes, plus one 16-byte loop record when looped, so its loop count is
// either 0 or 1. Only the word at offset 12 and the byte order of the scale in art1 differ between
// layouts.
std::vector<uint8_t> wsmp_data(const DlsSample& sample, DlsLayout layout) {
    std::vector<uint8_t> d;
    put_le32(d, 20);
    put_le16(d, sample.unity_note);
    put_le16(d, (uint16_t)sample.fine_tune);
    put_le32(d, (uint32_t)sample.attenuation);
    if (layout == DlsLayout::Player)
        put_be32(d, sample.pitch_factor);
    else
        put_le32(d, sample.options);
    put_le32(d, sample.looped ? 1 : 0);
    if (sample.looped) {
        put_le32(d, 16);
        put_le32(d, 0); // forward loop
        put_le32(d, sample.loop_start);
        put_le32(d, sample.loop_length);
    }
    return d;
}

// The art1 header is 8 bytes followed by the count, then 12 bytes per connection. It is wrapped in
// its own "lart" list.
void write_articulation(RiffBuilder& riff, const std::vector<DlsConnection>& connections, DlsLayout layout) {
    std::vector<uint8_t> d;
    put_le32(d, 8);
    put_le32(d, (uint32_t)connections.size());
    for (const DlsConnection& c : connections) {
        put_le16(d, c.source);
        put_le16(d, c.control);
        put_le16(d, c.destination);
        put_le16(d, c.transform);
        put_scale(d, c.scale, layout);
    }
    riff.begin_list("lart");
    riff.chunk("art1", d);
    riff.end_list();
}

// An empty name writes no INFO list at all. The name is NUL-terminated, and an odd total length
// gets chunk's pad byte.
void write_name(RiffBuilder& riff, const std::string& name) {
    if (name.empty())
        return;
    std::vector<uint8_t> text(name.begin(), name.end());
    text.push_back(0);
    riff.begin_list("INFO");
    riff.chunk("INAM", text);
    riff.end_list();
}

void write_instrument(RiffBuilder& riff, const DlsInstrument& instrument, DlsLayout layout) {
    riff.begin_list("ins ");
    std::vector<uint8_t> insh;
    put_le32(insh, (uint32_t)instrument.regions.size());
    put_le32(insh, instrument.bank);
    put_le32(insh, instrument.program);
    riff.chunk("insh", insh);
    riff.begin_list("lrgn");
    for (const DlsRegion& region : instrument.regions) {
        riff.begin_list("rgn ");
        std::vector<uint8_t> rgnh;
        put_le16(rgnh, region.key_low);
        put_le16(rgnh, region.key_high);
        put_le16(rgnh, region.velocity_low);
        put_le16(rgnh, region.velocity_high);
        put_le16(rgnh, 0); // options
        put_le16(rgnh, region.key_group);
        riff.chunk("rgnh", rgnh);
        // With no sample of its own, the region writes no wsmp and the reader falls back to the
        // wave's.
        if (region.sample)
            riff.chunk("wsmp", wsmp_data(*region.sample, layout));
        std::vector<uint8_t> wlnk;
        put_le16(wlnk, 0); // options
        put_le16(wlnk, 0); // phase group
        put_le32(wlnk, 1); // channel: left (mono)
        put_le32(wlnk, region.pool_index);
        riff.chunk("wlnk", wlnk);
        if (region.articulation)
            write_articulation(riff, *region.articulation, layout);
        riff.end_list();
    }
    riff.end_list();
    // The instrument articulation follows the region list and precedes the name, which is the
    // order the lists are written inside "ins ".
    if (instrument.articulation)
        write_articulation(riff, *instrument.articulation, layout);
    write_name(riff, instrument.name);
    riff.end_list();
}

} // namespace

std::vector<uint8_t> dls_write(const DlsCollection& collection, DlsLayout layout) {
    RiffBuilder riff;
    riff.begin_list("DLS ");
    std::vector<uint8_t> colh;
    put_le32(colh, (uint32_t)collection.instruments.size());
    riff.chunk("colh", colh);
    std::vector<uint8_t> vers;
    put_le32(vers, 1 << 16); // version 1.0.0.0
    put_le32(vers, 0);
    riff.chunk("vers", vers);
    riff.begin_list("lins");
    for (const DlsInstrument& instrument : collection.instruments)
        write_instrument(riff, instrument, layout);
    riff.end_list();

    // The wave pool is built apart first: the standard layout's cues are offsets inside it.
    RiffBuilder pool;
    // Opened on an empty builder, the pool becomes a "RIFF" form. Its identifier is rewritten
    // before the pool is embedded.
    pool.begin_list("wvpl");
    std::vector<uint32_t> offsets;
    for (const DlsWave& wave : collection.waves) {
        // Subtracting 12 skips the pool's own identifier, size and type, so the first wave's
        // offset is 0 and a following wave sits at the first wave's byte length.
        offsets.push_back((uint32_t)(pool.bytes().size() - 12));
        pool.begin_list("wave");
        std::vector<uint8_t> fmt;
        // Bytes per sample: 8-bit waves give 1, 16-bit waves give 2. The byte rate is the rate
        // times this.
        const uint16_t block = (uint16_t)(wave.bits / 8);
        put_le16(fmt, 1); // PCM
        put_le16(fmt, 1); // mono
        put_le32(fmt, wave.rate);
        put_le32(fmt, wave.rate * block);
        put_le16(fmt, block);
        put_le16(fmt, wave.bits);
        pool.chunk("fmt ", fmt);
        pool.chunk("data", wave.data);
        pool.chunk("wsmp", wsmp_data(wave.sample, layout));
        write_name(pool, wave.name);
        pool.end_list();
    }
    pool.end_list();

    std::vector<uint8_t> ptbl;
    put_le32(ptbl, 8);
    put_le32(ptbl, (uint32_t)collection.waves.size());
    for (size_t i = 0; i < collection.waves.size(); i++)
        put_le32(ptbl, layout == DlsLayout::Player ? (uint32_t)i : offsets[i]);
    riff.chunk("ptbl", ptbl);
    // The pool's own bytes (it was opened as an outer form: rewrite its identifier).
    std::vector<uint8_t> pool_bytes = pool.bytes();
    // Only the identifier changes. The size end_list wrote for the pool already matches its
    // contents.
    memcpy(pool_bytes.data(), "LIST", 4);
    riff.raw(pool_bytes);
    write_name(riff, collection.name);
    // Closing the outer form after the pool was appended makes its size cover the pool and the
    // collection name.
    riff.end_list();
    return riff.bytes();
}

} // namespace kestrel
