// Random DLS files through the converter's DLS reader and the converter itself: neither may
// crash, hang or read outside the file whatever its sizes, counts and offsets say.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "authoring/soundbank_convert.h"
#include "authoring/soundbank_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536)
        return 0;
    kestrel::SourceBank source;
    std::string error;
    if (!kestrel::source_load_dls(std::vector<uint8_t>(data, data + size), source, error))
        return 0;
    kestrel::ConvertResult result;
    kestrel::soundbank_convert(source, kestrel::ConvertOptions(), result, error);
    return 0;
}
