// SPDX-License-Identifier: GPL-2.0-or-later
#include "simulator/bank_import.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "host/bank_file.h"

namespace kestrel {

// File-dialog filter in Qt's format: entries are separated by ";;", and each gives a label with
// its patterns in parentheses.
const char BANK_IMPORT_FILTER[] = "DLS1 Files (*.dls);;DLS Level 2 Files (*.dls *.dls2);;"
                                  "SoundFont 2 Files (*.sf2);;All Files (*)";

// Returns the absolute path of the first executable file called name, looking first beside the
// application and then in ../tools relative to it; returns an empty string when neither exists.
QString companion_program(const QString& name) {
    const QDir own(QCoreApplication::applicationDirPath());
    for (const QString& candidate : {own.filePath(name), own.filePath("../tools/" + name)}) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
    }
    return QString();
}

// A path for a single-quoted shell word: every ' closes the quotes, is escaped and reopens them.
static QByteArray shell_quoted(const QString& path) {
    // Example: a path a'b becomes 'a'\''b', which the shell reads back as a'b.
    QByteArray bytes = QFile::encodeName(path);
    bytes.replace("'", "'\\''");
    return "'" + bytes + "'";
}

// Merged channels send the converter's error output through read_output as well, so it also
// reaches progress and last_line_.
BankImport::BankImport(const QString& startup_dir, const QString& converter, QObject* parent)
    : QObject(parent), startup_dir_(startup_dir), converter_(converter) {
    process_.setProcessChannelMode(QProcess::MergedChannels);
    connect(&process_, &QProcess::readyReadStandardOutput, this, &BankImport::read_output);
    connect(&process_, &QProcess::finished, this, &BankImport::process_finished);
    connect(&process_, &QProcess::errorOccurred, this, &BankImport::process_error);
}

// A converter still running is killed, and the destructor waits for it to exit before process_ is
// destroyed.
BankImport::~BankImport() {
    if (running()) {
        process_.kill();
        process_.waitForFinished();
    }
}

// Returns true once the process is launched; a launch failure arrives later through finished.
// error is set only when false is returned.
bool BankImport::start(const QString& source, QString& error) {
    if (running()) {
        error = "A sound bank import is already running.";
        return false;
    }
    if (converter_.isEmpty()) {
        error = "The sound bank converter " BANK_CONVERTER_NAME " is not installed beside Kestrel.";
        return false;
    }
    const QFileInfo info(source);
    source_name_ = info.fileName();
    // The new bank goes beside the source, under the name bank_file_name derives from the source's
    // file name.
    new_bank_path_ = info.absoluteDir().filePath(
        QFile::decodeName(bank_file_name(QFile::encodeName(source_name_).toStdString()).c_str()));

    const QString command_path = QDir(startup_dir_).filePath(COMMAND_FILE_NAME);
    QSaveFile command(command_path);
    if (command.open(QIODevice::WriteOnly)) {
        command.write("#!/bin/sh\n"
                      "# Kestrel's sound bank import: converts the file named by the first argument into\n"
                      "# the bank file named by the second, in the current directory.\n");
        // Only the converter's path is embedded in the script; the shell quotes the two file names
        // itself as "$1" and "$2".
        command.write("exec " + shell_quoted(converter_) + " \"$1\" \"$2\" -EL\n");
    }
    // QSaveFile writes the script in full or not at all, and the execute bits are added to its
    // existing permissions.
    if (!command.isOpen() || !command.commit() ||
        !QFile::setPermissions(command_path, QFile::permissions(command_path) | QFile::ExeOwner |
                                                 QFile::ExeGroup | QFile::ExeOther)) {
        error = "Cannot write the command file " + command_path + ": " + command.errorString();
        return false;
    }

    // Example: "-x.sf2" is passed as "./-x.sf2", so the converter cannot take it for an option.
    const QString source_argument = source_name_.startsWith('-') ? "./" + source_name_ : source_name_;
    pending_.clear();
    last_line_.clear();
    cancelled_ = false;
    image_ = BankImage();
    // Both arguments are bare file names, resolved in the source's directory.
    process_.setWorkingDirectory(info.absolutePath());
    process_.start(command_path, {source_argument, QFileInfo(new_bank_path_).fileName()});
    return true;
}

void BankImport::cancel() {
    if (!running())
        return;
    // The flag makes process_finished report a cancellation instead of the failure the kill
    // causes.
    cancelled_ = true;
    process_.kill();
}

void BankImport::read_output() {
    pending_ += process_.readAllStandardOutput();
    // Each complete line is removed from pending_ once handled; an unterminated tail waits there
    // for more output.
    for (qsizetype end; (end = pending_.indexOf('\n')) >= 0; pending_.remove(0, end + 1)) {
        const QString line = QString::fromLocal8Bit(pending_.left(end)).trimmed();
        if (line.isEmpty())
            continue;
        last_line_ = line;
        emit progress(line);
    }
}

void BankImport::process_error(QProcess::ProcessError error) {
    // A process that failed to start never runs, so process_finished is not reached; this is the
    // only report it gets.
    if (error == QProcess::FailedToStart)
        emit finished(false, "Cannot start the sound bank converter: " + process_.errorString());
}

void BankImport::process_finished(int exit_code, QProcess::ExitStatus status) {
    read_output();
    // A final line without a newline is terminated here, so it still becomes last_line_.
    if (!pending_.trimmed().isEmpty()) {
        pending_ += '\n';
        read_output();
    }
    if (cancelled_) {
        emit finished(false, "The sound bank import was cancelled.");
        return;
    }
    if (status != QProcess::NormalExit || exit_code != 0) {
        QString message = "The sound bank converter failed on " + source_name_;
        if (!last_line_.isEmpty())
            message += ":\n" + last_line_;
        emit finished(false, message);
        return;
    }
    std::string error;
    BankImage image;
    // Loading the written file checks it; on failure image_, bank_name_ and bank_path_ keep their
    // earlier values.
    if (!image.load_file(QFile::encodeName(new_bank_path_).toStdString(), error)) {
        emit finished(false,
                      "The sound bank converter wrote no usable bank: " + QString::fromStdString(error));
        return;
    }
    // The new bank stands: only now does the start-up directory lose its old one.
    const QDir startup(startup_dir_);
    const QString new_bank = QFileInfo(new_bank_path_).canonicalFilePath();
    // Only the first "$*$.wbk" file in name order that is not the new bank itself is removed,
    // compared by canonical path.
    for (const QString& name : startup.entryList({"$*$.wbk"}, QDir::Files, QDir::Name)) {
        if (QFileInfo(startup.filePath(name)).canonicalFilePath() != new_bank) {
            QFile::remove(startup.filePath(name));
            break;
        }
    }
    image_ = std::move(image);
    bank_name_ = source_name_;
    bank_path_ = new_bank_path_;
    emit finished(true, QString());
}

} // namespace kestrel
