// kestrel: the simulator window.
// SPDX-License-Identifier: GPL-2.0-or-later
#include "simulator/simulator_app.h"

int main(int argc, char** argv) {
    kestrel::SimulatorApp app(argc, argv);
    return app.run();
}
