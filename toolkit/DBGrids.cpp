/*
 * Shows a data source's dataset as a scrollable grid, keeps the view in step with the dataset's
 * signals and turns Qt input into grid operations. Signals from the source update the view; most
 * of them end by resetting or placing the in-place editor, scrolling to the current row, syncing
 * the scroll bars and repainting. Geometry helpers share m_topRow, m_options and cached font
 * heights. Rows are positions in fetch order, and pixels are viewport coordinates less the
 * horizontal scroll. Qt handlers run their work through guard. Focus is tracked across the whole
 * application, so that entering and leaving the grid can run DoEnter and DoExit.
 */
#include "toolkit/DBGrids.h"
#include "toolkit/DBGridsInternal.h"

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

using namespace dbgrid;

// ---------------------------------------------------------------------------
// The grid: construction and properties

TDBGrid::TDBGrid(QWidget *owner) : toolkit::ControlBase<QAbstractScrollArea>(owner), Canvas(new TCanvas)
{
    // Defaults allow editing and column resizing, draw lines, titles and the indicator, and leave
    // row selection and multi-select off.
    m_options = dgEditing | dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs |
                dgConfirmDelete | dgCancelOnExit;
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
        // When actionTriggered fires, sliderPosition already holds the position the action leads
        // to, but the value is not yet set, so it is read as the target row. updateScrollBars then
        // sets the bar back to the row the dataset actually reached.
        const int target = verticalScrollBar()->sliderPosition();
        guard([&] { moveToRow(target); });
        updateScrollBars();
    });
    // The application outlives the grid, so this connection is kept and cut first in the
    // destructor; a focus change during teardown would otherwise reach a half-destroyed grid.
    m_focusConnection = connect(qApp, &QApplication::focusChanged, this, &TDBGrid::focusChanged);
    updateScrollBars();
}

TDBGrid::~TDBGrid()
{
    disconnect(m_focusConnection);
    // Clears the source's OnUpdateData, whose lambda captures this, so the source cannot call back
    // into a dead grid.
    unlinkDataSource();
    delete m_editor;
    m_editor = nullptr;
    // Columns are released while the grid is still whole, because they were created with it as
    // their owner.
    m_columns.reset();
    delete Canvas;
}

void TDBGrid::setDataSource(TDataSource *source)
{
    // Setting the same source again is a no-op, so the editor and multi-selection survive it.
    if (source == m_dataSource)
        return;
    unlinkDataSource();
    m_dataSource = source;
    if (source) {
        m_sourceConnections.push_back(connect(source, &TDataSource::stateChanged, this, &TDBGrid::stateChanged));
        m_sourceConnections.push_back(connect(source, &TDataSource::dataSetChanged, this, &TDBGrid::dataSetChanged));
        m_sourceConnections.push_back(connect(source, &TDataSource::currentChanged, this, &TDBGrid::currentChanged));
        m_sourceConnections.push_back(connect(source, &TDataSource::fieldChanged, this, &TDBGrid::fieldChanged));
        // m_dataSource is a QPointer and is already null here. activeChanged therefore sees no
        // dataset and resets the grid.
        m_sourceConnections.push_back(connect(source, &QObject::destroyed, this, [this] {
            m_sourceConnections.clear();
            activeChanged();
        }));
        // The dataset asks for the editor's text before it posts or leaves the row.
        source->OnUpdateData = [this](TDataSource *) { UpdateData(); };
    }
    // Runs for a null source too, which resets the grid to its empty layout.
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
    // Row selection excludes an always-visible editor. The flag is removed before the comparison,
    // so passing both flags when only dgRowSelect is set counts as no change.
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
    // -1 marks the cached height stale; DefaultRowHeight measures it again on its next call.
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
    // Creates the columns on first use so moveCol has a list to check the index against.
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
    // Recorded so stateChanged and dataSetChanged can tell an open or close apart from an ordinary
    // change.
    m_wasActive = active;
    m_editModified = false;
    hideEditor();
    m_selectedRows.clear();
    m_selectAnchor = -1;
    // Has an effect only while the columns are still in their default state; columns set up by
    // hand are kept.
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
        // Drops selected positions past the rows now known. For example, with 10 fetched rows the
        // selection {3, 12} becomes {3}.
        for (auto it = m_selectedRows.begin(); it != m_selectedRows.end();)
            it = *it >= known ? m_selectedRows.erase(it) : std::next(it);
    }
    // Text the user has typed survives a refresh; only an unmodified editor reloads from the
    // field.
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
    // Columns that left csDefault are never rebuilt from the fields.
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
    // Clamps the current column after a removal: with 5 columns, index 5 becomes 4; with none, it
    // becomes 0.
    if (m_selectedIndex >= columnCount())
        m_selectedIndex = std::max(0, columnCount() - 1);
    layoutChanged();
}

void TDBGrid::layoutChanged()
{
    // Scroll bars first, then the top row, then the editor, which is placed by the final top row
    // and scroll offset.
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
    // For example, a 13-pixel font gives 16, or 17 with dgRowLines. rowStep adds one more for the
    // line, giving 18.
    const int height = m_fontHeight + 3;
    return (m_options & dgRowLines) ? height + 1 : height;
}

int TDBGrid::TitleRowHeight() const
{
    if (!(m_options & dgTitles))
        return 0;
    if (m_titleFontHeight < 0)
        m_titleFontHeight = QFontMetrics(m_titleFont.toQFont()).height();
    // For example, a 13-pixel title font gives a title row of 17, and dataTop gives 18 with its
    // line.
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
    // For example, a 200-pixel viewport with dataTop 18 and rowStep 18 gives 182/18 = 10. A
    // viewport shorter than one row still counts one.
    return std::max(1, available / rowStep());
}

int TDBGrid::columnOffset(int dataCol) const
{
    int x = 0;
    // Only visible columns before dataCol count, each with its line width. Hidden columns take no
    // space.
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
    // Hidden or unknown columns have no rectangle; callers get an empty QRect.
    if (!c || !c->Visible())
        return {};
    const int x = dataLeft() + columnOffset(dataCol) - horizontalScrollBar()->value();
    // Rows above the top row give a negative y; rows below the view lie past its bottom.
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
    // A negative current row (none) is shown as row 0.
    return std::max(0, ds->currentRow());
}

int TDBGrid::displayRowCount() const
{
    TDataSet *ds = DataSet();
    if (!ds || !ds->Active())
        return 1;
    // At least one row, so an empty or closed dataset still draws one blank row.
    return std::max(1, ds->fetchedRowCount());
}

int TDBGrid::dataColumnAt(int x) const
{
    // Left of the data area: the indicator when it is shown. Without it dataLeft is 0, so only
    // negative x lands here and gets -2.
    if (x < dataLeft())
        return (m_options & dgIndicator) ? -1 : -2;
    // Converts to content pixels. The line after a column counts as part of that column.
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
    // For example, top row 5, rowStep 18 and y = dataTop + 40 give 5 + 40/18 = 7. Rows past the
    // drawn ones give -2.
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
        // The first visible column whose right edge is within kSizingMargin wins. Edges scrolled
        // left of the data area are skipped.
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
        // Blocked so that setting range and value does not emit valueChanged and so call
        // scrollContentsBy for a vertical change.
        const QSignalBlocker block(v);
        v->setRange(0, std::max(0, rows - 1));
        v->setPageStep(VisibleRowCount());
        v->setSingleStep(1);
        // The vertical value tracks the current row, not the top row.
        v->setValue(ds && ds->Active() ? std::max(0, ds->currentRow()) : 0);
    }
    QScrollBar *h = horizontalScrollBar();
    const int available = std::max(0, viewport()->width() - dataLeft());
    // The horizontal bar works in pixels: the content width less the space beside the indicator.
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
    // Keeps the current row in view. For example, top 0, 10 visible and current 12 give top 3;
    // current 2 with top 5 gives top 2.
    if (cur < m_topRow)
        m_topRow = cur;
    else if (cur >= m_topRow + visible)
        m_topRow = cur - visible + 1;
}

void TDBGrid::setTopRow(int row)
{
    // scrollToCurrent may still change this so the current row stays visible.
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
    // A column hidden on the left is aligned to the left edge, and one hidden on the right to the
    // right edge. A column wider than the view is aligned left: available 300 and a span of
    // 100..500 give min(100, 200) = 100.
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
    // Cancel and UpdateData can throw, for example on text the field rejects.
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
        // The grid takes the focus back and counts as focused, so the exception reaches guard with
        // the user still on the bad text.
        if (m_editor->isVisible())
            m_editor->setFocus();
        else
            setFocus();
        throw;
    }
    // Reached only when the exit succeeded.
    hideEditor();
    if (OnExit)
        OnExit(this);
}

void TDBGrid::KeyDown(int &Key, TShiftState Shift)
{
    // The handler runs first and can set Key to 0 to skip the default handling.
    if (OnKeyDown)
        OnKeyDown(this, Key, Shift);
    TDataSet *ds = DataSet();
    if (!ds || !ds->Active() || Key == 0)
        return;
    Columns();
    if (Shift & ssCtrl) {
        switch (Key) {
        case VK_UP:
        case VK_PRIOR: moveToRow(m_topRow); break;
        case VK_DOWN:
        case VK_NEXT:
            // The last visible row, capped at the last fetched row. For example, top 10, 9 visible
            // and 15 fetched rows give min(18, 14) = 14.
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
            // Pending text is written before the row changes, so a rejected value throws before
            // the dataset moves.
            UpdateData();
            ds->First();
            break;
        case VK_END:
            UpdateData();
            ds->Last();
            break;
        case VK_DELETE: deleteRecord(); break;
        default: break;
        }
        return;
    }
    switch (Key) {
    case VK_UP: priorRow(Shift & ssShift); break;
    case VK_DOWN: nextRow(Shift & ssShift); break;
    case VK_LEFT:
        // In row select mode there is no current column, so left and right scroll pixels instead.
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
    case VK_NEXT: moveBy(VisibleRowCount()); break;
    case VK_PRIOR: moveBy(-VisibleRowCount()); break;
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
        // Inserts only when the dataset, the grid and the options all allow changes.
        if (ds->CanModify() && !m_readOnly && (m_options & dgEditing)) {
            UpdateData();
            ds->Insert();
        }
        break;
    case VK_TAB:
        // Alt+Tab is left alone.
        if (!(Shift & ssAlt))
            tab(!(Shift & ssShift));
        break;
    case VK_ESCAPE: cancelEdit(); break;
    case VK_F2:
        if (!EditorMode())
            showEditor();
        break;
    default: break;
    }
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
    // While the editor has the focus, its keys go to editorKey and skip KeyDown.
    if (m_editor && m_editor->isVisible() && m_editor->hasFocus()) {
        guard([&] { editorKey(event); });
        return;
    }
    guard([&] {
        // Keys with no virtual-key code give 0; OnKeyDown still sees them with Key 0.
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
            // Ctrl or Alt with Enter does nothing more than what KeyDown did.
            if (shift & (ssCtrl | ssAlt))
                return;
            UpdateData();
            // With dgAlwaysShowEditor the editor stays up; otherwise Enter toggles it after
            // writing its text.
            if (!(m_options & dgAlwaysShowEditor)) {
                if (EditorMode())
                    hideEditor();
                else
                    showEditor();
            }
            return;
        }
        if (event->key() == Qt::Key_Backspace && !(shift & (ssCtrl | ssAlt))) {
            // Backspace reaches handleChar as the character "\b".
            handleChar(QStringLiteral("\b"));
            return;
        }
        const QString text = event->text();
        // Only printable text without Ctrl or Alt starts typing into the cell.
        if (!text.isEmpty() && text.at(0).isPrint() && !(shift & (ssCtrl | ssAlt)))
            handleChar(text);
    });
}

void TDBGrid::mousePressEvent(QMouseEvent *event)
{
    // Reset on every press, including other buttons, so a later release cannot count an old press
    // as a click.
    m_pressedOnData = false;
    if (event->button() != Qt::LeftButton)
        return;
    guard([&] {
        Columns();
        const QPoint pos = event->position().toPoint();
        const int row = rowAt(pos.y());
        if (row == -1) {
            const int border = (m_options & dgColumnResize) ? titleBorderAt(pos.x()) : -1;
            // Resizing takes priority over a title click near a column edge.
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
        // -2 means no column. -1, the indicator, still moves the row but leaves the column alone.
        if (col == -2)
            return;
        TDataSet *ds = DataSet();
        // Checked before moving, so only a press on the cell that was already current opens the
        // editor.
        const bool wasCurrentCell = row == currentRow() && col == m_selectedIndex;
        if (ds && ds->Active()) {
            if ((m_options & dgMultiSelect) && (event->modifiers() & Qt::ControlModifier)) {
                // Ctrl toggles a row: erase returns 0 when the row was absent, and it is then
                // added.
                if (!m_selectedRows.erase(row))
                    m_selectedRows.insert(row);
            } else if ((m_options & dgMultiSelect) && (event->modifiers() & Qt::ShiftModifier)) {
                selectRange(currentRow(), row);
            } else if (m_options & dgMultiSelect) {
                m_selectedRows.clear();
            }
            // Row 0 is drawn on an empty dataset; this check stops it from becoming a move.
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
        // Ending a resize is not a click.
        if (m_sizingCol >= 0) {
            m_sizingCol = -1;
            return;
        }
        if (m_pressedTitle >= 0) {
            const int pressed = m_pressedTitle;
            m_pressedTitle = -1;
            viewport()->update();
            // A title click counts only when the press and the release fall on the same title.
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
    // A double click acts as a second press; on the now-current cell it opens the editor.
    mousePressEvent(event);
}

void TDBGrid::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (m_sizingCol >= 0) {
        guard([&] {
            // The width follows the drag, with kMinColWidth as its floor. For example, start width
            // 80 and a drag of -100 give max(kMinColWidth, -20).
            column(m_sizingCol)->setWidth(std::max(kMinColWidth, m_sizingStartWidth + pos.x() - m_sizingStartX));
        });
        return;
    }
    const bool inTitles = rowAt(pos.y()) == -1;
    if ((m_options & dgColumnResize) && inTitles && titleBorderAt(pos.x()) >= 0)
        viewport()->setCursor(Qt::SplitHCursor);
    else
        viewport()->unsetCursor();
    // Maps both -2 and the indicator to -1, meaning no hot title.
    const int hot = (inTitles && (m_options & dgTitleHotTrack)) ? std::max(-1, dataColumnAt(pos.x())) : -1;
    if (hot != m_hotTitle) {
        m_hotTitle = hot;
        viewport()->update();
    }
}

void TDBGrid::wheelEvent(QWheelEvent *event)
{
    // 120 units per notch. Smaller deltas, as touchpads send, give 0 and move nothing; one notch
    // up moves one row up.
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0)
        guard([&] { moveBy(-steps); });
    // Always accepted, so the wheel never scrolls a parent.
    event->accept();
}

bool TDBGrid::viewportEvent(QEvent *event)
{
    // The highlight is cleared when the mouse leaves the viewport.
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
    // showsFocus depends on isActiveWindow, so activation changes repaint the focus marks.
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
    // The editor is a child, so moving between the grid and its editor stays inside.
    const bool inside = now == this || isAncestorOf(now);
    // Moves within the grid change nothing and run neither DoEnter nor DoExit.
    if (inside == m_focused)
        return;
    m_focused = inside;
    viewport()->update();
    if (inside)
        guard([&] { DoEnter(); });
    else
        guard([&] { DoExit(); });
}
