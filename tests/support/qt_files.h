// Whole files in and out for the window's tests (Qt paths). A file that cannot be written ends
// the test program: every later step would read a fixture that is not there.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include "support/midi_fixtures.h"

inline QString write_file(const QString& path, const Bytes& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write((const char*)bytes.data(), (qint64)bytes.size()) != (qint64)bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

inline QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
