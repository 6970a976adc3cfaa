// The check-box grid on a real counter table: toggling ATIVO by click and
// space bar, value lists, Boolean columns, read-only columns, the empty
// dataset, the Down-arrow append, the drawn check box, and the editor kept
// away from check columns.

#include "test_dbgrid_fixture.h"

#include "controls/CheckDBGrid.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

#include <functional>
#include <string>

using namespace gridtest;

namespace {

// ATIVO holds one character; the value-list cases need room for "Sim".
QString widenAtivoFor(const std::optional<QString> &value)
{
    // Only values longer than one character, such as "Sim" or "Nao", need the column widened. No
    // value or a single character gets no extra statement.
    if (!value || value->size() <= 1)
        return {};
    // VARCHAR(3) is just long enough for "Sim" and "Nao", the longest values the cases use.
    return QStringLiteral("ALTER TABLE GUICHE ALTER ATIVO TYPE VARCHAR(3);\nCOMMIT;\n");
}

// The counter window's grid: four columns, ATIVO the check column, no append.
struct CheckGrid {
    // Every setting is made before the data source is attached, and nothing is fetched or shown
    // until open().
    explicit CheckGrid(const std::vector<CounterRow> &rows = counters(), const QString &extraSql = {})
        : data(rows, extraSql)
    {
        addCounterColumns(win.grid);
        // This must follow addCounterColumns, because CheckColumn(colAtivo) looks up a column that
        // has to exist by then.
        win.grid->CheckColumn(colAtivo)->setCheck(true);
        win.grid->setOptions(counterOptions());
        // With append off, Down on the last row goes nowhere unless a test turns append back on.
        win.grid->setAllowAppend(false);
        win.grid->setDataSource(data.DataSource);
    }
    void open()
    {
        data.GUICHE->Open();
        win.show();
    }
    // Makes a row and the check column current without toggling anything.
    void goToCheckCell(int row)
    {
        // Each Down moves one record from the first row. End then moves to ATIVO, the last column,
        // without a click or space that would toggle it.
        for (int i = 0; i < row; ++i)
            win.key(Qt::Key_Down);
        win.key(Qt::Key_End);
    }
    TCheckDBGrid *grid() const { return win.grid; }
    TDataSet *ds() const { return data.GUICHE; }

    CounterData data;
    GridWindow<TCheckDBGrid> win;
};

// The cell's pixels next to a check box drawn by the style on the window colour.
QImage cellImage(const QImage &grab, const QRect &cell)
{
    // QImage equality also compares format, so the grabbed cell is converted to the RGB32 that
    // referenceBox paints.
    return grab.copy(cell).convertToFormat(QImage::Format_RGB32);
}

// Paints the style's check-box indicator over the whole given size on clWindow, taking palette and
// font from the grid's viewport through initFrom. The test therefore expects the grid to draw its
// box over the full cell rectangle.
QImage referenceBox(TDBGrid *grid, const QSize &size, bool checked, bool enabled = true)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(ColorToQColor(clWindow));
    QPainter painter(&image);
    QStyleOptionButton option;
    option.initFrom(grid->viewport());
    option.rect = QRect(QPoint(0, 0), size);
    option.state =
        (enabled ? QStyle::State_Enabled : QStyle::State_None) | (checked ? QStyle::State_On : QStyle::State_Off);
    // A disabled box needs both the missing State_Enabled and the disabled colour group. The tests
    // assert that the two pictures differ before they compare a cell with either one.
    if (!enabled)
        option.palette.setCurrentColorGroup(QPalette::Disabled);
    grid->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, grid->viewport());
    painter.end();
    return image;
}

} // namespace

TEST(CheckDBGrid, ValueMatchComparesTrimmedEntriesWithoutRegardToCase)
{
    struct Case {
        const char *list;
        const char *value;
        bool match;
    };
    // These cases show how matching works. The list splits at ';', and each entry is trimmed,
    // including the control characters \x01 and \x02. Entries compare without regard to case, but
    // the value is taken as given. "S;;N" matches "" through its empty middle entry, while an
    // empty list has no entries at all.
    const Case cases[] = {
        {"S", "S", true},
        {"S", "s", true},
        {"S", "N", false},
        {"S;Sim", "sim", true},
        {" S ; Sim\t", "Sim", true},
        {"\x01S\x02;N", "S", true},
        {"S;Sim", " Sim", false}, // the value is not trimmed
        {"S;Sim", "S;Sim", false},
        {"", "", false},    // an empty list has no entries
        {"S;;N", "", true}, // but an empty entry matches empty text
        {"Não", "NÃO", true},
        {"Sim", "Si", false},
    };
    // No data source is needed, because ValueMatch only compares the two strings.
    TCheckDBGrid grid;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.list) + " / " + c.value);
        EXPECT_EQ(grid.ValueMatch(QString::fromUtf8(c.list), QString::fromUtf8(c.value)), c.match);
    }
}

TEST(CheckDBGrid, NewGridsAndColumnsStartWithTheirDefaults)
{
    TCheckDBGrid grid;
    EXPECT_TRUE(grid.AllowAppend());
    // Add() on this grid's Columns yields a TCheckColumn, which starts unchecked with S and N as
    // its two values.
    TColumn *column = grid.Columns()->Add();
    auto *check = dynamic_cast<TCheckColumn *>(column);
    ASSERT_NE(check, nullptr) << "every column of the grid is a check column";
    EXPECT_FALSE(check->Check());
    EXPECT_EQ(check->ValueChecked(), QStringLiteral("S"));
    EXPECT_EQ(check->ValueUnchecked(), QStringLiteral("N"));
}

// --- toggling -----------------------------------------------------------------

struct ToggleCase {
    const char *name;
    std::optional<QString> initial;
    QString checked;
    QString unchecked;
    // The stored ATIVO expected after each toggle, in order; its length sets how many toggles the
    // test makes.
    std::vector<QString> afterEachToggle;
};

enum class Toggle { Click, SpaceBar };

class CheckDBGridToggle : public ::testing::TestWithParam<std::tuple<ToggleCase, Toggle>> {};

TEST_P(CheckDBGridToggle, WritesTheOtherValueAndPosts)
{
    const auto &[c, how] = GetParam();
    HookRecorder hook;
    // Three rows, and only the middle one (rows[1], grid row 1, record 2) gets the case's value.
    // The neighbours keep "S", which shows that only one record was written.
    auto rows = counters(3);
    rows[1].ativo = c.initial;
    CheckGrid g(rows, widenAtivoFor(c.initial));
    g.grid()->CheckColumn(colAtivo)->setValueChecked(c.checked);
    g.grid()->CheckColumn(colAtivo)->setValueUnchecked(c.unchecked);
    std::vector<QString> seenByCellClick;
    // Records the field's text at the moment the event fires, which reveals whether it fires
    // before or after the write.
    g.grid()->OnCellClick = [&](TColumn *column) { seenByCellClick.push_back(column->Field()->AsString()); };
    g.open();
    // The space bar acts on the current cell, so the cursor first moves to row 1's ATIVO; a click
    // makes its own cell current.
    if (how == Toggle::SpaceBar)
        g.goToCheckCell(1);

    for (size_t i = 0; i < c.afterEachToggle.size(); ++i) {
        SCOPED_TRACE(i);
        if (how == Toggle::Click)
            g.win.click(colAtivo, 1);
        else
            g.win.key(Qt::Key_Space);
        // After each toggle the new value is stored with one more post, and the dataset is back in
        // browse on record 2 with no editor open.
        EXPECT_EQ(g.data.storedAtivo(2).toString(), c.afterEachToggle[i]);
        EXPECT_EQ(g.data.posts, int(i) + 1);
        EXPECT_EQ(g.ds()->State(), dsBrowse);
        EXPECT_EQ(g.ds()->RecNo(), 2);
        EXPECT_FALSE(g.grid()->EditorMode());
    }
    EXPECT_TRUE(hook.messages.empty());
    // The click event fires after the toggle; the space bar fires none.
    if (how == Toggle::Click)
        EXPECT_EQ(seenByCellClick, c.afterEachToggle);
    else
        EXPECT_TRUE(seenByCellClick.empty());
    // Neighbours are untouched.
    EXPECT_EQ(g.data.storedAtivo(1).toString(), QStringLiteral("S"));
    EXPECT_EQ(g.data.storedAtivo(3).toString(), QStringLiteral("S"));
}

// A lower-case s matches the checked list, so it becomes N. X and NULL match neither list and
// become checked. With the lists "S;Sim" and "N;Nao" the first entry of the other list is written:
// Sim becomes N, then N becomes S.
const ToggleCase toggleCases[] = {
    {"S to N and back", QStringLiteral("S"), "S", "N", {"N", "S"}},
    {"N to S", QStringLiteral("N"), "S", "N", {"S"}},
    {"lower-case s counts as checked", QStringLiteral("s"), "S", "N", {"N", "S"}},
    {"null becomes checked", std::nullopt, "S", "N", {"S", "N"}},
    {"unknown value becomes checked", QStringLiteral("X"), "S", "N", {"S"}},
    {"Sim in S;Sim becomes N", QStringLiteral("Sim"), "S;Sim", "N;Nao", {"N", "S"}},
    {"Nao in N;Nao becomes S", QStringLiteral("Nao"), "S;Sim", "N;Nao", {"S"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, CheckDBGridToggle,
                         ::testing::Combine(::testing::ValuesIn(toggleCases),
                                            ::testing::Values(Toggle::Click, Toggle::SpaceBar)),
                         [](const auto &info) {
                             std::string name = std::get<0>(info.param).name;
                             name += std::get<1>(info.param) == Toggle::Click ? "_click" : "_space";
                             // Test names may hold only letters, digits and '_', so "N to S" with
                             // Click becomes "N_to_S_click".
                             for (char &ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// For a BOOLEAN field the toggle negates the value instead of writing ValueChecked or
// ValueUnchecked; NULL reads as false, so its first toggle stores true.
TEST(CheckDBGrid, BooleanColumnsToggleByNegation)
{
    struct Case {
        const char *name;
        const char *initial;
        std::vector<bool> afterEachToggle;
    };
    const Case cases[] = {
        {"false", "FALSE", {true, false}},
        {"true", "TRUE", {false, true}},
        {"null reads as false", "NULL", {true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HookRecorder hook;
        // counters(0) leaves GUICHE empty. FLAGS copies its columns with ATIVO as BOOLEAN, and the
        // dataset is pointed at FLAGS instead.
        CheckGrid g(counters(0), QStringLiteral("CREATE TABLE FLAGS (INDICE INTEGER NOT NULL PRIMARY KEY, "
                                                "NOME VARCHAR(40), APELIDO VARCHAR(20), NUMERO SMALLINT, "
                                                "ATIVO BOOLEAN);\nCOMMIT;\n"
                                                "INSERT INTO FLAGS VALUES (1, 'Um', 'U', 1, %1);\n")
                                     .arg(QString::fromLatin1(c.initial)));
        g.data.setStatements(QStringLiteral("select INDICE, NOME, APELIDO, NUMERO, ATIVO from FLAGS"),
                             QStringLiteral("update FLAGS set ATIVO = :ATIVO where INDICE = :OLD_INDICE"));
        g.open();
        // Guards that the field really is ftBoolean, so the negation path is the one under test.
        ASSERT_EQ(g.ds()->FieldByName(QStringLiteral("ATIVO"))->DataType(), ftBoolean);
        for (bool expected : c.afterEachToggle) {
            g.win.click(colAtivo, 0);
            EXPECT_EQ(g.data.stored(QStringLiteral("select ATIVO from FLAGS where INDICE = 1")).toBool(), expected);
        }
        EXPECT_TRUE(hook.messages.empty());
    }
}

TEST(CheckDBGrid, ReadOnlyColumnsIgnoreClicksAndTheSpaceBar)
{
    struct Case {
        const char *name;
        std::function<void(CheckGrid &)> makeReadOnly;
    };
    const Case cases[] = {
        {"the column's own setting", [](CheckGrid &g) { g.grid()->CheckColumn(colAtivo)->setReadOnly(true); }},
        {"a read-only grid", [](CheckGrid &g) { g.grid()->setReadOnly(true); }},
        {"a read-only field", [](CheckGrid &g) { g.ds()->FieldByName(QStringLiteral("ATIVO"))->setReadOnly(true); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HookRecorder hook;
        CheckGrid g;
        std::vector<TDataSetState> states;
        // Counts every state change, so entering an editing state shows up even if it is cancelled
        // before any post.
        const auto watch =
            QObject::connect(g.data.DataSource, &TDataSource::stateChanged, [&] { states.push_back(g.ds()->State()); });
        g.open();
        // Changes caused by opening are dropped, so only those caused by the click and the space
        // bar count.
        states.clear();
        c.makeReadOnly(g);
        g.win.click(colAtivo, 0);
        g.win.key(Qt::Key_Space);
        QObject::disconnect(watch);
        EXPECT_TRUE(states.empty()) << "no editing state";
        EXPECT_EQ(g.data.posts, 0);
        EXPECT_EQ(g.data.storedAtivo(1).toString(), QStringLiteral("S"));
        EXPECT_TRUE(hook.messages.empty());
    }
    // Its own setting wins over the grid's.
    CheckGrid g;
    g.grid()->setReadOnly(true);
    // The column's explicit false overrides the read-only grid, so the click turns record 1 from S
    // into N.
    g.grid()->CheckColumn(colAtivo)->setReadOnly(false);
    g.open();
    g.win.click(colAtivo, 0);
    EXPECT_EQ(g.data.storedAtivo(1).toString(), QStringLiteral("N"));
}

TEST(CheckDBGrid, ToggleOnAnEmptyDatasetInsertsARecord)
{
    struct Case {
        const char *name;
        bool insertSql;
        int rows;
        QString hook;
    };
    const Case cases[] = {
        {"with an insert statement", true, 1, {}},
        {"without one", false, 0, QStringLiteral("Cannot insert into dataset. (No insert query)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HookRecorder hook;
        CheckGrid g(counters(0));
        if (c.insertSql)
            g.data.allowInsert();
        g.open();
        ASSERT_TRUE(g.ds()->IsEmpty());
        g.win.click(colAtivo, 0);
        EXPECT_EQ(g.data.storedCount(), c.rows);
        if (c.rows) {
            // The new record gets the checked value, just as a NULL value does when toggled.
            EXPECT_EQ(g.data.stored(QStringLiteral("select ATIVO from GUICHE")).toString(), QStringLiteral("S"));
        }
        EXPECT_EQ(g.ds()->State(), dsBrowse);
        EXPECT_EQ(hook.messages, c.hook.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.hook});
    }
}

TEST(CheckDBGrid, TogglingAPendingEditPostsItWithTheOtherChanges)
{
    CheckGrid g;
    g.open();
    g.win.key(Qt::Key_Right);
    g.win.key(Qt::Key_Right);
    g.win.type(QStringLiteral("77")); // NUMERO, still pending
    g.win.click(colAtivo, 0);         // leaving the cell writes 77, the toggle posts
    // A single post carries both the pending NUMERO and the toggled ATIVO.
    EXPECT_EQ(g.data.posts, 1);
    EXPECT_EQ(g.data.storedAtivo(1).toString(), QStringLiteral("N"));
    EXPECT_EQ(g.data.stored(QStringLiteral("select NUMERO from GUICHE where INDICE = 1")).toInt(), 77);
}

// --- the Down-arrow append ------------------------------------------------------

TEST(CheckDBGrid, DownOnTheLastRow)
{
    struct Case {
        const char *name;
        bool allowAppend;
        bool insertSql;
        int col;
        bool appended;
        QString hook;
    };
    // In these cases only a text column with both append allowed and an insert statement leaves an
    // inserted row. On ATIVO, Down appends nothing either way. Without an insert statement the
    // attempt reports the hook message. With an insert statement but append off, the appended row
    // is dropped again.
    const Case cases[] = {
        {"check column, no append allowed", false, false, colAtivo, false, {}},
        {"check column, append allowed: no editing there", true, true, colAtivo, false, {}},
        {"text column, no insert statement", false, false, colNome, false,
         QStringLiteral("Cannot insert into dataset. (No insert query)")},
        {"text column, the appended row is dropped", false, true, colNome, false, {}},
        {"text column, append allowed", true, true, colNome, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HookRecorder hook;
        CheckGrid g;
        g.grid()->setAllowAppend(c.allowAppend);
        if (c.insertSql)
            g.data.allowInsert();
        g.open();
        // Ctrl+End moves to the last of the default counters, record 5.
        g.win.key(Qt::Key_End, Qt::ControlModifier);
        if (c.col == colAtivo)
            g.win.key(Qt::Key_End);
        g.win.key(Qt::Key_Down);
        EXPECT_EQ(g.ds()->State(), c.appended ? dsInsert : dsBrowse);
        EXPECT_EQ(g.ds()->fetchedRowCount(), c.appended ? 6 : 5);
        EXPECT_EQ(g.ds()->RecNo(), c.appended ? 6 : 5);
        EXPECT_EQ(hook.messages, c.hook.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.hook});
        // Even the appended row is never posted, so the table still holds 5 rows.
        EXPECT_EQ(g.data.storedCount(), 5);
        EXPECT_EQ(g.data.posts, 0);
    }
}

// --- drawing --------------------------------------------------------------------

TEST(CheckDBGrid, TheBoxIsCheckedOnlyForTheExactCheckedValue)
{
    struct Case {
        const char *name;
        std::optional<QString> value;
        QString checked;
        bool drawnChecked;
    };
    // Unlike toggling, drawing does not match case-insensitively or against the other entries of
    // the list. Only "S" draws ticked under both "S" and "S;Sim"; "s" and "Sim" do not.
    const Case cases[] = {
        {"S", QStringLiteral("S"), "S", true},
        {"N", QStringLiteral("N"), "S", false},
        {"lower-case s", QStringLiteral("s"), "S", false},
        {"null", std::nullopt, "S", false},
        {"S with S;Sim", QStringLiteral("S"), "S;Sim", true},
        {"Sim with S;Sim", QStringLiteral("Sim"), "S;Sim", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto rows = counters(3);
        rows[1].ativo = c.value;
        CheckGrid g(rows, widenAtivoFor(c.value));
        g.grid()->CheckColumn(colAtivo)->setValueChecked(c.checked);
        g.open(); // the current cell is on the first row; the second is drawn plainly
        const QRect cell = g.grid()->DataCellRect(colAtivo, 1);
        const QImage drawn = cellImage(g.win.image(), cell);
        const QImage on = referenceBox(g.grid(), cell.size(), true);
        const QImage off = referenceBox(g.grid(), cell.size(), false);
        // Guards against a style that draws both states alike, which would make the real
        // comparison pass with nothing proved.
        ASSERT_NE(on, off);
        EXPECT_EQ(drawn, c.drawnChecked ? on : off);
    }
}

// A box that a click cannot change does not look clickable.
TEST(CheckDBGrid, ReadOnlyColumnsDrawTheirBoxesGreyed)
{
    struct Case {
        const char *name;
        std::function<void(CheckGrid &)> setUp;
        bool greyed;
    };
    const Case cases[] = {
        {"an editable column", [](CheckGrid &) {}, false},
        {"the column's own setting", [](CheckGrid &g) { g.grid()->CheckColumn(colAtivo)->setReadOnly(true); }, true},
        {"a read-only grid", [](CheckGrid &g) { g.grid()->setReadOnly(true); }, true},
        {"a read-only field", [](CheckGrid &g) { g.ds()->FieldByName(QStringLiteral("ATIVO"))->setReadOnly(true); },
         true},
        {"its own setting over a read-only grid",
         [](CheckGrid &g) {
             g.grid()->setReadOnly(true);
             g.grid()->CheckColumn(colAtivo)->setReadOnly(false);
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CheckGrid g;
        g.open();
        // Read-only is set after the grid is shown, so the next grab has to reflect a change made
        // after the first paint.
        c.setUp(g);
        const QRect cell = g.grid()->DataCellRect(colAtivo, 1);
        // Every counter of the list is active: the box is ticked.
        const QImage enabled = referenceBox(g.grid(), cell.size(), true, true);
        const QImage greyed = referenceBox(g.grid(), cell.size(), true, false);
        ASSERT_NE(enabled, greyed);
        EXPECT_EQ(cellImage(g.win.image(), cell), c.greyed ? greyed : enabled);
    }
}

TEST(CheckDBGrid, BooleanBoxesCompareTheFieldsTextWithTheCheckedValue)
{
    struct Case {
        const char *checked;
        bool drawnChecked;
    };
    // The field's text is compared with ValueChecked, so a TRUE boolean draws ticked under "True"
    // but not under "S".
    for (const Case &c : {Case{"S", false}, Case{"True", true}}) {
        SCOPED_TRACE(c.checked);
        CheckGrid g(counters(0), QStringLiteral("CREATE TABLE FLAGS (INDICE INTEGER NOT NULL PRIMARY KEY, "
                                                "NOME VARCHAR(40), APELIDO VARCHAR(20), NUMERO SMALLINT, "
                                                "ATIVO BOOLEAN);\nCOMMIT;\n"
                                                "INSERT INTO FLAGS VALUES (1, 'Um', 'U', 1, TRUE);\n"
                                                "INSERT INTO FLAGS VALUES (2, 'Dois', 'D', 2, TRUE);\n"));
        g.data.setStatements(QStringLiteral("select INDICE, NOME, APELIDO, NUMERO, ATIVO from FLAGS"),
                             QStringLiteral("update FLAGS set ATIVO = :ATIVO where INDICE = :OLD_INDICE"));
        g.grid()->CheckColumn(colAtivo)->setValueChecked(QString::fromLatin1(c.checked));
        g.open();
        const QRect cell = g.grid()->DataCellRect(colAtivo, 1);
        EXPECT_EQ(cellImage(g.win.image(), cell), referenceBox(g.grid(), cell.size(), c.drawnChecked));
    }
}

// While the grid draws, the dataset is moved to each drawn record and moved back afterwards.
TEST(CheckDBGrid, DrawColumnCellSeesTheRecordNumberOfTheDrawnRow)
{
    CheckGrid g(counters(40));
    struct Call {
        int dataCol;
        QRect rect;
        int recNo;
    };
    std::vector<Call> calls;
    g.grid()->OnDrawColumnCell = [&](QObject *, const QRect &rect, int dataCol, TColumn *, TGridDrawState) {
        calls.push_back({dataCol, rect, g.ds()->RecNo()});
    };
    g.open();
    g.win.key(Qt::Key_End, Qt::ControlModifier);
    // Ctrl+End then Up leaves record 39 current while the grid has scrolled (TopRow above 0), so
    // the drawn rows differ from the current one.
    g.win.key(Qt::Key_Up);
    ASSERT_GT(g.grid()->TopRow(), 0);
    calls.clear();
    // Grabbing the window forces a paint, which fills calls.
    g.win.image();

    ASSERT_FALSE(calls.empty());
    std::set<int> seen;
    for (const Call &call : calls) {
        // DataCellRect is given the 0-based record index, recNo - 1, and must match the rect that
        // was passed to the event.
        EXPECT_EQ(call.rect, g.grid()->DataCellRect(call.dataCol, call.recNo - 1)) << call.recNo;
        seen.insert(call.recNo);
    }
    // Drawing runs from the top visible row down to record 40, the last one.
    EXPECT_EQ(*seen.begin(), g.grid()->TopRow() + 1);
    EXPECT_EQ(*seen.rbegin(), 40);
    // Outside drawing the current row is back.
    EXPECT_EQ(g.ds()->RecNo(), 39);
}

// --- the editor on check columns ------------------------------------------------

TEST(CheckDBGrid, CheckColumnsHaveNoEditorAndLeavingThemRestoresEditing)
{
    HookRecorder hook;
    CheckGrid g;
    g.open();
    g.win.key(Qt::Key_End); // onto ATIVO
    // Editing is turned off while a check column is current, so the next keys cannot open an
    // editor.
    EXPECT_FALSE(g.grid()->Options() & dgEditing);

    // Typing, F2, Return and Backspace all open an editor on other columns; on ATIVO none of them
    // does.
    for (Qt::Key key : {Qt::Key_X, Qt::Key_F2, Qt::Key_Return, Qt::Key_Backspace}) {
        g.win.key(key);
        EXPECT_FALSE(g.grid()->EditorMode()) << key;
    }
    g.win.click(colAtivo, 0); // a click on the current check cell toggles, no editor
    EXPECT_FALSE(g.grid()->EditorMode());
    EXPECT_EQ(g.data.storedAtivo(1).toString(), QStringLiteral("N"));

    // Moving to a text column turns editing back on, and typing there opens the editor; Escape
    // then cancels it.
    g.win.key(Qt::Key_Left);
    EXPECT_TRUE(g.grid()->Options() & dgEditing);
    g.win.type(QStringLiteral("7"));
    EXPECT_TRUE(g.grid()->EditorMode());
    g.win.key(Qt::Key_Escape);

    // The focus leaving from the check column restores the option; coming back removes it.
    g.win.key(Qt::Key_End);
    g.win.other->setFocus();
    // Focus changes arrive as events, which must be processed before the option is checked.
    QApplication::processEvents();
    EXPECT_TRUE(g.grid()->Options() & dgEditing);
    g.grid()->setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(g.grid()->Options() & dgEditing);
    EXPECT_TRUE(hook.messages.empty());
}

TEST(CheckDBGrid, EditingStaysOffWhenItWasOffBefore)
{
    CheckGrid g;
    // Editing is off from the start, so leaving the check column must not switch it on.
    g.grid()->setOptions(counterOptions() & ~TDBGridOptions(dgEditing));
    g.open();
    g.win.key(Qt::Key_End);
    g.win.key(Qt::Key_Left);
    EXPECT_FALSE(g.grid()->Options() & dgEditing);
    g.win.type(QStringLiteral("7"));
    EXPECT_FALSE(g.grid()->EditorMode());
}

TEST(CheckDBGrid, AColumnWithoutAFieldDoesNothing)
{
    HookRecorder hook;
    CheckGrid g;
    // A column bound to a missing field: clicking, pressing space and painting must neither change
    // state nor post nor report errors.
    g.grid()->CheckColumn(colAtivo)->setFieldName(QStringLiteral("NO_SUCH_FIELD"));
    g.open();
    g.win.click(colAtivo, 1);
    g.win.key(Qt::Key_Space);
    g.win.image();
    EXPECT_EQ(g.ds()->State(), dsBrowse);
    EXPECT_EQ(g.data.posts, 0);
    EXPECT_TRUE(hook.messages.empty());
}
