// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/render_output.h"

#include <math.h>
#include <soxr.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <vector>

namespace kestrel {

// Destroying an output that was never closed goes through discard(), so the resampler is freed and
// the writer is discarded instead of finished.
RenderOutput::~RenderOutput() {
    discard();
}

bool RenderOutput::open(const std::string& path, uint32_t engine_rate, const RenderOutputOptions& options,
                        std::string& error) {
    // Dropping any earlier resampler and file first lets one RenderOutput be opened again.
    discard();
    meter_.restart();
    clipped_ = 0;
    // Engine samples are 16-bit, so the gain and the division by 32768 are folded into one factor:
    // at +6 dB, 10^(6/20) is about 1.995, and 16384 becomes about 0.998 before put() rounds it
    // back.
    scale_ = (float)pow(10.0, options.gain_db / 20) / 32768.0f;
    // Only an exact 0 dB counts as unity; any other gain sends every block through the float path.
    unity_ = options.gain_db == 0;
    // soxr is created only when the rates differ: mono, float in and float out, high quality.
    if (options.rate != engine_rate) {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_error_t failed = nullptr;
        resampler_ = soxr_create(engine_rate, options.rate, 1, &failed, &io, &quality, nullptr);
        if (!resampler_) {
            error = std::string("cannot resample to ") + std::to_string(options.rate) + " Hz: " + failed;
            return false;
        }
    }
    return writer_.open(path, options.format, options.rate, error);
}

// Rounds each float back to 16 bits and clamps it, counting every clamped sample: 1.2 becomes
// 39322, which is written as 32767 and adds one to clipped_.
bool RenderOutput::put(const float* samples, size_t count, std::string& error) {
    pcm_.resize(count);
    for (size_t i = 0; i < count; i++) {
        const long value = lrintf(samples[i] * 32768.0f);
        clipped_ += value > 32767 || value < -32768;
        pcm_[i] = (int16_t)(value > 32767 ? 32767 : value < -32768 ? -32768 : value);
    }
    return writer_.write(pcm_.data(), count, error);
}

bool RenderOutput::write(const int16_t* samples, size_t count, std::string& error) {
    // The meter sees the engine's samples before gain and resampling, so its level does not depend
    // on the options.
    meter_.observe(samples, count);
    // At the engine's rate without gain the file holds the engine's samples as they are.
    if (unity_ && !resampler_)
        return writer_.write(samples, count, error);
    scaled_.resize(count);
    for (size_t i = 0; i < count; i++)
        scaled_[i] = samples[i] * scale_;
    if (!resampler_)
        return put(scaled_.data(), count, error);
    // Each pass feeds only what soxr has not yet taken and writes what it made, so an output
    // larger than this buffer only costs more passes.
    resampled_.resize(count * 2 + 64);
    size_t used = 0;
    while (used < count) {
        size_t taken = 0, made = 0;
        soxr_process(resampler_, scaled_.data() + used, count - used, &taken, resampled_.data(),
                     resampled_.size(), &made);
        used += taken;
        if (!put(resampled_.data(), made, error))
            return false;
        // A pass that neither takes nor makes anything would repeat forever, so the loop stops
        // there.
        if (!taken && !made)
            break;
    }
    return true;
}

bool RenderOutput::close(std::string& error) {
    if (resampler_) {
        std::vector<float> out(4096);
        for (;;) {
            size_t made = 0;
            // Null input with a length of 0 asks soxr for the samples it still holds; the loop
            // repeats until a pass makes none.
            soxr_process(resampler_, nullptr, 0, nullptr, out.data(), out.size(), &made);
            if (!made)
                break;
            if (!put(out.data(), made, error))
                return false;
        }
        soxr_delete(resampler_);
        // Clearing the pointer keeps a later discard() or the destructor from deleting it a second
        // time.
        resampler_ = nullptr;
    }
    return writer_.close(error);
}

void RenderOutput::discard() {
    if (resampler_)
        soxr_delete(resampler_);
    resampler_ = nullptr;
    writer_.discard();
}

// A monotonic clock keeps changes to the wall clock out of the delay and interval measurements.
static double now_seconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + now.tv_nsec / 1e9;
}

// Renders shorter than this finish without a line.
static const double PROGRESS_DELAY_SECONDS = 1.0;
static const double PROGRESS_INTERVAL_SECONDS = 0.2;

ProgressLine::ProgressLine(std::string label)
    : label_(std::move(label)), terminal_(isatty(STDERR_FILENO) == 1), start_(now_seconds()) {
    // A stream of its own on the terminal, so that the line still reaches it while stderr is
    // pointed elsewhere (StderrNotices).
    if (terminal_) {
        const int fd = dup(STDERR_FILENO);
        stream_ = fd >= 0 ? fdopen(fd, "w") : nullptr;
        if (!stream_ && fd >= 0)
            close(fd);
        // When dup or fdopen fails, terminal_ is cleared, so update() and finish() never touch a
        // null stream.
        terminal_ = stream_ != nullptr;
    }
}

ProgressLine::~ProgressLine() {
    finish();
    if (stream_)
        fclose(stream_);
}

bool ProgressLine::shown_for(bool terminal, double elapsed_seconds) {
    return terminal && elapsed_seconds >= PROGRESS_DELAY_SECONDS;
}

void ProgressLine::update(double done, double total) {
    if (!terminal_)
        return;
    const double now = now_seconds();
    // Both limits apply: updates at 0.5 s and 1.0 s after the start give no line and then a line,
    // and one 0.1 s after that is skipped.
    if (!shown_for(terminal_, now - start_) || now - last_ < PROGRESS_INTERVAL_SECONDS)
        return;
    last_ = now;
    // The carriage return redraws from column 0 and the erase sequence removes what a longer
    // earlier line left behind; the percentage is truncated, so 12.5 of 50 s shows 25%.
    if (total > 0)
        fprintf(stream_, "\r%s: %.1f of %.1f s (%d%%)\033[K", label_.c_str(), done, total,
                (int)(100 * done / total));
    else
        fprintf(stream_, "\r%s: %.1f s\033[K", label_.c_str(), done);
    fflush(stream_);
    drawn_ = true;
}

void ProgressLine::finish() {
    if (drawn_) {
        fprintf(stream_, "\r\033[K");
        fflush(stream_);
    }
    // Clearing drawn_ makes a second finish(), such as the destructor's after an explicit call,
    // write nothing.
    drawn_ = false;
}

} // namespace kestrel
