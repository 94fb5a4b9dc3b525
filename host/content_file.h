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

} // namespace kestrel
