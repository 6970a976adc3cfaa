#include "toolkit/DBGrids.h"

#include "toolkit/Dialogs.h"
#include "toolkit/Forms.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <exception>
#include <optional>

namespace {

constexpr int kIndicatorWidth = 11;
constexpr int kDefaultColWidth = 64;
constexpr int kSizingMargin = 3;
constexpr int kMinColWidth = 4;

bool isPendingState(TDataSet *ds)
{
    return ds && (ds->State() == dsEdit || ds->State() == dsInsert);
}

} // namespace

// ---------------------------------------------------------------------------
// Keys

int VirtualKeyFromQt(int qtKey)
{
    if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9))
        return qtKey; // same codes in both worlds
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return 0x70 + (qtKey - Qt::Key_F1);
    switch (qtKey) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Shift: return 0x10;
    case Qt::Key_Control: return 0x11;
    case Qt::Key_Alt: return 0x12;
    default: return 0;
    }
}

TShiftState ShiftStateFromQt(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons)
{
    TShiftState shift;
    if (modifiers & Qt::ShiftModifier)
        shift |= ssShift;
    if (modifiers & Qt::AltModifier)
        shift |= ssAlt;
    if (modifiers & Qt::ControlModifier)
        shift |= ssCtrl;
    if (buttons & Qt::LeftButton)
        shift |= ssLeft;
    if (buttons & Qt::RightButton)
        shift |= ssRight;
    if (buttons & Qt::MiddleButton)
        shift |= ssMiddle;
    return shift;
}

// ---------------------------------------------------------------------------
// Canvas

void TCanvas::FillRect(const QRect &rect)
{
    if (m_painter)
        m_painter->fillRect(rect, ColorToQColor(Brush.Color));
}

void TCanvas::TextRect(const QRect &rect, int x, int y, const QString &text)
{
    if (!m_painter)
        return;
    FillRect(rect);
    const QFont font = Font.toQFont();
    m_painter->save();
    m_painter->setClipRect(rect, Qt::IntersectClip);
    m_painter->setFont(font);
    m_painter->setPen(ColorToQColor(Font.Color));
    m_painter->drawText(QPoint(x, y + QFontMetrics(font).ascent()), text);
    m_painter->restore();
}

int TCanvas::TextWidth(const QString &text) const
{
    return QFontMetrics(Font.toQFont()).horizontalAdvance(text);
}

int TCanvas::TextHeight(const QString &text) const
{
    Q_UNUSED(text);
    return QFontMetrics(Font.toQFont()).height();
}

// ---------------------------------------------------------------------------
// Columns

QString TColumnTitle::Caption() const
{
    if (m_captionAssigned)
        return m_caption;
    if (TField *field = m_column->Field())
        return field->DisplayName();
    return m_column->FieldName();
}

void TColumnTitle::setCaption(const QString &caption)
{
    m_caption = caption;
    m_captionAssigned = true;
    if (m_column->Collection())
        m_column->Collection()->Update(m_column);
}

void TColumnTitle::RestoreDefaults()
{
    m_caption.clear();
    m_captionAssigned = false;
    if (m_column->Collection())
        m_column->Collection()->Update(m_column);
}

TColumn::TColumn(TDBGridColumns *collection)
    : m_collection(collection), m_title(std::make_unique<TColumnTitle>(this))
{
}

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
    if (!ds || m_fieldName.isEmpty())
        return nullptr;
    return ds->FindField(m_fieldName);
}

int TColumn::Width() const
{
    if (m_width >= 0)
        return m_width;
    TDBGrid *grid = Grid();
    TField *field = Field();
    if (!grid || !field)
        return kDefaultColWidth;
    // As wide as the field's display width in digits, or its title.
    const QFontMetrics data(grid->Font().toQFont());
    int width = field->DisplayWidth() * data.horizontalAdvance(QLatin1Char('0')) + 4;
    if (grid->Options() & dgTitles) {
        const QFontMetrics title(grid->TitleFont().toQFont());
        width = std::max(width, title.horizontalAdvance(m_title->Caption()) + 4);
    }
    return width;
}

void TColumn::setWidth(int width)
{
    m_width = std::max(0, width);
    Changed();
}

bool TColumn::ReadOnly() const
{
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
    return m_collection ? m_collection->IndexOf(this) : -1;
}

void TColumn::Changed()
{
    if (m_collection)
        m_collection->Update(this);
}

TDBGridColumns::TDBGridColumns(TDBGrid *grid, ItemFactory factory)
    : m_grid(grid), m_factory(std::move(factory))
{
    if (!m_factory)
        m_factory = [](TDBGridColumns *owner) { return std::make_unique<TColumn>(owner); };
}

TDBGridColumns::~TDBGridColumns() = default;

TColumn *TDBGridColumns::Add()
{
    if (m_state == csDefault) {
        m_items.clear();
        m_state = csCustomized;
    }
    TColumn *column = addItem();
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
    m_items.clear();
    Update(nullptr);
}

TColumn *TDBGridColumns::Items(int index) const
{
    if (index < 0 || index >= Count())
        return nullptr;
    return m_items[size_t(index)].get();
}

int TDBGridColumns::IndexOf(const TColumn *column) const
{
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

// ---------------------------------------------------------------------------
// In-place editor

class TDBGrid::InplaceEdit : public QLineEdit {
public:
    explicit InplaceEdit(TDBGrid *grid) : QLineEdit(grid->viewport()), m_grid(grid)
    {
        setFrame(false);
        setContextMenuPolicy(Qt::NoContextMenu); // pasting must go through the edit check
        setDragEnabled(false);
        setAcceptDrops(false);
        hide();
    }

    void baseKeyPress(QKeyEvent *event) { QLineEdit::keyPressEvent(event); }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        m_grid->guard([&] { m_grid->editorKey(event); });
    }
    void inputMethodEvent(QInputMethodEvent *event) override
    {
        bool allowed = false;
        m_grid->guard([&] { allowed = m_grid->canEditModify(); });
        if (!allowed)
            return;
        m_grid->m_editModified = true;
        QLineEdit::inputMethodEvent(event);
    }

private:
    TDBGrid *m_grid;
};

// ---------------------------------------------------------------------------
// The grid: construction and properties

TDBGrid::TDBGrid(QWidget *owner)
    : toolkit::ControlBase<QAbstractScrollArea>(owner), Canvas(new TCanvas)
{
    m_options = dgEditing | dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs
        | dgConfirmDelete | dgCancelOnExit;
    m_titleFont = TFont{};
    m_titleFont.Color = clWindowText;
    setFocusPolicy(Qt::StrongFocus);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    applyFont(this, m_font);
    m_editor = new InplaceEdit(this);

    // The vertical bar moves the current record, as the keys do.
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this](int) {
        const int target = verticalScrollBar()->sliderPosition();
        guard([&] { moveToRow(target); });
        updateScrollBars();
    });
    m_focusConnection = connect(qApp, &QApplication::focusChanged, this, &TDBGrid::focusChanged);
    updateScrollBars();
}

TDBGrid::~TDBGrid()
{
    disconnect(m_focusConnection);
    unlinkDataSource();
    delete m_editor;
    m_editor = nullptr;
    m_columns.reset();
    delete Canvas;
}

void TDBGrid::setDataSource(TDataSource *source)
{
    if (source == m_dataSource)
        return;
    unlinkDataSource();
    m_dataSource = source;
    if (source) {
        m_sourceConnections.push_back(
            connect(source, &TDataSource::stateChanged, this, &TDBGrid::stateChanged));
        m_sourceConnections.push_back(
            connect(source, &TDataSource::dataSetChanged, this, &TDBGrid::dataSetChanged));
        m_sourceConnections.push_back(
            connect(source, &TDataSource::currentChanged, this, &TDBGrid::currentChanged));
        m_sourceConnections.push_back(
            connect(source, &TDataSource::fieldChanged, this, &TDBGrid::fieldChanged));
        m_sourceConnections.push_back(connect(source, &QObject::destroyed, this, [this] {
            m_sourceConnections.clear();
            activeChanged();
        }));
        // The dataset asks for the editor's text before it posts or leaves the row.
        source->OnUpdateData = [this](TDataSource *) { UpdateData(); };
    }
    activeChanged();
}

void TDBGrid::unlinkDataSource()
{
    for (const auto &c : m_sourceConnections)
        disconnect(c);
    m_sourceConnections.clear();
    if (m_dataSource)
        m_dataSource->OnUpdateData = nullptr;
    m_dataSource = nullptr;
}

TDataSet *TDBGrid::DataSet() const
{
    return m_dataSource ? m_dataSource->DataSet() : nullptr;
}

bool TDBGrid::DataLinkActive() const
{
    TDataSet *ds = DataSet();
    return ds && ds->Active();
}

TDBGridColumns *TDBGrid::Columns()
{
    if (!m_columns) {
        m_columns = CreateColumns();
        m_columns->m_state = csDefault;
        rebuildDefaultColumns();
    }
    return m_columns.get();
}

std::unique_ptr<TDBGridColumns> TDBGrid::CreateColumns()
{
    return std::make_unique<TDBGridColumns>(this, nullptr);
}

int TDBGrid::columnCount() const
{
    return m_columns ? m_columns->Count() : 0;
}

TColumn *TDBGrid::column(int dataCol) const
{
    return m_columns ? m_columns->Items(dataCol) : nullptr;
}

void TDBGrid::setOptions(TDBGridOptions options)
{
    if (options & dgRowSelect)
        options &= ~TDBGridOptions(dgAlwaysShowEditor);
    if (options == m_options)
        return;
    m_options = options;
    if (!(m_options & dgEditing) || (m_options & dgRowSelect))
        hideEditor();
    layoutChanged();
}

void TDBGrid::setReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    viewport()->update();
}

void TDBGrid::setColor(TColor color)
{
    m_color = color;
    viewport()->update();
}

void TDBGrid::setFixedColor(TColor color)
{
    m_fixedColor = color;
    viewport()->update();
}

void TDBGrid::setFont(const TFont &font)
{
    toolkit::ControlBase<QAbstractScrollArea>::setFont(font);
    m_fontHeight = -1;
    layoutChanged();
}

void TDBGrid::setTitleFont(const TFont &font)
{
    m_titleFont = font;
    m_titleFontHeight = -1;
    layoutChanged();
}

TField *TDBGrid::SelectedField() const
{
    TColumn *c = column(m_selectedIndex);
    return c ? c->Field() : nullptr;
}

void TDBGrid::setSelectedIndex(int index)
{
    Columns();
    moveCol(index);
}

QLineEdit *TDBGrid::InplaceEditor() const
{
    return m_editor;
}

bool TDBGrid::EditorMode() const
{
    return m_editor && m_editor->isVisible();
}

void TDBGrid::setEditorMode(bool on)
{
    if (on)
        showEditor();
    else
        hideEditor();
}

// ---------------------------------------------------------------------------
// Dataset notifications

void TDBGrid::activeChanged()
{
    const bool active = DataLinkActive();
    m_wasActive = active;
    m_editModified = false;
    hideEditor();
    m_selectedRows.clear();
    m_selectAnchor = -1;
    rebuildDefaultColumns();
    if (!active)
        m_topRow = 0;
    layoutChanged();
}

void TDBGrid::stateChanged()
{
    if (DataLinkActive() != m_wasActive) {
        activeChanged();
        return;
    }
    if (!isPendingState(DataSet())) {
        // Posted or cancelled: the editor shows the field again.
        m_editModified = false;
        resetEditor();
    }
    viewport()->update();
}

void TDBGrid::dataSetChanged()
{
    if (DataLinkActive() != m_wasActive) {
        activeChanged();
        return;
    }
    if (TDataSet *ds = DataSet()) {
        // Reopened or rows removed: forget what no longer exists.
        const int known = ds->fetchedRowCount();
        for (auto it = m_selectedRows.begin(); it != m_selectedRows.end();)
            it = *it >= known ? m_selectedRows.erase(it) : std::next(it);
    }
    if (!m_editModified)
        resetEditor();
    scrollToCurrent();
    updateScrollBars();
    placeEditor();
    viewport()->update();
}

void TDBGrid::currentChanged()
{
    if (!m_editModified)
        resetEditor();
    scrollToCurrent();
    updateScrollBars();
    placeEditor();
    viewport()->update();
}

void TDBGrid::fieldChanged(TField *field)
{
    if (!m_editModified && field == SelectedField())
        resetEditor();
    viewport()->update();
}

// ---------------------------------------------------------------------------
// Layout

void TDBGrid::rebuildDefaultColumns()
{
    if (!m_columns || m_columns->m_state != csDefault)
        return;
    m_columns->m_items.clear();
    if (TDataSet *ds = DataSet(); ds && ds->Active()) {
        for (TField *field : ds->Fields()) {
            if (!field->Visible())
                continue;
            m_columns->addItem()->m_fieldName = field->FieldName(); // quietly: no relayout per column
        }
    }
}

void TDBGrid::columnChanged(TColumn *)
{
    if (m_selectedIndex >= columnCount())
        m_selectedIndex = std::max(0, columnCount() - 1);
    layoutChanged();
}

void TDBGrid::layoutChanged()
{
    updateScrollBars();
    scrollToCurrent();
    placeEditor();
    viewport()->update();
}

int TDBGrid::DefaultRowHeight() const
{
    // Measured once per font: row moves ask for it many times over.
    if (m_fontHeight < 0)
        m_fontHeight = QFontMetrics(Font().toQFont()).height();
    const int height = m_fontHeight + 3;
    return (m_options & dgRowLines) ? height + 1 : height;
}

int TDBGrid::TitleRowHeight() const
{
    if (!(m_options & dgTitles))
        return 0;
    if (m_titleFontHeight < 0)
        m_titleFontHeight = QFontMetrics(m_titleFont.toQFont()).height();
    return m_titleFontHeight + 4;
}

int TDBGrid::colLineWidth() const
{
    return (m_options & dgColLines) ? 1 : 0;
}

int TDBGrid::rowStep() const
{
    return DefaultRowHeight() + ((m_options & dgRowLines) ? 1 : 0);
}

int TDBGrid::dataLeft() const
{
    // The fixed column always has its line.
    return (m_options & dgIndicator) ? kIndicatorWidth + 1 : 0;
}

int TDBGrid::dataTop() const
{
    return (m_options & dgTitles) ? TitleRowHeight() + 1 : 0;
}

int TDBGrid::VisibleRowCount() const
{
    const int available = viewport()->height() - dataTop();
    return std::max(1, available / rowStep());
}

int TDBGrid::columnOffset(int dataCol) const
{
    int x = 0;
    for (int i = 0; i < dataCol && i < columnCount(); ++i) {
        TColumn *c = column(i);
        if (c->Visible())
            x += c->Width() + colLineWidth();
    }
    return x;
}

int TDBGrid::contentWidth() const
{
    return columnOffset(columnCount());
}

QRect TDBGrid::DataCellRect(int dataCol, int rowPosition) const
{
    TColumn *c = column(dataCol);
    if (!c || !c->Visible())
        return {};
    const int x = dataLeft() + columnOffset(dataCol) - horizontalScrollBar()->value();
    const int y = dataTop() + (rowPosition - m_topRow) * rowStep();
    return QRect(x, y, c->Width(), DefaultRowHeight());
}

QRect TDBGrid::TitleCellRect(int dataCol) const
{
    TColumn *c = column(dataCol);
    if (!c || !c->Visible() || !(m_options & dgTitles))
        return {};
    const int x = dataLeft() + columnOffset(dataCol) - horizontalScrollBar()->value();
    return QRect(x, 0, c->Width(), TitleRowHeight());
}

QRect TDBGrid::IndicatorRect(int rowPosition) const
{
    if (!(m_options & dgIndicator))
        return {};
    const int y = dataTop() + (rowPosition - m_topRow) * rowStep();
    return QRect(0, y, kIndicatorWidth, DefaultRowHeight());
}

int TDBGrid::currentRow() const
{
    TDataSet *ds = DataSet();
    if (!ds || !ds->Active())
        return 0;
    return std::max(0, ds->currentRow());
}

int TDBGrid::displayRowCount() const
{
    TDataSet *ds = DataSet();
    if (!ds || !ds->Active())
        return 1;
    return std::max(1, ds->fetchedRowCount());
}

int TDBGrid::dataColumnAt(int x) const
{
    if (x < dataLeft())
        return (m_options & dgIndicator) ? -1 : -2;
    const int contentX = x - dataLeft() + horizontalScrollBar()->value();
    int left = 0;
    for (int i = 0; i < columnCount(); ++i) {
        TColumn *c = column(i);
        if (!c->Visible())
            continue;
        const int right = left + c->Width() + colLineWidth();
        if (contentX >= left && contentX < right)
            return i;
        left = right;
    }
    return -2;
}

int TDBGrid::rowAt(int y) const
{
    if (y < 0)
        return -2;
    if (y < dataTop())
        return (m_options & dgTitles) ? -1 : -2;
    const int row = m_topRow + (y - dataTop()) / rowStep();
    return row < displayRowCount() ? row : -2;
}

int TDBGrid::titleBorderAt(int x) const
{
    const int offset = horizontalScrollBar()->value();
    for (int i = 0; i < columnCount(); ++i) {
        TColumn *c = column(i);
        if (!c->Visible())
            continue;
        const int right = dataLeft() + columnOffset(i) + c->Width() - offset;
        if (std::abs(x - right) <= kSizingMargin && right > dataLeft())
            return i;
    }
    return -1;
}

void TDBGrid::updateScrollBars()
{
    QScrollBar *v = verticalScrollBar();
    TDataSet *ds = DataSet();
    int rows = 0;
    if (ds && ds->Active())
        rows = ds->fetchedRowCount() + (ds->allRowsFetched() ? 0 : 1);
    {
        const QSignalBlocker block(v);
        v->setRange(0, std::max(0, rows - 1));
        v->setPageStep(VisibleRowCount());
        v->setSingleStep(1);
        v->setValue(ds && ds->Active() ? std::max(0, ds->currentRow()) : 0);
    }
    QScrollBar *h = horizontalScrollBar();
    const int available = std::max(0, viewport()->width() - dataLeft());
    h->setRange(0, std::max(0, contentWidth() - available));
    h->setPageStep(std::max(1, available));
    h->setSingleStep(20);
}

void TDBGrid::scrollToCurrent()
{
    TDataSet *ds = DataSet();
    if (!ds || !ds->Active()) {
        m_topRow = 0;
        return;
    }
    const int cur = ds->currentRow();
    const int rows = ds->fetchedRowCount();
    const int visible = VisibleRowCount();
    // Keep the view filled when rows went away (reopen, delete).
    m_topRow = std::min(m_topRow, std::max(0, rows - visible));
    if (cur < 0)
        return;
    if (cur < m_topRow)
        m_topRow = cur;
    else if (cur >= m_topRow + visible)
        m_topRow = cur - visible + 1;
}

void TDBGrid::setTopRow(int row)
{
    m_topRow = std::max(0, row);
    scrollToCurrent();
    updateScrollBars();
    viewport()->update();
}

void TDBGrid::scrollToColumn(int dataCol)
{
    TColumn *c = column(dataCol);
    if (!c || !c->Visible())
        return;
    QScrollBar *h = horizontalScrollBar();
    const int available = std::max(0, viewport()->width() - dataLeft());
    const int left = columnOffset(dataCol);
    const int right = left + c->Width();
    if (left < h->value())
        h->setValue(left);
    else if (right > h->value() + available)
        h->setValue(std::min(left, right - available));
}

void TDBGrid::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    layoutChanged();
}

void TDBGrid::scrollContentsBy(int, int)
{
    // Only the horizontal bar scrolls pixels; rows follow the dataset.
    placeEditor();
    viewport()->update();
}

// ---------------------------------------------------------------------------
// Painting

void TDBGrid::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    Canvas->m_painter = &painter;
    Canvas->m_widget = viewport();
    std::exception_ptr error;
    try {
        paintGrid(painter);
    } catch (...) {
        error = std::current_exception();
    }
    Canvas->m_painter = nullptr;
    // A failure while painting is reported once the paint is over, so that
    // the report's message box does not run inside a paint event.
    if (error)
        QTimer::singleShot(0, this, [this, error] { Application->HandleException(this, error); });
}

void TDBGrid::paintGrid(QPainter &painter)
{
    const QRect area = viewport()->rect();
    painter.fillRect(area, ColorToQColor(m_color));
    Columns();

    TDataSet *ds = DataSet();
    const bool active = ds && ds->Active();
    const int step = rowStep();
    const int rowsOnScreen = (area.height() - dataTop() + step - 1) / std::max(1, step);
    if (active) {
        const int known = ds->fetchedRowCount();
        ds->fetchUpTo(m_topRow + rowsOnScreen + 1);
        if (ds->fetchedRowCount() != known)
            updateScrollBars(); // the bar's range counts the rows known
    }

    const QColor fixedLine = ColorToQColor(clBtnShadow);
    const QColor dataLine = ColorToQColor(m_color == clSilver ? clGray : clSilver);
    const int left = dataLeft();
    const int lastRow = std::min(displayRowCount(), m_topRow + rowsOnScreen);

    // Data cells, clipped to the scrolling part.
    painter.save();
    painter.setClipRect(QRect(left, dataTop(), area.width() - left, area.height() - dataTop()));
    for (int row = m_topRow; row < lastRow; ++row) {
        for (int col = 0; col < columnCount(); ++col) {
            const QRect rect = DataCellRect(col, row);
            if (rect.isEmpty() || rect.right() < left || rect.left() > area.right())
                continue;
            paintDataCell(painter, col, row, rect);
            if (m_options & dgColLines) {
                painter.setPen(dataLine);
                painter.drawLine(rect.right() + 1, rect.top(), rect.right() + 1, rect.bottom() + step - rect.height());
            }
        }
        if (m_options & dgRowLines) {
            const QRect first = DataCellRect(0, row);
            const int y = first.top() + DefaultRowHeight();
            painter.setPen(dataLine);
            painter.drawLine(left, y, left + contentWidth() - horizontalScrollBar()->value() - 1, y);
        }
    }
    painter.restore();

    // Indicator column.
    if (m_options & dgIndicator) {
        for (int row = m_topRow; row < lastRow; ++row)
            paintIndicator(painter, IndicatorRect(row), row);
        painter.setPen(fixedLine);
        const int bottom = dataTop() + (lastRow - m_topRow) * step - 1;
        painter.drawLine(kIndicatorWidth, 0, kIndicatorWidth, std::max(bottom, dataTop() - 1));
    }

    // Title row.
    if (m_options & dgTitles) {
        painter.save();
        painter.setClipRect(QRect(left, 0, area.width() - left, TitleRowHeight() + 1));
        for (int col = 0; col < columnCount(); ++col) {
            const QRect rect = TitleCellRect(col);
            if (!rect.isEmpty())
                paintTitle(painter, col, rect);
        }
        painter.restore();
        if (m_options & dgIndicator)
            paintFixedCell(painter, QRect(0, 0, kIndicatorWidth, TitleRowHeight()), false, false);
        painter.setPen(fixedLine);
        const int right = std::min(area.right(), left + contentWidth() - horizontalScrollBar()->value() - 1);
        painter.drawLine(0, TitleRowHeight(), right, TitleRowHeight());
    }
}

void TDBGrid::paintFixedCell(QPainter &painter, const QRect &rect, bool sunken, bool hot)
{
    QColor face = ColorToQColor(m_fixedColor);
    if (hot)
        face = face.lighter(125);
    painter.fillRect(rect, face);
    // Classic raised (or, while pressed, sunken) edge.
    const QColor light = face.lighter(160);
    const QColor dark = face.darker(160);
    painter.setPen(sunken ? dark : light);
    painter.drawLine(rect.topLeft(), rect.topRight());
    painter.drawLine(rect.topLeft(), rect.bottomLeft());
    painter.setPen(sunken ? light : dark);
    painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    painter.drawLine(rect.topRight(), rect.bottomRight());
}

void TDBGrid::paintTitle(QPainter &painter, int dataCol, const QRect &rect)
{
    TColumn *c = column(dataCol);
    const bool pressed = dataCol == m_pressedTitle;
    const bool hot = (m_options & dgTitleHotTrack) && dataCol == m_hotTitle;
    paintFixedCell(painter, rect, pressed, hot);
    const QFont font = m_titleFont.toQFont();
    const QFontMetrics fm(font);
    const QString caption = c->Title()->Caption();
    const int shift = pressed ? 1 : 0;
    painter.save();
    painter.setClipRect(rect.adjusted(1, 1, -1, -1), Qt::IntersectClip);
    painter.setFont(font);
    painter.setPen(ColorToQColor(m_titleFont.Color));
    painter.drawText(QPoint(rect.left() + 2 + shift, rect.top() + 2 + shift + fm.ascent()), caption);
    painter.restore();
}

void TDBGrid::paintIndicator(QPainter &painter, const QRect &rect, int row)
{
    paintFixedCell(painter, rect, false, false);
    TDataSet *ds = DataSet();
    if (!ds || !ds->Active())
        return;
    const bool multiSelected = (m_options & dgMultiSelect) && m_selectedRows.count(row);
    const int cx = rect.center().x();
    const int cy = rect.center().y();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::black);
    painter.setBrush(Qt::black);
    if (row == currentRow() && ds->fetchedRowCount() > 0) {
        switch (ds->State()) {
        case dsEdit: // an I-beam
            painter.drawLine(cx, cy - 4, cx, cy + 4);
            painter.drawLine(cx - 2, cy - 4, cx + 2, cy - 4);
            painter.drawLine(cx - 2, cy + 4, cx + 2, cy + 4);
            break;
        case dsInsert: // an asterisk
            painter.drawLine(cx, cy - 3, cx, cy + 3);
            painter.drawLine(cx - 3, cy, cx + 3, cy);
            painter.drawLine(cx - 2, cy - 2, cx + 2, cy + 2);
            painter.drawLine(cx - 2, cy + 2, cx + 2, cy - 2);
            break;
        default: { // an arrow
            const QPoint arrow[] = {QPoint(cx - 2, cy - 4), QPoint(cx - 2, cy + 4), QPoint(cx + 2, cy)};
            painter.drawPolygon(arrow, 3);
            break;
        }
        }
    } else if (multiSelected) {
        painter.drawEllipse(QPoint(cx, cy), 2, 2);
    }
    painter.restore();
}

TGridDrawState TDBGrid::cellState(int dataCol, int row) const
{
    TGridDrawState state;
    if (row != currentRow())
        return state;
    // The current cell is selected whether or not the grid has the focus.
    if ((m_options & dgRowSelect) || dataCol == m_selectedIndex)
        state |= gdSelected;
    if (dataCol == m_selectedIndex && showsFocus())
        state |= gdFocused;
    return state;
}

void TDBGrid::paintDataCell(QPainter &painter, int dataCol, int row, const QRect &rect)
{
    TColumn *c = column(dataCol);
    const TGridDrawState state = cellState(dataCol, row);
    Canvas->Font = Font();
    Canvas->Brush.Color = m_color;
    TDataSet *ds = DataSet();
    if (!ds || !ds->Active()) {
        Canvas->FillRect(rect);
        return;
    }
    {
        // While the row is drawn it is the dataset's current row: field reads
        // and RecNo see it.
        std::optional<TDataSet::RowScope> scope;
        if (row < ds->fetchedRowCount())
            scope.emplace(ds, row);
        const bool multiSelected = (m_options & dgMultiSelect) && m_selectedRows.count(row);
        const bool highlight =
            ((state & gdSelected) && ((m_options & dgAlwaysShowSelection) || showsFocus())) || multiSelected;
        if (highlight) {
            Canvas->Brush.Color = clHighlight;
            Canvas->Font.Color = clHighlightText;
        }
        if (!isEnabled())
            Canvas->Font.Color = clGrayText;
        if (m_defaultDrawing)
            DefaultDrawColumnCell(rect, dataCol, c, state);
        DrawColumnCell(rect, dataCol, c, state);
    }
    if (m_defaultDrawing && (state & gdSelected) && showsFocus() && !(m_options & dgRowSelect)) {
        painter.save();
        painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        QPen pen(Qt::white);
        pen.setStyle(Qt::DotLine);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect.adjusted(0, 0, -1, -1));
        painter.restore();
    }
}

void TDBGrid::DefaultDrawColumnCell(const QRect &Rect, int DataCol, TColumn *Column, TGridDrawState State)
{
    Q_UNUSED(DataCol);
    Q_UNUSED(State);
    TField *field = Column ? Column->Field() : nullptr;
    const QString text = field ? field->DisplayText() : QString();
    const TAlignment alignment = Column ? Column->Alignment() : taLeftJustify;
    const int width = Canvas->TextWidth(text);
    int x = Rect.left() + 3;
    if (alignment == taRightJustify)
        x = Rect.left() + Rect.width() - width - 3;
    else if (alignment == taCenter)
        x = Rect.left() + (Rect.width() - width) / 2;
    Canvas->TextRect(Rect, x, Rect.top() + 2, text);
}

void TDBGrid::DrawColumnCell(const QRect &Rect, int DataCol, TColumn *Column, TGridDrawState State)
{
    if (OnDrawColumnCell)
        OnDrawColumnCell(this, Rect, DataCol, Column, State);
}

// ---------------------------------------------------------------------------
// Overridable operations

void TDBGrid::CellClick(TColumn *Column)
{
    if (OnCellClick)
        OnCellClick(Column);
}

void TDBGrid::TitleClick(TColumn *Column)
{
    if (OnTitleClick)
        OnTitleClick(Column);
}

void TDBGrid::ColEnter()
{
    if (OnColEnter)
        OnColEnter(this);
}

void TDBGrid::ColExit()
{
    if (OnColExit)
        OnColExit(this);
}

void TDBGrid::DoEnter()
{
    if (OnEnter)
        OnEnter(this);
}

void TDBGrid::DoExit()
{
    try {
        if (TDataSet *ds = DataSet(); ds && ds->Active()) {
            // An appended row nobody typed into goes away with the focus.
            if ((m_options & dgCancelOnExit) && ds->State() == dsInsert && !ds->Modified() && !m_editModified)
                ds->Cancel();
            else
                UpdateData();
        }
    } catch (...) {
        // The text cannot be kept: the focus stays to correct it.
        m_focused = true;
        if (m_editor->isVisible())
            m_editor->setFocus();
        else
            setFocus();
        throw;
    }
    hideEditor();
    if (OnExit)
        OnExit(this);
}

void TDBGrid::KeyDown(int &Key, TShiftState Shift)
{
    if (OnKeyDown)
        OnKeyDown(this, Key, Shift);
    TDataSet *ds = DataSet();
    if (!ds || !ds->Active() || Key == 0)
        return;
    Columns();
    if (Shift & ssCtrl) {
        switch (Key) {
        case VK_UP:
        case VK_PRIOR:
            moveToRow(m_topRow);
            break;
        case VK_DOWN:
        case VK_NEXT:
            moveToRow(std::min(m_topRow + VisibleRowCount() - 1, std::max(0, ds->fetchedRowCount() - 1)));
            break;
        case VK_LEFT:
            if (!(m_options & dgRowSelect))
                moveCol(nextVisibleColumn(-1, 1));
            break;
        case VK_RIGHT:
            if (!(m_options & dgRowSelect))
                moveCol(nextVisibleColumn(columnCount(), -1));
            break;
        case VK_HOME:
            UpdateData();
            ds->First();
            break;
        case VK_END:
            UpdateData();
            ds->Last();
            break;
        case VK_DELETE:
            deleteRecord();
            break;
        default:
            break;
        }
        return;
    }
    switch (Key) {
    case VK_UP:
        priorRow(Shift & ssShift);
        break;
    case VK_DOWN:
        nextRow(Shift & ssShift);
        break;
    case VK_LEFT:
        if (m_options & dgRowSelect)
            horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        else
            moveCol(nextVisibleColumn(m_selectedIndex, -1));
        break;
    case VK_RIGHT:
        if (m_options & dgRowSelect)
            horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        else
            moveCol(nextVisibleColumn(m_selectedIndex, 1));
        break;
    case VK_NEXT:
        moveBy(VisibleRowCount());
        break;
    case VK_PRIOR:
        moveBy(-VisibleRowCount());
        break;
    case VK_HOME:
        if (m_options & dgRowSelect) {
            UpdateData();
            ds->First();
        } else {
            moveCol(nextVisibleColumn(-1, 1));
        }
        break;
    case VK_END:
        if (m_options & dgRowSelect) {
            UpdateData();
            ds->Last();
        } else {
            moveCol(nextVisibleColumn(columnCount(), -1));
        }
        break;
    case VK_INSERT:
        if (ds->CanModify() && !m_readOnly && (m_options & dgEditing)) {
            UpdateData();
            ds->Insert();
        }
        break;
    case VK_TAB:
        if (!(Shift & ssAlt))
            tab(!(Shift & ssShift));
        break;
    case VK_ESCAPE:
        cancelEdit();
        break;
    case VK_F2:
        if (!EditorMode())
            showEditor();
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Navigation

int TDBGrid::nextVisibleColumn(int from, int step) const
{
    for (int i = from + step; i >= 0 && i < columnCount(); i += step)
        if (column(i)->Visible())
            return i;
    return m_selectedIndex;
}

void TDBGrid::moveToRow(int row)
{
    TDataSet *ds = DataSet();
    if (!ds || !ds->Active())
        return;
    UpdateData();
    ds->moveTo(std::max(0, row));
}

void TDBGrid::moveBy(int delta)
{
    TDataSet *ds = DataSet();
    if (!ds || !ds->Active() || delta == 0)
        return;
    moveToRow(ds->currentRow() + delta);
}

void TDBGrid::selectRange(int from, int to)
{
    if (!(m_options & dgMultiSelect))
        return;
    if (from > to)
        std::swap(from, to);
    for (int row = std::max(0, from); row <= to; ++row)
        m_selectedRows.insert(row);
}

void TDBGrid::nextRow(bool select)
{
    TDataSet *ds = DataSet();
    if (ds->State() == dsInsert && !ds->Modified() && !m_editModified) {
        // Down on an untouched new row: it stays, or goes when not the last.
        if (ds->Eof())
            return;
        ds->Cancel();
        return;
    }
    const int from = ds->currentRow();
    UpdateData();
    ds->Next();
    if (select)
        selectRange(from, ds->currentRow());
    else if (m_options & dgMultiSelect)
        m_selectedRows.clear();
    if (ds->Eof() && ds->CanModify() && !m_readOnly && (m_options & dgEditing))
        ds->Append();
}

void TDBGrid::priorRow(bool select)
{
    TDataSet *ds = DataSet();
    if (ds->State() == dsInsert && !ds->Modified() && ds->Eof() && !m_editModified) {
        ds->Cancel();
        return;
    }
    const int from = ds->currentRow();
    UpdateData();
    ds->Prior();
    if (select)
        selectRange(ds->currentRow(), from);
    else if (m_options & dgMultiSelect)
        m_selectedRows.clear();
}

void TDBGrid::moveCol(int dataCol)
{
    UpdateData();
    if (dataCol < 0 || dataCol >= columnCount())
        return;
    if (dataCol == m_selectedIndex) {
        scrollToColumn(dataCol);
        return;
    }
    const int old = m_selectedIndex;
    if (!m_inColExit) {
        m_inColExit = true;
        try {
            ColExit();
        } catch (...) {
            m_inColExit = false;
            throw;
        }
        m_inColExit = false;
        if (m_selectedIndex != old)
            return; // the handler moved elsewhere
    }
    const bool wasEditing = EditorMode();
    hideEditor();
    m_selectedIndex = dataCol;
    scrollToColumn(dataCol);
    viewport()->update();
    ColEnter();
    if ((wasEditing || (m_options & dgAlwaysShowEditor)) && canEditShow())
        showEditor();
}

void TDBGrid::tab(bool forward)
{
    const int count = columnCount();
    if (count == 0)
        return;
    const int original = m_selectedIndex;
    int col = original;
    for (;;) {
        col += forward ? 1 : -1;
        if (col >= count) {
            nextRow(false);
            col = 0;
        } else if (col < 0) {
            priorRow(false);
            col = count - 1;
        }
        if (col == original)
            return;
        if (column(col)->Visible()) {
            moveCol(col);
            return;
        }
    }
}

void TDBGrid::deleteRecord()
{
    TDataSet *ds = DataSet();
    if (m_readOnly || ds->IsEmpty() || !ds->CanModify())
        return;
    if (!(m_options & dgConfirmDelete)
        || MessageDlg(QStringLiteral("Delete record?"), mtConfirmation, mbOKCancel) != mrCancel)
        ds->Delete();
}

void TDBGrid::cancelEdit()
{
    TDataSet *ds = DataSet();
    m_editModified = false;
    if (!(m_options & dgAlwaysShowEditor))
        hideEditor();
    else
        resetEditor();
    if (isPendingState(ds))
        ds->Cancel();
}

// ---------------------------------------------------------------------------
// Editing

bool TDBGrid::canEditShow() const
{
    if (!(m_options & dgEditing) || (m_options & dgRowSelect) || !DataLinkActive())
        return false;
    TColumn *c = column(m_selectedIndex);
    return c && c->Visible();
}

bool TDBGrid::canEditModify()
{
    TDataSet *ds = DataSet();
    if (m_readOnly || !ds || !ds->Active())
        return false;
    TColumn *c = column(m_selectedIndex);
    if (!c || c->ReadOnly())
        return false;
    TField *field = c->Field();
    if (!field || field->ReadOnly() || field->Calculated() || field->DataType() == ftBlob || !ds->CanModify())
        return false;
    ds->Edit();
    return isPendingState(ds);
}

void TDBGrid::showEditor()
{
    if (!canEditShow())
        return;
    TField *field = SelectedField();
    TColumn *c = column(m_selectedIndex);
    if (!EditorMode()) {
        m_editModified = false;
        m_editor->setText(field ? field->Text() : QString());
    }
    const QFont font = Font().toQFont();
    m_editor->setFont(font);
    QPalette pal = m_editor->palette();
    pal.setColor(QPalette::Base, ColorToQColor(m_color));
    pal.setColor(QPalette::Text, ColorToQColor(Font().Color));
    m_editor->setPalette(pal);
    switch (c->Alignment()) {
    case taRightJustify: m_editor->setAlignment(Qt::AlignRight | Qt::AlignVCenter); break;
    case taCenter: m_editor->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter); break;
    default: m_editor->setAlignment(Qt::AlignLeft | Qt::AlignVCenter); break;
    }
    m_editor->selectAll();
    m_editor->show();
    placeEditor(); // only a shown editor is placed
    m_editor->setFocus();
}

void TDBGrid::hideEditor()
{
    if (!m_editor || !m_editor->isVisible())
        return;
    const bool hadFocus = m_editor->hasFocus();
    m_editor->hide();
    if (hadFocus)
        setFocus();
}

void TDBGrid::placeEditor()
{
    if (!m_editor || !m_editor->isVisible())
        return;
    const QRect cell = DataCellRect(m_selectedIndex, currentRow());
    const QRect clip(dataLeft(), dataTop(), viewport()->width() - dataLeft(), viewport()->height() - dataTop());
    const QRect rect = cell.intersected(clip);
    if (rect.isEmpty()) {
        m_editor->move(-10000, -10000); // scrolled away: keep it, out of sight
        return;
    }
    m_editor->setGeometry(rect);
    m_editor->setTextMargins(1, 0, 1, 0);
}

void TDBGrid::resetEditor()
{
    if (!m_editor || !m_editor->isVisible())
        return;
    TField *field = SelectedField();
    m_editor->setText(field ? field->Text() : QString());
    m_editor->selectAll();
}

void TDBGrid::UpdateData()
{
    if (!m_editModified)
        return;
    TField *field = SelectedField();
    if (field && m_editor)
        field->setAsString(m_editor->text());
    m_editModified = false;
}

void TDBGrid::handleChar(const QString &text)
{
    if (!(m_options & dgEditing) || !canEditShow())
        return;
    // The first character typed opens the editor and replaces the cell's text.
    showEditor();
    if (!EditorMode() || !canEditModify())
        return;
    m_editModified = true;
    if (text == QLatin1String("\b"))
        m_editor->backspace();
    else
        m_editor->insert(text);
}

void TDBGrid::editorKey(QKeyEvent *event)
{
    int key = VirtualKeyFromQt(event->key());
    const TShiftState shift = ShiftStateFromQt(event->modifiers());
    const bool ctrl = shift & ssCtrl;
    const bool forward = m_options & dgAlwaysShowEditor;
    const bool atStart = m_editor->cursorPosition() == 0 && !m_editor->hasSelectedText();
    const bool atEnd = m_editor->cursorPosition() == m_editor->text().size() && !m_editor->hasSelectedText();
    auto sendToGrid = [&] {
        int k = key;
        KeyDown(k, shift);
    };
    switch (key) {
    case VK_UP:
    case VK_DOWN:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_ESCAPE:
        sendToGrid();
        return;
    case VK_INSERT:
        if (!shift) {
            sendToGrid();
            return;
        }
        break;
    case VK_LEFT:
    case VK_HOME:
        if (forward && (ctrl || atStart)) {
            sendToGrid();
            return;
        }
        break;
    case VK_RIGHT:
    case VK_END:
        if (forward && (ctrl || atEnd)) {
            sendToGrid();
            return;
        }
        break;
    case VK_TAB:
        if (!(shift & ssAlt)) {
            sendToGrid();
            return;
        }
        break;
    case VK_DELETE:
        if (ctrl) {
            sendToGrid();
            return;
        }
        break;
    case VK_RETURN:
        // Enter keeps the text in the field and closes the editor.
        if (OnKeyDown) {
            OnKeyDown(this, key, shift);
            if (key == 0)
                return;
        }
        UpdateData();
        if (!(m_options & dgAlwaysShowEditor))
            hideEditor();
        return;
    default:
        break;
    }
    if (OnKeyDown) {
        OnKeyDown(this, key, shift);
        if (key == 0)
            return;
    }
    const QString text = event->text();
    const bool typing = !text.isEmpty() && text.at(0).isPrint() && !(shift & (ssCtrl | ssAlt));
    const bool changes = typing || event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete
        || event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut)
        || event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)
        || event->matches(QKeySequence::DeleteEndOfWord) || event->matches(QKeySequence::DeleteStartOfWord)
        || event->matches(QKeySequence::DeleteEndOfLine);
    if (changes) {
        if (!canEditModify())
            return;
        m_editModified = true;
    }
    m_editor->baseKeyPress(event);
}

// ---------------------------------------------------------------------------
// Qt events

void TDBGrid::guard(const std::function<void()> &fn)
{
    toolkit::guarded(this, fn);
}

bool TDBGrid::focusNextPrevChild(bool next)
{
    // With dgTabs the Tab key moves between columns instead of controls.
    if (m_options & dgTabs)
        return false;
    return QAbstractScrollArea::focusNextPrevChild(next);
}

void TDBGrid::keyPressEvent(QKeyEvent *event)
{
    if (m_editor && m_editor->isVisible() && m_editor->hasFocus()) {
        guard([&] { editorKey(event); });
        return;
    }
    guard([&] {
        int key = VirtualKeyFromQt(event->key());
        const TShiftState shift = ShiftStateFromQt(event->modifiers());
        if (key != 0)
            KeyDown(key, shift);
        else if (OnKeyDown) {
            int k = 0;
            OnKeyDown(this, k, shift);
        }
        // Then the character the key types, as its own message would arrive.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            if (shift & (ssCtrl | ssAlt))
                return;
            UpdateData();
            if (!(m_options & dgAlwaysShowEditor)) {
                if (EditorMode())
                    hideEditor();
                else
                    showEditor();
            }
            return;
        }
        if (event->key() == Qt::Key_Backspace && !(shift & (ssCtrl | ssAlt))) {
            handleChar(QStringLiteral("\b"));
            return;
        }
        const QString text = event->text();
        if (!text.isEmpty() && text.at(0).isPrint() && !(shift & (ssCtrl | ssAlt)))
            handleChar(text);
    });
}

void TDBGrid::mousePressEvent(QMouseEvent *event)
{
    m_pressedOnData = false;
    if (event->button() != Qt::LeftButton)
        return;
    guard([&] {
        Columns();
        const QPoint pos = event->position().toPoint();
        const int row = rowAt(pos.y());
        if (row == -1) {
            const int border = (m_options & dgColumnResize) ? titleBorderAt(pos.x()) : -1;
            if (border >= 0) {
                m_sizingCol = border;
                m_sizingStartX = pos.x();
                m_sizingStartWidth = column(border)->Width();
                return;
            }
            const int col = dataColumnAt(pos.x());
            if (col >= 0 && (m_options & dgTitleClick)) {
                m_pressedTitle = col;
                viewport()->update();
            }
            return;
        }
        if (row < 0)
            return;
        const int col = dataColumnAt(pos.x());
        if (col == -2)
            return;
        TDataSet *ds = DataSet();
        const bool wasCurrentCell = row == currentRow() && col == m_selectedIndex;
        if (ds && ds->Active()) {
            if ((m_options & dgMultiSelect) && (event->modifiers() & Qt::ControlModifier)) {
                if (!m_selectedRows.erase(row))
                    m_selectedRows.insert(row);
            } else if ((m_options & dgMultiSelect) && (event->modifiers() & Qt::ShiftModifier)) {
                selectRange(currentRow(), row);
            } else if (m_options & dgMultiSelect) {
                m_selectedRows.clear();
            }
            if (row != ds->currentRow() && row < ds->fetchedRowCount())
                moveToRow(row);
        }
        if (col >= 0)
            moveCol(col);
        m_pressedOnData = true;
        if (wasCurrentCell && !EditorMode() && canEditShow())
            showEditor();
        viewport()->update();
    });
}

void TDBGrid::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    guard([&] {
        const QPoint pos = event->position().toPoint();
        if (m_sizingCol >= 0) {
            m_sizingCol = -1;
            return;
        }
        if (m_pressedTitle >= 0) {
            const int pressed = m_pressedTitle;
            m_pressedTitle = -1;
            viewport()->update();
            if (rowAt(pos.y()) == -1 && dataColumnAt(pos.x()) == pressed)
                TitleClick(column(pressed));
            return;
        }
        if (!m_pressedOnData)
            return;
        m_pressedOnData = false;
        // A click counts when it ends on a data cell; it is the current column's.
        if (rowAt(pos.y()) >= 0 && dataColumnAt(pos.x()) >= 0 && column(m_selectedIndex))
            CellClick(column(m_selectedIndex));
    });
}

void TDBGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    mousePressEvent(event);
}

void TDBGrid::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (m_sizingCol >= 0) {
        guard([&] { column(m_sizingCol)->setWidth(std::max(kMinColWidth, m_sizingStartWidth + pos.x() - m_sizingStartX)); });
        return;
    }
    const bool inTitles = rowAt(pos.y()) == -1;
    if ((m_options & dgColumnResize) && inTitles && titleBorderAt(pos.x()) >= 0)
        viewport()->setCursor(Qt::SplitHCursor);
    else
        viewport()->unsetCursor();
    const int hot = (inTitles && (m_options & dgTitleHotTrack)) ? std::max(-1, dataColumnAt(pos.x())) : -1;
    if (hot != m_hotTitle) {
        m_hotTitle = hot;
        viewport()->update();
    }
}

void TDBGrid::wheelEvent(QWheelEvent *event)
{
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0)
        guard([&] { moveBy(-steps); });
    event->accept();
}

bool TDBGrid::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Leave && m_hotTitle != -1) {
        m_hotTitle = -1;
        viewport()->update();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

bool TDBGrid::showsFocus() const
{
    // The window's active control, in the active window.
    return m_focused && isActiveWindow();
}

void TDBGrid::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange || event->type() == QEvent::EnabledChange)
        viewport()->update();
    toolkit::ControlBase<QAbstractScrollArea>::changeEvent(event);
}

void TDBGrid::focusChanged(QWidget *, QWidget *now)
{
    // Focus going to another window (a message box) is not an exit: the grid
    // is still its window's active control.
    if (!now || now->window() != window())
        return;
    const bool inside = now == this || isAncestorOf(now);
    if (inside == m_focused)
        return;
    m_focused = inside;
    viewport()->update();
    if (inside)
        guard([&] { DoEnter(); });
    else
        guard([&] { DoExit(); });
}
