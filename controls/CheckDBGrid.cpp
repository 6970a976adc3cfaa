/*
 * Extends the data grid so that a column flagged as a check column shows a check box drawn by the
 * widget style and toggles its field on a click or the space bar, editing and posting at once.
 * Value lists separated by ';' decide what counts as checked and what a toggle writes. While a
 * check column is current, the grid's dgEditing option is switched off so no in-place editor
 * opens. The earlier setting is put back when the column or the grid is left.
 */
#include "controls/CheckDBGrid.h"

#include "toolkit/KeyCodes.h"

#include <QLocale>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

namespace {

// Blanks and control characters, as the value lists are trimmed of.
bool isBlankOrControl(QChar c)
{
    // Every code unit up to and including the space counts, so tabs, line feeds and other control
    // characters are trimmed too.
    return c.unicode() <= 0x20;
}

QString trimmed(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlankOrControl(text.at(begin)))
        ++begin;
    while (end > begin && isBlankOrControl(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// The value a toggle writes: for "S; Sim" the entries are "S" and "Sim", so "S"; an empty list
// gives an empty string.
QString firstEntry(const QString &list)
{
    const QStringList entries = TCheckDBGrid::ValueListEntries(list);
    return entries.isEmpty() ? QString() : entries.first();
}

} // namespace

// ---------------------------------------------------------------------------
// TCheckColumn

TCheckColumn::TCheckColumn(TDBGridColumns *collection) : TColumn(collection) {}

void TCheckColumn::setCheck(bool check)
{
    m_check = check;
    Changed();
}

void TCheckColumn::setValueChecked(const QString &values)
{
    m_valueChecked = values;
    Changed();
}

void TCheckColumn::setValueUnchecked(const QString &values)
{
    m_valueUnchecked = values;
    Changed();
}

// ---------------------------------------------------------------------------
// TCheckDBGrid

TCheckDBGrid::TCheckDBGrid(QWidget *owner) : TDBGrid(owner) {}

std::unique_ptr<TDBGridColumns> TCheckDBGrid::CreateColumns()
{
    // Every column this grid creates is a TCheckColumn, which is what lets the static casts below
    // treat any column as one.
    return std::make_unique<TDBGridColumns>(
        this, [](TDBGridColumns *owner) { return std::make_unique<TCheckColumn>(owner); });
}

TCheckColumn *TCheckDBGrid::CheckColumn(int index)
{
    return static_cast<TCheckColumn *>(Columns()->Items(index));
}

QStringList TCheckDBGrid::ValueListEntries(const QString &List)
{
    QStringList entries;
    if (List.isEmpty())
        return entries;
    // Splitting keeps empty pieces, so "S;;N" gives three entries, the middle one empty.
    for (const QString &entry : List.split(QLatin1Char(';')))
        entries << trimmed(entry);
    return entries;
}

bool TCheckDBGrid::ValueMatch(const QString &List, const QString &Value) const
{
    const QLocale locale = QLocale::system();
    const QString value = locale.toLower(Value);
    for (const QString &entry : ValueListEntries(List))
        if (locale.toLower(entry) == value)
            return true;
    return false;
}

TCheckColumn *TCheckDBGrid::selectedCheckColumn() const
{
    auto *self = const_cast<TCheckDBGrid *>(this);
    auto *column = static_cast<TCheckColumn *>(self->Columns()->Items(SelectedIndex()));
    // A null column, or one whose Check is off, gives nullptr.
    return column && column->Check() ? column : nullptr;
}

void TCheckDBGrid::SaveBoolean()
{
    auto *column = static_cast<TCheckColumn *>(Columns()->Items(SelectedIndex()));
    TField *field = SelectedField();
    // A column without a field has nothing to toggle.
    if (!column || !field)
        return;
    if (column->ReadOnly())
        return;
    field->DataSet()->Edit();
    // A boolean field is simply negated. Any other type is compared with ValueChecked: a match
    // writes the first unchecked entry, and anything else, including an empty or unknown value,
    // writes the first checked entry.
    if (field->DataType() == ftBoolean) {
        field->setAsBoolean(!field->AsBoolean());
    } else if (ValueMatch(column->ValueChecked(), field->AsString())) {
        field->setAsString(firstEntry(column->ValueUnchecked()));
    } else {
        field->setAsString(firstEntry(column->ValueChecked()));
    }
    field->DataSet()->Post();
}

void TCheckDBGrid::CellClick(TColumn *Column)
{
    auto *column = static_cast<TCheckColumn *>(Column);
    if (column && column->Check())
        SaveBoolean();
    TDBGrid::CellClick(Column);
}

void TCheckDBGrid::editingOff()
{
    if (!selectedCheckColumn())
        return;
    // Remembers whether editing was on before clearing it, so editingRestore turns it back on only
    // if it was on.
    Editing = Options() & dgEditing;
    setOptions(Options() & ~TDBGridOptions(dgEditing));
}

void TCheckDBGrid::editingRestore()
{
    if (selectedCheckColumn() && Editing)
        setOptions(Options() | dgEditing);
}

void TCheckDBGrid::ColEnter()
{
    editingOff();
    TDBGrid::ColEnter();
}

void TCheckDBGrid::DoEnter()
{
    editingOff();
    TDBGrid::DoEnter();
}

void TCheckDBGrid::ColExit()
{
    editingRestore();
    TDBGrid::ColExit();
}

void TCheckDBGrid::DoExit()
{
    editingRestore();
    TDBGrid::DoExit();
}

void TCheckDBGrid::KeyDown(int &Key, TShiftState Shift)
{
    TDBGrid::KeyDown(Key, Shift);
    // The base handler runs first and may already have moved the selection, so the toggle applies
    // to whichever cell is selected after it.
    if (Key == VK_SPACE && selectedCheckColumn())
        SaveBoolean();
    TDataSet *ds = DataSet();
    // Down on the last row appends an empty row. With AllowAppend off, cancelling it and zeroing
    // Key keeps the grid on the last stored row.
    if (!m_allowAppend && ds && ds->Eof() && Key == VK_DOWN) {
        Key = 0;
        ds->Cancel();
    }
}

void TCheckDBGrid::DrawColumnCell(const QRect &Rect, int DataCol, TColumn *Column, TGridDrawState State)
{
    TDBGrid::DrawColumnCell(Rect, DataCol, Column, State);
    auto *column = static_cast<TCheckColumn *>(Column);
    if (!column || !column->Check())
        return;
    TField *field = column->Field();
    if (!field)
        return;
    // Wipe the text, keeping the background the drawing so far left.
    Canvas->FillRect(Rect);
    // Exact, case-sensitive comparison with the checked value the toggle
    // writes (the whole of ValueChecked when it holds a single value).
    const bool checked = field->AsString() == firstEntry(column->ValueChecked());
    QPainter *painter = Canvas->painter();
    // Without a painter there is nothing to draw on, though the cell text has already been wiped.
    if (!painter)
        return;
    QStyleOptionButton option;
    option.initFrom(viewport());
    option.rect = Rect;
    option.state = QStyle::State_Enabled | (checked ? QStyle::State_On : QStyle::State_Off);
    // A box that a tap cannot change is drawn greyed.
    if (!isEnabled() || column->ReadOnly()) {
        option.state &= ~QStyle::State_Enabled;
        option.palette.setCurrentColorGroup(QPalette::Disabled);
    }
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, painter, viewport());
}
