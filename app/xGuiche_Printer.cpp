// The counter window's printer, watched while idle. A patient at a locked
// kiosk whose printer cannot print learns it from the screen before
// pressing, and a press then is refused at once, with a box that closes by
// itself: nothing is written, no number is taken. Unlocked, the window is
// as it was: the press's own check refuses with its box. Every change is an
// audit line and goes into the kiosk's row for the IT desk.

#include "app/xGuiche.h"

#include "app/AuditTrail.h"
#include "app/PrinterWatch.h"
#include "report/Report.h"
#include "toolkit/Dialogs.h"

#include <QApplication>
#include <QLabel>

#include <algorithm>

namespace {

constexpr int kBannerHeight = 120;

} // namespace

const TPrinterCondition *TGuiche::Printer() const
{
    return m_printerWatch ? &m_printerWatch->Condition() : nullptr;
}

void TGuiche::watchPrinter()
{
    // Prints that go elsewhere (a test's printer lookup) have no queue to watch.
    if (m_printerWatch || !TReport::SystemPrinters())
        return;
    m_printerWatch = new TPrinterWatch(this);
    m_printerWatch->mayLook = [this] {
        // Not inside a request or its printing, and not while a box is up:
        // what the patient reads is not changed under them.
        return !m_busy && !m_inRequest && !toolkit::messageBoxShown() && !QApplication::activeModalWidget();
    };
    m_printerWatch->changed = [this](const TPrinterCondition &now, const TPrinterCondition &before) {
        printerChanged(now, before);
    };
    m_printerWatch->Start();
}

void TGuiche::printerChanged(const TPrinterCondition &now, const TPrinterCondition &before)
{
    TKioskState::Printer &printer = m_state.printer;
    const auto at = TKioskState::Clock::now();
    if (now.problem != before.problem) {
        if (!now.problem.isEmpty())
            audit::printerCannotPrint(now.problem, now.state, now.reasons);
        else if (!before.problem.isEmpty())
            audit::printerCanPrintAgain(
                before.printer, std::chrono::duration_cast<std::chrono::milliseconds>(at - printer.since.value_or(at)));
        printer.since = at;
    }
    printer.name = now.printer;
    printer.state = now.state;
    printer.reasons = now.reasons;
    printer.problem = now.problem;
    noteStateChange();
    showPrinterBanner();
}

bool TGuiche::printerRefusesAtOnce() const
{
    return m_locked && m_printerWatch && !m_printerWatch->Condition().problem.isEmpty();
}

QString TGuiche::refuseForPrinter()
{
    const QString text =
        m_printerWatch->Condition().problem + QStringLiteral("\rNenhuma senha foi impressa: procure o atendimento.");
    MessageDlgTimed(text, mtWarning, Reconnect().refusalShown);
    return text;
}

void TGuiche::showPrinterBanner()
{
    if (!printerRefusesAtOnce()) {
        if (m_printerBanner)
            m_printerBanner->hide();
        return;
    }
    if (!m_printerBanner) {
        m_printerBanner = new QLabel(CheckDBGrid1);
        m_printerBanner->setObjectName(QStringLiteral("ImpressoraParada"));
        m_printerBanner->setAlignment(Qt::AlignCenter);
        m_printerBanner->setWordWrap(true);
        m_printerBanner->setAutoFillBackground(true);
        m_printerBanner->setStyleSheet(
            QStringLiteral("QLabel { background: #b35900; color: white; font: bold 22px 'Arial'; padding: 8px; }"));
        m_printerBanner->setText(QStringLiteral("Este quiosque está sem impressora no momento e não pode emitir "
                                                "senhas.\nPor favor, procure o atendimento."));
    }
    placeBanners();
    m_printerBanner->show();
    m_printerBanner->raise();
}

void TGuiche::placeBanners()
{
    const QWidget *grid = CheckDBGrid1;
    const int height = std::min(kBannerHeight, grid->height());
    int top = 0;
    // The reconnection's banner first, then the printer's under it: a patient
    // sees both.
    if (auto *reconnecting = CheckDBGrid1->findChild<QLabel *>(QStringLiteral("Reconectando"))) {
        reconnecting->setGeometry(0, 0, grid->width(), height);
        if (!reconnecting->isHidden())
            top += height;
    }
    if (m_printerBanner)
        m_printerBanner->setGeometry(0, std::min(top, std::max(0, grid->height() - height)), grid->width(), height);
}
