// Shared main of the test programs: a QApplication on the offscreen platform
// (set by CTest), then every test, then the client library's orderly shutdown.
// A program that ends with a Firebird handle still open fails: something
// attached, started or prepared it and never let it go.

#include "data/FBClient.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>

#include <unistd.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Each test program is a kiosk of its own: one settling its held tickets
    // at start-up never touches another program's, which share the machine,
    // the user and the printer.
    if (qEnvironmentVariableIsEmpty("GUICHE_QUIOSQUE"))
        qputenv("GUICHE_QUIOSQUE", QByteArray("teste-") + QByteArray::number(qint64(getpid())));
    int rc = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
        // Objects owned by the application go with it, before the check.
    }
    const QString open = fb::openHandlesReport();
    if (!open.isEmpty()) {
        std::fprintf(stderr, "Firebird handles left open at exit: %s\n", qPrintable(open));
        rc = 1;
    }
    fb::shutdownClientLibrary();
    return rc;
}
