// Random bytes as the unpacked blocks of compressed MIDI content: the input is cut into up to
// eight pieces, each stored as a compressed block (literals only), so the fuzzer reaches the
// block and segment structure inside the unpack buffer directly. The first byte picks the
// number of blocks.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "codec/platform.h"
#include "midi/midiplayer_internal.h"

namespace {

// An NRV2B bit writer with 8-bit flag bytes: a flag byte is reserved in the output when its
// first bit is written, and data bytes follow it in the order they are written.
struct Nrv2bWriter {
    std::vector<uint8_t>& out;
    size_t flag_at = 0;
    int bits = 0;

    void bit(int value) {
        if (bits == 0) {
            flag_at = out.size();
            out.push_back(0);
            bits = 8;
        }
        bits--;
        if (value)
            out[flag_at] |= (uint8_t)(1u << bits);
    }
    // The number v >= 2: its bits after the leading 1, each followed by a stop bit.
    void gamma(uint32_t v) {
        int top = 31;
        while (!(v >> top))
            top--;
        for (int b = top - 1; b >= 0; b--) {
            bit((v >> b) & 1);
            bit(b == 0);
        }
    }
};

// Literals, then the end marker (offset code 2^24 + 2 with low byte 255, which wraps to 0).
std::vector<uint8_t> store_literals(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    Nrv2bWriter writer{out};
    for (size_t i = 0; i < size; i++) {
        writer.bit(1);
        out.push_back(data[i]);
    }
    writer.bit(0);
    writer.gamma(0x1000002);
    out.push_back(0xFF);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 8 * 2048)
        return 0;
    const size_t blocks = 1 + data[0] % 8;
    const size_t piece = (size - 1 + blocks - 1) / blocks;
    std::vector<uint8_t> content = {'M', 'T', 'h', 'c', (uint8_t)blocks};
    for (size_t b = 0; b < blocks; b++) {
        const size_t from = 1 + b * piece < size ? 1 + b * piece : size;
        const size_t to = from + piece < size ? from + piece : size;
        const std::vector<uint8_t> packed = store_literals(data + from, to - from);
        content.insert(content.end(), {(uint8_t)((to - from) >> 8), (uint8_t)(to - from),
                                       (uint8_t)(packed.size() >> 8), (uint8_t)packed.size()});
        content.insert(content.end(), packed.begin(), packed.end());
    }

    MidiPlayer* player = (MidiPlayer*)MEM_ALLOC(sizeof(MidiPlayer));
    if (!player || !midiplayer_init(player, 0, nullptr, nullptr)) {
        midiplayer_free(player);
        return 0;
    }
    player->variant = MIDI_VARIANT_COMPRESSED;
    player->block_length = 2000;
    if (midiplayer_load(player, content.data(), (uint32_t)content.size()) == MIDI_ERR_OK) {
        for (int round = 0; round < 300; round++) {
            for (int i = 0; i < player->track_count; i++) {
                for (int n = 0; n < 1000 && midiplayer_track_next_event(player->tracks[i]); n++) {
                }
            }
            midiplayer_block_seek(player, nullptr, MIDI_SEEK_NEXT_BLOCK, 0, nullptr);
        }
        midiplayer_rewind(player);
    }
    midiplayer_free(player);
    return 0;
}
