// Sound bank import: a DLS file (level 1 or 2) or SoundFont 2 file becomes the bank every codec
// plays, through the converter program.
//
//   1. The command file COMMAND_FILE_NAME is written in the start-up directory: a shell script
//      that runs the converter found beside this program on its first two arguments.
//   2. The command file is started as the program, in the chosen file's folder, with the
//      file's name and the bank file's name ("$" + name + "$.wbk") as arguments. Names travel
//      only as arguments, never through a command line, so no character of them can run a
//      command; a name with a leading dash is passed as "./-name" so that it stays a name.
//   3. Every line the converter reports is handed on while it runs; the caller's thread is
//      never blocked.
//   4. When the converter ends with success and the bank file it wrote reads as a bank (at most
//      512000 bytes), the old bank file in the start-up directory (the first "$*$.wbk" there
//      by name, never the new one) is deleted and the new image is ready to be broadcast.
//      Anything else leaves the old bank file, and the bank the codecs have, as they were.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QObject>
#include <QProcess>
#include <QString>

#include "host/content_session.h"

namespace kestrel {

#define COMMAND_FILE_NAME   "orvo_soundbank_tool.cmd"
#define BANK_CONVERTER_NAME "orvo_soundbank_tool"

// The file dialog's filter: DLS level 1 first, then the other formats the converter reads.
extern const char BANK_IMPORT_FILTER[];

// A program shipped with this one: in the folder of the running program or, for programs in a
// subfolder of the build tree, in the "tools" folder beside it. Empty when neither has it.
QString companion_program(const QString& name);

class BankImport : public QObject {
    Q_OBJECT

  public:
    BankImport(const QString& startup_dir, const QString& converter, QObject* parent = nullptr);
    ~BankImport() override;

    // Writes the command file and starts the converter on source (a path). False with a message
    // when the command file cannot be written or the converter is already running.
    bool start(const QString& source, QString& error);
    // Stops a running converter; finished then reports the import as cancelled.
    void cancel();
    bool running() const { return process_.state() != QProcess::NotRunning; }

    // After a successful import: the new bank's name (the source's file name), its file, and
    // the image read from it (taken by the caller, who broadcasts it).
    const QString& bank_name() const { return bank_name_; }
    const QString& bank_path() const { return bank_path_; }
    BankImage take_image() { return std::move(image_); }

  signals:
    // One line of the converter's report.
    void progress(const QString& line);
    // The import ended; message says why when it failed.
    void finished(bool ok, const QString& message);

  private:
    void read_output();
    void process_finished(int exit_code, QProcess::ExitStatus status);
    void process_error(QProcess::ProcessError error);

    QString startup_dir_;
    QString converter_;
    QProcess process_;
    QByteArray pending_;
    QString last_line_;
    QString source_name_;
    QString new_bank_path_;
    QString bank_name_;
    QString bank_path_;
    BankImage image_;
    bool cancelled_ = false;
};

} // namespace kestrel
