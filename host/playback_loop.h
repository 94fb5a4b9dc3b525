// The owner's side of the playback driver for command-line players: its own event loop with
// the "block done" message queue and the two playback timers, and a one-line status.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "host/playback_driver.h"

namespace kestrel {

class PlaybackLoop final : public PlaybackOwner {
  public:
    // show receives the status line each time it may have changed: "position / duration",
    // the current polyphony for MIDI content, then the CPU figure once a second of playing has
    // been measured.
    PlaybackLoop(bool repeat, std::function<void(const std::string& status)> show);

    // Runs the owner's thread for driver, which must be playing: handles the block-done
    // messages and the timers until the driver stops by itself (end of the content without
    // Repeat) or stop_requested turns true, which stops playback as the Play button does.
    // Returns true when playback reached its end, false when it was stopped.
    bool run(PlaybackDriver& driver, const std::atomic<bool>& stop_requested);

    void post_block_done(WaveHeader* header) override;
    bool repeat_checked() override { return repeat_; }
    void start_timers() override;
    void stop_timers() override;
    void reset_position() override;
    void reset_polyphony() override;
    void playback_ended() override { ended_ = true; }

  private:
    typedef std::chrono::steady_clock Clock;

    void show_status();
    // The position timer: the codec's position in milliseconds and the current polyphony.
    void on_position_timer(PlaybackDriver& driver);

    const bool repeat_;
    std::function<void(const std::string&)> show_;

    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<WaveHeader*> messages_;

    bool timers_running_ = false;
    Clock::time_point next_position_;
    Clock::time_point next_figures_;
    bool ended_ = false;
    uint32_t position_ms_ = 0;
    uint32_t duration_ms_ = 0;
    bool midi_ = false;
    uint8_t polyphony_ = 0;
    std::string cpu_;
};

} // namespace kestrel
