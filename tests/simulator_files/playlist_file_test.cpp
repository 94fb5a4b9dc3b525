// Playlist files: a round trip with relative and absolute entries, what other players write,
// and saves that refuse what M3U cannot keep without touching the old file.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "simulator/playlist_file.h"

using namespace kestrel;
using Entries = std::vector<std::string>;

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string text_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(PlaylistFile, RoundTripKeepsOrderAndWritesRelativePathsInsideItsFolder) {
    ScratchDir dir;
    const Entries entries = {
        dir.file("b song.mid"), dir.file("sub/ringtöne.mod"), dir.file("#hash.mid"),
        dir.file("file:x.mid"), "/elsewhere/a.adp",
        dir.file("b song.mid"), // a file may stand twice
    };
    std::string error;
    const std::string path = dir.file("list.m3u");
    ASSERT_TRUE(playlist_save(path, entries, error)) << error;
    // Entries inside the list's folder are written relative. Names beginning with # or containing
    // "file:" get ./ so they are not read back as a comment or a URL, entries elsewhere stay
    // absolute, and the duplicate keeps its place.
    EXPECT_EQ(
        "#EXTM3U\nb song.mid\nsub/ringtöne.mod\n./#hash.mid\n./file:x.mid\n/elsewhere/a.adp\nb song.mid\n",
        text_of(path));
    Entries loaded;
    ASSERT_TRUE(playlist_load(path, loaded, error)) << error;
    EXPECT_EQ(entries, loaded);
}

TEST(PlaylistFile, ReadsWhatOtherPlayersWrite) {
    const std::string text = "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:12,Song\r\nsongs/a.mid\r\n\r\n   \n"
                             "file:///tmp/b%20c%2.mid\r\nfile://localhost/x/%41.mid\n../up.mid\n/abs/./d.mid";
    // Relative entries resolve against /list, so ../up.mid becomes /up.mid, and /./ is removed.
    const Entries expected = {"/list/songs/a.mid", "/tmp/b c%2.mid", "/x/A.mid", "/up.mid", "/abs/d.mid"};
    EXPECT_EQ(expected, playlist_parse(text, "/list"));
    EXPECT_TRUE(playlist_parse("", "/list").empty());
    EXPECT_TRUE(playlist_parse("\xEF\xBB\xBF", "/list").empty());
}

TEST(PlaylistFile, RefusalsLeaveTheOldFile) {
    ScratchDir dir;
    const std::string path = dir.file("list.m3u");
    std::string error;
    ASSERT_TRUE(playlist_save(path, {"/a.mid"}, error));
    // A single entry with a line break refuses the whole save, and the file keeps its earlier
    // text.
    EXPECT_FALSE(playlist_save(path, {"/b.mid", "/line\nbreak.mid"}, error));
    EXPECT_NE(std::string::npos, error.find("line break"));
    EXPECT_EQ("#EXTM3U\n/a.mid\n", text_of(path));
    EXPECT_FALSE(playlist_save(dir.file("missing/list.m3u"), {"/a.mid"}, error));

    // A failed load leaves the caller's vector as it was.
    Entries loaded = {"kept"};
    EXPECT_FALSE(playlist_load(dir.file("absent.m3u"), loaded, error));
    EXPECT_FALSE(error.empty());
    // One byte over PLAYLIST_MAX_BYTES is enough to refuse the file.
    std::ofstream(dir.file("huge.m3u"), std::ios::binary) << std::string(PLAYLIST_MAX_BYTES + 1, '#');
    EXPECT_FALSE(playlist_load(dir.file("huge.m3u"), loaded, error));
    EXPECT_EQ(Entries{"kept"}, loaded);
}
