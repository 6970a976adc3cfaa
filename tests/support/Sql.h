#pragma once
// Statements for the tests themselves: run on a connection's own attachment
// and transaction through the client library's owners, never through a
// dataset, so they show what is stored whatever the datasets do. Failures
// raise as the dataset layer raises them.

#include <QString>
#include <QStringList>

class TIBDatabase;
class TIBTransaction;

namespace testsupport {

// Runs sql once in the transaction (DDL too).
void execSql(TIBDatabase &db, TIBTransaction &tr, const QString &sql);

// The first column of every row as text: a text column as it is stored (a
// CHAR with its padding), any other type as the server writes it; NULL reads
// "<null>".
QStringList selectColumn(TIBDatabase &db, TIBTransaction &tr, const QString &sql);

} // namespace testsupport
