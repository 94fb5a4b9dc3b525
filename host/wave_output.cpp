// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/wave_output.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <type_traits>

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

// PortAudio and the sound systems below it (ALSA, JACK) are loaded when a device is first
// wanted, not when a program starts: most runs of the tools render, check or convert and never
// play, and loading those libraries would lengthen every start. Null when the library or one
// of its calls is missing.
struct PortAudioCalls {
    decltype(&Pa_Initialize) initialize;
    decltype(&Pa_Terminate) terminate;
    decltype(&Pa_GetDefaultOutputDevice) default_output_device;
    decltype(&Pa_GetDeviceCount) device_count;
    decltype(&Pa_GetDeviceInfo) device_info;
    decltype(&Pa_IsFormatSupported) is_format_supported;
    decltype(&Pa_OpenStream) open_stream;
    decltype(&Pa_StartStream) start_stream;
    decltype(&Pa_StopStream) stop_stream;
    decltype(&Pa_CloseStream) close_stream;
    decltype(&Pa_GetStreamInfo) stream_info;
    decltype(&Pa_Sleep) sleep;
    decltype(&PaAlsa_SetNumPeriods) alsa_set_num_periods;
};

static const PortAudioCalls* load_portaudio() {
    void* library = dlopen(KESTREL_PORTAUDIO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return nullptr;
    static PortAudioCalls calls;
    bool complete = true;
    auto bind = [&](auto& call, const char* name) {
        call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(dlsym(library, name));
        complete = complete && call;
    };
    bind(calls.initialize, "Pa_Initialize");
    bind(calls.terminate, "Pa_Terminate");
    bind(calls.default_output_device, "Pa_GetDefaultOutputDevice");
    bind(calls.device_count, "Pa_GetDeviceCount");
    bind(calls.device_info, "Pa_GetDeviceInfo");
    bind(calls.is_format_supported, "Pa_IsFormatSupported");
    bind(calls.open_stream, "Pa_OpenStream");
    bind(calls.start_stream, "Pa_StartStream");
    bind(calls.stop_stream, "Pa_StopStream");
    bind(calls.close_stream, "Pa_CloseStream");
    bind(calls.stream_info, "Pa_GetStreamInfo");
    bind(calls.sleep, "Pa_Sleep");
    bind(calls.alsa_set_num_periods, "PaAlsa_SetNumPeriods");
    return complete ? &calls : nullptr; // the library stays loaded for the life of the program
}

static const PortAudioCalls* portaudio() {
    static const PortAudioCalls* const calls = load_portaudio();
    return calls;
}

// While PortAudio probes its host systems, the sound libraries below it (ALSA, JACK) print a
// line on stderr for every device or server they do not find. Those lines say nothing about
// the device we end up with, whose state comes back in PortAudio's results, so stderr is quiet
// for the length of a probing call.
PortAudioWaveOutput::PortAudioWaveOutput(unsigned latency_ms) : latency_ms_(latency_ms) {
    pa_ = portaudio();
    if (!pa_)
        return; // no devices
    QuietStderr quiet;
    initialized_ = pa_->initialize() == paNoError;
    if (!initialized_)
        return;
    const PaDeviceIndex default_device = pa_->default_output_device();
    if (default_device != paNoDevice)
        devices_.push_back(default_device);
    const PaDeviceIndex count = pa_->device_count();
    for (PaDeviceIndex index = 0; index < count; index++) {
        const PaDeviceInfo* info = pa_->device_info(index);
        if (index != default_device && info && info->maxOutputChannels > 0)
            devices_.push_back(index);
    }
}

PortAudioWaveOutput::~PortAudioWaveOutput() {
    if (stream_) {
        // The sound the device has taken is still in its buffer: let it play out, since
        // stopping the stream may drop it.
        const PaStreamInfo* info = pa_->stream_info(stream_);
        if (info)
            pa_->sleep((long)(info->outputLatency * 1000) + 20);
    }
    QuietStderr quiet;
    if (stream_) {
        pa_->stop_stream(stream_);
        pa_->close_stream(stream_);
    }
    if (initialized_)
        pa_->terminate();
}

unsigned PortAudioWaveOutput::device_count() {
    return (unsigned)devices_.size();
}

// The stream parameters for device number device, or false when there is no such device.
static bool stream_parameters(const PortAudioCalls& pa, const std::vector<PaDeviceIndex>& devices,
                              unsigned device, int channels, unsigned latency_ms,
                              PaStreamParameters& parameters) {
    if (device >= devices.size())
        return false;
    const PaDeviceInfo* info = pa.device_info(devices[device]);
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
    if (!stream_parameters(*pa_, devices_, device, 1, latency_ms_, parameters))
        return false;
    caps.name = pa_->device_info(parameters.device)->name;
    QuietStderr quiet;
    caps.formats = pa_->is_format_supported(nullptr, &parameters, 40000) == paFormatIsSupported
                       ? WAVE_FORMAT_40K_MONO16
                       : 0;
    return true;
}

bool PortAudioWaveOutput::open(unsigned device, const WaveFormat& format, WaveOutputCallback callback,
                               void* instance) {
    if (stream_ || !callback || format.format_tag != WAVE_FORMAT_PCM || format.bits_per_sample != 16 ||
        format.channels == 0 || format.block_align != format.channels * 2 || format.samples_per_second < 100)
        return false;
    PaStreamParameters parameters;
    if (!stream_parameters(*pa_, devices_, device, format.channels, latency_ms_, parameters))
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
        pa_->alsa_set_num_periods(std::max(2, (int)(parameters.suggestedLatency * 100 + 0.5)));
        if (pa_->open_stream(&stream, nullptr, &parameters, format.samples_per_second, frames,
                             paClipOff | paDitherOff, stream_callback, this) != paNoError)
            return false;
        frame_bytes_ = format.block_align;
        queue_.attach(callback, instance);
        if (pa_->start_stream(stream) != paNoError) {
            queue_.attach(nullptr, nullptr);
            pa_->close_stream(stream);
            return false;
        }
    }
    stream_ = stream;
    // A starting stream takes sound as fast as it can until its buffer is full; blocks queued
    // then would come back faster than they are played. Let the buffer fill with silence.
    const PaStreamInfo* info = pa_->stream_info(stream);
    if (info)
        pa_->sleep((long)(info->outputLatency * 1000) + 20);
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
