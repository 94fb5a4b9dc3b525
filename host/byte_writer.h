// Appending integers to byte buffers in the byte order a file format states: the bank file
// header, RIFF images and content headers that the host and the authoring tools write.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <vector>

namespace kestrel {

inline void put_le16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back((uint8_t)value);
    out.push_back((uint8_t)(value >> 8));
}

inline void put_le32(std::vector<uint8_t>& out, uint32_t value) {
    put_le16(out, value & 0xffff);
    put_le16(out, value >> 16);
}

inline void put_be16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back((uint8_t)(value >> 8));
    out.push_back((uint8_t)value);
}

inline void put_be32(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back((uint8_t)(value >> 24));
    out.push_back((uint8_t)(value >> 16));
    out.push_back((uint8_t)(value >> 8));
    out.push_back((uint8_t)value);
}

} // namespace kestrel
