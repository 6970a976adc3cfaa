#pragma once
// The test session's virtual PDF printer seen from outside the program: its
// job queue through ipptool, and the PDFs it writes under ~/PDF.

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>

namespace testsupport {

inline const QString kTestPrinter = QStringLiteral("Recibo");

// Output of a command-line tool, or an empty string when it fails.
inline QString toolOutput(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

// One IPP request on the printer; its CSV rows without the header. Values go
// in as ipptool variables.
inline QList<QStringList> ippRequest(const QString &operation, const QString &extra, const QStringList &attributes,
                                     const QStringList &variables = {})
{
    static QTemporaryDir dir;
    const QString request = dir.filePath(operation + QStringLiteral(".test"));
    if (!QFile::exists(request)) {
        QString text =
            QStringLiteral("{\n OPERATION %1\n GROUP operation-attributes-tag\n"
                           " ATTR charset attributes-charset utf-8\n ATTR language attributes-natural-language en\n"
                           " ATTR uri printer-uri $uri\n ATTR name requesting-user-name $user\n%2"
                           " ATTR keyword requested-attributes %3\n STATUS successful-ok\n")
                .arg(operation, extra, attributes.join(QLatin1Char(',')));
        for (const QString &a : attributes)
            text += QStringLiteral(" DISPLAY %1\n").arg(a);
        QFile f(request);
        if (!f.open(QIODevice::WriteOnly))
            return {};
        f.write((text + QStringLiteral("}\n")).toUtf8());
    }
    QStringList arguments{QStringLiteral("-c")};
    for (const QString &v : variables)
        arguments << QStringLiteral("-d") << v;
    arguments << QStringLiteral("ipp://localhost/printers/") + kTestPrinter << request;
    QList<QStringList> rows;
    const QStringList lines =
        toolOutput(QStringLiteral("ipptool"), arguments).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (qsizetype i = 1; i < lines.size(); ++i)
        rows.append(lines[i].split(QLatin1Char(',')));
    return rows;
}

struct PrintJob {
    int id = 0;
    QString state;
    QString media;
    QString name;
};

// Every job the printer knows, finished ones included.
inline QList<int> printJobIds()
{
    QList<int> ids;
    for (const QStringList &row : ippRequest(
             QStringLiteral("Get-Jobs"), QStringLiteral(" ATTR keyword which-jobs all\n"), {QStringLiteral("job-id")}))
        ids.append(row.value(0).toInt());
    return ids;
}

// The job list leaves names out; each job's own attributes carry it.
inline PrintJob printJob(int id)
{
    const QList<QStringList> rows =
        ippRequest(QStringLiteral("Get-Job-Attributes"), QStringLiteral(" ATTR integer job-id $job\n"),
                   {QStringLiteral("job-state"), QStringLiteral("media"), QStringLiteral("job-name")},
                   {QStringLiteral("job=%1").arg(id)});
    if (rows.isEmpty())
        return {id, {}, {}, {}};
    // The name goes last: it may hold commas.
    return {id, rows[0].value(0), rows[0].value(1), rows[0].mid(2).join(QLatin1Char(','))};
}

// The id the printer's next job will get.
inline int nextPrintJobId()
{
    const QList<int> ids = printJobIds();
    return ids.isEmpty() ? 1 : *std::max_element(ids.begin(), ids.end()) + 1;
}

inline bool printJobFinished(const PrintJob &job)
{
    return job.state == QLatin1String("completed") || job.state == QLatin1String("canceled") ||
           job.state == QLatin1String("aborted");
}

// The jobs named title from id first on, once the printer has finished them
// (or after a minute).
inline QList<PrintJob> finishedPrintJobs(const QString &title, int first)
{
    const QDeadlineTimer deadline(60000);
    for (;;) {
        QList<PrintJob> jobs;
        bool pending = false;
        for (int id : printJobIds()) {
            if (id < first)
                continue;
            const PrintJob job = printJob(id);
            if (job.name != title)
                continue;
            jobs.append(job);
            pending = pending || !printJobFinished(job);
        }
        if (!pending || deadline.hasExpired())
            return jobs;
        QThread::msleep(200);
    }
}

// The newest PDF the printer wrote for the job named title, written at
// `since` or later. The printer copies the name's UTF-8 bytes into the file's
// title as if they were Latin-1, in parentheses; either spelling is accepted.
inline QString printedPdf(const QString &title, const QDateTime &since = {})
{
    const QStringList spellings{title, QString::fromLatin1(title.toUtf8())};
    const QDeadlineTimer deadline(30000);
    do {
        const QFileInfoList files = QDir(QDir::homePath() + QStringLiteral("/PDF"))
                                        .entryInfoList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Time);
        for (const QFileInfo &file : files) {
            if (since.isValid() && file.lastModified() < since)
                break;
            const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("(?m)^Title:\\s+(.*)$"))
                                                  .match(toolOutput(QStringLiteral("pdfinfo"), {file.filePath()}));
            QString found = m.captured(1);
            if (found.startsWith(QLatin1Char('(')) && found.endsWith(QLatin1Char(')')))
                found = found.mid(1, found.size() - 2);
            if (m.hasMatch() && spellings.contains(found))
                return file.filePath();
        }
        QThread::msleep(200);
    } while (!deadline.hasExpired());
    return {};
}

} // namespace testsupport
