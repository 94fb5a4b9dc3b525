// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/bank_file.h"

#include <string.h>

#include <filesystem>

#include "bank/riffparser.h"
#include "codec/fixed_point.h"
#include "host/byte_writer.h"
#include "host/content_file.h"

namespace kestrel {

// Writes the 8 magic bytes, version and flags at 8 and 10, image size at 12, counts at 16 and 18,
// wave data size at 20, all little-endian, then the name from 24, padded with zeros to the full
// header.
std::vector<uint8_t> bank_file_header_bytes(const BankFileHeader& header) {
    const char* magic = BANK_FILE_MAGIC;
    std::vector<uint8_t> out(magic, magic + 8);
    put_le16(out, header.version);
    put_le16(out, header.flags);
    put_le32(out, header.image_bytes);
    put_le16(out, header.instrument_count);
    put_le16(out, header.wave_count);
    put_le32(out, header.wave_data_bytes);
    // At most 55 name bytes from offset 24 end by byte 79, so in the 80-byte header at least one
    // zero byte always follows the name.
    const std::string name = header.source_name.substr(0, BANK_FILE_NAME_MAX);
    out.insert(out.end(), name.begin(), name.end());
    out.resize(BANK_FILE_HEADER_BYTES, 0);
    return out;
}

bool bank_file_parse_header(const std::vector<uint8_t>& file, BankFileHeader& header, std::string& error) {
    // The offsets read below mirror those bank_file_header_bytes writes.
    if (file.size() < BANK_FILE_HEADER_BYTES || memcmp(file.data(), BANK_FILE_MAGIC, 8)) {
        error = "not a bank file (no \"" BANK_FILE_MAGIC "\" header)";
        return false;
    }
    const uint8_t* p = file.data();
    header.version = fx_le16(p + 8);
    header.flags = fx_le16(p + 10);
    header.image_bytes = fx_le32(p + 12);
    header.instrument_count = fx_le16(p + 16);
    header.wave_count = fx_le16(p + 18);
    header.wave_data_bytes = fx_le32(p + 20);
    // The name ends at its first zero byte or after BANK_FILE_NAME_MAX bytes, whichever comes
    // first.
    header.source_name.assign((const char*)p + 24, strnlen((const char*)p + 24, BANK_FILE_NAME_MAX));
    return true;
}

std::string bank_file_name(const std::string& source_name) {
    // Appended piece by piece: GCC 12 at -O3 sees an overlapping copy in "$" + name.
    std::string name = "$";
    // Only the last path component is kept: "/songs/tune.mid" gives "$tune.mid$.wbk".
    name += std::filesystem::path(source_name).filename().string();
    name += "$.wbk";
    return name;
}

std::string bank_find(const std::string& requested) {
    if (!requested.empty())
        return requested;
    std::error_code ec;
    // Uses the Linux /proc link to the running executable; without it no default bank is found.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return "";
    // The executable's own folder is tried before its parent.
    for (const std::filesystem::path& dir : {exe.parent_path(), exe.parent_path().parent_path()}) {
        const std::filesystem::path candidate = dir / BANK_DEFAULT_FILE;
        if (std::filesystem::is_regular_file(candidate, ec))
            return candidate.string();
    }
    return "";
}

bool bank_file_read(const std::string& path, std::vector<uint8_t>& file, std::string& error) {
    if (!read_file(path, file, error))
        return false;
    // Bytes past the simulator's limit are dropped, not refused.
    if (file.size() > BANK_FILE_MAX_BYTES)
        file.resize(BANK_FILE_MAX_BYTES);
    // The header plus the image's 8-byte chunk header must be present before the form size at
    // offset 84 is read.
    if (file.size() < BANK_FILE_HEADER_BYTES + 8) {
        error = path + ": too short for a bank file";
        return false;
    }
    // The bank parser walks the image up to its form size + 8 bytes: the file must hold them.
    const uint64_t promised =
        (uint64_t)BANK_FILE_HEADER_BYTES + 8 + fx_le32(file.data() + BANK_FILE_HEADER_BYTES + 4);
    if (promised > file.size()) {
        error = path + ": the bank image is cut short (its form size promises " + std::to_string(promised) +
                " bytes, the file has " + std::to_string(file.size()) + ")";
        return false;
    }
    return true;
}

} // namespace kestrel
