// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/audio_file.h"

#include <errno.h>
#include <math.h>
#include <sndfile.h>
#include <soxr.h>
#include <string.h>
#include <strings.h>

namespace kestrel {

bool resample_mono(const std::vector<float>& in, double in_rate, double out_rate, std::vector<float>& out,
                   std::string& error) {
    if (!(in_rate > 0) || !(out_rate > 0)) {
        error = "a sample rate must be positive";
        return false;
    }
    if (in_rate == out_rate) {
        out = in;
        return true;
    }
    const double wanted = ceil((double)in.size() * out_rate / in_rate) + 16;
    if (wanted > RESAMPLE_MAX_SAMPLES) {
        error = "too long to resample (more than " + std::to_string(RESAMPLE_MAX_SAMPLES) + " samples)";
        return false;
    }
    out.assign((size_t)wanted, 0.0f);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    size_t done = 0;
    const soxr_error_t failed = soxr_oneshot(in_rate, out_rate, 1, in.data(), in.size(), nullptr, out.data(),
                                             out.size(), &done, &io, &quality, nullptr);
    if (failed) {
        error = std::string("resampling failed: ") + failed;
        return false;
    }
    out.resize(done);
    return true;
}

bool read_audio_mono(const std::string& path, uint32_t target_rate, std::vector<int16_t>& samples,
                     std::string& error, uint32_t* file_rate) {
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    std::vector<float> mono;
    mono.reserve(info.frames > 0 ? (size_t)info.frames : 0);
    std::vector<float> frames((size_t)info.channels * 4096);
    sf_count_t got;
    while ((got = sf_readf_float(file, frames.data(), 4096)) > 0) {
        for (sf_count_t i = 0; i < got; i++) {
            float sum = 0.0f;
            for (int c = 0; c < info.channels; c++)
                sum += frames[(size_t)i * info.channels + c];
            mono.push_back(sum / (float)info.channels);
        }
    }
    const int status = sf_error(file);
    sf_close(file);
    if (status != SF_ERR_NO_ERROR) {
        error = "cannot read " + path + ": " + sf_error_number(status);
        return false;
    }
    if (file_rate)
        *file_rate = (uint32_t)info.samplerate;

    if (target_rate != 0 && (uint32_t)info.samplerate != target_rate &&
        (info.samplerate < (int)AUDIO_FILE_MIN_RATE || info.samplerate > (int)AUDIO_FILE_MAX_RATE)) {
        error = path + ": sample rate " + std::to_string(info.samplerate) + " Hz cannot be used (" +
                std::to_string(AUDIO_FILE_MIN_RATE) + " to " + std::to_string(AUDIO_FILE_MAX_RATE) + " Hz)";
        return false;
    }
    std::vector<float> resampled;
    const uint32_t rate = target_rate ? target_rate : (uint32_t)info.samplerate;
    if (!resample_mono(mono, info.samplerate, rate, resampled, error)) {
        error = path + ": " + error;
        return false;
    }
    samples.resize(resampled.size());
    for (size_t i = 0; i < resampled.size(); i++) {
        const long value = lrintf(resampled[i] * 32768.0f);
        samples[i] = (int16_t)(value > 32767 ? 32767 : value < -32768 ? -32768 : value);
    }
    return true;
}

bool pcm_file_format_for(const std::string& path, PcmFileFormat& format) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return false;
    const std::string extension = path.substr(dot);
    if (!strcasecmp(extension.c_str(), ".wav"))
        format = PcmFileFormat::Wav;
    else if (!strcasecmp(extension.c_str(), ".raw"))
        format = PcmFileFormat::Raw;
    else
        return false;
    return true;
}

PcmFileWriter::~PcmFileWriter() {
    std::string ignored;
    close(ignored);
}

bool PcmFileWriter::open(const std::string& path, PcmFileFormat format, uint32_t rate, std::string& error) {
    std::string ignored;
    close(ignored);
    path_ = path;
    written_ = 0;
    if (format == PcmFileFormat::Raw) {
        raw_ = fopen(path.c_str(), "wb");
        if (!raw_) {
            error = "cannot create " + path + ": " + strerror(errno);
            return false;
        }
        return true;
    }
    SF_INFO info = {};
    info.samplerate = (int)rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    wav_ = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!wav_) {
        error = "cannot create " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    return true;
}

bool PcmFileWriter::write(const int16_t* samples, size_t count, std::string& error) {
    bool ok = true;
    if (wav_) {
        ok = sf_write_short(wav_, samples, (sf_count_t)count) == (sf_count_t)count;
    } else if (raw_) {
        // Little-endian whatever the host's byte order.
        std::vector<uint8_t> bytes(count * 2);
        for (size_t i = 0; i < count; i++) {
            bytes[2 * i] = (uint8_t)((uint16_t)samples[i] & 0xff);
            bytes[2 * i + 1] = (uint8_t)((uint16_t)samples[i] >> 8);
        }
        ok = fwrite(bytes.data(), 1, bytes.size(), raw_) == bytes.size();
    } else {
        ok = false;
    }
    if (!ok) {
        error = "cannot write " + path_;
        return false;
    }
    written_ += count;
    return true;
}

bool PcmFileWriter::close(std::string& error) {
    bool ok = true;
    if (wav_) {
        ok = sf_close(wav_) == 0;
        wav_ = nullptr;
    }
    if (raw_) {
        ok = fclose(raw_) == 0;
        raw_ = nullptr;
    }
    if (!ok)
        error = "cannot write " + path_;
    return ok;
}

bool write_wav_mono(const std::string& path, uint32_t rate, const int16_t* samples, size_t count,
                    std::string& error) {
    PcmFileWriter writer;
    return writer.open(path, PcmFileFormat::Wav, rate, error) && writer.write(samples, count, error) &&
           writer.close(error);
}

} // namespace kestrel
