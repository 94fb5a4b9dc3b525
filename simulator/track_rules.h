// The rules of the track lines, apart from their widgets: the layout of a track's settings
// record, the volume slider's gain curve and its square-root display of a channel gain, the
// 8-bit transpose, the activity meter's decay, and solo with the audible bits it saves.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <array>

#include "midi/midiplayer.h"

namespace kestrel {

constexpr int TRACK_LINES_MAX = MIDI_MAX_TRACKS; /* one line per track, at most 24 */
constexpr int TRACK_VOLUME_MAX = 127;            /* volume slider range 0 … 127 */
constexpr int TRACK_METER_MAX = 255;             /* activity meter range 0 … 255 */
constexpr int TRACK_METER_DECAY = 10;            /* what the meter falls per 100 ms refresh */
constexpr uint8_t TRACK_NO_CHANNEL = 255;        /* the channel of a track without one */

// A track's settings record as the track lines use it. The player reads only TRACK_AUDIBLE in
// byte 4; the rest belongs to the lines:
//   bytes 0-1  volume, u16 in host byte order, Q14 (16384 = unity)
//   byte 2     patch: 0 = none, n >= 1 = entry n - 1 of the patch list
//   byte 3     transpose in semitones, s8
//   byte 4     flags (TRACK_AUDIBLE)
//   bytes 5-21 unused, zero
class TrackSettingsRef {
  public:
    explicit TrackSettingsRef(MidiTrackSettings& record) : record_(record) {}

    uint16_t volume() const;
    void set_volume(uint16_t gain_q14);
    uint8_t patch() const { return record_.bytes[2]; }
    void set_patch(uint8_t patch) { record_.bytes[2] = patch; }
    int8_t transpose() const { return (int8_t)record_.bytes[3]; }
    void set_transpose(int8_t semitones) { record_.bytes[3] = (uint8_t)semitones; }
    bool audible() const { return (record_.bytes[MIDI_TRACK_SETTINGS_AUDIBLE_BYTE] & TRACK_AUDIBLE) != 0; }
    void set_audible(bool audible);
    // The record of a new player and of Reset: every byte clear, then audible.
    void reset();

  private:
    MidiTrackSettings& record_;
};

// Q14 gain of a volume slider position p (0 … 127): floor((p + 1)^2 x 16384 / 16129). Position 0
// gives 1, 126 gives 16384 (unity), 127 gives 16643.
uint16_t track_volume_gain(int position);

// The slider position that shows a channel's Q14 gain (read as unsigned 16-bit): the gain on a
// square-root scale, 16384 showing as 127, rounded to nearest; taken modulo 256 as the slider does.
int track_volume_position(uint16_t channel_gain);

// A typed volume limited to the slider's range 0 … 127.
int track_volume_limit(long typed);

// A transpose value stored in 8 bits: values outside -128 … 127 wrap (127 + 1 gives -128).
int8_t track_transpose_wrap(long value);

// The activity meter after one refresh: 10 lower, not below 0.
int track_meter_decay(int level);

// The patch list entries, index 0 to 9.
extern const char* const TRACK_PATCH_NAMES[10];

// Solo across the lines of one content. Acting on a solo click changes the audible bits of the
// tracks that have lines and says which On boxes are enabled and which Solo buttons checked.
class SoloState {
  public:
    // The tracks' settings records and how many of them have lines (0 … 24).
    struct Tracks {
        MidiTrackSettings* records;
        int count;
    };

    // Solo clicked on track a. The soloed track clicked again ends the solo and restores the
    // audible bits saved when it began; another track moves the solo there, keeping the bits
    // saved when the first solo began.
    void click(Tracks tracks, int a);
    // Ends the solo without touching any bits (the lines it applied to are gone).
    void forget() { solo_track_ = -1; }

    // The soloed track, -1 for none.
    int solo_track() const { return solo_track_; }
    bool active() const { return solo_track_ >= 0; }
    // Whether line i's On box is enabled: only while no solo is active.
    bool on_enabled() const { return !active(); }
    // Whether line i's Solo button shows checked.
    bool solo_checked(int i) const { return i == solo_track_; }

  private:
    int solo_track_ = -1;
    std::array<uint8_t, TRACK_LINES_MAX> saved_audible_ = {};
};

} // namespace kestrel
