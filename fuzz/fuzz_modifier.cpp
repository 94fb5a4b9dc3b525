// Random modifier blocks through the decoder: a block it accepts encodes back to the same bytes.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "simulator/modifier_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kestrel::ModifierSettings settings;
    std::string error;
    if (!kestrel::modifier_block_decode(data, size, settings, error))
        return 0;
    kestrel::ModifierBlock block;
    if (!kestrel::modifier_block_encode(settings, block, error))
        abort();
    // Padding after the name is not checked by the decoder; everything else must match.
    const size_t used = 154 + settings.content_name.size();
    if (memcmp(block.data(), data, used) != 0)
        abort();
    return 0;
}
