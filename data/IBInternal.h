#pragma once
// The dataset layer's own reach into connections and transactions (their
// client-library handles, error reports and the links of datasets working
// through them), for this layer's tests. Nothing above the layer uses it.

#include "data/IBDatabase.h"

struct IBLayerAccess {
    static isc_db_handle *handle(TIBDatabase &db) { return db.HandlePtr(); }
    static isc_tr_handle *handle(TIBTransaction &tr) { return tr.HandlePtr(); }
    static void check(const TIBDatabase &db, const ISC_STATUS *status) { db.check(status); }
    static void addLink(TIBDatabase &db, IBDataSetLink *link) { db.addLink(link); }
    static void addLink(TIBTransaction &tr, IBDataSetLink *link) { tr.addLink(link); }
    static void removeLink(TIBDatabase &db, IBDataSetLink *link) { db.removeLink(link); }
    static void removeLink(TIBTransaction &tr, IBDataSetLink *link) { tr.removeLink(link); }
};
