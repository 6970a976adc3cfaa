/*
 * Works out each column property from the value set on the column, falling back to the grid's
 * dataset field and then to fixed defaults. Every setter stores its value and reports through the
 * owning collection to the grid's columnChanged, so the grid can repaint. A column reaches its
 * grid only through its collection pointer, so without a collection it has no grid, field or
 * index, and its changes go nowhere. The collection owns its columns through unique_ptrs made by
 * its factory. The first Add turns a default column list into a customized one.
 */
#include "toolkit/DBGrids.h"
#include "toolkit/DBGridsInternal.h"

using namespace dbgrid;

// ---------------------------------------------------------------------------
// Columns

QString TColumnTitle::Caption() const
{
    // The flag decides, not the text, so a caption set to an empty string stays empty.
    if (m_captionAssigned)
        return m_caption;
    // Without a set caption: the field's DisplayName, or the bare field name when Field() finds
    // nothing.
    if (TField *field = m_column->Field())
        return field->DisplayName();
    return m_column->FieldName();
}

void TColumnTitle::setCaption(const QString &caption)
{
    m_caption = caption;
    m_captionAssigned = true;
    // A column outside any collection keeps the caption but reports no change.
    if (m_column->Collection())
        m_column->Collection()->Update(m_column);
}

void TColumnTitle::RestoreDefaults()
{
    m_caption.clear();
    // Clearing the flag makes Caption() fall back to the field again.
    m_captionAssigned = false;
    if (m_column->Collection())
        m_column->Collection()->Update(m_column);
}

TColumn::TColumn(TDBGridColumns *collection) : m_collection(collection), m_title(std::make_unique<TColumnTitle>(this))
{}

TColumn::~TColumn() = default;

void TColumn::setFieldName(const QString &name)
{
    m_fieldName = name;
    Changed();
}

TField *TColumn::Field() const
{
    TDBGrid *grid = Grid();
    TDataSet *ds = grid ? grid->DataSet() : nullptr;
    // An empty field name is never looked up in the dataset.
    if (!ds || m_fieldName.isEmpty())
        return nullptr;
    return ds->FindField(m_fieldName);
}

int TColumn::Width() const
{
    // -1 marks "not set"; setWidth clamps to 0 or more, so any set width wins here.
    if (m_width >= 0)
        return m_width;
    TDBGrid *grid = Grid();
    TField *field = Field();
    if (!grid || !field)
        return kDefaultColWidth;
    // As wide as the field's display width in digits, or its title.
    const QFontMetrics data(grid->Font().toQFont());
    // Example: DisplayWidth 10 with a '0' 7 pixels wide gives 10 * 7 + 4 = 74 pixels.
    int width = field->DisplayWidth() * data.horizontalAdvance(QLatin1Char('0')) + 4;
    if (grid->Options() & dgTitles) {
        const QFontMetrics title(grid->TitleFont().toQFont());
        // The title's width counts only while the title row is shown.
        width = std::max(width, title.horizontalAdvance(m_title->Caption()) + 4);
    }
    return width;
}

void TColumn::setWidth(int width)
{
    // Clamping keeps a set width from matching the -1 "not set" marker; setWidth(-5) stores 0.
    m_width = std::max(0, width);
    Changed();
}

bool TColumn::ReadOnly() const
{
    // Once set, even false wins over a read-only grid or field.
    if (m_readOnlyAssigned)
        return m_readOnly;
    TDBGrid *grid = Grid();
    TField *field = Field();
    return (grid && grid->ReadOnly()) || (field && field->ReadOnly());
}

void TColumn::setReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    m_readOnlyAssigned = true;
    Changed();
}

TAlignment TColumn::Alignment() const
{
    if (m_alignmentAssigned)
        return m_alignment;
    if (TField *field = Field())
        return field->Alignment();
    // With no field and no set alignment, text is left-aligned.
    return taLeftJustify;
}

void TColumn::setAlignment(TAlignment alignment)
{
    m_alignment = alignment;
    m_alignmentAssigned = true;
    Changed();
}

void TColumn::setVisible(bool visible)
{
    m_visible = visible;
    Changed();
}

TDBGrid *TColumn::Grid() const
{
    return m_collection ? m_collection->Grid() : nullptr;
}

int TColumn::Index() const
{
    // -1 when the column belongs to no collection.
    return m_collection ? m_collection->IndexOf(this) : -1;
}

void TColumn::Changed()
{
    if (m_collection)
        m_collection->Update(this);
}

TDBGridColumns::TDBGridColumns(TDBGrid *grid, ItemFactory factory) : m_grid(grid), m_factory(std::move(factory))
{
    // Without a factory from the caller, plain TColumn items are made.
    if (!m_factory)
        m_factory = [](TDBGridColumns *owner) { return std::make_unique<TColumn>(owner); };
}

TDBGridColumns::~TDBGridColumns() = default;

TColumn *TDBGridColumns::Add()
{
    // The default columns are dropped only on the first Add; later Adds append to the customized
    // list.
    if (m_state == csDefault) {
        m_items.clear();
        m_state = csCustomized;
    }
    TColumn *column = addItem();
    // nullptr tells the grid that all columns changed.
    Update(nullptr);
    return column;
}

TColumn *TDBGridColumns::addItem()
{
    m_items.push_back(m_factory(this));
    return m_items.back().get();
}

void TDBGridColumns::Clear()
{
    // Clear leaves the state alone, so a default list stays default.
    m_items.clear();
    Update(nullptr);
}

TColumn *TDBGridColumns::Items(int index) const
{
    // An index out of range yields nullptr instead of failing.
    if (index < 0 || index >= Count())
        return nullptr;
    return m_items[size_t(index)].get();
}

int TDBGridColumns::IndexOf(const TColumn *column) const
{
    // Linear search by pointer; -1 for a column from another collection.
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].get() == column)
            return int(i);
    return -1;
}

void TDBGridColumns::Update(TColumn *item)
{
    if (m_grid)
        m_grid->columnChanged(item);
}
