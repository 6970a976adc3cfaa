// The key entry dialog: its designed look, and the typed key being there to
// read however the operator closes it.

#include "config/xInputBoxMask.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Real key presses, one per character; those outside ASCII carry their text
// the way a keyboard layout with accents delivers them.
void typeInto(QWidget *widget, const QString &text)
{
    // ASCII characters go through keyClick. Others are sent as Key_unknown carrying the character
    // as event text, so the edit still receives it.
    for (const QChar ch : text) {
        if (ch.unicode() < 0x80)
            QTest::keyClick(widget, char(ch.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

// The dialog is created with owner as its owner. QPointer turns null once the dialog is deleted,
// so TearDown's delete of dlg.data() deletes nullptr, a no-op, after a test has already deleted
// it.
class InputBoxMaskTest : public ::testing::Test {
protected:
    void SetUp() override { dlg = toolkit::create<TImputBoxMask>(&owner); }
    void TearDown() override { delete dlg.data(); }

    QObject owner; // stands in for the connection module
    QPointer<TImputBoxMask> dlg;
};

// Properties are checked before showing, then the real window.
TEST_F(InputBoxMaskTest, CaptionFrameAndSize)
{
    EXPECT_EQ(dlg->Caption(), QStringLiteral("Entre com a Chave"));
    EXPECT_EQ(dlg->BorderStyle(), bsDialog);
    EXPECT_EQ(dlg->Position(), poScreenCenter);
    EXPECT_EQ(dlg->ClientWidth(), 250);
    EXPECT_EQ(dlg->ClientHeight(), 90);
    EXPECT_EQ(dlg->Font(), MakeFont("System", 11, fsBold, clWindowText));
    EXPECT_FALSE(dlg->isVisible()); // created, not shown

    dlg->Show();
    // Size, flags and position are only meaningful once the window is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg));
    // Equal minimum and maximum sizes fix the window at 250 by 90.
    EXPECT_EQ(dlg->size(), QSize(250, 90));
    EXPECT_EQ(dlg->minimumSize(), QSize(250, 90));
    EXPECT_EQ(dlg->maximumSize(), QSize(250, 90));
    EXPECT_FALSE(dlg->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(dlg->windowFlags() & Qt::WindowMaximizeButtonHint);

    // A one-pixel tolerance allows for rounding when centring leaves an odd difference.
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    const QPoint mine = dlg->frameGeometry().center();
    EXPECT_LE(std::abs(mine.x() - centre.x()), 1) << mine.x() << " vs " << centre.x();
    EXPECT_LE(std::abs(mine.y() - centre.y()), 1) << mine.y() << " vs " << centre.y();
}

TEST_F(InputBoxMaskTest, ComponentsWhereDesigned)
{
    dlg->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg));
    struct Placement {
        const char *name;
        QWidget *widget;
        QWidget *parent;
        QRect geometry;
    };
    // Geometries are relative to each parent. Label1 and EditChave sit inside Panel1, the others
    // directly on the dialog.
    const Placement placements[] = {
        {"Panel1", dlg->Panel1, dlg, QRect(0, 0, 250, 54)},
        {"Label1", dlg->Label1, dlg->Panel1, QRect(8, 5, 95, 16)},
        {"EditChave", dlg->EditChave, dlg->Panel1, QRect(8, 23, 233, 22)},
        {"BitBtn1", dlg->BitBtn1, dlg, QRect(31, 60, 184, 25)},
    };
    for (const Placement &p : placements) {
        ASSERT_TRUE(p.widget) << p.name;
        EXPECT_EQ(p.widget->parentWidget(), p.parent) << p.name;
        EXPECT_EQ(p.widget->geometry(), p.geometry) << p.name;
        // isVisible is true only because the dialog was shown above.
        EXPECT_TRUE(p.widget->isVisible()) << p.name;
    }

    EXPECT_EQ(dlg->Panel1->Align(), alTop);
    EXPECT_EQ(dlg->Panel1->BevelInner(), bvRaised);
    EXPECT_EQ(dlg->Panel1->BevelOuter(), bvLowered);
    EXPECT_EQ(dlg->Panel1->Color(), dlg->Color());
    EXPECT_EQ(dlg->Label1->Caption(), QStringLiteral("Digite a Chave"));
    EXPECT_EQ(dlg->EditChave->Text(), QString());
    EXPECT_EQ(dlg->EditChave->PasswordChar(), QChar(u'*'));
    EXPECT_FALSE(dlg->EditChave->Ctl3D());
    EXPECT_TRUE(dlg->EditChave->EditMask().isEmpty());
    EXPECT_EQ(dlg->BitBtn1->Caption(), QStringLiteral("&Ok"));
    EXPECT_EQ(dlg->BitBtn1->ModalResult(), mrOk);
    EXPECT_FALSE(dlg->BitBtn1->Default());
    EXPECT_FALSE(dlg->BitBtn1->Cancel());
    // The key box takes the first keys typed.
    EXPECT_EQ(dlg->focusWidget(), dlg->EditChave.data());
}

TEST_F(InputBoxMaskTest, ButtonFaceColour)
{
    dlg->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg));
    // grab renders the dialog. Each spot avoids the widgets: (10,72) is below the 54-pixel panel
    // and left of the button at x 31. (240,80) is right of the button's end at 31+184=215.
    // (200,10) is inside the panel, right of the label's end at 103 and above the edit at y 23.
    const QImage image = dlg->grab().toImage();
    const QColor face = ColorToQColor(clBtnFace);
    struct Spot {
        const char *where;
        QPoint at;
    };
    for (const Spot s : {Spot{"form below the panel", {10, 72}}, Spot{"form right of the button", {240, 80}},
                         Spot{"panel surface", {200, 10}}})
        EXPECT_EQ(image.pixelColor(s.at).rgb(), face.rgb()) << s.where;
}

TEST_F(InputBoxMaskTest, TypedCharactersShowAsAsterisks)
{
    dlg->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg));
    const QImage before = dlg->EditChave->grab().toImage();
    QTest::keyClicks(dlg->EditChave, QStringLiteral("abc"));
    EXPECT_EQ(dlg->EditChave->Text(), QStringLiteral("abc"));
    // Text keeps the typed characters while displayText shows one PasswordChar per character.
    EXPECT_EQ(dlg->EditChave->displayText(), QStringLiteral("***"));
    EXPECT_NE(dlg->EditChave->grab().toImage(), before); // something is drawn for them
}

enum class Closing { OkClick, AltO, SpaceOnButton, CloseBox };

struct CloseCase {
    const char *name;
    QString typed;
    Closing how;
    TModalResult result;
};

// Every button closing gives mrOk and the close box gives mrCancel. The typed key is expected back
// in every case, cancel included.
const CloseCase kCloseCases[] = {
    {"typed, OK clicked", QStringLiteral("segredo"), Closing::OkClick, mrOk},
    {"typed, Alt+O", QStringLiteral("segredo"), Closing::AltO, mrOk},
    {"typed, space on the focused button", QStringLiteral("k1"), Closing::SpaceOnButton, mrOk},
    {"typed, close box", QStringLiteral("chave 123"), Closing::CloseBox, mrCancel},
    {"accented, OK clicked", QStringLiteral("Conceição"), Closing::OkClick, mrOk},
    {"nothing typed, OK clicked", QString(), Closing::OkClick, mrOk},
    {"nothing typed, close box", QString(), Closing::CloseBox, mrCancel},
};

void PrintTo(const CloseCase &c, std::ostream *os)
{
    *os << c.name;
}

class CloseTable : public InputBoxMaskTest, public ::testing::WithParamInterface<CloseCase> {};

// Used as configuration loading uses it: show modally, read the key after
// it closes, release it.
TEST_P(CloseTable, KeyIsReadAfterClosing)
{
    const CloseCase &c = GetParam();
    bool stillOpenAfterEnterAndEscape = false;
    // ShowModal blocks, so the keys are sent from a zero-delay timer that fires inside its event
    // loop. Using dlg as context drops the timer if the dialog is gone. An ASSERT in here only
    // leaves the lambda.
    QTimer::singleShot(0, dlg, [&] {
        // Access keys reach only the active window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg));
        typeInto(dlg->EditChave, c.typed);
        // Neither Enter nor Escape close it: the button is no default and no cancel button.
        QTest::keyClick(dlg->EditChave, Qt::Key_Return);
        QTest::keyClick(dlg->EditChave, Qt::Key_Escape);
        // Recorded after Enter and Escape, before the chosen way of closing.
        stillOpenAfterEnterAndEscape = dlg->isVisible();
        switch (c.how) {
        case Closing::OkClick: QTest::mouseClick(dlg->BitBtn1, Qt::LeftButton); break;
        case Closing::AltO: QTest::keyClick(dlg->EditChave, Qt::Key_O, Qt::AltModifier); break;
        case Closing::SpaceOnButton:
            // Tab moves focus from the edit to BitBtn1, and space then goes to whichever widget
            // has focus.
            QTest::keyClick(dlg->EditChave, Qt::Key_Tab);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
            break;
        case Closing::CloseBox:
            dlg->close(); // what the window's close box sends
            break;
        }
    });
    // Never hang the suite if the dialog fails to close.
    QTimer::singleShot(5000, dlg, [&] { dlg->setModalResult(mrAbort); });

    const TModalResult result = dlg->ShowModal();
    // Read before the delete below.
    const QString key = dlg->EditChave->Text();
    // Deleting here nulls dlg, so TearDown's delete does nothing.
    delete dlg.data();

    EXPECT_TRUE(stillOpenAfterEnterAndEscape);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(key, c.typed);
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseTable, ::testing::ValuesIn(kCloseCases));

TEST_F(InputBoxMaskTest, ReleasedWithItsOwner)
{
    // Starts on the fixture's edit, then is pointed at the edit of a second dialog.
    QPointer<TMaskEdit> edit = dlg->EditChave;
    {
        auto owner2 = std::make_unique<QObject>();
        QPointer<TImputBoxMask> owned = toolkit::create<TImputBoxMask>(owner2.get());
        ASSERT_TRUE(owned);
        edit = owned->EditChave;
        // Destroying owner2 is expected to take the dialog and its edit with it, so both QPointers
        // read null.
        owner2.reset();
        EXPECT_FALSE(owned);
    }
    EXPECT_FALSE(edit);
}

} // namespace
