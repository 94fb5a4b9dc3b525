// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/fake_wave_output.h"

using kestrel::WaveHeader;

// thread_ is declared last, so every other member is already constructed when run() starts on the
// new thread.
FakeWaveOutput::FakeWaveOutput(std::vector<uint32_t> device_formats)
    : device_formats_(std::move(device_formats)), thread_(&FakeWaveOutput::run, this) {}

// quit_ is set under the lock so that either wait predicate in run() sees it once notified. The
// join must finish before the members the thread touches are destroyed.
FakeWaveOutput::~FakeWaveOutput() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

// A negative period tells run() to wait for step() requests instead of a timer.
void FakeWaveOutput::run_step_by_step() {
    std::lock_guard lock(mutex_);
    period_ = std::chrono::microseconds(-1);
}

// The notification wakes a thread waiting for a step, or on the old period, so the new pace
// applies at once.
void FakeWaveOutput::run_every(std::chrono::microseconds period) {
    {
        std::lock_guard lock(mutex_);
        period_ = period;
    }
    wake_.notify_all();
}

// Each call takes the next ticket number and waits until run() has completed that many steps. For
// example, the third step() call waits for steps_done_ to reach 3. It then returns whether that
// step found a block.
bool FakeWaveOutput::step() {
    std::unique_lock lock(mutex_);
    const uint64_t ticket = ++steps_asked_;
    wake_.notify_all();
    wake_.wait(lock, [&] { return steps_done_ >= ticket; });
    return step_played_;
}

std::vector<std::vector<int16_t>> FakeWaveOutput::played() {
    std::lock_guard lock(mutex_);
    return played_;
}

std::vector<WaveHeader*> FakeWaveOutput::handed_back() {
    std::lock_guard lock(mutex_);
    return handed_back_;
}

int FakeWaveOutput::refused_writes() {
    std::lock_guard lock(mutex_);
    return refused_writes_;
}

int FakeWaveOutput::resets() {
    std::lock_guard lock(mutex_);
    return resets_;
}

bool FakeWaveOutput::device_caps(unsigned device, kestrel::WaveOutputCaps& caps) {
    if (device >= device_formats_.size())
        return false;
    caps.name = "fake device " + std::to_string(device);
    caps.formats = device_formats_[device];
    return true;
}

// A second open fails while one is active. The queue reports to recording_callback, which logs
// hand-backs before forwarding them to the caller's callback.
bool FakeWaveOutput::open(unsigned device, const kestrel::WaveFormat& format,
                          kestrel::WaveOutputCallback callback, void* instance) {
    if (opened() || device >= device_formats_.size())
        return false;
    opened_device_ = (int)device;
    format_ = format;
    callback_ = callback;
    instance_ = instance;
    queue_.attach(recording_callback, this);
    queue_.notify_open();
    return true;
}

// Refusals are counted only once the device is open.
bool FakeWaveOutput::write(WaveHeader& header) {
    const bool queued = queue_.write(header);
    if (!queued && opened()) {
        std::lock_guard lock(mutex_);
        refused_writes_++;
    }
    return queued;
}

// Only resets after open are counted, but the queue is reset in every case.
void FakeWaveOutput::reset() {
    if (opened()) {
        std::lock_guard lock(mutex_);
        resets_++;
    }
    queue_.reset();
}

// Runs under the queue's lock, on the device's thread or in a reset.
void FakeWaveOutput::recording_callback(uint32_t message, void* self, WaveHeader* header) {
    FakeWaveOutput* device = static_cast<FakeWaveOutput*>(self);
    // Only DONE messages are recorded, while every message is passed on.
    if (message == kestrel::WAVE_OUTPUT_DONE) {
        std::lock_guard lock(device->mutex_);
        device->handed_back_.push_back(header);
    }
    device->callback_(message, device->instance_, header);
}

// 2000 samples make the 4000-byte block. When the queue gives nothing, no entry is recorded.
bool FakeWaveOutput::play_block() {
    std::vector<int16_t> block(2000);
    if (queue_.play(reinterpret_cast<uint8_t*>(block.data()), block.size() * 2) == 0)
        return false;
    std::lock_guard lock(mutex_);
    played_.push_back(std::move(block));
    return true;
}

void FakeWaveOutput::run() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
        if (period_.count() < 0)
            wake_.wait(lock, [&] { return quit_ || steps_asked_ > steps_done_ || period_.count() >= 0; });
        else
            wake_.wait_for(lock, period_, [&] { return quit_ || period_.count() < 0; });
        if (quit_)
            break;
        const bool stepping = period_.count() < 0;
        // This covers a wake-up from a pace change with no step asked.
        if (stepping && steps_asked_ == steps_done_)
            continue;
        // mutex_ must be released here because recording_callback takes it on this thread during
        // play. std::mutex is not recursive, so holding it would deadlock.
        lock.unlock();
        const bool played = play_block();
        lock.lock();
        // Timed blocks leave the step counters untouched; only stepping advances steps_done_.
        if (stepping) {
            step_played_ = played;
            steps_done_++;
            wake_.notify_all();
        }
    }
}
