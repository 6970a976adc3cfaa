/*
 * Rewrites SQL text for the client library and maps column types to field objects. parseParams
 * walks the text once, copying quoted strings, quoted identifiers and both comment styles
 * unchanged. It replaces each ":name" parameter with "?" and collects the names in order of
 * appearance. fieldTypeOf classifies an SQL type by its scale, and createField builds the field
 * object for that class.
 */
#include "data/IBSQLText.h"

#include <ibase.h>

namespace sqltext {

namespace {

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

} // namespace

Parsed parseParams(const QString &text, bool paramCheck)
{
    Parsed out;
    // Without paramCheck the text passes through as it is and no names are collected, so every
    // colon stays in the SQL.
    if (!paramCheck) {
        out.sql = text;
        return out;
    }
    const int n = int(text.size());
    out.sql.reserve(n);
    int i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // Literal or quoted identifier; a doubled quote stays inside.
            int j = i + 1;
            while (j < n) {
                if (text.at(j) == c) {
                    if (j + 1 < n && text.at(j + 1) == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // When the closing quote is missing, j stops at n and mid takes the rest of the text.
            // A colon inside quotes is therefore never read as a parameter.
            out.sql += text.mid(i, j - i + 1);
            i = j + 1;
        } else if (c == QLatin1Char('-') && i + 1 < n && text.at(i + 1) == QLatin1Char('-')) {
            // A "--" comment runs up to the newline, which is left for the next pass to copy.
            // Without a newline the comment ends the text.
            int j = int(text.indexOf(QLatin1Char('\n'), i));
            if (j < 0)
                j = n;
            out.sql += text.mid(i, j - i);
            i = j;
        } else if (c == QLatin1Char('/') && i + 1 < n && text.at(i + 1) == QLatin1Char('*')) {
            int j = int(text.indexOf(QLatin1String("*/"), i + 2));
            j = j < 0 ? n : j + 2;
            out.sql += text.mid(i, j - i);
            i = j;
        } else if (c == QLatin1Char(':') && i + 1 < n &&
                   (isNameChar(text.at(i + 1)) || text.at(i + 1) == QLatin1Char('"'))) {
            int j = i + 1;
            QString name;
            // A quoted name such as :"My Param" keeps the text between the quotes exactly, case
            // and spaces included. Without a closing quote it takes the rest of the text.
            if (text.at(j) == QLatin1Char('"')) {
                const int end = int(text.indexOf(QLatin1Char('"'), j + 1));
                const int stop = end < 0 ? n : end;
                name = text.mid(j + 1, stop - j - 1);
                j = end < 0 ? n : end + 1;
            } else {
                while (j < n && isNameChar(text.at(j)))
                    ++j;
                // For "where id = :id and x = 1", names is ["id"] and sql is "where id = ? and x =
                // 1". A name used twice gives two entries and two markers.
                name = text.mid(i + 1, j - i - 1);
            }
            out.names << name;
            out.sql += QLatin1Char('?');
            i = j;
        } else {
            out.sql += c;
            ++i;
        }
    }
    return out;
}

TFieldType fieldTypeOf(int sqlType, int scale)
{
    // The low bit of the type marks a nullable column, so clearing it lets both forms match one
    // case.
    switch (sqlType & ~1) {
    // Any nonzero scale maps to ftFloat, as for NUMERIC(9,2), held as SQL_LONG with scale -2.
    case SQL_SHORT: return scale ? ftFloat : ftSmallint;
    case SQL_LONG: return scale ? ftFloat : ftInteger;
    case SQL_INT64: return scale ? ftFloat : ftLargeint;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return ftFloat;
    case SQL_TIMESTAMP: return ftDateTime;
    case SQL_TYPE_DATE: return ftDate;
    case SQL_TYPE_TIME: return ftTime;
    case SQL_TEXT:
    case SQL_VARYING:
    // SQL_NULL, the type of an untyped parameter, is handled as text.
    case SQL_NULL: return ftString;
    case SQL_BLOB: return ftBlob;
    case SQL_BOOLEAN: return ftBoolean;
    default: return ftUnknown;
    }
}

bool fieldTypeFits(TFieldType declared, TFieldType actual)
{
    // Only an exact match fits. A field declared ftInteger for an ftLargeint column does not fit.
    return declared == actual;
}

TField *createField(TFieldType type, bool textBlob)
{
    Q_UNUSED(textBlob);
    switch (type) {
    case ftString: return new TIBStringField;
    case ftSmallint: return new TSmallintField;
    case ftInteger: return new TIntegerField;
    case ftLargeint: return new TLargeintField;
    case ftBoolean: return new TBooleanField;
    case ftFloat: return new TFloatField;
    case ftDate: return new TDateField;
    case ftTime: return new TTimeField;
    case ftDateTime: return new TDateTimeField;
    case ftBlob: return new TBlobField;
    case ftUnknown: break;
    }
    // ftUnknown, and any value outside the switch, gets a plain TField.
    return new TField;
}

} // namespace sqltext
