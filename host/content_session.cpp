// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/content_session.h"

#include <stdio.h>

#include <algorithm>
#include <chrono>

#include "bank/riffparser.h"
#include "codec/fixed_point.h"
#include "host/bank_file.h"
#include "host/content_file.h"

namespace kestrel {

// Looks up the registry index in a table whose slot 0 is "none"; any index above CODEC_COUNT gets
// "unknown" instead of reading past the table.
const char* codec_display_name(uint8_t index) {
    static const char* const names[CODEC_COUNT + 1] = {"none",           "MIDI",  "SAPI", "QEL",
                                                       "sound sequence", "ADPCM", "Speex"};
    return index <= CODEC_COUNT ? names[index] : "unknown";
}

// An empty path from bank_find means there is no bank: the call succeeds and leaves the image and
// the codecs' bank as they were. install() runs only after a successful load, so a bad file never
// replaces a bank that is already installed.
bool BankImage::load_found(const std::string& requested, std::string& error) {
    const std::string path = bank_find(requested);
    if (path.empty())
        return true;
    if (!load_file(path, error))
        return false;
    install();
    return true;
}

bool BankImage::load_file(const std::string& path, std::string& error) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot open " + path;
        return false;
    }
    // Read straight into the image: the part past the file stays zero.
    std::vector<uint8_t> image(BANK_FILE_MAX_BYTES, 0);
    // A file longer than BANK_FILE_MAX_BYTES is not refused: only its first BANK_FILE_MAX_BYTES
    // bytes are kept. A short read without an error is not a failure here; adopt() decides whether
    // got is enough.
    const size_t got = fread(image.data(), 1, image.size(), file);
    const bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) {
        error = "cannot read " + path;
        return false;
    }
    return adopt(std::move(image), got, path, error);
}

bool BankImage::load_bytes(const std::vector<uint8_t>& file, const std::string& name, std::string& error) {
    // Cuts the bytes to the image size in the same way that load_file does, so both paths keep the
    // same part of an oversized file.
    const size_t got = std::min(file.size(), (size_t)BANK_FILE_MAX_BYTES);
    std::vector<uint8_t> image(BANK_FILE_MAX_BYTES, 0);
    std::copy(file.begin(), file.begin() + (ptrdiff_t)got, image.begin());
    return adopt(std::move(image), got, name, error);
}

bool BankImage::adopt(std::vector<uint8_t> image, size_t got, const std::string& name, std::string& error) {
    // The header has to be followed by the form's 4-byte id and 4-byte size field, which are read
    // just below.
    if (got < BANK_FILE_HEADER_BYTES + 8) {
        error = name + ": too short for a sound bank file";
        return false;
    }
    BankFileHeader header;
    if (!bank_file_parse_header(image, header, error)) {
        error = name + ": " + error;
        return false;
    }
    // The bank parser walks the image up to its form size + 8 bytes: the file must hold them.
    if (BANK_FILE_HEADER_BYTES + 8 + (uint64_t)fx_le32(image.data() + BANK_FILE_HEADER_BYTES + 4) > got) {
        error = name + ": the sound bank image is cut short of the size it announces";
        return false;
    }
    // image_ is replaced only on success, so a failed load keeps any earlier image.
    image_ = std::move(image);
    return true;
}

void BankImage::install() const {
    if (loaded())
        codec_set_bank(nullptr, image_.data() + BANK_FILE_HEADER_BYTES);
}

// Unloads first, so that even a read failure leaves nothing loaded.
ContentSession::LoadResult ContentSession::load_file(const std::string& path, std::string& error) {
    unload();
    std::vector<uint8_t> content;
    if (!read_file(path, content, error))
        return LoadResult::Unreadable;
    return load(std::move(content), error, path);
}

ContentSession::LoadResult ContentSession::load(std::vector<uint8_t> content, std::string& error,
                                                const std::string& name) {
    unload();
    // ContentLength and the probe's length are 32-bit.
    if (content.size() > UINT32_MAX) {
        error = name + ": too large for content";
        return LoadResult::Unreadable;
    }
    content_ = std::move(content);
    // Probes at most 14 bytes: a 5-byte file is probed with 5 bytes. Empty content skips the probe
    // and is reported as Unrecognised.
    const uint16_t probe_bytes = (uint16_t)std::min<size_t>(SESSION_PROBE_BYTES, content_.size());
    const uint8_t index =
        content_.empty() ? 0 : codec_probe_bounded(content_.data(), probe_bytes, (uint32_t)content_.size());
    if (index == 0) {
        error = name + ": no codec recognises this content";
        unload();
        return LoadResult::Unrecognised;
    }
    stream_info_ = {};
    stream_info_.BlockSamples = SESSION_BLOCK_SAMPLES;
    stream_info_.ContentLength = (uint32_t)content_.size();
    instance_ = codec_create(index, content_.data(), &stream_info_);
    if (!instance_) {
        error = name + ": the " + codec_display_name(index) + " codec refuses this content";
        unload();
        return LoadResult::Refused;
    }
    codec_index_ = index;
    // Restarting the timer makes render_seconds() count only time spent since this load.
    render_seconds_ = 0;
    return LoadResult::Loaded;
}

void ContentSession::unload() {
    codec_destroy(instance_);
    instance_ = nullptr;
    codec_index_ = 0;
    content_.clear();
    // clear() alone would keep the capacity; shrink_to_fit gives the buffer's memory back.
    content_.shrink_to_fit();
}

CodecControlResult ContentSession::control(uint16_t command, CodecControlArg arg1,
                                           CodecControlArg arg2) const {
    return instance_->Caps->Control(instance_->State, command, arg1, arg2);
}

uint32_t ContentSession::duration_ms() const {
    return (uint32_t)control(CODEC_CTRL_GET_DURATION);
}

// A codec without IsFinished never reports an end. render_session then stops only at max_samples
// or when the sink refuses, and with max_samples 0 only when the sink refuses.
bool ContentSession::finished() const {
    return instance_->Caps->IsFinished && instance_->Caps->IsFinished(instance_->State);
}

bool ContentSession::render_block() {
    const auto start = std::chrono::steady_clock::now();
    codec_render(instance_, buffer_.data(), SESSION_BLOCK_SAMPLES);
    render_seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return finished();
}

void ContentSession::reset() {
    codec_reset(instance_);
}

bool render_session(ContentSession& session, uint64_t max_samples,
                    const std::function<bool(const int16_t* samples, size_t count)>& sink,
                    RenderSummary& summary) {
    // The session's time keeps adding up since the load, so this render's time is taken from a
    // baseline. Example with max_samples 5000: the sink gets 2000, 2000, then 1000 samples,
    // although the last block is rendered whole.
    summary = {};
    session.reset();
    const double render_start = session.render_seconds();
    for (;;) {
        const bool finished = session.render_block();
        size_t count = SESSION_BLOCK_SAMPLES;
        if (max_samples)
            count = (size_t)std::min<uint64_t>(count, max_samples - summary.samples);
        // This is updated before the sink is called, so the summary is current even when the sink
        // stops the render.
        summary.render_seconds = session.render_seconds() - render_start;
        if (!sink(session.block(), count))
            return false;
        summary.samples += count;
        // This is tested after the sink, so the block that ends the content is still delivered.
        if (finished) {
            summary.finished = true;
            return true;
        }
        if (max_samples && summary.samples >= max_samples)
            return true;
    }
}

} // namespace kestrel
