#pragma once
// What the data grid's own source files share.

#include "data/DB.h"
#include "toolkit/DBGrids.h"

#include <QLineEdit>

namespace dbgrid {

inline constexpr int kIndicatorWidth = 11;
inline constexpr int kDefaultColWidth = 64;
inline constexpr int kSizingMargin = 3;
inline constexpr int kMinColWidth = 4;

inline bool isPendingState(TDataSet *ds)
{
    return ds && (ds->State() == dsEdit || ds->State() == dsInsert);
}

} // namespace dbgrid

// The in-place editor: a line edit over the current cell whose keys and
// input go through the grid.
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
