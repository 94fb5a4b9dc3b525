// SPDX-License-Identifier: GPL-2.0-or-later
#include "authoring/bank_source.h"

#include <stdio.h>
#include <string.h>

#include <filesystem>

#include "authoring/soundbank_convert.h"
#include "authoring/soundbank_source.h"
#include "host/bank_file.h"

namespace kestrel {

bool bank_image_load_any(BankImage& image, const std::string& requested, std::string& note,
                         std::string& error) {
    // Cleared first so that only the conversion branch leaves a note.
    note.clear();
    const std::string path = bank_find(requested);
    // No bank was found. The function succeeds without loading or installing anything.
    if (path.empty())
        return true;
    // The kind of file by its first bytes; a bank file is then read as the simulator reads it.
    uint8_t head[12] = {};
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot open " + path;
        return false;
    }
    // Short files are allowed: got records how many of the 12 bytes exist, and each check below
    // requires enough of them.
    const size_t got = fread(head, 1, sizeof head, file);
    fclose(file);
    const bool riff = got == sizeof head && !memcmp(head, "RIFF", 4);
    // A RIFF file is accepted only with a DLS or SoundFont 2 form type at offset 8. Any other RIFF
    // falls through to the bank-file check and is refused.
    if (riff && (!memcmp(head + 8, "DLS ", 4) || !memcmp(head + 8, "sfbk", 4))) {
        SourceBank source;
        if (!source_load(path, source, error))
            return false;
        ConvertOptions options;
        options.source_name = std::filesystem::path(path).filename().string();
        ConvertResult result;
        if (!soundbank_convert(source, options, result, error)) {
            error = path + ": " + error;
            return false;
        }
        // The converted bank file is loaded from memory under the source's path, so later messages
        // name the file the user gave.
        if (!image.load_bytes(result.file, path, error))
            return false;
        note = path + ": " + source.format + " collection converted in memory (" +
               std::to_string(source.warnings.size()) + " source warnings; orvo_soundbank_tool " +
               options.source_name + " OUTPUT writes it with its full report)";
        if (!source.damage.empty())
            note += "; truncated or damaged: " + source.damage[0];
    } else if (got >= 8 && !memcmp(head, BANK_FILE_MAGIC, 8)) {
        if (!image.load_file(path, error))
            return false;
    } else {
        error = path + ": not a sound bank file (nor a DLS or SoundFont 2 collection to convert)";
        return false;
    }
    // This is reached only after one of the two loads succeeded.
    image.install();
    return true;
}

} // namespace kestrel
