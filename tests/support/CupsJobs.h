#pragma once
// What CUPS's scheduler says of a queue's jobs.

#include <QString>

#include <cups/cups.h>

#include <map>

namespace testsupport {

// Job id -> state (IPP job-state: 3 pending, 4 held, 5 processing, 7
// cancelled, 9 completed) of every job the queue knows.
inline std::map<int, int> jobsOf(const QString &queue)
{
    std::map<int, int> jobs;
    cups_job_t *list = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &list, queue.toUtf8().constData(), 0, CUPS_WHICHJOBS_ALL);
    for (int i = 0; i < count; ++i)
        jobs[list[i].id] = list[i].state;
    cupsFreeJobs(count, list);
    return jobs;
}

} // namespace testsupport
