#pragma once
// The dataset layer's own reach into connections and transactions (the
// client library's owners they hold, error reports and the links of datasets
// working through them), for this layer's tests. Nothing above the layer
// uses it.

#include "data/IBDatabase.h"

struct IBLayerAccess {
    static fb::Attachment &attachment(TIBDatabase &db) { return db.attachment(); }
    static fb::Transaction &transaction(TIBTransaction &tr) { return tr.transaction(); }
    [[noreturn]] static void raiseStatus(const TIBDatabase &db, const fb::Status &status) { db.raiseStatus(status); }
    static void addLink(TIBDatabase &db, IBDataSetLink *link) { db.addLink(link); }
    static void addLink(TIBTransaction &tr, IBDataSetLink *link) { tr.addLink(link); }
    static void removeLink(TIBDatabase &db, IBDataSetLink *link) { db.removeLink(link); }
    static void removeLink(TIBTransaction &tr, IBDataSetLink *link) { tr.removeLink(link); }
};
