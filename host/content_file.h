// Files for the tools and the simulator: reading content whole within a bound, telling whether
// two paths name the same file, and writing files so that a failure never leaves a destroyed
// or half-written file behind (a temporary file in the target's folder, renamed into place
// once complete).
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace kestrel {

// The most a content file may hold: phone content is small (ringtones of kilobytes, speech of
// a few hundred kilobytes), and a content length must fit the library's 32-bit fields.
constexpr uint64_t CONTENT_FILE_MAX_BYTES = 64ull << 20;
// The most an instrument collection (DLS, SoundFont) read by the bank converter may hold.
constexpr uint64_t SOURCE_FILE_MAX_BYTES = 1ull << 30;

// Reads a whole file of at most max_bytes. Refuses a directory, a file larger than the bound
// and an endless input (a device or pipe that yields more than the bound) without reading
// more than max_bytes + 1 bytes. On failure returns false and puts a message naming the file
// and the cause in error ("cannot read adir.mid: Is a directory").
bool read_file(const std::string& path, std::vector<uint8_t>& data, std::string& error,
               uint64_t max_bytes = CONTENT_FILE_MAX_BYTES);

// Whether two paths name the same existing file (same device and inode, through links).
bool same_file(const std::string& a, const std::string& b);

// Refuses an output that is the same file as one of the inputs. False with a message.
bool check_output_is_not_input(const std::string& output, const std::vector<std::string>& inputs,
                               std::string& error);

// A file written through a temporary file in the target's folder: commit() renames the
// temporary over the target once everything has been written; without a commit (a failure,
// an exception) the temporary is removed and the target stays as it was.
class AtomicFile {
  public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile() { discard(); }

    // Creates the temporary file beside path, with the permissions a new file gets.
    bool open(const std::string& path, std::string& error);
    // The temporary's descriptor, open for reading and writing.
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // Writes everything; false with a message (a full disk, a file size limit).
    bool write(const void* data, size_t size, std::string& error);
    // Flushes and closes the temporary and renames it over the target.
    bool commit(std::string& error);
    // Removes the temporary (nothing happens after a commit).
    void discard();

  private:
    std::string path_, temp_path_;
    int fd_ = -1;
    bool unnamed_ = false; // an O_TMPFILE file, linked into the folder at commit
};

// Writes a whole file through an AtomicFile. On failure returns false, puts a message naming
// the file in error, and leaves any existing file at path as it was.
bool write_file(const std::string& path, const void* data, size_t size, std::string& error);

// Replaces a user's file in one step: the data goes to a temporary file in the same folder,
// which is flushed to disk and renamed over path (through a symbolic link, over its target).
// A replaced file keeps its permission bits; a new one gets 0666 less the umask. On failure
// returns false with a message naming the file; path is then as it was and no temporary file
// is left behind.
bool write_file_atomic(const std::string& path, const void* data, size_t size, std::string& error);

} // namespace kestrel
