// SPDX-License-Identifier: GPL-2.0-or-later
#include "simulator/simulator_app.h"

#include "simulator/simulator_dlg.h"
#include "simulator/simulator_icon.h"

namespace kestrel {

SimulatorApp::SimulatorApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName("Kestrel");
    setApplicationVersion("1.0");
    setWindowIcon(simulator_icon());
}

int SimulatorApp::run() {
    SimulatorDlg dialog;
    dialog.show();
    const QStringList files = arguments().mid(1);
    if (!files.isEmpty())
        dialog.AddFilesToPlaylist(files);
    return exec();
}

} // namespace kestrel
