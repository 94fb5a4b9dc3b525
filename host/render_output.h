// Where rendered content goes in the tools: the level it reaches (peak, samples at the
// engine's clamp), a gain and a rate for files that go on into other tools, the file itself
// (PcmFileWriter), and a progress line for long renders.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "host/audio_file.h"
#include "host/engine_output.h"

typedef struct soxr* soxr_t;

namespace kestrel {

struct RenderOutputOptions {
    PcmFileFormat format = PcmFileFormat::Wav;
    uint32_t rate = 40000; // output rate; other rates than the engine's go through soxr
    double gain_db = 0;    // applied before the file's 16-bit rounding (clipped at full scale)
};

// The engine's 40000 Hz blocks, measured, scaled, resampled and written to a file.
class RenderOutput {
  public:
    RenderOutput() = default;
    RenderOutput(const RenderOutput&) = delete;
    RenderOutput& operator=(const RenderOutput&) = delete;
    ~RenderOutput();

    // path as PcmFileWriter takes it ("-" for standard output).
    bool open(const std::string& path, uint32_t engine_rate, const RenderOutputOptions& options,
              std::string& error);
    bool write(const int16_t* samples, size_t count, std::string& error);
    // Flushes the resampler and finishes the file; on failure nothing is left.
    bool close(std::string& error);
    void discard();

    const OutputMeter& meter() const { return meter_; }
    // Samples written to the file, at the output rate.
    uint64_t samples_written() const { return writer_.samples_written(); }
    // Samples of the output that hit full scale after the gain.
    uint64_t clipped() const { return clipped_; }

  private:
    bool put(const float* samples, size_t count, std::string& error);

    PcmFileWriter writer_;
    OutputMeter meter_;
    soxr_t resampler_ = nullptr;
    float scale_ = 1.0f;
    bool unity_ = true;
    uint64_t clipped_ = 0;
    // Working buffers, kept between blocks.
    std::vector<float> scaled_;
    std::vector<float> resampled_;
    std::vector<int16_t> pcm_;
};

// A one-line progress report on stderr for renders that last more than about a second, when
// stderr is a terminal (written through a stream of its own); silent otherwise. The line is
// redrawn at most five times a second and erased by finish().
class ProgressLine {
  public:
    explicit ProgressLine(std::string label);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // done and total in seconds of audio (total 0 when unknown).
    void update(double done, double total);
    void finish();

    // Whether a line would be shown at this point (for tests: a terminal, and past the delay).
    static bool shown_for(bool terminal, double elapsed_seconds);

  private:
    std::string label_;
    bool terminal_;
    FILE* stream_ = nullptr; // the terminal, when stderr is one
    double start_;
    double last_ = 0;
    bool drawn_ = false;
};

} // namespace kestrel
