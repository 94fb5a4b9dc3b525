// SPDX-License-Identifier: GPL-2.0-or-later
#include "simulator/simulator_app.h"

#include <QSettings>

#include "simulator/simulator_dlg.h"
#include "simulator/simulator_icon.h"

namespace kestrel {

// The organization and application names set here are what a default-constructed QSettings uses to
// find its storage.
SimulatorApp::SimulatorApp(int& argc, char** argv) : QApplication(argc, argv) {
    setOrganizationName("Kestrel");
    setApplicationName("Kestrel");
    setApplicationVersion("1.0");
    setWindowIcon(simulator_icon());
}

// Settings are restored before show() so the saved geometry applies at once; arguments().mid(1)
// skips the program's own name; settings are written only after exec() returns.
int SimulatorApp::run() {
    SimulatorDlg dialog;
    // Size, position, folders, Repeat and recent files are kept between runs.
    QSettings settings;
    dialog.restore_settings(settings);
    dialog.show();
    const QStringList files = arguments().mid(1);
    if (!files.isEmpty())
        dialog.AddFilesToPlaylist(files);
    const int result = exec();
    dialog.save_settings(settings);
    return result;
}

} // namespace kestrel
