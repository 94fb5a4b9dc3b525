// Random bytes through the NRV2B block decompressor: it must stay inside its input and its
// 2048-byte output whatever the block says.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stddef.h>
#include <stdint.h>

#include "codec/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t out[2048];
    uint32_t out_length = 0;
    mem_decompress(data, (uint32_t)size, out, sizeof out, &out_length);
    return 0;
}
