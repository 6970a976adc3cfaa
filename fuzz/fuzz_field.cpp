// Text given to integer and date fields, without a dataset: the field's own
// conversion and checks, then the texts it shows for what it stored. And the
// same bytes as a fetched row: a described layout and the message buffer the
// client library would fill, held packed and kept as fetched, read back
// column by column as a dataset reads its fields.

#include "data/CodePage.h"
#include "data/DB.h"
#include "data/IBErrors.h"
#include "data/IBRowCache.h"
#include "data/IBValues.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Opens the conversion steps a dataset would run on assignment.
template <class Field>
class Probe : public Field {
public:
    using Field::Field;
    void run(const QString &text, const QString &displayFormat)
    {
        QVariant stored;
        try {
            stored = this->convertText(text);
            if (stored.isValid())
                this->checkValue(stored);
        } catch (const EDatabaseError &) {
            return;
        }
        if (!stored.isValid())
            return;
        const QString shown = this->formatValue(stored);
        (void)this->formatDisplay(stored);
        this->setDisplayFormat(displayFormat);
        (void)this->formatDisplay(stored);
        this->setDisplayFormat(QString());
        // What a field shows, typed back, is taken again.
        try {
            const QVariant again = this->convertText(shown);
            (void)this->convertValue(stored);
            if (again.isValid())
                this->checkValue(again);
        } catch (const EDatabaseError &) {
        }
    }
};

// The fixed-size types a column may have.
constexpr short kFixedTypes[] = {SQL_SHORT,     SQL_LONG,      SQL_INT64,     SQL_FLOAT,   SQL_DOUBLE,
                                 SQL_TIMESTAMP, SQL_TYPE_DATE, SQL_TYPE_TIME, SQL_BOOLEAN, SQL_NULL};

struct RowColumn {
    short type;
    short scale;
};

// What a dataset shows for each column of a row.
std::vector<QVariant> readRow(const ibrows::RowLayout &layout, const std::vector<RowColumn> &types, const char *row,
                              int codePage)
{
    std::vector<QVariant> values;
    for (int i = 0; i < int(types.size()); ++i) {
        const ibrows::Column &c = layout.columns()[size_t(i)];
        if (layout.isNull(row, i)) {
            values.emplace_back();
        } else if (c.kind == ibrows::Column::Fixed) {
            values.push_back(ibvalue::decodeFixed(types[size_t(i)].type, types[size_t(i)].scale, layout.fixed(row, i)));
        } else {
            const QByteArrayView text = layout.text(row, i);
            if (text.size() > c.size || (c.kind == ibrows::Column::Char && text.endsWith(' ')))
                std::abort(); // past the column's room, or padding kept
            values.push_back(codepage::decode(text, codePage));
        }
    }
    return values;
}

// data: the column count, then four bytes per column (kind and type, size
// or scale, value offset, null indicator offset); the rest is the message.
void fetchedRow(const uint8_t *data, size_t size)
{
    if (size < 1)
        return;
    const size_t count = 1 + data[0] % 8;
    if (size < 1 + count * 4)
        return;
    std::vector<ibrows::Column> columns;
    std::vector<RowColumn> types;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *d = data + 1 + i * 4;
        ibrows::Column c;
        RowColumn t{0, 0};
        switch (d[0] % 3) {
        case 0:
            c.kind = ibrows::Column::Fixed;
            t.type = kFixedTypes[(d[0] / 3) % std::size(kFixedTypes)];
            t.scale = short(-(d[1] % 5));
            c.size = ibvalue::fixedSize(t.type);
            break;
        case 1:
            c.kind = ibrows::Column::Varying;
            c.size = d[1] % 64;
            break;
        default:
            c.kind = ibrows::Column::Char;
            c.size = d[1] % 64;
            break;
        }
        c.messageOffset = d[2];
        c.nullOffset = d[3];
        columns.push_back(c);
        types.push_back(t);
    }
    const uint8_t *message = data + 1 + count * 4;
    const size_t messageLength = size - 1 - count * 4;
    const int codePage = (data[0] & 0x80) ? codepage::Utf8 : codepage::Latin1;

    ibrows::RowLayout packed, kept;
    const bool placed = packed.place(columns, messageLength, 0);
    if (kept.place(columns, messageLength, SIZE_MAX) != placed)
        std::abort();
    if (!placed)
        return;
    ibrows::Arena arena;
    std::vector<char> staging(messageLength);
    const auto fetch = [&](const ibrows::RowLayout &layout) {
        char *target = layout.fetchTarget(arena, staging.data());
        std::memcpy(target, message, messageLength);
        return layout.store(target, arena);
    };
    const char *packedRow = fetch(packed);
    const char *keptRow = fetch(kept);
    const std::vector<QVariant> fromPacked = readRow(packed, types, packedRow, codePage);
    const std::vector<QVariant> fromKept = readRow(kept, types, keptRow, codePage);
    for (size_t i = 0; i < count; ++i) {
        // NaN is the one value unequal to itself.
        const bool nan = fromPacked[i].typeId() == QMetaType::Double && std::isnan(fromPacked[i].toDouble());
        if (fromPacked[i].isValid() != fromKept[i].isValid() || (!nan && fromPacked[i] != fromKept[i]))
            std::abort(); // both ways of holding a row show the same values
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fetchedRow(data, size);
    if (size < 1)
        return 0;
    // First byte: where the display format ends and the text begins.
    const QString all = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    const qsizetype split = qMin<qsizetype>(data[0] % 24, all.size());
    const QString format = all.left(split);
    const QString text = all.mid(split);

    static Probe<TIntegerField> integer;
    static Probe<TSmallintField> smallint;
    static Probe<TLargeintField> largeint;
    static Probe<TDateTimeField> dateTime;
    static Probe<TDateField> date;
    static Probe<TTimeField> time;
    integer.setFieldName(QStringLiteral("NUMERO"));
    integer.setMinValue(data[0] & 1 ? 0 : 1);
    integer.setMaxValue(data[0] & 2 ? 0 : 999);

    integer.run(text, format);
    smallint.run(text, format);
    largeint.run(text, format);
    dateTime.run(text, format);
    date.run(text, format);
    time.run(text, format);
    return 0;
}
