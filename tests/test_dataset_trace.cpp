// What datasets report to the SQL monitor: statement preparation, execution
// with the parameter values, and row fetches, each only under its flag.

#include "test_dataset_fixture.h"

#include "data/SQLMonitor.h"

#include <QTemporaryDir>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace datasettest;

namespace {

// Collects every report arriving on a datagram socket until one holds a text.
QString collectUntil(int fd, const QString &needle)
{
    // Accumulates the reports one datagram per line. It returns whatever has arrived if 10 seconds
    // pass with nothing to read or if recv fails, so a missing marker ends in a failed expectation
    // instead of a hang.
    QString all;
    std::vector<char> buffer(70000);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            return all;
        // On a datagram socket each recv takes exactly one report, and a report longer than the
        // buffer is cut to its size.
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            return all;
        const QString report = QString::fromUtf8(buffer.data(), n);
        all += report + QLatin1Char('\n');
        if (report.contains(needle))
            return all;
    }
}

class DatasetTrace : public BillingTest {};

TEST_F(DatasetTrace, ReportsPreparationExecutionAndFetchesUnderTheirFlags)
{
    // addCounters(2) stocks the table before the socket exists.
    addCounters(2);
    QTemporaryDir dir;
    // The socket lives in a fresh temporary directory, so its path exists only for this test. The
    // zero-initialised address keeps the copied path terminated.
    const QByteArray path = (dir.path() + QStringLiteral("/monitor.sock")).toLocal8Bit();
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // The socket is bound before the monitor is pointed at it, so no report of the first round is
    // sent to an unbound path.
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    sqlmonitor::setSocketPath(QString::fromLocal8Bit(path));

    const struct {
        TTraceFlags flags;
        QStringList present;
        QStringList absent;
    } rounds[] = {
        {TTraceFlags{tfQPrepare, tfQExecute, tfMisc},
         {QStringLiteral("GUICHE: [Prepare] update GUICHE"), QStringLiteral("GUICHE: [Execute] update GUICHE"),
          QStringLiteral("NUMERO = 7"), QStringLiteral("ATIVO = <NULL>"), QStringLiteral("OLD_INDICE = 1")},
         {QStringLiteral("[Fetch]")}},
        {TTraceFlags{tfQFetch, tfMisc},
         {QStringLiteral("GUICHE: [Fetch] row 1"), QStringLiteral("GUICHE: [Fetch] end of result")},
         {QStringLiteral("[Prepare]"), QStringLiteral("[Execute]"), QStringLiteral("statement]")}},
        {TTraceFlags{tfStmt, tfMisc},
         {QStringLiteral("GUICHE: [Allocate statement]"), QStringLiteral("GUICHE: [Free statement]")},
         {QStringLiteral("[Prepare]"), QStringLiteral("[Fetch]")}},
    };
    int round = 0;
    for (const auto &r : rounds) {
        fatura.db->setTraceFlags(r.flags);
        // Each round builds a new dataset after its flags are set and runs the same open, edit,
        // post and last-row sequence.
        Guiche g = makeGuiche(module.get(), fatura);
        g.GUICHE->SelectSQL()->setStrings(3, QStringLiteral("ORDER BY INDICE"));
        g.GUICHE->Open();
        g.GUICHE->Edit();
        g.GUICHENUMERO->setAsInteger(7);
        // Clear leaves ATIVO null, which the first round expects to see reported as <NULL> among
        // the execution parameters.
        g.GUICHEATIVO->Clear();
        g.GUICHE->Post();
        g.GUICHE->Last();
        // The marker is traced under tfMisc, which every round enables. Collection stops at it, so
        // each round reads only its own reports and its absent checks never see an earlier round's
        // text.
        const QString marker = QStringLiteral("fim %1").arg(++round);
        fatura.db->trace(tfMisc, marker);
        const QString all = collectUntil(fd, marker);
        for (const QString &text : r.present)
            EXPECT_TRUE(all.contains(text)) << text.toStdString() << "\n" << all.toStdString();
        for (const QString &text : r.absent)
            EXPECT_FALSE(all.contains(text)) << text.toStdString();
        delete g.GUICHE;
    }
    // The monitor path is reset before the socket closes so that later tests send nothing to it.
    sqlmonitor::setSocketPath(QString());
    close(fd);
}

} // namespace
