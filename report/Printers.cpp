/*
 * Talks to the local CUPS scheduler over IPP: looks at the default printer, a queue or a job,
 * submits a document from memory, releases, cancels and lists jobs, and turns
 * printer-state-reasons into one Portuguese sentence naming the printer. Whether CUPS answered is
 * read from libcups's last status, so lastRequestAnswered and lastRequestProblem must follow the
 * request they judge, with no other CUPS call between. A per-printer set of leftover reasons is
 * shared with the job follow-up: destProblem and noteLeftovers refresh it, and leftoversOf gives a
 * follow-up its starting set.
 */
#include "report/Printers.h"

#include <QByteArray>
#include <QDateTime>
#include <QUrl>

#include <cups/cups.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace printers {

namespace {

// An option CUPS did not list comes back empty, so the callers' toInt and toLongLong read it as 0.
QString option(const cups_dest_t &dest, const char *name)
{
    return QString::fromUtf8(cupsGetOption(name, dest.num_options, dest.options));
}

// printer-state-reasons keywords carry a -error, -warning or -report suffix.
bool hasReason(const QStringList &reasons, const QString &reason)
{
    // Matches the bare keyword or any suffixed form: "connecting-to-device" matches
    // "connecting-to-device-report" but not "connecting-to-devices".
    return std::any_of(reasons.cbegin(), reasons.cend(),
                       [&](const QString &r) { return r == reason || r.startsWith(reason + QLatin1Char('-')); });
}

// How long the printer has been in its present state, as CUPS says.
std::chrono::seconds inState(const cups_dest_t &dest)
{
    // A missing or zero change time gives zero seconds, so a printer of unknown age is never taken
    // as long unreachable.
    const qint64 since = option(dest, "printer-state-change-time").toLongLong();
    if (since <= 0)
        return {};
    // Example: changed at 1000, now 1090, gives 90 s; a local clock behind CUPS's would give a
    // negative span, clamped to 0.
    return std::chrono::seconds(std::max<qint64>(0, QDateTime::currentSecsSinceEpoch() - since));
}

// The text lives in the caller's buffer: the pointer holds only while that buffer lives and is not
// reassigned.
const char *jobUri(int id, QByteArray &buffer)
{
    buffer = QStringLiteral("ipp://localhost/jobs/%1").arg(id).toUtf8();
    return buffer.constData();
}

// One IPP operation on a job; true when CUPS accepted it.
bool jobOperation(ipp_op_t operation, const TPrintJob &job, QString *problem)
{
    ipp_t *request = ippNewRequest(operation);
    QByteArray uri;
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, jobUri(job.id, uri));
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    // cupsDoRequest frees the request; the response is dropped unread, since success is judged
    // from the last status alone.
    ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/jobs/"));
    // Read at once, before any other CUPS call: an empty text means accepted; a refusal and a CUPS
    // that is away both give an error text.
    const QString refused = lastRequestProblem();
    if (problem)
        *problem = refused;
    return refused.isEmpty();
}

QStringList keywords(ipp_attribute_t *attribute)
{
    QStringList values;
    // Drops the "none" placeholder, so an empty list means no reasons at all.
    for (int i = 0; i < ippGetCount(attribute); ++i)
        if (const char *value = ippGetString(attribute, i, nullptr); value && std::strcmp(value, "none") != 0)
            values << QString::fromUtf8(value);
    return values;
}

int integer(ipp_t *response, const char *name, ipp_tag_t tag = IPP_TAG_INTEGER)
{
    ipp_attribute_t *attribute = ippFindAttribute(response, name, tag);
    // An absent attribute reads as 0; lookAtJob relies on it, since IPP job states start at 3.
    return attribute ? ippGetInteger(attribute, 0) : 0;
}

// The families of printer-state-reasons that mean the printer cannot print,
// and what the patient's box says of each.
struct StoppingFamily {
    const char *keyword;
    const char *problem; // %1: the printer
};
// Searched in this order and the first family present decides: with both media-empty and media-jam
// reported, the sentence is the one about paper.
constexpr StoppingFamily kStopping[] = {
    {"media-empty", "A impressora %1 está sem papel."},
    {"media-needed", "A impressora %1 está sem papel."},
    {"media-jam", "A impressora %1 está com papel preso."},
    {"offline", "A impressora %1 está desligada ou desconectada."},
    {"door-open", "A impressora %1 está com a tampa aberta."},
    {"cover-open", "A impressora %1 está com a tampa aberta."},
    {"interlock-open", "A impressora %1 está com a tampa aberta."},
    {"output-area-full", "A saída de papel da impressora %1 está cheia."},
};

} // namespace

QString reasonProblem(const QString &printer, const QStringList &reasons, bool anySeverity)
{
    // Unlike hasReason, only the exact suffixes below match.
    for (const StoppingFamily &family : kStopping) {
        const QString keyword = QString::fromLatin1(family.keyword);
        const bool stops = std::any_of(reasons.cbegin(), reasons.cend(), [&](const QString &r) {
            if (r == keyword || r == keyword + QStringLiteral("-error"))
                return true;
            // Without anySeverity only the bare keyword or its -error form stops; so
            // "media-empty-warning" gives the no-paper sentence only when anySeverity is true.
            return anySeverity && (r == keyword + QStringLiteral("-warning") || r == keyword + QStringLiteral("-report"));
        });
        if (stops)
            return QString::fromUtf8(family.problem).arg(printer);
    }
    return {};
}

namespace {

// Only this thread asks CUPS: the window's.
std::map<QString, QStringList> &leftoverReasons()
{
    // Keyed by queue name, kept for the whole program and shared by every look at that printer.
    static std::map<QString, QStringList> seen;
    return seen;
}

} // namespace

QStringList leftoversOf(const QString &printer)
{
    const auto it = leftoverReasons().find(printer);
    // A printer never looked at has no leftovers, so every reason it shows later counts as fresh.
    return it == leftoverReasons().end() ? QStringList() : it->second;
}

QStringList noteLeftovers(const QString &printer, int state, const QStringList &reasons)
{
    QStringList &leftovers = leftoverReasons()[printer];
    // Idle replaces the set; any other state only shrinks it to the reasons still present, so one
    // that clears and comes back while busy is no longer a leftover. Example: idle with
    // {offline-report}, then processing with {}, then processing with {offline-report}: the set is
    // empty, and offline counts.
    if (state == IPP_PSTATE_IDLE)
        leftovers = reasons;
    else
        leftovers.erase(std::remove_if(leftovers.begin(), leftovers.end(),
                                       [&](const QString &r) { return !reasons.contains(r); }),
                        leftovers.end());
    return leftovers;
}

QString stateProblem(const QString &name, const QString &state, const QString &accepting, const QString &reasons,
                     std::chrono::seconds inState, const QStringList &leftovers)
{
    // No backend keeps an idle printer's reasons current: they are an
    // earlier job's, and the next job finds out whether they still hold. A
    // stopped printer refuses anyway: its reasons, left or not, say why.
    QStringList current;
    // IPP printer states: 3 idle, 4 processing, 5 stopped. Idle counts no reason; processing only
    // those not left over; stopped all of them.
    if (state != QLatin1String("3"))
        for (const QString &reason : reasons.split(QLatin1Char(','), Qt::SkipEmptyParts))
            if (state == QLatin1String("5") || !leftovers.contains(reason))
                current << reason;
    // Checked first: a printer stuck connecting long enough gets the unreachable sentence rather
    // than any other.
    if (hasReason(current, QStringLiteral("connecting-to-device")) && inState >= kUnreachableAfter)
        return unreachableProblem(name);
    // Severity matters here (anySeverity false): a -warning or -report reason does not stop an
    // otherwise usable printer.
    if (QString problem = reasonProblem(name, current, false); !problem.isEmpty())
        return problem;
    if (state == QLatin1String("5"))
        return QStringLiteral("A impressora %1 está parada.").arg(name);
    // Only an explicit "false" refuses; an absent option leaves the printer taken as accepting.
    if (accepting == QLatin1String("false"))
        return QStringLiteral("A impressora %1 não está aceitando impressões.").arg(name);
    return {};
}

QString unreachableProblem(const QString &printer)
{
    return QStringLiteral("A impressora %1 não responde: este computador não consegue se conectar a ela.").arg(printer);
}

namespace {

const QString kCupsAway = QStringLiteral("O serviço de impressão (CUPS) não está respondendo neste computador.");
const QString kNoDefault = QStringLiteral("Nenhuma impressora está definida como padrão neste computador.");

// The problem of a destination as CUPS listed it, its leftovers noted.
QString destProblem(const cups_dest_t &dest)
{
    const QString name = QString::fromUtf8(dest.name);
    const QString printerState = option(dest, "printer-state");
    const QString reasons = option(dest, "printer-state-reasons");
    // Noting here is a side effect: each listing of a destination also updates the leftovers a
    // later job follow-up starts from.
    const QStringList leftovers =
        noteLeftovers(name, printerState.toInt(), reasons.split(QLatin1Char(','), Qt::SkipEmptyParts));
    return stateProblem(name, printerState, option(dest, "printer-is-accepting-jobs"), reasons, inState(dest),
                        leftovers);
}

} // namespace

TDefaultPrinterLook lookAtDefaultPrinter()
{
    TDefaultPrinterLook look;
    cups_dest_t *dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    // A null destination from a CUPS that answered means no default is set; from one that did not,
    // CUPS is away.
    look.answered = dest || lastRequestAnswered();
    if (!dest) {
        look.problem = look.answered ? kNoDefault : kCupsAway;
        return look;
    }
    look.name = QString::fromUtf8(dest->name);
    look.state = option(*dest, "printer-state").toInt();
    look.accepting = option(*dest, "printer-is-accepting-jobs") != QLatin1String("false");
    // CUPS gives the reasons as one comma-joined option; "none" is dropped so an empty list means
    // none.
    for (const QString &reason : option(*dest, "printer-state-reasons").split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (reason != QLatin1String("none"))
            look.reasons << reason;
    look.deviceUri = option(*dest, "device-uri");
    look.problem = destProblem(*dest);
    // Freed only after every field was copied into QStrings.
    cupsFreeDests(1, dest);
    return look;
}

std::optional<TDevicePort> devicePort(const QString &deviceUri)
{
    // Built once; used for the port only when the URI names none.
    static const std::map<QString, int> kPorts{{QStringLiteral("socket"), 9100}, {QStringLiteral("ipp"), 631},
                                               {QStringLiteral("ipps"), 631},    {QStringLiteral("http"), 80},
                                               {QStringLiteral("https"), 443},   {QStringLiteral("lpd"), 515}};
    const QUrl url(deviceUri);
    const auto known = kPorts.find(url.scheme().toLower());
    // A DNS-SD service name, not a host (ipp://Name%20of%20printer._ipp._tcp.local/).
    if (known == kPorts.end() || url.host().isEmpty() || url.host().contains(QLatin1String("._tcp")) ||
        url.host().contains(QLatin1String("._udp")))
        return std::nullopt;
    return TDevicePort{url.host(), url.port(known->second)};
}

TPrinterState defaultPrinterState()
{
    cups_dest_t *dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    TPrinterState state;
    // A CUPS that lists no printer answers "not found"; one that is not
    // running, or cannot be reached, fails with a server error.
    if (count == 0 && cupsLastError() >= IPP_STATUS_ERROR_INTERNAL) {
        state.problem = kCupsAway;
    } else if (count == 0) {
        state.problem = QStringLiteral("Nenhuma impressora está instalada neste computador.");
    } else if (const cups_dest_t *dest = cupsGetDest(nullptr, nullptr, count, dests)) {
        state.name = QString::fromUtf8(dest->name);
        state.problem = destProblem(*dest);
    } else {
        state.problem = kNoDefault;
    }
    // Freed on every branch, the zero-count ones included.
    cupsFreeDests(count, dests);
    return state;
}

TPrinterLook lookAtPrinter(const QString &printer)
{
    ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    const QByteArray uri = QStringLiteral("ipp://localhost/printers/%1").arg(printer).toUtf8();
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    static const char *const wanted[] = {"printer-state",          "printer-state-reasons",     "printer-state-message",
                                         "printer-is-accepting-jobs", "printer-state-change-time", "printer-up-time"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", int(std::size(wanted)),
                  nullptr, wanted);
    ipp_t *response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    TPrinterLook look;
    look.answered = lastRequestAnswered();
    // Found only with a success status: an unknown queue is answered with a client error, so
    // answered is true and found false.
    look.found = response && cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE;
    if (look.found) {
        look.state = integer(response, "printer-state", IPP_TAG_ENUM);
        if (ipp_attribute_t *accepting = ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN))
            look.accepting = ippGetBoolean(accepting, 0);
        look.reasons = keywords(ippFindAttribute(response, "printer-state-reasons", IPP_TAG_KEYWORD));
        if (ipp_attribute_t *message = ippFindAttribute(response, "printer-state-message", IPP_TAG_TEXT))
            look.message = QString::fromUtf8(ippGetString(message, 0, nullptr));
        // Both come from the same answer, so the follow-up subtracts them without setting this
        // machine's clock against CUPS's; 0 when absent.
        look.stateChangedAt = integer(response, "printer-state-change-time");
        look.schedulerNow = integer(response, "printer-up-time");
    }
    ippDelete(response);
    return look;
}

TJobLook lookAtJob(int id)
{
    ipp_t *request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    QByteArray uri;
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, jobUri(id, uri));
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    static const char *const wanted[] = {"job-state", "job-printer-state-reasons"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", int(std::size(wanted)),
                  nullptr, wanted);
    ipp_t *response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    TJobLook look;
    look.answered = lastRequestAnswered();
    // No response, or no such job, leaves state 0 and found false; callers check answered to tell
    // a CUPS away from a job it no longer knows.
    look.state = integer(response, "job-state", IPP_TAG_ENUM);
    look.found = look.state != 0;
    look.printerReasons = keywords(ippFindAttribute(response, "job-printer-state-reasons", IPP_TAG_KEYWORD));
    ippDelete(response);
    return look;
}

QString defaultPrinterName()
{
    cups_dest_t *dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    const QString name = dest ? QString::fromUtf8(dest->name) : QString();
    // A count of 0 for the null destination.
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
    // The count matches the two names in wanted.
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, wanted);
    ipp_t *response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    const QString model = QString::fromUtf8(ippGetString(ippFindAttribute(response, "printer-make-and-model", IPP_TAG_TEXT), 0, nullptr));
    const QString device = QString::fromUtf8(ippGetString(ippFindAttribute(response, "device-uri", IPP_TAG_URI), 0, nullptr));
    ippDelete(response);
    const QString scheme = device.section(QLatin1Char(':'), 0, 0).toLower();
    const bool ippPrinter = scheme == QLatin1String("ipp") || scheme == QLatin1String("ipps") ||
                            scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                            device.contains(QLatin1String("._ipp"));
    // Raw only when the queue has no driver model and its device does not speak IPP; an unanswered
    // request gives an empty model and so never counts as raw.
    return model == QLatin1String("Local Raw Printer") && !ippPrinter;
}

// Reads the status of the last CUPS request on this thread, so it must be called before any other
// one; statuses up to the OK range count as success.
QString lastRequestProblem()
{
    if (cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE)
        return {};
    return QString::fromUtf8(cupsLastErrorString());
}

// QString::arg of a double drops needless zeros: 80 by 297 mm gives "Custom.80x297mm", a width of
// 72.5 gives "Custom.72.5x...".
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
    // The option count grows with each call, and options is reallocated, so each call uses the
    // count the last one returned.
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
    // Called once per group: each call adds only the options that belong to that group.
    cupsEncodeOptions2(request, count, options, IPP_TAG_OPERATION);
    cupsEncodeOptions2(request, count, options, IPP_TAG_JOB);
    cupsFreeOptions(count, options);
    // CUPS reads the document from a file: this one lives in memory.
    const int documentFile = memfd_create("ticket", MFD_CLOEXEC);
    // Staged only when one write took the whole document and the offset went back to 0, so CUPS
    // reads it from the start; a short write counts as failure.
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
    // CUPS frees the request here, so no ippDelete follows, unlike on the staging failure above.
    ipp_t *response = cupsDoIORequest(CUPS_HTTP_DEFAULT, request, resource.constData(), documentFile, -1);
    close(documentFile);
    if (ipp_attribute_t *id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER))
        job.id = ippGetInteger(id, 0);
    // Any response means CUPS answered, even a refusal.
    const bool answered = response != nullptr;
    ippDelete(response);
    const QString refused = lastRequestProblem();
    // A refusal, or an answer without an id, fails the job; any id got is cancelled so no
    // half-made job prints, then cleared.
    if (!refused.isEmpty() || job.id == 0) {
        job.problem = refusal(printer, refused.isEmpty() ? QStringLiteral("o documento não foi enviado") : refused);
        cancelJob(job);
        job.id = 0;
        // Only when CUPS gave no answer is the title kept: the job may have been made after all,
        // and TJobCanceller looks for it by that name.
        if (!answered)
            job.unansweredName = title;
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
        // The highest id with that title wins, ids growing with each job: titles matching at 12
        // and 15 give 15.
        for (int i = 0; i < count; ++i)
            if (jobs[i].id > newest && title == QString::fromUtf8(jobs[i].title))
                newest = jobs[i].id;
        cupsFreeJobs(count, jobs);
        // A match among the active jobs ends the search before the longer list of all jobs is
        // asked for.
        if (newest)
            return newest;
    }
    return 0;
}

bool releaseJob(const TPrintJob &job, QString *problem)
{
    // A job without an id has nothing to release and counts as released.
    if (job.id == 0)
        return true;
    return jobOperation(IPP_OP_RELEASE_JOB, job, problem);
}

// Its result is not read; purge 0 cancels without removing the job from CUPS's history.
void cancelJob(const TPrintJob &job) noexcept
{
    if (job.id != 0)
        cupsCancelJob2(CUPS_HTTP_DEFAULT, job.printer.toUtf8().constData(), job.id, 0);
}

bool lastRequestAnswered()
{
    // libcups reports a scheduler it could not reach, or that went away
    // before answering, as a server error of its own.
    return cupsLastError() < IPP_STATUS_ERROR_INTERNAL;
}

// No id: Refused, never NotAnswered, so no one waits to cancel a job that has no id.
TCancelAnswer requestCancel(const TPrintJob &job)
{
    if (job.id == 0)
        return TCancelAnswer::Refused;
    if (jobOperation(IPP_OP_CANCEL_JOB, job, nullptr))
        return TCancelAnswer::Cancelled;
    // A failed cancel splits by status: answered (the job ended or is unknown) is Refused, a
    // server error means CUPS away.
    return lastRequestAnswered() ? TCancelAnswer::Refused : TCancelAnswer::NotAnswered;
}

std::vector<TQueuedJob> activeJobs(const QString &printer, bool *answered)
{
    ipp_t *request = ippNewRequest(IPP_OP_GET_JOBS);
    const QByteArray uri = QStringLiteral("ipp://localhost/printers/%1").arg(printer).toUtf8();
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    // Only this user's jobs that have not ended.
    ippAddBoolean(request, IPP_TAG_OPERATION, "my-jobs", 1);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
    static const char *const wanted[] = {"job-id", "job-name", "job-state", "time-at-creation",
                                         "job-printer-up-time"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", int(std::size(wanted)),
                  nullptr, wanted);
    ipp_t *response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    // Read straight after the request, before the response is walked.
    if (answered)
        *answered = lastRequestAnswered();
    std::vector<TQueuedJob> active;
    // One group of job attributes per job, between separators.
    TQueuedJob job;
    qint64 created = 0, now = 0;
    // Closes one job's group: kept only with an id, its age from CUPS's own times; created 100
    // with up-time 130 gives 30 s, and a negative span is clamped to 0.
    const auto flush = [&] {
        if (job.id != 0) {
            job.age = std::chrono::seconds(std::max<qint64>(0, now - created));
            active.push_back(job);
        }
        job = TQueuedJob{};
        created = now = 0;
    };
    for (ipp_attribute_t *a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
        // Every attribute outside the job group, the operation group and separators included,
        // closes the group being read.
        if (ippGetGroupTag(a) != IPP_TAG_JOB) {
            flush();
            continue;
        }
        const char *name = ippGetName(a);
        if (!std::strcmp(name, "job-id"))
            job.id = ippGetInteger(a, 0);
        else if (!std::strcmp(name, "job-name"))
            job.name = QString::fromUtf8(ippGetString(a, 0, nullptr));
        else if (!std::strcmp(name, "job-state"))
            job.state = ippGetInteger(a, 0);
        else if (!std::strcmp(name, "time-at-creation"))
            created = ippGetInteger(a, 0);
        else if (!std::strcmp(name, "job-printer-up-time"))
            now = ippGetInteger(a, 0);
    }
    // No separator follows the last job, hence this final flush.
    flush();
    ippDelete(response);
    return active;
}

int jobsAhead(const TPrintJob &job)
{
    cups_job_t *jobs = nullptr;
    const int count =
        cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, job.printer.toUtf8().constData(), 0, CUPS_WHICHJOBS_ACTIVE);
    // -1 only when CUPS was away; an answered empty queue gives 0 ahead.
    if (count <= 0 && !lastRequestAnswered())
        return -1;
    int ahead = 0;
    // Counts every user's active jobs with smaller ids, which were submitted earlier: around job 9
    // with active ids 4, 7 and 9 gives 2.
    for (int i = 0; i < count; ++i)
        if (jobs[i].id < job.id)
            ++ahead;
    cupsFreeJobs(count, jobs);
    return ahead;
}

} // namespace printers
