// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/playback_driver.h"

#include <stdio.h>
#include <string.h>

#include <chrono>
#include <filesystem>

#include "midi/midi_codec.h"
#include "midi/midiplayer.h"
#include "midi/voice.h"

namespace kestrel {

static uint32_t steady_clock_ms() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return (uint32_t)std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

PlaybackDriver::PlaybackDriver(WaveOutput& output, PlaybackOwner& owner, std::string raw_copy_path,
                               Clock clock)
    : output_(output), owner_(owner), raw_copy_path_(std::move(raw_copy_path)),
      clock_(clock ? clock : steady_clock_ms) {}

PlaybackDriver::~PlaybackDriver() {
    if (buffers_) {
        stopping_ = 1;
        output_.reset();
    }
    close_raw_copy();
}

bool PlaybackDriver::open_wave_output() {
    const unsigned count = output_.device_count();
    if (count == 0)
        return false;
    // The first device that takes any format; when none does, the id ends at the count and
    // the open below fails, leaving a silent run with buffers that are never handed back.
    unsigned device = 0;
    for (; device < count; device++) {
        WaveOutputCaps caps;
        if (output_.device_caps(device, caps) && caps.formats != 0)
            break;
    }
    const WaveFormat format = {WAVE_FORMAT_PCM, 1, 40000, 80000, 2, 16};
    buffers_ = std::make_unique<Buffer[]>(2);
    for (int i = 0; i < 2; i++) {
        WaveHeader& header = buffers_[i].header;
        header.data = reinterpret_cast<uint8_t*>(buffers_[i].data);
        header.buffer_length = PLAYBACK_BLOCK_BYTES;
        header.flags = WAVE_HEADER_DONE;
        memset(buffers_[i].data, 0, PLAYBACK_BLOCK_BYTES);
    }
    device_open_ = output_.open(device, format, wave_out_callback, this);
    output_.prepare(buffers_[0].header);
    output_.prepare(buffers_[1].header);
    return true;
}

// On the device's thread. The returned block is A when A's done flag is set, else B: the
// device hands blocks back one at a time and in order, and this callback clears the flag
// before the next one comes.
void PlaybackDriver::wave_out_callback(uint32_t message, void* instance, WaveHeader*) {
    if (message != WAVE_OUTPUT_DONE)
        return;
    PlaybackDriver* driver = static_cast<PlaybackDriver*>(instance);
    WaveHeader& a = driver->buffers_[0].header;
    WaveHeader& returned = (a.flags & WAVE_HEADER_DONE) ? a : driver->buffers_[1].header;
    returned.flags &= ~WAVE_HEADER_DONE;
    driver->owner_.post_block_done(&returned);
    if (!driver->stopping_)
        driver->output_.write(returned);
    else
        driver->drained_ = 1;
}

void PlaybackDriver::open_raw_copy() {
    close_raw_copy();
    raw_ = fopen(raw_copy_path_.c_str(), "wb");
}

void PlaybackDriver::close_raw_copy() {
    if (raw_)
        fclose(raw_);
    raw_ = nullptr;
}

void PlaybackDriver::start() {
    if (playing_)
        return;
    if (instance_)
        codec_reset(instance_);
    stopping_ = 0;
    drained_ = 0;
    // The two cleared buffers play first: sound starts 100 ms after Play.
    if (buffers_) {
        for (int i = 0; i < 2; i++)
            memset(buffers_[i].data, 0, PLAYBACK_BLOCK_BYTES);
        output_.write(buffers_[0].header);
        output_.write(buffers_[1].header);
    }
    owner_.start_timers();
    playing_ = true;
    paused_ = false;
}

void PlaybackDriver::stop() {
    if (!playing_)
        return;
    owner_.stop_timers();
    // The drained flag stays set by the reset's hand-backs, so block-done messages posted
    // before the reset and handled afterwards render nothing.
    stopping_ = 1;
    if (buffers_)
        output_.reset();
    if (instance_)
        codec_reset(instance_);
    owner_.reset_polyphony();
    stopping_ = 0;
    close_raw_copy();
    playing_ = false;
    paused_ = false;
}

void PlaybackDriver::pause() {
    if (!playing_ || paused_)
        return;
    if (buffers_)
        output_.pause();
    owner_.stop_timers();
    paused_ = true;
}

void PlaybackDriver::resume() {
    if (!paused_)
        return;
    owner_.start_timers();
    if (buffers_)
        output_.restart();
    paused_ = false;
}

int PlaybackDriver::on_buffer_done(WaveHeader* header) {
    if (drained_)
        return 0;
    if (!instance_) {
        // The content went away while playing: stop instead of replaying the last two blocks
        // for ever.
        if (playing_)
            end_playback();
        return 0;
    }
    const uint32_t before = clock_();
    codec_render(instance_, reinterpret_cast<int16_t*>(header->data), PLAYBACK_BLOCK_SAMPLES);
    render_ms_ += clock_() - before;
    if (raw_)
        fwrite(header->data, 1, PLAYBACK_BLOCK_BYTES, raw_);

    const CodecCaps* caps = instance_->Caps;
    if (!caps->IsFinished || !caps->IsFinished(instance_->State))
        return 1;
    codec_reset(instance_);
    owner_.reset_position();
    if (owner_.repeat_checked()) {
        stopping_ = 0;
        return 1;
    }
    end_playback();
    return 1;
}

void PlaybackDriver::end_playback() {
    owner_.stop_timers();
    drained_ = 0;
    stopping_ = 1;
    if (buffers_)
        output_.reset();
    if (instance_)
        codec_reset(instance_);
    owner_.playback_ended();
    owner_.reset_polyphony();
    stopping_ = 0;
    playing_ = false;
    paused_ = false;
}

uint32_t PlaybackDriver::take_render_ms() {
    const uint32_t ms = render_ms_;
    render_ms_ = 0;
    return ms;
}

std::string default_raw_copy_path() {
#ifdef _WIN32
    return "c:/out.raw";
#else
    std::error_code error;
    const std::filesystem::path directory = std::filesystem::current_path(error);
    return error ? std::string("out.raw") : (directory / "out.raw").string();
#endif
}

uint8_t current_polyphony(const CodecInstance* instance) {
    if (!instance || instance->CodecIndex != CODEC_INDEX_MIDI)
        return 0;
    const MidiPlayer* player = static_cast<const MidiCodecState*>(instance->State)->player;
    uint8_t sounding = 0;
    for (uint8_t i = 0; i < player->max_voices; i++)
        sounding += voice_is_sounding(&player->voices[i]) ? 1 : 0;
    return sounding;
}

std::string format_cpu_figure(uint32_t render_ms) {
    char text[32];
    snprintf(text, sizeof text, "%.1f %%", render_ms * 0.1);
    return text;
}

std::string format_seconds(uint32_t ms) {
    char text[32];
    snprintf(text, sizeof text, "%02u.%02u", ms / 1000, (ms % 1000) / 10);
    return text;
}

} // namespace kestrel
