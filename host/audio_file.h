// Audio files for the tools: reading any file libsndfile knows as mono 16-bit PCM at a chosen
// rate (mixed down, resampled with soxr), and writing 16-bit mono PCM as WAV or raw.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stddef.h>
#include <stdint.h>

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
    Wav,  // RIFF WAVE, PCM 16-bit mono; RF64 once the data passes what RIFF sizes can hold
    Flac, // FLAC, 16-bit mono
    Raw,  // headerless signed 16-bit little-endian mono
};

// The output format for a file name: ".wav", ".flac" or ".raw" (any letter case). False for others.
bool pcm_file_format_for(const std::string& path, PcmFileFormat& format);
// The format for its name: "wav", "flac" or "raw". False for others.
bool pcm_file_format_named(const std::string& name, PcmFileFormat& format);

// Writes 16-bit mono PCM block by block through libsndfile. A file goes to a temporary file
// in its folder and is renamed into place by close() once complete; on a failure, or without
// close(), nothing is left and an existing file stays as it was. The path "-" writes to
// standard output (raw samples as they come; WAV and FLAC from a temporary file at close(),
// since their headers are finished last). A WAV file is written with an RF64 header that
// libsndfile turns into a plain RIFF header when the data stays below 4 GiB. Runs of silence
// at the end of the file are left as holes (a sparse file) rather than written.
class PcmFileWriter {
  public:
    PcmFileWriter();
    PcmFileWriter(const PcmFileWriter&) = delete;
    PcmFileWriter& operator=(const PcmFileWriter&) = delete;
    ~PcmFileWriter();

    bool open(const std::string& path, PcmFileFormat format, uint32_t rate, std::string& error);
    bool write(const int16_t* samples, size_t count, std::string& error);
    // Finishes the file (the header gets its sizes) and puts it in place.
    bool close(std::string& error);
    // Drops what has been written; the target stays as it was.
    void discard();
    // Samples written so far.
    uint64_t samples_written() const { return written_; }

    struct Sink; // the file descriptor libsndfile writes through

  private:
    bool fail(const std::string& what, std::string& error);
    bool flush(std::string& error);

    static constexpr size_t PENDING_SAMPLES = 32768;

    std::string path_;
    PcmFileFormat format_ = PcmFileFormat::Wav;
    SNDFILE* sound_ = nullptr;
    Sink* sink_;
    uint64_t written_ = 0;
    std::vector<int16_t> pending_; // written on when full and at close
};

// Writes a whole mono buffer to a 16-bit WAV file.
bool write_wav_mono(const std::string& path, uint32_t rate, const int16_t* samples, size_t count,
                    std::string& error);

} // namespace kestrel
