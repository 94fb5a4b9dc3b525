// Platform services: the only ways the audio library reaches its host.
//
// The accounting allocator and the block decompressor live in the library
// (platform_services.cpp). The two hooks are link-time hooks: the library
// declares them and every program (simulator, tools, tests, benchmarks,
// fuzz targets) defines its own.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

// Error-hook codes and the texts the host shows for them.
enum {
    PLATFORM_ERR_UNSUPPORTED_DATA = 1,
    PLATFORM_ERR_UNSUPPORTED_VERSION = 2,
    PLATFORM_ERR_INSUFFICIENT_DATA = 3,
    PLATFORM_ERR_INCONSISTENT_DATA = 4,
    PLATFORM_ERR_NOT_CAPABLE = 5,
};

// Statuses of mem_decompress.
enum {
    MEM_DECOMPRESS_OK = 0,           // the block ended exactly at the end of its input
    MEM_DECOMPRESS_INPUT_SHORT = -1, // the block needed more input than it was given
    MEM_DECOMPRESS_INPUT_LEFT = -2,  // input bytes remained after the end marker
    MEM_DECOMPRESS_OUTPUT_BAD = -3, // a write past the output capacity, or a match reaching before the output
};

// Accounting allocator. `file` and `line` name the caller for diagnostics only.

// Allocates size bytes. Returns null (and leaves the counters unchanged) when the heap
// or the configured limit refuses.
void* mem_alloc(uint32_t size, const char* file, int32_t line);
// mem_alloc, then zero-fills the block.
void* mem_calloc(uint32_t size, const char* file, int32_t line);
// Releases a block of this allocator; null does nothing. The counter drops by exactly the
// size that was added for the block.
void mem_free(void* pointer, const char* file, int32_t line);
// mem_alloc of size bytes, then copies size bytes from source.
void* mem_dup(uint32_t size, const void* source, const char* file, int32_t line);

// Bytes currently allocated through the allocator.
uint32_t mem_current_bytes(void);
// Largest value mem_current_bytes has reached since start; never decreases.
uint32_t mem_peak_bytes(void);

// Sets a heap budget in bytes, as on a phone with a fixed heap: an allocation that would
// take mem_current_bytes above it is refused. 0 (the default) means no budget.
void mem_set_limit(uint32_t bytes);

// Shorthands that pass the caller's source position.
#define MEM_ALLOC(size)       mem_alloc((size), __FILE__, __LINE__)
#define MEM_CALLOC(size)      mem_calloc((size), __FILE__, __LINE__)
#define MEM_FREE(pointer)     mem_free((pointer), __FILE__, __LINE__)
#define MEM_DUP(size, source) mem_dup((size), (source), __FILE__, __LINE__)

// Decompresses one NRV2B block (8-bit flag bytes) of source_length bytes into destination,
// which has room for capacity bytes. Writes the number of bytes produced to out_length and
// returns a MEM_DECOMPRESS_ status. It never reads past the input nor writes past capacity.
int32_t mem_decompress(const uint8_t* source, uint32_t source_length, uint8_t* destination, uint32_t capacity,
                       uint32_t* out_length);

// The text for an error-hook code 1-5, or null for any other code.
const char* platform_error_text(int32_t code);

// Link-time hooks, defined by each program.

// Content cannot be played. The library's one caller passes 1810, 0, 1 and the code.
void platform_error_hook(int32_t a, int32_t b, int32_t c, int32_t code);
// A failed assertion: format is "assert (%hs)\n%hs(%d)" with the expression text, the source
// name and the line. The library continues after it returns.
void platform_assert_hook(const char* format, const char* expression, const char* file, int32_t line);
// A note-on of the MIDI player on track `track` (0..23) at velocity `level` (0..255), also on
// tracks that are not heard: the host's activity meter. Hosts without one define it empty.
void simulator_track_activity(uint8_t track, uint8_t level);
