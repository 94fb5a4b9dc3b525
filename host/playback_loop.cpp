// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/playback_loop.h"

#include <algorithm>

namespace kestrel {

namespace {

// How often the loop looks at the stop request while nothing else happens.
constexpr std::chrono::milliseconds STOP_POLL(50);

uint32_t control_ms(CodecInstance* instance, uint16_t command) {
    if (!instance)
        return 0;
    // A null instance reads as 0 ms. The command is sent with both arguments 0.
    return (uint32_t)instance->Caps->Control(instance->State, command, 0, 0);
}

} // namespace

PlaybackLoop::PlaybackLoop(bool repeat, std::function<void(const std::string& status)> show)
    : repeat_(repeat), show_(std::move(show)) {}

void PlaybackLoop::post_block_done(WaveHeader* header) {
    {
        // The lock is held only for the push, and the wake-up comes after it is released, so the
        // device thread waits as little as possible.
        std::lock_guard lock(mutex_);
        messages_.push_back(header);
    }
    posted_.notify_one();
}

void PlaybackLoop::start_timers() {
    // Both first deadlines are measured from the moment the timers start.
    const Clock::time_point now = Clock::now();
    next_position_ = now + std::chrono::milliseconds(PLAYBACK_POSITION_TIMER_MS);
    next_figures_ = now + std::chrono::milliseconds(PLAYBACK_FIGURES_TIMER_MS);
    timers_running_ = true;
}

void PlaybackLoop::stop_timers() {
    timers_running_ = false;
}

void PlaybackLoop::reset_position() {
    position_ms_ = 0;
    show_status();
}

void PlaybackLoop::reset_polyphony() {
    polyphony_ = 0;
    show_status();
}

void PlaybackLoop::show_status() {
    // This gives a line such as "03.25 / 125.43   polyphony 5   CPU 12.3 %". The CPU part is
    // absent until the first figures timer fires.
    std::string status = format_seconds(position_ms_) + " / " + format_seconds(duration_ms_);
    if (midi_)
        status += "   polyphony " + std::to_string(polyphony_);
    if (!cpu_.empty())
        status += "   CPU " + cpu_;
    show_(status);
}

void PlaybackLoop::on_position_timer(PlaybackDriver& driver) {
    if (!driver.instance())
        return;
    position_ms_ = control_ms(driver.instance(), CODEC_CTRL_GET_POSITION);
    polyphony_ = current_polyphony(driver.instance());
    show_status();
}

bool PlaybackLoop::run(PlaybackDriver& driver, const std::atomic<bool>& stop_requested) {
    // The duration and the MIDI flag are read once, for the content loaded when run starts.
    duration_ms_ = control_ms(driver.instance(), CODEC_CTRL_GET_DURATION);
    midi_ = driver.instance() && driver.instance()->CodecIndex == CODEC_INDEX_MIDI;
    ended_ = false;
    show_status();
    for (;;) {
        // A stop request is honoured before an ended playback is reported, so a run stopped at the
        // very end still returns false.
        if (stop_requested) {
            driver.stop();
            return false;
        }
        if (ended_)
            return true;

        // The wait lasts at most STOP_POLL, or less when a timer is due, so timers fire on time
        // even while no block comes back.
        Clock::time_point wake = Clock::now() + STOP_POLL;
        if (timers_running_)
            wake = std::min({wake, next_position_, next_figures_});
        WaveHeader* header = nullptr;
        {
            std::unique_lock lock(mutex_);
            // Exactly one message is taken per pass. It is rendered outside the lock, so a post
            // from the device thread never waits for rendering.
            if (posted_.wait_until(lock, wake, [&] { return !messages_.empty(); })) {
                header = messages_.front();
                messages_.pop_front();
            }
        }
        if (header)
            driver.on_buffer_done(header);

        // Window timers: each fires once its period has passed since it last fired.
        const Clock::time_point now = Clock::now();
        // on_buffer_done may have ended playback and stopped the timers, so timers_running_ is
        // checked again here. The next deadline counts from now, not from the missed one.
        if (timers_running_ && now >= next_position_) {
            next_position_ = now + std::chrono::milliseconds(PLAYBACK_POSITION_TIMER_MS);
            on_position_timer(driver);
        }
        if (timers_running_ && now >= next_figures_) {
            next_figures_ = now + std::chrono::milliseconds(PLAYBACK_FIGURES_TIMER_MS);
            // take_render_ms clears its total, so each figure covers about the last second: 123 ms
            // shows as "12.3 %".
            cpu_ = format_cpu_figure(driver.take_render_ms());
            show_status();
        }
    }
}

} // namespace kestrel
