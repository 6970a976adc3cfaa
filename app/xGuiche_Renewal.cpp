// The counter window renews the billing transactions at quiet moments, so
// that a kiosk running for weeks never holds back the shared database.

#include "app/xGuiche.h"

#include "app/TransactionRenewal.h"
#include "config/U_SGBD.h"
#include "data/ARQUIVOS.h"
#include "toolkit/Dialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

TGuiche::RenewalTiming &TGuiche::Renewal()
{
    static RenewalTiming timing;
    return timing;
}

// Notes every action on the window and, once a second, renews the
// transactions when it is time and nothing is going on.
class TGuiche::QuietRenewal : public QObject {
public:
    explicit QuietRenewal(TGuiche &window) : QObject(&window), m_window(window)
    {
        m_sinceAction.start();
        m_sinceRenewal.start();
        m_sinceRecovery.start();
        qApp->installEventFilter(this);
        connect(&m_tick, &QTimer::timeout, this, [this] { tick(); });
        m_tick.start(250);
    }
    ~QuietRenewal() override { qApp->removeEventFilter(this); }

    void acted()
    {
        m_sinceAction.restart();
        m_acted = true;
        m_failed = false;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::KeyPress:
        case QEvent::Wheel:
            if (auto *widget = qobject_cast<QWidget *>(watched); widget && widget->window() == &m_window)
                acted();
            break;
        default: break;
        }
        return false;
    }

private:
    bool due() const
    {
        const RenewalTiming &timing = Renewal();
        const auto since = [](const QElapsedTimer &t) { return std::chrono::milliseconds(t.elapsed()); };
        if (since(m_sinceRenewal) >= timing.whileIdle)
            return true;
        return m_acted && (since(m_sinceAction) >= timing.afterAction || since(m_sinceRenewal) >= timing.whileActive);
    }

    // Nothing under way that a renewal could disturb: no request or reset, no
    // box, no value being typed or edited.
    bool quiet(const QList<TIBTransaction *> &transactions) const
    {
        if (m_window.m_busy || m_window.Reconnecting() || toolkit::messageBoxShown() ||
            QApplication::activeModalWidget())
            return false;
        if (m_window.CheckDBGrid1 && m_window.CheckDBGrid1->EditorMode())
            return false;
        for (TIBTransaction *transaction : transactions)
            if (!RenewalQuiet(Application, transaction))
                return false;
        return true;
    }

    void tick()
    {
        // A held ticket whose request may still commit is looked at again
        // now and then: each look may wait for its counter's lock.
        if (m_window.m_heldUnsettled && m_sinceRecovery.elapsed() >= (m_window.m_heldCupsAway ? 2000 : 30000) &&
            SGBD && SGBD->TransFatura &&
            quiet({SGBD->TransFatura})) {
            m_sinceRecovery.restart();
            m_window.RecoverHeldTickets();
        }
        // A failed renewal is reported once; the next one waits for an action.
        if (m_failed || !SGBD || !Application || !due())
            return;
        QList<TIBTransaction *> transactions;
        for (TIBTransaction *transaction : SGBD->findChildren<TIBTransaction *>())
            if (transaction->Active())
                transactions.append(transaction);
        if (!quiet(transactions))
            return;
        TCheckDBGrid *grid = m_window.CheckDBGrid1;
        const int topRow = grid ? grid->TopRow() : 0;
        const int column = grid ? grid->SelectedIndex() : 0;
        try {
            for (TIBTransaction *transaction : transactions)
                RenewTransaction(Application, transaction);
        } catch (...) {
            m_failed = true;
            m_acted = false;
            Application->HandleException(&m_window, std::current_exception());
        }
        if (grid) {
            grid->setSelectedIndex(column);
            grid->setTopRow(topRow);
        }
        m_sinceRenewal.restart();
        m_acted = false;
    }

    TGuiche &m_window;
    QTimer m_tick;
    QElapsedTimer m_sinceAction;
    QElapsedTimer m_sinceRenewal;
    QElapsedTimer m_sinceRecovery;
    bool m_acted = false;
    bool m_failed = false;
};

void TGuiche::noteAction()
{
    if (!m_renewal)
        m_renewal = new QuietRenewal(*this);
    m_renewal->acted();
}
