// The simulator's logic tests run GoogleTest inside a Qt application object, which the child
// processes and signal waits of the bank import and the WAV export need.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
