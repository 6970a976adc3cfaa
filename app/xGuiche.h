#pragma once
// The counter window: the counters in a check-box grid, and along the bottom
// the two ticket buttons, the reset, the active-only filter and the close
// button. A click on the bare bottom strip locks the window into kiosk mode.
// It also holds Lista, through which every queue entry is written.

#include "app/KioskLiveness.h"
#include "controls/CheckDBGrid.h"
#include "data/DB.h"
#include "data/IBCustomDataSet.h"
#include "report/JobFollow.h"
#include "report/Printers.h"
#include "toolkit/Buttons.h"
#include "toolkit/Dialogs.h"
#include "toolkit/ExtCtrls.h"
#include "toolkit/Forms.h"
#include "toolkit/StdCtrls.h"

class EIBInterBaseError;
class QLabel;
class QTimer;
class TPrinterWatch;
struct TPrinterCondition;
class TSGBD;
struct TTicket;
struct TTicketOutcome;

#include <QPointer>

#include <chrono>
#include <set>

class TGuiche : public TForm {
    Q_OBJECT
public:
    explicit TGuiche(QObject *Owner);
    ~TGuiche() override;

    // Components, in declaration order.
    QPointer<TBitBtn> BitBtn1;
    QPointer<TBitBtn> BitBtn4;
    QPointer<TDataSource> DataSource;
    QPointer<TPanel> Painel;
    QPointer<TIBDataSet> Lista;
    QPointer<TIntegerField> ListaINDICE;
    QPointer<TIntegerField> ListaGUICHE;
    QPointer<TDateTimeField> ListaDATA;
    QPointer<TIntegerField> ListaCODIGOPAC;
    QPointer<TIntegerField> ListaSENHA;
    QPointer<TCheckBox> CheckBox1;
    QPointer<TCheckDBGrid> CheckDBGrid1;
    QPointer<TBitBtn> BitBtn2;
    QPointer<TBitBtn> BitBtn3;
    QPointer<TDateTimeField> ListaDATAUSER1;
    QPointer<TIBStringField> ListaPRIORIDADE;

    // The counter window's own behaviour.
    void FormActivate(QObject *Sender);
    void CheckBox1Click(QObject *Sender);
    void PainelClick(QObject *Sender);
    void BitBtn4Click(QObject *Sender);
    void CheckDBGrid1DrawColumnCell(QObject *Sender, const QRect &Rect, int DataCol, TColumn *Column,
                                    TGridDrawState State);

    // Tickets ("&Imprimir" normal, "&Prioridade" priority) and the reset.
    void BitBtn1Click(QObject *Sender);
    void BitBtn3Click(QObject *Sender);
    void BitBtn2Click(QObject *Sender);
    void ListaAfterInsert(TDataSet *DataSet);
    void ListaAfterPost(TDataSet *DataSet);

    // True from the start of a ticket request or reset until its end
    // (printing included); meanwhile the window takes no input.
    bool Busy() const { return m_busy; }
    // True while a request or a reset works in the billing transaction
    // (from its first statement to its commit and the ticket's release): the
    // connection's check, the reconnection and the liveness beat wait until
    // it ends, even when they come due inside it (the printing lets timers
    // run). Boxes shown before or after that work do not stop them.
    bool InRequest() const { return m_inRequest; }

    // In the kiosk lock, which lasts until the program ends.
    bool Locked() const { return m_locked; }
    // In the lock the kiosk reconnects by itself after a lost connection,
    // with no box that waits for an answer; meanwhile presses are refused.
    bool Reconnecting() const;
    // Pauses between attempts double from the first to the longest; while
    // connected and idle the connection is checked this often.
    struct ReconnectTiming {
        std::chrono::milliseconds firstPause{1000};
        std::chrono::milliseconds longestPause{15000};
        std::chrono::milliseconds checkEvery{5000};
        // How long a refused press's box stays up unless OK is pressed.
        std::chrono::milliseconds refusalShown{10000};
    };
    static ReconnectTiming &Reconnect();

    // How a released ticket is followed to the printer (see printers::TJobFollow).
    static printers::TFollowTiming &PrintFollow();
    // Settles this kiosk's held tickets that an interrupted request left (at
    // the first opening of the list, after each reconnection, and at quiet
    // moments while some stay undecided).
    void RecoverHeldTickets();
    // Locks the window before it is first shown, leaving it as a click on
    // the strip would; the list opens, filtered, when the window activates.
    // The kiosk then stands in the hall: only a counter's choice and the two
    // ticket buttons work (no Ativo tap, no typing into the grid, "Somente
    // Ativos" stays ticked).
    void LockAtStart();

    // When the billing transactions are renewed (see TransactionRenewal.h):
    // at the first quiet moment this long after the last action, or this
    // long after the last renewal while actions keep coming, or while idle.
    struct RenewalTiming {
        std::chrono::milliseconds afterAction{1000};
        std::chrono::milliseconds whileActive{5000};
        std::chrono::milliseconds whileIdle{60000};
    };
    static RenewalTiming &Renewal();

    // What this kiosk reports about itself in its liveness row (see
    // KioskLiveness.h): written at start, a moment after each change, and
    // with every beat.
    const TKioskState &State() const { return m_state; }
    // The default printer as the watch last saw it; none before the first
    // look, or while prints go elsewhere than the system's printers.
    const TPrinterCondition *Printer() const;

protected:
    void InitializeComponents() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class BusyScope;
    class RequestScope;
    class QuietRenewal;
    class Reconnection;

    // The window is created before the connection and data modules: its
    // links to them are made once they exist.
    void bindModules();
    void issueTicket(bool priority);
    void resetCounters();
    void lock(bool listOpen);
    // The lock at start only: the grid read-only, the filter fixed.
    void forPatientsOnly();
    // The lost connection goes to the reconnection (the lock only): true.
    bool connectionLost(const EIBInterBaseError &error);
    // The box of a press refused while reconnecting; returns its text.
    QString refuseWhileReconnecting();
    // After the release: the job followed until it printed or its bytes are
    // at the printer; otherwise one box naming the number says what is known:
    // not sent (cancelled), or sent and not confirmed.
    void followPrinting(const TTicket &ticket, const TPrintJob &job);
    // A held ticket settled later, which nobody waits for at the kiosk:
    // followed by a timer, the audit saying what became of it.
    void followSettled(const TTicket &ticket, const TPrintJob &job);
    // The audit line of a followed ticket; a job not sent whose cancel CUPS
    // did not answer goes to the canceller.
    void noteFollowed(const TTicket &ticket, const TPrintJob &job, const printers::TFollowResult &result,
                      bool settledLater);
    // The commit's answer went with the connection: once reconnected, the
    // entry is looked for and the held ticket printed or cancelled.
    void settleUncertainCommit(const TTicketOutcome &outcome);
    // A box for the patient: in the lock it also closes by itself.
    QString patientBox(const QStringList &lines, TMsgDlgType kind);
    // Once locked: the connection module hands lost connections here, and
    // the idle connection is checked.
    void watchConnection();
    // The request waits for a counter that another kiosk holds: the window
    // says so until the request ends.
    void showWaiting(const TTicket &ticket);
    void hideWaiting();
    // Says, in the database, that this kiosk is alive (see KioskLiveness.h),
    // with its state; never inside the work of a request or reset.
    void beat();
    bool quietForBeat() const;
    // Something in the state changed: written at the next quiet moment.
    void noteStateChange();
    void noteBox(const QString &text);
    // A ticket committed (its number is the patient's).
    void noteIssued(const TTicket &ticket);
    void noteReconnected();

    // The printer watched while idle (xGuiche_Printer.cpp): in the lock, a
    // printer that cannot print puts a banner over the list and presses
    // are refused at once.
    void watchPrinter();
    void printerChanged(const TPrinterCondition &now, const TPrinterCondition &before);
    bool printerRefusesAtOnce() const;
    // The box of a press refused for the printer; returns its text.
    QString refuseForPrinter();
    void showPrinterBanner();
    // The banners at the top of the list, one under the other.
    void placeBanners();

    // An action of the user or of a request: the transactions are renewed
    // once things have been quiet for a moment.
    void noteAction();

    bool m_busy = false;
    bool m_inRequest = false;
    bool m_locked = false;
    bool m_recoveredAtStart = false;
    bool m_heldUnsettled = false; // some held ticket could not be settled yet
    bool m_heldCupsAway = false;  // because CUPS did not answer the last look
    // Jobs this kiosk gave up on before they reached the printer, cancelled
    // once CUPS answers: never to be released. A child of the window.
    printers::TJobCanceller *m_canceller = nullptr;
    QuietRenewal *m_renewal = nullptr;      // a child of the window
    Reconnection *m_reconnection = nullptr; // a child of the window, once locked
    QPointer<TSGBD> m_hookedModule;         // whose lost connections come here
    QLabel *m_waiting = nullptr;            // over the grid while a request waits
    TKioskLiveness *m_liveness = nullptr;   // a child of the window, once the modules exist
    QTimer *m_beat = nullptr;
    QTimer *m_stateWrite = nullptr;         // a change waiting to be written
    TKioskState m_state;
    TPrinterWatch *m_printerWatch = nullptr; // a child of the window, once shown
    QLabel *m_printerBanner = nullptr;      // over the grid, in the lock
};

// The counter window created at start-up; the main window.
extern TGuiche *Guiche;
