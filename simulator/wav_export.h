// "Export WAV...": the loaded content rendered to a WAV file exactly as it plays, by the
// command-line renderer (kestrel-tool render) in a child process. The library keeps process-wide
// state (the shared bank, the activity hook, the allocator's figures) and renders on one thread
// at a time, so the export runs beside playback in a process of its own rather than on a second
// thread of the window's; the result is then by construction what `kestrel-tool render` gives
// with the same settings. The renderer writes a hidden temporary file beside the output, which
// replaces the output only when the whole render succeeded.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "midi/midiplayer.h"

namespace kestrel {

#define RENDER_TOOL_NAME "kestrel-tool"

// The file dialog's filter.
extern const char WAV_EXPORT_FILTER[];

struct ExportSettings {
    QString content;   /* the content file (for a modifier file, the MIDI file it names) */
    QString bank;      /* the bank file the codecs were given */
    bool midi = false; /* MIDI-family content: the player's settings below go to the renderer */
    unsigned polyphony = MIDI_VOICES;
    bool strict = false;
    QList<unsigned> muted;    /* 1-based tracks that are not heard */
    uint32_t duration_ms = 0; /* for the progress figure; 0 when unknown */
};

// The settings a loaded MIDI player plays with: its limit, strict voice assignment and every
// track of the content whose TRACK_AUDIBLE bit is clear (also those a solo silenced).
void export_settings_from_player(MidiPlayer* player, ExportSettings& settings);
// The renderer's arguments for the settings and an output file.
QStringList render_arguments(const ExportSettings& settings, const QString& output);

class WavExport : public QObject {
    Q_OBJECT

  public:
    // tool: the renderer program (companion_program(RENDER_TOOL_NAME)).
    explicit WavExport(const QString& tool, QObject* parent = nullptr);
    ~WavExport() override;

    // Starts rendering into output (a .wav path). False with a message when it cannot start.
    bool start(const ExportSettings& settings, const QString& output, QString& error);
    // Stops the render; the output is left as it was and finished reports the cancel.
    void cancel();
    bool running() const { return process_.state() != QProcess::NotRunning; }

  signals:
    // Milliseconds rendered so far, and the content's duration (0 when unknown).
    void progress(uint32_t rendered_ms, uint32_t duration_ms);
    // The export ended; message says why when it failed.
    void finished(bool ok, const QString& message);

  private:
    void read_output();
    void process_finished(int exit_code, QProcess::ExitStatus status);
    void process_error(QProcess::ProcessError error);
    void fail(const QString& message);

    QString tool_;
    QProcess process_;
    QByteArray pending_;
    QString last_line_;
    QString output_;
    QString temp_;
    uint32_t duration_ms_ = 0;
    bool cancelled_ = false;
};

} // namespace kestrel
