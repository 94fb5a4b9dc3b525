// Playlist files in the M3U format: one path a line in UTF-8, "#" lines are comments (the
// "#EXTM3U" header and "#EXTINF" lines of other players are read and skipped). Paths of files
// in the playlist's folder or below it are written relative to that folder, others absolute;
// relative paths and file:// addresses are resolved when reading.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QString>
#include <QStringList>

namespace kestrel {

// The file dialogs' filter.
extern const char PLAYLIST_FILTER[];
// Playlist files larger than this are refused.
constexpr qint64 PLAYLIST_MAX_BYTES = 4 * 1024 * 1024;

// Reads a playlist; entries receive absolute paths in the file's order. False with a message
// when the file cannot be read or is too large.
bool playlist_load(const QString& path, QStringList& entries, QString& error);
// Writes a playlist in one step (the old file stays whole if anything fails). False with a
// message when it cannot be written or an entry's path holds a line break (M3U cannot keep it).
bool playlist_save(const QString& path, const QStringList& entries, QString& error);

} // namespace kestrel
