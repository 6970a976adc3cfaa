// Text given to integer and date fields, without a dataset: the field's own
// conversion and checks, then the texts it shows for what it stored.

#include "data/DB.h"
#include "data/IBErrors.h"

#include <cstdint>
#include <cstdlib>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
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
