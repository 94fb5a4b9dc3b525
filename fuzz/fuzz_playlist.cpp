// Random playlist text through the M3U reader.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "simulator/playlist_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kestrel::playlist_parse(std::string((const char*)data, size), "/playlists");
    return 0;
}
