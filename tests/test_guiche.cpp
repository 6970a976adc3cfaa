// The counter window: its designed look, the active-only filter, the kiosk
// lock, activation, closing and the striping of odd records.

#include "test_guiche_fixture.h"

#include "app/Glyphs.h"
#include "app/xPacSenha.h"
#include "toolkit/Dialogs.h"

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>

#include <array>
#include <functional>
#include <optional>

namespace {

// The two ways into the kiosk lock: a click on the bare strip, and
// config.ini's travado=S, which locks the window before it is first shown.
enum class LockedBy { Strip, Start };

// Fixture for the counter-window tests, built on GuicheTest. It adds the two ways of locking, a
// five-counter data set, a row counter that walks the list itself, and a hook that counts clicks
// on the close button. Tests that loop over several windows call app.reset() between passes, so
// each pass builds its window from scratch.
class Guiche_ : public GuicheTest {
protected:
    // Creates and shows the kiosk, locked the given way.
    void startLocked(LockedBy by)
    {
        createKiosk();
        // LockAtStart has to run between creating the kiosk and showing it. That way the first
        // show already sees the lock, as config.ini's travado=S would cause.
        if (by == LockedBy::Start)
            Guiche->LockAtStart();
        showWindow();
        // The strip lock needs a shown window: the click goes to the Painel at bareStrip(), a
        // point that no child control covers.
        if (by == LockedBy::Strip)
            QTest::mouseClick(Guiche->Painel, Qt::LeftButton, Qt::NoModifier, bareStrip());
        // Flushes the events that the click or the show queued, so the lock's effects (hidden
        // buttons, maximising, the filter) are in place before the test checks anything.
        QApplication::processEvents();
    }

    // Five counters: 1, 2 and 4 active; 3 and 5 not.
    void addFiveCounters()
    {
        // The third argument differs for every counter (10 to 50), and the fourth is the ATIVO
        // flag. The filtered list is therefore 3 rows (1, 2, 4) and the full list is 5.
        addCounter(1, QStringLiteral("REC"), 10, QStringLiteral("S"));
        addCounter(2, QStringLiteral("INT"), 20, QStringLiteral("S"));
        addCounter(3, QStringLiteral("LAB"), 30, QStringLiteral("N"));
        addCounter(4, QStringLiteral("RAD"), 40, QStringLiteral("S"));
        addCounter(5, QStringLiteral("PS"), 50, QStringLiteral("N"));
    }

    // Counts the rows by asking the data set to fetch one row more each pass. It stops as soon as
    // fetchedRowCount no longer reaches the row asked for. With five rows, rows 0 to 4 are
    // counted; at row 5, fetchUpTo(6) still gives 5, 5 <= 5, and it returns 5. An empty list
    // returns 0 on the first pass.
    static int listedCounters()
    {
        TIBDataSet *g = Dados->GUICHE;
        int count = 0;
        // The loop has no end condition of its own; the return inside is its only exit.
        for (int row = 0;; ++row) {
            g->fetchUpTo(row + 1);
            if (g->fetchedRowCount() <= row)
                return count;
            ++count;
        }
    }

    // Counts clicks of the close button while still closing.
    int watchCloseButton()
    {
        // The previous handler is copied into the wrapper before OnClick is replaced, so a click
        // is counted and then still does what the button did before.
        auto original = Guiche->BitBtn4->OnClick;
        // The lambda captures this so that it can increment closeClicks. It lives on the button,
        // so it only works while this fixture and the window both exist.
        Guiche->BitBtn4->OnClick = [this, original](QObject *sender) {
            ++closeClicks;
            original(sender);
        };
        return 0;
    }

    // The bare strip between "&Prioridade" and "Somente Ativos".
    static QPoint bareStrip() { return QPoint(240, 36); }

    // Starts at 0 for each test. Looping tests set it back to 0 at the start of each pass.
    int closeClicks = 0;
};

// ------------------------------------------------------------------ look

TEST_F(Guiche_, WindowIsADialogFrameAtItsDesignedPlace)
{
    createKiosk();
    showWindow();
    // Checks the caption, the dialog border, a fixed size and the title-bar buttons. Equal minimum
    // and maximum sizes of 696 x 744 mean the window cannot be resized.
    EXPECT_EQ(Guiche->Caption(), QStringLiteral("Selecionar Guiche"));
    EXPECT_EQ(Guiche->BorderStyle(), bsDialog);
    EXPECT_EQ(Guiche->size(), QSize(696, 744));
    EXPECT_EQ(Guiche->minimumSize(), QSize(696, 744));
    EXPECT_EQ(Guiche->maximumSize(), QSize(696, 744));
    EXPECT_FALSE(Guiche->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(Guiche->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(Guiche->windowFlags() & Qt::WindowCloseButtonHint);
    // The designed position: Left 0 and Top 108, in the unlocked state only. Locked, the window is
    // maximised instead.
    EXPECT_EQ(Guiche->Left(), 0);
    EXPECT_EQ(Guiche->Top(), 108);
    EXPECT_EQ(Guiche->Color(), clBtnFace);
    EXPECT_EQ(Guiche->Font(), MakeFont(QStringLiteral("MS Sans Serif"), 11, 0, clWindowText));
    // The kiosk must be the application's main form, not just one of its forms.
    EXPECT_EQ(Application->MainForm(), Guiche);
}

TEST_F(Guiche_, ControlsSitWhereDesigned)
{
    createKiosk();
    showWindow();
    // The four BitBtns share this font: Arial 13 bold.
    const TFont buttonFont = MakeFont(QStringLiteral("Arial"), 13, fsBold, clWindowText);
    struct Placement {
        const char *name;
        QWidget *widget;
        QWidget *parent;
        QRect geometry;
        QString caption;
        TFont font;
    };
    // Each entry gives the parent, the geometry in parent coordinates and, for buttons, the
    // caption and font. The grid and the panel compare their font with themselves, so only the
    // buttons' fonts are really checked.
    const Placement placements[] = {
        {"CheckDBGrid1", Guiche->CheckDBGrid1, Guiche, QRect(0, 0, 696, 671), {}, Guiche->CheckDBGrid1->Font()},
        {"Painel", Guiche->Painel, Guiche, QRect(0, 671, 696, 73), {}, Guiche->Painel->Font()},
        {"BitBtn1", Guiche->BitBtn1, Guiche->Painel, QRect(8, 6, 105, 60), QStringLiteral("&Imprimir"), buttonFont},
        {"BitBtn4", Guiche->BitBtn4, Guiche->Painel, QRect(582, 6, 105, 60), QStringLiteral("&Fechar"), buttonFont},
        {"CheckBox1", Guiche->CheckBox1, Guiche->Painel, QRect(262, 33, 149, 17), QStringLiteral("Somente Ativos"),
         MakeFont(QStringLiteral("MS Sans Serif"), 16, fsBold, clWindowText)},
        {"BitBtn2", Guiche->BitBtn2, Guiche->Painel, QRect(436, 6, 140, 60), QStringLiteral("&Zerar Painel"),
         buttonFont},
        {"BitBtn3", Guiche->BitBtn3, Guiche->Painel, QRect(119, 6, 105, 60), QStringLiteral("&Prioridade"), buttonFont},
    };
    // SCOPED_TRACE puts the control's name on every failure inside the pass, so a wrong geometry
    // points to its widget.
    for (const Placement &p : placements) {
        SCOPED_TRACE(p.name);
        ASSERT_TRUE(p.widget);
        EXPECT_EQ(p.widget->parentWidget(), p.parent);
        EXPECT_EQ(p.widget->geometry(), p.geometry);
        EXPECT_TRUE(p.widget->isVisible());
        // qobject_cast returns null for the grid, the panel and the check box, so only the BitBtns
        // have their caption and font compared here. That is why the check box is checked
        // separately below.
        if (auto *button = qobject_cast<TBitBtn *>(p.widget)) {
            EXPECT_EQ(button->Caption(), p.caption);
            EXPECT_EQ(button->Font(), p.font);
        }
    }
    EXPECT_EQ(Guiche->CheckBox1->Caption(), QStringLiteral("Somente Ativos"));
    EXPECT_EQ(Guiche->CheckBox1->Font(), MakeFont(QStringLiteral("MS Sans Serif"), 16, fsBold, clWindowText));
    EXPECT_FALSE(Guiche->CheckBox1->Ctl3D());
    EXPECT_FALSE(Guiche->CheckBox1->Checked());
    EXPECT_EQ(Guiche->Painel->Caption(), QString());
    EXPECT_EQ(Guiche->Painel->BevelOuter(), bvNone);
    EXPECT_EQ(Guiche->Painel->BevelInner(), bvNone);
    EXPECT_EQ(Guiche->Painel->Color(), clBtnFace);
    EXPECT_TRUE(Guiche->BitBtn4->Cancel());
    EXPECT_TRUE(Guiche->BitBtn1->Glyph().isNull());
    EXPECT_TRUE(Guiche->BitBtn3->Glyph().isNull());
    EXPECT_EQ(Guiche->BitBtn2->Kind(), bkRetry);

    // The panel first, then the grid; inside the panel the designed order.
    const QList<QWidget *> chain = toolkit::applyTabOrder(Guiche);
    QList<QWidget *> expected = {Guiche->BitBtn1, Guiche->BitBtn4, Guiche->CheckBox1,
                                 Guiche->BitBtn2, Guiche->BitBtn3, Guiche->CheckDBGrid1};
    QList<QWidget *> designed;
    for (QWidget *w : chain)
        if (expected.contains(w))
            designed << w;
    EXPECT_EQ(designed, expected);
}

TEST_F(Guiche_, GridSettingsAndColumns)
{
    createKiosk();
    showWindow();
    TCheckDBGrid *grid = Guiche->CheckDBGrid1;
    // The grid must be bound to the form's own DataSource and, through it, to the shared GUICHE
    // data set, which the filter and lock tests query directly.
    EXPECT_EQ(grid->DataSource(), Guiche->DataSource.data());
    EXPECT_EQ(grid->DataSet(), Dados->GUICHE.data());
    EXPECT_EQ(grid->DrawingStyle(), gdsClassic);
    // TColor keeps red in the low byte. As the next line asserts, 0xB0641E becomes red 0x1E = 30,
    // green 0x64 = 100, blue 0xB0 = 176.
    EXPECT_EQ(grid->FixedColor(), TColor(0xB0641E));
    EXPECT_EQ(ColorToQColor(grid->FixedColor()), QColor(30, 100, 176));
    EXPECT_EQ(grid->Font(), MakeFont(QStringLiteral("MS Sans Serif"), 32, fsBold, clBlack));
    EXPECT_EQ(grid->TitleFont(), MakeFont(QStringLiteral("Arial Narrow"), 24, fsBold, clWhite));
    // The exact option set: editing, titles, indicator and column resizing are on. The editing and
    // drag tests below depend on dgEditing and dgColumnResize.
    EXPECT_EQ(grid->Options(),
              TDBGridOptions(dgEditing | dgTitles | dgIndicator | dgColumnResize | dgColLines | dgTabs |
                             dgConfirmDelete | dgCancelOnExit | dgTitleClick | dgTitleHotTrack));
    EXPECT_FALSE(grid->AllowAppend());
    EXPECT_TRUE(grid->DefaultDrawing());

    struct ColumnDesign {
        const char *field;
        int width;
        bool check;
        const char *title;
    };
    // The designed columns in grid order. Only ATIVO is a check column. Titles are UTF-8, so
    // "Descrição" is read with fromUtf8.
    const std::array<ColumnDesign, 4> columns = {{
        {"NOME", 335, false, "Descrição"},
        {"APELIDO", 140, false, "Apelido"},
        {"NUMERO", 100, false, "Senha"},
        {"ATIVO", 67, true, "Ativo"},
    }};
    // The column count is asserted first so that the CheckColumn(i) calls below never go past the
    // last column.
    ASSERT_EQ(grid->Columns()->Count(), int(columns.size()));
    for (int i = 0; i < int(columns.size()); ++i) {
        SCOPED_TRACE(columns[i].field);
        TCheckColumn *column = grid->CheckColumn(i);
        EXPECT_EQ(column->FieldName(), QString::fromLatin1(columns[i].field));
        EXPECT_EQ(column->Width(), columns[i].width);
        EXPECT_EQ(column->Check(), columns[i].check);
        // Every column, not only the check column, maps checked to "S" and unchecked to "N", the
        // same values the ATIVO filter compares with.
        EXPECT_EQ(column->ValueChecked(), QStringLiteral("S"));
        EXPECT_EQ(column->ValueUnchecked(), QStringLiteral("N"));
        EXPECT_EQ(column->Title()->Caption(), QString::fromUtf8(columns[i].title));
    }
}

TEST_F(Guiche_, GlyphsAreTheProhibitionSignAndTheGreenArrows)
{
    // Each glyph case gives the bitmap and the colour of its enabled half.
    struct GlyphCase {
        const char *name;
        QPixmap bitmap;
        QColor normal;
    };
    const GlyphCase cases[] = {
        {"prohibition", glyphs::prohibitionGlyph(), QColor(255, 0, 0)},
        {"retry", glyphs::retryGlyph(), QColor(0, 128, 0)},
    };
    for (const GlyphCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = c.bitmap.toImage();
        // 36 x 18 holds two 18 x 18 images side by side: on the left the enabled glyph, on the
        // right the disabled one.
        ASSERT_EQ(image.size(), QSize(36, 18));
        // The olive key in the corner the button takes its transparency from.
        EXPECT_EQ(image.pixel(0, 17), glyphs::kTransparentOlive);
        // Counts the pixels of each half. Enabled-colour pixels count only on the left and grey
        // only on the right. Olive, white and dark red (128, 0, 0) are skipped anywhere. Green (0,
        // 128, 0) is also tolerated on the left, so it never counts as foreign for either glyph.
        // Anything else adds to other.
        int normal = 0, grey = 0, other = 0;
        for (int y = 0; y < 18; ++y) {
            for (int x = 0; x < 36; ++x) {
                const QColor colour = image.pixelColor(x, y);
                if (x < 18 && colour == c.normal)
                    ++normal;
                else if (x >= 18 && colour == QColor(128, 128, 128))
                    ++grey;
                else if (colour.rgb() == glyphs::kTransparentOlive || colour == Qt::white ||
                         colour == QColor(128, 0, 0))
                    continue;
                else if (!(x < 18 && colour == QColor(0, 128, 0)))
                    ++other;
            }
        }
        // Over 40 pixels in each half rules out a blank or one-colour bitmap. other must stay 0:
        // no colour outside the allowed set may appear.
        EXPECT_GT(normal, 40) << "the sign itself";
        EXPECT_GT(grey, 40) << "the disabled image";
        EXPECT_EQ(other, 0) << "only the glyph's own colours";
    }
    // The sign is a ring: its middle is crossed by the bar, its inner
    // quarter-points are left open.
    const QImage sign = glyphs::prohibitionGlyph().toImage();
    // Four pixels of the sign's 18 x 18 half: the centre (8, 8) and the top (8, 1) are red, while
    // (11, 6) and (6, 11) keep the olive transparency key.
    EXPECT_EQ(sign.pixelColor(8, 8), QColor(255, 0, 0));
    EXPECT_EQ(sign.pixel(11, 6), glyphs::kTransparentOlive);
    EXPECT_EQ(sign.pixel(6, 11), glyphs::kTransparentOlive);
    EXPECT_EQ(sign.pixelColor(8, 1), QColor(255, 0, 0));
}

// --------------------------------------------------------------- stripes

TEST_F(Guiche_, OddRecordsAreLightBlueExceptInTheCheckColumn)
{
    // With counters 1 to 5 listed in order, records 1, 3 and 5 (grid rows 0, 2 and 4) are the odd
    // records that get the stripe.
    addFiveCounters();
    createKiosk();
    showWindow();
    // gridImage and cellBackground come from the fixture. The grid is rendered once, and every
    // cell case below reads from that one image.
    const QImage image = gridImage();
    const QColor stripe(191, 228, 242);
    const QColor window = ColorToQColor(clWindow);
    const QColor highlight = ColorToQColor(clHighlight);
    struct CellCase {
        int column;
        int row;
        QColor background;
    };
    // Row 0, column 0 is the current cell when the window opens, so it shows the highlight. Rows 1
    // and 3 are even records on the window colour. Column 3 (Ativo) keeps the window colour on
    // every row, striped or not.
    const CellCase cases[] = {
        {0, 0, highlight}, // the selected cell of an odd record
        {1, 0, stripe},    {2, 0, stripe}, {3, 0, window}, {0, 1, window}, {1, 1, window},
        {2, 1, window},    {3, 1, window}, {0, 2, stripe}, {1, 2, stripe}, {2, 2, stripe},
        {3, 2, window},    {1, 3, window}, {1, 4, stripe},
    };
    for (const CellCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "column " << c.column << " row " << c.row);
        EXPECT_EQ(cellBackground(image, c.column, c.row), c.background);
    }
    // Black text on the stripe.
    const QRect cell = Guiche->CheckDBGrid1->DataCellRect(1, 0);
    // Scans the left 40 pixels of cell (1, 0) for at least one black pixel. That is enough to show
    // the text on the stripe is drawn black and is not the highlight's text colour.
    bool black = false;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x < cell.left() + 40; ++x)
            black = black || image.pixelColor(x, y) == QColor(Qt::black);
    EXPECT_TRUE(black);
}

TEST_F(Guiche_, ASelectedCellOfAnEvenRecordIsHighlightedOnlyWithTheFocus)
{
    addFiveCounters();
    createKiosk();
    showWindow();
    // The click moves to row 1 (record 2, even) and gives the grid the focus. The highlight of an
    // even record's cell depends on having the focus.
    clickCell(1, 1); // gives the grid the focus
    const QColor window = ColorToQColor(clWindow);
    const QColor highlight = ColorToQColor(clHighlight);
    EXPECT_EQ(cellBackground(gridImage(), 1, 1), highlight);
    // Moving the focus to a panel button takes it away from the grid, and the cell falls back to
    // the window colour.
    Guiche->BitBtn1->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(cellBackground(gridImage(), 1, 1), window);
    // An odd record's selected cell stays highlighted without the focus.
    clickCell(1, 2);
    Guiche->BitBtn1->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(cellBackground(gridImage(), 1, 2), highlight);
}

// ---------------------------------------------------------------- filter

TEST_F(Guiche_, SomenteAtivosListsOnlyActiveCountersAndUntickedListsAllAgain)
{
    addFiveCounters();
    createKiosk();
    showWindow();
    // With the filter off, all five counters are listed, active or not.
    EXPECT_EQ(listedCounters(), 5);
    QTest::mouseClick(Guiche->CheckBox1, Qt::LeftButton);
    EXPECT_TRUE(Guiche->CheckBox1->Checked());
    EXPECT_EQ(Dados->GUICHE->SelectSQL()->Strings(2), QStringLiteral("WHERE (ATIVO='S') "));
    EXPECT_EQ(listedCounters(), 3);
    // The list is reopened by the filter, so the cursor is back on the first record.
    EXPECT_EQ(Dados->GUICHE->RecNo(), 1);
    // Walks the whole filtered list and checks that every listed counter has ATIVO = 'S'.
    for (Dados->GUICHE->First(); !Dados->GUICHE->Eof(); Dados->GUICHE->Next())
        EXPECT_EQ(Dados->GUICHEATIVO->AsString(), QStringLiteral("S"));
    QTest::mouseClick(Guiche->CheckBox1, Qt::LeftButton);
    // Unticked, the WHERE line becomes the always-true (1=1), so the statement keeps its shape and
    // lists everything.
    EXPECT_EQ(Dados->GUICHE->SelectSQL()->Strings(2), QStringLiteral("WHERE (1=1)"));
    EXPECT_EQ(listedCounters(), 5);
    // The other lines stay: ordered by ATIVO, active first.
    EXPECT_EQ(Dados->GUICHE->SelectSQL()->Strings(3), QStringLiteral("ORDER BY ATIVO DESC"));
}

TEST_F(Guiche_, SomenteAtivosWithNoActiveCounterLeavesTheGridEmpty)
{
    // Both counters are inactive, so the filter will select no row at all.
    addCounter(1, QStringLiteral("REC"), 0, QStringLiteral("N"));
    addCounter(2, QStringLiteral("INT"), 0, QStringLiteral("N"));
    createKiosk();
    showWindow();
    QTest::mouseClick(Guiche->CheckBox1, Qt::LeftButton);
    // The data set is still open (Active) but empty, and RecNo is 0 when there is no record.
    EXPECT_TRUE(Dados->GUICHE->Active());
    EXPECT_TRUE(Dados->GUICHE->IsEmpty());
    EXPECT_EQ(Dados->GUICHE->RecNo(), 0);
    // Nothing but the empty grid is drawn: no stripe anywhere.
    const QImage image = gridImage();
    EXPECT_EQ(cellBackground(image, 1, 0), ColorToQColor(clWindow));
}

// ------------------------------------------------------------------ lock

class GuicheLock : public Guiche_, public ::testing::WithParamInterface<LockedBy> {};

TEST_P(GuicheLock, LeavesTheWindowLocked)
{
    // The same checks run for both ways of locking, from the GuicheLock parameter.
    addFiveCounters();
    startLocked(GetParam());
    // The lock hides "&Zerar Painel" and "&Fechar", keeps the two ticket buttons and the filter,
    // and ticks the filter: three active counters out of five.
    EXPECT_TRUE(Guiche->Locked());
    EXPECT_FALSE(Guiche->BitBtn2->isVisible());
    EXPECT_FALSE(Guiche->BitBtn4->isVisible());
    EXPECT_TRUE(Guiche->BitBtn1->isVisible());
    EXPECT_TRUE(Guiche->BitBtn3->isVisible());
    EXPECT_TRUE(Guiche->CheckBox1->isVisible());
    EXPECT_TRUE(Guiche->CheckBox1->Checked());
    EXPECT_EQ(listedCounters(), 3);
    // Maximised although the frame offers no maximise box; still a dialog frame.
    EXPECT_EQ(Guiche->WindowState(), wsMaximized);
    EXPECT_TRUE(Guiche->isMaximized());
    EXPECT_EQ(Guiche->BorderStyle(), bsDialog);
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    // Maximised, the frame (title bar and border included) fills the primary screen's available
    // area, not just the client area.
    EXPECT_EQ(Guiche->frameGeometry().size(), screen);
    // The strip stays at the bottom, 73 high, full width, its controls in place.
    EXPECT_EQ(Guiche->Painel->geometry(), QRect(0, Guiche->height() - 73, Guiche->width(), 73));
    // The buttons are positioned within the Painel, so they keep their designed place however wide
    // the strip becomes.
    EXPECT_EQ(Guiche->BitBtn1->geometry(), QRect(8, 6, 105, 60));
    EXPECT_EQ(Guiche->CheckDBGrid1->geometry(), QRect(0, 0, Guiche->width(), Guiche->height() - 73));
    // Locked by the strip the filter can still be taken off; locked at start
    // (a kiosk in the hall) it stays on.
    QTest::mouseClick(Guiche->CheckBox1, Qt::LeftButton);
    // A tap on the filter: with the strip lock the list goes back to 5, while at start it stays at
    // 3.
    EXPECT_EQ(listedCounters(), GetParam() == LockedBy::Strip ? 5 : 3);
}

// What a patient's tap or key could do in the window, and whether it did.
// Locked by the strip (an operator at the desk) each one works as unlocked;
// locked at start (travado=S, the hall) none changes anything, shows
// anything or leaves the list being edited.
TEST_P(GuicheLock, InTheHallTapsAndKeysChangeNothing)
{
    addFiveCounters();
    // Each input below must take effect exactly when hall is false: under the strip lock it works
    // as if unlocked, and at start it does nothing.
    const bool hall = GetParam() == LockedBy::Start;
    // Sends the key to whichever widget has the focus at that moment (the grid or its cell editor)
    // and lets the result run before the check.
    const auto key = [](Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), k, modifiers);
        QApplication::processEvents();
    };
    // Reads ATIVO of counter 1 straight from the database. Only a change that was actually posted
    // counts; an unposted edit in the grid does not.
    const auto firstClosed = [this] {
        return storedValue(QStringLiteral("SELECT ATIVO FROM GUICHE WHERE INDICE = 1")).toString() !=
               QStringLiteral("S");
    };
    toolkit::MessageBoxRecorder boxes;
    struct Input {
        const char *name;
        std::function<void()> act;
        std::function<bool()> tookEffect;
    };
    // Each entry is an action and a test of whether it worked. The action runs on a fresh locked
    // window, built anew on each pass of the loop below.
    const Input inputs[] = {
        {"a tap on Ativo", [] { clickCell(3, 0); }, firstClosed},
        {"the space bar on Ativo",
         [&] {
             // A click on column 0 and then End reaches the last column, Ativo, by keyboard, so
             // the space bar toggles the check box there rather than through a tap.
             clickCell(0, 0);
             key(Qt::Key_End);
             key(Qt::Key_Space);
         },
         firstClosed},
        {"digits typed into Senha",
         [&] {
             // "77" is typed into the Senha cell and confirmed with Return. The effect is read
             // from the data set's field, not from the database.
             clickCell(2, 0);
             QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("77"));
             key(Qt::Key_Return);
         },
         [] { return Dados->GUICHENUMERO->AsInteger() == 77; }},
        {"F2 on a cell",
         [&] {
             // F2 opens the cell editor when editing is allowed, so EditorMode alone tells whether
             // the key worked.
             clickCell(1, 0);
             key(Qt::Key_F2);
         },
         [] { return Guiche->CheckDBGrid1->EditorMode(); }},
        {"Insert",
         [&] {
             clickCell(0, 0);
             key(Qt::Key_Insert);
         },
         // The list has no insert statement: a row the grid begins is refused.
         [&] {
             // Insert counts as taking effect if the data set entered dsInsert, or if the refusal
             // message appeared because the list has no insert statement.
             return Dados->GUICHE->State() == dsInsert ||
                    boxes.texts().contains(QStringLiteral("Cannot insert into dataset. (No insert query)"));
         }},
        {"Ctrl+Delete",
         [&] {
             // Ctrl+Delete counts as taking effect if the grid asked "Delete record?". In the hall
             // no question may appear at all.
             clickCell(0, 0);
             key(Qt::Key_Delete, Qt::ControlModifier);
         },
         [&] { return boxes.texts().contains(QStringLiteral("Delete record?")); }},
        {"a tap on Somente Ativos", [] { QTest::mouseClick(Guiche->CheckBox1, Qt::LeftButton); },
         [] { return !Guiche->CheckBox1->Checked() || listedCounters() != 3; }},
        {"a drag on a column's border",
         [] {
             // The drag goes to the viewport, where the grid handles title-row mouse events.
             QWidget *viewport = Guiche->CheckDBGrid1->viewport();
             const QRect title = Guiche->CheckDBGrid1->TitleCellRect(0);
             // One pixel right of the first title cell is the column border where a resize drag
             // starts.
             const QPoint border(title.right() + 1, title.center().y());
             QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, border);
             // The move event is built by hand so that it carries the held left button. The drag
             // then ends 100 pixels left of the border; if it worked, the designed width of 335
             // changes.
             QMouseEvent move(QEvent::MouseMove, QPointF(border - QPoint(100, 0)), viewport->mapToGlobal(border),
                              Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(viewport, &move);
             QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, border - QPoint(100, 0));
         },
         [] { return Guiche->CheckDBGrid1->Columns()->Items(0)->Width() != 335; }},
    };
    // Snapshot of every counter's stored NUMERO and ATIVO, used to show that nothing was written
    // in the hall.
    const QString counters = QStringLiteral("SELECT INDICE, NUMERO, ATIVO FROM GUICHE ORDER BY INDICE");
    for (const Input &input : inputs) {
        SCOPED_TRACE(input.name);
        // A fresh locked window each pass, so one input's effect (an open editor, a changed row)
        // cannot leak into the next.
        startLocked(GetParam());
        boxes.clear();
        // Taken after locking and before the input, so the start lock's own filter reload is not
        // mistaken for a change.
        const std::vector<QVariantList> before = storedRows(counters);
        input.act();
        QApplication::processEvents();
        // In the hall, beyond "no effect", the stored rows, the browse state, the three-row list
        // and the absence of any message box are all checked.
        EXPECT_EQ(input.tookEffect(), !hall);
        if (hall) {
            EXPECT_EQ(storedRows(counters), before);
            EXPECT_EQ(Dados->GUICHE->State(), dsBrowse);
            EXPECT_EQ(listedCounters(), 3);
            EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
        }
        // Destroys the window and the application state, so that startLocked on the next pass
        // starts from nothing.
        app.reset();
    }
}

// Choosing a counter and the two ticket buttons work in both locks.
TEST_P(GuicheLock, ACounterIsChosenAndTheTwoButtonsIssueItsTickets)
{
    addFiveCounters();
    startLocked(GetParam());
    // The PacSenha form must exist before the ticket buttons are clicked.
    app->CreateForm(PacSenha);
    toolkit::MessageBoxRecorder boxes;
    // Row 1 is the second counter of the filtered list (counter 2), which both lock types list.
    clickCell(0, 1);
    QApplication::processEvents();
    const int chosen = currentIndice();
    EXPECT_EQ(Dados->GUICHE->RecNo(), 2);
    const int numero = storedNumero(chosen).toInt();
    // "&Imprimir" first, then "&Prioridade". The expected rows below follow that order.
    for (QWidget *button : {static_cast<QWidget *>(Guiche->BitBtn1), static_cast<QWidget *>(Guiche->BitBtn3)}) {
        QTest::mouseClick(button, Qt::LeftButton);
        QApplication::processEvents();
    }
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    // Each click adds a GUICHELISTA row for the chosen counter with the next number: the normal
    // ticket gets numero + 1 with PRIORIDADE 'N', and the priority ticket numero + 2 with 'S'.
    const std::vector<QVariantList> expected = {{chosen, numero + 1, QStringLiteral("N")},
                                                {chosen, numero + 2, QStringLiteral("S")}};
    EXPECT_EQ(storedRows(QStringLiteral("SELECT GUICHE, SENHA, PRIORIDADE FROM GUICHELISTA ORDER BY INDICE")),
              expected);
}

// In the hall the check boxes and the filter are drawn greyed: nothing there
// invites a tap. Locked by the strip they look as unlocked.
TEST_P(GuicheLock, InTheHallTheCheckBoxesAndTheFilterAreGreyed)
{
    addFiveCounters();
    startLocked(GetParam());
    const bool hall = GetParam() == LockedBy::Start;
    // In the hall the filter check box is disabled, so it is drawn greyed and ignores taps. Under
    // the strip lock it stays enabled.
    EXPECT_EQ(Guiche->CheckBox1->isEnabled(), !hall);
    // Ativo of row 0: the first listed counter is active, so its box is drawn ticked.
    const QRect cell = Guiche->CheckDBGrid1->DataCellRect(3, 0);
    const QImage drawn = gridImage().copy(cell);
    QImage box(cell.size(), QImage::Format_ARGB32_Premultiplied);
    box.fill(ColorToQColor(clWindow)); // the check column has no stripe
    {
        QPainter painter(&box);
        // The expected image is drawn with the grid's own style, palette and viewport, so the
        // comparison holds on any platform style.
        QStyleOptionButton option;
        option.initFrom(Guiche->CheckDBGrid1->viewport());
        option.rect = QRect(QPoint(0, 0), cell.size());
        // State_On draws the tick. The hall version drops State_Enabled and paints with the
        // disabled colour group.
        option.state = (hall ? QStyle::State_None : QStyle::State_Enabled) | QStyle::State_On;
        if (hall)
            option.palette.setCurrentColorGroup(QPalette::Disabled);
        Guiche->CheckDBGrid1->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter,
                                                     Guiche->CheckDBGrid1->viewport());
    }
    // Both images are converted to RGB32, so alpha and premultiplication differences do not count,
    // only the visible colours.
    EXPECT_EQ(drawn.convertToFormat(QImage::Format_RGB32), box.convertToFormat(QImage::Format_RGB32));
}

// The name generator gives the instances readable suffixes, Strip and Start, instead of indices.
INSTANTIATE_TEST_SUITE_P(Ways, GuicheLock, ::testing::Values(LockedBy::Strip, LockedBy::Start),
                         [](const auto &info) { return info.param == LockedBy::Strip ? "Strip" : "Start"; });

TEST_F(Guiche_, TheWindowStartsUnlockedWithoutTheSetting)
{
    addFiveCounters();
    createKiosk();
    showWindow();
    // Without LockAtStart and without a strip click, the window keeps its buttons and the full,
    // unfiltered list.
    EXPECT_FALSE(Guiche->Locked());
    EXPECT_TRUE(Guiche->BitBtn2->isVisible());
    EXPECT_TRUE(Guiche->BitBtn4->isVisible());
    EXPECT_FALSE(Guiche->CheckBox1->Checked());
    EXPECT_EQ(listedCounters(), 5);
    EXPECT_NE(Guiche->WindowState(), wsMaximized);
}

// Locked at start with the server down: the window comes up locked all the
// same, and the list, filtered, opens at a later activation.
TEST_F(Guiche_, LockedAtStartWithoutTheServerTheListOpensFilteredLater)
{
    addFiveCounters();
    createKiosk();
    const QString database = SGBD->Fatura->DatabaseName();
    // A database name that does not exist makes opening the list fail during the first show.
    SGBD->Fatura->setDatabaseName(database + QStringLiteral(".missing"));
    Guiche->LockAtStart();
    toolkit::MessageBoxRecorder boxes;
    // The recorder catches the failure's message box instead of letting it block the test.
    showWindow();
    EXPECT_TRUE(Guiche->Locked());
    EXPECT_FALSE(Guiche->BitBtn2->isVisible());
    EXPECT_FALSE(Dados->GUICHE->Active());
    // At least one message was shown, yet the lock has already hidden the buttons: the lock does
    // not wait for the list to open.
    EXPECT_FALSE(boxes.texts().isEmpty());
    SGBD->Fatura->setDatabaseName(database);
    // FormActivate is called directly, as an activation would. With the real name restored, it
    // opens the list, already filtered to the three active counters.
    Guiche->FormActivate(Guiche);
    EXPECT_EQ(listedCounters(), 3);
}

struct LockedKey {
    const char *name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    // Alt+Z has no close button to click, so it makes 0 close clicks but asks for the reset.
    int closesUnlocked;     // clicks of "&Fechar" it makes on an unlocked window
    bool asksResetUnlocked; // whether it asks to reset on an unlocked window
};

// Each parameter is one key. The test tries it unlocked, locked by the strip and locked at start.
class GuicheKeys : public Guiche_, public ::testing::WithParamInterface<LockedKey> {};

TEST_P(GuicheKeys, TheLockTakesTheKeysOfTheHiddenButtons)
{
    addFiveCounters();
    // An empty optional stands for the unlocked window. Each value builds its own window, which is
    // reset at the end of the pass.
    for (std::optional<LockedBy> by :
         {std::optional<LockedBy>(), std::optional(LockedBy::Strip), std::optional(LockedBy::Start)}) {
        const bool locked = by.has_value();
        SCOPED_TRACE(!by ? "unlocked" : *by == LockedBy::Strip ? "locked by the strip" : "locked at start");
        closeClicks = 0;
        if (by) {
            startLocked(*by);
        } else {
            createKiosk();
            showWindow();
        }
        // Installed after the window exists, since it wraps the current OnClick of that window's
        // button.
        watchCloseButton();
        toolkit::MessageBoxRecorder boxes;
        // "No" is the answer to the reset question, so the unlocked Alt+Z pass asks but resets
        // nothing.
        boxes.answer(mrNo);
        // The grid takes the focus first, so the key reaches it and the window's shortcuts and
        // Cancel button, not a panel button.
        Guiche->CheckDBGrid1->setFocus();
        QApplication::processEvents();
        QTest::keyClick(QApplication::focusWidget(), GetParam().key, GetParam().modifiers);
        QApplication::processEvents();
        // With the buttons hidden by either lock, Escape and Alt+F cannot reach "&Fechar", and
        // Alt+Z cannot reach "&Zerar Painel".
        EXPECT_EQ(closeClicks, locked ? 0 : GetParam().closesUnlocked);
        EXPECT_EQ(boxes.texts().contains(QStringLiteral("Você gostaria realmente ZERAR as senhas?")),
                  !locked && GetParam().asksResetUnlocked);
        app.reset();
    }
}

// Escape reaches "&Fechar" through its Cancel property, and Alt+F through its accelerator.
INSTANTIATE_TEST_SUITE_P(Keys, GuicheKeys,
                         ::testing::Values(LockedKey{"Escape", Qt::Key_Escape, Qt::NoModifier, 1, false},
                                           LockedKey{"AltF", Qt::Key_F, Qt::AltModifier, 1, false},
                                           LockedKey{"AltZ", Qt::Key_Z, Qt::AltModifier, 0, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Guiche_, TheLockReloadsTheListOnlyWhenTheFilterWasOff)
{
    addFiveCounters();
    // Runs once with the filter off and once with it already ticked before the strip is clicked.
    for (bool tickedBefore : {false, true}) {
        SCOPED_TRACE(tickedBefore ? "ticked before" : "unticked before");
        createKiosk();
        showWindow();
        // Ticking it here already reloads the list filtered, before the lock.
        if (tickedBefore)
            QTest::mouseClick(Guiche->CheckBox1, Qt::LeftButton);
        // Moving to record 2 makes a reload visible, since a reload returns to record 1.
        Dados->GUICHE->Next();
        ASSERT_EQ(Dados->GUICHE->RecNo(), 2);
        // The lock only ticks the filter, and reloads, when it is not ticked yet.
        QTest::mouseClick(Guiche->Painel, Qt::LeftButton, Qt::NoModifier, bareStrip());
        // Reloaded: back on the first row of the filtered list. Untouched: still the second.
        EXPECT_EQ(Dados->GUICHE->RecNo(), tickedBefore ? 2 : 1);
        EXPECT_EQ(listedCounters(), 3);
        // A second click repeats the steps and changes nothing.
        Dados->GUICHE->Next();
        // The record is moved on again before the second click, so an unwanted reload would show
        // as a changed RecNo.
        const int recNo = Dados->GUICHE->RecNo();
        QTest::mouseClick(Guiche->Painel, Qt::LeftButton, Qt::NoModifier, bareStrip());
        EXPECT_EQ(Dados->GUICHE->RecNo(), recNo);
        app.reset();
    }
}

TEST_F(Guiche_, ClicksOnThePanelsControlsDoNotLock)
{
    addFiveCounters();
    createKiosk();
    showWindow();
    toolkit::MessageBoxRecorder boxes;
    // Every question gets "No", so "&Zerar Painel" asks without resetting anything.
    boxes.answer({mrNo});
    watchCloseButton();
    // Every control inside the Painel is clicked. Only a click on the bare strip locks, so none of
    // these may hide the buttons or maximise the window.
    for (QWidget *control : {static_cast<QWidget *>(Guiche->BitBtn1), static_cast<QWidget *>(Guiche->BitBtn3),
                             static_cast<QWidget *>(Guiche->CheckBox1), static_cast<QWidget *>(Guiche->BitBtn2),
                             static_cast<QWidget *>(Guiche->BitBtn4)}) {
        SCOPED_TRACE(control->objectName().toStdString());
        QTest::mouseClick(control, Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_TRUE(Guiche->BitBtn2->isVisible());
        EXPECT_TRUE(Guiche->BitBtn4->isVisible());
        EXPECT_EQ(Guiche->WindowState(), wsNormal);
    }
    // "&Fechar" is clicked once in the loop, and the watch counts exactly that click.
    EXPECT_EQ(closeClicks, 1);
    // The two tickets and the confirmation were all that was shown.
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("Você gostaria realmente ZERAR as senhas?")});
}

// One answer to the delete question, plus the message that is expected to follow it.
struct DeleteAnswer {
    const char *name;
    int answer;
    const char *refusal; // shown by the exception filter, or nullptr
};

class GuicheDelete : public Guiche_, public ::testing::WithParamInterface<DeleteAnswer> {};

TEST_P(GuicheDelete, CtrlDeleteAsksAndTheListKeepsItsCounters)
{
    addFiveCounters();
    createKiosk();
    showWindow();
    clickCell(1, 2);
    QApplication::processEvents();
    const int indice = currentIndice();
    toolkit::MessageBoxRecorder boxes;
    // The recorder answers the confirmation with this parameter's result.
    boxes.answer(GetParam().answer);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete, Qt::ControlModifier);
    QApplication::processEvents();
    // Asserted rather than expected, because front() below needs at least one box.
    ASSERT_FALSE(boxes.boxes().empty());
    const toolkit::MessageBoxRequest &question = boxes.boxes().front();
    EXPECT_EQ(question.text, QStringLiteral("Delete record?"));
    EXPECT_EQ(question.kind, mtConfirmation);
    EXPECT_EQ(question.buttons, mbOKCancel);
    QStringList expected{QStringLiteral("Delete record?")};
    // Answering OK lets the delete go ahead, and the list refuses it because it has no delete
    // statement. Cancel stops it before that, so no second message appears.
    if (GetParam().refusal)
        expected << QString::fromLatin1(GetParam().refusal);
    EXPECT_EQ(boxes.texts(), expected);
    // Either way the list and the database still hold all five counters, and the cursor stays on
    // the counter that was chosen.
    EXPECT_EQ(listedCounters(), 5);
    EXPECT_EQ(currentIndice(), indice);
    EXPECT_EQ(storedValue(QStringLiteral("SELECT COUNT(*) FROM GUICHE")).toInt(), 5);
}

// The refusal text belongs to the OK answer only; Cancel expects no second box.
INSTANTIATE_TEST_SUITE_P(Answers, GuicheDelete,
                         ::testing::Values(DeleteAnswer{"Ok", mrOk, "Cannot delete from dataset. (No delete query)"},
                                           DeleteAnswer{"Cancel", mrCancel, nullptr}),
                         [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------------------ activation

TEST_F(Guiche_, ActivationOpensTheListOnlyWhenItIsClosed)
{
    addFiveCounters();
    createKiosk();
    // Only creating the kiosk leaves the list closed. Opening it is left to the first show or
    // activation.
    EXPECT_FALSE(Dados->GUICHE->Active());
    showWindow();
    ASSERT_TRUE(Dados->GUICHE->Active());
    // Moving to record 3 marks the cursor: a reopen would send it back to record 1.
    Dados->GUICHE->Next();
    Dados->GUICHE->Next();
    // Another form of the application takes the focus, then the window gets it back.
    TForm *other = toolkit::create<TForm>(app.get());
    // Showing another form takes the activation away, so the next Guiche->Show is a real
    // reactivation.
    other->Show();
    EXPECT_EQ(Application->ActiveForm(), other);
    Guiche->Show();
    EXPECT_EQ(Application->ActiveForm(), Guiche);
    // The list was still open, so activation leaves it alone and the cursor stays on record 3.
    EXPECT_EQ(Dados->GUICHE->RecNo(), 3) << "reopened on activation";
    // Closed meanwhile (a failed filter), the next activation opens it again.
    Dados->GUICHE->Close();
    // Activation is taken away and given back once more, now with the list closed.
    other->Show();
    Guiche->Show();
    EXPECT_TRUE(Dados->GUICHE->Active());
    EXPECT_EQ(Dados->GUICHE->RecNo(), 1);
}

// ----------------------------------------------------------- grid editing

struct DownCase {
    const char *name;
    int column; // current column when Down is pressed
    bool refused;
};

// Each parameter gives the column that is current when Down is pressed on the last row.
class GuicheDown : public Guiche_, public ::testing::WithParamInterface<DownCase> {};

TEST_P(GuicheDown, DownOnTheLastRowAddsNoCounter)
{
    addFiveCounters();
    createKiosk();
    showWindow();
    toolkit::MessageBoxRecorder boxes;
    // Reach the last row and the column by keyboard.
    clickCell(1, 4);
    QApplication::processEvents();
    ASSERT_EQ(Dados->GUICHE->RecNo(), 5);
    // The counter on the last row, to show that it is still current after Down.
    const int last = currentIndice();
    TCheckDBGrid *grid = Guiche->CheckDBGrid1;
    // The column is reached with Right and Left keys, one step at a time, until SelectedIndex
    // equals the parameter.
    while (grid->SelectedIndex() < GetParam().column)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    while (grid->SelectedIndex() > GetParam().column)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    ASSERT_EQ(grid->SelectedIndex(), GetParam().column);
    boxes.clear();
    // Down on the last row makes the grid try to append. In columns 0 to 2 the list refuses with a
    // message; in the check column no box appears.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QApplication::processEvents();
    if (GetParam().refused)
        EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("Cannot insert into dataset. (No insert query)")});
    else
        EXPECT_TRUE(boxes.texts().isEmpty());
    // In every column the list ends in browse, with five rows and the cursor still on the fifth
    // counter, and five counters remain in the database.
    EXPECT_EQ(Dados->GUICHE->State(), dsBrowse);
    EXPECT_EQ(listedCounters(), 5);
    EXPECT_EQ(Dados->GUICHE->RecNo(), 5);
    EXPECT_EQ(currentIndice(), last);
    EXPECT_EQ(storedValue(QStringLiteral("SELECT COUNT(*) FROM GUICHE")).toInt(), 5);
}

INSTANTIATE_TEST_SUITE_P(Columns, GuicheDown,
                         ::testing::Values(DownCase{"Nome", 0, true}, DownCase{"Apelido", 1, true},
                                           DownCase{"Senha", 2, true}, DownCase{"Ativo", 3, false}),
                         [](const auto &info) { return std::string(info.param.name); });

struct TypedNumber {
    const char *name;
    const char *text;
    const char *message;
};

// Each parameter is a text typed into Senha and the message the field shows for it.
class GuicheTyping : public Guiche_, public ::testing::WithParamInterface<TypedNumber> {};

TEST_P(GuicheTyping, ANumberTheFieldRefusesIsShownAndNotStored)
{
    addFiveCounters();
    createKiosk();
    showWindow();
    toolkit::MessageBoxRecorder boxes;
    // Row 1, column 2: the Senha cell of the second counter.
    clickCell(2, 1);
    QApplication::processEvents();
    const int indice = currentIndice();
    // The stored NUMERO before typing, compared at the end to show nothing was written.
    const QVariant before = storedNumero(indice);
    QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(GetParam().text));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QApplication::processEvents();
    // Exactly one box: the field's refusal, word for word. The texts show an integer field limited
    // to 0 to 999.
    EXPECT_EQ(boxes.texts(), QStringList{QString::fromUtf8(GetParam().message)});
    // Leaving the row cancels nothing into the database either.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QApplication::processEvents();
    // After Escape, the stored value is still the one read before typing.
    EXPECT_EQ(storedNumero(indice), before);
}

// Two texts that are not integers and two integers outside 0 to 999, each with its message.
INSTANTIATE_TEST_SUITE_P(
    Texts, GuicheTyping,
    ::testing::Values(
        TypedNumber{"Letters", "abc", "'abc' is not a valid integer value for field 'Senha'"},
        TypedNumber{"Decimal", "1.5", "'1.5' is not a valid integer value for field 'Senha'"},
        TypedNumber{"Above", "1000", "1000 is not a valid value for field 'Senha'. The allowed range is 0 to 999"},
        TypedNumber{"Negative", "-3", "-3 is not a valid value for field 'Senha'. The allowed range is 0 to 999"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
