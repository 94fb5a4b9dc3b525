// The playback driver against the threaded wave output double: device selection, the start and
// stop protocol with its two flags, end of content with and without Repeat, the raw copy, the
// render-time figure, and rapid play/stop/pause cycles.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <random>
#include <thread>

#include "host/playback_driver.h"
#include "midi/midi_codec.h"
#include "midi/midiplayer_internal.h"
#include "support/fake_wave_output.h"
#include "support/midi_fixtures.h"
#include "support/test_bank.h"
#include "support/test_codec.h"

namespace {

using kestrel::PlaybackDriver;
using kestrel::WaveHeader;
using Block = std::vector<int16_t>;

// A single byte handed to every codec_create_with_caps call as the content; the samples the driver
// renders come from test_codec().source.
const uint8_t CONTENT[1] = {0};
// One block of 2000 zero samples, which is 4000 bytes of 16-bit mono, the buffer length the driver
// sets up; after a start the device plays two of these before any rendered block.
const Block SILENCE(2000, 0);

// The owner's side: "block done" messages wait in a queue until the test, acting as the
// owner's thread, hands them to the driver; every notification is recorded by name.
class RecordingOwner : public kestrel::PlaybackOwner {
  public:
    // May run on the device's thread when it plays in real time, so the queue and the log change
    // only under the mutex, and the waiter is woken after the lock is released.
    void post_block_done(WaveHeader* header) override {
        {
            std::lock_guard lock(mutex_);
            messages_.push_back(header);
            // Unlike messages_, this log is never popped, so tests can compare everything posted
            // with what the device handed back, in order.
            posted_.push_back(header);
        }
        arrived_.notify_all();
    }
    // Read by the driver when the content ends: true makes it go on from the start instead of
    // stopping.
    bool repeat_checked() override { return repeat; }
    void start_timers() override {
        calls.push_back("start_timers");
        timers_running = true;
    }
    void stop_timers() override {
        calls.push_back("stop_timers");
        timers_running = false;
    }
    void reset_position() override { calls.push_back("reset_position"); }
    void reset_polyphony() override { calls.push_back("reset_polyphony"); }
    void playback_ended() override {
        calls.push_back("playback_ended");
        ended = true;
    }

    // Handles every message queued now; returns how many blocks the driver rendered.
    int pump(PlaybackDriver& driver) {
        // A zero timeout only checks the queue, so the loop ends once it is empty; messages posted
        // while it runs are handled in the same call.
        int rendered = 0;
        while (WaveHeader* header = take(std::chrono::milliseconds(0)))
            rendered += driver.on_buffer_done(header);
        return rendered;
    }
    // Waits up to timeout for one message and handles it; false when none came.
    bool pump_one(PlaybackDriver& driver, std::chrono::milliseconds timeout) {
        // Blocks up to timeout for a single message, which suits a device that hands blocks back
        // on its own thread.
        WaveHeader* header = take(timeout);
        if (header)
            driver.on_buffer_done(header);
        return header != nullptr;
    }
    std::vector<WaveHeader*> posted() {
        // Returns a copy taken under the lock, because the device thread may still be appending.
        std::lock_guard lock(mutex_);
        return posted_;
    }
    size_t count(const std::string& call) const {
        return (size_t)std::count(calls.begin(), calls.end(), call);
    }

    bool repeat = false;
    bool timers_running = false;
    bool ended = false;
    std::vector<std::string> calls;

  private:
    // The predicate form of wait_for returns false only when the timeout passes with the queue
    // still empty, so a message that arrived before the wait is taken at once.
    WaveHeader* take(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, timeout, [&] { return !messages_.empty(); }))
            return nullptr;
        WaveHeader* header = messages_.front();
        messages_.pop_front();
        return header;
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<WaveHeader*> messages_;
    std::vector<WaveHeader*> posted_;
};

// Content: 1, 2, 3, … so that every block shows where in the content it came from.
std::vector<int16_t> ramp(size_t length) {
    // Values run 1 to 16000 and repeat, so no content sample is zero and any content block differs
    // from SILENCE and from the zero padding; ramp(3) is {1, 2, 3}.
    std::vector<int16_t> samples(length);
    for (size_t i = 0; i < length; i++)
        samples[i] = (int16_t)(1 + i % 16000);
    return samples;
}

// The block rendered from content position first: the content, then zeros past its end.
Block content_block(const std::vector<int16_t>& source, size_t first) {
    // With a 3000-sample source and first 2000, the block holds samples 2001 to 3000 and then 1000
    // zeros.
    Block block(2000, 0);
    for (size_t i = 0; i < 2000 && first + i < source.size(); i++)
        block[i] = source[first + i];
    return block;
}

// Splits the raw copy into blocks of 2000 samples, two bytes each; the last may be shorter. A
// missing file gives no blocks, which the tests use to check that no copy was written.
std::vector<Block> read_blocks(const std::string& path) {
    std::vector<Block> blocks;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return blocks;
    Block block(2000);
    size_t got;
    while ((got = fread(block.data(), 2, block.size(), file)) > 0) {
        // Shrinks to what was read so a short last block keeps its length, then grows back for the
        // next fread, which overwrites the kept samples.
        block.resize(got);
        blocks.push_back(block);
        block.resize(2000);
    }
    fclose(file);
    return blocks;
}

// One file per test in the test temp directory, so tests cannot read each other's copies; a '/' in
// a test name would otherwise point into a subdirectory.
std::string raw_path_for_this_test() {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "_" + test->name();
    std::replace(name.begin(), name.end(), '/', '_');
    return testing::TempDir() + name + ".raw";
}

class PlaybackDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_test_codec();
        // Removes any copy left by an earlier run before load creates it anew, so read_blocks sees
        // only this test's output.
        remove(raw_path.c_str());
        load(ramp(20000));
    }
    void TearDown() override {
        // The driver is detached before the instance is destroyed, so it never keeps a pointer to
        // a freed instance.
        driver.set_instance(nullptr);
        codec_destroy(instance);
        remove(raw_path.c_str());
    }

    // A content load: the instance over the source, and the raw copy created anew.
    void load(std::vector<int16_t> source) {
        test_codec().source = std::move(source);
        test_codec().finish_at_end = true;
        // Destroys the previous instance first; codec_destroy is also called here with the initial
        // nullptr on the first load.
        codec_destroy(instance);
        instance = codec_create_with_caps(test_codec_caps(CODEC_FLAG_BIT1), 5, CONTENT, &info);
        driver.set_instance(instance);
        driver.open_raw_copy();
    }
    // The device plays count blocks; each hand-back is handled at once, as a prompt owner does.
    void play_blocks(int count) {
        // step plays one queued block and fails when none is queued; pumping right after lets the
        // driver refill before the next step.
        for (int i = 0; i < count; i++) {
            ASSERT_TRUE(device.step()) << "block " << i;
            owner.pump(driver);
        }
    }
    // The blocks the driver renders from the start of the content: with Repeat the content
    // starts again after the block in which it ended.
    std::vector<Block> expected_renders(size_t count) const {
        // Steps through the source 2000 samples at a time and wraps to 0 once the position reaches
        // its size: 3000 samples give blocks from 0, 2000, 0, 2000, and 5000 give 0, 2000, 4000,
        // 0.
        std::vector<Block> blocks;
        size_t position = 0;
        while (blocks.size() < count) {
            blocks.push_back(content_block(test_codec().source, position));
            position += 2000;
            if (position >= test_codec().source.size())
                position = 0;
        }
        return blocks;
    }

    CodecStreamInfo info = {};
    CodecInstance* instance = nullptr;
    std::string raw_path = raw_path_for_this_test();
    FakeWaveOutput device;
    RecordingOwner owner;
    // Declared after device, owner and raw_path, so those exist when the driver is built with
    // references to them, and the driver is destroyed before them.
    PlaybackDriver driver{device, owner, raw_path};
};

// Four cases: no devices fail; one device with the format opens device 0; the first device
// reporting a format is picked, index 2; devices that report none still succeed but open nothing.
TEST(PlaybackDriverOpen, UsesTheFirstDeviceThatReportsAFormat) {
    const uint32_t F = kestrel::WAVE_FORMAT_40K_MONO16;
    const struct {
        std::vector<uint32_t> formats;
        bool result;
        int device; // -1: nothing opened
    } cases[] = {
        {{}, false, -1},
        {{F}, true, 0},
        {{0, 0, F, F}, true, 2},
        {{0, 0}, true, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.formats.size() << " devices");
        FakeWaveOutput device(c.formats);
        RecordingOwner owner;
        PlaybackDriver driver(device, owner, raw_path_for_this_test());
        EXPECT_EQ(driver.open_wave_output(), c.result);
        EXPECT_EQ(device.opened_device(), c.device);
        EXPECT_EQ(driver.device_open(), c.device >= 0);
        EXPECT_TRUE(owner.posted().empty()); // the open message is not a block
        if (!c.result) {
            EXPECT_EQ(driver.buffer(0), nullptr);
            continue;
        }
        // The prepared flag is expected only when a device was opened; both buffers are marked
        // done either way, 4000 bytes each.
        const uint32_t prepared = c.device >= 0 ? kestrel::WAVE_HEADER_PREPARED : 0;
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(driver.buffer(i)->buffer_length, 4000u);
            EXPECT_EQ(driver.buffer(i)->flags, kestrel::WAVE_HEADER_DONE | prepared);
        }
        if (c.device >= 0) {
            const kestrel::WaveFormat& format = device.format();
            EXPECT_EQ(format.format_tag, kestrel::WAVE_FORMAT_PCM);
            EXPECT_EQ(format.channels, 1);
            EXPECT_EQ(format.samples_per_second, 40000u);
            EXPECT_EQ(format.bytes_per_second, 80000u);
            EXPECT_EQ(format.block_align, 2);
            EXPECT_EQ(format.bits_per_sample, 16);
        }
    }
}

TEST_F(PlaybackDriverTest, PlayGivesTwoSilentBlocksThenTheContentFromItsFirstSample) {
    ASSERT_TRUE(driver.open_wave_output());
    int16_t scratch[2000];
    // Rendering a block before the start moves the content on, so the expected renders show that
    // start goes back to the first sample.
    codec_render(instance, scratch, 2000); // playback starts from the beginning wherever the content was
    driver.start();
    EXPECT_EQ(owner.calls, std::vector<std::string>{"start_timers"});
    EXPECT_EQ(device.queued(), 2u);
    EXPECT_FALSE(driver.stopping_flag());
    EXPECT_FALSE(driver.drained_flag());

    play_blocks(5);
    const std::vector<Block> renders = expected_renders(3);
    EXPECT_EQ(device.played(), (std::vector<Block>{SILENCE, SILENCE, renders[0], renders[1], renders[2]}));
    EXPECT_EQ(device.queued(), 2u);
    // Every header the owner received is one the device handed back, in the same order.
    EXPECT_EQ(owner.posted(), device.handed_back());
}

TEST_F(PlaybackDriverTest, EndOfContentWithoutRepeatStopsAndResetsTheDevice) {
    // 500 samples end within the first render, so the first hand-back both renders and sees the
    // end of the content.
    load(ramp(500)); // shorter than one block: the end is seen after the first render
    ASSERT_TRUE(driver.open_wave_output());
    driver.start();
    owner.calls.clear();
    const int resets_before = test_codec().reset_calls;

    ASSERT_TRUE(device.step());
    EXPECT_EQ(owner.pump(driver), 1);
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"reset_position", "stop_timers", "playback_ended",
                                                     "reset_polyphony"}));
    EXPECT_FALSE(driver.playing());
    // Two codec resets and one device reset come from this end; the rendered block was queued but
    // the reset dropped it before it played.
    EXPECT_EQ(test_codec().reset_calls - resets_before, 2);
    EXPECT_EQ(device.resets(), 1);
    EXPECT_EQ(device.queued(), 0u);
    EXPECT_TRUE(driver.drained_flag()); // set by the hand-backs of the reset
    EXPECT_FALSE(driver.stopping_flag());
    EXPECT_TRUE(driver.raw_copy_open());

    // The reset's hand-backs were posted; they render nothing, and nothing plays any more.
    const size_t renders = test_codec().render_requests.size();
    EXPECT_EQ(owner.pump(driver), 0);
    EXPECT_EQ(test_codec().render_requests.size(), renders);
    EXPECT_FALSE(device.step());
    // Only the first silent block was played, yet the raw copy holds the render: what is rendered
    // is copied whether or not it is heard.
    EXPECT_EQ(device.played(), std::vector<Block>{SILENCE});
    driver.close_raw_copy();
    EXPECT_EQ(read_blocks(raw_path), expected_renders(1));
}

// Ends are counted in 8 renders: 500 ends every render; 3000 and 4000 end every second render, at
// position 2000; 5000 ends every third, giving 2.
TEST_F(PlaybackDriverTest, EndOfContentWithRepeatGoesOnFromTheStart) {
    const struct {
        size_t length;
        size_t ends; // in the first 8 renders
    } cases[] = {{500, 8}, {3000, 4}, {4000, 4}, {5000, 2}};
    ASSERT_TRUE(driver.open_wave_output());
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " samples");
        load(ramp(c.length));
        owner.repeat = true;
        owner.calls.clear();
        driver.start();
        play_blocks(8);
        const std::vector<Block> renders = expected_renders(8);
        std::vector<Block> expected = {SILENCE, SILENCE};
        // Eight steps play the two silent blocks and six renders, while two more renders are
        // already queued, so the raw copy holds eight.
        expected.insert(expected.end(), renders.begin(), renders.begin() + 6);
        const std::vector<Block> played = device.played();
        // played() keeps every case's blocks, so only the last eight are compared.
        EXPECT_EQ(std::vector<Block>(played.end() - 8, played.end()), expected);
        EXPECT_TRUE(driver.playing());
        EXPECT_EQ(owner.count("reset_position"), c.ends);
        EXPECT_EQ(owner.count("stop_timers"), 0u);
        EXPECT_EQ(owner.count("playback_ended"), 0u);
        driver.stop();
        owner.pump(driver);
        // The stop closes the raw copy; the next case's load creates it anew.
        EXPECT_EQ(read_blocks(raw_path), renders);
    }
}

// Stopping while paused must also unpause and reset the device, leave both flags in their stopped
// state, and let the next Play begin with two silent blocks and the first sample.
TEST_F(PlaybackDriverTest, StopDuringPauseResetsTheDeviceAndTheNextPlayStartsOver) {
    ASSERT_TRUE(driver.open_wave_output());
    driver.start();
    play_blocks(3);
    driver.pause();
    EXPECT_TRUE(device.paused());
    EXPECT_FALSE(owner.timers_running);
    EXPECT_FALSE(device.step()); // a paused device plays nothing

    driver.stop();
    EXPECT_FALSE(driver.playing());
    EXPECT_FALSE(driver.paused());
    EXPECT_FALSE(device.paused());
    EXPECT_EQ(device.resets(), 1);
    EXPECT_EQ(device.queued(), 0u);
    EXPECT_TRUE(driver.drained_flag());
    EXPECT_FALSE(driver.stopping_flag());
    EXPECT_EQ(owner.calls.back(), "reset_polyphony");
    EXPECT_FALSE(owner.timers_running);
    // The reset's hand-backs arrive after the stop and render nothing.
    EXPECT_EQ(owner.pump(driver), 0);

    driver.start();
    play_blocks(3);
    const std::vector<Block> played = device.played();
    EXPECT_EQ(std::vector<Block>(played.end() - 3, played.end()),
              (std::vector<Block>{SILENCE, SILENCE, expected_renders(1)[0]}));
}

TEST_F(PlaybackDriverTest, PauseFreezesTheQueueAndResumeGoesOn) {
    ASSERT_TRUE(driver.open_wave_output());
    driver.start();
    play_blocks(3);
    driver.pause();
    const int renders = (int)test_codec().render_requests.size();
    EXPECT_FALSE(device.step());
    driver.resume();
    EXPECT_TRUE(owner.timers_running);
    play_blocks(2);
    // Exactly two renders follow two blocks after the resume: the pause neither loses nor repeats
    // a render.
    EXPECT_EQ((int)test_codec().render_requests.size(), renders + 2);
    const std::vector<Block> expected = expected_renders(3);
    EXPECT_EQ(device.played(), (std::vector<Block>{SILENCE, SILENCE, expected[0], expected[1], expected[2]}));
}

TEST_F(PlaybackDriverTest, BlockDoneMessagesQueuedBeforeAStopRenderNothing) {
    ASSERT_TRUE(driver.open_wave_output());
    driver.start();
    ASSERT_TRUE(device.step());
    ASSERT_TRUE(device.step());
    // Two hand-backs from playing wait unhandled; the stop's reset hands back the other two
    // headers, giving four.
    driver.stop(); // two messages from playing and two from the reset still wait
    EXPECT_EQ(owner.posted().size(), 4u);
    EXPECT_EQ(owner.pump(driver), 0);
    EXPECT_TRUE(test_codec().render_requests.empty());
    EXPECT_TRUE(read_blocks(raw_path).empty());
}

TEST_F(PlaybackDriverTest, RawCopyHoldsTheBlocksRenderedSinceTheLoadUntilAStop) {
    ASSERT_TRUE(driver.open_wave_output());
    driver.start();
    play_blocks(4);
    driver.stop();
    owner.pump(driver);
    // The stop closes the copy, and without a new load a later Play writes nothing to it.
    EXPECT_FALSE(driver.raw_copy_open());
    const std::vector<Block> renders = expected_renders(4);
    EXPECT_EQ(read_blocks(raw_path), renders);

    // Without a new load a second Play writes no copy.
    driver.start();
    play_blocks(3);
    driver.stop();
    owner.pump(driver);
    EXPECT_EQ(read_blocks(raw_path), renders);

    // A load creates the copy anew.
    load(ramp(10000));
    driver.start();
    play_blocks(1);
    driver.stop();
    owner.pump(driver);
    EXPECT_EQ(read_blocks(raw_path), expected_renders(1));
}

TEST_F(PlaybackDriverTest, PlayAfterAnEndOfContentAppendsToTheRawCopy) {
    // 3000 samples end in the second render; Repeat is off, so each round ends playback after two
    // blocks.
    load(ramp(3000));
    ASSERT_TRUE(driver.open_wave_output());
    for (int round = 0; round < 2; round++) {
        driver.start();
        play_blocks(2);
        EXPECT_TRUE(owner.ended);
        EXPECT_FALSE(driver.playing());
        EXPECT_EQ(owner.pump(driver), 0); // the reset's hand-backs
        owner.ended = false;
    }
    // An end of content leaves the copy open, so the second round's renders follow the first
    // round's.
    EXPECT_TRUE(driver.raw_copy_open());
    driver.close_raw_copy();
    const std::vector<Block> once = expected_renders(2);
    EXPECT_EQ(read_blocks(raw_path), (std::vector<Block>{once[0], once[1], once[0], once[1]}));
}

TEST_F(PlaybackDriverTest, ContentGoingAwayWhilePlayingStopsTheOutput) {
    ASSERT_TRUE(driver.open_wave_output());
    driver.start();
    play_blocks(3);
    // With no instance the next hand-back renders nothing; the driver ends playback, stops the
    // timers and empties the device queue.
    driver.set_instance(nullptr); // the owner unloads the content
    ASSERT_TRUE(device.step());
    EXPECT_EQ(owner.pump(driver), 0);
    EXPECT_TRUE(owner.ended);
    EXPECT_FALSE(owner.timers_running);
    EXPECT_FALSE(driver.playing());
    EXPECT_EQ(device.queued(), 0u);
    EXPECT_FALSE(device.step());
    EXPECT_EQ(owner.pump(driver), 0);
    // Only the three renders made before the content went away.
    EXPECT_EQ(test_codec().render_requests.size(), 3u);
}

TEST(PlaybackDriverNoDevice, NothingIsRenderedAndTheDeviceIsLeftAlone) {
    // Both an empty device list and one device reporting no format leave nothing open; every
    // control call still reaches the owner's timers, and nothing is rendered or written.
    for (const std::vector<uint32_t>& formats : {std::vector<uint32_t>{}, std::vector<uint32_t>{0}}) {
        SCOPED_TRACE(testing::Message() << formats.size() << " devices");
        reset_test_codec();
        test_codec().source = ramp(10000);
        CodecStreamInfo info = {};
        CodecInstance* instance = codec_create_with_caps(test_codec_caps(CODEC_FLAG_BIT1), 5, CONTENT, &info);
        FakeWaveOutput device(formats);
        RecordingOwner owner;
        const std::string raw_path = raw_path_for_this_test();
        PlaybackDriver driver(device, owner, raw_path);
        driver.open_wave_output();
        EXPECT_FALSE(driver.device_open());
        driver.set_instance(instance);
        driver.open_raw_copy();
        driver.start();
        EXPECT_FALSE(device.step());
        driver.pause();
        driver.resume();
        driver.stop();
        EXPECT_EQ(owner.pump(driver), 0);
        EXPECT_TRUE(owner.posted().empty());
        EXPECT_TRUE(test_codec().render_requests.empty());
        EXPECT_TRUE(read_blocks(raw_path).empty());
        EXPECT_EQ(owner.calls, (std::vector<std::string>{"start_timers", "stop_timers", "start_timers",
                                                         "stop_timers", "reset_polyphony"}));
        codec_destroy(instance);
        remove(raw_path.c_str());
    }
}

uint32_t fake_now_ms = 0;
// Each reading is 3 ms after the last, so each render measured between two readings counts 3 ms:
// four renders sum to 12.
uint32_t fake_clock() {
    fake_now_ms += 3; // every reading is 3 ms after the previous one
    return fake_now_ms;
}

TEST(PlaybackDriverFigures, RenderTimeIsSummedBetweenReadings) {
    reset_test_codec();
    test_codec().source = ramp(100000);
    CodecStreamInfo info = {};
    CodecInstance* instance = codec_create_with_caps(test_codec_caps(CODEC_FLAG_BIT1), 5, CONTENT, &info);
    FakeWaveOutput device;
    RecordingOwner owner;
    PlaybackDriver driver(device, owner, raw_path_for_this_test(), fake_clock);
    ASSERT_TRUE(driver.open_wave_output());
    driver.set_instance(instance);
    driver.start();
    for (int i = 0; i < 4; i++) {
        ASSERT_TRUE(device.step());
        owner.pump(driver);
    }
    EXPECT_EQ(driver.take_render_ms(), 12u);
    // Taking the figure clears it, so a second take reads 0.
    EXPECT_EQ(driver.take_render_ms(), 0u);
    driver.stop();
    codec_destroy(instance);
}

TEST(PlaybackDriverFigures, CpuAndTimeTexts) {
    // ms is shown as a tenth of a percent (123 gives 12.3 %) and as seconds with two decimals and
    // at least two integer digits (125430 gives 125.43, 999 gives 00.99).
    const struct {
        uint32_t ms;
        const char* cpu;
        const char* seconds;
    } cases[] = {
        {0, "0.0 %", "00.00"},      {123, "12.3 %", "00.12"},        {999, "99.9 %", "00.99"},
        {1000, "100.0 %", "01.00"}, {125430, "12543.0 %", "125.43"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kestrel::format_cpu_figure(c.ms), c.cpu);
        EXPECT_EQ(kestrel::format_seconds(c.ms), c.seconds);
    }
}

TEST(PlaybackDriverFigures, CurrentPolyphonyCountsTheSoundingVoicesOfMidiContent) {
    // A chord of three notes from the start, held for a beat.
    const Bytes chord = {0x00, 0x90, 60,   100,  0x00, 0x90, 64,   100,  0x00, 0x90, 67,   100,  0x60, 0x80,
                         60,   0,    0x00, 0x80, 64,   0,    0x00, 0x80, 67,   0,    0x00, 0xFF, 0x2F, 0x00};
    const Bytes content = smf(0, 96, {mtrk(chord)});
    // Three note-ons at tick 0 and their note-offs 96 ticks later, so all three still sound after
    // one 2000-sample block.
    static TestBank bank({melodic(0, {TestRegion().loop(0, 63)})}, {square_wave(64)});
    CodecStreamInfo info = {};
    info.BlockSamples = 2000;
    info.ContentLength = (uint32_t)content.size();
    CodecInstance* instance = codec_create(CODEC_INDEX_MIDI, content.data(), &info);
    ASSERT_NE(instance, nullptr);
    MidiPlayer* player = static_cast<MidiCodecState*>(instance->State)->player;
    player->bank = bank.get();
    EXPECT_EQ(kestrel::current_polyphony(instance), 0);
    int16_t block[kestrel::PLAYBACK_BUFFER_BYTES / 2];
    codec_render(instance, block, 2000);
    EXPECT_EQ(kestrel::current_polyphony(instance), 3);
    // Lowering max_voices below the sounding count caps the figure.
    player->max_voices = 2; // only the slots within the limit count
    EXPECT_EQ(kestrel::current_polyphony(instance), 2);
    codec_destroy(instance);

    reset_test_codec();
    CodecInstance* other = codec_create_with_caps(test_codec_caps(CODEC_FLAG_BIT1), 5, CONTENT, &info);
    // Content that is not MIDI, and no instance at all, both give 0.
    EXPECT_EQ(kestrel::current_polyphony(other), 0);
    codec_destroy(other);
    EXPECT_EQ(kestrel::current_polyphony(nullptr), 0);
}

// The device plays in real time on its own thread while the owner waits for messages.
TEST_F(PlaybackDriverTest, RealTimePacePlaysTheContentToItsEnd) {
    // 12000 samples make six blocks; the device plays one every 50 ms on its own thread, and the
    // loop gives up after 10 seconds.
    load(ramp(12000));
    ASSERT_TRUE(driver.open_wave_output());
    device.run_every(std::chrono::milliseconds(50));
    driver.start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!owner.ended && std::chrono::steady_clock::now() < deadline)
        owner.pump_one(driver, std::chrono::milliseconds(100));
    ASSERT_TRUE(owner.ended);
    EXPECT_EQ(device.queued(), 0u);

    // A late refill would replay a block's old contents; whatever the timing, the device
    // starts with the two silent blocks and plays only what was rendered.
    const std::vector<Block> renders = expected_renders(6);
    const std::vector<Block> played = device.played();
    ASSERT_GE(played.size(), 3u);
    EXPECT_EQ(played[0], SILENCE);
    EXPECT_EQ(played[1], SILENCE);
    EXPECT_EQ(played[2], renders[0]);
    // Any block that is neither silence nor one of the six renders would be a stale or repeated
    // buffer.
    for (const Block& block : played)
        EXPECT_TRUE(block == SILENCE || std::find(renders.begin(), renders.end(), block) != renders.end());
    driver.close_raw_copy();
    EXPECT_EQ(read_blocks(raw_path), renders);
    EXPECT_EQ(owner.posted(), device.handed_back());
}

// Thousands of Play, Stop, Pause and Resume clicks and block-done messages in random order,
// while the device hands blocks back as fast as its thread goes. A deadlock trips the watchdog.
TEST_F(PlaybackDriverTest, RapidPlayStopPauseCyclesKeepTheProtocol) {
    // 3000 samples end every two renders, so ends of content, with and without Repeat, happen
    // often during the cycles.
    load(ramp(3000));
    ASSERT_TRUE(driver.open_wave_output());
    device.run_every(std::chrono::microseconds(0));

    std::mutex watchdog_mutex;
    std::condition_variable finished;
    bool done = false;
    // Aborts the whole run if the main loop has not set done within 120 seconds, so a deadlock
    // fails instead of hanging.
    std::thread watchdog([&] {
        std::unique_lock lock(watchdog_mutex);
        if (!finished.wait_for(lock, std::chrono::seconds(120), [&] { return done; })) {
            fprintf(stderr, "play/stop/pause cycles did not finish: deadlock\n");
            abort();
        }
    });

    // A fixed seed makes each run take the same order of clicks; two of the eight outcomes pump
    // messages.
    std::mt19937 random(2024);
    for (int i = 0; i < 30000; i++) {
        switch (random() % 8) {
        case 0:
            driver.start();
            break;
        case 1:
            driver.stop();
            // A stop must return with the device queue empty and the stopping flag clear, whatever
            // state it met.
            ASSERT_EQ(device.queued(), 0u);
            ASSERT_FALSE(driver.stopping_flag());
            break;
        case 2:
            driver.pause();
            break;
        case 3:
            driver.resume();
            break;
        case 4:
            owner.repeat = !owner.repeat;
            break;
        case 5:
            std::this_thread::yield();
            break;
        default:
            owner.pump(driver);
            break;
        }
        // Checked after every step: a driver that is not playing has nothing queued, and a paused
        // driver has a paused device.
        if (!driver.playing()) {
            ASSERT_EQ(device.queued(), 0u);
        }
        if (driver.paused()) {
            ASSERT_TRUE(device.paused());
        }
    }
    // A last stop and pump handle the remaining hand-backs before the watchdog is released.
    driver.stop();
    owner.pump(driver);
    {
        std::lock_guard lock(watchdog_mutex);
        done = true;
    }
    finished.notify_all();
    watchdog.join();

    EXPECT_EQ(device.queued(), 0u);
    // The device refuses a header that is already queued; zero refusals means no buffer was
    // written twice.
    EXPECT_EQ(device.refused_writes(), 0); // never a header queued twice
    EXPECT_EQ(owner.posted(), device.handed_back());
    EXPECT_FALSE(device.played().empty());
    // With Repeat toggled at random, at least one end of content must have ended playback.
    EXPECT_GT(owner.count("playback_ended"), 0u);
}

} // namespace
