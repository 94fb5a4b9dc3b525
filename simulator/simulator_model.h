// What the simulator window shows and changes, apart from its widgets: the sound bank and its
// name, the loaded content with its codec instance (through the content session), the facts
// a load gathers for the window (file size, duration, tracks, whether the content lowered its
// SP-MIDI limit), the player settings (polyphony limit, strict voice assignment, the track
// settings and solo), the live figures and the window title. The playback driver and the
// widgets live in the window; everything here runs on the window's thread.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <string>
#include <vector>

#include "host/content_session.h"
#include "midi/midiplayer.h"
#include "simulator/modifier_file.h"
#include "simulator/track_rules.h"

namespace kestrel {

// The four lines of the version text: "V " and the software version with a full stop; the
// build date as YYMMDD and the time as HH:MM; the product type code; the builder's login name.
extern const char SIMULATOR_VERSION_TEXT[];

// One track of loaded MIDI content, as its line shows it.
struct TrackInfo {
    std::string name; // the track's name bytes, as the content holds them
    uint8_t channel;  // 0 … 15, TRACK_NO_CHANNEL when the track has none
    bool has_events;  // false: the line starts with its controls disabled
};

// What the 100 ms refresh shows on one track line.
struct TrackRefresh {
    bool enabled;        // the track has a channel and SP-MIDI has not muted it
    bool has_channel;    // the fields below are meaningful
    int volume_position; // the channel's gain as a volume slider position
    uint8_t program;     // the channel's program + 1, as the GM field shows it
};

class SimulatorModel {
  public:
    SimulatorModel() = default;
    SimulatorModel(const SimulatorModel&) = delete;
    SimulatorModel& operator=(const SimulatorModel&) = delete;

    // Sound bank.

    // The bank the simulator starts with: the first file (by name) matching "$*$.wbk" in
    // directory, else the default bank beside the programs (bank_find). Returns false with a
    // message when a bank file was found but refused; the default bank is then tried.
    bool load_startup_bank(const std::string& directory, std::string& error);
    // Reads a bank file into the bank image and hands it to every codec; bank_name becomes the
    // text between the file name's first character and the next "$". A file that cannot be
    // read, or holds less than its image announces, is refused with a message and the
    // previous bank stays.
    bool load_bank(const std::string& path, std::string& error);
    const std::string& bank_name() const { return bank_name_; }
    // The bank file in use, empty when there is none.
    const std::string& bank_path() const { return bank_path_; }
    // Takes an imported bank (BankImport): the content is unloaded first, so that no player
    // uses the old image, then the new image is handed to every codec. Nothing is current
    // afterwards, so that a click on the playlist entry loads it again with the new bank.
    void replace_bank(BankImage image, const std::string& name, const std::string& path);

    // Content.

    // Loads a content file as the window's LoadContent does: the previous content goes first;
    // current_path is set even when the load fails, file_size once the file opens. MIDI content
    // is rendered for one block (unheard) to see whether an SP-MIDI message lowers the first
    // MIP entry below the polyphony limit, then rewound. Unless the path ends in ".adp" or
    // ".seq" (letter case ignored) the modifier block is cleared and MIDI content gets the
    // default settings: 64 voices, strict voice assignment as strict_checked, every track
    // audible. Returns true when the content is loaded and playable.
    // A modifier file (".mod", letter case ignored) loads the MIDI file it names and then
    // applies its settings; current_path stays the modifier file. A modifier file that is not
    // a valid block or names a missing file loads nothing and leaves load_message.
    bool load_content(const std::string& path);
    // Why the last load of a modifier file failed, empty otherwise: the window shows it.
    const std::string& load_message() const { return load_message_; }
    // The content file played: the MIDI file of a modifier file, else current_path.
    const std::string& content_path() const { return content_path_; }
    // Destroys the instance and forgets the tracks (the playlist became empty).
    void unload();

    bool loaded() const { return session_.loaded(); }
    CodecInstance* instance() const { return session_.instance(); }
    bool is_midi() const { return session_.loaded() && session_.codec_index() == CODEC_INDEX_MIDI; }
    // The MIDI player of loaded MIDI content, else null.
    MidiPlayer* player() const;
    // Whether the last successful load of MIDI content saw its SP-MIDI limit lowered.
    bool sp_midi_lowered() const { return sp_midi_lowered_; }
    // The MIP table the content's first block left (the "SP-MIDI" page lists it).
    const MipEntry* sp_midi_table() const { return sp_midi_table_; }
    const std::string& current_path() const { return current_path_; }
    // Whether the last load opened its file (file_size is then that file's size).
    bool file_opened() const { return file_opened_; }
    uint32_t file_size() const { return file_size_; }
    uint32_t duration_ms() const { return duration_ms_; }
    // One entry per track line (at most 24) of the loaded content.
    const std::vector<TrackInfo>& tracks() const { return tracks_; }
    const ModifierBlock& modifier_block() const { return modifier_block_; }

    // Modifier files.

    // Fills the modifier block from the current settings, for a modifier file at
    // modifier_path. False (block unchanged) without MIDI content or when the content's name
    // cannot be recorded.
    bool fill_modifier_block(const std::string& modifier_path, std::string& error);
    // Whether leaving the current content must offer to save: the current path is a modifier
    // file, MIDI content is loaded, and the block filled from the settings differs from the
    // file's first 536 bytes or the file cannot be read in full.
    bool modifier_changed();
    // Fills the block and writes it to path in one step; path then becomes the current path.
    bool save_modifier(const std::string& path, std::string& error);

    // Player settings; each does nothing without MIDI content.

    // The state of the "Strict voice assign." check box, applied to the player at once and
    // to MIDI content loaded later.
    void set_strict_checked(bool checked);
    bool strict_checked() const { return strict_checked_; }
    // The polyphony field's text changed. The number read from it (at most 100 characters,
    // its leading decimal digits) is limited to 1 … 64 and becomes the limit; slots above the
    // old limit return to idle when the limit rises, so that the newly admitted voices start
    // empty. Returns the text the field must show instead of its own (empty: keep it).
    std::string polyphony_typed(const std::string& text);
    // The polyphony spin moved by steps (+1 up): the value the field is to show, the limit
    // plus steps within 1 … 64, or 0 without MIDI content.
    uint8_t polyphony_stepped(int steps) const;
    uint8_t max_voices() const;
    // Reset: 64 voices and every track's settings record cleared and audible.
    void reset_settings();

    // Track settings of track i (a line of the loaded MIDI content).
    TrackSettingsRef track_settings(int i);
    void set_track_audible(int i, bool audible);
    // Solo clicked on line a (see SoloState).
    void solo_click(int a);
    const SoloState& solo() const { return solo_; }

    // Figures.

    // Position and tempo as the codec answers them; 0 without content.
    uint32_t position_ms() const;
    uint32_t tempo_bpm() const;
    // The current polyphony (voices sounding among the first max_voices; 0 for other
    // content), which also raises the peak.
    uint8_t observe_polyphony();
    // The peak since the last call; it restarts at 0.
    uint8_t take_peak_polyphony();
    // What line i shows on the next refresh.
    TrackRefresh track_refresh(int i) const;

    // "Varnel MCU MIDI Simulator <version> - [<bank>]", with "[<path in lower case>]" after it
    // once a load succeeded.
    std::string title() const;

  private:
    void forget_tracks();

    BankImage bank_;
    std::string bank_name_;
    ContentSession session_;
    std::string current_path_;
    std::string title_path_;
    bool file_opened_ = false;
    uint32_t file_size_ = 0;
    uint32_t duration_ms_ = 0;
    bool sp_midi_lowered_ = false;
    MipEntry sp_midi_table_[MIDI_MIP_ENTRIES] = {};
    std::vector<TrackInfo> tracks_;
    ModifierBlock modifier_block_ = {};
    std::string bank_path_;
    std::string content_path_;
    std::string load_message_;
    std::string modifier_name_; /* the content name the current modifier file records */
    bool strict_checked_ = false;
    uint8_t peak_polyphony_ = 0;
    SoloState solo_;
};

// The playlist entry to select and load after entry `removed` (-1: none was selected) went,
// leaving `remaining` entries: the one before it, or the first; -1 when the list is empty.
int playlist_next_after_removal(int removed, int remaining);

// The path in lower case (ASCII letters), as the window title and the extension tests use it.
std::string lower_case(const std::string& text);

} // namespace kestrel
