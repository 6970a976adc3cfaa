#pragma once
// Which kiosks are alive, as the other kiosks can tell. A kiosk that loses
// its power, or freezes, in the middle of a request keeps its counter's row
// locked until the server gives up on its attachment, which by the server's
// TCP keepalive takes about two hours: every press on that counter, on every
// kiosk, would wait and be refused meanwhile. So each kiosk writes a row of
// its own in GUICHEQUIOSQUE every few seconds (its id, the id of its billing
// attachment and the server's time), and a kiosk that waited its whole lock
// time-out for a counter ends the holder's attachment when that attachment
// is a kiosk's whose row has been silent for long enough. An attachment
// without a row of its own (the billing program, an operator's tool, SYSDBA)
// is never ended: a kiosk connected as an administrator sees every
// attachment, and the row is the only thing that says "kiosk".
//
// The same row carries what the IT desk needs to see of the kiosk (its
// state, TKioskState), which guiche-estado reads: the row is the only place
// a kiosk in trouble can be seen from before a patient complains.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

class EIBInterBaseError;
class TIBDatabase;
class TIBTransaction;

// How often a kiosk says it is alive, how long a kiosk's row may stay silent
// before its attachment counts as gone, and how soon a change of its state
// is written (the next quiet moment this long after it).
struct TLivenessTiming {
    std::chrono::milliseconds beatEvery{10000};
    std::chrono::seconds silentAfter{30};
    std::chrono::milliseconds writeAfterChange{1000};
};
TLivenessTiming &LivenessTiming();

// This kiosk's key in GUICHEQUIOSQUE: the machine's id (/etc/machine-id,
// which a clone made the systemd way gets anew), followed by "/" and the
// environment's GUICHE_QUIOSQUE where several kiosks share a machine. The
// host name only when the machine has no id. At most 100 characters.
QString KioskId();
// The machine's id as systemd keeps it; empty when there is none.
QString MachineId();

// What this kiosk tells the IT desk about itself. Moments are on the
// kiosk's monotonic clock: the beat turns each into the server's time (its
// CURRENT_TIMESTAMP less the moment's age), so that every time in the row is
// the server's.
struct TKioskState {
    using Clock = std::chrono::steady_clock;
    Clock::time_point startedAt = Clock::now();
    bool locked = false;
    // The billing connection lost and got back since the start; the other
    // databases that did not come back with it.
    int outages = 0;
    std::optional<Clock::time_point> reconnectedAt;
    QStringList othersDown;
    struct Printer {
        QString name;    // the default queue; empty: none
        QString state;   // as a person reads it ("ociosa", "parada"...)
        QStringList reasons;
        QString problem; // empty: it can print
        std::optional<Clock::time_point> since; // of the present problem, or of printing again
    } printer;
    struct Ticket {
        QString counter; // the counter's short name
        int number = 0;
        Clock::time_point at;
    };
    std::optional<Ticket> lastTicket;
    struct Box {
        QString text;
        Clock::time_point at;
    };
    std::optional<Box> lastBox;
};

// This kiosk's beat, on the billing connection's attachment (whose id the
// other kiosks find holding a counter), in a short transaction of its own
// that never touches a counter.
class TKioskLiveness : public QObject {
public:
    // state: what the row says besides the beat (none: the beat alone). name:
    // a kiosk known by that name alone, its id too (another kiosk played by
    // a test); by default this kiosk's id (KioskId) and name (KioskName).
    TKioskLiveness(TIBDatabase *connection, QObject *owner, QString name = {}, const TKioskState *state = nullptr);

    // Writes the row now, with the last daily reset the server records.
    // False when it could not: the connection down or the database without
    // the table (said once in the journal); the kiosk carries on either way.
    // A row found holding another attachment than the one this kiosk last
    // wrote it from is another kiosk's with the same id (an image cloned
    // with its /etc/machine-id): said in the journal, and in the row while
    // it lasts.
    bool Beat() noexcept;

private:
    QString statement() const;
    void write();

    QPointer<TIBDatabase> m_connection;
    QString m_id;
    QString m_name;
    const TKioskState *m_state = nullptr;
    TIBTransaction *m_transaction = nullptr;
    std::optional<qint64> m_ownAttachment; // as this kiosk last wrote it
    std::optional<TKioskState::Clock::time_point> m_sharedSeen;
    bool m_missingTableSaid = false;
    bool m_failureSaid = false; // any other failure, said until a beat succeeds
    bool m_resetUnread = false; // the reset's table could not be read: said once, not asked again
};

// An attachment that held a counter and was ended for it.
struct TGoneHolder {
    qint64 attachment = 0;
    QString kiosk; // its name, or its id when it gave none
    qint64 silentSeconds = 0;
};

// After a wait for a counter ended in conflict: when the transaction the
// conflict names belongs to a kiosk whose row has been silent for longer
// than LivenessTiming().silentAfter, ends that attachment (the server rolls
// its transaction back and frees the counter) and says which. Nothing for
// any other holder. Database errors leave as exceptions.
std::optional<TGoneHolder> EndGoneHolder(TIBDatabase *connection, const EIBInterBaseError &conflict);
