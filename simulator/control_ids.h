// The fixed numeric ids of the simulator's controls, menu commands and private events. Every
// widget carries its id as its object name ("1014"), so that tests and users' scripts find it.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QEvent>

namespace kestrel {

// Controls of the main window.
enum MainControlId {
    ID_TRACKS = 1013,              // group box "Tracks"
    ID_PLAY = 1014,                // push-like check box ">"
    ID_FORWARD = 1015,             // ">>", no action
    ID_REWIND = 1016,              // "<<", no action
    ID_PAUSE = 1017,               // push-like check box, two vertical bars
    ID_POSITION_SLIDER = 1018,     // 0 … duration, display only
    ID_ADD = 1020,                 // playlist "Add"
    ID_REMOVE = 1021,              // playlist "Remove"
    ID_FILE_LENGTH = 1022,         // file size in bytes
    ID_REPEAT = 1023,              // check box "Repeat"
    ID_PLAYLIST = 1024,            // list "Filename", "Size"
    ID_CPU = 1025,                 // CPU figure
    ID_RESET = 1027,               // "Reset" of the player settings
    ID_DURATION = 1028,            // duration, seconds and hundredths
    ID_POSITION = 1029,            // position, seconds and hundredths
    ID_STRICT_VOICE_ASSIGN = 1032, // check box "Strict voice assign."
    ID_POLYPHONY_EDIT = 1035,      // polyphony limit
    ID_POLYPHONY_SPIN = 1036,
    ID_POLYPHONY_NOW = 1037, // current polyphony
    ID_POLYPHONY_MAX = 1038, // its maximum over the last second
    ID_TEMPO_EDIT = 1039,    // tempo display
    ID_TEMPO_SPIN = 1040,
    ID_RAM_ALLOC = 1042, // the allocator's current bytes
    ID_RAM_MAX = 1043,   // the allocator's peak bytes
    ID_PAGES = 1044,     // tab bar "General", "SP-MIDI"
    ID_SP_MIDI_LIST = 1045,
};

// Controls of a track line.
enum TrackLineControlId {
    ID_LINE_ON = 1006,
    ID_LINE_SOLO = 1007,
    ID_LINE_NAME = 1008,
    ID_LINE_GM = 1009,
    ID_LINE_PATCH = 1010,
    ID_LINE_ACTIVITY = 1011,
    ID_LINE_VOLUME_SLIDER = 1012,
    ID_LINE_TEST = 1020,
    ID_LINE_NUMBER = 1021,
    ID_LINE_TRANSPOSE_SPIN = 1030,
    ID_LINE_TRANSPOSE_EDIT = 1031,
    ID_LINE_VOLUME_EDIT = 1032,
    ID_LINE_CHANNEL = 1033,
};

// Menu commands.
enum CommandId {
    ID_ABOUT = 16,
    ID_ADD_TO_PLAYLIST = 32771,
    ID_EXIT = 32772,
    ID_LOAD_PLAYLIST = 32773,
    ID_SAVE_PLAYLIST = 32774,
    ID_SAVE_MODIFIER = 32775,
    ID_SAVE_MODIFIER_AS = 32776,
    ID_LOAD_BANK = 32777,
};

// Private events, posted or sent to the main window and the track lines.
constexpr QEvent::Type EVENT_BLOCK_DONE = QEvent::Type(1124);   // a block came back from the device
constexpr QEvent::Type EVENT_TRACK_NOTIFY = QEvent::Type(1224); // a track line's notification
constexpr QEvent::Type EVENT_PREVIEW = QEvent::Type(1324);      // Test pressed or released

// Kinds of EVENT_TRACK_NOTIFY.
enum TrackNotifyKind {
    TRACK_NOTIFY_ON = 0,   // value: (new On state << 16) + track; posted
    TRACK_NOTIFY_SOLO = 3, // value: track; sent
    TRACK_NOTIFY_TEST = 4, // value: (1 pressed, 0 released) << 16 + track; sent
};

} // namespace kestrel
