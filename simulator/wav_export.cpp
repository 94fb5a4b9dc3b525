// SPDX-License-Identifier: GPL-2.0-or-later
#include "simulator/wav_export.h"

#include <stdio.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include "simulator/track_rules.h"

namespace kestrel {

const char WAV_EXPORT_FILTER[] = "WAV Files (*.wav)";

void export_settings_from_player(MidiPlayer* player, ExportSettings& settings) {
    // Fills only the MIDI fields; bank, content and duration are left as they were.
    settings.midi = true;
    settings.polyphony = player->max_voices;
    settings.strict = player->strict_voice_assign != 0;
    settings.muted.clear();
    // Muted tracks are listed 1-based, taken from the audible bit of each loaded track up to
    // MIDI_MAX_TRACKS.
    for (unsigned t = 0; t < player->track_count && t < MIDI_MAX_TRACKS; t++) {
        if (!TrackSettingsRef(player->track_settings[t]).audible())
            settings.muted << t + 1;
    }
}

QStringList render_arguments(const ExportSettings& settings, const QString& output) {
    // For example: render --progress -o out.wav --polyphony 24 --mute 3 song.mid.
    QStringList args = {"render", "--progress", "-o", output};
    if (!settings.bank.isEmpty())
        args << "--bank" << settings.bank;
    // The renderer refuses the player's options for content of other codecs.
    if (settings.midi) {
        args << "--polyphony" << QString::number(settings.polyphony);
        if (settings.strict)
            args << "--strict";
        for (unsigned track : settings.muted)
            args << "--mute" << QString::number(track);
    }
    // Render takes any argument that is no option as INPUT: a name with a leading dash goes as "./-name".
    const QString content = settings.content.startsWith('-') ? "./" + settings.content : settings.content;
    args << content;
    return args;
}

WavExport::WavExport(const QString& tool, QObject* parent) : QObject(parent), tool_(tool) {
    // Merging stderr into stdout lets the renderer's error text reach read_output, where the last
    // line becomes the failure message.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    connect(&process_, &QProcess::readyReadStandardOutput, this, &WavExport::read_output);
    connect(&process_, &QProcess::finished, this, &WavExport::process_finished);
    connect(&process_, &QProcess::errorOccurred, this, &WavExport::process_error);
}

WavExport::~WavExport() {
    // A running render is killed and waited for before its partial temp file is removed.
    if (running()) {
        process_.kill();
        process_.waitForFinished();
    }
    if (!temp_.isEmpty())
        QFile::remove(temp_);
}

// A return of true only means the process was launched. The outcome arrives later through
// finished, including a renderer that fails to start.
bool WavExport::start(const ExportSettings& settings, const QString& output, QString& error) {
    if (running()) {
        error = "An export is already running.";
        return false;
    }
    if (tool_.isEmpty()) {
        error = "The renderer " RENDER_TOOL_NAME " is not installed beside Kestrel.";
        return false;
    }
    const QFileInfo target(output);
    // The temp file is a hidden file in the target's own directory, so the final rename stays in
    // that directory. QTemporaryFile replaces XXXXXX with a unique part.
    QTemporaryFile temp(target.absoluteDir().filePath("." + target.completeBaseName() + ".XXXXXX.wav"));
    // The file must survive this QTemporaryFile going out of scope. It is later either renamed
    // into place or removed by fail.
    temp.setAutoRemove(false);
    if (!temp.open()) {
        error = "Cannot write in " + target.absolutePath() + ": " + temp.errorString();
        return false;
    }
    temp.close();
    temp_ = temp.fileName();
    // An existing output's permissions carry over. A new file gets owner read/write and read for
    // group and others.
    const QFile::Permissions permissions =
        target.exists() ? QFile::permissions(output)
                        : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    QFile::setPermissions(temp_, permissions);
    output_ = target.absoluteFilePath();
    duration_ms_ = settings.duration_ms;
    // Clears the leftovers of any earlier export before the new process starts.
    pending_.clear();
    last_line_.clear();
    cancelled_ = false;
    process_.start(tool_, render_arguments(settings, temp_));
    return true;
}

void WavExport::cancel() {
    if (!running())
        return;
    cancelled_ = true;
    process_.kill();
}

void WavExport::read_output() {
    pending_ += process_.readAllStandardOutput();
    // Each complete line is handled and then dropped from pending_. A partial line stays until the
    // rest of it arrives.
    for (qsizetype end; (end = pending_.indexOf('\n')) >= 0; pending_.remove(0, end + 1)) {
        const QByteArray line = pending_.left(end).trimmed();
        unsigned long long rendered = 0;
        // A "progress N" line is forwarded with N cut to 32 bits. Any other non-empty line is kept
        // as the latest message.
        if (sscanf(line.constData(), "progress %llu", &rendered) == 1)
            emit progress((uint32_t)rendered, duration_ms_);
        else if (!line.isEmpty())
            last_line_ = QString::fromLocal8Bit(line);
    }
}

void WavExport::fail(const QString& message) {
    // Removes the unfinished temp file and clears temp_, so the destructor has nothing left to
    // remove.
    QFile::remove(temp_);
    temp_.clear();
    emit finished(false, message);
}

void WavExport::process_error(QProcess::ProcessError error) {
    // Only FailedToStart is handled here, because no finished signal follows it. Other errors are
    // left to process_finished.
    if (error == QProcess::FailedToStart)
        fail("Cannot start the renderer: " + process_.errorString());
}

void WavExport::process_finished(int exit_code, QProcess::ExitStatus status) {
    // Drains any output still buffered, so the renderer's last line is captured before the result
    // is judged.
    read_output();
    // Cancellation is checked first, since the kill also ends the process abnormally.
    if (cancelled_) {
        fail("The export was cancelled; " + output_ + " was not written.");
        return;
    }
    if (status != QProcess::NormalExit || exit_code != 0) {
        fail("The export failed" + (last_line_.isEmpty() ? QString(".") : ": " + last_line_));
        return;
    }
    // The render takes the output's name only after a clean exit, so a failed or cancelled export
    // leaves an existing output untouched.
    if (::rename(QFile::encodeName(temp_).constData(), QFile::encodeName(output_).constData()) != 0) {
        fail("Cannot write " + output_);
        return;
    }
    // Clearing temp_ keeps the destructor from deleting the file that now carries the output's
    // name.
    temp_.clear();
    emit finished(true, QString());
}

} // namespace kestrel
