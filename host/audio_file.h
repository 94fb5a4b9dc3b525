// Audio files for the tools: reading any file libsndfile knows as mono 16-bit PCM at a chosen
// rate (mixed down, resampled with soxr), and writing 16-bit mono PCM as WAV or raw.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

typedef struct sf_private_tag SNDFILE;

namespace kestrel {

// Source rates a file may have to be resampled for the encoders. A rate outside them is a
// broken or hostile header (a 1 Hz file would ask for thousands of output samples per sample).
#define AUDIO_FILE_MIN_RATE 1000u
#define AUDIO_FILE_MAX_RATE 192000u

// Reads an audio file (WAV, AIFF, FLAC and the other formats of libsndfile), mixes its channels
// down to mono (their average) and resamples it with soxr to target_rate Hz; target_rate 0 keeps
// the file's rate. Samples are signed 16-bit, rounded and clipped. When file_rate is given it
// receives the file's own rate. On failure returns false with a message naming the file, also
// when the file must be resampled and its rate lies outside AUDIO_FILE_MIN_RATE..MAX_RATE.
bool read_audio_mono(const std::string& path, uint32_t target_rate, std::vector<int16_t>& samples,
                     std::string& error, uint32_t* file_rate = nullptr);

// Resamples mono samples (full scale +-1.0) from in_rate to out_rate Hz with soxr's high quality
// band-limited converter. Refuses (with a message) rates that are not positive and results of
// more than RESAMPLE_MAX_SAMPLES samples.
bool resample_mono(const std::vector<float>& in, double in_rate, double out_rate, std::vector<float>& out,
                   std::string& error);
#define RESAMPLE_MAX_SAMPLES (1u << 28) /* about 1.9 hours at 40000 Hz */

enum class PcmFileFormat {
    Wav, // RIFF WAVE, PCM 16-bit mono
    Raw, // headerless signed 16-bit little-endian mono
};

// The output format for a file name: ".wav" or ".raw" (any letter case). False for others.
bool pcm_file_format_for(const std::string& path, PcmFileFormat& format);

// Writes 16-bit mono PCM to a file block by block.
class PcmFileWriter {
  public:
    PcmFileWriter() = default;
    PcmFileWriter(const PcmFileWriter&) = delete;
    PcmFileWriter& operator=(const PcmFileWriter&) = delete;
    ~PcmFileWriter();

    // Creates (or truncates) path in the given format at rate Hz.
    bool open(const std::string& path, PcmFileFormat format, uint32_t rate, std::string& error);
    bool write(const int16_t* samples, size_t count, std::string& error);
    // Finishes the file (the WAV header gets its sizes). Safe to call twice.
    bool close(std::string& error);
    // Samples written so far.
    uint64_t samples_written() const { return written_; }

  private:
    std::string path_;
    SNDFILE* wav_ = nullptr;
    FILE* raw_ = nullptr;
    uint64_t written_ = 0;
};

// Writes a whole mono buffer to a 16-bit WAV file.
bool write_wav_mono(const std::string& path, uint32_t rate, const int16_t* samples, size_t count,
                    std::string& error);

} // namespace kestrel
