// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/wave_output.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <pa_linux_alsa.h>

#include "host/quiet_stderr.h"

namespace kestrel {

void WaveBlockQueue::attach(WaveOutputCallback callback, void* instance) {
    std::lock_guard lock(mutex_);
    callback_ = callback;
    instance_ = instance;
}

void WaveBlockQueue::notify_open() {
    std::lock_guard lock(mutex_);
    if (callback_)
        callback_(WAVE_OUTPUT_OPEN, instance_, nullptr);
}

bool WaveBlockQueue::prepare(WaveHeader& header) {
    std::lock_guard lock(mutex_);
    if (!callback_)
        return false;
    header.flags |= WAVE_HEADER_PREPARED;
    return true;
}

bool WaveBlockQueue::write(WaveHeader& header) {
    std::lock_guard lock(mutex_);
    const uint32_t flags = header.flags;
    if (!callback_ || !(flags & WAVE_HEADER_PREPARED) || (flags & WAVE_HEADER_INQUEUE))
        return false;
    header.flags = (flags & ~WAVE_HEADER_DONE) | WAVE_HEADER_INQUEUE;
    queue_.push_back(&header);
    return true;
}

void WaveBlockQueue::pause() {
    std::lock_guard lock(mutex_);
    paused_ = callback_ != nullptr;
}

void WaveBlockQueue::restart() {
    std::lock_guard lock(mutex_);
    paused_ = false;
}

void WaveBlockQueue::reset() {
    std::lock_guard lock(mutex_);
    paused_ = false;
    offset_ = 0;
    // Only the blocks queued now come back: a callback that queues its block again must not
    // keep the reset going for ever.
    std::deque<WaveHeader*> returned;
    returned.swap(queue_);
    for (WaveHeader* header : returned)
        hand_back(*header);
}

size_t WaveBlockQueue::play(uint8_t* out, size_t bytes) {
    std::lock_guard lock(mutex_);
    size_t filled = 0;
    while (filled < bytes && !paused_ && !queue_.empty()) {
        WaveHeader& header = *queue_.front();
        const size_t take = std::min<size_t>(header.buffer_length - offset_, bytes - filled);
        memcpy(out + filled, header.data + offset_, take);
        filled += take;
        offset_ += take;
        if (offset_ == header.buffer_length) {
            queue_.pop_front();
            offset_ = 0;
            hand_back(header);
        }
    }
    memset(out + filled, 0, bytes - filled);
    return filled;
}

size_t WaveBlockQueue::queued() {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

bool WaveBlockQueue::paused() {
    std::lock_guard lock(mutex_);
    return paused_;
}

void WaveBlockQueue::hand_back(WaveHeader& header) {
    header.flags = (header.flags & ~WAVE_HEADER_INQUEUE) | WAVE_HEADER_DONE;
    callback_(WAVE_OUTPUT_DONE, instance_, &header);
}

// While PortAudio probes its host systems, the sound libraries below it (ALSA, JACK) print a
// line on stderr for every device or server they do not find. Those lines say nothing about
// the device we end up with, whose state comes back in PortAudio's results, so stderr is quiet
// for the length of a probing call.
PortAudioWaveOutput::PortAudioWaveOutput(unsigned latency_ms) : latency_ms_(latency_ms) {
    QuietStderr quiet;
    initialized_ = Pa_Initialize() == paNoError;
    if (!initialized_)
        return;
    const PaDeviceIndex default_device = Pa_GetDefaultOutputDevice();
    if (default_device != paNoDevice)
        devices_.push_back(default_device);
    const PaDeviceIndex count = Pa_GetDeviceCount();
    for (PaDeviceIndex index = 0; index < count; index++) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
        if (index != default_device && info && info->maxOutputChannels > 0)
            devices_.push_back(index);
    }
}

PortAudioWaveOutput::~PortAudioWaveOutput() {
    if (stream_) {
        // The sound the device has taken is still in its buffer: let it play out, since
        // stopping the stream may drop it.
        const PaStreamInfo* info = Pa_GetStreamInfo(stream_);
        if (info)
            Pa_Sleep((long)(info->outputLatency * 1000) + 20);
    }
    QuietStderr quiet;
    if (stream_) {
        Pa_StopStream(stream_);
        Pa_CloseStream(stream_);
    }
    if (initialized_)
        Pa_Terminate();
}

unsigned PortAudioWaveOutput::device_count() {
    return (unsigned)devices_.size();
}

// The stream parameters for device number device, or false when there is no such device.
static bool stream_parameters(const std::vector<PaDeviceIndex>& devices, unsigned device, int channels,
                              unsigned latency_ms, PaStreamParameters& parameters) {
    if (device >= devices.size())
        return false;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(devices[device]);
    if (!info)
        return false;
    parameters = {};
    parameters.device = devices[device];
    parameters.channelCount = channels;
    parameters.sampleFormat = paInt16;
    parameters.suggestedLatency = latency_ms ? latency_ms / 1000.0 : info->defaultHighOutputLatency;
    return true;
}

bool PortAudioWaveOutput::device_caps(unsigned device, WaveOutputCaps& caps) {
    PaStreamParameters parameters;
    if (!stream_parameters(devices_, device, 1, latency_ms_, parameters))
        return false;
    caps.name = Pa_GetDeviceInfo(parameters.device)->name;
    QuietStderr quiet;
    caps.formats =
        Pa_IsFormatSupported(nullptr, &parameters, 40000) == paFormatIsSupported ? WAVE_FORMAT_40K_MONO16 : 0;
    return true;
}

bool PortAudioWaveOutput::open(unsigned device, const WaveFormat& format, WaveOutputCallback callback,
                               void* instance) {
    if (stream_ || !callback || format.format_tag != WAVE_FORMAT_PCM || format.bits_per_sample != 16 ||
        format.channels == 0 || format.block_align != format.channels * 2 || format.samples_per_second < 100)
        return false;
    PaStreamParameters parameters;
    if (!stream_parameters(devices_, device, format.channels, latency_ms_, parameters))
        return false;
    // Callbacks of 10 ms: a block comes back while the device still has about one block of
    // the other one to play, which is the time the driver has to refill it.
    const unsigned long frames = format.samples_per_second / 100;
    PaStream* stream = nullptr;
    {
        QuietStderr quiet;
        // ALSA fills its buffer a period at a time, calling back once per 10 ms in a burst
        // for each period: periods longer than a block would take both blocks back before the
        // driver has refilled one. Periods of about 10 ms keep the device taking sound as it
        // plays it.
        PaAlsa_SetNumPeriods(std::max(2, (int)(parameters.suggestedLatency * 100 + 0.5)));
        if (Pa_OpenStream(&stream, nullptr, &parameters, format.samples_per_second, frames,
                          paClipOff | paDitherOff, stream_callback, this) != paNoError)
            return false;
        frame_bytes_ = format.block_align;
        queue_.attach(callback, instance);
        if (Pa_StartStream(stream) != paNoError) {
            queue_.attach(nullptr, nullptr);
            Pa_CloseStream(stream);
            return false;
        }
    }
    stream_ = stream;
    // A starting stream takes sound as fast as it can until its buffer is full; blocks queued
    // then would come back faster than they are played. Let the buffer fill with silence.
    const PaStreamInfo* info = Pa_GetStreamInfo(stream);
    if (info)
        Pa_Sleep((long)(info->outputLatency * 1000) + 20);
    queue_.notify_open();
    return true;
}

bool PortAudioWaveOutput::prepare(WaveHeader& header) {
    return queue_.prepare(header);
}
bool PortAudioWaveOutput::write(WaveHeader& header) {
    return queue_.write(header);
}
void PortAudioWaveOutput::pause() {
    queue_.pause();
}
void PortAudioWaveOutput::restart() {
    queue_.restart();
}
void PortAudioWaveOutput::reset() {
    queue_.reset();
}

int PortAudioWaveOutput::stream_callback(const void*, void* output, unsigned long frames,
                                         const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* self) {
    PortAudioWaveOutput* device = static_cast<PortAudioWaveOutput*>(self);
    device->queue_.play(static_cast<uint8_t*>(output), frames * device->frame_bytes_);
    return paContinue;
}

} // namespace kestrel
