// Content played exactly as the simulator plays it, for the tools, the playback driver's hosts
// and the simulator: the whole file in a buffer this object owns, probed with 14 bytes (or the
// file's length when it is shorter, so that no probe reads past it), opened with a stream
// description of BlockSamples 2000 and ContentLength set, and rendered in blocks of 2000
// samples at 40000 Hz into buffers with room for the codecs' scratch and overshoot, until the
// instance reports finished.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "codec/codec.h"

namespace kestrel {

constexpr uint16_t SESSION_BLOCK_SAMPLES = 2000; /* 50 ms at 40000 Hz */
constexpr size_t SESSION_BUFFER_SAMPLES = 2330;  /* the playback driver's 4660-byte data area */
constexpr uint16_t SESSION_PROBE_BYTES = 14;

// The name the tools show for a registry index: "MIDI", "SAPI", "QEL", "sound sequence",
// "ADPCM", "Speex"; "none" for 0.
const char* codec_display_name(uint8_t index);

// A sound bank file as the simulator reads it: at most 512000 bytes into a zeroed image of that
// size, handed to every codec from byte 80 on.
class BankImage {
  public:
    // Reads the file; false (with a message) when it cannot be read or is not a bank file (too
    // short, no bank file header, or an image cut short of its size).
    bool load_file(const std::string& path, std::string& error);
    // The same for a bank file already in memory (its first 512000 bytes are kept); name is
    // used in the messages.
    bool load_bytes(const std::vector<uint8_t>& file, const std::string& name, std::string& error);
    // Finds the bank the tools use (the requested file, else the default beside them, see
    // bank_find) and, when there is one, reads and installs it. False (with a message) only when
    // a bank was found but cannot be read; with no bank at all, loaded() stays false.
    bool load_found(const std::string& requested, std::string& error);
    // Broadcasts the image to every codec (codec_set_bank with no instance). The image must not
    // change while MIDI-family streams created after this use it.
    void install() const;
    bool loaded() const { return !image_.empty(); }

  private:
    // Keeps image (the bank image's full size, its first got bytes from the file) when it holds
    // a bank file.
    bool adopt(std::vector<uint8_t> image, size_t got, const std::string& name, std::string& error);

    std::vector<uint8_t> image_;
};

class ContentSession {
  public:
    enum class LoadResult {
        Loaded,
        Unreadable,   // the file cannot be read, or is too large for a content length
        Unrecognised, // no codec recognises the leading bytes
        Refused,      // the codec that recognises it refuses it (it may have reported why)
    };

    ContentSession() = default;
    ContentSession(const ContentSession&) = delete;
    ContentSession& operator=(const ContentSession&) = delete;
    ~ContentSession() { unload(); }

    // Replaces the loaded content with the file's. On failure nothing is loaded and error says
    // why, naming the file (or "content" for load()).
    LoadResult load_file(const std::string& path, std::string& error);
    LoadResult load(std::vector<uint8_t> content, std::string& error, const std::string& name = "content");
    // Destroys the instance and frees the content.
    void unload();

    bool loaded() const { return instance_ != nullptr; }
    CodecInstance* instance() const { return instance_; }
    uint8_t codec_index() const { return codec_index_; }
    const std::vector<uint8_t>& content() const { return content_; }

    // The instance's Control entry (null state is never passed: requires loaded()).
    CodecControlResult control(uint16_t command, CodecControlArg arg1 = 0, CodecControlArg arg2 = 0) const;
    // CODEC_CTRL_GET_DURATION, in ms.
    uint32_t duration_ms() const;
    // Whether the codec reports the end of its content (false for codecs without IsFinished).
    bool finished() const;

    // Renders the next block of 2000 samples; block() then holds them. Returns finished().
    bool render_block();
    const int16_t* block() const { return buffer_.data(); }
    // Rewinds the content (codec_reset).
    void reset();
    // Seconds spent inside codec_render since the load.
    double render_seconds() const { return render_seconds_; }

  private:
    std::vector<uint8_t> content_;
    CodecStreamInfo stream_info_ = {};
    CodecInstance* instance_ = nullptr;
    uint8_t codec_index_ = 0;
    std::vector<int16_t> buffer_ = std::vector<int16_t>(SESSION_BUFFER_SAMPLES);
    double render_seconds_ = 0;
};

struct RenderSummary {
    uint64_t samples = 0;      // samples handed to the sink
    bool finished = false;     // the content ended (rather than the bound or the sink stopping it)
    double render_seconds = 0; // time spent inside codec_render
};

// Rewinds the loaded content and renders blocks until it finishes, or until max_samples
// (0: no bound) have been produced; the last block is then cut to the bound. Each block goes
// to sink, which returns false to stop (then render_session returns false).
bool render_session(ContentSession& session, uint64_t max_samples,
                    const std::function<bool(const int16_t* samples, size_t count)>& sink,
                    RenderSummary& summary);

} // namespace kestrel
