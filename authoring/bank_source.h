// The bank a tool plays with, from whatever file the user names: a bank file as it is, or a DLS
// or SoundFont 2 collection converted in memory by the same converter orvo_soundbank_tool runs.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>

#include "host/content_session.h"

namespace kestrel {

// Finds the bank (the requested file, else the default beside the programs, see bank_find),
// loads it into image and installs it. A DLS or SoundFont 2 file is converted first; note then
// holds one line saying so (empty otherwise). Anything that is neither a bank file nor a
// collection is refused with a message in error, and so is a collection the converter refuses.
// With no bank at all, true with image not loaded.
bool bank_image_load_any(BankImage& image, const std::string& requested, std::string& note,
                         std::string& error);

} // namespace kestrel
