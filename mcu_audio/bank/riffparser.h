// Sound bank parser: indexes a RIFF image in DLS level 1 structure without copying it.
//
// A bank file is an 80-byte header written by the converter (orvo_soundbank_tool) followed by
// the RIFF image. The library never reads the header: the host hands bank_load the image that
// starts at byte 80 of the file. The header's layout (all little-endian):
//
//   offset  size  content
//   0       8     magic "KSTRLBNK"
//   8       2     format version (BANK_FILE_VERSION)
//   10      2     flags: bit 0 set when the converter was run with -EL (a note of how the
//                 file was made; the image is the same either way)
//   12      4     size of the RIFF image in bytes (RIFF form size + 8)
//   16      2     instrument count
//   18      2     wave count
//   20      4     bytes of wave data (sum of the waves' "data" sizes)
//   24      56    source file name, UTF-8, zero-padded (cut to 55 bytes)
//
// The image: "RIFF", u32 form size, form type, then chunks up to offset form size + 8. A chunk
// is a 4-byte identifier, a u32 size, the data and one pad byte after odd sizes. A "LIST"
// counts its 4-byte type and its children in its size and has no pad byte after it.
//
// Every pointer of the index points into the image, which must therefore outlive the
// SoundBank unchanged. The host must hand an image that holds at least form size + 8 bytes
// (the form size is the little-endian u32 at offset 4); the parser never reads beyond that,
// whatever the sizes and counts inside say. A chunk is recorded only when its data lies
// wholly inside its list and the form, and holds at least the bytes the player reads from it:
//
//   "insh"  12 bytes          "rgnh" 12 bytes          "wlnk" 12 bytes
//   "fmt "  16 bytes          "colh" 4 bytes
//   "wsmp"  20 bytes, 36 when its loop count (u32 at 16) is nonzero
//   "art1"  8 + 12 x the connection count (u32 at 4)
//   "ptbl"  8 + 4 x the cue count (u32 at 4)
//
// What the player still checks itself: a pool index (u32 at 8 of "wlnk") against the cue
// count (u32 at 4 of PoolTable), a cue against WaveCount, and region indices against each
// instrument's RegionCount (regions beyond it have null pointers).
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#define BANK_FILE_HEADER_BYTES 80     /* the converter's header before the RIFF image */
#define BANK_FILE_MAX_BYTES    512000 /* the host's bank buffer: header and image */
#define BANK_FILE_VERSION      1
#define BANK_MAX_WAVES         50          /* waves indexed per bank */
#define BANK_MAX_REGIONS       255         /* regions per instrument (RegionCount is 8-bit) */
#define BANK_DRUM_BANK         0x80000000u /* "insh" bank word of the drum kit */
#define BANK_MAX_LIST_DEPTH    16          /* lists nested deeper are skipped by size */

// One region of an instrument: pointers to the data of its chunks, null when absent.
struct BankRegion {
    uint32_t List;               // serial number of its "rgn " list; used only during the parse
    const uint8_t* Header;       // "rgnh": key low u16 at 0, key high u16 at 2, key group byte at 10
    const uint8_t* Sample;       // "wsmp": pitch factor big-endian u32 at 12, loop count u32 at 16,
                                 // loop start u32 at 28, loop length u32 at 32 (samples)
    const uint8_t* WaveLink;     // "wlnk": pool-table index u32 at 8
    const uint8_t* Articulation; // the region's own "art1", or null
};

// One instrument, allocated as a single zeroed block together with its regions.
struct BankInstrument {
    uint32_t List;               // serial number of its "ins " list; used only during the parse
    const uint8_t* Header;       // "insh": region count u32 at 0, bank u32 at 4, program u32 at 8
    const uint8_t* Articulation; // the instrument-level "art1", or null
    uint8_t RegionCount;         // regions recorded
    uint8_t RegionSlots;         // regions allocated: the announced count, bounded by the image
    BankRegion* Regions;         // RegionSlots entries in file order, stored right after this record
};

// One wave of the pool.
struct BankWave {
    const uint8_t* Format; // "fmt ": sample rate u16 at 4, bits per sample u16 at 14
    const uint8_t* Data;   // "data": the sample bytes (8-bit signed PCM from the converter)
    uint32_t DataSize;     // byte count of "data"
};

// The parsed index of a bank image.
struct SoundBank {
    const uint8_t* Image;         // start of the RIFF image
    uint32_t Cursor;              // parse position, offset from Image
    uint32_t RiffSize;            // form size from offset 4
    BankInstrument** Instruments; // table sized by "colh"
    int32_t InstrumentCount;      // instruments recorded
    const uint8_t* PoolTable;     // data of "ptbl": header size u32 at 0, cue count u32 at 4
    const uint8_t* PoolCues;      // the cue array, PoolTable + 8: u32 0-based indices into Waves
    BankWave* Waves;              // WaveCount entries
    uint32_t WaveBytes;           // sum over the waves of their "wave" list size + 8
    uint16_t WaveCount;           // waves recorded
    uint16_t Streams;             // MIDI-family streams created with this bank (the MIDI codec's count)
};

// Fills the caller's bank from the image (which holds at least form size + 8 bytes). Returns 1
// when the image begins with "RIFF", 0 otherwise (the index is then empty). Either way the
// bank must later be released with bank_free.
int32_t bank_load(SoundBank* bank, const uint8_t* image);

// Frees every instrument, the instrument table, the wave table and the bank record itself
// (all with mem_free). The image stays the caller's. Null does nothing.
void bank_free(SoundBank* bank);
