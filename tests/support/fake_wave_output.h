// A wave output device for driver tests. It keeps the same block queue as the real device and
// plays it on a thread of its own, one block (4000 bytes) at a time, at a pace the test sets:
// step by step (a block is played only when step() asks), or one block per period (50 ms is
// real time; shorter periods run faster, 0 as fast as the thread goes).
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "host/wave_output.h"

class FakeWaveOutput final : public kestrel::WaveOutput {
  public:
    // One entry per device: its supported-formats word.
    explicit FakeWaveOutput(std::vector<uint32_t> device_formats = {kestrel::WAVE_FORMAT_40K_MONO16});
    ~FakeWaveOutput() override;

    // Pace: step by step (the default), or one block per period.
    void run_step_by_step();
    void run_every(std::chrono::microseconds period);
    // Step by step: plays the front block on the device's thread and returns once its
    // hand-back has finished. False when nothing was played (queue empty or paused).
    bool step();

    // What the device played: one entry per block, the block's samples as they were when
    // the device took them.
    std::vector<std::vector<int16_t>> played();
    // Headers in the order they were handed back (by playing or by a reset).
    std::vector<kestrel::WaveHeader*> handed_back();
    // Writes refused because the header was not prepared or already queued.
    int refused_writes();
    int resets();
    size_t queued() { return queue_.queued(); }
    bool paused() { return queue_.paused(); }
    bool opened() const { return opened_device_ >= 0; }
    int opened_device() const { return opened_device_; }
    const kestrel::WaveFormat& format() const { return format_; }

    unsigned device_count() override { return (unsigned)device_formats_.size(); }
    bool device_caps(unsigned device, kestrel::WaveOutputCaps& caps) override;
    bool open(unsigned device, const kestrel::WaveFormat& format, kestrel::WaveOutputCallback callback,
              void* instance) override;
    bool prepare(kestrel::WaveHeader& header) override { return queue_.prepare(header); }
    bool write(kestrel::WaveHeader& header) override;
    void pause() override { queue_.pause(); }
    void restart() override { queue_.restart(); }
    void reset() override;

  private:
    static void recording_callback(uint32_t message, void* self, kestrel::WaveHeader* header);
    void run();
    bool play_block();

    std::vector<uint32_t> device_formats_;
    int opened_device_ = -1;
    kestrel::WaveFormat format_ = {};
    kestrel::WaveOutputCallback callback_ = nullptr;
    void* instance_ = nullptr;
    kestrel::WaveBlockQueue queue_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::chrono::microseconds period_{-1}; /* negative: step by step */
    bool quit_ = false;
    uint64_t steps_asked_ = 0;
    uint64_t steps_done_ = 0;
    bool step_played_ = false;
    std::vector<std::vector<int16_t>> played_;
    std::vector<kestrel::WaveHeader*> handed_back_;
    int refused_writes_ = 0;
    int resets_ = 0;
    std::thread thread_;
};
