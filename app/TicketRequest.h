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
TTicketOutcome RequestTicket(TIBDataSet &lista, bool prioridade, QObject *reportOwner);

struct TResetOutcome {
    int listed = 0; // counters in the list when the reset began
    int reset = 0;  // counters set to 0 and committed
    // Set when the reset stopped at a counter another kiosk held: that one
    // and the ones after it keep their numbers.
    std::optional<TTicket> stoppedAt;
    std::optional<EIBInterBaseError> lockError;
    TCounterWait wait;
};

// Sets the number of every counter listed in Dados->GUICHE to 0, one commit
// each, in list order; the last listed counter is current afterwards.
// outcome says how far it got, also when an error ends it.
void ResetCounters(TResetOutcome &outcome);

// For tests and measurements: runs at moments of a request. "started": the
// request begins; "held": the ticket is in the printer's queue, held, and
// nothing is committed; "committed": the commit returned, the ticket not yet
// released (an exception thrown there stands for the commit's answer lost on
// the way); "released": CUPS answered the release.
std::function<void(const char *moment)> &TicketRequestProbe();

// Longest a request waits for a counter that another kiosk holds: the
// billing transaction's lock time-out.
constexpr std::chrono::milliseconds kCounterBusyWait = TSGBD::EsperaPorTrava;
