// The locked kiosk heals a lost connection by itself. Nobody may be at its
// screen for hours, and a patient must not answer the reconnect box: the
// kiosk tries again and again, after pauses that grow up to a limit, says on
// the window that it is reconnecting, and refuses presses meanwhile with a
// box that closes by itself. While connected and idle it checks the
// connection now and then, so that a server that went away and came back
// is noticed before the next patient presses.

#include "app/xGuiche.h"

#include "app/AuditTrail.h"
#include "config/U_SGBD.h"
#include "data/ARQUIVOS.h"
#include "errors/Erro.h"
#include "toolkit/Dialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QSet>
#include <QTimer>

#include <algorithm>

TGuiche::ReconnectTiming &TGuiche::Reconnect()
{
    static ReconnectTiming timing;
    return timing;
}

class TGuiche::Reconnection : public QObject {
public:
    explicit Reconnection(TGuiche &window) : QObject(&window), m_window(window)
    {
        m_banner = new QLabel(window.CheckDBGrid1);
        m_banner->setObjectName(QStringLiteral("Reconectando"));
        m_banner->setAlignment(Qt::AlignCenter);
        m_banner->setWordWrap(true);
        m_banner->setAutoFillBackground(true);
        m_banner->setStyleSheet(
            QStringLiteral("QLabel { background: #b00020; color: white; font: bold 22px 'Arial'; padding: 8px; }"));
        m_banner->setText(QStringLiteral("Sem conexão com o servidor de banco de dados.\n"
                                         "Reconectando automaticamente: aguarde para retirar sua senha."));
        m_banner->hide();
        window.CheckDBGrid1->installEventFilter(this);

        m_retry.setSingleShot(true);
        connect(&m_retry, &QTimer::timeout, this, [this] { attempt(); });
        connect(&m_check, &QTimer::timeout, this, [this] { check(); });
        m_check.start(Reconnect().checkEvery);
        connect(&m_others, &QTimer::timeout, this, [this] { reconnectOther(); });
    }

    bool active() const { return m_active; }

    void lost(const EIBInterBaseError &error)
    {
        if (m_active)
            return;
        m_active = true;
        m_attempts = 0;
        m_pause = Reconnect().firstPause;
        m_since.start();
        audit::connectionLost(error.IBErrorCode(), error.Message);
        m_banner->show();
        m_banner->raise();
        m_window.placeBanners();
        m_retry.start(m_pause);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            m_window.placeBanners();
        return false;
    }

private:
    // Anything but a message box that waits modally (the key dialog at
    // start-up) has the screen; a box shown to the patient does not stop the
    // check or the reconnection.
    static bool otherModalWindow() { return QApplication::activeModalWidget() && !toolkit::messageBoxShown(); }

    void attempt()
    {
        // Due inside a request (its printing lets timers run): right after it.
        if (m_window.m_inRequest || otherModalWindow()) {
            m_retry.start(Reconnect().firstPause);
            return;
        }
        ++m_attempts;
        try {
            // Done once the kiosk's own work can go on: the billing
            // database and the counter list.
            SGBD->ReconectarFatura();
        } catch (...) {
            // Still down: the next attempt after a longer pause.
            m_pause = std::min(m_pause * 2, Reconnect().longestPause);
            m_retry.start(m_pause);
            return;
        }
        m_active = false;
        m_banner->hide();
        m_window.placeBanners();
        audit::connectionBack(m_attempts, std::chrono::milliseconds(m_since.elapsed()));
        m_window.noteReconnected();
        m_window.beat();
        m_window.RecoverHeldTickets();
        // The suite's other databases come back one at a time, when idle.
        m_othersFailed.clear();
        noteOthers();
        m_others.start(Reconnect().firstPause);
    }

    // One of the other databases the reconnection opens, each bounded by the
    // connection's own time limits; one that does not answer is tried again
    // later and said once in the journal, and never keeps the kiosk from
    // issuing tickets.
    void reconnectOther()
    {
        if (m_active || !SGBD) {
            m_others.stop();
            return;
        }
        if (m_window.m_inRequest || m_window.m_busy || otherModalWindow())
            return;
        for (TIBDatabase *other : SGBD->Auxiliares()) {
            if (other->Connected())
                continue;
            try {
                other->Open();
                m_othersFailed.remove(other->objectName());
            } catch (...) {
                if (!m_othersFailed.contains(other->objectName())) {
                    m_othersFailed.insert(other->objectName());
                    audit::otherConnectionNotBack(other->objectName(), ExceptionMessage(std::current_exception()));
                }
                m_others.start(Reconnect().longestPause);
            }
            noteOthers();
            return; // one per turn: the window stays responsive
        }
        m_others.stop();
    }

    // The other databases still away, for the kiosk's row.
    void noteOthers()
    {
        QStringList down = m_othersFailed.values();
        down.sort();
        if (down == m_window.m_state.othersDown)
            return;
        m_window.m_state.othersDown = down;
        m_window.noteStateChange();
    }

    // A query on the idle connection: a server that went away shows now,
    // not at the next patient's press.
    void check()
    {
        if (m_active || m_window.m_inRequest || otherModalWindow())
            return;
        if (!SGBD || !SGBD->Fatura || !SGBD->Fatura->Connected() || !SGBD->TransFatura)
            return;
        if (Dados && Dados->GUICHE && Dados->GUICHE->State() != dsBrowse && Dados->GUICHE->State() != dsInactive)
            return;
        try {
            TIBQuery ping;
            ping.setDatabase(SGBD->Fatura);
            ping.setTransaction(SGBD->TransFatura);
            ping.SQL()->Add(QStringLiteral("SELECT 1 FROM RDB$DATABASE"));
            ping.Open();
            ping.Close();
        } catch (const EIBInterBaseError &e) {
            if (erro::conexaoPerdida(e.IBErrorCode()))
                lost(e);
        } catch (...) {
            // Anything else is not this check's to report: the next action
            // meets it and the exception filter shows it.
        }
    }

    TGuiche &m_window;
    QLabel *m_banner = nullptr;
    QTimer m_retry;
    QTimer m_check;
    QTimer m_others;
    QSet<QString> m_othersFailed; // said in the journal during this outage
    QElapsedTimer m_since;
    std::chrono::milliseconds m_pause{0};
    int m_attempts = 0;
    bool m_active = false;
};

bool TGuiche::Reconnecting() const
{
    return m_reconnection && m_reconnection->active();
}

bool TGuiche::connectionLost(const EIBInterBaseError &error)
{
    if (!m_locked)
        return false;
    if (!m_reconnection)
        m_reconnection = new Reconnection(*this);
    m_reconnection->lost(error);
    return true;
}

QString TGuiche::refuseWhileReconnecting()
{
    const QString text =
        QStringLiteral("O quiosque está sem conexão com o servidor de banco de dados e está se reconectando.\r"
                       "Nenhuma senha foi impressa: aguarde um instante e tente novamente.");
    MessageDlgTimed(text, mtWarning, Reconnect().refusalShown);
    return text;
}

void TGuiche::watchConnection()
{
    if (SGBD && m_hookedModule != SGBD) {
        m_hookedModule = SGBD;
        // Unlocked, connectionLost declines and the reconnect box asks.
        SGBD->ConexaoPerdida = [this](const EIBInterBaseError &error) { return connectionLost(error); };
        SGBD->AposReconectar = [this] {
            noteReconnected();
            RecoverHeldTickets();
        };
    }
    if (m_locked && !m_reconnection)
        m_reconnection = new Reconnection(*this);
}
