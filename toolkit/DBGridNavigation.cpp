/*
 * Moves the current cell: rows move through the dataset's cursor, columns through m_selectedIndex.
 * Each move first writes the editor's pending text with UpdateData, so the text goes to the cell
 * being left. nextRow and priorRow deal with an untouched inserted row and extend or clear the
 * multi-selection. nextRow appends a record when it passes the end of an editable dataset. moveCol
 * runs ColExit and ColEnter around the switch, and tab wraps to the next or prior row at either
 * end.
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
// Navigation

int TDBGrid::nextVisibleColumn(int from, int step) const
{
    // If no visible column lies that way, the current index comes back, so the caller sees no
    // move.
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
    // A negative target clamps to the first row.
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
    // Rows are inclusive in either order, and a negative start is clamped. Example: 5 to 2 selects
    // rows 2, 3, 4 and 5.
    for (int row = std::max(0, from); row <= to; ++row)
        m_selectedRows.insert(row);
}

void TDBGrid::nextRow(bool select)
{
    TDataSet *ds = DataSet();
    // On an untouched inserted row, Down at the end does nothing; elsewhere Cancel drops the row,
    // and that is the move.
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
    // Passing the last row of an editable dataset appends a new record.
    if (ds->Eof() && ds->CanModify() && !m_readOnly && (m_options & dgEditing))
        ds->Append();
}

void TDBGrid::priorRow(bool select)
{
    TDataSet *ds = DataSet();
    // Up drops an untouched inserted row only when it is at the end.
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
    // Pending text is written even when the target column is out of range.
    if (dataCol < 0 || dataCol >= columnCount())
        return;
    if (dataCol == m_selectedIndex) {
        scrollToColumn(dataCol);
        return;
    }
    const int old = m_selectedIndex;
    // The flag keeps a ColExit handler that calls moveCol itself from running ColExit again; it is
    // reset if the handler throws.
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
    // The editor comes back in the new column if it was open or must always show.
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
    // Steps one column at a time and wraps onto the next or prior row. It stops on the first
    // visible column, or when it is back at the starting column. Example: 3 columns, start 2,
    // forward: col 3 calls nextRow and becomes 0.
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
    // Deletes when no confirmation is asked for, or when the box returns anything but Cancel.
    if (!(m_options & dgConfirmDelete) ||
        MessageDlg(QStringLiteral("Delete record?"), mtConfirmation, mbOKCancel) != mrCancel)
        ds->Delete();
}

void TDBGrid::cancelEdit()
{
    TDataSet *ds = DataSet();
    // Typed text is dropped before the dataset's pending edit or insert is cancelled.
    m_editModified = false;
    if (!(m_options & dgAlwaysShowEditor))
        hideEditor();
    else
        resetEditor();
    if (isPendingState(ds))
        ds->Cancel();
}
