// window_play: the simulator window driven as a user drives it, for the end-to-end test on an
// audio server and for screenshots: the content is added to the playlist, Play is clicked, and
// the program ends when playback stops by itself (or after --seconds).
//
//   window_play [--latency MS] [--null-device] [--seconds S] FILE
//
// --null-device plays on a device without sound that takes a block every 50 ms, for machines
// without an audio output. The window's native id goes to stdout ("window 0x..."), for
// screenshots. Exit status 0 when playback ran, 1 when the content did not load.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include "simulator/control_ids.h"
#include "simulator/simulator_dlg.h"
#include "support/fake_wave_output.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    unsigned latency_ms = 0;
    bool null_device = false;
    int seconds = 0;
    QString file;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); i++) {
        if (args[i] == "--latency" && i + 1 < args.size())
            latency_ms = args[++i].toUInt();
        else if (args[i] == "--null-device")
            null_device = true;
        else if (args[i] == "--seconds" && i + 1 < args.size())
            seconds = args[++i].toInt();
        else if (file.isEmpty() && !args[i].startsWith("--"))
            file = args[i];
        else
            file.clear(), i = (int)args.size();
    }
    if (file.isEmpty()) {
        fprintf(stderr, "usage: window_play [--latency MS] [--null-device] [--seconds S] FILE\n");
        return 2;
    }

    std::unique_ptr<kestrel::WaveOutput> output;
    if (null_device) {
        auto device = std::make_unique<FakeWaveOutput>();
        device->run_every(std::chrono::milliseconds(50));
        output = std::move(device);
    } else {
        output = std::make_unique<kestrel::PortAudioWaveOutput>(latency_ms);
    }
    kestrel::SimulatorDlg dialog(std::move(output));
    dialog.show();
    printf("window 0x%llx\n", (unsigned long long)dialog.winId());
    fflush(stdout);
    dialog.AddToPlaylist(file);
    if (!dialog.model().loaded()) {
        fprintf(stderr, "window_play: %s did not load\n", qPrintable(file));
        return 1;
    }
    QPushButton* play = qobject_cast<QPushButton*>(dialog.control(kestrel::ID_PLAY));
    play->click();

    // Playback stops by itself at the end of the content: Play is unchecked then.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        if (!play->isChecked())
            app.quit();
    });
    watch.start(50);
    if (seconds > 0)
        QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
    return app.exec();
}
