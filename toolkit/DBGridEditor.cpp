/*
 * Runs the one-line editor that sits over the current cell. canEditShow decides whether the editor
 * may appear, and showEditor loads the field's text and styles the editor. placeEditor keeps it
 * over the cell as the grid scrolls, and UpdateData writes its text back to the field only when
 * m_editModified records a change by the user. Keys reach editorKey first. Navigation keys go on
 * to the grid's KeyDown, while keys that change the text must first pass canEditModify, which puts
 * the dataset into edit. handleChar covers a character typed while the editor is hidden.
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
// In-place editor

// ---------------------------------------------------------------------------
// Editing

bool TDBGrid::canEditShow() const
{
    // Row selection and an inactive data link both keep the editor closed.
    if (!(m_options & dgEditing) || (m_options & dgRowSelect) || !DataLinkActive())
        return false;
    TColumn *c = column(m_selectedIndex);
    return c && c->Visible();
}

// Has a side effect: on success it calls Edit on the dataset, and the answer is whether the
// dataset then is in a pending state. Callers run it before each change to the text.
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
    // Text is loaded and the modified flag reset only when the editor opens; calling again while
    // editing just restyles it and keeps the typed text.
    if (!EditorMode()) {
        m_editModified = false;
        m_editor->setText(field ? field->Text() : QString());
    }
    const QFont font = Font().toQFont();
    m_editor->setFont(font);
    QPalette pal = m_editor->palette();
    // The editor takes the grid's own colours, so it blends into the cell.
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
    // placeEditor skips a hidden editor, so it must come after show().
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
        // Hiding it would make placeEditor and resetEditor skip it later, so it stays visible
        // off-screen.
        m_editor->move(-10000, -10000); // scrolled away: keep it, out of sight
        return;
    }
    m_editor->setGeometry(rect);
    m_editor->setTextMargins(1, 0, 1, 0);
}

// Reloads the field's text and throws away the typed text; cancelEdit uses it while
// dgAlwaysShowEditor keeps the editor open.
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
    // Opening and leaving a cell without typing never writes to the field.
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
    // If the dataset cannot enter edit, the editor stays open with the field's text and the
    // character is dropped.
    if (!EditorMode() || !canEditModify())
        return;
    m_editModified = true;
    // A backspace character deletes instead of being inserted.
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
    // With dgAlwaysShowEditor, the arrow and Home/End keys leave the cell at the text's edge.
    // Example: cursor at 0 with no selection, Left goes to the grid.
    const bool forward = m_options & dgAlwaysShowEditor;
    const bool atStart = m_editor->cursorPosition() == 0 && !m_editor->hasSelectedText();
    const bool atEnd = m_editor->cursorPosition() == m_editor->text().size() && !m_editor->hasSelectedText();
    // KeyDown takes the key by reference and may change it, so the grid gets a copy and key stays
    // as read.
    auto sendToGrid = [&] {
        int k = key;
        KeyDown(k, shift);
    };
    switch (key) {
    case VK_UP:
    case VK_DOWN:
    case VK_PRIOR:
    case VK_NEXT:
    // These keys always go to the grid.
    case VK_ESCAPE: sendToGrid(); return;
    case VK_INSERT:
        // Insert with any modifier (Shift+Insert pastes) stays in the editor.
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
        // Only Alt+Tab stays in the editor; any other Tab moves between cells.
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
            // The handler can set key to 0 to swallow Enter before the text is stored.
            OnKeyDown(this, key, shift);
            if (key == 0)
                return;
        }
        UpdateData();
        if (!(m_options & dgAlwaysShowEditor))
            hideEditor();
        return;
    default: break;
    }
    if (OnKeyDown) {
        OnKeyDown(this, key, shift);
        if (key == 0)
            return;
    }
    const QString text = event->text();
    // Printable text counts as typing only without Ctrl or Alt.
    const bool typing = !text.isEmpty() && text.at(0).isPrint() && !(shift & (ssCtrl | ssAlt));
    const bool changes = typing || event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete ||
                         event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut) ||
                         event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo) ||
                         event->matches(QKeySequence::DeleteEndOfWord) ||
                         event->matches(QKeySequence::DeleteStartOfWord) ||
                         event->matches(QKeySequence::DeleteEndOfLine);
    // Only keys that change the text need the dataset in edit; cursor moves pass straight through.
    if (changes) {
        if (!canEditModify())
            return;
        m_editModified = true;
    }
    m_editor->baseKeyPress(event);
}
