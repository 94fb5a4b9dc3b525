// Codec framework: registry, instance life and the output-rate converter.
// SPDX-License-Identifier: GPL-2.0-or-later
#include "codec/codec.h"

#include <string.h>

#include "codec/fixed_point.h"
#include "codec/platform.h"

// The assert report of codec_set_volume names the framework's source and line as the phone's
// library does, so hosts that log it see the same text.
static const char CODEC_SOURCE_NAME[] = "application/multimedia/mcu_audio/codec/codec";
static const int32_t CODEC_SET_VOLUME_ASSERT_LINE = 293;

typedef const CodecCaps* (*CodecGetter)(void);

// Registry order decides probing precedence.
static const CodecGetter codec_registry[CODEC_COUNT] = {
    midi_codec_get_caps, sound_codec_get_caps, qel_get_caps,
    sndseq_get_caps,     adpcm_get_caps,       speex_codec_get_caps,
};

const CodecCaps* codec_registry_caps(uint8_t index) {
    if (index < 1 || index > CODEC_COUNT)
        return nullptr;
    return codec_registry[index - 1]();
}

uint16_t codec_native_rate(uint32_t flags) {
    static const uint16_t rates[16] = {40000, 8000,  10000, 11025, 16000, 20000, 22050, 24000,
                                       28000, 32000, 40000, 40000, 40000, 40000, 40000, 40000};
    return rates[(flags & CODEC_FLAG_RATE_MASK) >> CODEC_FLAG_RATE_SHIFT];
}

int32_t codec_rate_step(uint16_t native_rate) {
    return (int32_t)(((uint32_t)native_rate * Q14_ONE) / CODEC_OUTPUT_RATE);
}

static uint32_t codec_rate_code(const CodecInstance* instance) {
    return (instance->StreamInfo->Flags & CODEC_FLAG_RATE_MASK) >> CODEC_FLAG_RATE_SHIFT;
}

void codec_set_bank(CodecInstance* instance, const uint8_t* bank) {
    if (instance) {
        instance->Caps->SetBank(instance->State, bank);
        return;
    }
    for (uint8_t index = 1; index <= CODEC_COUNT; index++) {
        const CodecCaps* caps = codec_registry_caps(index);
        if (caps->SetBank)
            caps->SetBank(nullptr, bank);
    }
}

uint8_t codec_probe(const uint8_t* data, uint16_t length) {
    if (!data)
        return 0;
    for (uint8_t index = 1; index <= CODEC_COUNT; index++) {
        if (codec_registry_caps(index)->Probe(nullptr, data, length))
            return index;
    }
    return 0;
}

uint8_t codec_probe_bounded(const uint8_t* data, uint16_t length, uint32_t available) {
    if (!data)
        return 0;
    if (available != 0 && length > available)
        length = (uint16_t)available;
    if (available == 0 || available >= CODEC_PROBE_WINDOW)
        return codec_probe(data, length);
    uint8_t window[CODEC_PROBE_WINDOW] = {0};
    memcpy(window, data, available);
    return codec_probe(window, length);
}

CodecInstance* codec_create(uint8_t index, const uint8_t* data, CodecStreamInfo* stream_info) {
    const CodecCaps* caps = codec_registry_caps(index);
    if (!caps)
        return nullptr;
    return codec_create_with_caps(caps, index, data, stream_info);
}

CodecInstance* codec_create_with_caps(const CodecCaps* caps, uint8_t index, const uint8_t* data,
                                      CodecStreamInfo* stream_info) {
    CodecInstance* instance = (CodecInstance*)MEM_CALLOC(sizeof(CodecInstance));
    if (!instance)
        return nullptr;
    instance->Caps = caps;
    instance->CodecIndex = index;
    instance->Volume = CODEC_VOLUME_UNITY;
    if (stream_info) {
        stream_info->Flags = caps->Flags;
        instance->StreamInfo = stream_info;
    } else {
        // Without a caller's record the instance works from its own all-zero one: direct
        // rendering, no block length.
        instance->StreamInfo = &instance->OwnStreamInfo;
    }
    instance->State = caps->Create(nullptr, data, instance->StreamInfo);
    // Read after Create: a codec may pick its rate per stream.
    instance->NativeRate = codec_native_rate(instance->StreamInfo->Flags);
    if (!instance->State) {
        MEM_FREE(instance);
        return nullptr;
    }
    if (data) {
        codec_reset(instance);
        codec_set_volume(instance, instance->Volume);
    }
    return instance;
}

int32_t codec_reset(CodecInstance* instance) {
    instance->Phase = 0;
    instance->CarryCount = 0;
    return instance->Caps->Reset(instance->State);
}

void codec_set_volume(CodecInstance* instance, uint16_t volume) {
    instance->Volume = volume;
    if (codec_rate_code(instance) != CODEC_RATE_OUTPUT)
        return;
    if (!instance->Caps->SetVolume) {
        platform_assert_hook("assert (%hs)\n%hs(%d)", "codec->Caps->SetVolume != NULL", CODEC_SOURCE_NAME,
                             CODEC_SET_VOLUME_ASSERT_LINE);
        return;
    }
    instance->Caps->SetVolume(instance->State, volume);
}

void codec_destroy(CodecInstance* instance) {
    if (!instance)
        return;
    instance->Caps->Destroy(instance->State);
    MEM_FREE(instance);
}

// Linear-interpolating conversion from the codec's native rate to 40000 Hz, in place.
//
// The codec renders the new source samples into the tail of the caller's buffer, behind the
// one or two samples carried from the previous call; the converter then writes output forward
// from the head of the buffer, reading the window as it stands at that moment. Because the step
// never exceeds one source sample per output sample, a write overtakes the window only in a
// block that starts without carried samples (after a reset): there the last output sample reads
// the output written just before it as its left source sample. The phone's library behaves the
// same, so this is kept: it shows only where the volume is not unity or the source exceeds the
// half range. The last two samples of the buffer (count + 2) are scratch for the window.
static void codec_convert(CodecInstance* instance, int16_t* buffer, uint16_t count) {
    const int32_t n = count;
    const int32_t step = codec_rate_step(instance->NativeRate);
    const int32_t carried = instance->CarryCount;
    int32_t phase = instance->Phase;

    const int32_t last_index = (phase + step * (n - 1)) >> 14;
    const int32_t needed = last_index - carried + 2;
    // The window holds carried + needed = last_index + 2 <= n + 1 samples, so it always fits in
    // the n + 2 samples of the buffer. It sits n - needed samples in; only a tiny block right after
    // a reset (no carry, needed = n + 1) would start before the buffer: it then starts at the head,
    // where every output sample reads its own position and the one after it, so the forward
    // writes still never overwrite a sample that is yet to be read.
    int16_t* window = buffer + (needed <= n ? n - needed : 0);
    if (needed > 0)
        instance->Caps->Render(instance->State, window + carried, (uint16_t)needed);
    if (carried == 1) {
        window[0] = instance->CarryLast;
    } else if (carried == 2) {
        window[0] = instance->CarryPrev;
        window[1] = instance->CarryLast;
    }

    const uint16_t volume = instance->Volume;
    int32_t k = 0;
    int16_t a = 0, b = 0;
    for (int32_t i = 0; i < n; i++) {
        k = phase >> 14;
        const int32_t f = phase & (Q14_ONE - 1);
        a = window[k];
        b = window[k + 1];
        const int32_t v = fx_shr((b - a) * f, 14) + a;
        buffer[i] = fx_q14_gain_half(v, volume);
        phase += step;
    }

    instance->CarryLast = b;
    instance->CarryCount = 1;
    if ((phase >> 14) == k) {
        instance->CarryPrev = a;
        instance->CarryCount = 2;
    }
    instance->Phase = phase & (Q14_ONE - 1);
}

void codec_render(CodecInstance* instance, int16_t* buffer, uint16_t count) {
    const CodecCaps* caps = instance->Caps;
    if (!caps->Render || count == 0)
        return;
    if (!(instance->StreamInfo->Flags & CODEC_FLAG_ALWAYS_RENDER) && caps->IsFinished &&
        caps->IsFinished(instance->State)) {
        memset(buffer, 0, (size_t)count * sizeof(int16_t));
        return;
    }
    if (codec_rate_code(instance) == CODEC_RATE_OUTPUT) {
        caps->Render(instance->State, buffer, count);
        return;
    }
    codec_convert(instance, buffer, count);
}
