// Loading the client library, in a program of its own: the library is loaded
// once per process, so the failure must be seen before any success.

#include "data/IBDatabase.h"

#include <gtest/gtest.h>

TEST(ClientLibrary, AMissingLibraryIsNamedInTheErrorAndLoadingIsRetried)
{
    // This has to run before anything else in the process loads the library. Once loaded it stays
    // loaded, so the missing-file case could not be staged later.
    ASSERT_FALSE(fb::clientLibraryLoaded());
    const QString missing = QStringLiteral("/nonexistent/libfbclient-missing.so.2");
    fb::setClientLibraryFileName(missing);

    TIBDatabase db;
    db.setDatabaseName(QStringLiteral("/tmp/never-opened.fdb"));
    const QString expected =
        QStringLiteral("InterBase library /nonexistent/libfbclient-missing.so.2 not found in the path. "
                       "Please install InterBase to use this functionality");
    struct Step {
        const char *what;
        std::function<void()> action;
    };
    // Assigning a server type and opening a connection both need the library, so each step must
    // raise the same not-found error. A step that returns normally is recorded as a failure and
    // the loop goes on.
    const Step steps[] = {
        {"ServerType assigned", [&] { db.setServerType(QStringLiteral("IBServer")); }},
        {"Open", [&] { db.Open(); }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        try {
            step.action();
            ADD_FAILURE() << "no error";
        } catch (const EIBClientError &e) {
            EXPECT_EQ(e.Message.toStdString(), expected.toStdString());
            // The error is raised on the client side, so the server's error code stays 0.
            EXPECT_EQ(e.SQLCode(), static_cast<qint32>(ClientError::LibraryNotFound));
            EXPECT_EQ(e.IBErrorCode(), 0);
        }
    }
    // Neither failed step changed the object: the server type is still empty and no connection was
    // made.
    EXPECT_EQ(db.ServerType(), QString()) << "a failed assignment keeps the old value";
    EXPECT_FALSE(db.Connected());
    EXPECT_FALSE(fb::clientLibraryLoaded());

    // A file that exists but is no client library fails the same way.
    fb::setClientLibraryFileName(QStringLiteral("libz.so.1"));
    try {
        db.setServerType(QStringLiteral("IBServer"));
        ADD_FAILURE() << "no error";
    } catch (const EIBClientError &e) {
        EXPECT_TRUE(e.Message.startsWith(QStringLiteral("InterBase library libz.so.1 not found")));
    }

    // An empty name selects the default file checked below. This load succeeds, so the earlier
    // failures did not leave loading disabled.
    fb::setClientLibraryFileName(QString());
    db.setServerType(QStringLiteral("IBServer"));
    EXPECT_TRUE(fb::clientLibraryLoaded());
    EXPECT_EQ(fb::clientLibraryFileName(), QStringLiteral("libfbclient.so.2"));
    EXPECT_EQ(db.ServerType(), QStringLiteral("IBServer"));
}
