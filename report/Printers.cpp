#include "report/Printers.h"

#include <QByteArray>
#include <QStringList>

#include <cups/cups.h>

#include <algorithm>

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

QString stateProblem(const QString &name, const QString &state, const QString &accepting, const QString &reasons)
{
    const QStringList reasonList = reasons.split(QLatin1Char(','), Qt::SkipEmptyParts);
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
        state.problem =
            stateProblem(state.name, option(*dest, "printer-state"), option(*dest, "printer-is-accepting-jobs"),
                         option(*dest, "printer-state-reasons"));
    } else {
        state.problem = QStringLiteral("Nenhuma impressora está definida como padrão neste computador.");
    }
    cupsFreeDests(count, dests);
    return state;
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
    int count = cupsAddOption("media", mediaName.constData(), 0, &options);
    if (held)
        count = cupsAddOption("job-hold-until", "indefinite", count, &options);
    job.id = cupsCreateJob(CUPS_HTTP_DEFAULT, name.constData(), jobTitle.constData(), count, options);
    cupsFreeOptions(count, options);
    if (job.id == 0) {
        job.problem = refusal(printer, lastRequestProblem());
        return job;
    }
    bool sent = cupsStartDocument(CUPS_HTTP_DEFAULT, name.constData(), job.id, jobTitle.constData(), format, 1) ==
                HTTP_STATUS_CONTINUE;
    sent = sent && cupsWriteRequestData(CUPS_HTTP_DEFAULT, document.constData(), size_t(document.size())) ==
                       HTTP_STATUS_CONTINUE;
    // Finishing reads the answer, also after a failed write.
    const ipp_status_t finished = cupsFinishDocument(CUPS_HTTP_DEFAULT, name.constData());
    if (!sent || finished > IPP_STATUS_OK_EVENTS_COMPLETE) {
        const QString reason = lastRequestProblem();
        job.problem = refusal(printer, reason.isEmpty() ? QStringLiteral("o documento não foi enviado") : reason);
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

} // namespace printers
