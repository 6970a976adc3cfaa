/*
 * paintEvent lends the shared Canvas the viewport's painter for one paint and calls paintGrid.
 * paintGrid fills the background and fetches enough rows to fill the screen. It then draws the
 * data cells, the indicator column and the title row in that order, so the fixed parts lie over
 * the scrolled cells. Each data cell is drawn while the dataset is positioned on that row: first
 * the default drawing, then the OnDrawColumnCell hook. Exceptions are caught inside paintEvent and
 * reported after the paint through a zero-delay timer.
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
// Painting

void TDBGrid::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    // The Canvas can draw only during this paint; its painter is reset afterwards even when
    // painting failed.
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
    // Rounds up, so a partly visible last row counts. Example: height 205, dataTop 20, step 18
    // gives (185 + 17) / 18 = 11 rows. max(1, step) avoids dividing by zero.
    const int rowsOnScreen = (area.height() - dataTop() + step - 1) / std::max(1, step);
    if (active) {
        const int known = ds->fetchedRowCount();
        // Fetches one row past the screen.
        ds->fetchUpTo(m_topRow + rowsOnScreen + 1);
        if (ds->fetchedRowCount() != known)
            updateScrollBars(); // the bar's range counts the rows known
    }

    const QColor fixedLine = ColorToQColor(clBtnShadow);
    // Lines are gray on a silver grid and silver otherwise, so they stay visible.
    const QColor dataLine = ColorToQColor(m_color == clSilver ? clGray : clSilver);
    const int left = dataLeft();
    const int lastRow = std::min(displayRowCount(), m_topRow + rowsOnScreen);

    // Data cells, clipped to the scrolling part.
    painter.save();
    painter.setClipRect(QRect(left, dataTop(), area.width() - left, area.height() - dataTop()));
    for (int row = m_topRow; row < lastRow; ++row) {
        for (int col = 0; col < columnCount(); ++col) {
            const QRect rect = DataCellRect(col, row);
            // Cells wholly left or right of the visible area are skipped.
            if (rect.isEmpty() || rect.right() < left || rect.left() > area.right())
                continue;
            paintDataCell(painter, col, row, rect);
            if (m_options & dgColLines) {
                painter.setPen(dataLine);
                // The column line runs on through the gap between rows. Example: a cell 17 high
                // with a step of 18 gets a line one pixel past its bottom.
                painter.drawLine(rect.right() + 1, rect.top(), rect.right() + 1, rect.bottom() + step - rect.height());
            }
        }
        if (m_options & dgRowLines) {
            const QRect first = DataCellRect(0, row);
            const int y = first.top() + DefaultRowHeight();
            painter.setPen(dataLine);
            // The row line ends at the last column's right edge, shifted by the horizontal scroll.
            painter.drawLine(left, y, left + contentWidth() - horizontalScrollBar()->value() - 1, y);
        }
    }
    painter.restore();

    // Indicator column.
    if (m_options & dgIndicator) {
        for (int row = m_topRow; row < lastRow; ++row)
            paintIndicator(painter, IndicatorRect(row), row);
        painter.setPen(fixedLine);
        // With no rows the line still reaches the title's bottom: 0 rows give dataTop() - 1.
        const int bottom = dataTop() + (lastRow - m_topRow) * step - 1;
        painter.drawLine(kIndicatorWidth, 0, kIndicatorWidth, std::max(bottom, dataTop() - 1));
    }

    // Title row.
    if (m_options & dgTitles) {
        painter.save();
        // The titles are clipped to the right of the indicator, one pixel taller to include their
        // bottom line.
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
    // A hot-tracked title is 25 percent lighter.
    if (hot)
        face = face.lighter(125);
    painter.fillRect(rect, face);
    // Classic raised (or, while pressed, sunken) edge.
    const QColor light = face.lighter(160);
    const QColor dark = face.darker(160);
    // Light top and left with dark bottom and right look raised; sunken swaps the two colours.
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
    // A pressed title's caption moves down and right by one pixel.
    const int shift = pressed ? 1 : 0;
    painter.save();
    // The inner clip keeps long captions off the cell's edges.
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
    // The current row's mark shows only once rows have been fetched, and it wins over the
    // multi-selection dot.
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
    // Cells off the current row have an empty state.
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
    // The Canvas is reset for each cell because highlighting changes its brush and font colour.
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
        // Rows not yet fetched get no scope, and field reads see the dataset's current row.
        if (row < ds->fetchedRowCount())
            scope.emplace(ds, row);
        const bool multiSelected = (m_options & dgMultiSelect) && m_selectedRows.count(row);
        const bool highlight =
            ((state & gdSelected) && ((m_options & dgAlwaysShowSelection) || showsFocus())) || multiSelected;
        if (highlight) {
            Canvas->Brush.Color = clHighlight;
            Canvas->Font.Color = clHighlightText;
        }
        // Disabled text is gray, even over the highlight.
        if (!isEnabled())
            Canvas->Font.Color = clGrayText;
        // The hook draws after the default drawing, so it can paint over it.
        if (m_defaultDrawing)
            DefaultDrawColumnCell(rect, dataCol, c, state);
        DrawColumnCell(rect, dataCol, c, state);
    }
    // The focus rectangle is drawn after the row scope ends; XOR keeps it visible on any
    // background.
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
    // Text keeps 3 pixels from either edge. Example: a 100-pixel cell with 40-pixel text starts at
    // left + 57 right-justified, or left + 30 centred.
    int x = Rect.left() + 3;
    if (alignment == taRightJustify)
        x = Rect.left() + Rect.width() - width - 3;
    else if (alignment == taCenter)
        x = Rect.left() + (Rect.width() - width) / 2;
    Canvas->TextRect(Rect, x, Rect.top() + 2, text);
}

void TDBGrid::DrawColumnCell(const QRect &Rect, int DataCol, TColumn *Column, TGridDrawState State)
{
    // Without a handler nothing is drawn beyond the default drawing.
    if (OnDrawColumnCell)
        OnDrawColumnCell(this, Rect, DataCol, Column, State);
}
