// SPDX-License-Identifier: GPL-2.0-or-later
#include "authoring/soundbank_source.h"

#include <libgig/SF.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <sstream>

#include "codec/fixed_point.h"
#include "host/content_file.h"

namespace kestrel {

// Converts a DLS time in timecents, scaled by 65536, to seconds as 2^(tc/1200). A scale of
// 1200·65536 gives 2 s, and zero gives 1 s.
double dls_timecents_to_seconds(int32_t scale) {
    // INT32_MIN is returned as exactly zero seconds instead of going through the formula.
    if (scale == INT32_MIN)
        return 0;
    return pow(2.0, (double)scale / 65536.0 / 1200.0);
}

// Converts absolute pitch cents, scaled by 65536, to hertz with cent 6900 at 440 Hz. A scale of
// 5700·65536 gives 220 Hz.
double dls_pitchcents_to_hz(int32_t scale) {
    return 440.0 * pow(2.0, ((double)scale / 65536.0 - 6900.0) / 1200.0);
}

// DLS level 1 synthesizers apply the sustain level on a logarithmic scale: 100% is the peak,
// every tenth of a percent below it is a tenth of a decibel of attenuation.
double dls_percent_to_sustain(int32_t scale) {
    // The 16.16 value is read as tenths of a percent and clamped to 0..1000, so the gain can never
    // exceed 1. Example: 800 per mille is 200 below the peak, which is 20 dB, so the result is
    // 10^(-1) = 0.1.
    double per_mille = std::clamp((double)scale / 65536.0, 0.0, 1000.0);
    return pow(10.0, -(1000.0 - per_mille) / 200.0);
}

namespace {

// Sample rates a source wave may have.
constexpr uint32_t SOURCE_MIN_RATE = 1000;
// Waves outside SOURCE_MIN_RATE..SOURCE_MAX_RATE are refused by both readers: the DLS reader
// reports a problem and the SoundFont loader skips the region.
constexpr uint32_t SOURCE_MAX_RATE = 192000;

// Turns a four-character code into the little-endian word a chunk header holds, so ids compare as
// integers.
uint32_t id_of(const char* id) {
    return fx_le32((const uint8_t*)id);
}

// One chunk of a DLS file: a plain chunk, or a list with its type and children.
struct Chunk {
    uint32_t id = 0;
    uint32_t type = 0; // lists only
    // Points into the caller's buffer and never owns it, so a Chunk is only valid while that
    // buffer lives.
    const uint8_t* data = nullptr;
    uint32_t size = 0; // data bytes (for lists: after the type)
    // The DLS loader keys waves by this offset, because the pool table's cues are offsets within
    // the wave pool list.
    size_t offset = 0; // of the chunk header, from the start of the enclosing data
};

// The chunks inside [data, data + size), bounded by it whatever the sizes say.
std::vector<Chunk> children(const uint8_t* data, size_t size) {
    std::vector<Chunk> out;
    size_t at = 0;
    // The at < size test matters because the pad byte after an odd-sized last chunk can push at to
    // size + 1, where size - at would wrap to a huge value.
    while (size - at >= 8 && at < size) {
        Chunk c;
        c.id = fx_le32(data + at);
        uint32_t declared = fx_le32(data + at + 4);
        size_t room = size - at - 8;
        // A size that overruns the buffer is cut to what remains, so a truncated file still yields
        // its last chunk, shortened.
        if (declared > room)
            declared = (uint32_t)room;
        c.offset = at;
        c.data = data + at + 8;
        c.size = declared;
        if (c.id == id_of("LIST")) {
            // A list too short to hold its type ends the scan, and no chunk after it is returned.
            if (declared < 4)
                break;
            c.type = fx_le32(c.data);
            c.data += 4;
            c.size -= 4;
        }
        out.push_back(c);
        // Chunks are padded to even length: a declared size of 5 advances at by 8 + 5 + 1 = 14.
        at += 8 + (size_t)declared + (declared & 1);
    }
    return out;
}

// Returns the first chunk with this id, or null; the pointer is into list and must not outlive it.
const Chunk* find_chunk(const std::vector<Chunk>& list, const char* id) {
    for (const Chunk& c : list)
        if (c.id == id_of(id))
            return &c;
    return nullptr;
}

// Like find_chunk, but matches lists by their type, such as "INFO" or "lrgn".
const Chunk* find_list(const std::vector<Chunk>& list, const char* type) {
    for (const Chunk& c : list)
        if (c.id == id_of("LIST") && c.type == id_of(type))
            return &c;
    return nullptr;
}

// Returns the INAM field of the list's INFO sublist, cut at its first NUL or at its end when
// unterminated; empty when either is absent.
std::string info_name(const std::vector<Chunk>& list) {
    const Chunk* info = find_list(list, "INFO");
    if (!info)
        return "";
    const std::vector<Chunk> fields = children(info->data, info->size);
    const Chunk* inam = find_chunk(fields, "INAM");
    if (!inam)
        return "";
    return std::string((const char*)inam->data, strnlen((const char*)inam->data, inam->size));
}

// Sample parameters of a wsmp chunk, used for both waves and regions; the loop fields stay false
// and 0 when the chunk lists no loop.
struct DlsSampler {
    int unity_note = 60;
    double tune_cents = 0;
    bool looped = false;
    uint32_t loop_start = 0, loop_end = 0;
};

// Returns nothing when there is no wsmp chunk or it is shorter than the 20 bytes of fixed fields
// read here.
std::optional<DlsSampler> read_wsmp(const std::vector<Chunk>& list) {
    const Chunk* c = find_chunk(list, "wsmp");
    if (!c || c->size < 20)
        return std::nullopt;
    DlsSampler s;
    // The first word is the size of the fixed part, and the loop records begin right after it.
    const uint32_t header = fx_le32(c->data);
    s.unity_note = std::min<int>(fx_le16(c->data + 4), 127);
    s.tune_cents = (int16_t)fx_le16(c->data + 6);
    const uint32_t loops = fx_le32(c->data + 16);
    // Only the first loop record is read, and only if its 16 bytes lie within the chunk; header >=
    // 20 keeps it from overlapping the fixed fields.
    if (loops > 0 && header >= 20 && (uint64_t)header + 16 <= c->size) {
        const uint8_t* loop = c->data + header;
        s.looped = true;
        s.loop_start = fx_le32(loop + 8);
        // The end is start plus length; callers check it against the wave's length before setting
        // looped.
        s.loop_end = s.loop_start + fx_le32(loop + 12);
    }
    return s;
}

// The level 1 connections of an "art1" or "art2" chunk inside a "lart" or "lar2" list.
std::optional<SourceArticulation> read_articulation(const std::vector<Chunk>& list) {
    // A "lart" list is preferred over "lar2" when both are present.
    const Chunk* lart = find_list(list, "lart");
    if (!lart)
        lart = find_list(list, "lar2");
    if (!lart)
        return std::nullopt;
    // Fields no connection sets keep SourceArticulation's defaults; an articulation list with no
    // usable connections still yields a value, which then replaces the instrument's.
    SourceArticulation a;
    for (const Chunk& art : children(lart->data, lart->size)) {
        if ((art.id != id_of("art1") && art.id != id_of("art2")) || art.size < 8)
            continue;
        const uint32_t header = fx_le32(art.data);
        const uint32_t count = fx_le32(art.data + 4);
        // Each connection is a 12-byte record after the header; the loop stops at the declared
        // count or at the first record that would run past the chunk, and i is 64-bit so the bound
        // cannot wrap.
        for (uint64_t i = 0; i < count && header + (i + 1) * 12 <= art.size; i++) {
            const uint8_t* b = art.data + header + i * 12;
            const uint16_t source = fx_le16(b), control = fx_le16(b + 2), destination = fx_le16(b + 4);
            const int32_t scale = (int32_t)fx_le32(b + 8);
            // Connections scaled by a controller are ignored; only unconditional ones are mapped.
            if (control != 0)
                continue;
            // Each destination listed below fills one field, and a later connection to the same
            // destination overwrites an earlier one.
            if (source == 0) {
                switch (destination) {
                case 0x0206:
                    a.attack_s = dls_timecents_to_seconds(scale);
                    break;
                case 0x0207:
                    a.decay_s = dls_timecents_to_seconds(scale);
                    break;
                case 0x0209:
                    a.release_s = dls_timecents_to_seconds(scale);
                    break;
                case 0x020A:
                    a.sustain = dls_percent_to_sustain(scale);
                    break;
                case 0x0104:
                    a.lfo_hz = dls_pitchcents_to_hz(scale);
                    break;
                default:
                    break;
                }
            } else if (source == 0x0001 && destination == 0x0001) {
                // The depth is kept as a positive magnitude, whatever the sign of the scale.
                a.tremolo_cb = fabs((double)scale / 65536.0);
            } else if ((source == 0x0001 || source == 0x0009) && destination == 0x0003) {
                // Any nonzero connection to destination 3 from source 1 or 9 only marks vibrato as
                // present; its depth is not kept.
                a.has_vibrato = a.has_vibrato || scale != 0;
            }
        }
    }
    return a;
}

// Fills out from one wave list and returns false with a reason in problem when it has no usable
// PCM; on failure out still holds the name and possibly the rate.
bool read_dls_wave(const Chunk& wave, SourceWave& out, std::string& problem) {
    std::vector<Chunk> list = children(wave.data, wave.size);
    out.name = info_name(list);
    const Chunk* fmt = find_chunk(list, "fmt ");
    const Chunk* data = find_chunk(list, "data");
    if (!fmt || fmt->size < 16 || !data) {
        problem = "no format or data";
        return false;
    }
    const uint16_t tag = fx_le16(fmt->data), channels = fx_le16(fmt->data + 2),
                   bits = fx_le16(fmt->data + 14);
    out.rate = fx_le32(fmt->data + 4);
    // Format tag 1 is required, with an 8- or 16-bit depth; other tags and depths are rejected,
    // not converted.
    if (tag != 1 || channels < 1 || (bits != 8 && bits != 16) || out.rate < SOURCE_MIN_RATE ||
        out.rate > SOURCE_MAX_RATE) {
        problem = "not 8- or 16-bit PCM at a usable rate";
        return false;
    }
    // A frame holds one sample per channel, and a trailing partial frame is dropped by the
    // division.
    const size_t frame = (size_t)channels * (bits / 8);
    const size_t frames = data->size / frame;
    out.samples.resize(frames);
    for (size_t i = 0; i < frames; i++) {
        const uint8_t* p = data->data + i * frame; // the first channel only
        // 8-bit data is unsigned with 128 as silence and 16-bit data is signed, both scaled to
        // about -1..1: byte 192 gives 0.5 and word -16384 gives -0.5.
        out.samples[i] = bits == 8 ? ((float)p[0] - 128.0f) / 128.0f : (float)(int16_t)fx_le16(p) / 32768.0f;
    }
    if (std::optional<DlsSampler> s = read_wsmp(list)) {
        out.unity_note = s->unity_note;
        out.tune_cents = s->tune_cents;
        // The loop is kept only if it is non-empty and inside the decoded frames, but the bounds
        // are copied as read.
        out.looped = s->looped && s->loop_end <= frames && s->loop_start < s->loop_end;
        out.loop_start = s->loop_start;
        out.loop_end = s->loop_end;
    }
    return true;
}

} // namespace

// Replaces bank with the parsed DLS image. Damage the bank can survive goes to bank.damage and
// bank.warnings; false is returned only when the file is not DLS or has no instrument list.
bool source_load_dls(const std::vector<uint8_t>& file, SourceBank& bank, std::string& error) {
    bank = SourceBank();
    bank.format = "DLS";
    if (file.size() < 12 || memcmp(file.data(), "RIFF", 4) || memcmp(file.data() + 8, "DLS ", 4)) {
        error = "not a DLS file";
        return false;
    }
    const uint32_t declared = fx_le32(file.data() + 4);
    if ((uint64_t)declared + 8 > file.size())
        bank.damage.push_back("the file is cut short: " + std::to_string(file.size()) + " of the " +
                              std::to_string((uint64_t)declared + 8) + " bytes it announces");
    // The RIFF size is trusted only up to the bytes present, and the 4-byte form type is taken off
    // what children scans.
    const uint32_t form = std::min<uint64_t>(declared, file.size() - 8);
    std::vector<Chunk> top = children(file.data() + 12, form >= 4 ? form - 4 : 0);

    // Waves by their offset in the pool, which is what the pool table's cues hold.
    std::map<size_t, int> wave_at;
    // Counts every wave list, readable or not, so rejected ones can be reported below.
    size_t pool_waves = 0;
    if (const Chunk* pool = find_list(top, "wvpl")) {
        for (const Chunk& c : children(pool->data, pool->size)) {
            if (c.id != id_of("LIST") || c.type != id_of("wave"))
                continue;
            SourceWave wave;
            std::string problem;
            pool_waves++;
            if (read_dls_wave(c, wave, problem)) {
                // Only waves that load get an index, so bank.waves stays dense and a cue to a
                // skipped wave finds nothing.
                wave_at[c.offset] = (int)bank.waves.size();
                bank.waves.push_back(std::move(wave));
            } else {
                bank.warnings.push_back("wave at " + std::to_string(c.offset) + " skipped: " + problem);
            }
        }
    }
    std::vector<int> cue_wave;
    // The pool table holds one 32-bit offset per cue after a header whose size is its first word;
    // cue_wave maps each cue to a bank wave or to -1.
    if (const Chunk* ptbl = find_chunk(top, "ptbl"); ptbl && ptbl->size >= 8) {
        const uint32_t header = fx_le32(ptbl->data), count = fx_le32(ptbl->data + 4);
        for (uint64_t i = 0; i < count && header + (i + 1) * 4 <= ptbl->size; i++) {
            auto found = wave_at.find(fx_le32(ptbl->data + header + i * 4));
            cue_wave.push_back(found == wave_at.end() ? -1 : found->second);
        }
        // Writers that count the cues from elsewhere in the pool still list the waves in order.
        if (!cue_wave.empty() && cue_wave.size() == bank.waves.size() &&
            std::all_of(cue_wave.begin(), cue_wave.end(), [](int w) { return w < 0; })) {
            // Example: three waves and three cues that all miss give cues 0, 1 and 2 to waves 0, 1
            // and 2. This applies only when the counts agree and no cue matched.
            bank.warnings.push_back("the pool table's offsets match no wave: taken as the waves in order");
            for (size_t i = 0; i < cue_wave.size(); i++)
                cue_wave[i] = (int)i;
        }
    }

    // pool_waves counts the wave lists seen, so the difference is the number read_dls_wave
    // rejected.
    if (pool_waves > bank.waves.size())
        bank.damage.push_back(std::to_string(pool_waves - bank.waves.size()) + " of " +
                              std::to_string(pool_waves) + " waves unreadable");
    const uint32_t cues = (uint32_t)cue_wave.size();
    const size_t missing_cues = (size_t)std::count(cue_wave.begin(), cue_wave.end(), -1);
    if (missing_cues)
        bank.damage.push_back(std::to_string(missing_cues) + " of the pool table's " + std::to_string(cues) +
                              " waves missing");
    // Without lins the load fails, and the first damage note, if any, is appended to the error as
    // a likely cause.
    const Chunk* lins = find_list(top, "lins");
    if (!lins) {
        error = "the DLS file has no instrument list";
        if (!bank.damage.empty())
            error += " (" + bank.damage[0] + ")";
        return false;
    }
    for (const Chunk& c : children(lins->data, lins->size)) {
        if (c.id != id_of("LIST") || c.type != id_of("ins "))
            continue;
        std::vector<Chunk> ins = children(c.data, c.size);
        const Chunk* insh = find_chunk(ins, "insh");
        // Instruments whose header is missing or shorter than 12 bytes are skipped without a note.
        if (!insh || insh->size < 12)
            continue;
        SourceInstrument instrument;
        instrument.name = info_name(ins);
        const uint32_t bank_word = fx_le32(insh->data + 4);
        instrument.drum = (bank_word & 0x80000000u) != 0;
        // Joins the two 7-bit parts of the header word: 0x00000105 gives 1·128 + 5 = 133. Bit 31
        // marks a drum kit and is kept apart from the number.
        instrument.bank = (int)(((bank_word >> 8) & 0x7f) * 128 + (bank_word & 0x7f));
        instrument.program = (int)(fx_le32(insh->data + 8) & 0x7f);
        // Read once per instrument and copied into each region that has no articulation of its
        // own.
        const std::optional<SourceArticulation> instrument_art = read_articulation(ins);
        const Chunk* lrgn = find_list(ins, "lrgn");
        size_t lost = 0; // regions whose wave is missing
        for (const Chunk& r : lrgn ? children(lrgn->data, lrgn->size) : std::vector<Chunk>()) {
            if (r.id != id_of("LIST") || (r.type != id_of("rgn ") && r.type != id_of("rgn2")))
                continue;
            std::vector<Chunk> rgn = children(r.data, r.size);
            const Chunk* rgnh = find_chunk(rgn, "rgnh");
            const Chunk* wlnk = find_chunk(rgn, "wlnk");
            if (!rgnh || rgnh->size < 12 || !wlnk || wlnk->size < 12)
                continue;
            const uint32_t cue = fx_le32(wlnk->data + 8);
            // A cue outside the pool table, or one pointing at an unread wave, drops the region
            // and is counted in lost for the damage note.
            if (cue >= cue_wave.size() || cue_wave[cue] < 0) {
                lost++;
                continue;
            }
            SourceRegion region;
            region.key_low = std::min<int>(fx_le16(rgnh->data), 127);
            region.key_high = std::min<int>(fx_le16(rgnh->data + 2), 127);
            region.velocity_low = std::min<int>(fx_le16(rgnh->data + 4), 127);
            region.velocity_high = std::min<int>(fx_le16(rgnh->data + 6), 127);
            region.key_group = fx_le16(rgnh->data + 10);
            region.wave = cue_wave[cue];
            // cue_wave holds only indices pushed along with their waves, or -1, which is excluded
            // above, so region.wave is in range of bank.waves.
            const SourceWave& wave = bank.waves[region.wave];
            // A region without its own sample parameters uses its wave's.
            if (std::optional<DlsSampler> s = read_wsmp(rgn)) {
                region.unity_note = s->unity_note;
                region.tune_cents = s->tune_cents;
                // The region's own loop is checked against its wave's length, just as the wave's
                // own loop was in read_dls_wave.
                region.looped =
                    s->looped && s->loop_end <= wave.samples.size() && s->loop_start < s->loop_end;
                region.loop_start = s->loop_start;
                region.loop_end = s->loop_end;
            } else {
                region.unity_note = wave.unity_note;
                region.tune_cents = wave.tune_cents;
                region.looped = wave.looped;
                region.loop_start = wave.loop_start;
                region.loop_end = wave.loop_end;
            }
            // A region's own articulation replaces its instrument's.
            if (std::optional<SourceArticulation> a = read_articulation(rgn))
                region.articulation = *a;
            else if (instrument_art)
                region.articulation = *instrument_art;
            // A region with an inverted key range is dropped without being counted as lost.
            if (region.key_low <= region.key_high)
                instrument.regions.push_back(region);
        }
        // Example: 2 lost and 3 kept give "2 of 5 regions lost their wave"; with none kept, the
        // note adds that the instrument is silent.
        if (lost)
            bank.damage.push_back(
                "'" + instrument.name + "' (" + (instrument.drum ? "drum kit" : "program ") +
                (instrument.drum ? "" : std::to_string(instrument.program)) + "): " + std::to_string(lost) +
                " of " + std::to_string(lost + instrument.regions.size()) + " regions lost their wave" +
                (instrument.regions.empty() ? ", silent" : ""));
        // An instrument is kept even when none of its regions survived.
        bank.instruments.push_back(std::move(instrument));
    }
    return true;
}

namespace {

// libgig reports oddities of SoundFont files on std::cerr; they are collected as warnings.
class CerrCapture {
  public:
    // Redirects std::cerr into text_ for the object's lifetime and restores the previous buffer on
    // destruction. text_ is declared first, so it is constructed before old_'s initializer uses
    // it.
    CerrCapture() : old_(std::cerr.rdbuf(text_.rdbuf())) {}
    ~CerrCapture() { std::cerr.rdbuf(old_); }
    std::string text() const { return text_.str(); }

  private:
    std::ostringstream text_;
    std::streambuf* old_;
};

constexpr int SF2_NONE = 0x1FFFFFF; // libgig's mark of an unset generator

// Whether r plays the right half of a stereo pair and the instrument plays a left half over
// the same keys and velocities (the samples' links are not relied on: libgig leaves them 0).
bool left_half_played(sf2::Instrument* inst, sf2::Region* r) {
    // Only right halves can be dropped by this test; left and mono samples are never matched.
    if (r->GetSample()->SampleType != sf2::Sample::RIGHT_SAMPLE)
        return false;
    // All four bounds must match exactly; a left half over a wider or narrower range does not
    // count.
    for (int ir = 0; ir < inst->GetRegionCount(); ir++) {
        sf2::Region* other = inst->GetRegion(ir);
        sf2::Sample* s = other ? other->GetSample() : nullptr;
        if (s && s->SampleType == sf2::Sample::LEFT_SAMPLE && other->loKey == r->loKey &&
            other->hiKey == r->hiKey && other->minVel == r->minVel && other->maxVel == r->maxVel)
            return true;
    }
    return false;
}

// Reads one SoundFont sample as mono, straight from the file's sample data: its 16-bit words
// and, in a 24-bit file, their low bytes. Every sample is stored on its own whatever its kind
// (mono, the left or right half of a stereo pair, linked), so libgig's frames, which differ by
// kind and depth, are not used.
bool read_sf2_samples(sf2::Sample* s, std::vector<float>& out, std::string& problem) {
    out.clear();
    // A sample without data or with an empty span yields no frames and no problem.
    if (!s->pCkSmpl || s->End <= s->Start)
        return true;
    // Start and End count 16-bit words, so the smpl size is halved before comparing.
    const uint64_t words = s->pCkSmpl->GetSize() / 2;
    if (s->End > words) {
        problem = "its data ends beyond the file's sample data";
        return false;
    }
    const size_t frames = s->End - s->Start;
    std::vector<int16_t> high(frames);
    std::vector<uint8_t> low(frames, 0);
    s->pCkSmpl->SetPos((uint64_t)s->Start * 2);
    if (s->pCkSmpl->ReadInt16(high.data(), frames) != frames) {
        problem = "its data cannot be read";
        return false;
    }
    // Low bytes are used only when sm24 covers the whole span, at one byte per word; otherwise
    // they stay 0 and the result has 16-bit precision.
    const bool deep = s->pCkSm24 && s->pCkSm24->GetSize() >= s->End;
    if (deep) {
        s->pCkSm24->SetPos(s->Start);
        if (s->pCkSm24->ReadUint8(low.data(), frames) != frames) {
            problem = "its low bytes cannot be read";
            return false;
        }
    }
    out.resize(frames);
    for (size_t i = 0; i < frames; i++)
        out[i] = (float)(((int32_t)high[i] * 256 + low[i]) / 8388608.0);
    return true;
}

// The structure a SoundFont 2 file must have before libgig is given it (libgig trusts the
// sizes and indices it finds and crashes on hostile ones): every chunk within its list, its
// version, the
// nine "pdta" tables in whole records with their terminal records, every index of a table
// into the next within it and never decreasing, every instrument and sample a generator names
// present, and every sample's data within "smpl".
// Whether every chunk in [data, data + size) and in its lists fits inside its parent as
// declared (libgig allocates and reads what a chunk declares).
bool chunks_fit(const uint8_t* data, size_t size, int depth) {
    size_t at = 0;
    // Unlike children, any overrun is rejected rather than trimmed.
    while (size - at >= 8) {
        const uint32_t declared = fx_le32(data + at + 4);
        if (declared > size - at - 8)
            return false;
        // Lists are checked recursively past their 4-byte type. A list found at depth 4 fails, as
        // does a list too short for its type.
        if (fx_le32(data + at) == id_of("LIST") &&
            (depth >= 4 || declared < 4 || !chunks_fit(data + at + 12, declared - 4, depth + 1)))
            return false;
        at += 8 + (size_t)declared + (declared & 1);
        // Only the pad byte of the last chunk can pass size; clamping keeps size - at from
        // wrapping.
        if (at > size)
            at = size;
    }
    return true;
}

// Returns false with a reason in problem. file must hold at least 12 bytes, which source_load
// checks before calling.
bool sf2_structure_ok(const std::vector<uint8_t>& file, std::string& problem) {
    const uint32_t declared = fx_le32(file.data() + 4);
    if ((uint64_t)declared + 8 > file.size()) {
        problem = "the file is cut short: " + std::to_string(file.size()) + " of the " +
                  std::to_string((uint64_t)declared + 8) + " bytes it announces";
        return false;
    }
    // The declared RIFF size must be present in full here, unlike the DLS path, which tolerates
    // truncation.
    if (declared < 4 || !chunks_fit(file.data() + 12, declared - 4, 0)) {
        problem = "a chunk declares more bytes than its list holds";
        return false;
    }
    const std::vector<Chunk> top = children(file.data() + 12, declared - 4);
    const Chunk* sdta = find_list(top, "sdta");
    const Chunk* pdta = find_list(top, "pdta");
    const std::vector<Chunk> samples = sdta ? children(sdta->data, sdta->size) : std::vector<Chunk>();
    const Chunk* smpl = find_chunk(samples, "smpl");
    const Chunk* info = find_list(top, "INFO");
    const std::vector<Chunk> fields = info ? children(info->data, info->size) : std::vector<Chunk>();
    const Chunk* version = find_chunk(fields, "ifil");
    // An INFO list with ifil, an sdta list with smpl, and a pdta list are all required.
    if (!pdta || !smpl || !version || version->size < 4) {
        problem = "no version, sample data or preset data";
        return false;
    }
    const std::vector<Chunk> tables = children(pdta->data, pdta->size);
    // Each table with its fixed record size in bytes; count becomes the number of whole records,
    // the terminal one included.
    struct Table {
        const char* id;
        uint32_t record;
        const uint8_t* data = nullptr;
        uint32_t count = 0;
    } t[] = {{"phdr", 38}, {"pbag", 4},  {"pmod", 10}, {"pgen", 4}, {"inst", 22},
             {"ibag", 4},  {"imod", 10}, {"igen", 4},  {"shdr", 46}};
    for (Table& table : t) {
        const Chunk* c = find_chunk(tables, table.id);
        // A table with no records or a partial record fails, so count is at least 1 for every
        // table below.
        if (!c || c->size % table.record != 0 || c->size / table.record < 1) {
            problem = std::string("its \"") + table.id + "\" table is missing or not in whole records";
            return false;
        }
        table.data = c->data;
        table.count = c->size / table.record;
    }
    enum { PHDR, PBAG, PMOD, PGEN, INST, IBAG, IMOD, IGEN, SHDR };
    // Each header's first zone (and each zone's first generator and modulator), the terminal
    // record's included, lie within the next table and never go back.
    auto indices_ok = [&](int from, uint32_t offset, int to) {
        // previous starts at 0 and follows each record, so indices may never decrease; each must
        // also be below the next table's count.
        uint32_t previous = 0;
        for (uint32_t i = 0; i < t[from].count; i++) {
            const uint32_t index = fx_le16(t[from].data + i * t[from].record + offset);
            if (index < previous || index >= t[to].count)
                return false;
            previous = index;
        }
        return true;
    };
    // Generators that name an instrument or a sample name one that exists (the terminal
    // record is none).
    auto targets_ok = [&](int generators, uint16_t op, int to) {
        for (uint32_t i = 0; i < t[generators].count; i++) {
            const uint8_t* g = t[generators].data + i * 4;
            // Only op 41 in pgen and op 53 in igen are checked. An index must leave room for the
            // terminal record, so with 5 inst records the largest allowed is 3.
            if (fx_le16(g) == op && fx_le16(g + 2) + 1u >= t[to].count)
                return false;
        }
        return true;
    };
    if (!indices_ok(PHDR, 24, PBAG) || !indices_ok(PBAG, 0, PGEN) || !indices_ok(PBAG, 2, PMOD) ||
        !indices_ok(INST, 20, IBAG) || !indices_ok(IBAG, 0, IGEN) || !indices_ok(IBAG, 2, IMOD) ||
        !targets_ok(PGEN, 41, INST) || !targets_ok(IGEN, 53, SHDR)) {
        problem = "its preset data indexes beyond its tables";
        return false;
    }
    const uint64_t words = smpl->size / 2;
    // The terminal sample header is skipped; every other header's start and end must lie within
    // smpl, counted in 16-bit words.
    for (uint32_t i = 0; i + 1 < t[SHDR].count; i++) {
        const uint8_t* h = t[SHDR].data + i * 46;
        const uint32_t start = fx_le32(h + 20), end = fx_le32(h + 24);
        if (start > end || end > words) {
            problem = "a sample's data lies outside the sample data";
            return false;
        }
    }
    return true;
}

// Makes one instrument per preset by flattening each preset zone's instrument zones into regions,
// with each sample read once into a wave shared through wave_of. libgig opens path itself, so this
// follows sf2_structure_ok on that file's bytes.
bool load_sf2(const std::string& path, SourceBank& bank, std::string& error) {
    bank = SourceBank();
    bank.format = "SoundFont 2";
    // Declared before the try so libgig's messages are still captured when read below, and
    // std::cerr is restored on every return.
    CerrCapture capture;
    try {
        RIFF::File riff(path);
        sf2::File sf(&riff);
        std::map<sf2::Sample*, int> wave_of;
        for (int p = 0; p < sf.GetPresetCount(); p++) {
            sf2::Preset* preset = sf.GetPreset(p);
            SourceInstrument instrument;
            instrument.name = preset->GetName();
            // Bank 128 is read as the drum bank and stored as bank 0 with drum set.
            instrument.drum = preset->Bank == 128;
            instrument.bank = instrument.drum ? 0 : preset->Bank;
            instrument.program = preset->PresetNum & 0x7f;
            for (int pr = 0; pr < preset->GetRegionCount(); pr++) {
                sf2::Region* zone = preset->GetRegion(pr);
                sf2::Instrument* inst = zone ? zone->pInstrument : nullptr;
                if (!inst)
                    continue;
                for (int ir = 0; ir < inst->GetRegionCount(); ir++) {
                    sf2::Region* r = inst->GetRegion(ir);
                    sf2::Sample* s = r ? r->GetSample() : nullptr;
                    // ROM samples are left out, and so is the right half of a stereo pair
                    // whose left half the instrument plays too: the left half stands for it.
                    if (!s || (s->SampleType & 0x8000) || s->SampleRate < SOURCE_MIN_RATE ||
                        s->SampleRate > SOURCE_MAX_RATE || left_half_played(inst, r))
                        continue;
                    SourceRegion region;
                    // Intersects the instrument zone's range with the preset zone's, taking
                    // SF2_NONE as 0 or 127: 36..60 under 48..unset gives 48..60.
                    auto range = [](int lo, int hi, int zlo, int zhi, int& out_lo, int& out_hi) {
                        out_lo = std::max(lo == SF2_NONE ? 0 : lo, zlo == SF2_NONE ? 0 : zlo);
                        out_hi = std::min(hi == SF2_NONE ? 127 : hi, zhi == SF2_NONE ? 127 : zhi);
                    };
                    range(r->loKey, r->hiKey, zone->loKey, zone->hiKey, region.key_low, region.key_high);
                    range(r->minVel, r->maxVel, zone->minVel, zone->maxVel, region.velocity_low,
                          region.velocity_high);
                    // An empty intersection drops the pair without a warning.
                    if (region.key_low > region.key_high || region.velocity_low > region.velocity_high)
                        continue;
                    // A sample used by many regions is read once. One whose data fails to read
                    // still gets a wave, with no frames, plus a warning.
                    auto found = wave_of.find(s);
                    if (found == wave_of.end()) {
                        SourceWave wave;
                        wave.name = s->GetName();
                        wave.rate = s->SampleRate;
                        wave.unity_note = s->OriginalPitch > 127 ? 60 : s->OriginalPitch;
                        // The correction is reinterpreted as a signed byte, so 255 becomes -1
                        // cent.
                        wave.tune_cents = (int8_t)s->PitchCorrection;
                        std::string problem;
                        if (!read_sf2_samples(s, wave.samples, problem))
                            bank.warnings.push_back("sample '" + wave.name + "': " + problem);
                        found = wave_of.emplace(s, (int)bank.waves.size()).first;
                        bank.waves.push_back(std::move(wave));
                    }
                    region.wave = found->second;
                    const SourceWave& wave = bank.waves[region.wave];
                    region.unity_note = std::clamp(r->GetUnityNote(), 0, 127);
                    // Coarse tune in semitones and fine tune in cents add to the sample's
                    // correction: coarse 2, fine -10 and correction 5 give 195 cents.
                    region.tune_cents =
                        r->GetCoarseTune(zone) * 100.0 + r->GetFineTune(zone) + wave.tune_cents;
                    region.looped =
                        r->HasLoop && r->LoopStart < r->LoopEnd && r->LoopEnd <= wave.samples.size();
                    region.loop_start = r->LoopStart;
                    region.loop_end = r->LoopEnd;
                    region.key_group = (int)r->exclusiveClass;
                    SourceArticulation& a = region.articulation;
                    // Delay and hold phases have no counterpart in the player and are left out.
                    a.attack_s = r->GetEG1Attack(zone);
                    a.decay_s = r->GetEG1Decay(zone);
                    a.release_s = r->GetEG1Release(zone);
                    // Set for every SoundFont region; the DLS path does not set fall_db.
                    a.fall_db = 100;
                    const int sustain_cb = std::clamp(r->GetEG1Sustain(zone), 0, 1000);
                    // A sustain of 200 cb gives 10^(-1) = 0.1; the clamp keeps the gain between 1
                    // and 10^-5.
                    a.sustain = pow(10.0, -sustain_cb / 200.0);
                    const double tremolo = r->GetModLfoToVolume(zone);
                    // The modulation LFO's rate is taken only when it moves the volume, so lfo_hz
                    // otherwise keeps its default.
                    if (tremolo != 0) {
                        a.tremolo_cb = fabs(tremolo);
                        a.lfo_hz = r->GetFreqModLfo(zone);
                    }
                    a.has_vibrato = r->GetVibLfoToPitch(zone) != 0 || r->GetModLfoToPitch(zone) != 0;
                    instrument.regions.push_back(region);
                }
            }
            bank.instruments.push_back(std::move(instrument));
        }
    } catch (RIFF::Exception& e) {
        error = path + ": " + e.Message;
        return false;
    }
    // Each nonempty captured line becomes a warning unless an identical warning is already
    // present, so repeated messages appear once.
    std::istringstream lines(capture.text());
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() &&
            std::find(bank.warnings.begin(), bank.warnings.end(), line) == bank.warnings.end())
            bank.warnings.push_back(line);
    return true;
}

} // namespace

// Reads at most SOURCE_FILE_MAX_BYTES, picks the loader by the RIFF form type, and prefixes each
// error with path.
bool source_load(const std::string& path, SourceBank& bank, std::string& error) {
    std::vector<uint8_t> file;
    if (!read_file(path, file, error, SOURCE_FILE_MAX_BYTES))
        return false;
    if (file.size() >= 12 && !memcmp(file.data(), "RIFF", 4) && !memcmp(file.data() + 8, "sfbk", 4)) {
        std::string problem;
        // The SoundFont is validated from these bytes before libgig parses the file at path.
        if (!sf2_structure_ok(file, problem)) {
            error = path + ": a damaged SoundFont 2 file: " + problem;
            return false;
        }
        return load_sf2(path, bank, error);
    }
    if (file.size() >= 12 && !memcmp(file.data(), "RIFF", 4) && !memcmp(file.data() + 8, "DLS ", 4)) {
        if (!source_load_dls(file, bank, error)) {
            error = path + ": " + error;
            return false;
        }
        return true;
    }
    error = path + ": neither a DLS nor a SoundFont 2 file";
    return false;
}

} // namespace kestrel
