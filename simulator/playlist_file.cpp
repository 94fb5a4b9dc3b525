// SPDX-License-Identifier: GPL-2.0-or-later
#include "simulator/playlist_file.h"

#include <ctype.h>
#include <stdio.h>

#include <filesystem>

#include "host/content_file.h"

namespace kestrel {

namespace fs = std::filesystem;

const char PLAYLIST_FILTER[] = "M3U Playlists (*.m3u *.m3u8);;All Files (*)";

// The path of a file:// address ("file:///x" or "file://localhost/x"), %XX escapes decoded;
// other text as it is.
static std::string local_path_of(const std::string& text) {
    std::string rest;
    if (text.rfind("file:///", 0) == 0)
        rest = text.substr(7);
    else if (text.rfind("file://localhost/", 0) == 0)
        rest = text.substr(16);
    else
        return text;
    std::string path;
    for (size_t i = 0; i < rest.size(); i++) {
        unsigned value;
        // Only a "%" followed by two hex digits is decoded ("%20" gives a space); a lone "%" or a
        // bad escape is kept as text.
        if (rest[i] == '%' && i + 2 < rest.size() && isxdigit((unsigned char)rest[i + 1]) &&
            isxdigit((unsigned char)rest[i + 2]) &&
            sscanf(rest.substr(i + 1, 2).c_str(), "%2x", &value) == 1) {
            path += (char)value;
            i += 2;
        } else {
            path += rest[i];
        }
    }
    return path;
}

std::vector<std::string> playlist_parse(const std::string& text, const std::string& folder) {
    std::vector<std::string> entries;
    // A UTF-8 byte order mark at the very start is skipped.
    size_t start = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // Moving past the newline also ends the loop after a last line that has none.
        start = end + 1;
        // A carriage return before the newline is dropped, so Windows line endings read the same.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Empty lines, lines of only spaces and tabs, and "#" lines such as "#EXTM3U" and
        // "#EXTINF" are not entries.
        if (line.empty() || line[0] == '#' || line.find_first_not_of(" \t") == std::string::npos)
            continue;
        const fs::path entry(local_path_of(line));
        // Relative entries are resolved against the playlist's folder, so the list works from any
        // working folder.
        entries.push_back(
            (entry.is_absolute() ? entry : fs::path(folder) / entry).lexically_normal().string());
    }
    return entries;
}

bool playlist_load(const std::string& path, std::vector<std::string>& entries, std::string& error) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    // A file known to be too large is refused before it is read; when its size cannot be found the
    // check after reading still applies.
    if (!ec && size > PLAYLIST_MAX_BYTES) {
        error = "the playlist " + path + " is too large for a playlist";
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!read_file(path, bytes, error))
        return false;
    if (bytes.size() > PLAYLIST_MAX_BYTES) {
        error = "the playlist " + path + " is too large for a playlist";
        return false;
    }
    // The folder is taken from the absolute path so that a bare file name resolves against the
    // working folder.
    const fs::path folder = fs::absolute(path, ec).parent_path();
    entries = playlist_parse(std::string(bytes.begin(), bytes.end()), folder.string());
    return true;
}

bool playlist_save(const std::string& path, const std::vector<std::string>& entries, std::string& error) {
    std::error_code ec;
    const fs::path folder = fs::absolute(path, ec).parent_path().lexically_normal();
    std::string text = "#EXTM3U\n";
    for (const std::string& entry : entries) {
        // A line break would split the entry into two lines on reading, so the whole save is
        // refused.
        if (entry.find_first_of("\r\n") != std::string::npos) {
            error = "the playlist cannot keep a file name with a line break: " + entry;
            return false;
        }
        const fs::path absolute = fs::absolute(entry, ec).lexically_normal();
        const fs::path relative = absolute.lexically_relative(folder);
        const std::string relative_text = relative.generic_string();
        // Entries below the playlist's folder are written relative, others absolute: with
        // /m/list.m3u, /m/a/s.mid gives "a/s.mid", but /x/s.mid would give "../x/s.mid" and is
        // written as /x/s.mid.
        const bool inside = !relative.empty() && relative_text != ".." && relative_text.rfind("../", 0) != 0;
        if (!inside) {
            text += absolute.string() + "\n";
            continue;
        }
        // A name that starts with "#" would read as a comment, one with "file:" as an address.
        const bool needs_dot = relative_text[0] == '#' || relative_text.rfind("file:", 0) == 0;
        // With the prefix, "#1.mid" is written "./#1.mid" and still reads back as that file.
        text += (needs_dot ? "./" : "") + relative_text + "\n";
    }
    // The file is replaced in one step, so a failed save leaves the old playlist whole.
    return write_file_atomic(path, text.data(), text.size(), error);
}

} // namespace kestrel
