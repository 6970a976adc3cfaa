#pragma once
// The data grid: the rows of a dataset painted cell by cell from the
// dataset's row cache, with a title row, an indicator column, an in-place
// text editor and keyboard and mouse navigation. Descendants hook in through
// the virtual operations (CellClick, ColEnter, ColExit, DoEnter, DoExit,
// KeyDown, DrawColumnCell, CreateColumns).

#include <QAbstractScrollArea>
#include <QColor>
#include <QFlags>
#include <QFont>
#include <QLineEdit>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "data/DB.h"
#include "toolkit/Controls.h"
#include "toolkit/DBGridColumns.h"
#include "toolkit/Graphics.h"
#include "toolkit/KeyCodes.h"

class QPainter;
class TDBGrid;
class TDBGridColumns;

// ---------------------------------------------------------------------------
// Small sets and enumerations of the grid's interface.

enum TGridDrawStateItem { gdSelected = 0x1, gdFocused = 0x2, gdFixed = 0x4 };
Q_DECLARE_FLAGS(TGridDrawState, TGridDrawStateItem)
Q_DECLARE_OPERATORS_FOR_FLAGS(TGridDrawState)

enum TDBGridOption {
    dgEditing = 0x1,
    dgAlwaysShowEditor = 0x2,
    dgTitles = 0x4,
    dgIndicator = 0x8,
    dgColumnResize = 0x10,
    dgColLines = 0x20,
    dgRowLines = 0x40,
    dgTabs = 0x80,
    dgRowSelect = 0x100,
    dgAlwaysShowSelection = 0x200,
    dgConfirmDelete = 0x400,
    dgCancelOnExit = 0x800,
    dgMultiSelect = 0x1000,
    dgTitleClick = 0x2000,
    dgTitleHotTrack = 0x4000
};
Q_DECLARE_FLAGS(TDBGridOptions, TDBGridOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TDBGridOptions)

enum TGridDrawingStyle { gdsClassic, gdsThemed, gdsGradient };

// ---------------------------------------------------------------------------
// The grid

class TDBGrid : public toolkit::ControlBase<QAbstractScrollArea> {
    Q_OBJECT
public:
    explicit TDBGrid(QWidget *owner = nullptr);
    ~TDBGrid() override;

    using TDBGridClickEvent = std::function<void(TColumn *Column)>;
    using TKeyEvent = std::function<void(QObject *Sender, int &Key, TShiftState Shift)>;
    using TDrawColumnCellEvent =
        std::function<void(QObject *Sender, const QRect &Rect, int DataCol, TColumn *Column, TGridDrawState State)>;

    // --- properties
    TDataSource *DataSource() const { return m_dataSource; }
    void setDataSource(TDataSource *source);
    // The data source's dataset, or nullptr.
    TDataSet *DataSet() const;

    // Created on first use through CreateColumns.
    TDBGridColumns *Columns();
    TDBGridOptions Options() const { return m_options; }
    void setOptions(TDBGridOptions options);
    bool ReadOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly);
    bool DefaultDrawing() const { return m_defaultDrawing; }
    void setDefaultDrawing(bool on) { m_defaultDrawing = on; }
    // Only the classic look exists; the others draw the same.
    TGridDrawingStyle DrawingStyle() const { return m_drawingStyle; }
    void setDrawingStyle(TGridDrawingStyle style) { m_drawingStyle = style; }
    // Background of data cells (clWindow) and of the title row and indicator (clBtnFace).
    TColor Color() const { return m_color; }
    void setColor(TColor color);
    TColor FixedColor() const { return m_fixedColor; }
    void setFixedColor(TColor color);
    // Font of data cells (Font(), from the control base) and of titles.
    void setFont(const TFont &font);
    const TFont &TitleFont() const { return m_titleFont; }
    void setTitleFont(const TFont &font);

    TCanvas *const Canvas;

    // The current column (index into Columns) and its field. Setting it moves
    // like a click would (ColExit, ColEnter) and raises what they raise.
    int SelectedIndex() const { return m_selectedIndex; }
    void setSelectedIndex(int index);
    TField *SelectedField() const;
    // Row positions (0-based, fetch order) picked with dgMultiSelect.
    const std::set<int> &SelectedRows() const { return m_selectedRows; }

    bool EditorMode() const;
    void setEditorMode(bool on);
    // The in-place editor (hidden while not editing).
    QLineEdit *InplaceEditor() const;

    // --- geometry, in viewport coordinates
    int DefaultRowHeight() const;
    int TitleRowHeight() const;
    int TopRow() const { return m_topRow; } // row position drawn first
    // Scrolls so that row is drawn first, as far as the rows allow and the
    // current row stays in view.
    void setTopRow(int row);
    int VisibleRowCount() const; // whole data rows that fit
    // A data cell by column index and row position (may lie outside the view).
    QRect DataCellRect(int dataCol, int rowPosition) const;
    QRect TitleCellRect(int dataCol) const;
    // The indicator cell of a row position (empty without dgIndicator).
    QRect IndicatorRect(int rowPosition) const;

    // --- drawing a data cell: the brush fills Rect, then the field's display
    // text goes 3 pixels from the left (or right) and 2 from the top.
    void DefaultDrawColumnCell(const QRect &Rect, int DataCol, TColumn *Column, TGridDrawState State);

    // --- events
    TDBGridClickEvent OnCellClick;
    TDBGridClickEvent OnTitleClick;
    TNotifyEvent OnColEnter;
    TNotifyEvent OnColExit;
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    TKeyEvent OnKeyDown;
    TDrawColumnCellEvent OnDrawColumnCell;

    // Writes the in-place editor's pending text to its field with setAsString;
    // raises what the field raises and then keeps the text pending.
    void UpdateData();

protected:
    virtual std::unique_ptr<TDBGridColumns> CreateColumns();
    // A click released on a data cell; Column is the current column.
    virtual void CellClick(TColumn *Column);
    virtual void TitleClick(TColumn *Column);
    virtual void ColEnter();
    virtual void ColExit();
    // The grid (or its editor) received or lost the input focus within its window.
    virtual void DoEnter();
    virtual void DoExit();
    // Every key pressed while the grid has the focus (keys the editor keeps
    // for itself only fire OnKeyDown). Key is a virtual-key code; 0 = handled.
    virtual void KeyDown(int &Key, TShiftState Shift);
    // After the default drawing of every data cell.
    virtual void DrawColumnCell(const QRect &Rect, int DataCol, TColumn *Column, TGridDrawState State);

    bool DataLinkActive() const;
    // The grid (or its editor) is its window's focused control.
    bool HasInputFocus() const { return m_focused; }

    // Qt side; every one keeps exceptions away from Qt.
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool focusNextPrevChild(bool next) override;
    void changeEvent(QEvent *event) override;

private:
    friend class TDBGridColumns;
    friend class TColumn;
    class InplaceEdit;
    friend class InplaceEdit;

    // data source
    void unlinkDataSource();
    void dataSetChanged();
    void currentChanged();
    void fieldChanged(TField *field);
    void stateChanged();
    void activeChanged();

    // layout
    void layoutChanged();
    void rebuildDefaultColumns();
    void columnChanged(TColumn *column);
    void updateScrollBars();
    void scrollToCurrent();
    void scrollToColumn(int dataCol);
    int columnCount() const;
    TColumn *column(int dataCol) const;
    int currentRow() const;      // row shown as current (0 on an empty open dataset)
    int displayRowCount() const; // rows drawn: the known rows, at least one
    int dataLeft() const;
    int dataTop() const;
    int rowStep() const;
    int colLineWidth() const;
    int columnOffset(int dataCol) const; // from the left of the data area, before scrolling
    int contentWidth() const;
    int dataColumnAt(int x) const;  // -1 the indicator, -2 nothing
    int rowAt(int y) const;         // -1 the title row, -2 nothing
    int titleBorderAt(int x) const; // column whose right edge is at x, -1 none

    // painting
    void paintGrid(QPainter &painter);
    void paintTitle(QPainter &painter, int dataCol, const QRect &rect);
    void paintIndicator(QPainter &painter, const QRect &rect, int row);
    void paintFixedCell(QPainter &painter, const QRect &rect, bool sunken, bool hot);
    void paintDataCell(QPainter &painter, int dataCol, int row, const QRect &rect);
    TGridDrawState cellState(int dataCol, int row) const;

    // navigation
    void moveBy(int delta);
    void moveToRow(int row);
    void nextRow(bool select);
    void priorRow(bool select);
    void moveCol(int dataCol);
    void tab(bool forward);
    int nextVisibleColumn(int from, int step) const;
    void selectRange(int from, int to);
    void deleteRecord();
    void cancelEdit();
    void handleChar(const QString &text);

    // editor
    bool canEditShow() const;
    bool canEditModify();
    void showEditor();
    void hideEditor();
    void placeEditor();
    void editorKey(QKeyEvent *event);
    void resetEditor();

    void focusChanged(QWidget *old, QWidget *now);
    bool showsFocus() const;
    void guard(const std::function<void()> &fn);

    QPointer<TDataSource> m_dataSource;
    std::vector<QMetaObject::Connection> m_sourceConnections;
    QMetaObject::Connection m_focusConnection;
    std::unique_ptr<TDBGridColumns> m_columns;
    TFont m_titleFont;
    mutable int m_fontHeight = -1; // pixel heights of Font and TitleFont, -1 until measured
    mutable int m_titleFontHeight = -1;
    TDBGridOptions m_options;
    bool m_readOnly = false;
    bool m_defaultDrawing = true;
    TGridDrawingStyle m_drawingStyle = gdsClassic;
    TColor m_color = clWindow;
    TColor m_fixedColor = clBtnFace;
    int m_selectedIndex = 0;
    int m_topRow = 0;
    bool m_wasActive = false;
    std::set<int> m_selectedRows;
    int m_selectAnchor = -1;
    bool m_focused = false;
    bool m_inColExit = false;
    bool m_editModified = false;
    InplaceEdit *m_editor = nullptr;
    // title feedback and column sizing
    int m_hotTitle = -1;
    int m_pressedTitle = -1;
    int m_sizingCol = -1;
    int m_sizingStartX = 0;
    int m_sizingStartWidth = 0;
    bool m_pressedOnData = false;
};
