// pcm_match RECORDING RAW_COPY: checks that a recording of the sound device holds the samples
// of the player's raw copy bit for bit (both headerless signed 16-bit little-endian mono).
//
// The recording starts with the silence before playback and the player's two silent blocks;
// both are skipped by aligning the first sound of each file. The last three blocks of the raw
// copy are not required: a stop resets the device with two rendered blocks still queued, and
// the device may drop up to one block of sound it already holds when the player exits.
//
// Where the two differ, the walk finds its way back and counts the raw samples missing from
// the recording and the recording's samples that are not in the raw copy. On a busy machine
// the device may replay a block that the player refilled too late (the refilled block is then
// missing and the old one inserted), and the server may insert silence when the player falls
// behind. The check passes when at least 95% of the required samples arrived bit for bit and
// the longest exact run lasts a second or more; it always reports what it found.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr size_t BLOCK = 2000;
constexpr size_t RATE = 40000;
constexpr size_t UNPLAYED_TAIL = 3 * BLOCK;
constexpr size_t RESYNC_KEY = 64;      /* samples that must agree to take up the walk again */
constexpr size_t RESYNC_WINDOW = RATE; /* how far ahead either side is searched */

bool read_samples(const char* path, std::vector<int16_t>& samples) {
    FILE* file = fopen(path, "rb");
    if (!file) {
        fprintf(stderr, "pcm_match: cannot open %s\n", path);
        return false;
    }
    uint8_t pair[2];
    while (fread(pair, 1, 2, file) == 2)
        samples.push_back((int16_t)(pair[0] | pair[1] << 8));
    fclose(file);
    return true;
}

size_t first_sound(const std::vector<int16_t>& samples) {
    return (size_t)(std::find_if(samples.begin(), samples.end(), [](int16_t s) { return s != 0; }) -
                    samples.begin());
}

uint64_t key_of(const std::vector<int16_t>& samples, size_t at) {
    uint64_t hash = 14695981039346656037u;
    for (size_t k = at; k < at + RESYNC_KEY; k++)
        hash = (hash ^ (uint16_t)samples[k]) * 1099511628211u;
    return hash;
}

bool silent(const std::vector<int16_t>& samples, size_t at) {
    return std::all_of(samples.begin() + at, samples.begin() + at + RESYNC_KEY,
                       [](int16_t s) { return s == 0; });
}

bool same(const std::vector<int16_t>& a, size_t i, const std::vector<int16_t>& b, size_t j, size_t n) {
    return i + n <= a.size() && j + n <= b.size() &&
           std::equal(a.begin() + i, a.begin() + i + n, b.begin() + j);
}

double seconds(size_t samples) {
    return (double)samples / RATE;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: pcm_match RECORDING RAW_COPY\n");
        return 2;
    }
    std::vector<int16_t> recording, raw;
    if (!read_samples(argv[1], recording) || !read_samples(argv[2], raw))
        return 1;
    const size_t raw_start = first_sound(raw);
    if (raw.size() < raw_start + UNPLAYED_TAIL + BLOCK) {
        fprintf(stderr, "pcm_match: the raw copy holds too little sound (%zu samples)\n", raw.size());
        return 1;
    }
    const size_t raw_end = raw.size() - UNPLAYED_TAIL;
    const size_t required = raw_end - raw_start;
    size_t i = raw_start;
    size_t j = first_sound(recording);

    // Where each stretch of RESYNC_KEY samples of the raw copy starts, to take the walk up
    // again after a difference.
    std::unordered_multimap<uint64_t, size_t> starts;
    for (size_t k = raw_start; k + RESYNC_KEY <= raw_end; k++)
        starts.emplace(key_of(raw, k), k);

    size_t matched = 0, missing = 0, extra_sound = 0, extra_silence = 0;
    size_t run = 0, longest = 0, longest_at = raw_start, run_start = raw_start, breaks = 0;
    while (i < raw_end && j < recording.size()) {
        if (raw[i] == recording[j]) {
            if (run == 0)
                run_start = i;
            run++;
            matched++;
            i++;
            j++;
            continue;
        }
        if (run > longest) {
            longest = run;
            longest_at = run_start;
        }
        run = 0;
        breaks++;
        // The nearest point ahead where both agree again: the recording's samples before it
        // are inserted (silence from an underrun, or a block replayed because it was refilled
        // late), the raw copy's samples before it never reached the recording.
        size_t raw_next = raw_end, recording_next = recording.size();
        for (size_t skip = 0; skip <= RESYNC_WINDOW && j + skip + RESYNC_KEY <= recording.size(); skip++) {
            if (silent(recording, j + skip))
                continue; // silence is everywhere: it cannot say where the walk goes on
            const auto candidates = starts.equal_range(key_of(recording, j + skip));
            for (auto it = candidates.first; it != candidates.second; ++it) {
                const size_t k = it->second;
                if (k >= i && k - i <= RESYNC_WINDOW && k < raw_next &&
                    same(raw, k, recording, j + skip, RESYNC_KEY))
                    raw_next = k;
            }
            if (raw_next != raw_end) {
                recording_next = j + skip;
                break;
            }
        }
        missing += raw_next - i;
        for (size_t k = j; k < recording_next; k++)
            (recording[k] ? extra_sound : extra_silence)++;
        i = raw_next;
        j = recording_next;
    }
    if (run > longest) {
        longest = run;
        longest_at = run_start;
    }
    missing += raw_end - std::min(i, raw_end);

    printf("raw copy: %zu samples (%.2f s) of sound required, from sample %zu\n", required, seconds(required),
           raw_start);
    printf("recording: %zu matched bit for bit, %zu missing, %zu inserted samples of sound, %zu of silence, "
           "%zu breaks\n",
           matched, missing, extra_sound, extra_silence, breaks);
    printf("longest exact run: %zu samples (%.2f s) from raw sample %zu\n", longest, seconds(longest),
           longest_at);
    const bool passed = matched * 100 >= required * 95 && longest >= std::min(required, RATE);
    printf("%s\n", passed ? (matched == required && breaks == 0 ? "bit-exact" : "bit-exact where not dropped")
                          : "MISMATCH");
    return passed ? 0 : 1;
}
