// The data grid on a real counter table: titles and fixed cells, default
// drawing, keyboard and mouse navigation, the in-place editor, appending,
// deleting, and failures reaching the application's exception hook.

#include "test_dbgrid_fixture.h"

#include "toolkit/Dialogs.h"

#include <QPalette>
#include <QScrollBar>

#include <functional>
#include <string>

using namespace gridtest;

namespace {

// A plain data grid over the counters, set up like the counter window.
struct CounterGrid {
    // Columns, options and data source are set before anything is opened. Tests can still change
    // options, handlers or SQL between construction and open().
    explicit CounterGrid(const std::vector<CounterRow> &rows = counters()) : data(rows)
    {
        addCounterColumns(win.grid);
        win.grid->setOptions(counterOptions());
        win.grid->setDataSource(data.DataSource);
    }
    void open()
    {
        // The dataset is opened before the window is shown, so the first paint already has rows to
        // draw.
        data.GUICHE->Open();
        win.show();
    }
    TDBGrid *grid() const { return win.grid; }
    TDataSet *ds() const { return data.GUICHE; }

    // data is declared before win, so it is built first and destroyed last. The grid never
    // outlives the data source it points at.
    CounterData data;
    GridWindow<TDBGrid> win;
};

QColor pixel(const QImage &image, QPoint p)
{
    return image.pixelColor(p);
}

// Columns (x) of the cell that hold pixels other than its background.
std::pair<int, int> inkExtent(const QImage &image, const QRect &cell, const QColor &background)
{
    int first = -1;
    int last = -1;
    for (int x = cell.left(); x <= cell.right(); ++x)
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            if (image.pixelColor(x, y) != background) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
    return {first, last};
}

} // namespace

TEST(DBGrid, TitlesComeFromDisplayLabelsUnlessSet)
{
    CounterGrid g;
    g.open();
    // The label is set after the grid is open, and the NUMERO title still follows it. NOME has
    // neither a label nor a caption, so its title is the field name.
    g.ds()->FieldByName(QStringLiteral("NUMERO"))->setDisplayLabel(QStringLiteral("Senha"));
    g.grid()->Columns()->Items(colApelido)->Title()->setCaption(QStringLiteral("Apelido"));

    EXPECT_EQ(g.grid()->Columns()->Items(colNome)->Title()->Caption(), QStringLiteral("NOME"));
    EXPECT_EQ(g.grid()->Columns()->Items(colApelido)->Title()->Caption(), QStringLiteral("Apelido"));
    EXPECT_EQ(g.grid()->Columns()->Items(colNumero)->Title()->Caption(), QStringLiteral("Senha"));
}

TEST(DBGrid, WithoutColumnsShowsEveryFieldUntilColumnsAreAdded)
{
    CounterData data;
    GridWindow<TDBGrid> win;
    // With no columns added, the grid lists every field of the dataset in field order, INDICE
    // included. The first added column switches the collection to csCustomized and drops the
    // default ones.
    win.grid->setDataSource(data.DataSource);
    data.GUICHE->Open();

    TDBGridColumns *columns = win.grid->Columns();
    ASSERT_EQ(columns->State(), csDefault);
    QStringList names;
    for (int i = 0; i < columns->Count(); ++i)
        names << columns->Items(i)->FieldName();
    EXPECT_EQ(names, QStringList({"INDICE", "NOME", "APELIDO", "NUMERO", "ATIVO"}));

    columns->Add()->setFieldName(QStringLiteral("APELIDO"));
    EXPECT_EQ(columns->State(), csCustomized);
    ASSERT_EQ(columns->Count(), 1);
    EXPECT_EQ(columns->Items(0)->FieldName(), QStringLiteral("APELIDO"));
}

TEST(DBGrid, TitleRowAndIndicatorAreDrawnInTheFixedColour)
{
    CounterGrid g;
    g.grid()->setFixedColor(11559966); // B0641E: red 30, green 100, blue 176
    g.open();
    const QImage image = g.win.image();
    const QColor fixed(30, 100, 176);

    // Inside the title cell, right of its caption; and the indicator of a row
    // that is not current (the current one carries the arrow).
    const QRect title = g.grid()->TitleCellRect(colNome);
    // The probe stays 4 pixels inside the right edge to miss the caption's text.
    EXPECT_EQ(pixel(image, QPoint(title.right() - 4, title.center().y())), fixed);
    const QRect indicator = g.grid()->IndicatorRect(2);
    EXPECT_EQ(pixel(image, indicator.center()), fixed);
    // Data cells keep the window colour.
    const QRect cell = g.grid()->DataCellRect(colNome, 2);
    // The bottom-right corner of a cell on a non-current row is away from its text.
    EXPECT_EQ(pixel(image, QPoint(cell.right() - 2, cell.bottom() - 1)), ColorToQColor(clWindow));
}

TEST(DBGrid, DefaultDrawingPlacesTextByTheColumnsAlignment)
{
    CounterGrid g(
        {{1, QStringLiteral("WWWW"), 888, QStringLiteral("S")}, {2, QStringLiteral("WWWW"), 888, QStringLiteral("S")}});
    // A large bold font makes the ink wide enough to measure its distance from the cell edges.
    // Both rows hold the same values.
    g.grid()->setFont(MakeFont(QStringLiteral("DejaVu Sans"), 20, fsBold, clBlack));
    g.open();
    g.win.other->setFocus(); // no highlight, no focus rectangle
    QApplication::processEvents();
    const QImage image = g.win.image();
    const QColor background = ColorToQColor(clWindow);

    struct Case {
        int col;
        TAlignment alignment;
    };
    // Row 1 is not current and focus is elsewhere, so only plain text is drawn. A left-justified
    // column's ink starts 3 to 5 pixels from the cell's left edge. A right-justified column's ink
    // ends 3 to 5 pixels from its right edge.
    for (const Case &c : {Case{colNome, taLeftJustify}, Case{colNumero, taRightJustify}}) {
        SCOPED_TRACE(c.col);
        ASSERT_EQ(g.grid()->Columns()->Items(c.col)->Alignment(), c.alignment);
        const QRect cell = g.grid()->DataCellRect(c.col, 1);
        const auto [first, last] = inkExtent(image, cell, background);
        ASSERT_GE(first, 0) << "no text drawn";
        if (c.alignment == taLeftJustify) {
            EXPECT_GE(first - cell.left(), 3);
            EXPECT_LE(first - cell.left(), 5);
        } else {
            EXPECT_GE(cell.right() - last, 3);
            EXPECT_LE(cell.right() - last, 5);
        }
    }
}

TEST(DBGrid, WithoutDefaultDrawingOnlyTheHandlerDraws)
{
    for (bool defaultDrawing : {true, false}) {
        SCOPED_TRACE(defaultDrawing);
        CounterGrid g;
        g.grid()->setDefaultDrawing(defaultDrawing);
        // The handler paints the lower half of APELIDO cells red.
        g.grid()->OnDrawColumnCell = [&](QObject *, const QRect &rect, int col, TColumn *, TGridDrawState) {
            if (col != colApelido)
                return;
            g.grid()->Canvas->Brush.Color = clRed;
            g.grid()->Canvas->FillRect(rect.adjusted(0, rect.height() / 2, 0, 0));
        };
        g.open();
        g.win.other->setFocus();
        QApplication::processEvents();
        const QImage image = g.win.image();
        const QRect nome = g.grid()->DataCellRect(colNome, 1);
        const auto [first, last] = inkExtent(image, nome, ColorToQColor(clWindow));
        // With default drawing off, NOME's cell holds only background, so inkExtent gives -1.
        EXPECT_EQ(first >= 0, defaultDrawing) << "text of the default drawing";
        const QRect apelido = g.grid()->DataCellRect(colApelido, 1);
        EXPECT_EQ(image.pixelColor(apelido.right() - 1, apelido.bottom() - 1), QColor(Qt::red));
    }
}

TEST(DBGrid, TheCurrentCellIsHighlightedOnlyWithTheFocusOrAlwaysShowSelection)
{
    struct Case {
        const char *name;
        bool focused;
        bool alwaysShow;
        bool highlighted;
    };
    const Case cases[] = {
        {"focused", true, false, true},
        {"unfocused", false, false, false},
        {"unfocused, always show selection", false, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CounterGrid g;
        if (c.alwaysShow)
            g.grid()->setOptions(counterOptions() | dgAlwaysShowSelection);
        std::vector<TGridDrawState> states;
        // Filtering on RecNo() only works if the dataset sits on each row while that row is drawn.
        // Row 0 of the grid is record 1.
        g.grid()->OnDrawColumnCell = [&](QObject *, const QRect &, int col, TColumn *, TGridDrawState state) {
            if (col == colNome && g.ds()->RecNo() == 1)
                states.push_back(state);
        };
        g.open();
        if (!c.focused)
            g.win.other->setFocus();
        QApplication::processEvents();
        // Earlier paints are discarded so that only the paint behind image() counts.
        states.clear();
        const QImage image = g.win.image();
        const QRect cell = g.grid()->DataCellRect(colNome, 0);
        const QColor expected = c.highlighted ? ColorToQColor(clHighlight) : ColorToQColor(clWindow);
        EXPECT_EQ(pixel(image, QPoint(cell.right() - 3, cell.bottom() - 2)), expected);
        // The draw state of the current cell is never empty.
        ASSERT_FALSE(states.empty());
        // The current cell is marked selected whether or not it is highlighted. gdFocused follows
        // the focus alone.
        EXPECT_TRUE(states.back() & gdSelected);
        EXPECT_EQ(bool(states.back() & gdFocused), c.focused);
    }
}

// Expected rows are zero-based while RecNo() is one-based, hence the +1. With five rows, page down
// and Ctrl+End both stop at row 4. The grid shows four columns, so End reaches column 3. Tab from
// the last column wraps to column 0 of the next row. Shift+Tab from column 0 wraps to the last
// column of the previous row.
TEST(DBGrid, KeysMoveBetweenRowsAndColumns)
{
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers mods = Qt::NoModifier;
    };
    struct Case {
        const char *name;
        std::vector<Step> keys;
        int row;
        int col;
    };
    const Case cases[] = {
        {"down", {{Qt::Key_Down}}, 1, 0},
        {"down down up", {{Qt::Key_Down}, {Qt::Key_Down}, {Qt::Key_Up}}, 1, 0},
        {"up on the first row", {{Qt::Key_Up}}, 0, 0},
        {"page down", {{Qt::Key_PageDown}}, 4, 0},
        {"page down, page up", {{Qt::Key_PageDown}, {Qt::Key_PageUp}}, 0, 0},
        {"ctrl+end", {{Qt::Key_End, Qt::ControlModifier}}, 4, 0},
        {"ctrl+end, ctrl+home", {{Qt::Key_End, Qt::ControlModifier}, {Qt::Key_Home, Qt::ControlModifier}}, 0, 0},
        {"right", {{Qt::Key_Right}}, 0, 1},
        {"left on the first column", {{Qt::Key_Left}}, 0, 0},
        {"end", {{Qt::Key_End}}, 0, 3},
        {"end, home", {{Qt::Key_End}, {Qt::Key_Home}}, 0, 0},
        {"right right left", {{Qt::Key_Right}, {Qt::Key_Right}, {Qt::Key_Left}}, 0, 1},
        {"tab", {{Qt::Key_Tab}}, 0, 1},
        {"tab on the last column goes to the next row", {{Qt::Key_End}, {Qt::Key_Tab}}, 1, 0},
        {"shift+tab on the first column of a row", {{Qt::Key_Down}, {Qt::Key_Backtab, Qt::ShiftModifier}}, 0, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CounterGrid g;
        g.open();
        for (const Step &s : c.keys)
            g.win.key(s.key, s.mods);
        EXPECT_EQ(g.ds()->RecNo(), c.row + 1);
        EXPECT_EQ(g.grid()->SelectedIndex(), c.col);
        EXPECT_EQ(g.ds()->State(), dsBrowse);
        // Five fetched rows after every sequence show that no key appended or dropped a row.
        EXPECT_EQ(g.ds()->fetchedRowCount(), 5);
    }
}

TEST(DBGrid, ClicksSelectTheCellAndReportTheCurrentColumn)
{
    CounterGrid g;
    std::vector<std::string> events;
    // Events go into one list so the order in which the handlers fire is checked as well.
    g.grid()->OnCellClick = [&](TColumn *c) { events.push_back("cell " + c->FieldName().toStdString()); };
    g.grid()->OnTitleClick = [&](TColumn *c) { events.push_back("title " + c->FieldName().toStdString()); };
    g.grid()->OnColEnter = [&](QObject *) { events.push_back("colenter"); };
    g.grid()->OnColExit = [&](QObject *) { events.push_back("colexit"); };
    g.open();

    // Moving from NOME to APELIDO fires exit, then enter, and then the cell click.
    g.win.click(colApelido, 3);
    EXPECT_EQ(g.ds()->RecNo(), 4);
    EXPECT_EQ(g.grid()->SelectedIndex(), colApelido);

    // A title click changes nothing beyond its own event.
    QTest::mouseClick(g.grid()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      g.grid()->TitleCellRect(colNumero).center());
    EXPECT_EQ(g.ds()->RecNo(), 4);
    EXPECT_EQ(g.grid()->SelectedIndex(), colApelido);

    // The indicator picks the row without a cell click.
    QTest::mouseClick(g.grid()->viewport(), Qt::LeftButton, Qt::NoModifier, g.grid()->IndicatorRect(1).center());
    EXPECT_EQ(g.ds()->RecNo(), 2);

    const std::vector<std::string> expected = {"colexit", "colenter", "cell APELIDO", "title NUMERO"};
    EXPECT_EQ(events, expected);
}

// Focus is first moved to the other widget and the list is cleared. From then on only the grid's
// own focus changes are counted.
TEST(DBGrid, FocusChangesFireEnterAndExit)
{
    CounterGrid g;
    std::vector<std::string> events;
    g.grid()->OnEnter = [&](QObject *sender) {
        EXPECT_EQ(sender, g.grid());
        events.push_back("enter");
    };
    g.grid()->OnExit = [&](QObject *) { events.push_back("exit"); };
    g.data.GUICHE->Open();
    g.win.window.show();
    g.win.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&g.win.window));
    g.win.other->setFocus();
    QApplication::processEvents();
    events.clear();

    g.win.click(colNome, 1); // focus comes with the click
    // The editor taking the focus is no exit.
    g.win.click(colApelido, 1);
    // Typing opens the in-place editor, which takes the keyboard focus. The grid reports this as
    // no exit.
    g.win.type(QStringLiteral("x"));
    ASSERT_TRUE(g.grid()->EditorMode());
    g.win.other->setFocus();
    QApplication::processEvents();

    const std::vector<std::string> expected = {"enter", "exit"};
    EXPECT_EQ(events, expected);
    // Leaving the grid closes the editor as well as firing the exit.
    EXPECT_FALSE(g.grid()->EditorMode());
}

TEST(DBGrid, TypingEditsTheCellAndEscapeCancels)
{
    CounterGrid g;
    g.open();
    g.win.key(Qt::Key_Right);
    // Column index 2 is NUMERO, whose first value is 10.
    g.win.key(Qt::Key_Right); // NUMERO
    g.win.type(QStringLiteral("77"));
    ASSERT_TRUE(g.grid()->EditorMode());
    EXPECT_EQ(g.grid()->InplaceEditor()->text(), QStringLiteral("77"));
    // The editor sits exactly over the edited cell, and typing has put the dataset into edit
    // state.
    EXPECT_EQ(g.grid()->InplaceEditor()->geometry(), g.grid()->DataCellRect(colNumero, 0));
    EXPECT_EQ(g.ds()->State(), dsEdit);

    // Escape both closes the editor and cancels the edit. The field returns to 10 and the table
    // was never written.
    g.win.key(Qt::Key_Escape);
    EXPECT_FALSE(g.grid()->EditorMode());
    EXPECT_EQ(g.ds()->State(), dsBrowse);
    EXPECT_EQ(g.ds()->FieldByName(QStringLiteral("NUMERO"))->AsInteger(), 10);
    EXPECT_EQ(g.data.stored(QStringLiteral("select NUMERO from GUICHE where INDICE = 1")).toInt(), 10);
}

// Moving within the row, by Tab or Enter, writes 42 into the field but keeps the row in edit with
// no post. Moving to another row posts once and stores 42. Focus leaving the grid alone posts
// nothing; the Down that follows does.
TEST(DBGrid, LeavingAnEditedCellWritesTheFieldAndLeavingTheRowPostsIt)
{
    struct Case {
        const char *name;
        std::function<void(CounterGrid &)> leave;
        bool posted;
        int storedAtFirstRow;
    };
    const Case cases[] = {
        {"tab to the next column", [](CounterGrid &g) { g.win.key(Qt::Key_Tab); }, false, 10},
        {"enter", [](CounterGrid &g) { g.win.key(Qt::Key_Return); }, false, 10},
        {"down", [](CounterGrid &g) { g.win.key(Qt::Key_Down); }, true, 42},
        {"click on another row", [](CounterGrid &g) { g.win.click(colNome, 3); }, true, 42},
        {"focus leaves the grid, then down",
         [](CounterGrid &g) {
             g.win.other->setFocus();
             QApplication::processEvents();
             g.grid()->setFocus();
             g.win.key(Qt::Key_Down);
         },
         true, 42},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CounterGrid g;
        g.open();
        g.win.key(Qt::Key_Right);
        g.win.key(Qt::Key_Right);
        g.win.type(QStringLiteral("42"));
        c.leave(g);
        // posts counts posts made through the data fixture, so 0 also proves that Tab and Enter do
        // not post.
        EXPECT_EQ(g.data.posts, c.posted ? 1 : 0);
        if (!c.posted) {
            EXPECT_EQ(g.ds()->State(), dsEdit);
            EXPECT_EQ(g.ds()->FieldByName(QStringLiteral("NUMERO"))->AsInteger(), 42);
        }
        EXPECT_EQ(g.data.stored(QStringLiteral("select NUMERO from GUICHE where INDICE = 1")).toInt(),
                  c.storedAtFirstRow);
    }
}

// "4x" fails only when the Down tries to leave the row. The message goes to the hook, the cursor
// stays on record 1, and the edit and editor text survive.
TEST(DBGrid, TextThatIsNotAnIntegerReachesTheHookAndNothingIsStored)
{
    HookRecorder hook;
    CounterGrid g;
    g.open();
    g.win.key(Qt::Key_Right);
    g.win.key(Qt::Key_Right);
    g.win.type(QStringLiteral("4x"));
    g.win.key(Qt::Key_Down);

    ASSERT_EQ(hook.messages.size(), 1u);
    EXPECT_EQ(hook.messages[0], QStringLiteral("'4x' is not a valid integer value for field 'NUMERO'"));
    EXPECT_EQ(g.ds()->RecNo(), 1);
    EXPECT_EQ(g.ds()->State(), dsEdit);
    EXPECT_EQ(g.grid()->InplaceEditor()->text(), QStringLiteral("4x"));
    EXPECT_EQ(g.data.stored(QStringLiteral("select NUMERO from GUICHE where INDICE = 1")).toInt(), 10);

    // Nor can the focus leave with it: the editor keeps the focus.
    g.win.other->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(hook.messages.size(), 2u);
    EXPECT_EQ(hook.messages[1], hook.messages[0]);
    EXPECT_EQ(QApplication::focusWidget(), g.grid()->InplaceEditor());

    // Escape is the way out: it cancels and restores 10.
    g.win.key(Qt::Key_Escape);
    EXPECT_EQ(g.ds()->State(), dsBrowse);
    EXPECT_EQ(g.ds()->FieldByName(QStringLiteral("NUMERO"))->AsInteger(), 10);
}

TEST(DBGrid, HotTrackedTitlesLightUpUnderTheMouse)
{
    for (bool hotTrack : {true, false}) {
        SCOPED_TRACE(hotTrack);
        CounterGrid g;
        g.grid()->setFixedColor(11559966);
        if (!hotTrack)
            g.grid()->setOptions(counterOptions() & ~TDBGridOptions(dgTitleHotTrack));
        g.open();
        const QColor fixed(30, 100, 176);
        // Each probe renders the grid again, so it sees the colour after the last event sent.
        auto probe = [&](int col) {
            const QRect title = g.grid()->TitleCellRect(col);
            return g.win.image().pixelColor(title.right() - 4, title.center().y());
        };
        const QPoint over = g.grid()->TitleCellRect(colApelido).center();
        QMouseEvent move(QEvent::MouseMove, QPointF(over), g.grid()->viewport()->mapToGlobal(QPointF(over)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(g.grid()->viewport(), &move);
        // Hovering changes only the hovered title and only with dgTitleHotTrack. The Leave event
        // brings back the fixed colour.
        EXPECT_EQ(probe(colApelido) != fixed, hotTrack);
        EXPECT_EQ(probe(colNome), fixed);

        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(g.grid()->viewport(), &leave);
        EXPECT_EQ(probe(colApelido), fixed);
    }
}

// Down on the last row appends only with an insert statement, a writable grid and dgEditing.
// Without an insert statement the append is tried and refused through the hook. Read-only or
// without editing it is not tried at all.
TEST(DBGrid, DownOnTheLastRowAppendsOnlyWhenEditingIsPossible)
{
    struct Case {
        const char *name;
        bool insertSql;
        bool readOnly;
        bool editing;
        bool appended;
        QString hook;
    };
    const Case cases[] = {
        {"insert statement", true, false, true, true, {}},
        {"read-only grid", true, true, true, false, {}},
        {"editing option off", true, false, false, false, {}},
        {"no insert statement", false, false, true, false,
         QStringLiteral("Cannot insert into dataset. (No insert query)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HookRecorder hook;
        CounterGrid g;
        if (c.insertSql)
            g.data.allowInsert();
        g.grid()->setReadOnly(c.readOnly);
        if (!c.editing)
            g.grid()->setOptions(counterOptions() & ~TDBGridOptions(dgEditing));
        g.open();
        // Ctrl+End reaches the last of the five rows, and Down then tries to go past it.
        g.win.key(Qt::Key_End, Qt::ControlModifier);
        g.win.key(Qt::Key_Down);
        EXPECT_EQ(g.ds()->State(), c.appended ? dsInsert : dsBrowse);
        EXPECT_EQ(g.ds()->fetchedRowCount(), c.appended ? 6 : 5);
        EXPECT_EQ(hook.messages, c.hook.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.hook});
        if (c.appended) {
            // Up leaves the untouched new row behind.
            g.win.key(Qt::Key_Up);
            EXPECT_EQ(g.ds()->State(), dsBrowse);
            EXPECT_EQ(g.ds()->fetchedRowCount(), 5);
        }
        EXPECT_EQ(g.data.storedCount(), 5);
    }
}

// With dgConfirmDelete a box asks first, and Cancel stops before any attempt. OK without a delete
// statement, or no confirmation at all, reaches the refusal in the hook. Only OK with a delete
// statement removes a row.
TEST(DBGrid, CtrlDeleteAsksAndThenDeletes)
{
    struct Case {
        const char *name;
        bool confirm;
        int answer;
        bool deleteSql;
        bool asked;
        int remaining;
        QString hook;
    };
    const QString refusal = QStringLiteral("Cannot delete from dataset. (No delete query)");
    const Case cases[] = {
        {"OK, no delete statement", true, mrOk, false, true, 5, refusal},
        {"Cancel", true, mrCancel, false, true, 5, {}},
        {"OK, delete statement", true, mrOk, true, true, 4, {}},
        {"no confirmation", false, mrOk, false, false, 5, refusal},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HookRecorder hook;
        toolkit::MessageBoxRecorder boxes;
        boxes.answer(c.answer);
        CounterGrid g;
        if (c.deleteSql)
            g.data.GUICHE->DeleteSQL()->Add(QStringLiteral("delete from GUICHE where INDICE = :OLD_INDICE"));
        if (!c.confirm)
            g.grid()->setOptions(counterOptions() & ~TDBGridOptions(dgConfirmDelete));
        // After a delete the dataset is refreshed the same way as after a post, so the rows it
        // holds match the table.
        g.data.GUICHE->AfterDelete = [&](TDataSet *ds) { g.data.refreshAfterPost(ds); };
        g.open();
        // Down makes record 2 the one to delete.
        g.win.key(Qt::Key_Down);
        g.win.key(Qt::Key_Delete, Qt::ControlModifier);

        if (c.asked) {
            ASSERT_EQ(boxes.boxes().size(), 1u);
            EXPECT_EQ(boxes.boxes()[0].text, QStringLiteral("Delete record?"));
            EXPECT_EQ(boxes.boxes()[0].kind, mtConfirmation);
            EXPECT_EQ(boxes.boxes()[0].buttons, mbOKCancel);
        } else {
            EXPECT_TRUE(boxes.boxes().empty());
        }
        EXPECT_EQ(hook.messages, c.hook.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.hook});
        EXPECT_EQ(g.data.storedCount(), c.remaining);
        // Fetching everything lets the dataset's row count be compared with the table's, whatever
        // was loaded before.
        g.ds()->fetchUpTo(100);
        EXPECT_EQ(g.ds()->fetchedRowCount(), c.remaining);
    }
}

TEST(DBGrid, InsertKeyInsertsBeforeTheCurrentRow)
{
    CounterGrid g;
    g.data.allowInsert();
    g.open();
    g.win.key(Qt::Key_Down);
    // Insert places the new, empty row at record 2, before the former second row.
    g.win.key(Qt::Key_Insert);
    EXPECT_EQ(g.ds()->State(), dsInsert);
    EXPECT_EQ(g.ds()->RecNo(), 2);
    EXPECT_TRUE(g.ds()->FieldByName(QStringLiteral("NOME"))->IsNull());
    // The cursor is still on the first grid column, NOME, so the typing fills NOME. The Down then
    // posts the row, which the table stores with index 6.
    g.win.type(QStringLiteral("Nova"));
    g.win.key(Qt::Key_Down);
    EXPECT_EQ(g.data.storedCount(), 6);
    EXPECT_EQ(g.data.stored(QStringLiteral("select NOME from GUICHE where INDICE = 6")).toString(),
              QStringLiteral("Nova"));
}

TEST(DBGrid, ExceptionsFromHandlersGoToTheHookNotToQt)
{
    HookRecorder hook;
    CounterGrid g;
    // An exception thrown from the key handler cancels the move and reaches the application's
    // hook.
    g.grid()->OnKeyDown = [](QObject *, int &key, TShiftState) {
        if (key == VK_DOWN)
            throw Exception(QStringLiteral("no way down"));
    };
    g.open();
    g.win.key(Qt::Key_Down);
    EXPECT_EQ(g.ds()->RecNo(), 1);
    EXPECT_EQ(hook.messages, std::vector<QString>{QStringLiteral("no way down")});

    // And from drawing, once the paint is over.
    g.grid()->OnDrawColumnCell = [](QObject *, const QRect &, int, TColumn *, TGridDrawState) {
        throw Exception(QStringLiteral("cannot draw"));
    };
    // repaint paints at once. The exception is reported after the paint has finished, at the
    // latest by the following event processing.
    g.grid()->viewport()->repaint();
    QApplication::processEvents();
    ASSERT_GE(hook.messages.size(), 2u);
    EXPECT_EQ(hook.messages[1], QStringLiteral("cannot draw"));
    // The throwing handler is removed so that later paints, including those while the grid is torn
    // down, run without it.
    g.grid()->OnDrawColumnCell = nullptr;
}

TEST(DBGrid, KeyDownSeesVirtualKeyCodesAndCanSwallowThem)
{
    // Cancel is preset in case Ctrl+Alt+Delete reaches the grid's delete confirmation, so no row
    // is deleted.
    toolkit::MessageBoxRecorder boxes;
    boxes.answer(mrCancel);
    CounterGrid g;
    std::vector<std::pair<int, TShiftState>> seen;
    g.grid()->OnKeyDown = [&](QObject *, int &key, TShiftState shift) {
        const bool modifierKey = key >= 0x10 && key <= 0x12; // the presses of Shift, Ctrl and Alt themselves
        if (!modifierKey)
            seen.emplace_back(key, shift);
        if (key == VK_NEXT)
            key = 0; // handled: no page move
    };
    g.open();
    g.win.key(Qt::Key_Space);
    g.win.key(Qt::Key_Down, Qt::ShiftModifier);
    g.win.key(Qt::Key_PageDown);
    g.win.key(Qt::Key_Delete, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].first, VK_SPACE);
    EXPECT_EQ(seen[1].first, VK_DOWN);
    EXPECT_EQ(seen[1].second, TShiftState(ssShift));
    EXPECT_EQ(seen[2].first, VK_NEXT);
    EXPECT_EQ(seen[3].first, VK_DELETE);
    EXPECT_EQ(seen[3].second, TShiftState(ssCtrl | ssAlt));
    // Shift+Down moved from 1 to 2. Page down was swallowed, so 2 remains.
    EXPECT_EQ(g.ds()->RecNo(), 2); // shift+down moved, page down was swallowed
}

TEST(DBGrid, ScrollingFollowsTheCurrentRow)
{
    // Forty rows do not fit in the window, so the grid has to scroll.
    CounterGrid g(counters(40));
    g.open();
    const int visible = g.grid()->VisibleRowCount();
    ASSERT_LT(visible, 40);
    g.win.key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(g.ds()->RecNo(), 40);
    // At the last record the top row is chosen so the last row sits at the bottom. The scroll bar
    // follows the current record, 0 to 39, not the top row.
    EXPECT_EQ(g.grid()->TopRow(), 40 - visible);
    EXPECT_EQ(g.grid()->verticalScrollBar()->value(), 39);

    // The wheel moves the current row, one row a notch.
    QWheelEvent wheel(QPointF(50, 80), g.grid()->viewport()->mapToGlobal(QPointF(50, 80)), QPoint(), QPoint(0, 360),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(g.grid()->viewport(), &wheel);
    EXPECT_EQ(g.ds()->RecNo(), 37);

    g.win.key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(g.grid()->TopRow(), 0);
}

TEST(DBGrid, DraggingATitleBorderResizesTheColumn)
{
    CounterGrid g;
    g.open();
    TColumn *column = g.grid()->Columns()->Items(colNome);
    const int before = column->Width();
    const QRect title = g.grid()->TitleCellRect(colNome);
    // The press lands one pixel right of the title cell, on its border.
    const QPoint border(title.right() + 1, title.center().y());
    QTest::mousePress(g.grid()->viewport(), Qt::LeftButton, Qt::NoModifier, border);
    // The move carries no button of its own but reports the left button as held, which makes it a
    // drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(border + QPoint(30, 0)),
                     g.grid()->viewport()->mapToGlobal(QPointF(border + QPoint(30, 0))), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(g.grid()->viewport(), &move);
    QTest::mouseRelease(g.grid()->viewport(), Qt::LeftButton, Qt::NoModifier, border + QPoint(30, 0));
    // A 30-pixel drag widens the column by 30. The record does not change, so pressing on the
    // border did not count as a click on a cell.
    EXPECT_EQ(column->Width(), before + 30);
    EXPECT_EQ(g.ds()->RecNo(), 1);
}

TEST(DBGrid, ReadOnlyCellsRefuseTyping)
{
    struct Case {
        const char *name;
        std::function<void(CounterGrid &)> makeReadOnly;
    };
    // The column, the whole grid or the field: each on its own keeps NUMERO from being edited.
    const Case cases[] = {
        {"column", [](CounterGrid &g) { g.grid()->Columns()->Items(colNumero)->setReadOnly(true); }},
        {"grid", [](CounterGrid &g) { g.grid()->setReadOnly(true); }},
        {"field", [](CounterGrid &g) { g.ds()->FieldByName(QStringLiteral("NUMERO"))->setReadOnly(true); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CounterGrid g;
        g.open();
        c.makeReadOnly(g);
        g.win.key(Qt::Key_Right);
        g.win.key(Qt::Key_Right);
        g.win.type(QStringLiteral("55"));
        EXPECT_EQ(g.ds()->State(), dsBrowse);
        EXPECT_EQ(g.ds()->FieldByName(QStringLiteral("NUMERO"))->AsInteger(), 10);
        g.win.key(Qt::Key_Down);
        // Typing never started an edit, so leaving the row has nothing to post.
        EXPECT_EQ(g.data.posts, 0);
    }
}

TEST(DBGrid, RowSelectHighlightsTheWholeRowAndHasNoEditor)
{
    CounterGrid g;
    // dgRowSelect is added to the counter window's options.
    g.grid()->setOptions(counterOptions() | dgRowSelect);
    g.open();
    g.win.key(Qt::Key_Down);
    // Typing with row select neither opens an editor nor starts an edit.
    g.win.type(QStringLiteral("9"));
    EXPECT_FALSE(g.grid()->EditorMode());
    EXPECT_EQ(g.ds()->State(), dsBrowse);
    const QImage image = g.win.image();
    // All four columns of the current row are highlighted, and the row above keeps the window
    // colour.
    for (int col : {colNome, colApelido, colNumero, colAtivo}) {
        const QRect cell = g.grid()->DataCellRect(col, 1);
        EXPECT_EQ(image.pixelColor(cell.right() - 2, cell.bottom() - 2), ColorToQColor(clHighlight)) << col;
        const QRect other = g.grid()->DataCellRect(col, 0);
        EXPECT_EQ(image.pixelColor(other.right() - 2, other.bottom() - 2), ColorToQColor(clWindow)) << col;
    }
}

// SelectedRows holds zero-based grid rows. Ctrl+click adds a row if absent and removes it if
// present. The current record follows the last click, so it ends at record 4 (row 3) even after
// row 3 is dropped.
TEST(DBGrid, MultiSelectPicksRowsWithCtrlClickAndShiftMoves)
{
    HookRecorder hook;
    CounterGrid g;
    g.grid()->setOptions(counterOptions() | dgMultiSelect);
    g.open();
    QTest::mouseClick(g.grid()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      g.grid()->DataCellRect(colNome, 3).center());
    QTest::mouseClick(g.grid()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      g.grid()->DataCellRect(colNome, 1).center());
    EXPECT_EQ(g.grid()->SelectedRows(), (std::set<int>{1, 3}));
    // Ctrl+click again drops a row.
    QTest::mouseClick(g.grid()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      g.grid()->DataCellRect(colNome, 3).center());
    EXPECT_EQ(g.grid()->SelectedRows(), (std::set<int>{1}));
    ASSERT_EQ(g.ds()->RecNo(), 4);
    // Two Shift+Up presses from row 3 cover rows 3, 2 and 1. Row 1 was already chosen, so the set
    // becomes {1, 2, 3}.
    g.win.key(Qt::Key_Up, Qt::ShiftModifier);
    g.win.key(Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(g.grid()->SelectedRows(), (std::set<int>{1, 2, 3}));
    // Selected rows are drawn highlighted.
    const QImage image = g.win.image();
    const QRect cell = g.grid()->DataCellRect(colApelido, 2);
    EXPECT_EQ(image.pixelColor(cell.right() - 2, cell.bottom() - 2), ColorToQColor(clHighlight));
    // A plain move clears the choice.
    g.win.key(Qt::Key_Up);
    EXPECT_TRUE(g.grid()->SelectedRows().empty());
    EXPECT_TRUE(hook.messages.empty());
}
