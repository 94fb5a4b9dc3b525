// The playback driver: carries PCM from the loaded codec instance to the wave output.
//
// Two blocks of 2000 samples (50 ms at 40000 Hz) are kept in flight. When the device hands a
// block back, the device callback queues it again at once with the sound it still holds and
// posts "block done" to the owner's thread; there on_buffer_done renders the next 2000 samples
// into it in place, appends them to the raw copy and handles the end of the content. Two
// byte flags, shared with the device callback without locks, make stops safe:
//   stopping: set by the owner's thread around a device reset, so that the blocks the reset
//             hands back are not queued again;
//   drained:  set by the device callback for a block it did not queue again; while it is set
//             on_buffer_done renders nothing, until the next start.
//
// The driver never touches widgets: it talks to its owner through PlaybackOwner. Everything
// except the device callback runs on the owner's thread.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <memory>
#include <string>

#include "codec/codec.h"
#include "host/wave_output.h"

namespace kestrel {

constexpr uint16_t PLAYBACK_BLOCK_SAMPLES = 2000; /* 50 ms at 40000 Hz */
constexpr uint32_t PLAYBACK_BLOCK_BYTES = 4000;   /* what the device plays of each buffer */
constexpr uint32_t PLAYBACK_BUFFER_BYTES = 4660;  /* room for the codecs' scratch and overshoot */
constexpr uint32_t PLAYBACK_POSITION_TIMER_MS = 100;
constexpr uint32_t PLAYBACK_FIGURES_TIMER_MS = 1000;

// What the driver needs from the object that owns it (the simulator's main window, or a
// command-line player).
class PlaybackOwner {
  public:
    virtual ~PlaybackOwner() = default;

    // Called on the device's thread: queue a "block done" message for header; the owner's
    // thread then calls PlaybackDriver::on_buffer_done(header). Must not call the driver and
    // must not wait for the owner's thread. Messages are handled in the order they were
    // posted, and those posted before a Play click are handled before start() (as a window
    // system delivers posted messages before input): the drained flag silences them only
    // until the next start.
    virtual void post_block_done(WaveHeader* header) = 0;
    // Whether Repeat is checked; read at the end of the content.
    virtual bool repeat_checked() = 0;
    // Start or stop the position timer (100 ms) and the figures timer (1000 ms).
    virtual void start_timers() = 0;
    virtual void stop_timers() = 0;
    // Show the position as 0: slider to 0, position text "00.00".
    virtual void reset_position() = 0;
    // Show the current polyphony as "0".
    virtual void reset_polyphony() = 0;
    // The driver stopped playback by itself (end of the content without Repeat, or the
    // content went away): uncheck Play and disable Pause.
    virtual void playback_ended() = 0;
};

class PlaybackDriver {
  public:
    // Milliseconds from any fixed point, for the render-time figure.
    typedef uint32_t (*Clock)();

    // raw_copy_path: the file that open_raw_copy creates. output and owner must outlive the
    // driver.
    PlaybackDriver(WaveOutput& output, PlaybackOwner& owner, std::string raw_copy_path,
                   Clock clock = nullptr);
    // Resets the device so that no block is handed back to a destroyed driver, and closes
    // the raw copy.
    ~PlaybackDriver();
    PlaybackDriver(const PlaybackDriver&) = delete;
    PlaybackDriver& operator=(const PlaybackDriver&) = delete;

    // Selects the first device that reports a format, allocates and prepares the two buffers
    // and opens the device. False when there is no output device at all; the run then goes
    // on silent. Call once.
    bool open_wave_output();
    // Whether the device actually opened (false also when devices exist but none takes the
    // format).
    bool device_open() const { return device_open_; }

    // The loaded content, null when none. The owner keeps it alive while it is set and calls
    // this once a load (or an unload) is complete; new content goes on playing from its start.
    void set_instance(CodecInstance* instance) { instance_ = instance; }
    CodecInstance* instance() const { return instance_; }

    // The raw copy: created (or truncated) by a content load, closed by a stop and by the next
    // load. Failure to create it is silent: playback goes on without a copy.
    void open_raw_copy();
    void close_raw_copy();
    bool raw_copy_open() const { return raw_ != nullptr; }

    // Play checked: playback starts from the beginning of the content after 100 ms of silence.
    void start();
    // Play unchecked: stops the device, rewinds the content and closes the raw copy.
    void stop();
    // Pause checked / unchecked while playing.
    void pause();
    void resume();
    bool playing() const { return playing_; }
    bool paused() const { return paused_; }

    // The "block done" message: renders the next block into header. Returns 1 when it
    // rendered, 0 when it did nothing.
    int on_buffer_done(WaveHeader* header);

    // Milliseconds spent in render calls since the last call; the accumulator restarts at 0.
    uint32_t take_render_ms();

    // The two flags shared with the device callback (for tests).
    bool stopping_flag() const { return stopping_ != 0; }
    bool drained_flag() const { return drained_ != 0; }
    // Header of buffer 0 (A) or 1 (B); null before the buffers exist.
    WaveHeader* buffer(int which) { return buffers_ ? &buffers_[which].header : nullptr; }

  private:
    struct Buffer {
        WaveHeader header;
        int16_t data[PLAYBACK_BUFFER_BYTES / 2];
    };

    static void wave_out_callback(uint32_t message, void* instance, WaveHeader* header);
    // Stops output after the end of the content or when the content went away.
    void end_playback();

    WaveOutput& output_;
    PlaybackOwner& owner_;
    std::string raw_copy_path_;
    Clock clock_;

    std::unique_ptr<Buffer[]> buffers_; /* A and B; null while there is no output device */
    bool device_open_ = false;
    std::atomic<uint8_t> stopping_ = 1;
    std::atomic<uint8_t> drained_ = 0;
    uint32_t render_ms_ = 0;
    FILE* raw_ = nullptr;
    CodecInstance* instance_ = nullptr;
    bool playing_ = false;
    bool paused_ = false;
};

// The raw copy's file: "c:/out.raw" on Windows, otherwise out.raw in the current directory
// (call it at start-up for the directory the program was started in).
std::string default_raw_copy_path();

// The current polyphony of MIDI content: the voices among the first max_voices of its player
// that sound. 0 for other content and for none.
uint8_t current_polyphony(const CodecInstance* instance);

// The CPU figure for milliseconds of rendering in one second: "12.3 %" for 123 ms.
std::string format_cpu_figure(uint32_t render_ms);
// A position or duration as seconds and hundredths: "125.43" for 125430 ms, "00.99" for 999.
std::string format_seconds(uint32_t ms);

} // namespace kestrel
