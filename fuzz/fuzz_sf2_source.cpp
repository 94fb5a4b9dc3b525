// Random SoundFont 2 files through the converter's SoundFont reader (libgig's parse, then the
// samples read straight from the file's sample data) and the converter itself: neither may
// crash, hang or read outside the file whatever its sizes, counts and offsets say. libgig reads
// from a file, so each input is written to one first. libgig leaks the parts of its objects it
// built before it refuses a file; leaks are not checked here (they are in every other target).
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

#include <string>

#include "authoring/soundbank_convert.h"
#include "authoring/soundbank_source.h"
#include "host/content_file.h"

extern "C" const char* __lsan_default_options() {
    return "detect_leaks=0";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536)
        return 0;
    static const std::string path = "/tmp/fuzz_sf2_source." + std::to_string(getpid()) + ".sf2";
    std::string error;
    if (!kestrel::write_file(path, data, size, error))
        return 0;
    kestrel::SourceBank source;
    if (kestrel::source_load(path, source, error)) {
        kestrel::ConvertResult result;
        kestrel::soundbank_convert(source, kestrel::ConvertOptions(), result, error);
    }
    unlink(path.c_str());
    return 0;
}
