#pragma once
// Another attachment holding a counter, as another kiosk in the middle of a
// request or another program does: its uncommitted change keeps the row
// locked until it is rolled back or committed.

#include "data/IBCustomDataSet.h"
#include "data/IBDatabase.h"
#include "support/TempDatabase.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

// A change of one counter held uncommitted by another attachment: its number
// set to numero, or left as it is when none is given.
class HeldCounter {
public:
    HeldCounter(const QString &database, int indice, std::optional<int> numero = std::nullopt,
                const QString &user = QStringLiteral("SYSDBA"), const QString &password = testsupport::serverPassword())
    {
        connection = new TIBDatabase(&owner);
        connection->setLoginPrompt(false);
        connection->setDatabaseName(database);
        connection->Params().assign({QStringLiteral("user_name=") + user, QStringLiteral("password=") + password,
                                     QStringLiteral("lc_ctype=ISO8859_1")});
        transaction = new TIBTransaction(&owner);
        transaction->setDefaultDatabase(connection);
        transaction->Params().assign(
            {QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("nowait")});
        connection->setDefaultTransaction(transaction);
        auto *counter = new TIBDataSet(&owner);
        counter->setDatabase(connection);
        counter->setTransaction(transaction);
        counter->SelectSQL()->Add(QStringLiteral("SELECT INDICE, NUMERO FROM GUICHE WHERE INDICE = %1").arg(indice));
        counter->ModifySQL()->Add(QStringLiteral("UPDATE GUICHE SET NUMERO = :NUMERO WHERE INDICE = :OLD_INDICE"));
        counter->Open();
        counter->Edit();
        TField *field = counter->FieldByName(QStringLiteral("NUMERO"));
        field->setAsInteger(numero.value_or(field->AsInteger()));
        counter->Post();
        counter->Close();
    }
    ~HeldCounter() { release(); }
    HeldCounter(const HeldCounter &) = delete;
    HeldCounter &operator=(const HeldCounter &) = delete;

    // Makes the other attachment's number stored for everyone.
    void commit() { transaction->Commit(); }

    // The attachment that holds it.
    TIBDatabase *Connection() const { return connection; }

    // Rolls back and detaches; an attachment that the server has ended
    // meanwhile is simply let go.
    void release() noexcept
    {
        try {
            if (transaction && transaction->Active())
                transaction->Rollback();
        } catch (...) {
        }
        try {
            if (connection && connection->Connected())
                connection->Close();
        } catch (...) {
        }
    }

private:
    QObject owner;
    TIBDatabase *connection = nullptr;
    TIBTransaction *transaction = nullptr;
};

// Another attachment holds the counter for a while, from a thread of its own,
// while the code under test waits on this one; then it rolls back or commits.
class CounterHeldFor {
public:
    CounterHeldFor(const QString &database, int indice, std::optional<int> numero, std::chrono::milliseconds hold,
                   bool commit = false)
    {
        std::promise<void> holding;
        std::future<void> held = holding.get_future();
        m_worker = std::thread([=, &holding] {
            HeldCounter counter(database, indice, numero);
            holding.set_value();
            std::this_thread::sleep_for(hold);
            if (commit)
                counter.commit();
        });
        held.wait();
    }
    ~CounterHeldFor() { m_worker.join(); }
    CounterHeldFor(const CounterHeldFor &) = delete;
    CounterHeldFor &operator=(const CounterHeldFor &) = delete;

private:
    std::thread m_worker;
};
