#pragma once
// Which kiosks are alive, as the other kiosks can tell. A kiosk that loses
// its power, or freezes, in the middle of a request keeps its counter's row
// locked until the server gives up on its attachment, which by the server's
// TCP keepalive takes about two hours: every press on that counter, on every
// kiosk, would wait and be refused meanwhile. So each kiosk writes a row of
// its own in GUICHEQUIOSQUE every few seconds (its name, the id of its
// billing attachment and the server's time), and a kiosk that waited its
// whole lock time-out for a counter ends the holder's attachment when that
// attachment is a kiosk's whose row has been silent for long enough. An
// attachment without a row of its own (the billing program, an operator's
// tool, SYSDBA) is never ended: a kiosk connected as an administrator sees
// every attachment, and the row is the only thing that says "kiosk".

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <optional>

class EIBInterBaseError;
class TIBDatabase;
class TIBTransaction;

// How often a kiosk says it is alive, and how long a kiosk's row may stay
// silent before its attachment counts as gone.
struct TLivenessTiming {
    std::chrono::milliseconds beatEvery{10000};
    std::chrono::seconds silentAfter{30};
};
TLivenessTiming &LivenessTiming();

// This kiosk's beat, on the billing connection's attachment (whose id the
// other kiosks find holding a counter), in a short transaction of its own
// that never touches a counter.
class TKioskLiveness : public QObject {
public:
    // name: the kiosk's name in its jobs (KioskName()) unless given.
    TKioskLiveness(TIBDatabase *connection, QObject *owner, QString name = {});

    // Writes the row now. False when it could not: the connection down or
    // the database without the table (said once in the journal); the kiosk
    // carries on either way.
    bool Beat() noexcept;

private:
    QPointer<TIBDatabase> m_connection;
    QString m_name;
    TIBTransaction *m_transaction = nullptr;
    bool m_missingTableSaid = false;
};

// An attachment that held a counter and was ended for it.
struct TGoneHolder {
    qint64 attachment = 0;
    QString kiosk;
    qint64 silentSeconds = 0;
};

// After a wait for a counter ended in conflict: when the transaction the
// conflict names belongs to a kiosk whose row has been silent for longer
// than LivenessTiming().silentAfter, ends that attachment (the server rolls
// its transaction back and frees the counter) and says which. Nothing for
// any other holder. Database errors leave as exceptions.
std::optional<TGoneHolder> EndGoneHolder(TIBDatabase *connection, const EIBInterBaseError &conflict);
