#pragma once
// Renewing a transaction the kiosk keeps open for its whole life. A
// transaction that is only ever committed with retaining keeps the snapshot
// it started with: the database's oldest snapshot stays there, and the server
// keeps every later version of every record, written by any program, until
// the transaction ends. Renewing ends it with a hard commit and starts it
// again, with its open datasets reopened where they stood.

class QObject;
class TIBTransaction;

// Nothing pending would be lost or written by a renewal: no dataset that
// works through the transaction (among the children of root) is editing or
// inserting.
bool RenewalQuiet(QObject *root, TIBTransaction *transaction);

// Commits the transaction, starts it again and reopens each dataset under
// root that was open on it, on the record that was current: found again by
// its key fields where it has them, else at the same position. Errors leave
// as exceptions (a lost connection among them).
void RenewTransaction(QObject *root, TIBTransaction *transaction);
