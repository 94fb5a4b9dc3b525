// Playlist files in the M3U format: one path a line in UTF-8, "#" lines are comments (the
// "#EXTM3U" header and "#EXTINF" lines of other players are read and skipped). Paths of files
// in the playlist's folder or below it are written relative to that folder, others absolute;
// relative paths and file:// addresses are resolved when reading.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

namespace kestrel {

// The file dialogs' filter.
extern const char PLAYLIST_FILTER[];
// Playlist files larger than this are refused.
constexpr size_t PLAYLIST_MAX_BYTES = 4 * 1024 * 1024;

// The entries of a playlist's text as absolute paths, in order; folder is the playlist's
// (absolute) folder.
std::vector<std::string> playlist_parse(const std::string& text, const std::string& folder);
// Reads a playlist. False with a message when the file cannot be read or is too large.
bool playlist_load(const std::string& path, std::vector<std::string>& entries, std::string& error);
// Writes a playlist in one step (the old file stays whole if anything fails). False with a
// message when it cannot be written or an entry's path holds a line break (M3U cannot keep it).
bool playlist_save(const std::string& path, const std::vector<std::string>& entries, std::string& error);

} // namespace kestrel
