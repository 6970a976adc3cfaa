#pragma once
// A data grid whose columns can show their field as a check box. The user
// toggles the value with a click or the space bar; the change is posted at
// once, so the dataset's after-post steps run. A read-only column (its own
// setting, the grid's or the field's) draws its boxes greyed.

#include "toolkit/DBGrids.h"

#include <QString>
#include <QStringList>

// A grid column that may be a check column. ValueChecked and ValueUnchecked
// are value lists: entries separated by ';', each trimmed of blanks and
// control characters; the first entry is the one a toggle writes.
class TCheckColumn : public TColumn {
public:
    explicit TCheckColumn(TDBGridColumns *collection);

    bool Check() const { return m_check; }
    void setCheck(bool check);
    QString ValueChecked() const { return m_valueChecked; }
    void setValueChecked(const QString &values);
    QString ValueUnchecked() const { return m_valueUnchecked; }
    void setValueUnchecked(const QString &values);

private:
    bool m_check = false;
    QString m_valueChecked = QStringLiteral("S");
    QString m_valueUnchecked = QStringLiteral("N");
};

class TCheckDBGrid : public TDBGrid {
    Q_OBJECT
public:
    explicit TCheckDBGrid(QWidget *owner = nullptr);

    // When false, the empty row that Down appends on the last row is dropped at once.
    bool AllowAppend() const { return m_allowAppend; }
    void setAllowAppend(bool allow) { m_allowAppend = allow; }

    // The column at index, as the check column it is (every column of this grid is one).
    TCheckColumn *CheckColumn(int index);

    // Whether Value is one of the entries of the value list List, compared
    // without regard to case under the user's locale; Value is not trimmed.
    bool ValueMatch(const QString &List, const QString &Value) const;
    // Toggles the selected cell's field and posts.
    void SaveBoolean();

    // The entries of a value list (none for an empty list).
    static QStringList ValueListEntries(const QString &List);

protected:
    std::unique_ptr<TDBGridColumns> CreateColumns() override;
    void CellClick(TColumn *Column) override;
    void ColEnter() override;
    void ColExit() override;
    void DoEnter() override;
    void DoExit() override;
    void KeyDown(int &Key, TShiftState Shift) override;
    void DrawColumnCell(const QRect &Rect, int DataCol, TColumn *Column, TGridDrawState State) override;

private:
    // The column at the selected index when it is a check column, else nullptr.
    TCheckColumn *selectedCheckColumn() const;
    void editingOff();
    void editingRestore();

    bool m_allowAppend = true;
    // Whether dgEditing was on when a check column last became current (or
    // the grid last got the focus on one); restored when it is left.
    bool Editing = false;
};
