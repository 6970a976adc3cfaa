/*
 * Polls the default printer on a repeating timer and, for an idle queue whose device URI yields a
 * host and port, opens a TCP connection and closes it unused, with a single-shot timer bounding
 * each attempt. look() reads the queue, restarts the failure clock when the device changes and
 * starts a probe; probed() ends the attempt and starts or clears the failure time. settle() builds
 * the readable condition and reports it through changed only when it differs. While a socket
 * exists no new look runs, so at most one attempt is ever pending.
 */
#include "app/PrinterWatch.h"

#include <QTcpSocket>

TPrinterWatch::Timing &TPrinterWatch::Timings()
{
    // One Timing shared by every watch: probe() and settle() read it on each call.
    static Timing timing;
    return timing;
}

TPrinterWatch::TPrinterWatch(QObject *parent) : QObject(parent)
{
    connect(&m_timer, &QTimer::timeout, this, [this] { look(); });
    m_probeLimit.setSingleShot(true);
    // An attempt with no answer within connectLimit counts as a failed connection.
    connect(&m_probeLimit, &QTimer::timeout, this, [this] { probed(false); });
}

void TPrinterWatch::Start()
{
    m_timer.start(Timings().every);
    look();
}

void TPrinterWatch::look()
{
    // A connection still being tried is this turn's look.
    if (m_socket || (mayLook && !mayLook()))
        return;
    m_look = printers::lookAtDefaultPrinter();
    // Failures of a previous device do not count against a new one.
    if (m_look.deviceUri != m_probedDevice) {
        m_probedDevice = m_look.deviceUri;
        m_failingSince.reset();
    }
    // Reported before any probe, so the CUPS view shows even while a connection is pending.
    settle();
    // Only an idle queue that CUPS finds able to print: while a job prints,
    // CUPS's own connection holds the port (many printers take one at a time).
    if (m_look.problem.isEmpty() && m_look.state == 3)
        if (const std::optional<printers::TDevicePort> port = printers::devicePort(m_look.deviceUri))
            probe(*port);
}

void TPrinterWatch::probe(const printers::TDevicePort &port)
{
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this, [this] { probed(true); });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this] { probed(false); });
    m_probeLimit.start(Timings().connectLimit);
    m_socket->connectToHost(port.host, quint16(port.port));
}

void TPrinterWatch::probed(bool connected)
{
    m_probeLimit.stop();
    // A timeout or signal arriving after the attempt already ended changes nothing.
    if (!m_socket)
        return;
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    // Disconnected first, so signals the abort may raise do not come back into probed().
    socket->disconnect(this);
    // Closed without a byte written.
    socket->abort();
    socket->deleteLater();
    if (connected)
        m_failingSince.reset();
    else if (!m_failingSince)
        m_failingSince = Clock::now();
    settle();
}

void TPrinterWatch::settle()
{
    TPrinterCondition now;
    now.printer = m_look.name;
    now.reasons = m_look.reasons;
    now.problem = m_look.problem;
    // With the default timings a silent port first fails at about 3 s, and the failure at about 13
    // s is the first one 10 s past it.
    const bool unreachable = m_failingSince && Clock::now() - *m_failingSince >= Timings().unreachableAfter;
    if (!m_look.answered)
        now.state = QStringLiteral("o CUPS não responde");
    else if (m_look.name.isEmpty())
        now.state = QStringLiteral("sem impressora padrão");
    else {
        // Any state other than 5 or 4 reads as idle.
        now.state = m_look.state == 5   ? QStringLiteral("parada")
                    : m_look.state == 4 ? QStringLiteral("imprimindo")
                                        : QStringLiteral("ociosa");
        if (!m_look.accepting)
            now.state += QStringLiteral(", não aceita trabalhos");
        if (unreachable)
            now.state += QStringLiteral(", não atende na rede");
    }
    // A problem CUPS reports stays the one shown; unreachability only fills an empty one.
    if (now.problem.isEmpty() && unreachable)
        now.problem = printers::unreachableProblem(m_look.name);
    // m_seen makes the first settle report even a condition equal to the empty default.
    if (m_seen && now == m_condition)
        return;
    m_seen = true;
    const TPrinterCondition before = std::exchange(m_condition, now);
    if (changed)
        changed(m_condition, before);
}
