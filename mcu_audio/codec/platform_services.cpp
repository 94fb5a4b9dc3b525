// Platform services of the host: the accounting allocator, the error texts and the NRV2B
// block decompressor.
// SPDX-License-Identifier: GPL-2.0-or-later
#include "codec/platform.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

// Each block carries its size in a header in front of it, so mem_free takes back exactly
// what mem_alloc added. The header keeps the block aligned for any type.
union MemHeader {
    uint32_t size;
    max_align_t align;
};

// The figures are process-wide and players on several threads allocate at once: each counter
// is updated atomically. A block's bytes are booked before the heap is asked, so the budget
// holds however the threads interleave; a refused block takes its booking back.
static std::atomic<uint32_t> mem_current{0};
static std::atomic<uint32_t> mem_peak{0};
static std::atomic<uint32_t> mem_limit{0};

// Books size bytes unless the 32-bit count or the budget refuses; stores the new count.
static bool mem_book(uint32_t size, uint32_t* reached) {
    const uint32_t limit = mem_limit.load();
    uint32_t current = mem_current.load();
    do {
        if (size > UINT32_MAX - current || (limit != 0 && current + size > limit))
            return false;
    } while (!mem_current.compare_exchange_weak(current, current + size));
    *reached = current + size;
    return true;
}

static void mem_raise_peak(uint32_t reached) {
    uint32_t peak = mem_peak.load();
    while (reached > peak && !mem_peak.compare_exchange_weak(peak, reached)) {
    }
}

void* mem_alloc(uint32_t size, const char* file, int32_t line) {
    (void)file;
    (void)line;
    uint32_t reached;
    if (!mem_book(size, &reached))
        return nullptr;
    MemHeader* header = (MemHeader*)malloc(sizeof(MemHeader) + (size_t)size);
    if (!header) {
        mem_current -= size;
        return nullptr;
    }
    header->size = size;
    mem_raise_peak(reached);
    return header + 1;
}

void* mem_calloc(uint32_t size, const char* file, int32_t line) {
    void* block = mem_alloc(size, file, line);
    if (block)
        memset(block, 0, size);
    return block;
}

void mem_free(void* pointer, const char* file, int32_t line) {
    (void)file;
    (void)line;
    if (!pointer)
        return;
    MemHeader* header = (MemHeader*)pointer - 1;
    mem_current -= header->size;
    free(header);
}

void* mem_dup(uint32_t size, const void* source, const char* file, int32_t line) {
    void* block = mem_alloc(size, file, line);
    if (block && size)
        memcpy(block, source, size);
    return block;
}

uint32_t mem_current_bytes(void) {
    return mem_current;
}
uint32_t mem_peak_bytes(void) {
    return mem_peak;
}
void mem_set_limit(uint32_t bytes) {
    mem_limit = bytes;
}

const char* platform_error_text(int32_t code) {
    switch (code) {
    case PLATFORM_ERR_UNSUPPORTED_DATA:
        return "Unsupported data (File does not conform to standard)";
    case PLATFORM_ERR_UNSUPPORTED_VERSION:
        return "Unsupported content version";
    case PLATFORM_ERR_INSUFFICIENT_DATA:
        return "Insufficient data (File does not conform to standard)";
    case PLATFORM_ERR_INCONSISTENT_DATA:
        return "Inconsistent data (File does not conform to standard)";
    case PLATFORM_ERR_NOT_CAPABLE:
        return "Player is not capable of playing content";
    default:
        return nullptr;
    }
}

// NRV2B decoder with 8-bit flag bytes.
//
// Flag bytes and data bytes (literals, offset low bytes) come from one input sequence in the
// order the decoder needs them; a flag byte is fetched when its first bit is needed and read
// most significant bit first. A reader that runs out of input stops decoding at once.
struct Nrv2bReader {
    const uint8_t* in;
    uint32_t length;
    uint32_t pos;
    uint32_t flags;
    int flag_bits;
    bool overrun;
};

static uint32_t nrv2b_byte(Nrv2bReader* r) {
    if (r->pos >= r->length) {
        r->overrun = true;
        return 0;
    }
    return r->in[r->pos++];
}

static uint32_t nrv2b_bit(Nrv2bReader* r) {
    if (r->flag_bits == 0) {
        r->flags = nrv2b_byte(r);
        r->flag_bits = 8;
    }
    r->flag_bits--;
    return (r->flags >> r->flag_bits) & 1u;
}

// Elias-gamma style number: v = 1, then v = 2v + bit while the following stop bit is 0.
static uint32_t nrv2b_gamma(Nrv2bReader* r) {
    uint32_t v = 1;
    do {
        v = 2 * v + nrv2b_bit(r);
    } while (!nrv2b_bit(r) && !r->overrun);
    return v;
}

int32_t mem_decompress(const uint8_t* source, uint32_t source_length, uint8_t* destination, uint32_t capacity,
                       uint32_t* out_length) {
    Nrv2bReader r = {source, source_length, 0, 0, 0, false};
    uint32_t out = 0;
    uint32_t last_offset = 1;
    int32_t status = MEM_DECOMPRESS_OK;

    for (;;) {
        while (nrv2b_bit(&r)) {
            const uint32_t literal = nrv2b_byte(&r);
            if (r.overrun)
                break;
            if (out >= capacity) {
                status = MEM_DECOMPRESS_OUTPUT_BAD;
                break;
            }
            destination[out++] = (uint8_t)literal;
        }
        if (r.overrun || status != MEM_DECOMPRESS_OK)
            break;

        uint32_t offset;
        const uint32_t o = nrv2b_gamma(&r);
        if (o == 2) {
            offset = last_offset;
        } else {
            const uint32_t x = nrv2b_byte(&r);
            const uint32_t d = o * 256u + x - 767u; // wraps to 0 for the end marker
            if (d == 0 || r.overrun)
                break;
            offset = d;
            last_offset = d;
        }
        uint32_t len = nrv2b_bit(&r) << 1;
        len |= nrv2b_bit(&r);
        if (len == 0)
            len = nrv2b_gamma(&r) + 2;
        if (r.overrun)
            break;
        if (offset > 3328)
            len++;
        // The copy takes len + 1 bytes from earlier output; it must stay inside what was written
        // and inside the capacity.
        if (offset > out || len >= capacity - out) {
            status = MEM_DECOMPRESS_OUTPUT_BAD;
            break;
        }
        for (uint32_t i = 0; i <= len; i++, out++)
            destination[out] = destination[out - offset];
    }

    *out_length = out;
    if (status != MEM_DECOMPRESS_OK)
        return status;
    if (r.overrun)
        return MEM_DECOMPRESS_INPUT_SHORT;
    return r.pos == source_length ? MEM_DECOMPRESS_OK : MEM_DECOMPRESS_INPUT_LEFT;
}
