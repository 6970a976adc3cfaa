// Shared main of the test programs: a QApplication on the offscreen platform
// (set by CTest), then every test, then the client library's orderly shutdown.

#include "data/FBClient.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    fb::shutdownClientLibrary();
    return rc;
}
