// The pieces under the connection: line lists, code pages and the table of
// the layer's own error texts.

#include "data/Classes.h"
#include "data/CodePage.h"
#include "data/IBErrors.h"

#include <gtest/gtest.h>

// Exercises three pieces under the database connection through their public calls only. TStrings
// is driven through Add, setStrings, Insert, Delete, assign and Clear while OnChanging and
// OnChange record the joined lines; it is then checked for index errors, for an OnChanging that
// throws, for text splitting and for name=value lookup. The codepage functions are checked for
// mapping character-set names to code pages and for turning text into bytes and back, including
// characters a code page cannot hold. raiseClientError is checked for each client error's message,
// SQL code and IB error code, and type traits fix which exception classes derive from which.
TEST(TStrings, EditsFireTheEventsAndIndexesAreChecked)
{
    TStrings list;
    QStringList changes;
    QStringList before;
    // OnChanging records the lines before each edit and OnChange the lines after it, joined with
    // '|' so each event gives one comparable string; an empty list joins to an empty QString.
    list.OnChanging = [&](TStrings *sender) { before << sender->lines().join(QLatin1Char('|')); };
    list.OnChange = [&](TStrings *sender) { changes << sender->lines().join(QLatin1Char('|')); };

    list.Add(QStringLiteral("user_name=sysdba"));
    list.Add(QStringLiteral("password=x"));
    list.setStrings(1, QStringLiteral("password=y"));
    list.Insert(0, QStringLiteral("first"));
    list.Delete(0);
    list.assign({QStringLiteral("a"), QStringLiteral("b")});
    list.Clear();
    list.Clear(); // already empty: no change, no event
    // Seven edits change the list and give seven entries, from the first Add to the first Clear,
    // whose entry is the final QString(); the second Clear adds nothing.
    EXPECT_EQ(changes, (QStringList{QStringLiteral("user_name=sysdba"), QStringLiteral("user_name=sysdba|password=x"),
                                    QStringLiteral("user_name=sysdba|password=y"),
                                    QStringLiteral("first|user_name=sysdba|password=y"),
                                    QStringLiteral("user_name=sysdba|password=y"), QStringLiteral("a|b"), QString()}));
    // OnChanging sees the list as it was.
    EXPECT_EQ(before.first(), QString());
    // The last OnChanging fired for the first Clear, while the list still held a and b; the second
    // Clear fired neither event.
    EXPECT_EQ(before.last(), QStringLiteral("a|b"));

    // The list is reset to one line so every case below indexes past a one-element list; each case
    // must leave that line intact and fire no OnChange.
    list.assign({QStringLiteral("only")});
    struct Case {
        const char *what;
        std::function<void()> action;
        const char *message;
    };
    // Each failing call must raise EStringListError with the bad index in its message, as given:
    // list[1] on a one-line list reports (1), and Strings(-1) reports (-1).
    const Case cases[] = {
        {"read past the end", [&] { (void)list[1]; }, "List index out of bounds (1)"},
        {"read before the start", [&] { (void)list.Strings(-1); }, "List index out of bounds (-1)"},
        {"replace a missing line", [&] { list.setStrings(3, QStringLiteral("x")); }, "List index out of bounds (3)"},
        {"delete a missing line", [&] { list.Delete(1); }, "List index out of bounds (1)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared per case so that a change event fired before the throw would fail the isEmpty
        // check below.
        changes.clear();
        try {
            c.action();
            // Reached only if the action returned instead of throwing.
            ADD_FAILURE() << "no error";
        } catch (const EStringListError &e) {
            EXPECT_EQ(e.Message.toStdString(), c.message);
        }
        EXPECT_TRUE(changes.isEmpty());
        EXPECT_EQ(list.lines(), QStringList{QStringLiteral("only")});
    }
}

TEST(TStrings, ARefusingOwnerLeavesTheLinesUnchanged)
{
    // The lines are passed to the constructor, so they are in place before any handler is
    // installed.
    TStrings list({QStringLiteral("user_name=a"), QStringLiteral("password=b")});
    // An OnChanging that throws vetoes the edit: the exception reaches the caller and, as the
    // final check shows, neither the replacement nor the append is applied.
    list.OnChanging = [](TStrings *) { throw Exception(QStringLiteral("refused")); };
    EXPECT_THROW(list.setStrings(0, QStringLiteral("user_name=c")), Exception);
    EXPECT_THROW(list.Add(QStringLiteral("lc_ctype=UTF8")), Exception);
    EXPECT_EQ(list.lines(), (QStringList{QStringLiteral("user_name=a"), QStringLiteral("password=b")}));
}

TEST(TStrings, TextAndNamedValues)
{
    TStrings list;
    // Mixed CRLF, LF and a trailing CR give three lines, because a final line break ends the last
    // line instead of starting an empty fourth one; Text() rejoins them with LF after every line,
    // the last one included.
    list.setText(QStringLiteral("select *\r\nfrom GUICHE\nwhere ATIVO = 'S'\r"));
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Text(), QStringLiteral("select *\nfrom GUICHE\nwhere ATIVO = 'S'\n"));
    // An empty middle line is kept, and a text with no final break adds no empty line at the end.
    list.setText(QStringLiteral("a\n\nb"));
    EXPECT_EQ(list.lines(), (QStringList{QStringLiteral("a"), QString(), QStringLiteral("b")}));

    // Name lookup ignores case and splits only at the first '=', so PASSWORD=x=y has the value
    // x=y; a line without '=' has no name and is never matched.
    list.assign({QStringLiteral("user_name=sysdba"), QStringLiteral("PASSWORD=x=y"), QStringLiteral("bare")});
    EXPECT_EQ(list.IndexOfName(QStringLiteral("password")), 1);
    EXPECT_EQ(list.Values(QStringLiteral("Password")), QStringLiteral("x=y"));
    EXPECT_EQ(list.IndexOfName(QStringLiteral("bare")), -1);
    // A name that is not present yields an empty value, not an error.
    EXPECT_EQ(list.Values(QStringLiteral("lc_ctype")), QString());
}

TEST(CodePage, CharacterSetNamesAndConversions)
{
    struct NameCase {
        const char *name;
        int codePage;
    };
    // Names match without regard to case; NONE, WIN1250 and the empty string all fall back to
    // SystemDefault.
    for (const NameCase c : {NameCase{"ISO8859_1", codepage::Latin1}, NameCase{"iso8859_1", codepage::Latin1},
                             NameCase{"WIN1252", codepage::Windows1252}, NameCase{"UTF8", codepage::Utf8},
                             NameCase{"NONE", codepage::SystemDefault}, NameCase{"WIN1250", codepage::SystemDefault},
                             NameCase{"", codepage::SystemDefault}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(codepage::fromCharSetName(QString::fromLatin1(c.name)), c.codePage);
    }
    // SystemDefault equals Windows1252, so the fallback names encode as Windows-1252.
    EXPECT_EQ(codepage::SystemDefault, codepage::Windows1252);

    struct Case {
        QString text;
        int codePage;
        QByteArray bytes;
        QString decoded; // what the bytes read back as
    };
    // Each case encodes text and then decodes the bytes; decoded differs from text only where a
    // character has no byte in the code page and becomes '?'. Latin-1 and Windows-1252 agree on ç
    // and ã, but only Windows-1252 holds € and the typographic quotes. A character outside the
    // set, even an emoji made of two UTF-16 units, becomes a single '?'. The byte literal is split
    // after \x93 because the 'a' that follows would otherwise be read as part of the hex escape.
    const Case cases[] = {
        {QStringLiteral("Recepção"), codepage::Latin1, QByteArray("Recep\xe7\xe3o"), QStringLiteral("Recepção")},
        {QStringLiteral("Recepção"), codepage::Windows1252, QByteArray("Recep\xe7\xe3o"), QStringLiteral("Recepção")},
        {QStringLiteral("Recepção"), codepage::Utf8, QByteArray("Recep\xc3\xa7\xc3\xa3o"), QStringLiteral("Recepção")},
        {QStringLiteral("€ “aspas” – Œœ Ÿ ™"), codepage::Windows1252,
         QByteArray("\x80 \x93"
                    "aspas\x94 \x96 \x8c\x9c \x9f \x99"),
         QStringLiteral("€ “aspas” – Œœ Ÿ ™")},
        {QStringLiteral("€"), codepage::Latin1, QByteArray("?"), QStringLiteral("?")},
        {QStringLiteral("Ωx"), codepage::Windows1252, QByteArray("?x"), QStringLiteral("?x")},
        {QString::fromUtf8("\xf0\x9f\x98\x80"), codepage::Windows1252, QByteArray("?"), QStringLiteral("?")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " in " + std::to_string(c.codePage));
        EXPECT_EQ(codepage::encode(c.text, c.codePage), c.bytes);
        EXPECT_EQ(codepage::decode(c.bytes, c.codePage), c.decoded);
    }

    // Every byte of Windows-1252 reads as one character and writes back the same.
    QByteArray all;
    // All 256 byte values are decoded and encoded again. Bytes with no assigned character, such as
    // 0x81, pass through as the code point of the same value, which keeps the round trip
    // one-to-one.
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString decoded = codepage::decodeWindows1252(all);
    ASSERT_EQ(decoded.size(), 256);
    EXPECT_EQ(codepage::encodeWindows1252(decoded), all);
    EXPECT_EQ(decoded.at(0x80), QChar(0x20AC));
    EXPECT_EQ(decoded.at(0x81), QChar(0x81));
    EXPECT_EQ(decoded.at(0xE7), QChar(0xE7));
}

TEST(ClientErrors, EveryCheckHasItsTextAndNumber)
{
    struct Case {
        ClientError code;
        const char *argument;
        const char *text;
    };
    // argument fills the parentheses in the messages that have them, for example
    // DPBConstantUnknown with usr gives 'DPB Constant (usr) is unknown'; nullptr is passed as an
    // empty QString.
    const Case cases[] = {
        {ClientError::LibraryNotFound, "libfbclient.so.2",
         "InterBase library libfbclient.so.2 not found in the path. Please install InterBase to use this "
         "functionality"},
        {ClientError::DatabaseNameMissing, nullptr, "Database name is missing"},
        {ClientError::DatabaseOpen, nullptr, "Cannot perform operation -- DB is currently open"},
        {ClientError::DatabaseClosed, nullptr, "Cannot perform operation -- DB is not open"},
        {ClientError::TransactionActive, nullptr, "Transaction is active"},
        {ClientError::NoDatabasesInTransaction, nullptr, "No databases are listed in transaction component"},
        {ClientError::TransactionNotActive, nullptr, "Transaction is not active"},
        {ClientError::DPBConstantUnknown, "usr", "DPB Constant (usr) is unknown"},
        {ClientError::TPBConstantUnknown, "rd", "TPB Constant (rd) is unknown"},
        {ClientError::SQLDialectInvalid, nullptr, "SQL Dialect Invalid"},
        {ClientError::DatabaseNotAssigned, nullptr, "Database not assigned"},
        {ClientError::TransactionNotAssigned, nullptr, "Transaction not assigned"},
        {ClientError::EmptyQuery, nullptr, "Empty query"},
        {ClientError::EmptySQLStatement, nullptr, "Empty SQL Statement"},
        {ClientError::CannotInsert, nullptr, "Cannot insert into dataset. (No insert query)"},
        {ClientError::CannotUpdate, nullptr, "Cannot update. (No update query)"},
        {ClientError::CannotDelete, nullptr, "Cannot delete from dataset. (No delete query)"},
        {ClientError::NotInEditMode, nullptr, "Not in edit mode"},
        {ClientError::XSQLDAIndexOutOfRange, nullptr, "XSQLDA index out of range"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        try {
            raiseClientError(c.code, c.argument ? QString::fromLatin1(c.argument) : QString());
            ADD_FAILURE() << "nothing raised";
        } catch (const EIBClientError &e) {
            EXPECT_EQ(e.Message.toStdString(), c.text);
            // The SQL code of a client error is the enum value itself and must lie in 0..127, and
            // the IB error code stays 0.
            EXPECT_EQ(e.SQLCode(), static_cast<qint32>(c.code));
            EXPECT_GE(e.SQLCode(), 0);
            EXPECT_LE(e.SQLCode(), 127);
            EXPECT_EQ(e.IBErrorCode(), 0);
        }
    }
}

// The family tree that the exception filter relies on.
TEST(ClientErrors, ClassFamily)
{
    // These checks fix the catch order the error filter depends on: a role error is an EIBError
    // but not an EIBInterBaseError, so a handler for the latter does not catch it, and neither is
    // a client error.
    EXPECT_TRUE((std::is_base_of_v<EDatabaseError, EIBError>));
    EXPECT_TRUE((std::is_base_of_v<EIBError, EIBInterBaseError>));
    EXPECT_TRUE((std::is_base_of_v<EIBError, EIBInterBaseRoleError>));
    EXPECT_FALSE((std::is_base_of_v<EIBInterBaseError, EIBInterBaseRoleError>));
    EXPECT_FALSE((std::is_base_of_v<EIBInterBaseError, EIBClientError>));
    EXPECT_TRUE((std::is_base_of_v<EIBError, EIBPlanError>));
    EXPECT_TRUE((std::is_base_of_v<Exception, EDatabaseError>));
}
