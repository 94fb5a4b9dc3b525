// Checking content against a phone profile: the figures of a play-through, the verdicts of
// fixtures that each break one limit, the profile file, and the JSON Lines record.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include "authoring/adpcm_encoder.h"
#include "host/check_profile.h"
#include "host/check_report.h"
#include "host/content_check.h"
#include "support/codec_bank.h"
#include "support/midi_fixtures.h"

using kestrel::CheckProfile;
using kestrel::FileCheck;

namespace {

// A delta time of 0 or one quarter note (96 ticks) and a channel event.
Bytes at(uint8_t delta, Bytes event) {
    // The delta goes in as a single byte. A MIDI variable-length quantity reads one byte as a
    // complete value only below 0x80, so longer deltas such as {0x81, 0x40} are written out by
    // hand.
    event.insert(event.begin(), delta);
    return event;
}

// Joins the pieces in order into one byte string; an empty piece, such as chord's default `extra`,
// adds nothing.
Bytes concat(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Delta 0, then the End of Track meta event (FF 2F) with a zero length; every track built in this
// file closes with it.
const Bytes END_OF_TRACK = {0x00, 0xFF, 0x2F, 0x00};

// `notes` notes from key 48 up on channel 1 after program `program`, held for a quarter note
// (or a whole second at 60 bpm when slow), at velocity `velocity`.
Bytes chord(unsigned notes, uint8_t program = 0, uint8_t velocity = 100, Bytes extra = {}) {
    // `extra` comes first, so any event passed in sits at time 0, ahead of the program change on
    // channel 1 (status 0xC0).
    std::vector<Bytes> events = {extra, at(0, {0xC0, program})};
    for (unsigned i = 0; i < notes; i++)
        events.push_back(at(0, {0x90, (uint8_t)(48 + i), velocity}));
    for (unsigned i = 0; i < notes; i++)
        events.push_back(at(i == 0 ? 0x60 : 0, {0x80, (uint8_t)(48 + i), 0}));
    events.push_back(END_OF_TRACK);
    // Format 0, a division of 96 ticks per quarter note and a single track.
    return smf(0, 96, {mtrk(concat(events))});
}

// A tempo of 4 seconds a quarter note with a division of 1: frames far longer than the
// player's 100 mix samples.
Bytes slow_timing() {
    // A Set Tempo meta event (FF 51, length 3) whose three data bytes give microseconds per
    // quarter note.
    const Bytes tempo = {0x00, 0xFF, 0x51, 0x03, 0x3D, 0x09, 0x00};
    // With a division of 1, the one-tick delta of the note-off lasts a whole quarter note. The
    // player refuses this timing, which is what the refused-timing cases look for.
    return smf(0, 1, {mtrk(concat({tempo, at(0, {0x90, 60, 100}), at(1, {0x80, 60, 0}), END_OF_TRACK}))});
}

// A Text event of `bytes` bytes in front of a single note.
Bytes padded(size_t bytes) {
    // A Text meta event (FF 01) with its length in one byte, filled out with `bytes` 'x'
    // characters, so the file grows without any sound being added.
    Bytes text = {0x00, 0xFF, 0x01, (uint8_t)bytes};
    text.resize(4 + bytes, 'x');
    // Passed as chord's `extra`, the text comes before the program change and a single key-48
    // note.
    return chord(1, 0, 100, text);
}

// `tracks` tracks of one note each, all at once.
Bytes many_tracks(unsigned tracks) {
    std::vector<Bytes> chunks;
    // Each track is its own chunk with one note on key 40 + t at velocity 60, released after a
    // quarter note.
    for (unsigned t = 0; t < tracks; t++)
        chunks.push_back(mtrk(concat(
            {at(0, {0x90, (uint8_t)(40 + t), 60}), at(0x60, {0x80, (uint8_t)(40 + t), 0}), END_OF_TRACK})));
    // Format 1, so all the tracks play at once and `tracks` notes sound together.
    return smf(1, 96, chunks);
}

// `count` quarter notes one after another, the last one held without a note-off when `hung`.
Bytes melody(unsigned count, bool hung = false) {
    std::vector<Bytes> events;
    // Each note starts at delta 0 after the previous note-off, so `count` notes last `count`
    // quarter notes: melody(12) is 6 s at 120 bpm, past the small profile's 5000 ms.
    for (unsigned i = 0; i < count; i++) {
        events.push_back(at(0, {0x90, 60, 100}));
        // Skipping the last note-off leaves End of Track right behind a note that is still
        // sounding; melody(2, true) is the "never ends" case.
        if (!hung || i + 1 < count)
            events.push_back(at(0x60, {0x80, 60, 0}));
    }
    events.push_back(END_OF_TRACK);
    return smf(0, 96, {mtrk(concat(events))});
}

Bytes cut_short(Bytes content, size_t bytes) {
    // Drops the last `bytes` bytes, and `bytes` must not exceed the content's size.
    // cut_short(chord(1), 6) removes the End of Track and the key and velocity bytes of the
    // note-off before it.
    content.erase(content.end() - (std::ptrdiff_t)bytes, content.end());
    return content;
}

// Runs one check of `content` under the name "fixture.mid", which refusals repeat in their error
// text. The default of 64 voices is the polyphony_limit the first test reads back.
FileCheck check(const Bytes& content, unsigned polyphony = 64) {
    kestrel::CheckSettings settings;
    settings.polyphony = polyphony;
    return kestrel::check_content(content, "fixture.mid", settings);
}

// EXPECT_TRUE is used because a function returning a value cannot ASSERT; a refused text is
// recorded as a failure and the profile comes back unchanged. Its max_clamped_percent of 0.1 is
// held as 1000 parts per million, by the same scaling that turns 0.25 into 2500 further down.
CheckProfile small_profile() {
    CheckProfile profile;
    std::string error;
    EXPECT_TRUE(kestrel::parse_check_profile("name = \"small phone\"\n"
                                             "polyphony = 8\n"
                                             "max_file_bytes = 200\n"
                                             "max_clamped_percent = 0.1\n"
                                             "max_duration_ms = 5000\n",
                                             "small.toml", profile, error))
        << error;
    return profile;
}

// Each test of this fixture holds an InstalledCodecBank built with 100 for its whole run; the
// tests declared with plain TEST run without it.
class ContentCheck : public ::testing::Test {
  protected:
    InstalledCodecBank bank{100};
};

TEST_F(ContentCheck, FiguresOfAPlayThrough) {
    // Three notes of a quarter note each, checked with the default 64 voices.
    const FileCheck c = check(chord(3));
    EXPECT_EQ(c.load, "loaded");
    EXPECT_EQ(c.codec, "MIDI");
    EXPECT_EQ(c.variant, "standard");
    EXPECT_NEAR(c.duration_ms, 500, 10); // quarter notes in whole control frames
    EXPECT_TRUE(c.finished);
    EXPECT_GE(c.played_ms, 500u);
    EXPECT_LT(c.played_ms, 1000u);
    // The output runs at 40 samples a millisecond, so the sample count is exactly played_ms times
    // 40.
    EXPECT_EQ(c.samples, (uint64_t)c.played_ms * 40);
    EXPECT_EQ(c.peak_polyphony, 3u);
    // With 3 notes under a limit of 64, no note is refused a voice, so needed equals peak.
    EXPECT_EQ(c.voices_needed, 3u);
    // The peak is reached at 0 ms, since every note starts on the first tick.
    EXPECT_EQ(c.peak_polyphony_ms, 0u);
    EXPECT_EQ(c.polyphony_limit, 64u);
    EXPECT_EQ(c.tracks_kept, 1u);
    // 500000 µs per quarter note is the default tempo, as chord writes no tempo event.
    EXPECT_EQ(c.slowest_tempo, 500000u);
    EXPECT_EQ(c.clamped_samples, 0u);
    EXPECT_GT(c.peak_level, (unsigned)kestrel::CHECK_SILENCE_LEVEL);
    EXPECT_EQ(c.silence_start_ms, 0u);
    EXPECT_LT(c.silence_end_ms, 200u);
    // One point per 50 ms block while the notes sound and die away, voices falling to none.
    EXPECT_EQ(c.curve_step_ms, 50u);
    // 2000 samples at 40 a millisecond make one 50 ms block, and only whole blocks count: for
    // example, 620 ms played gives 24800 samples and 12 points.
    EXPECT_EQ(c.level_curve.size(), c.samples / 2000);
    EXPECT_EQ(c.polyphony_curve.size(), c.level_curve.size());
    EXPECT_EQ(c.polyphony_curve.front(), 3u);
    EXPECT_EQ(c.polyphony_curve.back(), 0u);
}

TEST_F(ContentCheck, LongContentFoldsIntoBoundedCurves) {
    // 160 quarter notes at 120 bpm: 80 s, 1600 blocks and more folded 7 to a point.
    std::vector<Bytes> events;
    // Each note-off waits a quarter note and the next note-on follows at delta 0, so the notes
    // play back to back.
    for (int i = 0; i < 160; i++) {
        events.push_back(at(0, {0x90, 60, 100}));
        events.push_back(at(0x60, {0x80, 60, 0}));
    }
    events.push_back(END_OF_TRACK);
    const FileCheck c = check(smf(0, 96, {mtrk(concat(events))}));
    // Once the blocks would outnumber CHECK_CURVE_POINTS they are folded together, here 7 blocks
    // of 50 ms to a 350 ms point.
    EXPECT_LE(c.level_curve.size(), kestrel::CHECK_CURVE_POINTS);
    EXPECT_EQ(c.curve_step_ms, 350u);
    // The division rounds up, so a last group of fewer than 7 blocks still makes a point: 1605
    // blocks give (1605 + 6) / 7 = 230 points.
    EXPECT_EQ(c.level_curve.size(), (c.samples / 2000 + 6) / 7);
}

TEST_F(ContentCheck, VerdictsAgainstASmallProfile) {
    const CheckProfile profile = small_profile();
    // In "clamping", eight full-velocity notes play after controller 7 is set to 127 on channel 1;
    // eight is exactly the profile's voice limit, so only the level breaks a limit.
    const struct {
        const char* name;
        Bytes content;
        const char* verdict;
        const char* reason; // a part of the first reason; empty for none
    } cases[] = {
        {"fits", chord(3), "pass", ""},
        {"too many voices", chord(10), "fail", "needs 10 voices, the phone has 8"},
        {"too large", padded(220), "fail", "more than the 200 allowed"},
        {"refused timing", slow_timing(), "fail", "Player is not capable of playing content"},
        {"clamping", chord(8, 0, 127, {0x00, 0xB0, 7, 127}), "fail",
         "of the samples clamped, more than 0.1%"},
        {"silent program", chord(1, 124), "warn", "program 124 never sounds"},
        {"substituted program", chord(1, 9), "warn", "program 9 not in the bank"},
        {"drum notes",
         smf(0, 96, {mtrk(concat({at(0, {0x99, 36, 100}), at(0x60, {0x89, 36, 0}), END_OF_TRACK}))}), "warn",
         "drum note 36 not in the bank's kit"},
        {"too long", melody(12), "fail", "longer than the 5.0 s allowed"},
        {"never ends", melody(2, true), "fail", "still sounding a minute past its stated end"},
        {"unrecognised", Bytes(40, 'x'), "fail", "no codec recognises this content"},
        {"cut short", cut_short(chord(1), 6), "fail", "\""},
    };
    for (const auto& c : cases) {
        // The check runs at the profile's own voice limit, so counting and judging share one
        // limit. judge_check then sets the verdict and reasons from the figures already in
        // `result`.
        FileCheck result = check(c.content, profile.polyphony);
        kestrel::judge_check(profile, result);
        EXPECT_EQ(result.verdict, c.verdict) << c.name;
        // An empty expected reason means the case must give no reasons at all. Otherwise only the
        // first reason is searched, and the cut-short case asks only for a double quote in it.
        if (*c.reason) {
            ASSERT_FALSE(result.reasons.empty()) << c.name;
            EXPECT_NE(result.reasons[0].find(c.reason), std::string::npos)
                << c.name << ": " << result.reasons[0];
        } else {
            EXPECT_TRUE(result.reasons.empty()) << c.name << ": " << result.reasons[0];
        }
    }
}

// A note left on, then the End of Track 691200 ticks (an hour at 120 bpm) later: a stated
// hour, of which a check listens to the first 30 minutes and one more.
TEST_F(ContentCheck, PlayThroughsAreBounded) {
    // The delta 0xAA 0x98 0x00 is a three-byte variable-length quantity: 0x2A × 16384 + 0x18 × 128
    // + 0 = 691200 ticks, or 7200 quarter notes of 500 ms.
    const Bytes track = concat({at(0, {0x90, 60, 100}), {0xAA, 0x98, 0x00, 0xFF, 0x2F, 0x00}});
    FileCheck c = check(smf(0, 96, {mtrk(track)}));
    ASSERT_EQ(c.load, "loaded") << c.error;
    // The stated duration comes from the ticks, not from listening, so it holds the full hour
    // within a 40 s margin.
    EXPECT_NEAR(c.duration_ms, 3600000, 40000);
    // The play-through stops at its bound with the note still on, so finished stays false.
    EXPECT_FALSE(c.finished);
    EXPECT_EQ(c.played_ms, kestrel::CHECK_MAX_PLAY_MS + kestrel::CHECK_OVERRUN_MS);
    // A default profile, with none of its limits set, is enough for this reason to come first.
    kestrel::judge_check(CheckProfile(), c);
    ASSERT_FALSE(c.reasons.empty());
    EXPECT_NE(c.reasons[0].find("longer than the 30 minutes a check listens to"), std::string::npos)
        << c.reasons[0];
}

// Half a second of silence, then half a second of a full-scale 400 Hz square wave at 16000 Hz,
// which the decoder plays at the output limits.
TEST_F(ContentCheck, OtherCodecsHaveLevelFiguresOnly) {
    // The 8000 zero samples are the half second of silence at 16000 Hz. The square wave's
    // 40-sample period, 20 high and 20 low, gives 16000 / 40 = 400 Hz.
    std::vector<int16_t> pcm(8000, 0);
    for (int i = 0; i < 8000; i++)
        pcm.push_back(i % 40 < 20 ? 32767 : -32768);
    FileCheck c =
        check(kestrel::adpcm_build_content(kestrel::AdpcmContentSpec(), kestrel::adpcm_encode(pcm)), 8);
    ASSERT_EQ(c.load, "loaded") << c.error;
    EXPECT_EQ(c.codec, "ADPCM");
    EXPECT_EQ(c.variant, "");
    EXPECT_TRUE(c.finished);
    EXPECT_NEAR(c.played_ms, 1000, 50);
    EXPECT_NEAR(c.silence_start_ms, 500, 5);
    EXPECT_GT(c.clamped_samples, 1000u);
    EXPECT_GE(c.peak_level, 16383u);
    EXPECT_EQ(c.polyphony_limit, 0u);
    EXPECT_TRUE(c.polyphony_curve.empty());
    EXPECT_EQ(c.level_curve.size(), c.clamp_curve.size());
    // Limiting the codecs to MIDI fails this content, and the codec reason is the first one.
    CheckProfile midi_only;
    midi_only.codecs = {"MIDI"};
    kestrel::judge_check(midi_only, c);
    EXPECT_EQ(c.verdict, "fail");
    EXPECT_EQ(c.reasons[0], "the ADPCM codec is not allowed");
}

TEST_F(ContentCheck, TracksPastThe24thAreCounted) {
    // 26 tracks of one simultaneous note each. Only the first 24 play, so 24 voices are needed,
    // and the other 2 tracks are counted but never sound.
    FileCheck c = check(many_tracks(26));
    EXPECT_EQ(c.tracks_header, 26u);
    EXPECT_EQ(c.tracks_kept, 24u);
    EXPECT_EQ(c.tracks_ignored, 2u);
    EXPECT_EQ(c.voices_needed, 24u);
    kestrel::judge_check(CheckProfile(), c);
    // Under a default profile, the ignored tracks are the one and only reason.
    EXPECT_EQ(c.reasons, (std::vector<std::string>{"2 tracks past the 24th never play"}));
}

TEST_F(ContentCheck, RefusedTimingIsNamed) {
    const FileCheck c = check(slow_timing());
    // A refusal loads nothing but still names the codec, keeps the player's own message and puts
    // the checked file's name into the error.
    EXPECT_EQ(c.load, "refused");
    EXPECT_EQ(c.codec, "MIDI");
    EXPECT_EQ(c.message, "Player is not capable of playing content");
    EXPECT_NE(c.error.find("fixture.mid"), std::string::npos);
}

TEST_F(ContentCheck, TooManyVoicesAreCountedWithEveryVoice) {
    // A limit of 4 caps the voices actually sounding at 4, while voices_needed still counts each
    // of the 6 notes that asked for one.
    const FileCheck c = check(chord(6), 4);
    EXPECT_EQ(c.polyphony_limit, 4u);
    EXPECT_EQ(c.peak_polyphony, 4u);
    EXPECT_EQ(c.voices_needed, 6u);
}

// An SP-MIDI message giving channel 1 two voices and channel 2 six: at a limit of 4, channel 2
// is muted and what remains fits, so the content only warns.
TEST_F(ContentCheck, SpMidiMutesChannelsToFit) {
    // The MIP message sits in a track of its own, ahead of the two note tracks.
    const Bytes mip = {0x00, 0xF0, 0x09, 0x7F, 0x7F, 0x0B, 0x01, 0x00,
                       0x02, 0x01, 0x06, 0xF7, 0x00, 0xFF, 0x2F, 0x00};
    // Channel 1 (status 0x90) plays two notes together for a quarter note.
    const Bytes one = concat({at(0, {0x90, 60, 100}), at(0, {0x90, 64, 100}), at(0x60, {0x80, 60, 0}),
                              at(0, {0x80, 64, 0}), END_OF_TRACK});
    // Channel 2 (status 0x91) plays four notes together for a quarter note.
    const Bytes two = concat({at(0, {0x91, 48, 100}), at(0, {0x91, 52, 100}), at(0, {0x91, 55, 100}),
                              at(0, {0x91, 58, 100}), at(0x60, {0x81, 48, 0}), at(0, {0x81, 52, 0}),
                              at(0, {0x81, 55, 0}), at(0, {0x81, 58, 0}), END_OF_TRACK});
    // With channel 2 muted, only channel 1's two notes sound, so peak and needed voices are both
    // 2.
    FileCheck c = check(smf(1, 96, {mtrk(mip), mtrk(one), mtrk(two)}), 4);
    EXPECT_EQ(c.mip_messages, 1u);
    EXPECT_TRUE(c.sp_midi_lowered);
    EXPECT_EQ(c.lowest_mip, 2u);
    EXPECT_EQ(c.muted_channels, (std::vector<unsigned>{2}));
    EXPECT_EQ(c.peak_polyphony, 2u);
    EXPECT_EQ(c.voices_needed, 2u);
    // This is the small profile with its limit lowered to 4; here the mute is judged a warning
    // rather than a failure.
    CheckProfile four = small_profile();
    four.polyphony = 4;
    kestrel::judge_check(four, c);
    EXPECT_EQ(c.verdict, "warn");
    EXPECT_EQ(c.reasons, (std::vector<std::string>{"SP-MIDI mutes channel 2"}));

    // This profile demands SP-MIDI. A plain two-note chord fits in 4 voices, so the missing MIP
    // message is its only reason.
    CheckProfile strict = four;
    strict.require_sp_midi = true;
    FileCheck plain = check(chord(2), 4);
    kestrel::judge_check(strict, plain);
    EXPECT_EQ(plain.reasons, (std::vector<std::string>{"no SP-MIDI MIP message"}));
}

TEST_F(ContentCheck, SilenceAtBothEnds) {
    // A second of rests (two quarter notes), a note, then a second of a note on the silent
    // program 124. Rests after the last event are not played: the player ends once every track
    // has read its End of Track.
    const Bytes events = concat({at(0, {0xC0, 0}),
                                 at(0, {0xC1, 124}),
                                 {0x81, 0x40, 0x90, 60, 100},
                                 at(0x60, {0x80, 60, 0}),
                                 at(0, {0x91, 60, 100}),
                                 {0x81, 0x40, 0x81, 60, 0},
                                 {0x81, 0x40, 0xFF, 0x2F, 0x00}});
    // At 120 bpm: 192 ticks of rest (delta 0x81 0x40), the note for 96 ticks, the silent note for
    // 192 and 192 more before End of Track. That gives 1 + 0.5 + 1 + 1 = 3.5 s stated, of which
    // about 2.5 s is played.
    FileCheck c = check(smf(0, 96, {mtrk(events)}));
    EXPECT_NEAR(c.silence_start_ms, 1000, 20);
    EXPECT_NEAR(c.duration_ms, 3500, 50);
    EXPECT_NEAR(c.played_ms, 2500, 100);
    // The end silence covers the silent note's second once the real note has died away.
    EXPECT_GE(c.silence_end_ms, 850u);
    EXPECT_LT(c.silence_end_ms, 1100u);
    CheckProfile profile;
    profile.max_silence_start_ms = 500;
    profile.max_silence_end_ms = 500;
    kestrel::judge_check(profile, c);
    EXPECT_EQ(c.verdict, "warn");
    // A third reason follows, which is not checked by its text here.
    ASSERT_EQ(c.reasons.size(), 3u);
    EXPECT_EQ(c.reasons[0], "program 124 never sounds");
    EXPECT_EQ(c.reasons[1], "1.0 s of silence before the first sound");

    // A lone note on program 124, so nothing sounds at any point.
    FileCheck rest = check(smf(
        0, 96,
        {mtrk(concat({at(0, {0xC0, 124}), at(0, {0x90, 60, 100}), at(0x60, {0x80, 60, 0}), END_OF_TRACK}))}));
    // Even a default profile gives two reasons: the silent program, then one for content that
    // never sounds.
    kestrel::judge_check(CheckProfile(), rest);
    EXPECT_EQ(rest.reasons, (std::vector<std::string>{"program 124 never sounds", "never sounds"}));
}

TEST(CheckProfile, ReadsKeysAndRefusesMistakes) {
    const struct {
        const char* text;
        const char* error; // a part of the message; empty when it reads
    } cases[] = {
        {"", ""},
        {"polyphony = 16\ncodecs = [\"MIDI\", \"ADPCM\"]\nmidi_variants = [\"standard\"]\n", ""},
        {"max_clamped_percent = 1\nrequire_sp_midi = true\nmax_duration_ms = 30000\n", ""},
        {"polyphony = 0", "t.toml:1: polyphony must be a whole number from 1 to 64"},
        {"polyphony = 65", "from 1 to 64"},
        {"polyphony = 16.5", "polyphony must be a whole number"},
        {"polyphony = \"16\"", "polyphony must be a whole number"},
        {"max_file_bytes = -1", "max_file_bytes must be a whole number"},
        {"max_file_bytes = 99999999999", "max_file_bytes must be a whole number"},
        {"\npolyfony = 16", "t.toml:2: unknown key 'polyfony'"},
        {"codecs = [\"MP3\"]", "codecs must be a list of names from \"MIDI\""},
        {"codecs = \"MIDI\"", "codecs must be a list"},
        {"midi_variants = [\"packed\"]", "midi_variants must be a list"},
        {"max_clamped_percent = 101", "max_clamped_percent must be a number from 0 to 100"},
        {"max_clamped_percent = nan", "max_clamped_percent must be a number"},
        {"require_sp_midi = 1", "require_sp_midi must be true or false"},
        {"name = 3", "name must be a string"},
        {"[phone]\npolyphony = 16", "unknown key 'phone'"},
        {"polyphony = 16\npolyphony = 8", "t.toml:2"},
        {"polyphony = ", "t.toml:1"},
        {"\xff\xfe = 1", "t.toml:1"},
        // Characters beyond ASCII, which the TOML reader is kept from testing unsafely: errors
        // outside strings and comments name the character as written.
        {"polyphony = 16 \xCE\xA2",
         "t.toml:1: Error while parsing key-value pair: expected a comment or whitespace, saw '\xCE\xA2'"},
        {"name = \xE2\x80\x9Cphone\xE2\x80\x9D", "t.toml:1: Error while parsing value"},
        {"\n\"\xC3\xA9\" = 1", "t.toml:2: unknown key '\xC3\xA9'"},
        {"polyphony = 16\xC2\xA0", "saw '\\u00A0'"},
        {"name = \"\xE0\x83\xA9\"", "invalid utf-8"},
        {"name = \"\xED\xA0\x80\"", "invalid utf-8"},
        {"name = \"\xF3\xB0\x80\x80\"", "t.toml: characters of plane 15 (U+F0000..U+FFFFF) are not taken"},
    };
    // Each case starts from a polyphony of 7, not the default, so a refused parse can be seen to
    // leave the profile as it was.
    for (const auto& c : cases) {
        CheckProfile profile;
        profile.polyphony = 7;
        std::string error;
        const bool ok = kestrel::parse_check_profile(c.text, "t.toml", profile, error);
        // A case should read cleanly exactly when its expected error is empty.
        EXPECT_EQ(ok, !*c.error) << c.text << ": " << error;
        if (*c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
            EXPECT_EQ(profile.polyphony, 7u) << "a refused profile changes nothing: " << c.text;
        }
    }
    // A fresh profile: max_clamped_percent 0.25 is held as 2500 parts per million, and
    // max_file_bytes stays 0 when the text leaves it out.
    CheckProfile profile;
    std::string error;
    ASSERT_TRUE(kestrel::parse_check_profile(
        "polyphony = 16\ncodecs = [\"MIDI\"]\nmax_clamped_percent = 0.25\n", "t.toml", profile, error));
    EXPECT_EQ(profile.polyphony, 16u);
    EXPECT_EQ(profile.codecs, (std::vector<std::string>{"MIDI"}));
    EXPECT_EQ(profile.max_clamped_ppm, 2500u);
    EXPECT_EQ(profile.max_file_bytes, 0u);

    // A name beyond ASCII reads as written; comments and other strings may hold such characters.
    ASSERT_TRUE(kestrel::parse_check_profile(
        "\xEF\xBB\xBFname = \"T\xC3\xA9l\xC3\xA9phone \xE2\x80\x9C\xCE\xA2\xE2\x80\x9D "
        "\xF0\x9F\x93\xB1\" # \xC3\xA9\ncodecs = [\n# \xCE\xA2\n\"MIDI\"]\n",
        "t.toml", profile, error))
        << error;
    // The name keeps its characters byte for byte, while the comment after the name and the
    // comment line inside the codecs list are skipped.
    EXPECT_EQ(profile.name, "T\xC3\xA9l\xC3\xA9phone \xE2\x80\x9C\xCE\xA2\xE2\x80\x9D \xF0\x9F\x93\xB1");
}

TEST_F(ContentCheck, CodecsAndVariantsOutsideTheProfileFail) {
    CheckProfile profile;
    profile.codecs = {"ADPCM"};
    profile.midi_variants = {"compressed"};
    FileCheck c = check(chord(1));
    kestrel::judge_check(profile, c);
    EXPECT_EQ(c.reasons, (std::vector<std::string>{"the MIDI codec is not allowed",
                                                   "the standard MIDI variant is not allowed"}));
}

TEST_F(ContentCheck, RecordsSurviveJsonLines) {
    // A record judged against the small profile, then given a path holding a quote, a newline, a
    // backslash, a control byte and a byte that is not UTF-8.
    FileCheck c = check(chord(3));
    c.path = "odd \"name\"\n\\ \x01 \xff.mid";
    kestrel::judge_check(small_profile(), c);
    const std::string line = kestrel::check_to_json(c);
    // A JSON Lines record must be one line, so the newline in the path has to be written escaped.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    FileCheck read;
    std::string error;
    ASSERT_TRUE(kestrel::check_from_json(line, read, error)) << error;
    // Bytes that are not UTF-8 come back as U+FFFD; everything else is kept.
    EXPECT_EQ(read.path, "odd \"name\"\n\\ \x01 \xEF\xBF\xBD.mid");
    // With the path put back, every other field survives the round trip, and writing the read
    // record again gives the very same line.
    read.path = c.path;
    EXPECT_EQ(read, c);
    EXPECT_EQ(kestrel::check_to_json(read), line);
}

TEST(CheckReport, RefusesLinesThatAreNoRecords) {
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        {"{\"path\":\"a\",\"verdict\":\"pass\"}", ""},
        {"", "not a JSON object"},
        {"[1,2]", "not a JSON object"},
        {"{\"path\":\"a\"", "not a JSON object"},
        {"{\"path\":\"a\"}", "no path or verdict"},
        {"{\"path\":\"a\",\"verdict\":\"maybe\"}", "\"verdict\" is none of"},
        {"{\"path\":\"a\",\"verdict\":\"pass\",\"size_bytes\":-1}",
         "\"size_bytes\" has a value of the wrong type"},
        {"{\"path\":\"a\",\"verdict\":\"pass\",\"peak_level\":4294967296}", "\"peak_level\" has a value"},
        {"{\"path\":\"a\",\"verdict\":\"pass\",\"finished\":1}", "\"finished\" has a value"},
        {"{\"path\":\"a\",\"verdict\":\"pass\",\"level_curve\":[1,\"2\"]}", "\"level_curve\" has a value"},
        {"{\"path\":\"a\",\"verdict\":\"pass\",\"reasons\":[\"x\",null]}", "\"reasons\" has a value"},
    };
    // For the accepted line the expected error is empty, and find matches that at 0 whatever
    // `error` holds, so only the return value is tested there.
    for (const auto& c : cases) {
        FileCheck check;
        std::string error;
        EXPECT_EQ(kestrel::check_from_json(c.line, check, error), !*c.error) << c.line;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.line << ": " << error;
    }
    std::vector<FileCheck> checks;
    std::string error;
    EXPECT_FALSE(kestrel::checks_from_jsonl("{\"path\":\"a\",\"verdict\":\"pass\"}\n\n{}\n", "r.jsonl",
                                            checks, error));
    EXPECT_EQ(error, "r.jsonl:3: not a check record (no path or verdict)");
}

TEST(CheckShards, EveryPathHasOneStableShard) {
    // Shards are numbered from 1, so a single shard takes every path.
    EXPECT_EQ(kestrel::check_shard_of("ringtones/a.mid", 1), 1u);
    size_t counts[4] = {};
    // 400 paths over 4 shards average 100 each. Every shard must get more than 50, and the same
    // path must land in the same shard each time.
    for (int i = 0; i < 400; i++) {
        const std::string path = "catalogue/tone" + std::to_string(i) + ".mid";
        const unsigned shard = kestrel::check_shard_of(path, 4);
        ASSERT_GE(shard, 1u);
        ASSERT_LE(shard, 4u);
        EXPECT_EQ(kestrel::check_shard_of(path, 4), shard);
        counts[shard - 1]++;
    }
    for (size_t count : counts)
        EXPECT_GT(count, 50u) << "shards share the inputs roughly evenly";
    // FNV-1a of "a" is 0xaf63dc4c8601ec8c: fixed by its definition, the same on every machine.
    EXPECT_EQ(kestrel::check_shard_of("a", 1000), (unsigned)(0xaf63dc4c8601ec8cull % 1000) + 1);
}

} // namespace
