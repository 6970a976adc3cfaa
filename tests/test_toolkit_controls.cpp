// The toolkit's windows and controls under real input: the cancel button and
// Escape, access keys, the default button, check boxes ticked by program, the
// panel's bare-surface click, alignment, frames, modal results, activation,
// the password edit and the designed tab order.

#include "test_toolkit_printers.h"
#include "toolkit/Buttons.h"
#include "toolkit/Dialogs.h"
#include "toolkit/ExtCtrls.h"
#include "toolkit/Forms.h"
#include "toolkit/Mask.h"
#include "toolkit/StdCtrls.h"

#include <QImage>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace {

// A form laid out like the kiosk's: a grid stand-in above a bottom strip that
// holds the buttons and a check box.
struct KioskLikeForm {
    // Builds a 696 x 300 dialog-bordered form: the line edit aligned alClient fills whatever the
    // 73-pixel bottom panel leaves. Tab orders are set at two levels, with the panel at 0 ahead of
    // the grid at 1 on the form, and inside the panel print 0, close 1, check 2, reset 3, priority
    // 4. That is why the tab-order test expects the chain print, close, check, reset, priority,
    // grid. Every button's handler appends its own caption, so tests compare clicks against
    // captions such as "&Fechar".
    KioskLikeForm()
    {
        form = std::make_unique<TForm>(nullptr);
        form->setCaption(QStringLiteral("Selecionar Guiche"));
        form->setBorderStyle(bsDialog);
        form->setClientWidth(696);
        form->setClientHeight(300);
        grid = new QLineEdit(form.get());
        toolkit::setAlign(grid, alClient);
        toolkit::setTabOrder(grid, 1);
        panel = new TPanel(form.get());
        panel->setHeight(73);
        panel->setAlign(alBottom);
        panel->setBevelOuter(bvNone);
        panel->setTabOrder(0);
        print = button(QStringLiteral("&Imprimir"), 8, 0);
        close = button(QStringLiteral("&Fechar"), 582, 1);
        // The close button is the one Escape should click; the Escape tests change this flag per
        // case to show that it is what selects the button.
        close->setCancel(true);
        check = new TCheckBox(panel);
        check->setCaption(QStringLiteral("Somente Ativos"));
        check->SetBounds(262, 33, 149, 17);
        check->setCtl3D(false);
        check->setTabOrder(2);
        reset = button(QStringLiteral("&Zerar Painel"), 436, 3);
        priority = button(QStringLiteral("&Prioridade"), 119, 4);
        // The cast holds because this handler is only given to the four TBitBtn buttons listed
        // here.
        for (TBitBtn *b : {print, close, reset, priority})
            b->OnClick = [this](QObject *sender) { clicks << static_cast<TBitBtn *>(sender)->Caption(); };
        form->Create();
    }

    // Each button sits at top 6 and is 60 high, so it fits inside the 73-pixel panel. Lefts of 8,
    // 119, 436 and 582 with a width of 105 leave the stretch from 224 to 262 bare, which the
    // panel-click test relies on. Parenting them to the panel puts their tab order inside the
    // panel's.
    TBitBtn *button(const QString &caption, int left, int tabOrder)
    {
        auto *b = new TBitBtn(panel);
        b->setCaption(caption);
        b->SetBounds(left, 6, 105, 60);
        b->setTabOrder(tabOrder);
        return b;
    }

    // Key clicks from QTest reach the focused widget only once the window is active, so keyboard
    // tests call this before typing. The ASSERT ends only this helper; the caller's own
    // expectations then report what went wrong.
    void showActive()
    {
        form->Show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    // The form owns every control through Qt parenting, so the raw pointers below are non-owning
    // and die with it.
    std::unique_ptr<TForm> form;
    QLineEdit *grid;
    TPanel *panel;
    TBitBtn *print, *close, *reset, *priority;
    TCheckBox *check;
    // Captions of the buttons clicked, in the order the clicks happened.
    QStringList clicks;
};

// --------------------------------------------------------------- cancel key

struct EscapeCase {
    // Which Escape press is tried. visible, enabled and cancel are applied to the close button,
    // modifiers go with the key, and clicks says whether "&Fechar" must be the one click recorded.
    const char *name;
    bool visible;
    bool enabled;
    bool cancel;
    Qt::KeyboardModifiers modifiers;
    bool clicks;
};

class CancelButton : public ::testing::TestWithParam<EscapeCase> {};

// Focus is put on the check box, which is not a button, so any click of "&Fechar" can only come
// from the form's cancel-key handling.
TEST_P(CancelButton, EscapeClicksItOnlyWhenVisibleEnabledAndWithoutModifiers)
{
    TApplication application;
    KioskLikeForm k;
    const EscapeCase &c = GetParam();
    k.close->setVisible(c.visible);
    k.close->setEnabled(c.enabled);
    k.close->setCancel(c.cancel);
    k.showActive();
    k.check->setFocus();
    QTest::keyClick(k.check, Qt::Key_Escape, c.modifiers);
    EXPECT_EQ(k.clicks, c.clicks ? QStringList{QStringLiteral("&Fechar")} : QStringList{}) << c.name;
}

// The keypad flag counts as no modifier: it is the only modifier case that still clicks. Shift,
// Ctrl and Alt each suppress the cancel button, as do hiding it, disabling it or clearing its
// cancel flag.
INSTANTIATE_TEST_SUITE_P(Cases, CancelButton,
                         ::testing::Values(EscapeCase{"plain", true, true, true, Qt::NoModifier, true},
                                           EscapeCase{"keypad escape", true, true, true, Qt::KeypadModifier, true},
                                           EscapeCase{"hidden", false, true, true, Qt::NoModifier, false},
                                           EscapeCase{"disabled", true, false, true, Qt::NoModifier, false},
                                           EscapeCase{"not the cancel button", true, true, false, Qt::NoModifier,
                                                      false},
                                           EscapeCase{"shift", true, true, true, Qt::ShiftModifier, false},
                                           EscapeCase{"ctrl", true, true, true, Qt::ControlModifier, false},
                                           EscapeCase{"alt", true, true, true, Qt::AltModifier, false}));

// A control that takes every key it gets, like the data grid.
class KeyEater : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    // Key codes in arrival order, so the test can tell whether Escape reached this control at all.
    QList<int> keys;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Accepting every key means nothing propagates to the parent. Any click of the cancel
        // button must therefore have been decided before this control saw the key.
        keys << event->key();
        event->accept();
    }
};

TEST(CancelButton, TakesEscapeBeforeTheFocusedControlUnlessTheControlClaimsIt)
{
    // Each pass builds its own application and form, so the claiming pass starts from no recorded
    // clicks or keys. Unclaimed, Escape clicks "&Fechar" and never reaches the eater. Claimed, the
    // eater gets Escape and no button is clicked.
    for (const bool claims : {false, true}) {
        TApplication application;
        KioskLikeForm k;
        auto *eater = new KeyEater(k.form.get());
        eater->setGeometry(0, 0, 100, 20);
        toolkit::setWantsDialogKeys(eater, claims);
        k.showActive();
        eater->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), eater);
        QTest::keyClick(eater, Qt::Key_Escape);
        EXPECT_EQ(k.clicks, claims ? QStringList{} : QStringList{QStringLiteral("&Fechar")});
        EXPECT_EQ(eater->keys, claims ? QList<int>{Qt::Key_Escape} : QList<int>{});
        // Keys that are not dialog keys always reach the control.
        QTest::keyClick(eater, Qt::Key_A);
        EXPECT_TRUE(eater->keys.contains(Qt::Key_A));
    }
}

// Escape pressed in the grid runs the cancel button's handler. Its Exception must arrive at
// OnException with its message rather than leave keyClick, so reported holds exactly that one
// message.
TEST(CancelButton, AnExceptionFromItsHandlerGoesToTheHook)
{
    TApplication application;
    QStringList reported;
    application.OnException = [&](QObject *, Exception &e) { reported << e.Message; };
    KioskLikeForm k;
    k.close->OnClick = [](QObject *) { throw Exception(QStringLiteral("falhou ao fechar")); };
    k.showActive();
    QTest::keyClick(k.grid, Qt::Key_Escape);
    EXPECT_EQ(reported, QStringList{QStringLiteral("falhou ao fechar")});
}

// --------------------------------------------------------------- access keys

struct AccessKeyCase {
    // The caption picks the button, key is the letter pressed with Alt, hidden and disabled are
    // applied to that button, and clicks says whether it must fire.
    const char *caption;
    Qt::Key key;
    bool hidden;
    bool disabled;
    bool clicks;
};

class AccessKey : public ::testing::TestWithParam<AccessKeyCase> {};

TEST_P(AccessKey, AltAndTheLetterClicksTheVisibleEnabledButton)
{
    TApplication application;
    KioskLikeForm k;
    const AccessKeyCase &c = GetParam();
    TBitBtn *target = nullptr;
    // Captions are unique on this form, so at most one button matches; the ASSERT catches a
    // caption with no button.
    for (TBitBtn *b : {k.print, k.close, k.reset, k.priority})
        if (b->Caption() == QString::fromUtf8(c.caption))
            target = b;
    ASSERT_NE(target, nullptr);
    target->setVisible(!c.hidden);
    target->setEnabled(!c.disabled);
    k.showActive();
    k.grid->setFocus();
    QTest::keyClick(k.grid, c.key, Qt::AltModifier);
    EXPECT_EQ(k.clicks, c.clicks ? QStringList{target->Caption()} : QStringList{});
    // Confirms Qt reads the same letter from the & marker as the case's key, so a mistyped case
    // cannot pass by accident.
    EXPECT_EQ(QKeySequence::mnemonic(target->Caption()), QKeySequence(Qt::ALT | c.key));
}

// Only visible, enabled buttons answer: hidden "&Fechar", hidden "&Zerar Painel" and disabled
// "&Zerar Painel" all expect no click.
INSTANTIATE_TEST_SUITE_P(Buttons, AccessKey,
                         ::testing::Values(AccessKeyCase{"&Imprimir", Qt::Key_I, false, false, true},
                                           AccessKeyCase{"&Prioridade", Qt::Key_P, false, false, true},
                                           AccessKeyCase{"&Fechar", Qt::Key_F, true, false, false},
                                           AccessKeyCase{"&Zerar Painel", Qt::Key_Z, true, false, false},
                                           AccessKeyCase{"&Zerar Painel", Qt::Key_Z, false, true, false}));

TEST(AccessKey, TheLetterIsUnderlined)
{
    TApplication application;
    TForm form(nullptr);
    // Both buttons have the same size and text apart from the marker. Any pixel difference between
    // their images therefore comes from how the marker is drawn.
    auto *marked = new TBitBtn(&form);
    marked->setCaption(QStringLiteral("&Imprimir"));
    marked->SetBounds(0, 0, 105, 60);
    auto *plain = new TBitBtn(&form);
    plain->setCaption(QStringLiteral("Imprimir"));
    plain->SetBounds(0, 70, 105, 60);
    form.setClientWidth(120);
    form.setClientHeight(140);
    form.Show();
    // Same button, same text: the only difference drawn is the underline.
    const QImage a = marked->grab().toImage();
    const QImage b = plain->grab().toImage();
    ASSERT_EQ(a.size(), b.size());
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            differing += a.pixel(x, y) != b.pixel(x, y);
    EXPECT_GT(differing, 0);
    EXPECT_EQ(marked->text().count(QLatin1Char('&')), 1) << "the caption keeps its marker";
}

// Enter in the grid clicks priority, the default button. Enter with print focused clicks print
// instead, so the expected list is priority then print, in that order.
TEST(DefaultButton, EnterClicksTheDefaultButtonUnlessAButtonHasTheFocus)
{
    TApplication application;
    KioskLikeForm k;
    k.priority->setDefault(true);
    k.showActive();
    k.grid->setFocus();
    QTest::keyClick(k.grid, Qt::Key_Return);
    k.print->setFocus();
    QTest::keyClick(k.print, Qt::Key_Return);
    EXPECT_EQ(k.clicks, (QStringList{QStringLiteral("&Prioridade"), QStringLiteral("&Imprimir")}));
}

TEST(Glyph, TheCornerColourIsTransparentAndTheSecondImageIsTheDisabledOne)
{
    TApplication application;
    TForm form(nullptr);
    auto *button = new TBitBtn(&form);
    // Two 18 x 18 images side by side on an olive background: red, then grey.
    QImage bitmap(36, 18, QImage::Format_RGB32);
    bitmap.fill(QColor(128, 128, 0));
    for (int y = 5; y < 13; ++y)
        for (int x = 5; x < 13; ++x) {
            bitmap.setPixelColor(x, y, QColor(255, 0, 0));
            bitmap.setPixelColor(x + 18, y, QColor(128, 128, 128));
        }
    button->setGlyph(QPixmap::fromImage(bitmap), 2);
    EXPECT_EQ(button->iconSize(), QSize(18, 18));
    const QImage normal = button->Glyph().pixmap(18, 18, QIcon::Normal).toImage();
    const QImage disabled = button->Glyph().pixmap(18, 18, QIcon::Disabled).toImage();
    // Pixel (0,0) is olive, the corner colour, so it must come out transparent. (8,8) is inside
    // the square, and (17,17) is olive again in the disabled image.
    EXPECT_EQ(qAlpha(normal.pixel(0, 0)), 0) << "the olive background is transparent";
    EXPECT_EQ(QColor(normal.pixel(8, 8)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(disabled.pixel(8, 8)), QColor(128, 128, 128));
    EXPECT_EQ(qAlpha(disabled.pixel(17, 17)), 0);
}

TEST(Glyph, TheRetryKindShowsGreenArrows)
{
    TApplication application;
    TForm form(nullptr);
    auto *button = new TBitBtn(&form);
    button->setCaption(QStringLiteral("&Zerar Painel"));
    button->setKind(bkRetry);
    EXPECT_EQ(button->Caption(), QStringLiteral("&Zerar Painel")) << "the kind leaves the caption alone";
    // Setting the kind leaves the caption and a modal result of mrNone untouched.
    EXPECT_EQ(button->ModalResult(), mrNone);
    const QImage glyph = button->Glyph().pixmap(18, 18).toImage();
    int green = 0;
    for (int y = 0; y < glyph.height(); ++y)
        for (int x = 0; x < glyph.width(); ++x) {
            const QColor c = glyph.pixelColor(x, y);
            // Counts clearly opaque pixels whose green is more than twice both red and blue. More
            // than 20 such pixels means the glyph visibly draws green.
            green += c.alpha() > 128 && c.green() > 2 * c.red() && c.green() > 2 * c.blue();
        }
    EXPECT_GT(green, 20);
}

// ----------------------------------------------------------------- check box

struct TickCase {
    // initially is the tick before the call, set is the value passed to setChecked, and clicks is
    // how many times OnClick must run.
    bool initially;
    bool set;
    int clicks;
};

class CheckBoxTick : public ::testing::TestWithParam<TickCase> {};

TEST_P(CheckBoxTick, ChangingTheTickByProgramFiresOnClick)
{
    TApplication application;
    TForm form(nullptr);
    auto *box = new TCheckBox(&form);
    // The qualified call sets the starting tick through QCheckBox itself, so TCheckBox's own
    // setChecked is only exercised by the call under test.
    box->QCheckBox::setChecked(GetParam().initially);
    int clicks = 0;
    // Starts as the opposite of the target, so a handler that read the old tick would leave it
    // wrong and fail the check below.
    bool seenChecked = !GetParam().set;
    box->OnClick = [&](QObject *) {
        ++clicks;
        seenChecked = box->Checked();
    };
    box->setChecked(GetParam().set);
    EXPECT_EQ(clicks, GetParam().clicks);
    EXPECT_EQ(box->Checked(), GetParam().set);
    if (clicks) {
        EXPECT_EQ(seenChecked, GetParam().set) << "the handler sees the new tick";
    }
}

// A change in either direction fires once; setting the tick it already has fires nothing.
INSTANTIATE_TEST_SUITE_P(Ticks, CheckBoxTick,
                         ::testing::Values(TickCase{false, true, 1}, TickCase{true, false, 1}, TickCase{true, true, 0},
                                           TickCase{false, false, 0}));

TEST(CheckBox, AUserClickTogglesAndFiresOnClickOnce)
{
    TApplication application;
    KioskLikeForm k;
    int clicks = 0;
    k.check->OnClick = [&](QObject *) { ++clicks; };
    k.showActive();
    // x = 6 at half the height lands on the indicator. The following Space with focus toggles it
    // back, giving two clicks and an unticked box.
    QTest::mouseClick(k.check, Qt::LeftButton, {}, QPoint(6, k.check->height() / 2));
    EXPECT_TRUE(k.check->Checked());
    k.check->setFocus();
    QTest::keyClick(k.check, Qt::Key_Space);
    EXPECT_FALSE(k.check->Checked());
    EXPECT_EQ(clicks, 2);
}

TEST(CheckBox, AFailingHandlerPropagatesToTheProgramAndIsReportedFromTheUser)
{
    TApplication application;
    QStringList reported;
    application.OnException = [&](QObject *, Exception &e) { reported << e.Message; };
    KioskLikeForm k;
    k.check->OnClick = [](QObject *) { throw Exception(QStringLiteral("Database not assigned")); };
    // Inside another handler the failure must abandon that handler too.
    EXPECT_THROW(k.check->setChecked(true), Exception);
    EXPECT_TRUE(reported.isEmpty());
    k.showActive();
    QTest::mouseClick(k.check, Qt::LeftButton, {}, QPoint(6, k.check->height() / 2));
    EXPECT_EQ(reported, QStringList{QStringLiteral("Database not assigned")});
}

TEST(CheckBox, TheFlatLookDrawsAPlainSquare)
{
    TApplication application;
    TForm form(nullptr);
    form.setClientWidth(200);
    form.setClientHeight(40);
    auto *box = new TCheckBox(&form);
    box->setCaption(QStringLiteral("Somente Ativos"));
    box->SetBounds(10, 10, 149, 17);
    box->setCtl3D(false);
    box->setChecked(true);
    form.Show();
    const QImage image = box->grab().toImage();
    // The box is 17 high, so the 13 x 13 square spans from y = 2 to 14. The border is sampled at
    // (0,8), the inside at (1,3), and the tick is looked for in x 2 to 11, y 4 to 13.
    const QRect square(0, (box->height() - 13) / 2, 13, 13);
    // Border in the shadow colour, a white inside, the tick in the text colour.
    EXPECT_EQ(QColor(image.pixel(square.left(), square.top() + 6)), ColorToQColor(clBtnShadow));
    EXPECT_EQ(QColor(image.pixel(square.left() + 1, square.top() + 1)), ColorToQColor(clWindow));
    bool tick = false;
    for (int y = square.top() + 2; y < square.bottom(); ++y)
        for (int x = square.left() + 2; x < square.right(); ++x)
            tick |= QColor(image.pixel(x, y)).lightness() < 100;
    EXPECT_TRUE(tick);
}

// --------------------------------------------------------------------- panel

struct PanelClickCase {
    // where names the thing clicked, panelFires says whether the panel's OnClick must run, and
    // otherClick lists the captions clicked elsewhere, joined with "|".
    const char *where;
    bool panelFires;
    const char *otherClick;
};

class PanelClick : public ::testing::TestWithParam<PanelClickCase> {};

TEST_P(PanelClick, FiresOnlyForItsBareSurface)
{
    TApplication application;
    KioskLikeForm k;
    auto *label = new TLabel(k.panel);
    label->setCaption(QStringLiteral("Digite a Chave"));
    label->SetBounds(240, 6, 95, 16);
    int panelClicks = 0;
    k.panel->OnClick = [&](QObject *) { ++panelClicks; };
    QStringList checkClicks;
    k.check->OnClick = [&](QObject *) { checkClicks << QStringLiteral("Somente Ativos"); };
    k.showActive();
    const QString where = QString::fromUtf8(GetParam().where);
    QWidget *target = k.panel;
    // In panel coordinates, x 245 falls between priority's right edge at 224 and the check box at
    // 262. y 55 lies below the check box, which ends at 50, and below the label, which ends at 22.
    QPoint point(245, 55); // between the buttons
    if (where == QLatin1String("button")) {
        target = k.print;
        // Points for the button, the check box and the label are local to each target and fall
        // inside it.
        point = QPoint(50, 30);
    } else if (where == QLatin1String("check box")) {
        target = k.check;
        point = QPoint(6, 8);
    } else if (where == QLatin1String("label")) {
        target = label;
        point = QPoint(10, 8);
    }
    QTest::mouseClick(target, Qt::LeftButton, {}, point);
    EXPECT_EQ(panelClicks, GetParam().panelFires ? 1 : 0) << GetParam().where;
    const QStringList others = k.clicks + checkClicks;
    // A click on the label fires neither the panel nor anything else, so its expected join is
    // empty.
    EXPECT_EQ(others.join('|'), QString::fromUtf8(GetParam().otherClick));
}

INSTANTIATE_TEST_SUITE_P(Places, PanelClick,
                         ::testing::Values(PanelClickCase{"bare strip", true, ""},
                                           PanelClickCase{"button", false, "&Imprimir"},
                                           PanelClickCase{"check box", false, "Somente Ativos"},
                                           PanelClickCase{"label", false, ""}));

TEST(Panel, PaintsItsColourAndBevels)
{
    TApplication application;
    TForm form(nullptr);
    form.setClientWidth(250);
    form.setClientHeight(90);
    auto *outerRaised = new TPanel(&form);
    outerRaised->SetBounds(0, 0, 120, 54);
    // TColor keeps red in the low byte: 0xF2E4BF gives red 0xBF = 191, green 0xE4 = 228, blue 0xF2
    // = 242, as the centre pixel expects.
    outerRaised->setColor(TColor(0xF2E4BF));
    auto *mixed = new TPanel(&form);
    mixed->SetBounds(125, 0, 120, 54);
    mixed->setBevelOuter(bvLowered);
    mixed->setBevelInner(bvRaised);
    form.Show();
    const QImage a = outerRaised->grab().toImage();
    EXPECT_EQ(QColor(a.pixel(60, 27)), QColor(191, 228, 242));
    // The default raised outer bevel puts the highlight at the top-left pixel and the shadow at
    // the last one, (119,53).
    EXPECT_EQ(QColor(a.pixel(0, 0)), ColorToQColor(clBtnHighlight));
    EXPECT_EQ(QColor(a.pixel(119, 53)), ColorToQColor(clBtnShadow));
    const QImage b = mixed->grab().toImage();
    // A lowered outer bevel shows the shadow at (0,0), and the raised inner one shows the
    // highlight one pixel in, at (1,1).
    EXPECT_EQ(QColor(b.pixel(0, 0)), ColorToQColor(clBtnShadow));
    EXPECT_EQ(QColor(b.pixel(1, 1)), ColorToQColor(clBtnHighlight));
    EXPECT_EQ(QColor(b.pixel(118, 52)), ColorToQColor(clBtnShadow));
    // Each of the two bevels takes one pixel per side, so 120 x 54 leaves (2, 2, 116, 50) for
    // aligned children.
    EXPECT_EQ(mixed->alignRect(), QRect(2, 2, 116, 50));
}

// ------------------------------------------------------- alignment and frame

TEST(Form, AlignedControlsShareTheClientAreaAndFollowMaximising)
{
    TApplication application;
    KioskLikeForm k;
    k.form->setClientHeight(744);
    k.form->setLeft(0);
    k.form->setTop(108);
    k.showActive();
    // With a client height of 744, the bottom-aligned panel starts at 744 - 73 = 671, and the
    // client-aligned grid takes rows 0 to 670.
    EXPECT_EQ(k.panel->geometry(), QRect(0, 671, 696, 73));
    EXPECT_EQ(k.grid->geometry(), QRect(0, 0, 696, 671));
    k.close->hide();
    k.reset->hide();
    k.form->setWindowState(wsMaximized);
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    // Maximising is asynchronous, so this polls for up to 50 x 10 ms until the frame matches the
    // screen's available size.
    for (int i = 0; i < 50 && k.form->frameGeometry().size() != screen; ++i)
        QTest::qWait(10);
    EXPECT_EQ(k.form->frameGeometry().size(), screen) << "the frame fills the screen";
    const QSize client = k.form->size();
    EXPECT_EQ(k.panel->geometry(), QRect(0, client.height() - 73, client.width(), 73));
    EXPECT_EQ(k.grid->geometry(), QRect(0, 0, client.width(), client.height() - 73));
    // The buttons are not anchored to the right, so print keeps its design position of (8,6).
    EXPECT_EQ(k.print->geometry().topLeft(), QPoint(8, 6)) << "controls keep their place from the left";
    EXPECT_EQ(k.form->WindowState(), wsMaximized);
}

TEST(Form, ADialogFrameHasAFixedSizeAndOnlyACloseBox)
{
    TApplication application;
    TForm form(nullptr);
    form.setBorderStyle(bsDialog);
    form.setClientWidth(250);
    form.setClientHeight(90);
    form.setPosition(poScreenCenter);
    form.setCaption(QStringLiteral("Entre com a Chave"));
    form.Show();
    EXPECT_EQ(form.size(), QSize(250, 90));
    // Equal minimum and maximum sizes mean the dialog border lets nobody resize the form.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Entre com a Chave"));
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    const QPoint formCentre = form.frameGeometry().center();
    // The screen and form centres may differ by rounding, so up to 2 pixels in Manhattan distance
    // are allowed.
    EXPECT_LE((screenCentre - formCentre).manhattanLength(), 2);
}

// -------------------------------------------------------------- modal forms

struct ModalCase {
    // how names the way the dialog is closed, and expected is the result ShowModal must return.
    const char *how;
    TModalResult expected;
};

class ModalForm : public ::testing::TestWithParam<ModalCase> {};

TEST_P(ModalForm, EndsWithTheResultOfHowItWasClosed)
{
    TApplication application;
    auto dialog = std::make_unique<TForm>(nullptr);
    dialog->setBorderStyle(bsDialog);
    dialog->setClientWidth(250);
    dialog->setClientHeight(90);
    auto *edit = new TMaskEdit(dialog.get());
    edit->SetBounds(8, 23, 233, 22);
    edit->setPasswordChar(QLatin1Char('*'));
    auto *ok = new TBitBtn(dialog.get());
    ok->setCaption(QStringLiteral("&Ok"));
    ok->setModalResult(mrOk);
    ok->SetBounds(31, 60, 184, 25);
    auto *no = new TBitBtn(dialog.get());
    // This button has no caption but is the cancel button, so Escape must end the dialog with its
    // mrNo.
    no->setModalResult(mrNo);
    no->setCancel(true);
    no->SetBounds(0, 0, 20, 20);
    dialog->Create();
    const QString how = QString::fromUtf8(GetParam().how);
    bool handlerRan = false;
    ok->OnClick = [&](QObject *) { handlerRan = true; };
    dialog->OnActivate = [&](QObject *) {
        // Posting the actions from OnActivate makes them run inside the loop ShowModal starts,
        // once the dialog is really showing.
        QTimer::singleShot(0, [&] {
            ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
            QTest::keyClicks(edit, QStringLiteral("chave"));
            if (how == QLatin1String("button"))
                QTest::mouseClick(ok, Qt::LeftButton);
            else if (how == QLatin1String("access key"))
                QTest::keyClick(edit, Qt::Key_O, Qt::AltModifier);
            else if (how == QLatin1String("close box"))
                dialog->close();
            else if (how == QLatin1String("escape"))
                QTest::keyClick(edit, Qt::Key_Escape);
        });
    };
    QTimer watchdog; // a failure must not hang the modal loop
    // If an action never closes the dialog, mrAbort ends the loop after 5 s, and the result check
    // fails instead of the test hanging.
    QObject::connect(&watchdog, &QTimer::timeout, [&] { dialog->setModalResult(mrAbort); });
    watchdog.start(5000);
    const TModalResult result = dialog->ShowModal();
    // The four paths give: the Ok button or Alt+O from "&Ok" yield mrOk, the close box yields
    // mrCancel, and Escape yields the cancel button's mrNo.
    EXPECT_EQ(result, GetParam().expected);
    EXPECT_FALSE(dialog->isVisible());
    // Text still holds "chave" after the dialog closes, while the display masks each of its five
    // characters with the password char.
    EXPECT_EQ(edit->Text(), QStringLiteral("chave")) << "the text stays readable after closing";
    EXPECT_EQ(edit->displayText(), QStringLiteral("*****"));
    if (how == QLatin1String("button")) {
        EXPECT_TRUE(handlerRan) << "OnClick runs before the modal loop ends";
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, ModalForm,
                         ::testing::Values(ModalCase{"button", mrOk}, ModalCase{"access key", mrOk},
                                           ModalCase{"close box", mrCancel}, ModalCase{"escape", mrNo}));

TEST(Form, ActivationFiresWhenTheFocusComesBackFromAnotherFormButNotFromAMessageBox)
{
    TApplication application;
    toolkit::MessageBoxRecorder boxes;
    KioskLikeForm k;
    int activations = 0;
    k.form->OnActivate = [&](QObject *) { ++activations; };
    k.showActive();
    // Only the first activation counts here. A message box shown in front of the form and then
    // gone must not add a second one.
    EXPECT_EQ(activations, 1);
    MessageDlg(QStringLiteral("Aviso qualquer"), mtWarning, mbOK);
    EXPECT_EQ(activations, 1);
    auto *dialog = toolkit::create<TForm>(k.form.get());
    dialog->setClientWidth(100);
    dialog->setClientHeight(50);
    // A modal child, owned by the form, ends itself with mrOk as soon as it activates. Focus
    // coming back from it is what raises activations to 2.
    dialog->OnActivate = [&](QObject *) { QTimer::singleShot(0, [dialog] { dialog->setModalResult(mrOk); }); };
    EXPECT_EQ(dialog->ShowModal(), mrOk);
    EXPECT_EQ(activations, 2);
    EXPECT_EQ(application.ActiveForm(), k.form.get());
}

TEST(Form, AFormOwnedByAnotherObjectGoesWithIt)
{
    TApplication application;
    auto owner = std::make_unique<QObject>();
    // The owner is a plain QObject, yet the form is still a top-level window, and deleting the
    // owner destroys it, which the QPointer shows by turning null.
    QPointer<TForm> form = toolkit::create<TForm>(owner.get());
    EXPECT_EQ(form->Owner(), owner.get());
    EXPECT_TRUE(form->isWindow());
    owner.reset();
    EXPECT_TRUE(form.isNull());
}

// ----------------------------------------------------------------- tab order

TEST(Form, TheDesignedTabOrderGivesTheFocusChainAndTheFirstFocus)
{
    TApplication application;
    KioskLikeForm k;
    k.showActive();
    // The chain follows the nested orders: the panel at 0 comes before the grid at 1, and inside
    // the panel the buttons and box follow their own numbers. The first focus goes to print, and
    // Tab moves from print to close.
    const QList<QWidget *> chain = toolkit::applyTabOrder(k.form.get());
    const QList<QWidget *> expected = {k.print, k.close, k.check, k.reset, k.priority, k.grid};
    EXPECT_EQ(chain, expected);
    EXPECT_EQ(k.form->focusWidget(), k.print);
    QTest::keyClick(k.print, Qt::Key_Tab);
    EXPECT_EQ(k.form->focusWidget(), k.close);
}

} // namespace
