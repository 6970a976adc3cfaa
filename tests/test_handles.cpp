// The count of open client-library handles that every test program checks
// at exit: each kind goes up when the dataset layer opens one and back down
// when it closes or forgets it, and the report names what is still open.

#include "data/IBCustomDataSet.h"
#include "data/IBDatabase.h"
#include "support/TempDatabase.h"

#include <gtest/gtest.h>

namespace {

struct Counts {
    int attachments;
    int transactions;
    int statements;
    int blobs;
    int cursors;
    bool operator==(const Counts &) const = default;
};

void PrintTo(const Counts &c, std::ostream *os)
{
    *os << "{" << c.attachments << " att, " << c.transactions << " tr, " << c.statements << " stmt, " << c.blobs
        << " blob, " << c.cursors << " cursor}";
}

Counts now()
{
    return {fb::openHandles(fb::HandleKind::Attachment), fb::openHandles(fb::HandleKind::Transaction),
            fb::openHandles(fb::HandleKind::Statement), fb::openHandles(fb::HandleKind::Blob),
            fb::openHandles(fb::HandleKind::Cursor)};
}

class HandleCountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(now(), (Counts{0, 0, 0, 0, 0})) << "handles left over before the test";
        db.setLoginPrompt(false);
        db.setDatabaseName(file.path());
        db.Params().assign({QStringLiteral("user_name=SYSDBA"), QStringLiteral("password=embutido"),
                            QStringLiteral("lc_ctype=ISO8859_1")});
        tr.setDefaultDatabase(&db);
        tr.Params().assign({QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("nowait")});
        db.setDefaultTransaction(&tr);
        query.setDatabase(&db);
        query.SQL()->Add(QStringLiteral("SELECT INDICE, APELIDO FROM GUICHE"));
    }

    testsupport::TempDatabase file;
    TIBDatabase db;
    TIBTransaction tr;
    TIBQuery query;
};

TEST_F(HandleCountTest, EachKindIsCountedWhileOpenAndNamedInTheReport)
{
    db.Open();
    EXPECT_EQ(now(), (Counts{1, 0, 0, 0, 0}));
    EXPECT_EQ(fb::openHandlesReport(), QStringLiteral("1 attachment"));

    query.Open(); // starts the transaction, prepares the select, opens its cursor
    const int statements = fb::openHandles(fb::HandleKind::Statement);
    EXPECT_GE(statements, 1);
    EXPECT_EQ(now(), (Counts{1, 1, statements, 0, 1}));
    EXPECT_EQ(fb::openHandlesReport(), QStringLiteral("1 attachment, 1 transaction, %1 statement%2, 1 cursor")
                                           .arg(statements)
                                           .arg(statements == 1 ? QString() : QStringLiteral("s")));

    // A closed dataset closes its cursor but keeps its statements prepared;
    // the end of its transaction releases them.
    query.Close();
    EXPECT_EQ(now(), (Counts{1, 1, statements, 0, 0}));
    tr.Commit();
    EXPECT_EQ(now(), (Counts{1, 0, 0, 0, 0}));

    db.Close();
    EXPECT_EQ(now(), (Counts{0, 0, 0, 0, 0}));
    EXPECT_TRUE(fb::openHandlesReport().isEmpty());
}

// A transaction that ends under an open dataset takes its cursor along;
// one that is retained keeps the dataset, and the cursor, open.
TEST_F(HandleCountTest, TheEndOfTheTransactionUnderAnOpenDatasetReleasesItsCursor)
{
    query.Open();
    ASSERT_EQ(fb::openHandles(fb::HandleKind::Cursor), 1);

    tr.CommitRetaining();
    EXPECT_TRUE(query.Active());
    EXPECT_EQ(fb::openHandles(fb::HandleKind::Cursor), 1);

    tr.Rollback();
    EXPECT_FALSE(query.Active());
    EXPECT_EQ(now(), (Counts{1, 0, 0, 0, 0}));

    // Opened again, read to the end, closed with the connection.
    query.Open();
    query.Last();
    db.Close();
    EXPECT_EQ(now(), (Counts{0, 0, 0, 0, 0}));
}

} // namespace
