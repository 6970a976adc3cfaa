// The database guard itself: schema in place, file gone afterwards.

#include "support/TempDatabase.h"

#include <QFile>
#include <gtest/gtest.h>

// Checks that the temporary database guard creates the schema, including GUICHE and GUICHELISTA,
// and that its file is gone once the guard leaves scope.
TEST(TempDatabase, CreatesTheSchemaAndRemovesTheFile)
{
    // Declared outside the inner block so the path outlives the guard for the final check.
    QString path;
    {
        testsupport::TempDatabase db;
        path = db.path();
        ASSERT_TRUE(QFile::exists(path));
        db.exec(QStringLiteral("INSERT INTO GUICHE (INDICE, NOME) VALUES (1, 'Recepção');"));
        const QString out =
            testsupport::runIsql(QStringLiteral("SELECT COUNT(*) FROM GUICHE;\nSELECT RDB$RELATION_NAME FROM "
                                                "RDB$RELATIONS WHERE RDB$RELATION_NAME = 'GUICHELISTA';\n"),
                                 {path});
        EXPECT_TRUE(out.contains(QStringLiteral("1")));
        EXPECT_TRUE(out.contains(QStringLiteral("GUICHELISTA")));
    }
    // The guard's destructor ran at the closing brace above.
    EXPECT_FALSE(QFile::exists(path));
}
