#pragma once
// Delivery of trace reports to an external SQL monitor (tools/sqlmonitor).
// Reports travel as datagrams over a Unix socket at a fixed path; a
// background writer started by the first report sends them, so the caller
// never waits, and reports nobody receives are dropped.
//
// Reports carry statements, parameter values and user names, so they go
// only to a socket of the same user: one in a folder that only this user
// may enter, or, at a path given explicitly, a socket this user owns.

#include <QString>

namespace sqlmonitor {

// $GUICHE_SQLMONITOR_SOCKET, else the path set by setSocketPath, else
// $XDG_RUNTIME_DIR/guiche-sqlmonitor.sock, else
// guiche-sqlmonitor-<uid>/sqlmonitor.sock in $TMPDIR (or /tmp).
QString socketPath();
void setSocketPath(const QString &path);

// socketPath(), once its folder is safe to use. For the two default paths
// the folder must be a directory (not a link) of this user that nobody else
// may enter; the one in $TMPDIR is created so (mode 0700) when missing.
// Returns an empty path and says why in *problem when the folder fails.
QString preparedSocketPath(QString *problem = nullptr);

// Queues one finished report. Never blocks; drops the report when the queue
// is full.
void post(const QString &report);

// Waits until every report queued before the call has been sent or dropped.
void flush();

} // namespace sqlmonitor
