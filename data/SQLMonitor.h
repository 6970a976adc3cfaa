#pragma once
// Delivery of trace reports to an external SQL monitor (tools/sqlmonitor).
// Reports travel as datagrams over a Unix socket at a fixed path; a
// background writer started by the first report sends them, so the caller
// never waits, and reports nobody receives are dropped.

#include <QString>

namespace sqlmonitor {

// $GUICHE_SQLMONITOR_SOCKET, else the path set by setSocketPath, else
// $XDG_RUNTIME_DIR/guiche-sqlmonitor.sock, else /tmp/guiche-sqlmonitor-<uid>.sock.
QString socketPath();
void setSocketPath(const QString &path);

// Queues one finished report. Never blocks; drops the report when the queue
// is full.
void post(const QString &report);

} // namespace sqlmonitor
