// Sound bank parser: one pass over the RIFF image, recording pointers to the chunks the
// player reads.
//
// Lists are walked recursively with an explicit bound at every level: a list ends at its
// declared size, cut to its parent's end, and the outermost end is the form size + 8. Every
// list gets a record on a small fixed stack (size, type, serial number, parent); the lists
// that matter for matching ("rgn ", "ins ", "wave", "wvpl", "lrgn", "lart") get a nonzero
// serial number that identifies them, so a region is matched to the instrument whose "ins "
// list is two lists above it even after that instrument's list has ended.
// SPDX-License-Identifier: GPL-2.0-or-later
#include "bank/riffparser.h"

#include "codec/fixed_point.h"
#include "codec/platform.h"

namespace {

constexpr uint32_t fourcc(char a, char b, char c, char d) {
    return (uint32_t)(uint8_t)a | ((uint32_t)(uint8_t)b << 8) | ((uint32_t)(uint8_t)c << 16) |
           ((uint32_t)(uint8_t)d << 24);
}

constexpr uint32_t ID_RIFF = fourcc('R', 'I', 'F', 'F');
constexpr uint32_t ID_LIST = fourcc('L', 'I', 'S', 'T');
constexpr uint32_t ID_COLH = fourcc('c', 'o', 'l', 'h');
constexpr uint32_t ID_PTBL = fourcc('p', 't', 'b', 'l');
constexpr uint32_t ID_INSH = fourcc('i', 'n', 's', 'h');
constexpr uint32_t ID_RGNH = fourcc('r', 'g', 'n', 'h');
constexpr uint32_t ID_WSMP = fourcc('w', 's', 'm', 'p');
constexpr uint32_t ID_WLNK = fourcc('w', 'l', 'n', 'k');
constexpr uint32_t ID_ART1 = fourcc('a', 'r', 't', '1');
constexpr uint32_t ID_FMT = fourcc('f', 'm', 't', ' ');
constexpr uint32_t ID_DATA = fourcc('d', 'a', 't', 'a');

constexpr uint32_t TYPE_RGN = fourcc('r', 'g', 'n', ' ');
constexpr uint32_t TYPE_INS = fourcc('i', 'n', 's', ' ');
constexpr uint32_t TYPE_WAVE = fourcc('w', 'a', 'v', 'e');
constexpr uint32_t TYPE_WVPL = fourcc('w', 'v', 'p', 'l');
constexpr uint32_t TYPE_LRGN = fourcc('l', 'r', 'g', 'n');
constexpr uint32_t TYPE_LART = fourcc('l', 'a', 'r', 't');

// Smallest byte count of an instrument or a region in an image: a list header (12) and its
// header chunk (8 + 12). Used to bound announced counts by what the image can hold.
constexpr uint32_t MIN_ENTRY_BYTES = 32;

constexpr uint32_t CHUNK_HEADER_BYTES = 8;
constexpr uint32_t LIST_HEADER_BYTES = 12;

struct ListRecord {
    uint32_t Size;  // declared list size (type and children)
    uint32_t Type;  // list type
    uint32_t Id;    // serial number of a tracked list; 0 for other lists
    uint32_t End;   // offset where the list's children end, bounded by its parent
    int32_t Parent; // index of the parent's record on the stack, -1 at the top level
};

struct ParseState {
    SoundBank* bank;
    uint32_t instrument_slots; // size of the table "colh" allocated
    uint32_t wave_slots;       // size of the wave table while parsing
    uint32_t next_id;
    int32_t depth;
    ListRecord lists[BANK_MAX_LIST_DEPTH];
};

bool is_tracked(uint32_t type) {
    return type == TYPE_RGN || type == TYPE_INS || type == TYPE_WAVE || type == TYPE_WVPL ||
           type == TYPE_LRGN || type == TYPE_LART;
}

// The record of the ancestor n lists above the enclosing list (n = 0: the enclosing list
// itself), or null when there is none.
const ListRecord* ancestor(const ParseState* s, int32_t enclosing, int n) {
    int32_t index = enclosing;
    for (int i = 0; i < n && index >= 0; i++)
        index = s->lists[index].Parent;
    return index >= 0 ? &s->lists[index] : nullptr;
}

uint32_t type_of(const ListRecord* record) {
    return record ? record->Type : 0;
}

// The instrument whose "ins " list is the given serial number, searched from the last.
BankInstrument* find_instrument(const SoundBank* bank, uint32_t list_id) {
    if (list_id == 0)
        return nullptr;
    for (int32_t i = bank->InstrumentCount - 1; i >= 0; i--)
        if (bank->Instruments[i]->List == list_id)
            return bank->Instruments[i];
    return nullptr;
}

// The region of the enclosing "rgn " list: its instrument is the one two lists up.
BankRegion* find_region(const ParseState* s, const ListRecord* rgn, int32_t enclosing) {
    const ListRecord* ins = ancestor(s, enclosing, 2);
    BankInstrument* instrument = find_instrument(s->bank, ins ? ins->Id : 0);
    if (!instrument)
        return nullptr;
    for (uint32_t r = 0; r < instrument->RegionSlots; r++)
        if (instrument->Regions[r].List == rgn->Id)
            return &instrument->Regions[r];
    return nullptr;
}

void handle_colh(ParseState* s, const uint8_t* data, uint32_t size) {
    SoundBank* bank = s->bank;
    // Only the first "colh" sizes the table: a second one would orphan recorded instruments.
    if (size < 4 || bank->Instruments)
        return;
    uint32_t count = fx_le32(data);
    uint32_t fit = (bank->RiffSize / MIN_ENTRY_BYTES) + 1;
    if (count > fit)
        count = fit;
    if (count == 0)
        return;
    bank->Instruments = (BankInstrument**)MEM_CALLOC(count * (uint32_t)sizeof(BankInstrument*));
    if (bank->Instruments)
        s->instrument_slots = count;
}

void handle_ptbl(ParseState* s, const uint8_t* data, uint32_t size) {
    if (size < 8 || fx_le32(data + 4) > (size - 8) / 4)
        return;
    s->bank->PoolTable = data;
    s->bank->PoolCues = data + 8;
}

void handle_insh(ParseState* s, const uint8_t* data, uint32_t size, uint32_t data_end, int32_t enclosing) {
    SoundBank* bank = s->bank;
    const ListRecord* e = ancestor(s, enclosing, 0);
    if (!e || e->Type != TYPE_INS || size < 12 || (uint32_t)bank->InstrumentCount >= s->instrument_slots)
        return;
    // Room for the announced regions, but never more than 255 nor more than the rest of the
    // instrument's list could hold.
    uint32_t slots = fx_le32(data);
    if (slots > BANK_MAX_REGIONS)
        slots = BANK_MAX_REGIONS;
    uint32_t fit = (e->End - data_end) / MIN_ENTRY_BYTES;
    if (slots > fit)
        slots = fit;
    BankInstrument* instrument =
        (BankInstrument*)MEM_CALLOC((uint32_t)sizeof(BankInstrument) + slots * (uint32_t)sizeof(BankRegion));
    if (!instrument)
        return;
    instrument->List = e->Id;
    instrument->Header = data;
    instrument->RegionSlots = (uint8_t)slots;
    instrument->Regions = (BankRegion*)(instrument + 1);
    bank->Instruments[bank->InstrumentCount++] = instrument;
}

void handle_rgnh(ParseState* s, const uint8_t* data, uint32_t size, int32_t enclosing) {
    const ListRecord* e = ancestor(s, enclosing, 0);
    if (!e || e->Type != TYPE_RGN || size < 12)
        return;
    const ListRecord* ins = ancestor(s, enclosing, 2);
    BankInstrument* instrument = find_instrument(s->bank, ins ? ins->Id : 0);
    if (!instrument || instrument->RegionCount >= instrument->RegionSlots)
        return;
    BankRegion* region = &instrument->Regions[instrument->RegionCount++];
    region->List = e->Id;
    region->Header = data;
}

void handle_wsmp(ParseState* s, const uint8_t* data, uint32_t size, int32_t enclosing) {
    const ListRecord* e = ancestor(s, enclosing, 0);
    if (!e)
        return;
    if (e->Type == TYPE_WAVE) {
        // The wave's own sample parameters close it.
        if (s->bank->WaveCount < s->wave_slots)
            s->bank->WaveCount++;
        return;
    }
    if (e->Type != TYPE_RGN || size < 20 || (fx_le32(data + 16) != 0 && size < 36))
        return;
    BankRegion* region = find_region(s, e, enclosing);
    if (region)
        region->Sample = data;
}

void handle_wlnk(ParseState* s, const uint8_t* data, uint32_t size, int32_t enclosing) {
    const ListRecord* e = ancestor(s, enclosing, 0);
    if (!e || e->Type != TYPE_RGN || size < 12)
        return;
    BankRegion* region = find_region(s, e, enclosing);
    if (region)
        region->WaveLink = data;
}

void handle_art1(ParseState* s, const uint8_t* data, uint32_t size, int32_t enclosing) {
    SoundBank* bank = s->bank;
    if (size < 8 || fx_le32(data + 4) > (size - 8) / 12 || bank->InstrumentCount == 0)
        return;
    BankInstrument* last = bank->Instruments[bank->InstrumentCount - 1];
    uint32_t owner = type_of(ancestor(s, enclosing, 1));
    if (owner == TYPE_RGN) {
        if (last->RegionCount > 0)
            last->Regions[last->RegionCount - 1].Articulation = data;
    } else if (owner == TYPE_INS) {
        last->Articulation = data;
    }
}

void handle_fmt(ParseState* s, const uint8_t* data, uint32_t size, int32_t enclosing) {
    SoundBank* bank = s->bank;
    const ListRecord* e = ancestor(s, enclosing, 0);
    if (!e || e->Type != TYPE_WAVE || size < 16 || bank->WaveCount >= s->wave_slots)
        return;
    bank->Waves[bank->WaveCount].Format = data;
    bank->WaveBytes += e->Size + 8;
}

void handle_data(ParseState* s, const uint8_t* data, uint32_t size, int32_t enclosing) {
    SoundBank* bank = s->bank;
    const ListRecord* e = ancestor(s, enclosing, 0);
    if (!e || e->Type != TYPE_WAVE || bank->WaveCount >= s->wave_slots)
        return;
    bank->Waves[bank->WaveCount].Data = data;
    bank->Waves[bank->WaveCount].DataSize = size;
}

// Handles one chunk whose data lies inside the image; `enclosing` is the index of its list's
// record, -1 at the top level.
void handle_chunk(ParseState* s, uint32_t id, uint32_t data_offset, uint32_t size, int32_t enclosing) {
    const uint8_t* data = s->bank->Image + data_offset;
    switch (id) {
    case ID_COLH:
        handle_colh(s, data, size);
        break;
    case ID_PTBL:
        handle_ptbl(s, data, size);
        break;
    case ID_INSH:
        handle_insh(s, data, size, data_offset + size, enclosing);
        break;
    case ID_RGNH:
        handle_rgnh(s, data, size, enclosing);
        break;
    case ID_WSMP:
        handle_wsmp(s, data, size, enclosing);
        break;
    case ID_WLNK:
        handle_wlnk(s, data, size, enclosing);
        break;
    case ID_ART1:
        handle_art1(s, data, size, enclosing);
        break;
    case ID_FMT:
        handle_fmt(s, data, size, enclosing);
        break;
    case ID_DATA:
        handle_data(s, data, size, enclosing);
        break;
    default:
        break;
    }
}

// Walks the chunks from the cursor up to `end`, inside the list whose record is `enclosing`.
// Leaves the cursor at `end`.
void parse_chunks(ParseState* s, uint32_t end, int32_t enclosing) {
    SoundBank* bank = s->bank;
    while (bank->Cursor < end && end - bank->Cursor >= CHUNK_HEADER_BYTES) {
        uint32_t start = bank->Cursor;
        uint32_t id = fx_le32(bank->Image + start);
        uint32_t size = fx_le32(bank->Image + start + 4);
        uint32_t room = end - start - CHUNK_HEADER_BYTES;
        if (id == ID_LIST) {
            if (room < 4)
                break;
            // A list shorter than its own type still spans the type; a longer one than its
            // parent ends with the parent.
            uint32_t span = size < 4 ? 4 : size;
            uint32_t list_end = span > room ? end : start + CHUNK_HEADER_BYTES + span;
            uint32_t type = fx_le32(bank->Image + start + 8);
            bank->Cursor = start + LIST_HEADER_BYTES;
            if (s->depth < BANK_MAX_LIST_DEPTH) {
                ListRecord* record = &s->lists[s->depth];
                record->Size = size;
                record->Type = type;
                record->Id = is_tracked(type) ? s->next_id++ : 0;
                record->End = list_end;
                record->Parent = enclosing;
                s->depth++;
                parse_chunks(s, list_end, s->depth - 1);
                s->depth--;
            }
            bank->Cursor = list_end;
        } else {
            if (size > room)
                break; // the chunk runs past its list: nothing after it can be trusted
            handle_chunk(s, id, start + CHUNK_HEADER_BYTES, size, enclosing);
            uint32_t next = start + CHUNK_HEADER_BYTES + size;
            bank->Cursor = (size & 1) && next < end ? next + 1 : next;
        }
    }
    bank->Cursor = end;
}

} // namespace

int32_t bank_load(SoundBank* bank, const uint8_t* image) {
    ParseState state = {};
    bank->Image = image;
    bank->Cursor = 12;
    bank->RiffSize = 0;
    bank->Instruments = nullptr;
    bank->InstrumentCount = 0;
    bank->PoolTable = nullptr;
    bank->PoolCues = nullptr;
    bank->WaveBytes = 0;
    bank->WaveCount = 0;
    bank->Waves = (BankWave*)MEM_CALLOC(BANK_MAX_WAVES * (uint32_t)sizeof(BankWave));
    if (!image || fx_le32(image) != ID_RIFF)
        return 0;
    bank->RiffSize = fx_le32(image + 4);
    uint32_t end = bank->RiffSize > UINT32_MAX - 8 ? UINT32_MAX : bank->RiffSize + 8;

    state.bank = bank;
    state.wave_slots = bank->Waves ? BANK_MAX_WAVES : 0;
    state.next_id = 1;
    if (bank->Cursor < end)
        parse_chunks(&state, end, -1);

    if (bank->Waves) {
        BankWave* exact = (BankWave*)MEM_DUP(bank->WaveCount * (uint32_t)sizeof(BankWave), bank->Waves);
        if (exact) {
            MEM_FREE(bank->Waves);
            bank->Waves = exact;
        }
    }
    return 1;
}

void bank_free(SoundBank* bank) {
    if (!bank)
        return;
    for (int32_t i = 0; i < bank->InstrumentCount; i++)
        MEM_FREE(bank->Instruments[i]);
    MEM_FREE(bank->Instruments);
    MEM_FREE(bank->Waves);
    MEM_FREE(bank);
}
