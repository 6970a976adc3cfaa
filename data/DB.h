#pragma once
// Field objects, the dataset interface that grids and reports work against,
// and the data source that links a dataset to visible controls.
//
// A field is owned by the module that declares it and joins its dataset with
// setDataSet(); the order of joining is the field order. Field values are
// held by the dataset's row cache and converted only when a field is read.

#include "data/Alignment.h"
#include "data/Classes.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTime>
#include <QVariant>

#include <functional>
#include <vector>

class TDataSet;
class TDataSource;

enum TFieldType {
    ftUnknown,
    ftString,
    ftSmallint,
    ftInteger,
    ftBoolean,
    ftFloat,
    ftDate,
    ftTime,
    ftDateTime,
    ftBlob,
    ftLargeint,
};

// The type's name as the type-mismatch message quotes it ("Integer", "SmallInt" ...).
QString FieldTypeName(TFieldType type);

enum TFieldKind { fkData, fkCalculated };

enum TProviderFlag : unsigned { pfInUpdate = 0x1, pfInWhere = 0x2, pfInKey = 0x4, pfHidden = 0x8 };
using TProviderFlags = unsigned;

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

// A row's 0-based position in fetch order; empty means "no row".
using TBookmark = QByteArray;

using TDataSetNotifyEvent = std::function<void(TDataSet *DataSet)>;

// ---------------------------------------------------------------------------
// Fields

class TField : public QObject {
    Q_OBJECT
public:
    explicit TField(QObject *Owner = nullptr);
    ~TField() override;

    // Joins the dataset's field list at its end (leaving the previous one);
    // nullptr leaves it. Refused on an open dataset.
    TDataSet *DataSet() const { return m_dataSet; }
    void setDataSet(TDataSet *dataSet);

    TFieldType DataType() const { return m_dataType; }

    QString FieldName() const { return m_fieldName; }
    void setFieldName(const QString &name) { m_fieldName = name; }
    QString DisplayLabel() const { return m_displayLabel; }
    void setDisplayLabel(const QString &label) { m_displayLabel = label; }
    // DisplayLabel, or FieldName when that is empty: the name messages quote.
    QString DisplayName() const;

    bool Required() const { return m_required; }
    void setRequired(bool on) { m_required = on; }
    bool ReadOnly() const { return m_readOnly; }
    void setReadOnly(bool on) { m_readOnly = on; }
    bool Visible() const { return m_visible; }
    void setVisible(bool on) { m_visible = on; }
    TFieldKind FieldKind() const { return m_fieldKind; }
    void setFieldKind(TFieldKind kind) { m_fieldKind = kind; }
    bool Calculated() const { return m_fieldKind == fkCalculated; }
    QString Origin() const { return m_origin; }
    void setOrigin(const QString &origin) { m_origin = origin; }
    TProviderFlags ProviderFlags() const { return m_providerFlags; }
    void setProviderFlags(TProviderFlags flags) { m_providerFlags = flags; }
    QString EditMask() const { return m_editMask; }
    void setEditMask(const QString &mask) { m_editMask = mask; }
    QString DisplayFormat() const { return m_displayFormat; }
    void setDisplayFormat(const QString &format) { m_displayFormat = format; }
    // Characters a grid column gives the field by default.
    int DisplayWidth() const;
    void setDisplayWidth(int width) { m_displayWidth = width; }
    // Text fields: characters. Other fields: 0.
    int Size() const { return m_size; }
    void setSize(int size) { m_size = size; }
    TAlignment Alignment() const { return m_alignment; }
    void setAlignment(TAlignment alignment) { m_alignment = alignment; }

    // Reading: the current row's value. A closed dataset or no current row
    // reads as null (0, empty text) without an error.
    bool IsNull() const;
    QVariant Value() const;
    QString AsString() const;
    qint32 AsInteger() const;
    double AsFloat() const;
    QDateTime AsDateTime() const;
    bool AsBoolean() const;
    // What a grid cell or a report shows: DisplayFormat or EditMask applied.
    QString DisplayText() const;
    // What an in-place editor starts with.
    QString Text() const { return AsString(); }

    // Writing: converted, validated, then stored in the row being edited.
    // A data field needs its dataset in edit or insert state.
    void setValue(const QVariant &value);
    void setAsString(const QString &text);
    void setAsInteger(qint32 value);
    void setAsFloat(double value);
    void setAsDateTime(const QDateTime &value);
    void setAsBoolean(bool value);
    void setText(const QString &text) { setAsString(text); }
    void Clear() { setValue(QVariant()); }

    // The dataset's column index this field reads (-1 when unbound).
    int columnIndex() const { return m_column; }

protected:
    TField(QObject *Owner, TFieldType type);

    // The stored form of value for this field class, or raises
    // "Invalid value for field '%s'". value is not null.
    virtual QVariant convertValue(const QVariant &value) const;
    // The stored form of a text typed or assigned; null for no value.
    virtual QVariant convertText(const QString &text) const;
    // Range checks on the stored form before it is written.
    virtual void checkValue(const QVariant &stored) const;
    // The text of a non-null stored value.
    virtual QString formatValue(const QVariant &stored) const;
    virtual QString formatDisplay(const QVariant &stored) const;

    [[noreturn]] void invalidValue() const;
    void store(const QVariant &stored);

    int m_displayWidth = 0;
    int m_size = 0;

private:
    friend class TDataSet;

    // AsString straight from the server's row where that gives the same
    // text; false when the read must go through Value.
    bool readTextDirect(QString &text) const;

    TFieldType m_dataType = ftUnknown;
    QPointer<TDataSet> m_dataSet;
    QString m_fieldName;
    QString m_displayLabel;
    QString m_origin;
    QString m_editMask;
    QString m_displayFormat;
    TProviderFlags m_providerFlags = pfInUpdate | pfInWhere;
    TAlignment m_alignment = taLeftJustify;
    TFieldKind m_fieldKind = fkData;
    bool m_required = false;
    bool m_readOnly = false;
    bool m_visible = true;
    int m_column = -1;
    bool m_autoCreated = false;
};

// Shared by the integer classes: range is MinValue..MaxValue when either is
// not 0, else the type's own range.
class TIntegerField : public TField {
    Q_OBJECT
public:
    explicit TIntegerField(QObject *Owner = nullptr);

    qint64 MinValue() const { return m_minValue; }
    void setMinValue(qint64 value) { m_minValue = value; }
    qint64 MaxValue() const { return m_maxValue; }
    void setMaxValue(qint64 value) { m_maxValue = value; }

protected:
    TIntegerField(QObject *Owner, TFieldType type, qint64 typeMin, qint64 typeMax);
    QVariant convertValue(const QVariant &value) const override;
    QVariant convertText(const QString &text) const override;
    void checkValue(const QVariant &stored) const override;
    QString formatValue(const QVariant &stored) const override;
    QString formatDisplay(const QVariant &stored) const override;

private:
    qint64 m_typeMin;
    qint64 m_typeMax;
    qint64 m_minValue = 0;
    qint64 m_maxValue = 0;
};

class TSmallintField : public TIntegerField {
    Q_OBJECT
public:
    explicit TSmallintField(QObject *Owner = nullptr);
};

// BIGINT columns; only created for queries.
class TLargeintField : public TIntegerField {
    Q_OBJECT
public:
    explicit TLargeintField(QObject *Owner = nullptr);
};

class TFloatField : public TField {
    Q_OBJECT
public:
    explicit TFloatField(QObject *Owner = nullptr);

    // Both 0: no range check.
    double MinValue() const { return m_minValue; }
    void setMinValue(double value) { m_minValue = value; }
    double MaxValue() const { return m_maxValue; }
    void setMaxValue(double value) { m_maxValue = value; }

protected:
    QVariant convertValue(const QVariant &value) const override;
    QVariant convertText(const QString &text) const override;
    void checkValue(const QVariant &stored) const override;
    QString formatValue(const QVariant &stored) const override;
    QString formatDisplay(const QVariant &stored) const override;

private:
    double m_minValue = 0;
    double m_maxValue = 0;
};

class TBooleanField : public TField {
    Q_OBJECT
public:
    explicit TBooleanField(QObject *Owner = nullptr);

protected:
    QVariant convertValue(const QVariant &value) const override;
    QVariant convertText(const QString &text) const override;
    QString formatValue(const QVariant &stored) const override;
};

// Stored as QDateTime.
class TDateTimeField : public TField {
    Q_OBJECT
public:
    explicit TDateTimeField(QObject *Owner = nullptr);

protected:
    TDateTimeField(QObject *Owner, TFieldType type);
    QVariant convertValue(const QVariant &value) const override;
    QVariant convertText(const QString &text) const override;
    QString formatValue(const QVariant &stored) const override;
    QString formatDisplay(const QVariant &stored) const override;
};

// Stored as QDate.
class TDateField : public TDateTimeField {
    Q_OBJECT
public:
    explicit TDateField(QObject *Owner = nullptr);

protected:
    QVariant convertValue(const QVariant &value) const override;
    QVariant convertText(const QString &text) const override;
    QString formatValue(const QVariant &stored) const override;
};

// Stored as QTime; only created for queries.
class TTimeField : public TDateTimeField {
    Q_OBJECT
public:
    explicit TTimeField(QObject *Owner = nullptr);

protected:
    QVariant convertValue(const QVariant &value) const override;
    QVariant convertText(const QString &text) const override;
    QString formatValue(const QVariant &stored) const override;
};

// Text; Size in characters, 20 when not given.
class TStringField : public TField {
    Q_OBJECT
public:
    explicit TStringField(QObject *Owner = nullptr);

    // CHAR column (blank padded in the database; read without the padding).
    bool FixedChar() const { return m_fixedChar; }
    void setFixedChar(bool on) { m_fixedChar = on; }

protected:
    QVariant convertValue(const QVariant &value) const override;
    QVariant convertText(const QString &text) const override;
    QString formatValue(const QVariant &stored) const override;
    QString formatDisplay(const QVariant &stored) const override;

    bool m_emptyAsNull = false;

private:
    bool m_fixedChar = false;
};

// CHAR and VARCHAR columns.
class TIBStringField : public TStringField {
    Q_OBJECT
public:
    explicit TIBStringField(QObject *Owner = nullptr);

    // Assigning empty text stores null (initially true).
    bool EmptyAsNull() const { return m_emptyAsNull; }
    void setEmptyAsNull(bool on) { m_emptyAsNull = on; }
};

// BLOB columns, read on demand. Text blobs read as text, others as bytes.
class TBlobField : public TField {
    Q_OBJECT
public:
    explicit TBlobField(QObject *Owner = nullptr);

protected:
    QVariant convertValue(const QVariant &value) const override;
    QVariant convertText(const QString &text) const override;
    QString formatValue(const QVariant &stored) const override;
};

// ---------------------------------------------------------------------------
// Datasets

// The common part of every dataset: state machine, row positions, field list,
// events, bookmarks and data-source notifications. The Firebird datasets
// (data/IBCustomDataSet.h) supply the rows and the statements.
//
// Errors prefixed with the dataset's name use Name(), its objectName().
class TDataSet : public QObject {
    Q_OBJECT
public:
    explicit TDataSet(QObject *Owner = nullptr);
    ~TDataSet() override;

    QString Name() const { return objectName(); }

    // Events; they run inside the operation that fires them, so an exception
    // escaping a handler leaves through that operation.
    TDataSetNotifyEvent AfterInsert;
    // Runs in Post once the controls' pending text is in the row, before the
    // required fields are checked and the row is written.
    TDataSetNotifyEvent BeforePost;
    TDataSetNotifyEvent AfterPost;
    TDataSetNotifyEvent AfterDelete;

    void Open();
    // Cancels a pending edit or insert first; nothing is posted.
    void Close();
    bool Active() const { return m_state != dsInactive; }
    TDataSetState State() const { return m_state; }

    void First();
    void Next();
    void Prior();
    void Last();
    bool Eof() const { return m_eof; }
    bool Bof() const { return m_bof; }
    // 1-based position of the current row in fetch order; 0 for none.
    int RecNo() const;
    bool IsEmpty() const;

    void Append();
    void Insert();
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    // Any field assigned since Edit, Append or Insert.
    bool Modified() const { return m_modified; }
    // Whether a value was assigned to the field since Edit, Append or Insert,
    // even one equal to what it held.
    bool FieldAssigned(const TField *field) const;
    // Whether an insert, update or delete statement is available (open datasets).
    bool CanModify() const;

    const QList<TField *> &Fields() const { return m_fields; }
    int FieldCount() const { return int(m_fields.size()); }
    // Compared without regard to case; nullptr when there is none.
    TField *FindField(const QString &name) const;
    // Raises "<Name>: Field '<name>' not found".
    TField *FieldByName(const QString &name) const;
    QVariant FieldValues(const QString &name) const;
    void SetFieldValue(const QString &name, const QVariant &value);

    TBookmark GetBookmark() const;
    void GotoBookmark(const TBookmark &bookmark);
    void FreeBookmark(TBookmark &bookmark) { bookmark.clear(); }

    // Rows by position, for data-aware controls (the grid paints and moves
    // through them) and for tests that look at what a control would show.
    // Rows known so far (fetched, plus an inserted row). Positions are
    // 0-based; a row's position + 1 is its RecNo.
    int fetchedRowCount() const { return int(m_order.size()); }
    // Fetches from the server until count rows are known or the result ends.
    void fetchUpTo(int count);
    // The server has no more rows for this open.
    bool allRowsFetched() const { return m_fetchedAll; }
    // 0-based position of the current row, -1 for none.
    int currentRow() const { return m_current; }
    // Makes the row at position current (fetching as needed; the last row
    // when position is beyond the end); runs the browse check first.
    void moveTo(int position);

    // Makes a known row current for reading while it lives: field reads and
    // RecNo then see that row (a row being edited shows its pending values;
    // a position outside the known rows reads as no row). Only reads may
    // happen meanwhile; nothing is fetched or notified. Nests.
    class RowScope {
    public:
        RowScope(TDataSet *dataSet, int position);
        ~RowScope();
        RowScope(const RowScope &) = delete;
        RowScope &operator=(const RowScope &) = delete;

    private:
        TDataSet *m_dataSet;
        int m_saved;
    };

    // Result of a shortcut read. Slow: the column is not of a kind the
    // shortcut reads, or the row is not the server's; read through Value.
    enum class RawRead { Slow, Null, Done };

private:
    // A field reads and writes its value through its dataset.
    friend class TField;
    QVariant readField(const TField *field) const;
    bool fieldIsNull(const TField *field) const;
    RawRead readText(const TField *field, QString &text) const;
    RawRead readInteger(const TField *field, qint64 &value) const;
    void writeField(TField *field, const QVariant &stored);

protected:
    // Hooks for the concrete datasets.
    // Prepares and executes; binds m_fields to columns (or creates them with
    // createField) and sets columnCount. Does not fetch.
    virtual void internalOpen() = 0;
    // Ends the cursor; prepared statements may stay.
    virtual void internalClose() = 0;
    // Fetches the next row from the server into the cache and returns its
    // raw id (0, 1, 2 ... in fetch order), or -1 at the end of the result.
    virtual int fetchRow() = 0;
    // The value of column for a fetched row, in the column's natural type.
    virtual QVariant rawValue(int rawId, int column) const = 0;
    // Whether that value is null, without converting it.
    virtual bool rawIsNull(int rawId, int column) const { return !rawValue(rawId, column).isValid(); }
    // Shortcuts for the commonest reads, straight from the fetched row
    // without a QVariant in between (see RawRead).
    virtual RawRead rawText(int /*rawId*/, int /*column*/, QString & /*text*/) const { return RawRead::Slow; }
    virtual RawRead rawInteger(int /*rawId*/, int /*column*/, qint64 & /*value*/) const { return RawRead::Slow; }
    virtual bool canInsert() const = 0;
    virtual bool canUpdate() const = 0;
    virtual bool canDelete() const = 0;
    // Writes a row; may change values (re-read after the write). Raises on failure.
    virtual void insertRow(std::vector<QVariant> &values) = 0;
    virtual void updateRow(std::vector<QVariant> &values, const std::vector<QVariant> &oldValues) = 0;
    virtual void deleteRow(const std::vector<QVariant> &values, const std::vector<QVariant> &oldValues) = 0;
    // Runs first in Post, whatever the state (generator field exemption).
    virtual void beforePost() {}

    int columnCount() const { return m_columnCount; }
    void setColumnCount(int count) { m_columnCount = count; }
    // Binds field to a column.
    static void bindField(TField *field, int column) { field->m_column = column; }
    // A field created for a column when none are declared; owned by this
    // dataset and destroyed on Close.
    void adoptCreatedField(TField *field, int column);
    bool hasDeclaredFields() const;

    // "<Name>: text", or text when the dataset has no name.
    QString prefixed(const QString &text) const;
    [[noreturn]] void raisePrefixed(const QString &text) const;
    void checkActive() const;

    // Closes because the transaction or the connection is ending: a pending
    // edit or insert is dropped, and errors of ending the cursor are
    // ignored. Safe to call on a closed dataset.
    void forceClose();

private:
    friend class TField;
    friend class TDataSource;

    enum class Notify { State, DataSet, Current };

    void attachField(TField *field);
    void detachField(TField *field);
    void notify(Notify what);
    void fieldChanged(TField *field);
    void updateRecord();
    void checkBrowseMode();
    void setCurrent(int position);
    bool fetchOne();
    std::vector<QVariant> rowValues(int position) const;
    QVariant storedValue(int position, int column) const;
    // The row position a field read looks at, or -1 for none.
    int readPosition() const;
    // The fetched row's raw id a read of field looks at when it comes
    // straight from the server's row (not edited, inserted or written here),
    // else -1.
    qint32 fetchedRowOf(const TField *field) const;
    bool editingRow(int position) const;
    void clearCalculated()
    {
        if (!m_calcValues.isEmpty())
            m_calcValues.clear();
    }
    void beginInsert(bool append);
    void finishClose();
    void destroyCreatedFields();
    void resetCache();

    TDataSetState m_state = dsInactive;
    QList<TField *> m_fields;
    QList<TDataSource *> m_dataSources;
    int m_columnCount = 0;

    // Position -> row id: >= 0 a fetched row, < 0 an inserted row. While
    // rows only arrive from the server position and id are equal, and
    // nothing is stored per row.
    class RowOrder {
    public:
        size_t size() const { return m_identity ? m_count : m_ids.size(); }
        bool empty() const { return size() == 0; }
        qint32 operator[](size_t position) const { return m_identity ? qint32(position) : m_ids[position]; }
        void push_back(qint32 id)
        {
            if (m_identity && id == qint32(m_count)) {
                ++m_count;
                return;
            }
            materialize();
            m_ids.push_back(id);
        }
        void insert(size_t position, qint32 id)
        {
            materialize();
            m_ids.insert(m_ids.begin() + std::ptrdiff_t(position), id);
        }
        void erase(size_t position)
        {
            materialize();
            m_ids.erase(m_ids.begin() + std::ptrdiff_t(position));
        }
        void clear()
        {
            m_identity = true;
            m_count = 0;
            m_ids = {};
        }

    private:
        void materialize()
        {
            if (!m_identity)
                return;
            m_ids.resize(m_count);
            for (size_t i = 0; i < m_count; ++i)
                m_ids[i] = qint32(i);
            m_identity = false;
        }
        bool m_identity = true;
        size_t m_count = 0;
        std::vector<qint32> m_ids;
    };
    RowOrder m_order;
    // Values of rows written through this dataset, by row id.
    QHash<qint32, std::vector<QVariant>> m_written;
    qint32 m_nextInsertedId = -1;
    int m_current = -1;
    int m_drawRow = -1;
    bool m_eof = true;
    bool m_bof = true;
    bool m_fetchedAll = true;

    // The row being edited or inserted.
    std::vector<QVariant> m_editValues;
    std::vector<QVariant> m_oldValues;
    // Calculated fields of the current row (no handler fills them).
    QHash<const TField *, QVariant> m_calcValues;
    bool m_modified = false;
    // Columns assigned since Edit, Append or Insert (empty: none).
    std::vector<bool> m_assigned;
    int m_insertPosition = -1;
};

// Field reads run for every field of every row shown: kept inline.
inline int TDataSet::readPosition() const
{
    if (m_state == dsInactive)
        return -1;
    const int position = m_drawRow == -1 ? m_current : m_drawRow;
    return position >= 0 && position < int(m_order.size()) ? position : -1;
}

inline bool TDataSet::editingRow(int position) const
{
    return position == m_current && (m_state == dsEdit || m_state == dsInsert);
}

inline qint32 TDataSet::fetchedRowOf(const TField *field) const
{
    const int position = readPosition();
    const int column = field->m_column;
    if (position < 0 || field->FieldKind() == fkCalculated || column < 0 || column >= m_columnCount ||
        editingRow(position))
        return -1;
    const qint32 id = m_order[size_t(position)];
    if (id < 0 || (!m_written.isEmpty() && m_written.contains(id)))
        return -1;
    return id;
}

inline bool TDataSet::fieldIsNull(const TField *field) const
{
    const qint32 id = fetchedRowOf(field);
    return id < 0 ? !readField(field).isValid() : rawIsNull(id, field->m_column);
}

inline TDataSet::RawRead TDataSet::readText(const TField *field, QString &text) const
{
    const qint32 id = fetchedRowOf(field);
    return id < 0 ? RawRead::Slow : rawText(id, field->m_column, text);
}

inline TDataSet::RawRead TDataSet::readInteger(const TField *field, qint64 &value) const
{
    const qint32 id = fetchedRowOf(field);
    return id < 0 ? RawRead::Slow : rawInteger(id, field->m_column, value);
}

// ---------------------------------------------------------------------------
// Data source

// Links a dataset to visible controls. Controls listen to the signals and
// hand their pending input back through OnUpdateData.
class TDataSource : public QObject {
    Q_OBJECT
public:
    explicit TDataSource(QObject *Owner = nullptr);
    ~TDataSource() override;

    TDataSet *DataSet() const { return m_dataSet; }
    void setDataSet(TDataSet *dataSet);
    TDataSetState State() const;

    // Called when the dataset needs the values that controls hold (at Post
    // and before the cursor leaves an edited row): write them to the fields.
    // May raise; the dataset operation then fails with that error.
    std::function<void(TDataSource *Sender)> OnUpdateData;

signals:
    // The dataset's state changed (opened, closed, edit, insert, browse).
    void stateChanged();
    // The rows changed as a whole: opened, closed, reopened, a row inserted,
    // posted, cancelled or deleted. Re-read everything shown.
    void dataSetChanged();
    // Another row became current (possibly after more rows were fetched).
    void currentChanged();
    // A field of the current row was assigned.
    void fieldChanged(TField *field);

private:
    friend class TDataSet;
    QPointer<TDataSet> m_dataSet;
};

// A persistent field of a dataset, owned by owner, named and bound to its
// column.
template <class F>
F *declareField(QObject *owner, TDataSet *dataSet, const char *name, const char *column)
{
    auto *field = new F(owner);
    field->setObjectName(QString::fromLatin1(name));
    field->setFieldName(QString::fromLatin1(column));
    field->setDataSet(dataSet);
    return field;
}
