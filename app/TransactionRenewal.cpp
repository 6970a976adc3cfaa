/*
 * Finds the datasets under a root object that work through a given transaction, and notes where
 * each open one stands. It then hard-commits and restarts the transaction, reopens those datasets
 * and moves each back to its record. RenewalQuiet is the check a caller makes first, since the
 * commit would otherwise take along an edit or insert still pending.
 */
#include "app/TransactionRenewal.h"

#include "data/IBCustomDataSet.h"
#include "data/IBDatabase.h"

#include <QVariant>

#include <vector>

namespace {

std::vector<TIBCustomDataSet *> dataSetsOn(QObject *root, TIBTransaction *transaction)
{
    std::vector<TIBCustomDataSet *> found;
    for (TIBCustomDataSet *dataSet : root->findChildren<TIBCustomDataSet *>())
        if (dataSet->Transaction() == transaction)
            found.push_back(dataSet);
    return found;
}

// Where an open dataset stood: its current record's key, and its position.
struct Place {
    TIBCustomDataSet *dataSet;
    std::vector<std::pair<TField *, QVariant>> key;
    TBookmark position;
};

Place placeOf(TIBCustomDataSet *dataSet)
{
    // The bookmark is taken even when the dataset is empty. The key then stays empty, and returnTo
    // falls back to the bookmark.
    Place place{dataSet, {}, dataSet->GetBookmark()};
    if (!dataSet->IsEmpty())
        for (TField *field : dataSet->Fields())
            if (field->ProviderFlags() & pfInKey)
                place.key.emplace_back(field, field->Value());
    return place;
}

bool atKey(const Place &place)
{
    for (const auto &[field, value] : place.key)
        if (field->Value() != value)
            return false;
    return true;
}

void returnTo(const Place &place)
{
    TIBCustomDataSet *dataSet = place.dataSet;
    if (!place.key.empty()) {
        // This is a linear walk from the first record. It stops on the first record whose key
        // fields all equal the saved values, or else reaches Eof.
        for (dataSet->First(); !dataSet->Eof(); dataSet->Next())
            if (atKey(place))
                return;
    }
    // No key, or the record is gone: the same position.
    dataSet->GotoBookmark(place.position);
}

} // namespace

bool RenewalQuiet(QObject *root, TIBTransaction *transaction)
{
    for (TIBCustomDataSet *dataSet : dataSetsOn(root, transaction))
        if (dataSet->State() == dsEdit || dataSet->State() == dsInsert)
            return false;
    return true;
}

void RenewTransaction(QObject *root, TIBTransaction *transaction)
{
    std::vector<Place> places;
    for (TIBCustomDataSet *dataSet : dataSetsOn(root, transaction))
        if (dataSet->Active())
            places.push_back(placeOf(dataSet));
    // The places must be taken before this line: once the commit closes the datasets, their fields
    // no longer hold the current record.
    transaction->Commit(); // closes them
    transaction->StartTransaction();
    for (const Place &place : places) {
        place.dataSet->Open();
        returnTo(place);
    }
}
