// The command-line players' event loop around the playback driver, against the threaded
// wave output double.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <stdio.h>

#include <thread>

#include "host/playback_loop.h"
#include "support/fake_wave_output.h"
#include "support/test_codec.h"

namespace {

using kestrel::PlaybackDriver;
using kestrel::PlaybackLoop;

const uint8_t CONTENT[1] = {0};

class PlaybackLoopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_test_codec();
        // 12000 source values of 100, which the test's note counts as six blocks of 2000; the raw
        // copy is later expected to hold 4000 bytes per block.
        test_codec().source.assign(12000, 100); // six blocks
        // With finish_at_end the codec reports the end once its source runs out, so loop.run can
        // return on its own; the second test clears it so that only the stop flag ends playback.
        test_codec().finish_at_end = true;
        instance = codec_create_with_caps(test_codec_caps(CODEC_FLAG_BIT1), 5, CONTENT, &info);
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        // A file name built from the suite and test names keeps each test's raw copy apart in the
        // shared temporary folder; TearDown removes it.
        raw_path = testing::TempDir() + test->test_suite_name() + "_" + test->name() + ".raw";
        // Starts the double running on a 2 ms period, so queued audio keeps draining while
        // loop.run holds the test thread.
        device.run_every(std::chrono::milliseconds(2));
    }
    void TearDown() override {
        codec_destroy(instance);
        remove(raw_path.c_str());
    }
    // Returns -1 when the file cannot be opened, otherwise its length, found by seeking to the
    // end.
    long raw_size() {
        FILE* file = fopen(raw_path.c_str(), "rb");
        if (!file)
            return -1;
        fseek(file, 0, SEEK_END);
        const long size = ftell(file);
        fclose(file);
        return size;
    }

    CodecStreamInfo info = {};
    CodecInstance* instance = nullptr;
    std::string raw_path;
    FakeWaveOutput device;
    std::vector<std::string> statuses;
};

TEST_F(PlaybackLoopTest, RunsUntilTheEndOfTheContent) {
    // Each status string the loop reports is kept, so the first one can be checked after the run.
    PlaybackLoop loop(false, [&](const std::string& status) { statuses.push_back(status); });
    PlaybackDriver driver(device, loop, raw_path);
    ASSERT_TRUE(driver.open_wave_output());
    driver.set_instance(instance);
    driver.open_raw_copy();
    driver.start();
    std::atomic<bool> stop = false;
    // run returns true here because playback reached the end of the content rather than being
    // stopped.
    EXPECT_TRUE(loop.run(driver, stop));
    EXPECT_FALSE(driver.playing());
    EXPECT_EQ(device.queued(), 0u);
    // One render request per 2000-value block of the source.
    EXPECT_EQ(test_codec().render_requests.size(), 6u);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), "00.00 / 00.00");
    // The raw copy is closed before its size is read, so buffered writes have reached the file.
    driver.close_raw_copy();
    // Six blocks of 4000 bytes each, 24000 bytes, matching the 12000 source values.
    EXPECT_EQ(raw_size(), 6 * 4000);
}

TEST_F(PlaybackLoopTest, StopRequestStopsAsThePlayButtonDoes) {
    // Without finish_at_end the content never ends, so the only way out of run is the stop flag.
    test_codec().finish_at_end = false;
    PlaybackLoop loop(true, [&](const std::string& status) { statuses.push_back(status); });
    PlaybackDriver driver(device, loop, raw_path);
    ASSERT_TRUE(driver.open_wave_output());
    driver.set_instance(instance);
    driver.open_raw_copy();
    driver.start();
    std::atomic<bool> stop = false;
    // Another thread sets the flag after 60 ms, while run is blocking this one.
    std::thread interrupt([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        stop = true;
    });
    // run returns false when the stop flag ended it.
    EXPECT_FALSE(loop.run(driver, stop));
    interrupt.join();
    EXPECT_FALSE(driver.playing());
    // Stopping also closes the raw copy, unlike the first test, which closes it itself.
    EXPECT_FALSE(driver.raw_copy_open());
    EXPECT_EQ(device.queued(), 0u);
    // How many blocks were rendered before the stop depends on timing, so the size is checked
    // against the recorded render requests, at 4000 bytes each.
    EXPECT_EQ(raw_size(), (long)test_codec().render_requests.size() * 4000);
}

} // namespace
