// SPDX-License-Identifier: GPL-2.0-or-later
#include "simulator/playlist_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "host/content_file.h"

namespace kestrel {

const char PLAYLIST_FILTER[] = "M3U Playlists (*.m3u *.m3u8);;All Files (*)";

bool playlist_load(const QString& path, QStringList& entries, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = "Cannot open the playlist " + path + ": " + file.errorString();
        return false;
    }
    if (file.size() > PLAYLIST_MAX_BYTES) {
        error = "The playlist " + path + " is too large for a playlist.";
        return false;
    }
    const QByteArray bytes = file.read(PLAYLIST_MAX_BYTES + 1);
    if (bytes.size() > PLAYLIST_MAX_BYTES) {
        error = "The playlist " + path + " is too large for a playlist.";
        return false;
    }
    const QDir folder = QFileInfo(path).absoluteDir();
    QStringList out;
    for (QByteArray line : bytes.split('\n')) {
        if (line.startsWith("\xEF\xBB\xBF"))
            line.remove(0, 3);
        if (line.endsWith('\r'))
            line.chop(1);
        const QString text = QString::fromUtf8(line);
        if (text.trimmed().isEmpty() || text.startsWith('#'))
            continue;
        const QUrl url(text);
        const QString entry = url.isLocalFile() ? url.toLocalFile() : text;
        out << QDir::cleanPath(folder.absoluteFilePath(entry));
    }
    entries = out;
    return true;
}

bool playlist_save(const QString& path, const QStringList& entries, QString& error) {
    const QDir folder = QFileInfo(path).absoluteDir();
    QByteArray bytes = "#EXTM3U\n";
    for (const QString& entry : entries) {
        if (entry.contains('\n') || entry.contains('\r')) {
            error = "The playlist cannot keep a file name with a line break: " + entry;
            return false;
        }
        const QString absolute = QDir::cleanPath(QFileInfo(entry).absoluteFilePath());
        const QString relative = folder.relativeFilePath(absolute);
        const bool inside =
            !relative.startsWith("../") && relative != ".." && !QDir::isAbsolutePath(relative);
        // A name that starts with "#" would read as a comment.
        const QString written = !inside ? absolute : relative.startsWith('#') ? "./" + relative : relative;
        bytes += written.toUtf8() + '\n';
    }
    std::string message;
    if (!write_file_atomic(QFile::encodeName(path).toStdString(), bytes.constData(), (size_t)bytes.size(),
                           message)) {
        error = QString::fromStdString(message);
        return false;
    }
    return true;
}

} // namespace kestrel
