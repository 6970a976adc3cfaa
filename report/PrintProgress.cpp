/*
 * Shows a small dialog that does not take focus, centred on the primary screen, with a label and
 * an endless busy bar; setPage only rewrites the label with the page being printed.
 */
#include "report/PrintProgress.h"

#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

PrintProgressWindow::PrintProgressWindow(const QString &title)
    : QWidget(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(title.isEmpty() ? QStringLiteral("Imprimindo") : title);
    auto *box = new QVBoxLayout(this);
    m_label = new QLabel(QStringLiteral("Imprimindo..."), this);
    box->addWidget(m_label);
    auto *bar = new QProgressBar(this);
    bar->setRange(0, 0); // no page count is known ahead
    box->addWidget(bar);
    setFixedWidth(260);
    adjustSize();
    // Moves its own centre onto the free area's centre; with no primary screen it stays where the
    // window system puts it.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void PrintProgressWindow::setPage(int page)
{
    m_label->setText(QStringLiteral("Imprimindo página %1...").arg(page));
}
