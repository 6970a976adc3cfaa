#pragma once
// A ticket request and the counter reset without the window: what they write
// in the billing database, and the outcome that the window turns into a box.
// Nothing here opens a window or a box; Firebird errors leave as exceptions.

#include "config/U_SGBD.h"
#include "data/IBErrors.h"
#include "report/Printers.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QObject;
class TIBDataSet;

// How often, and how long, a request or a reset waited for a counter that
// another kiosk held.
struct TCounterWait {
    int attempts = 0;
    int held = 0; // counters found held by another transaction
    std::chrono::milliseconds waited{0};
};

// The ticket of a request: its counter and, once issued, its number and the
// moment its entry was started (the entry's DATAUSER1), which together name
// the request.
struct TTicket {
    int indice = 0;
    QString apelido;
    int numero = 0;
    bool prioridade = false;
    int guiche = 0; // the counter's number (GUICHE)
    QDateTime iniciado;
};

struct TTicketOutcome {
    enum Kind {
        Issued,         // entry and counter committed, the ticket sent to the printer
        NoCounter,      // the counter list is open and lists no counter
        CounterBusy,    // another kiosk held the counter for the whole wait
        PrinterRefused, // the printer cannot print now, or refused the ticket
        CounterGone,    // the counter's row is no longer in the database
        // The commit was sent and the connection went before its answer: the
        // entry may or may not be stored; the ticket's job waits held.
        CommitUncertain,
    };
    Kind kind = NoCounter;
    TTicket ticket;
    // Issued: the job in the printer's queue (id 0 when no printer is
    // expected). A problem here means the ticket was issued but is still
    // held in the queue.
    TPrintJob job;
    // PrinterRefused: why, naming the printer.
    QString printerProblem;
    // CounterBusy: the last refusal, which names the transaction holding it.
    std::optional<EIBInterBaseError> lockError;
    // CommitUncertain: how the connection was lost.
    std::optional<EIBInterBaseError> lostConnection;
    TCounterWait wait;
};

// Issues a ticket for the counter current in Dados->GUICHE, writing its queue
// entry through lista. The entry and the counter's advance are committed
// together, the counter's row locked from the moment its number is read,
// and the ticket's job waits held in the printer's queue until that commit.
// Whatever ends the request before the commit (an outcome other than Issued,
// or an exception) leaves nothing written, pending, locked or queued. The
// ticket report is created, owned by reportOwner, when it is missing.
// waiting, when given, is told before the request waits for a counter that
// another transaction holds (up to the billing transaction's lock time-out,
// SGBD->EsperaPorTrava); a holder that is a kiosk gone silent is ended (see
// KioskLiveness.h) and the counter waited for once more.
TTicketOutcome RequestTicket(TIBDataSet &lista, bool prioridade, QObject *reportOwner,
                             const std::function<void(const TTicket &)> &waiting = {});

// A counter that the morning reset had already zeroed earlier the same day,
// as recorded in the database: when (the server's clock) and on which machine.
struct TEarlierReset {
    TTicket counter;
    QDateTime momento;
    QString maquina;
};

struct TResetOutcome {
    int listed = 0;              // counters in the list when the reset began
    std::vector<TTicket> zeroed; // set to 0 and committed by this reset, in order
    // Once a day only: counters left alone because they were zeroed earlier
    // today by the morning reset.
    std::vector<TEarlierReset> earlier;
    // Set when the reset stopped at a counter another kiosk held: that one
    // and the ones after it keep their numbers.
    std::optional<TTicket> stoppedAt;
    std::optional<EIBInterBaseError> lockError;
    // The connection went while this counter's zero was being committed: the
    // server may have stored it or not (a later morning reset knows).
    std::optional<TTicket> commitUncertain;
    TCounterWait wait;

    int reset() const { return int(zeroed.size()); }
};

// How often a reset may zero a counter. The window's "Zerar Painel" zeroes
// whenever it is asked; the morning reset (guiche-zerar) zeroes each counter
// at most once a day by the server's clock, recording the zero in
// kResetRecordTable in the same commit, so that a retry after a commit whose
// answer was lost, or a second machine, finds it done and leaves the counter
// alone.
enum class TResetLimit { None, OncePerDay };

// One row per counter and day zeroed by the morning reset (db/guiche.sql).
inline constexpr QLatin1String kResetRecordTable("GUICHE_ZERAMENTO");

// Sets the number of every counter listed in Dados->GUICHE to 0, one commit
// each, in list order; the last listed counter is current afterwards. Each
// counter's row is locked (waiting for another kiosk as a request waits)
// before anything is decided about it. outcome says how far it got, also
// when an error ends it. With OncePerDay and no kResetRecordTable in the
// database, it zeroes nothing and throws an Exception naming the table.
void ResetCounters(TResetOutcome &outcome, TResetLimit limit = TResetLimit::None);

// For tests and measurements: runs at moments of a request. "started": the
// request begins; "held": the ticket is in the printer's queue, held, and
// nothing is committed; "committed": the commit returned, the ticket not yet
// released (an exception thrown there stands for the commit's answer lost on
// the way); "released": CUPS answered the release. And at two moments of
// each counter's reset: "zero written" (its zero, and its day's record when
// once a day, written and not committed) and "zero committed".
std::function<void(const char *moment)> &TicketRequestProbe();

