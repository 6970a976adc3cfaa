#pragma once
// A ticket request and the real printer queue: each test has a CUPS queue of
// its own (a virtual PDF printer), made this process's default through
// LPDEST, and looks at its jobs from outside.

#include "test_guiche_fixture.h"

#include "app/xPacSenha.h"
#include "report/Printers.h"
#include "support/CupsJobs.h"
#include "toolkit/Dialogs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <cups/cups.h>

#include <map>

namespace ticketprinter {

inline bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

using testsupport::jobsOf;

class TicketPrinterTest : public GuicheTest {
protected:
    void SetUp() override
    {
        GuicheTest::SetUp();
        TReport::SetPrinterLookup({}); // the real default printer
        if (!run(QStringLiteral("lpstat"), {QStringLiteral("-r")}))
            GTEST_SKIP() << "needs CUPS, started by scripts/test";
        if (!run(QStringLiteral("lpadmin"),
                 {QStringLiteral("-p"), queue, QStringLiteral("-E"), QStringLiteral("-v"), QStringLiteral("cups-pdf:/"),
                  QStringLiteral("-P"), QStringLiteral("/usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd")}))
            GTEST_SKIP() << "adding a printer queue needs CUPS administration rights";
        created = true;
        qputenv("LPDEST", queue.toUtf8());
        addCounter(1, QStringLiteral("REC"), 20, QStringLiteral("S"));
    }

    void TearDown() override
    {
        GuicheTest::TearDown();
        qunsetenv("LPDEST");
        cupsSetServer(nullptr);
        if (created) {
            run(QStringLiteral("cancel"), {QStringLiteral("-a"), queue});
            run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), queue});
        }
    }

    void startKiosk()
    {
        createKiosk();
        app->CreateForm(PacSenha);
        showWindow();
    }

    // Waits until the job has left the queue's active states.
    int finalState(int job)
    {
        QDeadlineTimer deadline(30000);
        for (;;) {
            const int state = jobsOf(queue)[job];
            if (state >= IPP_JSTATE_STOPPED || deadline.hasExpired())
                return state;
            QThread::msleep(50);
        }
    }

    int queuedEntries() { return storedValue(QStringLiteral("SELECT COUNT(*) FROM GUICHELISTA")).toInt(); }

    QString refusal(const QString &problem)
    {
        return problem + QStringLiteral("\rNenhuma senha foi impressa.\r"
                                        "Verifique a impressora ou entre em contato com o T.I. (CPD)");
    }

    // A name of its own for every test: finished jobs stay listed under it.
    const QString queue = QStringLiteral("GuicheTeste%1_%2").arg(QCoreApplication::applicationPid()).arg(++tests);
    static inline int tests = 0;
    bool created = false;
};

} // namespace ticketprinter
