// Reading content and bank files whole, as the simulator does.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace kestrel {

// Reads a whole file. On failure returns false and puts a message naming the file in error.
bool read_file(const std::string& path, std::vector<uint8_t>& data, std::string& error);

// Writes a whole file. On failure returns false and puts a message naming the file in error.
bool write_file(const std::string& path, const void* data, size_t size, std::string& error);

// Replaces a user's file in one step: the data goes to a temporary file in the same folder,
// which is flushed to disk and renamed over path (through a symbolic link, over its target).
// A replaced file keeps its permission bits; a new one gets 0666 less the umask. On failure
// returns false with a message naming the file; path is then as it was and no temporary file
// is left behind.
bool write_file_atomic(const std::string& path, const void* data, size_t size, std::string& error);

} // namespace kestrel
