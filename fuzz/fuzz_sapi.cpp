// Random bytes through the SAPI codec: as file content beginning with "SAPI" (a descriptor whose
// address must never be followed), and as the MIDI data of a descriptor in memory that states
// its length, with the leading bytes also sent as a note request. Creating, rendering,
// rewinding and destroying must stay inside the content and end.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "authoring/dls_writer.h"
#include "codec/codec.h"
#include "midi/midiplayer_internal.h"
#include "midi/sound_codec.h"

// One looped square wave on bank programs 0-8, installed once for every run.
static void install_bank() {
    static std::vector<uint8_t> image;
    if (!image.empty())
        return;
    kestrel::DlsWave wave;
    wave.rate = 20000;
    for (int i = 0; i < 20; i++)
        wave.data.push_back((uint8_t)(int8_t)(i < 10 ? 90 : -90));
    wave.sample.pitch_factor = 16384u * 20;
    wave.sample.looped = true;
    wave.sample.loop_length = 20;
    kestrel::DlsCollection collection;
    collection.waves.push_back(wave);
    for (uint32_t program = 0; program < 9; program++) {
        kestrel::DlsInstrument instrument;
        instrument.program = program;
        kestrel::DlsRegion region;
        region.sample = wave.sample;
        instrument.regions.push_back(region);
        collection.instruments.push_back(instrument);
    }
    image = kestrel::dls_write(collection, kestrel::DlsLayout::Player);
    codec_set_bank(nullptr, image.data());
}

static void play(const uint8_t* data, uint32_t content_length, const uint8_t* request) {
    CodecStreamInfo info = {};
    info.ContentLength = content_length;
    info.BlockSamples = 2000;
    CodecInstance* instance = codec_create(CODEC_INDEX_SAPI, data, &info);
    if (!instance)
        return;
    static int16_t block[2000 + 2 * MIDI_MAX_FRAME_SAMPLES];
    if (request)
        instance->Caps->Control(instance->State, CODEC_CTRL_NOTE_ON, (CodecControlArg)request, 0);
    for (int pass = 0; pass < 2; pass++) {
        for (int b = 0; b < 16; b++)
            codec_render(instance, block, 2000);
        instance->Caps->Control(instance->State, CODEC_CTRL_GET_POSITION, 0, 0);
        codec_reset(instance);
    }
    codec_destroy(instance);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < SAPI_TAG_BYTES || size > 0x10000)
        return 0;
    install_bank();

    // As a file: exactly sized, so that a read past the content shows.
    std::vector<uint8_t> file(data, data + size);
    memcpy(file.data(), SAPI_TAG, SAPI_TAG_BYTES);
    play(file.data(), (uint32_t)size, nullptr);

    // As MIDI data in memory behind a descriptor that states its length.
    std::vector<uint8_t> midi(data, data + size);
    SapiDescriptor descriptor = {};
    memcpy(descriptor.tag, SAPI_TAG, SAPI_TAG_BYTES);
    descriptor.polyphony = data[size - 1];
    descriptor.midi = midi.data();
    descriptor.midi_length = (uint32_t)size;
    uint8_t request[NOTE_REQUEST_BYTES] = {};
    memcpy(request, data, size < sizeof(request) ? size : sizeof(request));
    play((const uint8_t*)&descriptor, 0, request);
    return 0;
}
