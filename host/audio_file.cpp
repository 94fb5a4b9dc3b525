// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/audio_file.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <sndfile.h>
#include <soxr.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>

#include "host/content_file.h"

namespace kestrel {

// Refuses non-positive rates, copies the input when the rates are equal, and otherwise converts
// the whole buffer in one soxr call into a zero-filled output sized from the rate ratio, then
// trims it to what soxr produced.
bool resample_mono(const std::vector<float>& in, double in_rate, double out_rate, std::vector<float>& out,
                   std::string& error) {
    // The negated comparisons also catch NaN rates, which compare false to everything, so a NaN
    // never reaches the size arithmetic or soxr.
    if (!(in_rate > 0) || !(out_rate > 0)) {
        error = "a sample rate must be positive";
        return false;
    }
    // Equal rates need no filtering: the input is copied unchanged and soxr is not called.
    if (in_rate == out_rate) {
        out = in;
        return true;
    }
    // Room is the scaled length rounded up plus 16 spare samples: 1000 samples from 8000 Hz to
    // 44100 Hz give ceil(5512.5) + 16 = 5529. It is checked as a double before the size_t
    // conversion, so a huge ratio is refused instead of wrapping.
    const double wanted = ceil((double)in.size() * out_rate / in_rate) + 16;
    if (wanted > RESAMPLE_MAX_SAMPLES) {
        error = "too long to resample (more than " + std::to_string(RESAMPLE_MAX_SAMPLES) + " samples)";
        return false;
    }
    out.assign((size_t)wanted, 0.0f);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    size_t done = 0;
    // One call converts the whole buffer; soxr_oneshot returns a null error on success or a
    // message string, and reports in done how many output samples it filled.
    const soxr_error_t failed = soxr_oneshot(in_rate, out_rate, 1, in.data(), in.size(), nullptr, out.data(),
                                             out.size(), &done, &io, &quality, nullptr);
    if (failed) {
        error = std::string("resampling failed: ") + failed;
        return false;
    }
    // Drops the unused spare tail, so the result holds only what soxr produced.
    out.resize(done);
    return true;
}

bool read_audio_mono(const std::string& path, uint32_t target_rate, std::vector<int16_t>& samples,
                     std::string& error, uint32_t* file_rate) {
    SF_INFO info = {};
    // sf_open fills info with the frame count, channel count and rate; when it fails,
    // sf_strerror(nullptr) gives libsndfile's last error, as there is no handle to ask.
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    std::vector<float> mono;
    // The header's frame count is only a capacity hint: zero or negative reserves nothing, and the
    // loop below still reads whatever the file holds.
    mono.reserve(info.frames > 0 ? (size_t)info.frames : 0);
    std::vector<float> frames((size_t)info.channels * 4096);
    sf_count_t got;
    // Reads 4096 whole frames at a time until sf_readf_float returns 0, which means end or error;
    // sf_error tells them apart afterwards. Each frame becomes the average of its channels: stereo
    // 0.5 and -0.1 give 0.2.
    while ((got = sf_readf_float(file, frames.data(), 4096)) > 0) {
        for (sf_count_t i = 0; i < got; i++) {
            float sum = 0.0f;
            for (int c = 0; c < info.channels; c++)
                sum += frames[(size_t)i * info.channels + c];
            mono.push_back(sum / (float)info.channels);
        }
    }
    // The status is taken before sf_close, since the handle is gone afterwards.
    const int status = sf_error(file);
    sf_close(file);
    if (status != SF_ERR_NO_ERROR) {
        error = "cannot read " + path + ": " + sf_error_number(status);
        return false;
    }
    // The file's rate is reported even when the range check or the resampling below then refuses.
    if (file_rate)
        *file_rate = (uint32_t)info.samplerate;

    // The rate range is enforced only when resampling would happen: with target_rate 0, or a file
    // already at the target rate, any rate passes.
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
        // Scaled by 32768 and rounded to the nearest integer, then clipped: 1.0 gives 32768, which
        // clips to 32767, while -1.0 gives exactly -32768.
        const long value = lrintf(resampled[i] * 32768.0f);
        samples[i] = (int16_t)(value > 32767 ? 32767 : value < -32768 ? -32768 : value);
    }
    return true;
}

bool pcm_file_format_named(const std::string& name, PcmFileFormat& format) {
    if (!strcasecmp(name.c_str(), "wav"))
        format = PcmFileFormat::Wav;
    else if (!strcasecmp(name.c_str(), "flac"))
        format = PcmFileFormat::Flac;
    else if (!strcasecmp(name.c_str(), "raw"))
        format = PcmFileFormat::Raw;
    else
        return false;
    return true;
}

bool pcm_file_format_for(const std::string& path, PcmFileFormat& format) {
    // The extension counts only when its dot lies after the last slash: "a/b.wav" gives "wav",
    // while "out.d/file" and a name without a dot are refused, and "file." passes an empty name
    // that is refused too.
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    return pcm_file_format_named(path.substr(dot + 1), format);
}

// The file libsndfile writes: an AtomicFile, or for standard output a temporary file removed at
// once. Silence appended at the end extends the file with a hole instead of being written.
struct PcmFileWriter::Sink {
    // Holds the target's temporary file when writing to a path; unused for standard output.
    AtomicFile file;
    // The descriptor all virtual I/O goes through: the AtomicFile's, or the unlinked temporary's
    // for standard output; -1 when nothing is open.
    int fd = -1;
    // True when fd is a temporary this Sink owns and must close itself.
    bool to_stdout = false;
    // Raw samples for standard output bypass libsndfile and fd entirely.
    bool raw_stdout = false;
    // libsndfile's offset, kept here because reads and writes use pread and pwrite at explicit
    // offsets rather than the descriptor's own.
    sf_count_t position = 0;
    // The logical length, which can run past the written data when a hole was made with ftruncate.
    sf_count_t length = 0;
    int failure = 0; // errno of the first failed write

    // Grows the file to end with ftruncate, so the new bytes are a hole that reads back as zeros;
    // a smaller end leaves the length unchanged.
    bool extend_to(sf_count_t end) {
        if (end <= length)
            return true;
        if (ftruncate(fd, (off_t)end) != 0) {
            failure = errno;
            return false;
        }
        length = end;
        return true;
    }
};

namespace {

using Sink = PcmFileWriter::Sink;

sf_count_t sink_length(void* user) {
    return ((Sink*)user)->length;
}

sf_count_t sink_seek(sf_count_t offset, int whence, void* user) {
    Sink* sink = (Sink*)user;
    // Any whence other than SEEK_CUR and SEEK_END counts from 0. Seeking past the length is
    // allowed; the file only grows when something is written there.
    const sf_count_t base = whence == SEEK_CUR ? sink->position : whence == SEEK_END ? sink->length : 0;
    if (base + offset < 0)
        return -1;
    sink->position = base + offset;
    return sink->position;
}

sf_count_t sink_read(void* data, sf_count_t count, void* user) {
    Sink* sink = (Sink*)user;
    // Reads at the tracked offset; an error and the end of the file both report 0 bytes.
    const ssize_t got = pread(sink->fd, data, (size_t)count, (off_t)sink->position);
    if (got <= 0)
        return 0;
    sink->position += got;
    return got;
}

sf_count_t sink_write(const void* data, sf_count_t count, void* user) {
    Sink* sink = (Sink*)user;
    const uint8_t* bytes = (const uint8_t*)data;
    // An all-zero buffer at or past the current end becomes a hole: at position 1000 with length
    // 1000, 4096 zero bytes set the length to 5096 without writing. Zeros inside existing data are
    // written, since they must overwrite what is there.
    const bool silent = std::all_of(bytes, bytes + count, [](uint8_t b) { return b == 0; });
    if (silent && sink->position >= sink->length) {
        if (!sink->extend_to(sink->position + count))
            return 0;
        sink->position += count;
        return count;
    }
    sf_count_t done = 0;
    // Partial writes continue from where they stopped and EINTR retries; a write of 0 bytes is
    // recorded as ENOSPC so the loop cannot spin.
    while (done < count) {
        const ssize_t put =
            pwrite(sink->fd, bytes + done, (size_t)(count - done), (off_t)(sink->position + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            sink->failure = put < 0 ? errno : ENOSPC;
            break;
        }
        done += put;
    }
    // Position and length advance only by what landed, so libsndfile sees the short count when a
    // write failed.
    sink->position += done;
    sink->length = std::max(sink->length, sink->position);
    return done;
}

sf_count_t sink_tell(void* user) {
    return ((Sink*)user)->position;
}

// The callback table libsndfile writes through; each callback receives the Sink as its user
// pointer.
SF_VIRTUAL_IO sink_io = {sink_length, sink_seek, sink_read, sink_write, sink_tell};

// Writes all of data to a descriptor; false with errno set.
bool write_all(int fd, const void* data, size_t size) {
    // Continues after partial writes and retries on EINTR; any other error or a write of 0 bytes
    // ends it with false.
    const uint8_t* bytes = (const uint8_t*)data;
    while (size > 0) {
        const ssize_t put = ::write(fd, bytes, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        bytes += put;
        size -= (size_t)put;
    }
    return true;
}

} // namespace

// One Sink is allocated per writer and reused by every open().
PcmFileWriter::PcmFileWriter() : sink_(new Sink) {}

PcmFileWriter::~PcmFileWriter() {
    // Discarding first drops an unfinished file and closes its descriptor while the Sink still
    // exists.
    discard();
    delete sink_;
}

bool PcmFileWriter::fail(const std::string& what, std::string& error) {
    // The message names the path, or "standard output" for "-", and adds the errno a sink write
    // recorded; the whole output is then discarded, and returning false lets callers write "return
    // fail(...)".
    error = what + " " + (path_ == "-" ? "standard output" : path_) +
            (sink_->failure ? std::string(": ") + strerror(sink_->failure) : std::string());
    discard();
    return false;
}

bool PcmFileWriter::open(const std::string& path, PcmFileFormat format, uint32_t rate, std::string& error) {
    // Reopening drops whatever was in progress, then clears the offsets, the recorded failure and
    // the sample count.
    discard();
    sink_->position = sink_->length = 0;
    sink_->failure = 0;
    path_ = path;
    format_ = format;
    written_ = 0;
    if (path == "-") {
        sink_->to_stdout = true;
        sink_->raw_stdout = format == PcmFileFormat::Raw;
        // Raw output to standard output needs neither libsndfile nor a temporary: flush() writes
        // the bytes straight out and sound_ stays null.
        if (sink_->raw_stdout)
            return true;
        char pattern[] = "/tmp/kestrel-output-XXXXXX";
        // The temporary is unlinked at once, so it disappears when its descriptor is closed,
        // whatever path ends the writer.
        sink_->fd = mkostemp(pattern, O_CLOEXEC);
        if (sink_->fd < 0) {
            sink_->failure = errno;
            return fail("cannot create a temporary file for", error);
        }
        unlink(pattern);
    } else {
        if (!sink_->file.open(path, error))
            return false;
        sink_->fd = sink_->file.fd();
    }
    SF_INFO info = {};
    info.samplerate = (int)rate;
    info.channels = 1;
    // Raw is explicitly little-endian; WAV opens as RF64, which the command below lets libsndfile
    // turn into plain RIFF when the data fits.
    info.format = format == PcmFileFormat::Flac  ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16
                  : format == PcmFileFormat::Raw ? SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE
                                                 : SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
    // Every libsndfile read, write and seek goes through sink_io on sink_, which is where holes
    // and the recorded failure come from.
    sound_ = sf_open_virtual(&sink_io, SFM_WRITE, &info, sink_);
    if (!sound_) {
        error = "cannot create " + path + ": " + sf_strerror(nullptr);
        discard();
        return false;
    }
    if (format == PcmFileFormat::Wav)
        sf_command(sound_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    return true;
}

bool PcmFileWriter::write(const int16_t* samples, size_t count, std::string& error) {
    // A writer is open when it has a libsndfile handle or is in raw standard output mode.
    if (!sound_ && !sink_->raw_stdout) {
        error = "cannot write " + path_ + ": not open";
        return false;
    }
    // Gathered into large writes: the engine's blocks are a few thousand bytes each.
    while (count > 0) {
        // Fills pending_ up to PENDING_SAMPLES: with 30000 pending and 5000 given, 2768 go in and
        // are flushed, then the other 2232 start the next batch. written_ also counts samples
        // still pending.
        const size_t take = std::min(count, PENDING_SAMPLES - pending_.size());
        pending_.insert(pending_.end(), samples, samples + take);
        samples += take;
        count -= take;
        written_ += take;
        if (pending_.size() == PENDING_SAMPLES && !flush(error))
            return false;
    }
    return true;
}

bool PcmFileWriter::flush(std::string& error) {
    const size_t count = pending_.size();
    const int16_t* samples = pending_.data();
    bool done;
    if (sink_->raw_stdout) {
        // Little-endian whatever the host's byte order.
        std::vector<uint8_t> bytes(count * 2);
        for (size_t i = 0; i < count; i++) {
            // Each sample's bits are split low byte first: -2, 0xFFFE, gives the bytes 0xFE then
            // 0xFF.
            bytes[2 * i] = (uint8_t)((uint16_t)samples[i] & 0xff);
            bytes[2 * i + 1] = (uint8_t)((uint16_t)samples[i] >> 8);
        }
        done = write_all(STDOUT_FILENO, bytes.data(), bytes.size());
        if (!done)
            sink_->failure = errno;
    } else {
        // Succeeds only when libsndfile takes every sample.
        done = sf_write_short(sound_, samples, (sf_count_t)count) == (sf_count_t)count;
    }
    pending_.clear();
    return done || fail("cannot write", error);
}

bool PcmFileWriter::close(std::string& error) {
    // Leftover samples go out first; a failed flush has already discarded the file and set error.
    if ((sound_ || sink_->raw_stdout) && !pending_.empty() && !flush(error))
        return false;
    if (sink_->raw_stdout) {
        sink_->raw_stdout = false;
        return true;
    }
    if (!sound_) {
        error = "cannot write " + path_ + ": not open";
        return false;
    }
    // sf_close writes the final header through sink_io; a failure recorded by any earlier sink
    // write fails the file too, even when libsndfile reported none.
    const int closed = sf_close(sound_);
    sound_ = nullptr;
    if (closed != 0 || sink_->failure)
        return fail("cannot write", error);
    if (!sink_->to_stdout)
        return sink_->file.commit(error);
    // Standard output: the finished file from its temporary.
    uint8_t chunk[65536];
    // Copies the logical length, so holes come out as real zero bytes read back by pread; a read
    // that fails without setting errno is reported as EIO.
    for (off_t offset = 0; offset < (off_t)sink_->length;) {
        const ssize_t got = pread(sink_->fd, chunk, sizeof chunk, offset);
        if (got <= 0 || !write_all(STDOUT_FILENO, chunk, (size_t)got)) {
            sink_->failure = errno ? errno : EIO;
            return fail("cannot write", error);
        }
        offset += got;
    }
    ::close(sink_->fd);
    // Cleared so a later discard() does not close the descriptor again.
    sink_->fd = -1;
    return true;
}

// Puts the writer back to closed: sf_close still writes through the sink, and only the standard
// output temporary's descriptor is closed here, the AtomicFile's being left to its own discard();
// a second call finds nothing open.
void PcmFileWriter::discard() {
    pending_.clear();
    if (sound_)
        sf_close(sound_);
    sound_ = nullptr;
    sink_->raw_stdout = false;
    if (sink_->to_stdout && sink_->fd >= 0)
        ::close(sink_->fd);
    sink_->fd = -1;
    sink_->to_stdout = false;
    sink_->file.discard();
}

bool write_wav_mono(const std::string& path, uint32_t rate, const int16_t* samples, size_t count,
                    std::string& error) {
    PcmFileWriter writer;
    // Each step runs only when the one before succeeded; the writer's destructor discards whatever
    // a failed step left.
    return writer.open(path, PcmFileFormat::Wav, rate, error) && writer.write(samples, count, error) &&
           writer.close(error);
}

} // namespace kestrel
