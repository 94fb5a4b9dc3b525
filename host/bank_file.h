// Bank files: the converter's 80-byte header before the RIFF image (its layout is documented
// in mcu_audio/bank/riffparser.h), file names, and finding the default bank.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace kestrel {

#define BANK_FILE_MAGIC    "KSTRLBNK"
#define BANK_FILE_FLAG_EL  0x0001 /* the converter was run with -EL */
#define BANK_FILE_NAME_MAX 55     /* bytes of the source name kept in the header */

struct BankFileHeader {
    uint16_t version = 1;
    uint16_t flags = 0;
    uint32_t image_bytes = 0;
    uint16_t instrument_count = 0;
    uint16_t wave_count = 0;
    uint32_t wave_data_bytes = 0;
    std::string source_name;
};

// The 80 header bytes.
std::vector<uint8_t> bank_file_header_bytes(const BankFileHeader& header);

// Reads the header of a bank file. Returns false (with a message in error) when the file is
// too short or lacks the magic.
bool bank_file_parse_header(const std::vector<uint8_t>& file, BankFileHeader& header, std::string& error);

// "$" + name + "$.wbk": the bank file name for a source file name (without its folder).
std::string bank_file_name(const std::string& source_name);

// The default bank installed beside the programs.
#define BANK_DEFAULT_FILE "$default$.wbk"

// The bank a tool uses: `requested` when given, else BANK_DEFAULT_FILE in the folder of the
// running executable or, for programs in a subfolder of the build tree, its parent folder.
// Returns an empty string when neither exists.
std::string bank_find(const std::string& requested);

// Reads a bank file as the simulator does: at most 512000 bytes; the image starts at byte 80.
// Returns false with a message in error when the file cannot be read, is shorter than its
// header, or holds fewer bytes than the image's form size promises (the parser relies on them).
bool bank_file_read(const std::string& path, std::vector<uint8_t>& file, std::string& error);

} // namespace kestrel
