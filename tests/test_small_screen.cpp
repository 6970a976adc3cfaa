// The counter window on a screen too small for its designed place (the
// 1366 x 768 touch panel, a 1024 x 600 one): every button and the strip
// that locks the window stay within the screen's work area, unlocked and
// locked. CTest runs this program once per screen size.

#include "test_guiche_fixture.h"

#include <QScreen>

namespace {

// ------------------------------------------------------------ where a window goes

struct FitCase {
    const char *name;
    QRect frame;
    QRect area;
    QRect expected;
};

class FitIntoArea : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitIntoArea, KeepsMovesOrShrinksTheFrame)
{
    EXPECT_EQ(toolkit::fitIntoArea(GetParam().frame, GetParam().area), GetParam().expected);
}

// The counter window's frame as a window manager draws it: 1 pixel borders,
// a 20 pixel title bar, at the designed place (0, 108).
const QRect kDesignedFrame(0, 108, 698, 765);

INSTANTIATE_TEST_SUITE_P(
    Screens, FitIntoArea,
    ::testing::Values(
        FitCase{"FullHD_kept", kDesignedFrame, QRect(0, 0, 1920, 1050), kDesignedFrame},
        FitCase{"Screen1366x768_movedUp", kDesignedFrame, QRect(0, 0, 1366, 768), QRect(0, 3, 698, 765)},
        FitCase{"PanelBelow_shrunk", kDesignedFrame, QRect(0, 0, 1366, 728), QRect(0, 0, 698, 728)},
        FitCase{"PanelAbove_shrunk", kDesignedFrame, QRect(0, 27, 1366, 741), QRect(0, 27, 698, 741)},
        FitCase{"PanelLeft_movedRight", QRect(0, 10, 698, 300), QRect(60, 0, 1306, 768), QRect(60, 10, 698, 300)},
        FitCase{"Screen1024x600_shrunk", kDesignedFrame, QRect(0, 0, 1024, 600), QRect(0, 0, 698, 600)},
        FitCase{"Narrow_shrunkBothWays", QRect(-5, 108, 698, 765), QRect(0, 0, 640, 480), QRect(0, 0, 640, 480)}),
    [](const auto &info) { return std::string(info.param.name); });

// -------------------------------------------------------------- the real window

class SmallScreen : public GuicheTest {
protected:
    static QRect area() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    static QRect onScreen(const QWidget *widget) { return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()); }

    // Every control a finger needs lies wholly on the screen and inside the window.
    static void expectReachable(const std::vector<QWidget *> &controls)
    {
        const QRect client = onScreen(Guiche);
        for (QWidget *control : controls) {
            SCOPED_TRACE(control->objectName().toStdString());
            const QRect rect = onScreen(control);
            EXPECT_TRUE(area().contains(rect)) << "off the work area";
            EXPECT_TRUE(client.contains(rect)) << "cut off by the window's edge";
        }
    }
};

TEST_F(SmallScreen, EveryControlAndTheStripAreWithinTheWorkArea)
{
    addCounter(1, QStringLiteral("REC"), 0, QStringLiteral("S"));
    createKiosk();
    showWindow();
    ASSERT_LT(area().height(), 108 + 744) << "the designed place fits this screen: nothing to check";

    EXPECT_TRUE(area().contains(Guiche->frameGeometry())) << "the title bar or the frame is off the screen";
    EXPECT_EQ(Guiche->frameGeometry().left(), area().left()) << "moved sideways for no reason";
    const QMargins frame = Guiche->windowHandle()->frameMargins();
    if (area().height() >= 744 + frame.top() + frame.bottom()) {
        EXPECT_EQ(Guiche->size(), QSize(696, 744)) << "shrunk though it fits once moved";
    }
    EXPECT_EQ(Guiche->Painel->height(), 73);
    EXPECT_EQ(onScreen(Guiche->Painel).bottom(), onScreen(Guiche).bottom());
    EXPECT_GT(Guiche->CheckDBGrid1->height(), 200) << "no room left for the counters";
    expectReachable(
        {Guiche->Painel, Guiche->BitBtn1, Guiche->BitBtn3, Guiche->CheckBox1, Guiche->BitBtn2, Guiche->BitBtn4});

    // The strip between "Prioridade" and "Somente Ativos" locks the window.
    QTest::mouseClick(Guiche->Painel, Qt::LeftButton, Qt::NoModifier, QPoint(240, 36));
    QApplication::processEvents();
    ASSERT_EQ(Guiche->WindowState(), wsMaximized);
    EXPECT_TRUE(area().contains(Guiche->frameGeometry()));
    expectReachable({Guiche->Painel, Guiche->BitBtn1, Guiche->BitBtn3, Guiche->CheckBox1});
}

} // namespace
