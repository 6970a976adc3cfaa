#include "report/Printers.h"

#include <QByteArray>
#include <QStringList>

#include <cups/cups.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace printers {

namespace {

QString option(const cups_dest_t &dest, const char *name)
{
    return QString::fromUtf8(cupsGetOption(name, dest.num_options, dest.options));
}

// printer-state-reasons keywords carry a -error, -warning or -report suffix.
bool hasReason(const QStringList &reasons, const QString &reason)
{
    return std::any_of(reasons.cbegin(), reasons.cend(),
                       [&](const QString &r) { return r == reason || r.startsWith(reason + QLatin1Char('-')); });
}

// How long the printer has been in its present state, as CUPS says.
std::chrono::seconds inState(const cups_dest_t &dest)
{
    const qint64 since = option(dest, "printer-state-change-time").toLongLong();
    if (since <= 0)
        return {};
    return std::chrono::seconds(std::max<qint64>(0, QDateTime::currentSecsSinceEpoch() - since));
}

// One IPP operation on a job; true when CUPS accepted it.
bool jobOperation(ipp_op_t operation, const TPrintJob &job, QString *problem)
{
    ipp_t *request = ippNewRequest(operation);
    const QByteArray uri = QStringLiteral("ipp://localhost/jobs/%1").arg(job.id).toUtf8();
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/jobs/"));
    const QString refused = lastRequestProblem();
    if (problem)
        *problem = refused;
    return refused.isEmpty();
}

} // namespace

QString stateProblem(const QString &name, const QString &state, const QString &accepting, const QString &reasons,
                     std::chrono::seconds inState)
{
    const QStringList reasonList = reasons.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (hasReason(reasonList, QStringLiteral("connecting-to-device")) && inState >= kUnreachableAfter)
        return QStringLiteral("A impressora %1 não responde: este computador não consegue se conectar a ela.")
            .arg(name);
    if (hasReason(reasonList, QStringLiteral("media-empty")) || hasReason(reasonList, QStringLiteral("media-needed")))
        return QStringLiteral("A impressora %1 está sem papel.").arg(name);
    if (hasReason(reasonList, QStringLiteral("offline")))
        return QStringLiteral("A impressora %1 está desligada ou desconectada.").arg(name);
    if (state == QLatin1String("5"))
        return QStringLiteral("A impressora %1 está parada.").arg(name);
    if (accepting == QLatin1String("false"))
        return QStringLiteral("A impressora %1 não está aceitando impressões.").arg(name);
    return {};
}

namespace {

// The problem of a printer as CUPS lists it.
QString destProblem(const cups_dest_t &dest)
{
    return stateProblem(QString::fromUtf8(dest.name), option(dest, "printer-state"),
                        option(dest, "printer-is-accepting-jobs"), option(dest, "printer-state-reasons"),
                        inState(dest));
}

} // namespace

TPrinterState defaultPrinterState()
{
    cups_dest_t *dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    TPrinterState state;
    // A CUPS that lists no printer answers "not found"; one that is not
    // running, or cannot be reached, fails with a server error.
    if (count == 0 && cupsLastError() >= IPP_STATUS_ERROR_INTERNAL) {
        state.problem = QStringLiteral("O serviço de impressão (CUPS) não está respondendo neste computador.");
    } else if (count == 0) {
        state.problem = QStringLiteral("Nenhuma impressora está instalada neste computador.");
    } else if (const cups_dest_t *dest = cupsGetDest(nullptr, nullptr, count, dests)) {
        state.name = QString::fromUtf8(dest->name);
        state.problem = destProblem(*dest);
    } else {
        state.problem = QStringLiteral("Nenhuma impressora está definida como padrão neste computador.");
    }
    cupsFreeDests(count, dests);
    return state;
}

QString defaultPrinterName()
{
    cups_dest_t *dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    const QString name = dest ? QString::fromUtf8(dest->name) : QString();
    cupsFreeDests(dest ? 1 : 0, dest);
    return name;
}

bool isRawQueue(const QString &printer)
{
    ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    const QByteArray uri = QStringLiteral("ipp://localhost/printers/%1").arg(printer).toUtf8();
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    static const char *const wanted[] = {"printer-make-and-model", "device-uri"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, wanted);
    ipp_t *response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    const QString model = QString::fromUtf8(ippGetString(ippFindAttribute(response, "printer-make-and-model", IPP_TAG_TEXT), 0, nullptr));
    const QString device = QString::fromUtf8(ippGetString(ippFindAttribute(response, "device-uri", IPP_TAG_URI), 0, nullptr));
    ippDelete(response);
    const QString scheme = device.section(QLatin1Char(':'), 0, 0).toLower();
    const bool ippPrinter = scheme == QLatin1String("ipp") || scheme == QLatin1String("ipps") ||
                            scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                            device.contains(QLatin1String("._ipp"));
    return model == QLatin1String("Local Raw Printer") && !ippPrinter;
}

QString lastRequestProblem()
{
    if (cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE)
        return {};
    return QString::fromUtf8(cupsLastErrorString());
}

QString customMedia(QSizeF mm)
{
    return QStringLiteral("Custom.%1x%2mm").arg(mm.width()).arg(mm.height());
}

QString refusal(const QString &printer, const QString &reason)
{
    return QStringLiteral("A impressora %1 recusou a impressão (%2).").arg(printer, reason);
}

TPrintJob submitJob(const QString &printer, const QString &title, const QString &media, const char *format,
                    const QByteArray &document, bool held)
{
    TPrintJob job;
    job.printer = printer;
    const QByteArray name = printer.toUtf8(), jobTitle = title.toUtf8(), mediaName = media.toUtf8();
    cups_option_t *options = nullptr;
    // The format goes with the options: encoding them would otherwise add
    // its own "application/octet-stream", and CUPS would type the document
    // by its contents.
    int count = cupsAddOption("document-format", format, 0, &options);
    count = cupsAddOption("media", mediaName.constData(), count, &options);
    if (held)
        count = cupsAddOption("job-hold-until", "indefinite", count, &options);
    // One Print-Job request: the job, its document and its hold together,
    // one answer with the job's id.
    ipp_t *request = ippNewRequest(IPP_OP_PRINT_JOB);
    const QByteArray uri = QStringLiteral("ipp://localhost/printers/%1").arg(printer).toUtf8();
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, jobTitle.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "document-name", nullptr, jobTitle.constData());
    cupsEncodeOptions2(request, count, options, IPP_TAG_OPERATION);
    cupsEncodeOptions2(request, count, options, IPP_TAG_JOB);
    cupsFreeOptions(count, options);
    // CUPS reads the document from a file: this one lives in memory.
    const int documentFile = memfd_create("ticket", MFD_CLOEXEC);
    const bool staged = documentFile >= 0 &&
                        write(documentFile, document.constData(), size_t(document.size())) == document.size() &&
                        lseek(documentFile, 0, SEEK_SET) == 0;
    if (!staged) {
        job.problem = refusal(printer, QString::fromLocal8Bit(std::strerror(errno)));
        ippDelete(request);
        if (documentFile >= 0)
            close(documentFile);
        return job;
    }
    const QByteArray resource = "/printers/" + name;
    ipp_t *response = cupsDoIORequest(CUPS_HTTP_DEFAULT, request, resource.constData(), documentFile, -1);
    close(documentFile);
    if (ipp_attribute_t *id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER))
        job.id = ippGetInteger(id, 0);
    ippDelete(response);
    const QString refused = lastRequestProblem();
    if (!refused.isEmpty() || job.id == 0) {
        job.problem = refusal(printer, refused.isEmpty() ? QStringLiteral("o documento não foi enviado") : refused);
        cancelJob(job);
        job.id = 0;
    }
    return job;
}

int newestJob(const QString &printer, const QString &title)
{
    const QByteArray name = printer.toUtf8();
    // A held or queued job is among the active ones; one that printed at
    // once only among all of them.
    for (int which : {CUPS_WHICHJOBS_ACTIVE, CUPS_WHICHJOBS_ALL}) {
        cups_job_t *jobs = nullptr;
        const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, name.constData(), 1, which);
        int newest = 0;
        for (int i = 0; i < count; ++i)
            if (jobs[i].id > newest && title == QString::fromUtf8(jobs[i].title))
                newest = jobs[i].id;
        cupsFreeJobs(count, jobs);
        if (newest)
            return newest;
    }
    return 0;
}

bool releaseJob(const TPrintJob &job, QString *problem)
{
    if (job.id == 0)
        return true;
    return jobOperation(IPP_OP_RELEASE_JOB, job, problem);
}

void cancelJob(const TPrintJob &job) noexcept
{
    if (job.id != 0)
        cupsCancelJob2(CUPS_HTTP_DEFAULT, job.printer.toUtf8().constData(), job.id, 0);
}

std::vector<TQueuedJob> activeJobs(const QString &printer, bool *answered)
{
    cups_job_t *jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, printer.toUtf8().constData(), 1, CUPS_WHICHJOBS_ACTIVE);
    if (answered)
        *answered = count > 0 || cupsLastError() < IPP_STATUS_ERROR_INTERNAL;
    std::vector<TQueuedJob> active;
    for (int i = 0; i < count; ++i)
        active.push_back({jobs[i].id, QString::fromUtf8(jobs[i].title),
                          QDateTime::fromSecsSinceEpoch(qint64(jobs[i].creation_time)), int(jobs[i].state)});
    cupsFreeJobs(count, jobs);
    return active;
}

namespace {

// job-state of a job, 0 when CUPS does not say.
int jobState(int id)
{
    ipp_t *request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const QByteArray uri = QStringLiteral("ipp://localhost/jobs/%1").arg(id).toUtf8();
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    static const char *const wanted[] = {"job-state"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr, wanted);
    ipp_t *response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    int state = 0;
    if (ipp_attribute_t *attribute = ippFindAttribute(response, "job-state", IPP_TAG_ENUM))
        state = ippGetInteger(attribute, 0);
    ippDelete(response);
    return state;
}

// What stops the printer now, as defaultPrinterState says it.
QString printerProblem(const QString &printer)
{
    cups_dest_t *dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, printer.toUtf8().constData(), nullptr);
    if (!dest)
        return QStringLiteral("A impressora %1 não está mais instalada.").arg(printer);
    const QString problem = destProblem(*dest);
    cupsFreeDests(1, dest);
    return problem;
}

// Jobs of any user waiting before this one on its printer.
int jobsAhead(const TPrintJob &job)
{
    cups_job_t *jobs = nullptr;
    const int count =
        cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, job.printer.toUtf8().constData(), 0, CUPS_WHICHJOBS_ACTIVE);
    int ahead = 0;
    for (int i = 0; i < count; ++i)
        if (jobs[i].id < job.id)
            ++ahead;
    cupsFreeJobs(count, jobs);
    return ahead;
}

} // namespace

QString followJob(const TPrintJob &job, const TFollowTiming &timing, const std::function<bool()> &idle)
{
    if (job.id == 0)
        return {};
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    Clock::time_point progressed = start;
    Clock::time_point queueLooked{};
    int lastState = -1;
    int lastAhead = -1;
    // The job is looked at often while a ticket normally prints (a fraction
    // of a second), then less; the printer and the queue less often still,
    // so that many kiosks following their jobs do not load CUPS.
    const std::chrono::milliseconds slow{200};
    for (;;) {
        const int state = jobState(job.id);
        switch (state) {
        case IPP_JSTATE_COMPLETED: return {};
        case IPP_JSTATE_CANCELED:
            return QStringLiteral("A impressão foi cancelada na fila da impressora %1.").arg(job.printer);
        case IPP_JSTATE_ABORTED:
            return QStringLiteral("A impressora %1 não conseguiu imprimir: o trabalho foi interrompido.")
                .arg(job.printer);
        case IPP_JSTATE_HELD:
            return QStringLiteral("A impressão ficou retida na fila da impressora %1.").arg(job.printer);
        case IPP_JSTATE_STOPPED: return QStringLiteral("A impressora %1 está parada.").arg(job.printer);
        case 0:
            return QStringLiteral("O serviço de impressão (CUPS) não informou se a impressora %1 imprimiu.")
                .arg(job.printer);
        default: break;
        }
        Clock::time_point now = Clock::now();
        if (state != lastState)
            progressed = now;
        lastState = state;
        if (now - queueLooked >= slow) {
            queueLooked = now;
            if (QString problem = printerProblem(job.printer); !problem.isEmpty())
                return problem;
            const int ahead = jobsAhead(job);
            if (lastAhead >= 0 && ahead < lastAhead)
                progressed = now;
            lastAhead = ahead;
        }
        if (now - progressed > timing.stuckAfter || now - start > timing.longest)
            return QStringLiteral("A impressora %1 não imprimiu a senha a tempo.").arg(job.printer);
        if (idle && !idle())
            return QStringLiteral("O quiosque foi encerrado antes de a impressora %1 imprimir a senha.")
                .arg(job.printer);
        std::this_thread::sleep_for(now - start < std::chrono::seconds(2) ? timing.poll : slow);
    }
}

} // namespace printers
