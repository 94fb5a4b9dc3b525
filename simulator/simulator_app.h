// The application: shows the main window and ends when it closes. Files named on the command
// line (kestrel FILE...) go into the playlist and the first is loaded.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QApplication>

namespace kestrel {

class SimulatorApp final : public QApplication {
    Q_OBJECT

  public:
    SimulatorApp(int& argc, char** argv);
    // Runs the main window until it closes; the exit status.
    int run();
};

} // namespace kestrel
