#pragma once
// Error classes of the dataset layer, and the texts of its own checks.

#include "data/SysUtils.h"

#include <QString>
#include <QtGlobal>

// A field or dataset check failed (no Firebird call involved).
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

// Anything that carries Firebird's pair of codes. SQLCode and IBErrorCode
// are read-only once raised.
class EIBError : public EDatabaseError {
public:
    EIBError(qint32 sqlCode, qint32 ibErrorCode, QString message)
        : EDatabaseError(std::move(message)), m_sqlCode(sqlCode), m_ibErrorCode(ibErrorCode)
    {}

    // For Firebird failures the SQL code derived from the status vector; for
    // the layer's own checks its error number.
    qint32 SQLCode() const { return m_sqlCode; }
    // The first Firebird error code of the status vector; 0 for own checks.
    qint32 IBErrorCode() const { return m_ibErrorCode; }

private:
    qint32 m_sqlCode;
    qint32 m_ibErrorCode;
};

// A call of the client library failed.
class EIBInterBaseError : public EIBError {
public:
    using EIBError::EIBError;
};

// A call of the client library failed with SQL code -551 (no permission).
// Deliberately not a kind of EIBInterBaseError.
class EIBInterBaseRoleError : public EIBError {
public:
    using EIBError::EIBError;
};

// One of the layer's own checks refused the operation.
class EIBClientError : public EIBError {
public:
    using EIBError::EIBError;
};

// Plan errors; part of the family, never raised here.
class EIBPlanError : public EIBError {
public:
    using EIBError::EIBError;
};

// The layer's own checks. The value is the error number carried as SQLCode.
enum class ClientError : qint32 {
    LibraryNotFound = 1, // %s: the client library's file name
    DatabaseNameMissing = 2,
    DatabaseOpen = 3,   // Params or DatabaseName changed while connected
    DatabaseClosed = 4, // transaction started on a closed connection
    TransactionActive = 5,
    NoDatabasesInTransaction = 6,
    TransactionNotActive = 7,
    DPBConstantUnknown = 8, // %s: the parameter name
    TPBConstantUnknown = 9, // %s: the parameter name
    SQLDialectInvalid = 10,
    DatabaseNotAssigned = 11,
    TransactionNotAssigned = 12,
    EmptyQuery = 13,
    EmptySQLStatement = 14,
    CannotInsert = 15,
    CannotUpdate = 16,
    CannotDelete = 17,
    NotInEditMode = 18,
    XSQLDAIndexOutOfRange = 19,
};

// The text of a check, with "%s" replaced by argument when it has one.
QString clientErrorText(ClientError code, const QString &argument = {});
EIBClientError clientError(ClientError code, const QString &argument = {});
[[noreturn]] void raiseClientError(ClientError code, const QString &argument = {});
