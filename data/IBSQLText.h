#pragma once
// Statement text and column typing for the Firebird datasets: named
// parameters turned into the client library's placeholders, and the field
// class that holds each column type.

#include "data/DB.h"

#include <QString>
#include <QStringList>

namespace sqltext {

struct Parsed {
    QString sql;       // ":NAME" replaced by "?"
    QStringList names; // parameter names in order of appearance
};

// A colon followed by a name (or a double-quoted name) marks a parameter,
// outside string literals, quoted identifiers and comments. Without
// paramCheck the text is sent as written.
Parsed parseParams(const QString &text, bool paramCheck);

// The field type of a column of Firebird type sqlType (null flag removed).
TFieldType fieldTypeOf(int sqlType, int scale);
// Whether a declared field of type declared can hold a column of type actual.
bool fieldTypeFits(TFieldType declared, TFieldType actual);
// A new field of the class that holds type (created fields of queries).
TField *createField(TFieldType type, bool textBlob);

} // namespace sqltext
