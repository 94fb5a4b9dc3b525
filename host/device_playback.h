// Playing an open codec instance on the default sound device for the command-line players,
// through the simulator's playback driver: 100 ms of silence, then blocks of 50 ms rendered
// just before they are needed, each also appended to the raw copy in the current directory,
// until the content ends (with repeat, until Ctrl-C). Ctrl-C stops.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <functional>
#include <string>

#include "codec/codec.h"

namespace kestrel {

// The status line of a player: rewritten in place on a terminal, printed once at the end
// otherwise.
class StatusLine {
  public:
    StatusLine();
    void show(const std::string& status);
    void finish();

  private:
    bool terminal_;
    std::string last_;
};

enum class DevicePlayResult {
    Played,   // played to its end, or stopped with Ctrl-C
    NoDevice, // there is no audio output device
    NoFormat, // no device takes 16-bit mono sound at 40000 Hz
};

// Plays instance (kept alive by the caller throughout). latency_ms is the device buffer asked
// for, 0 for the device's own choice. show receives the playback loop's status line each time it
// may have changed, on the thread that renders, between blocks.
DevicePlayResult play_on_device(CodecInstance* instance, bool repeat, unsigned latency_ms,
                                const std::function<void(const std::string& status)>& show);

// The message a player prints for a result other than Played.
const char* device_play_error(DevicePlayResult result);

} // namespace kestrel
