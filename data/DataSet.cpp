// The dataset state machine shared by every dataset: row positions over the
// concrete dataset's row cache, the row being edited, events, bookmarks and
// the notifications to data sources.

#include "data/DB.h"

#include "data/IBErrors.h"

#include <QtEndian>

#include <limits>

TDataSet::TDataSet(QObject *Owner) : QObject(Owner) {}

// Links are cut rather than objects deleted: auto-created fields are destroyed, while other fields
// and data sources are not deleted here but lose their pointer back to this dataset, and fields
// get column -1 so they read nothing.
TDataSet::~TDataSet()
{
    // Concrete datasets close in their own destructor; here only the links go.
    destroyCreatedFields();
    for (TField *field : std::as_const(m_fields)) {
        field->m_dataSet = nullptr;
        field->m_column = -1;
    }
    m_fields.clear();
    for (TDataSource *source : std::as_const(m_dataSources))
        source->m_dataSet = nullptr;
}

// --- Fields ----------------------------------------------------------------

void TDataSet::attachField(TField *field)
{
    m_fields.append(field);
}

void TDataSet::detachField(TField *field)
{
    // The calculated value is dropped too, so nothing is kept for a field that is no longer in the
    // list.
    m_fields.removeAll(field);
    m_calcValues.remove(field);
}

// Marking the field auto-created makes destroyCreatedFields delete it on close or on a failed
// open; fields attached any other way survive both.
void TDataSet::adoptCreatedField(TField *field, int column)
{
    field->m_autoCreated = true;
    field->setParent(this);
    field->m_dataSet = this;
    field->m_column = column;
    m_fields.append(field);
}

// True as soon as one field was not made by adoptCreatedField.
bool TDataSet::hasDeclaredFields() const
{
    for (const TField *field : m_fields)
        if (!field->m_autoCreated)
            return true;
    return false;
}

void TDataSet::destroyCreatedFields()
{
    // Iterates over a copy because removeAll changes m_fields inside the loop.
    const QList<TField *> fields = m_fields;
    for (TField *field : fields) {
        if (field->m_autoCreated) {
            m_fields.removeAll(field);
            field->m_dataSet = nullptr;
            delete field;
        }
    }
}

// Names match case-insensitively and the first match in list order wins; returns nullptr when none
// matches.
TField *TDataSet::FindField(const QString &name) const
{
    for (TField *field : m_fields)
        if (field->FieldName().compare(name, Qt::CaseInsensitive) == 0)
            return field;
    return nullptr;
}

// A missing name throws EDatabaseError instead of returning null, so FieldValues and SetFieldValue
// can dereference the result.
TField *TDataSet::FieldByName(const QString &name) const
{
    TField *field = FindField(name);
    if (!field)
        raisePrefixed(QStringLiteral("Field '%1' not found").arg(name));
    return field;
}

QVariant TDataSet::FieldValues(const QString &name) const
{
    return FieldByName(name)->Value();
}

void TDataSet::SetFieldValue(const QString &name, const QVariant &value)
{
    FieldByName(name)->setValue(value);
}

// --- Messages --------------------------------------------------------------

QString TDataSet::prefixed(const QString &text) const
{
    // With Name "Orders" the text becomes "Orders: <text>"; an unnamed dataset passes the text
    // through unchanged.
    const QString name = Name();
    return name.isEmpty() ? text : name + QStringLiteral(": ") + text;
}

void TDataSet::raisePrefixed(const QString &text) const
{
    throw EDatabaseError(prefixed(text));
}

void TDataSet::checkActive() const
{
    if (!Active())
        raisePrefixed(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

// --- Notifications ----------------------------------------------------------

void TDataSet::notify(Notify what)
{
    if (m_dataSources.isEmpty())
        return;
    // Sources are copied into guarded pointers first, so a handler that detaches or deletes a
    // source during the emit cannot break the loop; deleted ones turn null and are skipped.
    const QList<QPointer<TDataSource>> sources(m_dataSources.cbegin(), m_dataSources.cend());
    for (const QPointer<TDataSource> &source : sources) {
        if (!source)
            continue;
        switch (what) {
        case Notify::State: emit source->stateChanged(); break;
        case Notify::DataSet: emit source->dataSetChanged(); break;
        case Notify::Current: emit source->currentChanged(); break;
        }
    }
}

void TDataSet::fieldChanged(TField *field)
{
    if (m_dataSources.isEmpty())
        return;
    const QList<QPointer<TDataSource>> sources(m_dataSources.cbegin(), m_dataSources.cend());
    for (const QPointer<TDataSource> &source : sources)
        if (source)
            emit source->fieldChanged(field);
}

// Gives each source's OnUpdateData a chance to push its pending input into the fields before the
// row is posted or navigation leaves it.
void TDataSet::updateRecord()
{
    if (m_dataSources.isEmpty())
        return;
    const QList<QPointer<TDataSource>> sources(m_dataSources.cbegin(), m_dataSources.cend());
    for (const QPointer<TDataSource> &source : sources)
        if (source && source->OnUpdateData)
            source->OnUpdateData(source);
}

// --- Open and close ----------------------------------------------------------

void TDataSet::resetCache()
{
    // Inserted rows take ids -1, -2, … from m_nextInsertedId, apart from fetched ids; m_fetchedAll
    // starts true so fetchOne does nothing until Open clears it.
    m_order.clear();
    m_written.clear();
    m_nextInsertedId = -1;
    m_current = -1;
    m_drawRow = -1;
    m_eof = true;
    m_bof = true;
    m_fetchedAll = true;
    m_editValues.clear();
    m_oldValues.clear();
    m_calcValues.clear();
    m_modified = false;
    m_assigned.clear();
    m_insertPosition = -1;
}

void TDataSet::Open()
{
    if (Active())
        return;
    resetCache();
    try {
        // If the open fails, auto-created fields are destroyed and every field is unbound, so
        // nothing refers to a half-opened cursor before the exception goes on.
        internalOpen();
    } catch (...) {
        destroyCreatedFields();
        for (TField *field : std::as_const(m_fields))
            field->m_column = -1;
        resetCache();
        throw;
    }
    // State becomes browse before the first fetch; a failing fetch then runs finishClose, which
    // calls internalClose and returns to inactive.
    m_state = dsBrowse;
    m_fetchedAll = false;
    try {
        // Only one row is fetched at open; later rows come on demand from Next, Last, moveTo and
        // bookmarks.
        fetchOne();
    } catch (...) {
        finishClose();
        throw;
    }
    m_current = m_order.empty() ? -1 : 0;
    m_eof = m_order.empty();
    m_bof = true;
    notify(Notify::State);
    notify(Notify::DataSet);
}

void TDataSet::Close()
{
    if (!Active())
        return;
    // A pending edit or insert is cancelled, never posted, on close.
    if (m_state == dsEdit || m_state == dsInsert)
        Cancel();
    finishClose();
}

void TDataSet::forceClose()
{
    if (!Active())
        return;
    m_state = dsBrowse; // pending changes are dropped, not posted
    finishClose();
}

void TDataSet::finishClose()
{
    // Errors from internalClose are swallowed so the local cache, fields and state are always
    // reset and sources always hear of the close.
    try {
        internalClose();
    } catch (...) {
        // The cursor is gone with the transaction or connection anyway.
    }
    destroyCreatedFields();
    for (TField *field : std::as_const(m_fields))
        field->m_column = -1;
    resetCache();
    m_state = dsInactive;
    notify(Notify::State);
    notify(Notify::DataSet);
}

// --- Rows ------------------------------------------------------------------

bool TDataSet::fetchOne()
{
    if (m_fetchedAll)
        return false;
    const int id = fetchRow();
    if (id < 0) {
        m_fetchedAll = true;
        return false;
    }
    m_order.push_back(id);
    return true;
}

// count is the number of cached rows wanted: with 2 cached and count 5, up to 3 more are fetched,
// fewer if the rows run out.
void TDataSet::fetchUpTo(int count)
{
    if (!Active())
        return;
    while (int(m_order.size()) < count && fetchOne()) {
    }
}

// position indexes m_order, which holds row ids. Values posted through this dataset are kept in
// m_written and override the fetched row; an inserted row's negative id with nothing written
// yields null.
QVariant TDataSet::storedValue(int position, int column) const
{
    const qint32 id = m_order[size_t(position)];
    if (!m_written.isEmpty()) {
        const auto it = m_written.constFind(id);
        if (it != m_written.cend())
            return it->at(size_t(column));
    }
    if (id < 0)
        return {};
    return rawValue(id, column);
}

std::vector<QVariant> TDataSet::rowValues(int position) const
{
    // Out-of-range positions give a row of m_columnCount nulls rather than an error.
    std::vector<QVariant> values(static_cast<size_t>(m_columnCount));
    if (position < 0 || position >= int(m_order.size()))
        return values;
    for (int c = 0; c < m_columnCount; ++c)
        values[size_t(c)] = storedValue(position, c);
    return values;
}

QVariant TDataSet::readField(const TField *field) const
{
    const int position = readPosition();
    if (position < 0)
        return {};
    // Calculated values exist only for the current row; any other read position, such as one set
    // by RowScope, reads null.
    if (field->FieldKind() == fkCalculated)
        return position == m_current ? m_calcValues.value(field) : QVariant();
    const int column = field->m_column;
    if (column < 0 || column >= m_columnCount)
        return {};
    // The row being edited or inserted reads from the edit buffer, not from the stored values.
    if (editingRow(position))
        return m_editValues[size_t(column)];
    return storedValue(position, column);
}

void TDataSet::writeField(TField *field, const QVariant &stored)
{
    // Calculated fields can be written in any state and need no edit mode; data fields require
    // dsEdit or dsInsert.
    if (field->FieldKind() == fkCalculated) {
        if (Active() && m_current >= 0)
            m_calcValues.insert(field, stored);
        fieldChanged(field);
        return;
    }
    if (m_state != dsEdit && m_state != dsInsert)
        raiseClientError(ClientError::NotInEditMode);
    const int column = field->m_column;
    if (column < 0 || column >= m_columnCount)
        return;
    m_editValues[size_t(column)] = stored;
    m_modified = true;
    // m_assigned is sized lazily to the buffer, since Edit, Post and Cancel clear it; it records
    // which columns were set explicitly.
    if (m_assigned.size() != m_editValues.size())
        m_assigned.assign(m_editValues.size(), false);
    m_assigned[size_t(column)] = true;
    fieldChanged(field);
}

bool TDataSet::FieldAssigned(const TField *field) const
{
    if (m_state != dsEdit && m_state != dsInsert)
        return false;
    const int column = field->m_column;
    return column >= 0 && size_t(column) < m_assigned.size() && m_assigned[size_t(column)];
}

// One-based. m_drawRow -1 means no RowScope is active; -2 marks a scope on an unknown position and
// gives 0. Drawing position 4 gives 5; no current row gives 0.
int TDataSet::RecNo() const
{
    if (m_state == dsInactive)
        return 0;
    if (m_drawRow != -1)
        return m_drawRow >= 0 ? m_drawRow + 1 : 0;
    return m_current + 1;
}

bool TDataSet::IsEmpty() const
{
    // Counts cached rows only, a pending inserted row included.
    return m_order.empty();
}

bool TDataSet::CanModify() const
{
    return Active() && (canInsert() || canUpdate() || canDelete());
}

void TDataSet::setCurrent(int position)
{
    // Calculated values belong to the current row, so they are cleared whenever it changes.
    if (position != m_current)
        clearCalculated();
    m_current = position;
}

// --- Browse check and navigation ----------------------------------------------

void TDataSet::checkBrowseMode()
{
    checkActive();
    if (m_state != dsEdit && m_state != dsInsert)
        return;
    updateRecord();
    if (m_modified)
        Post();
    else
        Cancel();
}

void TDataSet::First()
{
    checkBrowseMode();
    setCurrent(m_order.empty() ? -1 : 0);
    m_bof = true;
    m_eof = m_order.empty();
    notify(Notify::Current);
}

void TDataSet::Next()
{
    checkBrowseMode();
    // At the end of the cache one more row is fetched on demand; with none left only m_eof is set
    // and the position stays.
    if (m_current + 1 < int(m_order.size()) || fetchOne()) {
        setCurrent(m_current + 1);
        m_eof = false;
        m_bof = false;
    } else {
        m_eof = true;
    }
    notify(Notify::Current);
}

void TDataSet::Prior()
{
    checkBrowseMode();
    // On the first row only m_bof is set and the position stays.
    if (m_current > 0) {
        setCurrent(m_current - 1);
        m_bof = false;
        m_eof = false;
    } else {
        m_bof = true;
    }
    notify(Notify::Current);
}

void TDataSet::Last()
{
    checkBrowseMode();
    // Fetches every remaining row so the current row is the true last one.
    while (fetchOne()) {
    }
    setCurrent(int(m_order.size()) - 1);
    m_eof = true;
    m_bof = m_order.empty();
    notify(Notify::Current);
}

// position is zero-based and clamped into range: asking for 10 with only 4 rows gives position 3.
// The max check keeps position + 1 from overflowing.
void TDataSet::moveTo(int position)
{
    checkBrowseMode();
    if (position < 0)
        position = 0;
    if (position < std::numeric_limits<int>::max())
        fetchUpTo(position + 1);
    const int count = int(m_order.size());
    setCurrent(count == 0 ? -1 : std::min(position, count - 1));
    m_eof = count == 0;
    m_bof = m_current <= 0;
    notify(Notify::Current);
}

// --- Bookmarks ----------------------------------------------------------------

TBookmark TDataSet::GetBookmark() const
{
    // The bookmark is the current position as 4 little-endian bytes, an index into m_order rather
    // than a row id, so it names whatever row sits there when used.
    if (m_state == dsInactive || m_current < 0)
        return {};
    TBookmark bookmark(4, Qt::Uninitialized);
    qToLittleEndian<qint32>(m_current, bookmark.data());
    return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark &bookmark)
{
    // Any bookmark not exactly 4 bytes, including the empty one from GetBookmark, is ignored
    // before pending edits are posted.
    if (bookmark.size() != 4)
        return;
    checkBrowseMode();
    const int position = qFromLittleEndian<qint32>(bookmark.constData());
    if (position < std::numeric_limits<int>::max())
        fetchUpTo(position + 1);
    const int count = int(m_order.size());
    // Fewer rows now: the last one; none at all: no current row, no error.
    setCurrent(count == 0 ? -1 : std::clamp(position, 0, count - 1));
    m_eof = count == 0;
    m_bof = count == 0;
    notify(Notify::Current);
}

// Temporarily points reads at another cached row; an unknown position is stored as -2. The
// destructor restores the saved value, so nested scopes unwind in order.
TDataSet::RowScope::RowScope(TDataSet *dataSet, int position) : m_dataSet(dataSet), m_saved(dataSet->m_drawRow)
{
    const bool known = position >= 0 && position < int(dataSet->m_order.size());
    dataSet->m_drawRow = known ? position : -2;
}

TDataSet::RowScope::~RowScope()
{
    m_dataSet->m_drawRow = m_saved;
}

// --- Writing ------------------------------------------------------------------

void TDataSet::beginInsert(bool append)
{
    checkBrowseMode();
    if (!CanModify())
        raisePrefixed(QStringLiteral("Cannot modify a read-only dataset"));
    if (!canInsert())
        raiseClientError(ClientError::CannotInsert);
    // Append fetches all rows first so the new row lands after the real end; Insert puts it at the
    // current position, 0 if there is none, pushing the current row down.
    if (append) {
        while (fetchOne()) {
        }
    }
    const int position = append ? int(m_order.size()) : std::max(m_current, 0);
    // Example: ids [0,1,2], current 1, Insert gives [0,-1,1,2] with the first insert id -1; the
    // next insert uses -2.
    m_order.insert(size_t(position), m_nextInsertedId--);
    m_editValues.assign(size_t(m_columnCount), QVariant());
    m_oldValues.assign(size_t(m_columnCount), QVariant());
    m_modified = false;
    m_assigned.clear();
    m_insertPosition = position;
    clearCalculated();
    m_current = position;
    // Only an appended row sits at the end, so only Append sets eof.
    m_eof = append;
    m_bof = false;
    m_state = dsInsert;
    notify(Notify::State);
    notify(Notify::DataSet);
    if (AfterInsert)
        AfterInsert(this);
}

void TDataSet::Append()
{
    beginInsert(true);
}

void TDataSet::Insert()
{
    beginInsert(false);
}

void TDataSet::Edit()
{
    if (m_state == dsEdit || m_state == dsInsert)
        return;
    checkActive();
    if (!CanModify())
        raisePrefixed(QStringLiteral("Cannot modify a read-only dataset"));
    // An empty dataset has no row to edit, so Edit becomes Insert.
    if (m_order.empty()) {
        Insert();
        return;
    }
    checkBrowseMode();
    if (!canUpdate())
        raiseClientError(ClientError::CannotUpdate);
    // The original values are kept for updateRow alongside the buffer that edits change.
    m_oldValues = rowValues(m_current);
    m_editValues = m_oldValues;
    m_modified = false;
    m_assigned.clear();
    m_state = dsEdit;
    notify(Notify::State);
}

void TDataSet::Post()
{
    // beforePost runs before the state check, then pending input is collected and BeforePost runs,
    // so handlers may still fill required fields.
    beforePost();
    if (m_state != dsEdit && m_state != dsInsert)
        raisePrefixed(QStringLiteral("Dataset not in edit or insert mode"));
    updateRecord();
    if (BeforePost)
        BeforePost(this);
    for (const TField *field : std::as_const(m_fields)) {
        if (field->FieldKind() == fkData && field->Required() && !field->ReadOnly() && field->IsNull())
            throw EDatabaseError(QStringLiteral("Field '%1' must have a value").arg(field->DisplayName()));
    }
    // The statement may re-read the row into a copy; the pending values stay
    // untouched if it fails.
    std::vector<QVariant> values = m_editValues;
    if (m_state == dsInsert)
        insertRow(values);
    else
        updateRow(values, m_oldValues);

    // Posted values are cached under the row id, so storedValue returns them instead of re-reading
    // the row.
    const qint32 id = m_order[size_t(m_current)];
    m_written.insert(id, std::move(values));
    // Example: ids [0,-1,1,2] with current 1 become [0,1,2,-1] with current 3.
    if (m_state == dsInsert) {
        // A new row goes after the rows fetched so far.
        m_order.erase(size_t(m_current));
        m_order.push_back(id);
        m_current = int(m_order.size()) - 1;
    }
    m_editValues.clear();
    m_oldValues.clear();
    m_modified = false;
    m_assigned.clear();
    m_insertPosition = -1;
    m_state = dsBrowse;
    notify(Notify::State);
    notify(Notify::DataSet);
    if (AfterPost)
        AfterPost(this);
}

void TDataSet::Cancel()
{
    // The placeholder id is removed and the current position stays where it was inserted, or on
    // the last row if that is now past the end.
    if (m_state == dsInsert) {
        m_order.erase(size_t(m_insertPosition));
        const int count = int(m_order.size());
        m_current = count == 0 ? -1 : std::min(m_insertPosition, count - 1);
        if (count == 0)
            m_eof = true;
    } else if (m_state != dsEdit) {
        return;
    }
    clearCalculated();
    m_editValues.clear();
    m_oldValues.clear();
    m_modified = false;
    m_assigned.clear();
    m_insertPosition = -1;
    m_state = dsBrowse;
    notify(Notify::State);
    notify(Notify::DataSet);
}

void TDataSet::Delete()
{
    checkActive();
    if (m_state == dsInsert) {
        Cancel();
        return;
    }
    if (m_order.empty())
        raisePrefixed(QStringLiteral("Cannot perform this operation on an empty dataset"));
    if (!canDelete())
        raiseClientError(ClientError::CannotDelete);
    // While editing, the buffered values are passed as the current row and the values read at Edit
    // as the old ones; in browse both are the stored row.
    const bool editing = m_state == dsEdit;
    const std::vector<QVariant> current = editing ? m_editValues : rowValues(m_current);
    const std::vector<QVariant> old = editing ? m_oldValues : current;
    deleteRow(current, old);

    m_written.remove(m_order[size_t(m_current)]);
    m_order.erase(size_t(m_current));
    // If the deleted row was the last cached one, one more is fetched so the position can move
    // onto the following row; with 3 cached rows, deleting position 2 fetches row 4 if there is
    // one.
    if (m_current >= int(m_order.size()))
        fetchOne();
    const int count = int(m_order.size());
    clearCalculated();
    m_current = count == 0 ? -1 : std::min(m_current, count - 1);
    m_eof = count == 0;
    m_editValues.clear();
    m_oldValues.clear();
    m_modified = false;
    m_assigned.clear();
    m_state = dsBrowse;
    // State listeners are told only when an edit was dropped; data listeners always.
    if (editing)
        notify(Notify::State);
    notify(Notify::DataSet);
    if (AfterDelete)
        AfterDelete(this);
}

// ---------------------------------------------------------------------------
// TDataSource

TDataSource::TDataSource(QObject *Owner) : QObject(Owner) {}

TDataSource::~TDataSource()
{
    // Removes itself from the dataset's list so notify never reaches a deleted source.
    if (m_dataSet)
        m_dataSet->m_dataSources.removeAll(this);
}

void TDataSource::setDataSet(TDataSet *dataSet)
{
    // Setting the same dataset again is a no-op; otherwise both signals fire, also when the new
    // dataset is null.
    if (dataSet == m_dataSet)
        return;
    if (m_dataSet)
        m_dataSet->m_dataSources.removeAll(this);
    m_dataSet = dataSet;
    if (dataSet)
        dataSet->m_dataSources.append(this);
    emit stateChanged();
    emit dataSetChanged();
}

TDataSetState TDataSource::State() const
{
    return m_dataSet ? m_dataSet->State() : dsInactive;
}
