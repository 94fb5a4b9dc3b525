// Registry positions whose codecs are not built yet. Each getter returns a table that
// recognises nothing and refuses to create a stream; the codec's own module replaces its
// getter here when it is added.
// SPDX-License-Identifier: GPL-2.0-or-later
#include "codec/codec.h"

static uint8_t pending_probe(void*, const uint8_t*, uint16_t) {
    return 0;
}
static void* pending_create(void*, const uint8_t*, CodecStreamInfo*) {
    return nullptr;
}
static int32_t pending_reset(void*) {
    return 0;
}
static CodecControlResult pending_control(void*, uint16_t, CodecControlArg, CodecControlArg) {
    return 0;
}
static void pending_destroy(void*) {}

#define PENDING_CAPS(flags)                                                                                  \
    {                                                                                                        \
        nullptr, pending_probe, pending_create, pending_reset, pending_control, nullptr, nullptr, nullptr,   \
            nullptr, pending_destroy, nullptr, (flags)                                                       \
    }

// SAPI sound codec: added with the other codecs.
static const CodecCaps SAPI_PENDING_CAPS = PENDING_CAPS(0xc2);
const CodecCaps* sound_codec_get_caps(void) {
    return &SAPI_PENDING_CAPS;
}

// QEL tone codec: added with the other codecs.
static const CodecCaps QEL_PENDING_CAPS = PENDING_CAPS(0x42);
const CodecCaps* qel_get_caps(void) {
    return &QEL_PENDING_CAPS;
}
