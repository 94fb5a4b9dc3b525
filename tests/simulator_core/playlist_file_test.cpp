// Playlist files: a round trip with relative and absolute entries, what other players write,
// and saves that refuse what M3U cannot keep without touching the old file.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "simulator/playlist_file.h"

using namespace kestrel;

namespace {

// Paths from ScratchDir are std::string; QString::fromStdString reads them as UTF-8, which the
// "ringtöne" entry below depends on.
QString q(const std::string& path) {
    return QString::fromStdString(path);
}

// Reads the file in binary mode so the line endings are compared byte for byte; a file that cannot
// be opened yields an empty string.
std::string text_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(PlaylistFile, RoundTripKeepsOrderAndWritesRelativePathsInsideItsFolder) {
    ScratchDir dir;
    // Entries under the playlist's folder are expected to be written relative to it and the one
    // outside it absolute; the duplicate checks that a repeated path is neither merged nor
    // dropped.
    const QStringList entries = {
        q(dir.file("b song.mid")), q(dir.file("sub/ringtöne.mod")),
        q(dir.file("#hash.mid")),  "/elsewhere/a.adp",
        q(dir.file("b song.mid")), // a file may stand twice
    };
    QString error;
    const std::string path = dir.file("list.m3u");
    ASSERT_TRUE(playlist_save(q(path), entries, error)) << error.toStdString();
    // "#hash.mid" is written as "./#hash.mid" so that a reader does not take the line for an M3U
    // comment or directive.
    EXPECT_EQ("#EXTM3U\nb song.mid\nsub/ringtöne.mod\n./#hash.mid\n/elsewhere/a.adp\nb song.mid\n",
              text_of(path));
    QStringList loaded;
    ASSERT_TRUE(playlist_load(q(path), loaded, error)) << error.toStdString();
    EXPECT_EQ(entries, loaded);
}

TEST(PlaylistFile, ReadsWhatOtherPlayersWrite) {
    ScratchDir dir;
    const std::string path = dir.file("other.m3u8");
    // A UTF-8 byte order mark, CRLF endings, an #EXTINF line, a blank line, a whitespace-only
    // line, a percent-encoded file URL, a parent-relative entry and a last line without a newline,
    // all in one file.
    std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:12,Song\r\nsongs/a.mid\r\n\r\n"
                                             "   \nfile:///tmp/b%20c.mid\r\n../up.mid\n/abs/d.mid";
    QStringList loaded;
    QString error;
    ASSERT_TRUE(playlist_load(q(path), loaded, error)) << error.toStdString();
    // Only four entries remain: header, #EXTINF and blank lines are dropped, relative entries
    // resolve against the playlist's own folder, and the file URL is decoded ("%20" becomes a
    // space).
    const QStringList expected = {q(dir.file("songs/a.mid")), "/tmp/b c.mid",
                                  q(dir.path().parent_path().string() + "/up.mid"), "/abs/d.mid"};
    EXPECT_EQ(expected, loaded);
}

TEST(PlaylistFile, RefusalsLeaveTheOldFile) {
    ScratchDir dir;
    const std::string path = dir.file("list.m3u");
    QString error;
    ASSERT_TRUE(playlist_save(q(path), {"/a.mid"}, error));
    // The second entry holds a newline, which one M3U line cannot carry, so the whole save is
    // refused and the first save's text must stay as it was.
    EXPECT_FALSE(playlist_save(q(path), {"/b.mid", "/line\nbreak.mid"}, error));
    EXPECT_TRUE(error.contains("line break"));
    EXPECT_EQ("#EXTM3U\n/a.mid\n", text_of(path));
    // The folder "missing" does not exist, so the file cannot be created.
    EXPECT_FALSE(playlist_save(q(dir.file("missing/list.m3u")), {"/a.mid"}, error));

    // The list starts filled so the test can show that a failed load leaves the caller's list
    // untouched.
    QStringList loaded = {"kept"};
    EXPECT_FALSE(playlist_load(q(dir.file("absent.m3u")), loaded, error));
    EXPECT_FALSE(error.isEmpty());
    // One byte over PLAYLIST_MAX_BYTES, so the size limit alone decides the refusal.
    std::ofstream(dir.file("huge.m3u"), std::ios::binary) << std::string(PLAYLIST_MAX_BYTES + 1, '#');
    EXPECT_FALSE(playlist_load(q(dir.file("huge.m3u")), loaded, error));
    EXPECT_EQ(QStringList{"kept"}, loaded);
}
