// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/device_playback.h"

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>

#include "host/playback_driver.h"
#include "host/playback_loop.h"
#include "host/wave_output.h"

namespace kestrel {

// Whether stdout is a terminal is decided once, when the object is built.
StatusLine::StatusLine() : terminal_(isatty(STDOUT_FILENO)) {}

void StatusLine::show(const std::string& status) {
    // A repeated status is ignored. A new one is remembered even off a terminal, so that finish()
    // can print the last one.
    if (status == last_)
        return;
    last_ = status;
    if (!terminal_)
        return;
    // The carriage return goes back to the start of the line, and padding to 60 columns blanks out
    // a longer previous status.
    printf("\r%-60s", status.c_str());
    fflush(stdout);
}

void StatusLine::finish() {
    printf(terminal_ ? "\n" : "%s\n", last_.c_str());
}

static std::atomic<bool> interrupted = false;

// The handler only sets an atomic flag, which loop.run polls between blocks.
static void on_interrupt(int) {
    interrupted = true;
}

DevicePlayResult play_on_device(CodecInstance* instance, bool repeat, unsigned latency_ms,
                                const std::function<void(const std::string& status)>& show) {
    PortAudioWaveOutput output(latency_ms);
    PlaybackLoop loop(repeat, show);
    // Destroyed first: the driver resets the device before the loop and the output go.
    PlaybackDriver driver(output, loop, default_raw_copy_path());
    if (!driver.open_wave_output())
        return DevicePlayResult::NoDevice;
    if (!driver.device_open())
        return DevicePlayResult::NoFormat;
    driver.set_instance(instance);
    driver.open_raw_copy();

    struct sigaction action = {}, previous_int = {}, previous_term = {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // Cleared before the handlers are installed, so a Ctrl-C from an earlier session cannot stop
    // this one. The handlers are set up only once the device is open, so the early returns leave
    // the caller's handlers in place. The previous handlers are restored after the loop.
    interrupted = false;
    sigaction(SIGINT, &action, &previous_int);
    sigaction(SIGTERM, &action, &previous_term);
    driver.start();
    loop.run(driver, interrupted);
    sigaction(SIGINT, &previous_int, nullptr);
    sigaction(SIGTERM, &previous_term, nullptr);
    return DevicePlayResult::Played;
}

const char* device_play_error(DevicePlayResult result) {
    switch (result) {
    case DevicePlayResult::NoDevice:
        return "no audio output device";
    case DevicePlayResult::NoFormat:
        return "no audio output device takes 16-bit mono sound at 40000 Hz";
    default:
        // Played has no message.
        return "";
    }
}

} // namespace kestrel
