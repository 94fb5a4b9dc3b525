// A scriptable codec for framework tests: it plays a given source sequence at a chosen rate
// code and records every call the framework makes.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "codec/codec.h"

struct TestCodec {
    std::vector<int16_t> source; // samples rendered in order; zeros once exhausted
    size_t position = 0;
    uint32_t create_rate_code = 0; // written into the stream flags during Create
    bool refuse_create = false;
    bool finished = false;
    bool finish_at_end = false; // IsFinished also answers true once the source is used up
    int reset_calls = 0;
    std::vector<uint16_t> render_requests;
    std::vector<uint16_t> volume_calls;
    std::vector<const uint8_t*> bank_calls;
    int destroy_calls = 0;
};

// The one test codec in use; its state pointer is this record.
TestCodec& test_codec();
void reset_test_codec();

// Tables over the test codec: full, and without SetVolume / IsFinished.
const CodecCaps* test_codec_caps(uint32_t flags);
const CodecCaps* test_codec_caps_without_volume(uint32_t flags);
