// The SAPI sound codec and the QEL tone codec: their tables, SAPI descriptors in memory and in
// files, polyphony, MIDI data and tone mode, note requests and tone events, the user-instrument
// registry and the bank broadcast.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <memory>

#include "codec/codec.h"
#include "codec/platform.h"
#include "host/bank_file.h"
#include "host/content_file.h"
#include "host/content_session.h"
#include "midi/midi_codec.h"
#include "midi/midiplayer_internal.h"
#include "midi/qel_codec.h"
#include "midi/sound_codec.h"
#include "support/codec_bank.h"
#include "support/midi_fixtures.h"
#include "support/test_hooks.h"

namespace {

using Block = std::vector<int16_t>;
constexpr uint16_t BLOCK_SAMPLES = 2000;

bool silent(const Block& block) {
    return std::all_of(block.begin(), block.end(), [](int16_t s) { return s == 0; });
}

// A stream opened through the framework and rendered, as the playback driver does, into one
// buffer that keeps the samples a MIDI-family codec writes past the block for its next call.
class Stream {
  public:
    Stream(uint8_t index, const void* data, uint32_t content_length = 0) {
        info.BlockSamples = BLOCK_SAMPLES;
        info.ContentLength = content_length;
        instance = codec_create(index, (const uint8_t*)data, &info);
    }
    ~Stream() { codec_destroy(instance); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    Block render() {
        codec_render(instance, buffer.data(), BLOCK_SAMPLES);
        return Block(buffer.begin(), buffer.begin() + BLOCK_SAMPLES);
    }
    std::vector<Block> render(size_t blocks) {
        std::vector<Block> out;
        for (size_t i = 0; i < blocks; i++)
            out.push_back(render());
        return out;
    }
    CodecControlResult control(uint16_t command, CodecControlArg arg1 = 0, CodecControlArg arg2 = 0) {
        return instance->Caps->Control(instance->State, command, arg1, arg2);
    }
    MidiPlayer* player() const { return ((MidiCodecState*)instance->State)->player; }
    bool finished() const { return instance->Caps->IsFinished(instance->State); }
    // Voices sounding among all 64 records.
    int sounding() const {
        int count = 0;
        for (int i = 0; i < MIDI_VOICES; i++)
            count += player()->voices[i].osc.env.state != 0;
        return count;
    }

    CodecStreamInfo info = {};
    CodecInstance* instance = nullptr;
    std::vector<int16_t> buffer = std::vector<int16_t>(BLOCK_SAMPLES + 2 * MIDI_MAX_FRAME_SAMPLES);
};

SapiDescriptor descriptor(uint8_t polyphony, const Bytes* midi = nullptr, uint32_t midi_length = 0) {
    SapiDescriptor d = {};
    memcpy(d.tag, SAPI_TAG, SAPI_TAG_BYTES);
    d.polyphony = polyphony;
    d.midi = midi ? midi->data() : nullptr;
    d.midi_length = midi_length;
    return d;
}

// A SAPI note request for channel 0.
struct NoteRequest {
    uint8_t bytes[NOTE_REQUEST_BYTES] = {};
    NoteRequest(uint8_t note, uint8_t velocity, int16_t duration_ms, uint8_t program = 0) {
        bytes[NOTE_REQUEST_NOTE] = note;
        bytes[NOTE_REQUEST_PROGRAM] = program;
        bytes[NOTE_REQUEST_VELOCITY] = velocity;
        memcpy(bytes + NOTE_REQUEST_DURATION, &duration_ms, sizeof(duration_ms));
    }
    CodecControlArg arg() const { return (CodecControlArg)bytes; }
};

// Division 96 at the default tempo: one note of key 60 for 96 ticks (504 ms: 3 frames of 35
// mix samples a tick).
const Bytes& one_note_song() {
    static const Bytes song =
        smf(0, 96, {mtrk({0x00, 0x90, 60, 100, 0x60, 0x80, 60, 64, 0x00, 0xFF, 0x2F, 0x00})});
    return song;
}

// A 36-byte user-instrument record with its key at byte 32.
std::vector<uint8_t> user_instrument(uint8_t key) {
    std::vector<uint8_t> record(USER_INSTRUMENT_BYTES, 0x5A);
    record[USER_INSTRUMENT_KEY] = key;
    return record;
}

// Every test starts and ends with the codec bank installed and leaves no memory behind.
class ToneCodecs : public ::testing::Test {
  protected:
    void SetUp() override {
        bank = std::make_unique<InstalledCodecBank>(release_ms());
        clear_hook_reports();
        start_bytes = mem_current_bytes();
    }
    void TearDown() override {
        EXPECT_EQ(mem_current_bytes(), start_bytes) << "memory leaked";
        bank.reset();
    }
    virtual int32_t release_ms() const { return 0; }

    std::unique_ptr<InstalledCodecBank> bank;
    uint32_t start_bytes = 0;
};

// Voices that take a second to die away, to see how many sound at once.
class ToneCodecsLongRelease : public ToneCodecs {
  protected:
    int32_t release_ms() const override { return 1000; }
};

TEST_F(ToneCodecs, TablesShareTheMidiCodecEntries) {
    const CodecCaps* midi = midi_codec_get_caps();
    const CodecCaps* sapi = codec_registry_caps(CODEC_INDEX_SAPI);
    const CodecCaps* qel = codec_registry_caps(CODEC_INDEX_QEL);
    ASSERT_EQ(sapi, sound_codec_get_caps());
    ASSERT_EQ(qel, qel_get_caps());
    EXPECT_EQ(sapi->Flags, 0xc2u);
    EXPECT_EQ(qel->Flags, 0x42u);
    for (const CodecCaps* caps : {sapi, qel}) {
        EXPECT_EQ(caps->Reset, midi->Reset);
        EXPECT_EQ(caps->IsFinished, midi->IsFinished);
        EXPECT_EQ(caps->Render, midi->Render);
        EXPECT_EQ(caps->SetVolume, midi->SetVolume);
        EXPECT_EQ(caps->Destroy, midi->Destroy);
        EXPECT_EQ(caps->ReleaseBank, midi->ReleaseBank);
        EXPECT_EQ(caps->Reserved, nullptr);
    }
    EXPECT_NE(sapi->SetBank, nullptr);
    EXPECT_EQ(qel->SetBank, nullptr);
}

// "SAPI" content belongs to position 2 (the MIDI codec, asked first, refuses it); nothing is
// ever taken for QEL.
TEST_F(ToneCodecs, ProbingFindsSapiAndNeverQel) {
    const SapiDescriptor memory = descriptor(8);
    EXPECT_EQ(codec_probe((const uint8_t*)&memory, 14), CODEC_INDEX_SAPI);
    const uint8_t file[14] = {'S', 'A', 'P', 'I'};
    EXPECT_EQ(codec_probe(file, 14), CODEC_INDEX_SAPI);
    const uint8_t almost[14] = {'S', 'A', 'P', 'X'};
    EXPECT_EQ(codec_probe(almost, 14), 0);
    EXPECT_EQ(sound_codec_probe(nullptr, nullptr, 14), 0);
    for (const uint8_t* data : {(const uint8_t*)&memory, one_note_song().data(), almost})
        EXPECT_EQ(qel_probe(nullptr, data, 14), 0);
}

TEST_F(ToneCodecs, SapiPolyphonyByte) {
    const struct { uint8_t byte, voices; } cases[] = {{8, 8}, {0, 64}, {200, 64}, {64, 64}, {63, 63}, {1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE((int)c.byte);
        const SapiDescriptor d = descriptor(c.byte);
        Stream sapi(CODEC_INDEX_SAPI, &d);
        ASSERT_NE(sapi.instance, nullptr);
        EXPECT_EQ(sapi.player()->max_voices, c.voices);
    }
    Stream none(CODEC_INDEX_SAPI, nullptr);
    ASSERT_NE(none.instance, nullptr);
    EXPECT_EQ(none.player()->max_voices, 64);
}

// Without MIDI data a stream is silent until a note request arrives, and keeps rendering
// after the note has died away, so later notes sound too.
TEST_F(ToneCodecs, SapiWithoutMidiDataWaitsForNotes) {
    const SapiDescriptor d = descriptor(4);
    Stream sapi(CODEC_INDEX_SAPI, &d);
    ASSERT_NE(sapi.instance, nullptr);
    EXPECT_EQ(sapi.info.BlockSamples, BLOCK_SAMPLES);
    EXPECT_EQ(sapi.control(CODEC_CTRL_GET_DURATION), 0);
    EXPECT_EQ(sapi.player()->channels[0].program, SAPI_TONE_PROGRAM);
    EXPECT_TRUE(sapi.finished());
    for (const Block& block : sapi.render(3))
        EXPECT_TRUE(silent(block));

    const NoteRequest note(69, 100, 120);
    EXPECT_EQ(sapi.control(CODEC_CTRL_NOTE_ON, note.arg()), 0);
    EXPECT_EQ(sapi.sounding(), 1);
    EXPECT_FALSE(silent(sapi.render()));
    EXPECT_FALSE(silent(sapi.render()));
    sapi.render(2);
    EXPECT_TRUE(sapi.finished()) << "the note releases after its duration";
    EXPECT_TRUE(silent(sapi.render()));

    EXPECT_EQ(sapi.control(CODEC_CTRL_NOTE_ON, note.arg()), 0);
    EXPECT_FALSE(silent(sapi.render())) << "a finished stream still plays the notes it is sent";
    EXPECT_EQ(sapi.control(CODEC_CTRL_NOTE_ON, 0), 0) << "no request, nothing to play";
}

TEST_F(ToneCodecs, SapiPlaysItsMidiData) {
    const Bytes& song = one_note_song();
    Stream alone(CODEC_INDEX_MIDI, song.data(), (uint32_t)song.size());
    ASSERT_NE(alone.instance, nullptr);
    const std::vector<Block> expected = alone.render(12);

    for (uint32_t midi_length : {0u, (uint32_t)song.size()}) {
        SCOPED_TRACE(midi_length);
        const SapiDescriptor d = descriptor(0, &song, midi_length);
        Stream sapi(CODEC_INDEX_SAPI, &d);
        ASSERT_NE(sapi.instance, nullptr);
        EXPECT_EQ(sapi.control(CODEC_CTRL_GET_DURATION), 504);
        EXPECT_EQ(sapi.control(CODEC_CTRL_GET_TRACK_COUNT), 1);
        // 35 mix samples a frame: blocks of 28 frames, which the caller now learns.
        EXPECT_EQ(sapi.player()->block_samples, 1960);
        EXPECT_EQ(sapi.info.BlockSamples, 1960);
        EXPECT_EQ(((MidiCodecState*)sapi.instance->State)->stream_info.BlockSamples, 1960);
        sapi.info.BlockSamples = BLOCK_SAMPLES;
        EXPECT_EQ(sapi.render(12), expected) << "the same player output as the MIDI codec's";
        EXPECT_TRUE(sapi.finished());
        EXPECT_TRUE(silent(sapi.render())) << "rendering goes on after the end";
    }
    EXPECT_TRUE(error_reports().empty());
}

// MIDI data that does not load, or that needs longer frames than the player serves, leaves a
// stream that plays notes only, without a report; a stated length shorter than the data bounds
// the loader's reads.
TEST_F(ToneCodecs, SapiMidiDataThatFailsToLoad) {
    const Bytes& song = one_note_song();
    const Bytes garbage = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 5, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 0};
    // 5000000 us per quarter note at division 24: 1053 mix samples a frame.
    const Bytes too_slow = smf(0, 24,
                               {mtrk({0x00, 0xFF, 0x51, 0x03, 0x4C, 0x4B, 0x40, 0x00, 0x90, 60, 100, 0x18,
                                      0x80, 60, 64, 0x00, 0xFF, 0x2F, 0x00})});
    const struct {
        const char* what;
        const Bytes* midi;
        uint32_t length;
    } cases[] = {{"format 5", &garbage, 0},
                 {"cut short", &song, (uint32_t)song.size() - 1},
                 {"too slow for the player", &too_slow, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Exactly sized, so that a read past the stated length shows under ASan.
        std::unique_ptr<uint8_t[]> data(new uint8_t[c.length ? c.length : c.midi->size()]);
        memcpy(data.get(), c.midi->data(), c.length ? c.length : c.midi->size());
        SapiDescriptor d = descriptor(0);
        d.midi = data.get();
        d.midi_length = c.length;
        Stream sapi(CODEC_INDEX_SAPI, &d);
        ASSERT_NE(sapi.instance, nullptr);
        EXPECT_EQ(sapi.info.BlockSamples, BLOCK_SAMPLES);
        EXPECT_EQ(sapi.control(CODEC_CTRL_GET_DURATION), 0);
        EXPECT_TRUE(silent(sapi.render()));
        const NoteRequest note(60, 100, 50);
        sapi.control(CODEC_CTRL_NOTE_ON, note.arg());
        EXPECT_FALSE(silent(sapi.render()));
    }
    EXPECT_TRUE(error_reports().empty());
}

// Content read from a file is never followed through the address it holds: a file descriptor
// with a pointer is refused, one without opens a stream of notes, one too short is refused.
TEST_F(ToneCodecs, SapiFileContentIsNeverFollowed) {
    const SapiDescriptor with_address = descriptor(8, &one_note_song());
    const SapiDescriptor without_address = descriptor(8);
    const struct {
        const char* what;
        const void* bytes;
        size_t size;
        bool opens;
    } cases[] = {
        {"address", &with_address, sizeof(SapiDescriptor), false},
        {"no address", &without_address, sizeof(SapiDescriptor), true},
        {"short", &without_address, sizeof(SapiDescriptor) - 1, false},
        {"tag only", &without_address, SAPI_TAG_BYTES, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<uint8_t[]> file(new uint8_t[c.size]);
        memcpy(file.get(), c.bytes, c.size);
        Stream sapi(CODEC_INDEX_SAPI, file.get(), (uint32_t)c.size);
        ASSERT_EQ(sapi.instance != nullptr, c.opens);
        if (!c.opens)
            continue;
        EXPECT_EQ(sapi.player()->max_voices, 8);
        EXPECT_EQ(sapi.control(CODEC_CTRL_GET_DURATION), 0);
        EXPECT_TRUE(silent(sapi.render()));
    }
}

TEST_F(ToneCodecs, UserInstrumentRegistry) {
    const SapiDescriptor d = descriptor(0);
    Stream sapi(CODEC_INDEX_SAPI, &d);
    ASSERT_NE(sapi.instance, nullptr);
    auto add = [&](const std::vector<uint8_t>& record) {
        return sapi.control(CODEC_CTRL_ADD_USER_INSTRUMENT, (CodecControlArg)record.data());
    };
    auto remove = [&](uint8_t key, uint8_t seq) {
        return sapi.control(CODEC_CTRL_REMOVE_USER_INSTRUMENT, key, seq);
    };

    EXPECT_EQ(add(user_instrument(40)), 1);
    EXPECT_EQ(add(user_instrument(40)), 2);
    EXPECT_EQ(remove(40, 1), 1);
    EXPECT_EQ(remove(40, 1), 0);
    EXPECT_EQ(add(user_instrument(40)), 1) << "the smallest free number of the key";
    EXPECT_EQ(add(user_instrument(15)), 0) << "keys below 16 are refused";
    EXPECT_EQ(sapi.control(CODEC_CTRL_ADD_USER_INSTRUMENT, 0), 0);
    for (uint8_t key = 41; key < 49; key++)
        EXPECT_EQ(add(user_instrument(key)), 1);
    EXPECT_EQ(add(user_instrument(50)), 0) << "the eleventh record";
    EXPECT_EQ(remove(49, 1), 0);

    // The registry is the process's, not the stream's: another stream sees the same records.
    Stream other(CODEC_INDEX_SAPI, nullptr);
    EXPECT_EQ(other.control(CODEC_CTRL_REMOVE_USER_INSTRUMENT, 48, 1), 1);
    for (uint8_t key = 40; key < 48; key++)
        EXPECT_EQ(remove(key, 1), 1);
    EXPECT_EQ(remove(40, 2), 1);
}

// The bank broadcast empties the registry (and frees its records: the fixture checks the
// memory), so numbers assigned before it are gone.
TEST_F(ToneCodecs, BankBroadcastEmptiesTheRegistry) {
    Stream sapi(CODEC_INDEX_SAPI, nullptr);
    const std::vector<uint8_t> record = user_instrument(77);
    ASSERT_EQ(sapi.control(CODEC_CTRL_ADD_USER_INSTRUMENT, (CodecControlArg)record.data()), 1);
    ASSERT_EQ(sapi.control(CODEC_CTRL_ADD_USER_INSTRUMENT, (CodecControlArg)record.data()), 2);
    midi_codec_release_bank();
    codec_set_bank(nullptr, bank->image());
    EXPECT_EQ(sapi.control(CODEC_CTRL_REMOVE_USER_INSTRUMENT, 77, 1), 0);
    EXPECT_EQ(sapi.control(CODEC_CTRL_ADD_USER_INSTRUMENT, (CodecControlArg)record.data()), 1);
    codec_set_bank(sapi.instance, bank->image());
    EXPECT_EQ(sapi.control(CODEC_CTRL_REMOVE_USER_INSTRUMENT, 77, 1), 0);
}

// A QEL stream is created by index with no content and stands as tone mode leaves it: two
// voices, program 79, no event callback, an empty tone list, 1 ms ticks, unity volume.
TEST_F(ToneCodecs, QelStreamStartsInToneMode) {
    Stream qel(CODEC_INDEX_QEL, nullptr);
    ASSERT_NE(qel.instance, nullptr);
    EXPECT_EQ(qel.instance->Volume, CODEC_VOLUME_UNITY);
    const MidiPlayer* player = qel.player();
    EXPECT_EQ(player->max_voices, QEL_VOICES);
    EXPECT_EQ(player->event_callback, nullptr);
    EXPECT_EQ(player->channels[0].program, QEL_TONE_PROGRAM);
    EXPECT_EQ(player->frames_per_tick, 1);
    EXPECT_EQ(player->frame_samples, 20);
    ASSERT_NE(player->tone_notes, nullptr);
    for (int i = 0; i < MIDI_TONE_NOTES; i++)
        EXPECT_EQ(player->tone_notes[i].channel, 255);
    EXPECT_EQ(qel.control(CODEC_CTRL_GET_DURATION), 0);
    EXPECT_TRUE(silent(qel.render()));
}

struct ToneEntry {
    uint8_t type;
    uint32_t time;
    uint16_t data;
    bool operator==(const ToneEntry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ToneEntry& e) {
    return out << "{" << (int)e.type << ", " << e.time << ", 0x" << std::hex << e.data << std::dec << "}";
}

// The pending entries of a QEL stream's tone list.
std::vector<ToneEntry> tone_list(const Stream& qel) {
    std::vector<ToneEntry> entries;
    for (int i = 0; i < MIDI_TONE_NOTES; i++) {
        const MidiEvent& e = qel.player()->tone_notes[i];
        if (e.channel != 255)
            entries.push_back({e.type, e.time, e.data});
    }
    return entries;
}

TEST_F(ToneCodecs, QelToneEvents) {
    const struct {
        const char* what;
        std::vector<std::pair<uint16_t, std::pair<uint32_t, uint32_t>>> commands; // command, (arg1, arg2)
        std::vector<ToneEntry> list;
    } cases[] = {
        {"same note word twice: one tone",
         {{CODEC_CTRL_NOTE_ON, {0x403c, 0}}, {CODEC_CTRL_NOTE_ON, {0x403c, 500}}},
         {{EVT_NOTE_ON, 0, 0x7f3c}}},
        {"another note ends the first 1 ms before",
         {{CODEC_CTRL_NOTE_ON, {0x403c, 0}}, {CODEC_CTRL_NOTE_ON, {0x403e, 500}}},
         {{EVT_NOTE_ON, 0, 0x7f3c}, {EVT_NOTE_OFF, 499, 60}, {EVT_NOTE_ON, 500, 0x7f3e}}},
        {"velocity byte 0x10 plays at 127, 0x80 at 255",
         {{CODEC_CTRL_NOTE_ON, {0x1045, 0}}, {CODEC_CTRL_NOTE_ON, {0x8045, 100}}},
         {{EVT_NOTE_ON, 0, 0x7f45}, {EVT_NOTE_OFF, 99, 0x45}, {EVT_NOTE_ON, 100, 0xff45}}},
        {"note-off at its time; arg1 ignored",
         {{CODEC_CTRL_NOTE_ON, {0x003c, 20}}, {CODEC_CTRL_NOTE_OFF, {0x99, 300}}},
         {{EVT_NOTE_ON, 20, 0x7f3c}, {EVT_NOTE_OFF, 300, 60}}},
        {"note-off without a note changes nothing", {{CODEC_CTRL_NOTE_OFF, {0, 300}}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Stream qel(CODEC_INDEX_QEL, nullptr);
        for (const auto& [command, args] : c.commands)
            EXPECT_EQ(qel.control(command, args.first, args.second), 0);
        EXPECT_EQ(tone_list(qel), c.list);
    }
}

// Two note-ons with the same note word sound exactly as one.
TEST_F(ToneCodecs, QelSameNoteTonesMerge) {
    Stream once(CODEC_INDEX_QEL, nullptr);
    once.control(CODEC_CTRL_NOTE_ON, qel_note_word(60, 0x40), 0);
    Stream twice(CODEC_INDEX_QEL, nullptr);
    twice.control(CODEC_CTRL_NOTE_ON, qel_note_word(60, 0x40), 0);
    twice.control(CODEC_CTRL_NOTE_ON, qel_note_word(60, 0x40), 500);
    const std::vector<Block> expected = once.render(20);
    EXPECT_FALSE(silent(expected[0]));
    EXPECT_EQ(twice.render(20), expected);
}

// A line of tones: each starts, ends and sounds as its commands say, the stream renders on
// after the last tone has ended, and a rewind starts the clock again.
TEST_F(ToneCodecs, QelLineOfTones) {
    Stream qel(CODEC_INDEX_QEL, nullptr);
    qel.control(CODEC_CTRL_NOTE_ON, qel_note_word(60, 0), 0);
    qel.control(CODEC_CTRL_NOTE_ON, qel_note_word(62, 0), 100);
    qel.control(CODEC_CTRL_NOTE_OFF, 0, 140);
    // Blocks of 50 ms: tone 60 in blocks 0-1, tone 62 and its short release in block 2.
    const std::vector<Block> blocks = qel.render(5);
    EXPECT_FALSE(silent(blocks[0]));
    EXPECT_FALSE(silent(blocks[1]));
    EXPECT_FALSE(silent(blocks[2]));
    EXPECT_TRUE(silent(blocks[3]));
    EXPECT_TRUE(qel.finished());
    EXPECT_EQ(qel.control(CODEC_CTRL_GET_POSITION), 250);

    qel.control(CODEC_CTRL_NOTE_ON, qel_note_word(64, 0), 260);
    qel.control(CODEC_CTRL_NOTE_OFF, 0, 280);
    EXPECT_FALSE(silent(qel.render())) << "a tone added after the end still sounds";
    EXPECT_TRUE(silent(qel.render()));

    codec_reset(qel.instance);
    EXPECT_EQ(qel.control(CODEC_CTRL_GET_POSITION), 0);
}

TEST_F(ToneCodecsLongRelease, QelSoundsAtMostTwoVoices) {
    Stream qel(CODEC_INDEX_QEL, nullptr);
    uint32_t time = 0;
    for (uint8_t key : {60, 62, 64, 65, 67}) {
        qel.control(CODEC_CTRL_NOTE_ON, qel_note_word(key, 0), time);
        time += 20;
    }
    qel.control(CODEC_CTRL_NOTE_OFF, 0, time);
    int most = 0;
    for (int b = 0; b < 10; b++) {
        qel.render();
        most = std::max(most, qel.sounding());
    }
    EXPECT_EQ(most, 2) << "releasing tones hold both voices, later tones take one of them";
}

// A real SP-MIDI ringtone as a descriptor's MIDI data, with the default bank: the SAPI stream
// plays it sample for sample as the MIDI codec does.
TEST(SapiCorpus, RingtonePlaysAsThroughTheMidiCodec) {
    const std::string song_path = KESTREL_CORPUS_DIR "/midi/ringtones/songs/FunToy8_sp.mid";
    std::vector<uint8_t> song, bank_file;
    std::string error;
    if (!kestrel::read_file(song_path, song, error))
        GTEST_SKIP() << error;
    ASSERT_TRUE(kestrel::bank_file_read(KESTREL_BINARY_DIR "/" BANK_DEFAULT_FILE, bank_file, error)) << error;
    midi_codec_release_bank();
    codec_set_bank(nullptr, bank_file.data() + BANK_FILE_HEADER_BYTES);
    {
        Stream midi(CODEC_INDEX_MIDI, song.data(), (uint32_t)song.size());
        ASSERT_NE(midi.instance, nullptr);
        const SapiDescriptor d = descriptor(0, &song, (uint32_t)song.size());
        Stream sapi(CODEC_INDEX_SAPI, &d);
        ASSERT_NE(sapi.instance, nullptr);
        EXPECT_EQ(sapi.control(CODEC_CTRL_GET_DURATION), midi.control(CODEC_CTRL_GET_DURATION));
        size_t sounding_blocks = 0;
        for (int b = 0; b < 200 && !midi.finished(); b++) {
            const Block expected = midi.render();
            ASSERT_EQ(sapi.render(), expected) << "block " << b;
            sounding_blocks += !silent(expected);
        }
        EXPECT_GT(sounding_blocks, 50u);
    }
    midi_codec_release_bank();
}

} // namespace
