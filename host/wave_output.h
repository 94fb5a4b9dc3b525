// Wave output: the sound device as the playback driver sees it. Blocks of PCM are queued on a
// device, played in order, and each is handed back through a completion callback once the
// device has taken all of it. The device can be paused, restarted and reset; a reset hands every
// queued block back through the callback before it returns.
//
// WaveOutput is the interface; WaveBlockQueue is the queue that every device keeps;
// PortAudioWaveOutput plays the queue on the default sound device through PortAudio.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <portaudio.h>

namespace kestrel {

// Header flags.
constexpr uint32_t WAVE_HEADER_DONE = 0x01;     /* the device has handed the block back */
constexpr uint32_t WAVE_HEADER_PREPARED = 0x02; /* prepared once for this device */
constexpr uint32_t WAVE_HEADER_INQUEUE = 0x10;  /* queued on the device */

// Messages of the completion callback.
constexpr uint32_t WAVE_OUTPUT_OPEN = 0x3BB; /* the device has been opened; no header */
constexpr uint32_t WAVE_OUTPUT_DONE = 0x3BD; /* a queued block has been played */

// Supported-formats bits of a device.
constexpr uint32_t WAVE_FORMAT_40K_MONO16 = 0x01; /* signed 16-bit mono at 40000 Hz */

constexpr uint16_t WAVE_FORMAT_PCM = 1;

struct WaveFormat {
    uint16_t format_tag;         /* WAVE_FORMAT_PCM */
    uint16_t channels;           /* interleaved channels per frame */
    uint32_t samples_per_second; /* frames per second */
    uint32_t bytes_per_second;
    uint16_t block_align;     /* bytes per frame */
    uint16_t bits_per_sample; /* 16: signed, host byte order */
};

// One block of sound. The caller owns the header and its data; while the header is queued
// the device reads data, so the data must stay allocated until the block is handed back.
struct WaveHeader {
    uint8_t* data = nullptr;
    uint32_t buffer_length = 0;      /* bytes of data to play */
    std::atomic<uint32_t> flags = 0; /* WAVE_HEADER_... */
};

struct WaveOutputCaps {
    std::string name;
    uint32_t formats = 0; /* WAVE_FORMAT_... bits; 0 when the device takes none of them */
};

// Completion callback: message is WAVE_OUTPUT_OPEN or WAVE_OUTPUT_DONE, header the block handed
// back (null for WAVE_OUTPUT_OPEN), instance the value given to open.
typedef void (*WaveOutputCallback)(uint32_t message, void* instance, WaveHeader* header);

// A wave output device. Every operation other than device_count and device_caps does nothing
// (and answers false) until open has succeeded.
//
// Threads: blocks are handed back on the device's own thread, one at a time; the callback may
// queue a block again with write from inside the callback and may do nothing else with the
// device. reset hands the blocks still queued back on the calling thread, after any hand-back
// in progress on the device's thread has finished, so no callback runs once reset returns
// unless a block was queued again. All other calls come from one thread.
class WaveOutput {
  public:
    virtual ~WaveOutput() = default;

    // Number of output devices; 0 means no output.
    virtual unsigned device_count() = 0;
    // Capabilities of device 0 … device_count() − 1; false for other numbers.
    virtual bool device_caps(unsigned device, WaveOutputCaps& caps) = 0;
    // Opens the device for the format; the callback receives WAVE_OUTPUT_OPEN on this thread
    // before open returns. False when the device or the format is refused.
    virtual bool open(unsigned device, const WaveFormat& format, WaveOutputCallback callback,
                      void* instance) = 0;
    // Marks a header as usable with this device.
    virtual bool prepare(WaveHeader& header) = 0;
    // Queues a prepared header behind those already queued; clears its done flag.
    virtual bool write(WaveHeader& header) = 0;
    // Freezes playback of the queue (the device plays silence) and resumes it.
    virtual void pause() = 0;
    virtual void restart() = 0;
    // Stops output: every queued header is handed back with WAVE_OUTPUT_DONE before reset
    // returns, and a pause is lifted.
    virtual void reset() = 0;
};

// The queue of blocks that a device plays. The device side calls play for every stretch of
// sound it needs; the driver side calls the rest. One lock serialises them, and the callback
// runs under it, so hand-backs never overlap a reset or each other.
class WaveBlockQueue {
  public:
    void attach(WaveOutputCallback callback, void* instance);
    bool attached() const { return callback_ != nullptr; }
    // Sends WAVE_OUTPUT_OPEN to the attached callback.
    void notify_open();

    bool prepare(WaveHeader& header);
    bool write(WaveHeader& header);
    void pause();
    void restart();
    void reset();

    // Device side: fills bytes bytes of out from the queued blocks in order, silence where
    // the queue is empty or paused. Each block is handed back as soon as its last byte has
    // been copied. Returns how many bytes came from blocks.
    size_t play(uint8_t* out, size_t bytes);

    // Headers queued now (for tests and diagnostics).
    size_t queued();
    bool paused();

  private:
    void hand_back(WaveHeader& header);

    std::recursive_mutex mutex_;
    std::deque<WaveHeader*> queue_;
    size_t offset_ = 0; /* bytes of the front block already played */
    bool paused_ = false;
    WaveOutputCallback callback_ = nullptr;
    void* instance_ = nullptr;
};

// The sound devices of PortAudio. Device 0 is PortAudio's default output device, then every
// other device that has output channels, in PortAudio's order. The stream runs from open to
// destruction and plays silence whenever no block is queued. The device takes sound in steps
// of 10 ms as it plays: open returns once the device buffer is full (of silence), so that the
// first blocks queued are not taken faster than they play, and destruction waits until the
// sound the device holds has been played.
class PortAudioWaveOutput final : public WaveOutput {
  public:
    // latency_ms: the device buffer asked for; 0 takes the device's default for
    // uninterrupted playback.
    explicit PortAudioWaveOutput(unsigned latency_ms = 0);
    ~PortAudioWaveOutput() override;
    PortAudioWaveOutput(const PortAudioWaveOutput&) = delete;
    PortAudioWaveOutput& operator=(const PortAudioWaveOutput&) = delete;

    unsigned device_count() override;
    bool device_caps(unsigned device, WaveOutputCaps& caps) override;
    bool open(unsigned device, const WaveFormat& format, WaveOutputCallback callback,
              void* instance) override;
    bool prepare(WaveHeader& header) override;
    bool write(WaveHeader& header) override;
    void pause() override;
    void restart() override;
    void reset() override;

  private:
    static int stream_callback(const void* input, void* output, unsigned long frames,
                               const PaStreamCallbackTimeInfo* time_info, PaStreamCallbackFlags status,
                               void* self);

    const struct PortAudioCalls* pa_ = nullptr; /* null when PortAudio cannot be loaded */
    bool initialized_ = false;
    unsigned latency_ms_;
    std::vector<PaDeviceIndex> devices_; /* PortAudio's index for each device number */
    PaStream* stream_ = nullptr;
    size_t frame_bytes_ = 0;
    WaveBlockQueue queue_;
};

} // namespace kestrel
