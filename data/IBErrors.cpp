/*
 * Turns the layer's own check codes into their fixed English texts and into exceptions.
 * clientErrorText scans the table for the code and fills in the argument, clientError wraps that
 * text in an EIBClientError, and raiseClientError throws it.
 */
#include "data/IBErrors.h"

namespace {

// One row of the message table: a check code and its text, which may hold one "%s" placeholder.
struct ClientErrorEntry {
    ClientError code;
    const char *text;
};

// The layer's messages are English and must read exactly like this.
constexpr ClientErrorEntry kClientErrors[] = {
    {ClientError::LibraryNotFound,
     "InterBase library %s not found in the path. Please install InterBase to use this functionality"},
    {ClientError::DatabaseNameMissing, "Database name is missing"},
    {ClientError::DatabaseOpen, "Cannot perform operation -- DB is currently open"},
    {ClientError::DatabaseClosed, "Cannot perform operation -- DB is not open"},
    {ClientError::TransactionActive, "Transaction is active"},
    {ClientError::NoDatabasesInTransaction, "No databases are listed in transaction component"},
    {ClientError::TransactionNotActive, "Transaction is not active"},
    {ClientError::DPBConstantUnknown, "DPB Constant (%s) is unknown"},
    {ClientError::TPBConstantUnknown, "TPB Constant (%s) is unknown"},
    {ClientError::SQLDialectInvalid, "SQL Dialect Invalid"},
    {ClientError::DatabaseNotAssigned, "Database not assigned"},
    {ClientError::TransactionNotAssigned, "Transaction not assigned"},
    {ClientError::EmptyQuery, "Empty query"},
    {ClientError::EmptySQLStatement, "Empty SQL Statement"},
    {ClientError::CannotInsert, "Cannot insert into dataset. (No insert query)"},
    {ClientError::CannotUpdate, "Cannot update. (No update query)"},
    {ClientError::CannotDelete, "Cannot delete from dataset. (No delete query)"},
    {ClientError::NotInEditMode, "Not in edit mode"},
    {ClientError::XSQLDAIndexOutOfRange, "XSQLDA index out of range"},
};

} // namespace

QString clientErrorText(ClientError code, const QString &argument)
{
    for (const ClientErrorEntry &entry : kClientErrors) {
        if (entry.code == code) {
            QString text = QString::fromLatin1(entry.text);
            // Only the first "%s" is replaced. A text without one ignores argument, so
            // DatabaseClosed with any argument still reads "Cannot perform operation -- DB is not
            // open".
            const qsizetype at = text.indexOf(QLatin1String("%s"));
            if (at >= 0)
                text.replace(at, 2, argument);
            return text;
        }
    }
    // A code with no entry in the table, such as an integer cast outside the enum, gets this text
    // instead of an error.
    return QStringLiteral("Unknown error");
}

EIBClientError clientError(ClientError code, const QString &argument)
{
    // The check's number becomes SQLCode and IBErrorCode is 0, the pair that marks the layer's own
    // checks. DatabaseNameMissing, for example, raises SQLCode 2.
    return EIBClientError(static_cast<qint32>(code), 0, clientErrorText(code, argument));
}

void raiseClientError(ClientError code, const QString &argument)
{
    throw clientError(code, argument);
}
