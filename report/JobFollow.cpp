#include "report/JobFollow.h"

#include <QEventLoop>

#include <cups/cups.h>

#include <algorithm>

namespace printers {

namespace {

// The printer and the queue are looked at this often, and the job too once
// a ticket has had the time it normally takes, so that many kiosks
// following their jobs do not load CUPS.
constexpr std::chrono::milliseconds kSlow{200};
constexpr std::chrono::seconds kQuick{2};

QString named(const char *text, const TPrintJob &job)
{
    return QString::fromUtf8(text).arg(job.printer);
}

QStringList without(const QStringList &reasons, const QStringList &left)
{
    QStringList kept;
    for (const QString &reason : reasons)
        if (!left.contains(reason))
            kept << reason;
    return kept;
}

} // namespace

TJobFollow::TJobFollow(const TPrintJob &job, const TFollowTiming &timing, bool releaseIfHeld)
    : m_job(job), m_timing(timing), m_releaseIfHeld(releaseIfHeld), m_start(Clock::now()), m_progressed(m_start),
      m_leftovers(leftoversOf(job.printer))
{}

std::chrono::milliseconds TJobFollow::NextLook() const
{
    return Clock::now() - m_start < kQuick ? m_timing.poll : kSlow;
}

bool TJobFollow::Step()
{
    if (m_done)
        return true;
    if (m_job.id == 0)
        return finish(TJobOutcome::Printed);
    const Clock::time_point now = Clock::now();
    const TJobLook job = lookAtJob(m_job.id);
    // An unanswered look is no verdict: a restarting CUPS is waited out, up
    // to the longest limit. Waiting for it is not being stuck, and a job given
    // up on while it is away could not be cancelled before it prints on its
    // return.
    m_answered = job.answered;
    m_known = job.answered && job.found;
    if (!job.answered)
        m_progressed = now;
    if (m_known) {
        if (job.state != m_lastState)
            m_progressed = now;
        m_lastState = job.state;
        switch (job.state) {
        case IPP_JSTATE_COMPLETED: return finish(TJobOutcome::Printed);
        case IPP_JSTATE_PROCESSING:
            m_seenProcessing = true;
            if (job.printerReasons.contains(kBytesSent))
                return finish(TJobOutcome::Sent);
            break;
        case IPP_JSTATE_CANCELED:
            return giveUp(named("A impressão foi cancelada na fila da impressora %1.", m_job), false);
        case IPP_JSTATE_ABORTED:
            return giveUp(named("A impressora %1 não conseguiu imprimir: o trabalho foi interrompido.", m_job), true);
        case IPP_JSTATE_STOPPED: return giveUp(named("A impressora %1 está parada.", m_job), true);
        case IPP_JSTATE_HELD:
            if (m_releaseIfHeld) {
                if (releaseJob(m_job, nullptr)) {
                    m_releaseIfHeld = false;
                    m_progressed = now;
                    break;
                }
                if (!lastRequestAnswered())
                    break; // away again: at the next look
            }
            return giveUp(named("A impressão ficou retida na fila da impressora %1.", m_job), false);
        default: break;
        }
        // The printer at every look while the job is processing (how far its
        // bytes got), otherwise less often.
        if (job.state == IPP_JSTATE_PROCESSING || now - m_printerLooked >= kSlow) {
            m_printerLooked = now;
            if (lookAtItsPrinter(job.state, now))
                return true;
        }
    }
    if (now - m_progressed > m_timing.stuckAfter || now - m_start > m_timing.longest)
        return giveUp(m_known ? named("A impressora %1 não imprimiu a senha a tempo.", m_job)
                              : named("O serviço de impressão (CUPS) não informou se a impressora %1 imprimiu.", m_job),
                      false);
    return false;
}

bool TJobFollow::lookAtItsPrinter(int jobState, Clock::time_point now)
{
    const TPrinterLook printer = lookAtPrinter(m_job.printer);
    if (!printer.answered)
        return false;
    if (!printer.found)
        return giveUp(named("A impressora %1 não está mais instalada.", m_job), true);
    noteLeftovers(m_job.printer, printer.state, printer.reasons);
    // Reasons an earlier fault left (seen before the job was sent, while the
    // printer was idle) do not fail the job by themselves; one that goes away
    // and comes back does.
    m_leftovers.erase(std::remove_if(m_leftovers.begin(), m_leftovers.end(),
                                     [&](const QString &r) { return !printer.reasons.contains(r); }),
                      m_leftovers.end());
    const bool bytesSent = printer.reasons.contains(kBytesSent);
    if (jobState == IPP_JSTATE_PROCESSING) {
        if (bytesSent)
            return finish(TJobOutcome::Sent);
        m_stage = deviceStageSoFar(m_stage, deviceStage(printer));
    }
    // Behind a job whose bytes are all at the device, the printer holding its
    // line until it closes the connection: waiting is not being stuck.
    if (jobState == IPP_JSTATE_PENDING && bytesSent)
        m_progressed = now;
    const QStringList fresh = without(printer.reasons, m_leftovers);
    const std::chrono::seconds inState(std::max<qint64>(0, printer.schedulerNow - printer.stateChangedAt));
    if (fresh.contains(QStringLiteral("connecting-to-device")) && inState >= kUnreachableAfter)
        return giveUp(unreachableProblem(m_job.printer), true);
    if (QString problem = reasonProblem(m_job.printer, fresh, true); !problem.isEmpty())
        return giveUp(problem, true);
    if (printer.state == IPP_PSTATE_STOPPED)
        return giveUp(named("A impressora %1 está parada.", m_job), true);
    if (jobState == IPP_JSTATE_PENDING) {
        const int ahead = jobsAhead(m_job);
        if (ahead >= 0 && m_lastAhead >= 0 && ahead < m_lastAhead)
            m_progressed = now;
        if (ahead >= 0)
            m_lastAhead = ahead;
    }
    return false;
}

bool TJobFollow::mayBeAtDevice() const
{
    if (m_seenProcessing && m_stage != TDeviceStage::Before)
        return true;
    // CUPS went away while the job was processing: its backend may have
    // reached the printer after the last look (and CUPS prints the job again
    // from the start once it is back).
    return !m_answered && m_lastState == IPP_JSTATE_PROCESSING;
}

void TJobFollow::Stop(const QString &problem)
{
    if (!m_done)
        giveUp(problem, false);
}

bool TJobFollow::giveUp(const QString &problem, bool printerFault)
{
    if (mayBeAtDevice())
        return finish(TJobOutcome::Unconfirmed, problem, printerFault);
    // Nothing had reached the printer at the last look. A fresh one first:
    // bytes that set off since then are not to be cut short.
    const TJobLook job = lookAtJob(m_job.id);
    if (job.answered && job.state == IPP_JSTATE_COMPLETED)
        return finish(TJobOutcome::Printed);
    if (job.answered && job.state == IPP_JSTATE_PROCESSING) {
        if (job.printerReasons.contains(kBytesSent))
            return finish(TJobOutcome::Sent);
        const TPrinterLook printer = lookAtPrinter(m_job.printer);
        const TDeviceStage stage = printer.answered ? deviceStage(printer) : TDeviceStage::Reached;
        if (deviceStageSoFar(m_seenProcessing ? m_stage : TDeviceStage::Before, stage) != TDeviceStage::Before)
            return finish(TJobOutcome::Unconfirmed, problem, printerFault);
    }
    // It never prints late, out of turn, to nobody.
    switch (requestCancel(m_job)) {
    case TCancelAnswer::Cancelled: return finish(TJobOutcome::NotSent, problem, printerFault);
    case TCancelAnswer::NotAnswered: break;
    case TCancelAnswer::Refused: {
        // Ended meanwhile, or unknown to CUPS.
        const TJobLook after = lookAtJob(m_job.id);
        if (after.state == IPP_JSTATE_COMPLETED)
            return finish(TJobOutcome::Printed);
        if (after.state == IPP_JSTATE_CANCELED || after.state == IPP_JSTATE_ABORTED)
            return finish(TJobOutcome::NotSent, problem, printerFault);
        break;
    }
    }
    m_result.cancelPending = true;
    return finish(TJobOutcome::NotSent, problem, printerFault);
}

bool TJobFollow::finish(TJobOutcome outcome, const QString &problem, bool printerFault)
{
    m_done = true;
    m_result.outcome = outcome;
    m_result.problem = problem;
    m_result.printerFault = printerFault;
    return true;
}

TJobWatch::TJobWatch(const TPrintJob &job, const TFollowTiming &timing, bool releaseIfHeld, QObject *parent)
    : QObject(parent), m_follow(job, timing, releaseIfHeld)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { look(); });
}

void TJobWatch::Start()
{
    look();
}

void TJobWatch::Stop()
{
    if (Done())
        return;
    m_timer.stop();
    m_follow.Stop(named("O quiosque foi encerrado antes de a impressora %1 imprimir a senha.", m_follow.Job()));
    end();
}

void TJobWatch::look()
{
    if (Done())
        return;
    if (keepGoing && !keepGoing()) {
        Stop();
        return;
    }
    if (m_follow.Step())
        end();
    else
        m_timer.start(m_follow.NextLook());
}

void TJobWatch::end()
{
    if (finished)
        finished(m_follow.Result());
}

TFollowResult followJob(const TPrintJob &job, const TFollowTiming &timing, const std::function<bool()> &keepGoing,
                        bool releaseIfHeld)
{
    TJobWatch watch(job, timing, releaseIfHeld);
    watch.keepGoing = keepGoing;
    QEventLoop loop;
    watch.finished = [&loop](const TFollowResult &) { loop.quit(); };
    watch.Start();
    if (!watch.Done())
        loop.exec();
    // Only the end of the program ends the loop before the follow-up.
    watch.Stop();
    return watch.Result();
}

TJobCanceller::TJobCanceller(QObject *parent) : QObject(parent)
{
    connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
}

void TJobCanceller::Add(const TPrintJob &job, std::function<void(int finalState)> ended)
{
    m_jobs.push_back({job, false, std::move(ended)});
    if (!m_timer.isActive())
        m_timer.start(kEvery);
}

std::set<int> TJobCanceller::Ids() const
{
    std::set<int> ids;
    for (const Entry &entry : m_jobs)
        ids.insert(entry.job.id);
    return ids;
}

void TJobCanceller::tick()
{
    std::vector<std::pair<std::function<void(int)>, int>> ended;
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        if (it->job.id == 0) {
            // Known by its name only: found among the queue's jobs once CUPS
            // answers, or never made.
            bool answered = false;
            const std::vector<TQueuedJob> queued = activeJobs(it->job.printer, &answered);
            if (!answered) {
                ++it;
                continue;
            }
            const auto named = std::find_if(queued.cbegin(), queued.cend(), [&](const TQueuedJob &q) {
                return q.name == it->job.unansweredName;
            });
            if (named == queued.cend()) {
                ended.emplace_back(std::move(it->ended), 0);
                it = m_jobs.erase(it);
                continue;
            }
            it->job.id = named->id;
        }
        if (!it->cancelled) {
            if (requestCancel(it->job) == TCancelAnswer::NotAnswered) {
                ++it;
                continue;
            }
            it->cancelled = true;
        }
        const TJobLook job = lookAtJob(it->job.id);
        if (job.answered && (!job.found || job.state >= IPP_JSTATE_CANCELED)) {
            ended.emplace_back(std::move(it->ended), job.state);
            it = m_jobs.erase(it);
        } else {
            ++it;
        }
    }
    if (m_jobs.empty())
        m_timer.stop();
    for (auto &[callback, state] : ended)
        if (callback)
            callback(state);
}

} // namespace printers
