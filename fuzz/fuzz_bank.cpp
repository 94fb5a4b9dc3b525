// Random bank images through bank_load and bank_free. The host promises an image of at least
// form size + 8 bytes, so a declared form size beyond the input is cut to it; everything
// inside the form is the fuzzer's.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "bank/riffparser.h"
#include "codec/fixed_point.h"
#include "codec/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8 || size > BANK_FILE_MAX_BYTES)
        return 0;
    std::vector<uint8_t> image(data, data + size);
    if (fx_le32(image.data() + 4) > size - 8) {
        const uint32_t form = (uint32_t)(size - 8);
        for (int i = 0; i < 4; i++)
            image[4 + i] = (uint8_t)(form >> (8 * i));
    }
    image.resize(fx_le32(image.data() + 4) + (size_t)8);
    SoundBank* bank = (SoundBank*)MEM_ALLOC(sizeof(SoundBank));
    if (!bank)
        return 0;
    bank_load(bank, image.data());
    bank_free(bank);
    return 0;
}
