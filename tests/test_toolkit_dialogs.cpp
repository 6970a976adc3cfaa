// Message boxes: kinds, captions, buttons, default buttons and answers, the
// recorder that stands in for them, and a real box in Portuguese.

#include "test_toolkit_printers.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Forms.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Pairs a message kind with the caption its box must carry. The mtCustom case relies on the empty
// caption to expect the application's title instead.
struct KindCase {
    TMsgDlgType kind;
    const char *caption; // empty: the application title
};

class MessageKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(MessageKind, CarriesTheStandardCaptionOfItsKind)
{
    TApplication application;
    // The recorder catches the box instead of showing it, so nothing waits for a click and no
    // event loop is needed.
    toolkit::MessageBoxRecorder boxes;
    MessageDlg(QStringLiteral("texto"), GetParam().kind, mbOK);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    // The caption's first byte chooses the expectation. For mtCustom the string is empty, so the
    // expected caption is application.Title(); otherwise it is the UTF-8 caption, e.g.
    // "Informação".
    const QString expected = *GetParam().caption ? QString::fromUtf8(GetParam().caption) : application.Title();
    EXPECT_EQ(boxes.boxes()[0].caption, expected);
    EXPECT_EQ(boxes.boxes()[0].kind, GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(Kinds, MessageKind,
                         ::testing::Values(KindCase{mtWarning, "Aviso"}, KindCase{mtError, "Erro"},
                                           KindCase{mtInformation, "Informação"},
                                           KindCase{mtConfirmation, "Confirmação"}, KindCase{mtCustom, ""}));

// One way of opening a box: show calls either MessageDlg or Application->MessageBox. Both are
// recorded with the same TMsgDlgButtons and TMsgDlgBtn values, so one case type checks both APIs.
struct ButtonsCase {
    const char *name;
    std::function<int()> show;
    TMsgDlgButtons buttons;
    TMsgDlgBtn defaultButton;
    int unanswered; // the result when the recorder is given no answer
};

class MessageButtons : public ::testing::TestWithParam<ButtonsCase> {};

TEST_P(MessageButtons, OffersTheButtonsAndAnswersWithTheDefaultOne)
{
    TApplication application;
    toolkit::MessageBoxRecorder boxes;
    // With no queued answer, the recorder answers with the default button. show() then returns
    // that button's result in the calling API's own codes: mrYes for MessageDlg, IDYES for
    // MessageBox.
    EXPECT_EQ(GetParam().show(), GetParam().unanswered) << GetParam().name;
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].buttons, GetParam().buttons);
    EXPECT_EQ(boxes.boxes()[0].defaultButton, GetParam().defaultButton);
}

// MB_ flags map onto the same button sets as MessageDlg's. MB_DEFBUTTON2 moves the default to the
// second button, so that Yes/No box defaults to mbNo and answers IDNO; without it the first
// button, Yes or OK, is the default.
INSTANTIATE_TEST_SUITE_P(
    Sets, MessageButtons,
    ::testing::Values(
        ButtonsCase{"warning OK", [] { return MessageDlg("x", mtWarning, mbOK); }, mbOK, mbOK, mrOk},
        ButtonsCase{"confirmation Yes/No", [] { return MessageDlg("x", mtConfirmation, mbYesNo); }, mbYesNo, mbYes,
                    mrYes},
        ButtonsCase{"confirmation OK/Cancel", [] { return MessageDlg("x", mtConfirmation, mbOKCancel); }, mbOKCancel,
                    mbOK, mrOk},
        ButtonsCase{"plain OK", [] { return Application->MessageBox("x", "", MB_OK); }, mbOK, mbOK, IDOK},
        ButtonsCase{"plain Yes/No", [] { return Application->MessageBox("x", "t", MB_YESNO); }, mbYesNo, mbYes, IDYES},
        ButtonsCase{"Yes/No, No default", [] { return Application->MessageBox("x", "t", MB_YESNO | MB_DEFBUTTON2); },
                    mbYesNo, mbNo, IDNO},
        ButtonsCase{"OK/Cancel", [] { return Application->MessageBox("x", "t", MB_OKCANCEL); }, mbOKCancel, mbOK,
                    IDOK}));

TEST(MessageBoxRecorder, AnswersFromItsQueueAndRecordsEveryBox)
{
    TApplication application;
    toolkit::MessageBoxRecorder boxes;
    // Queued answers are used in order: the Yes/No box gets mrNo and the OK/Cancel box gets
    // mrCancel. The ShowMessage after them is still recorded.
    boxes.answer({mrNo, mrCancel});
    EXPECT_EQ(MessageDlg(QStringLiteral("Você gostaria realmente ZERAR as senhas?"), mtConfirmation, mbYesNo), mrNo);
    EXPECT_EQ(MessageDlg(QStringLiteral("Delete record?"), mtConfirmation, mbOKCancel), mrCancel);
    ShowMessage(QStringLiteral("Não foi possivel a abertura do banco de dados: fatura"));
    EXPECT_EQ(boxes.texts(),
              (QStringList{QStringLiteral("Você gostaria realmente ZERAR as senhas?"), QStringLiteral("Delete record?"),
                           QStringLiteral("Não foi possivel a abertura do banco de dados: fatura")}));
    // ShowMessage records as mtCustom, so, as in the mtCustom kind case, its caption is the
    // application's title.
    EXPECT_EQ(boxes.boxes()[2].kind, mtCustom);
    EXPECT_EQ(boxes.boxes()[2].caption, application.Title());
}

TEST(MessageBoxRecorder, NestsAndRestoresThePreviousOne)
{
    TApplication application;
    toolkit::MessageBoxRecorder outer;
    {
        // While inner exists it alone takes the boxes. After it is destroyed outer takes them
        // again, so "dentro" appears only in inner and "fora" only in outer.
        toolkit::MessageBoxRecorder inner;
        inner.answer(mrNo);
        EXPECT_EQ(MessageDlg("dentro", mtConfirmation, mbYesNo), mrNo);
        EXPECT_EQ(inner.texts(), QStringList{"dentro"});
    }
    MessageDlg("fora", mtWarning, mbOK);
    EXPECT_EQ(outer.texts(), QStringList{"fora"});
}

struct LineCase {
    const char *given;
    const char *shown;
};

// Each \r, \r\n or \n becomes one \n. So "a\r\rb" keeps two breaks, a leading \r also becomes \n,
// and empty text stays empty.
class MessageLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(MessageLines, ShowEachSeparatorAsALineBreak)
{
    EXPECT_EQ(toolkit::displayText(QString::fromUtf8(GetParam().given)), QString::fromUtf8(GetParam().shown));
}

INSTANTIATE_TEST_SUITE_P(Separators, MessageLines,
                         ::testing::Values(LineCase{"a\rb", "a\nb"}, LineCase{"a\r\nb", "a\nb"},
                                           LineCase{"a\nb", "a\nb"}, LineCase{"a\r\rb", "a\n\nb"},
                                           LineCase{"\r12 - x", "\n12 - x"}, LineCase{"", ""}));

// A real box, answered by clicking its button.
TEST(RealMessageBox, ShowsThePortugueseButtonsTheCaptionAndTheLines)
{
    TApplication application;
    // No recorder is made here, so MessageDlg shows a real QMessageBox and waits in its modal
    // loop.
    application.Initialize();
    QString title, text;
    QStringList buttons;
    QString defaultText;
    // The zero-time single shot runs once the box's modal loop processes events, so
    // activeModalWidget is the box. Clicking No ends that loop and lets MessageDlg return.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        for (QAbstractButton *b : box->buttons())
            buttons << b->text();
        if (box->defaultButton())
            defaultText = box->defaultButton()->text();
        QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
    });
    const int result =
        MessageDlg(QStringLiteral("Erro não controlado!\rFavor anotar o código do erro"), mtConfirmation, mbYesNo);
    EXPECT_EQ(result, mrNo);
    EXPECT_EQ(title, QStringLiteral("Confirmação"));
    EXPECT_EQ(text, QStringLiteral("Erro não controlado!\nFavor anotar o código do erro"));
    // Sorting makes the check independent of the order in which the style lays the buttons out.
    // The & in each label marks its keyboard accelerator.
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("&Não"), QStringLiteral("&Sim")}));
    EXPECT_EQ(defaultText, QStringLiteral("&Sim"));
}

// A box for a kiosk where nobody may answer: OK only, and it goes by itself.
TEST(RealMessageBox, ATimedBoxClosesByItself)
{
    TApplication application;
    application.Initialize();
    QStringList buttons;
    QTimer::singleShot(0, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            for (QAbstractButton *b : box->buttons())
                buttons << b->text();
    });
    QTimer watchdog;
    // If MessageDlgTimed never returns, qFatal ends the process after 10 s, so a box that stays
    // open fails the run instead of hanging it.
    QObject::connect(&watchdog, &QTimer::timeout, [] { qFatal("the timed box did not close by itself"); });
    watchdog.start(10000);
    // The box closes 50 ms after it opens with no click. The single shot only collects its
    // buttons, and afterwards no modal widget may remain.
    MessageDlgTimed(QStringLiteral("Sem conexão"), mtWarning, std::chrono::milliseconds(50));
    EXPECT_EQ(buttons, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Unattended, every box goes by itself, answered as Escape answers it: a
// question is never answered Yes by nobody. A box with a time of its own
// keeps it.
struct UnattendedCase {
    TMsgDlgButtons buttons;
    int answer;
};

class UnattendedBox : public ::testing::TestWithParam<UnattendedCase> {};

TEST_P(UnattendedBox, ClosesByItselfWithItsEscapeButton)
{
    TApplication application;
    application.Initialize();
    // Turns on a 50 ms closing time for every box. It is set back to zero right after the call, so
    // later tests see ordinary boxes.
    toolkit::setUnattendedBoxes(std::chrono::milliseconds(50));
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, [] { qFatal("the unattended box did not close by itself"); });
    watchdog.start(10000);
    // Even as an mtError question, the box answers as Escape would: No for Yes/No, Cancel for
    // OK/Cancel, and OK when OK is the only button.
    const int answer = MessageDlg(QStringLiteral("Deseja Encerrar o sistema?"), mtError, GetParam().buttons);
    toolkit::setUnattendedBoxes(std::chrono::milliseconds(0));
    EXPECT_EQ(answer, GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(Buttons, UnattendedBox,
                         ::testing::Values(UnattendedCase{mbYesNo, mrNo}, UnattendedCase{mbOKCancel, mrCancel},
                                           UnattendedCase{mbOK, mrOk}));

// No box is shown; only the recorded closeAfter is checked. A timed box keeps its own 10 s over
// the 30 s unattended time, a plain box gets 30 s, and after setting zero a box gets no time.
TEST(UnattendedBoxes, LeaveABoxWithATimeOfItsOwnAndStopWhenTurnedOff)
{
    toolkit::MessageBoxRecorder boxes;
    toolkit::setUnattendedBoxes(std::chrono::seconds(30));
    MessageDlgTimed(QStringLiteral("Sem conexão"), mtWarning, std::chrono::seconds(10));
    MessageDlg(QStringLiteral("Aviso"), mtWarning, mbOK);
    toolkit::setUnattendedBoxes(std::chrono::milliseconds(0));
    MessageDlg(QStringLiteral("Aviso"), mtWarning, mbOK);
    ASSERT_EQ(boxes.boxes().size(), 3u);
    EXPECT_EQ(boxes.boxes()[0].closeAfter, std::chrono::seconds(10));
    EXPECT_EQ(boxes.boxes()[1].closeAfter, std::chrono::seconds(30));
    EXPECT_EQ(boxes.boxes()[2].closeAfter.count(), 0);
}

TEST(RealMessageBox, KeepsATerminateRequestWaitingUntilItCloses)
{
    static TForm *Main = nullptr;
    TApplication application;
    application.CreateForm(Main);
    Main->setClientWidth(100);
    Main->setClientHeight(50);
    bool terminatedWhileOpen = true;
    int answer = 0;
    // The nested single shots fix the order of events. Terminate is requested first, then
    // MessageDlg opens its box, the next zero shot finds the box, and 20 ms later Terminated is
    // read while the box is still open, before OK is clicked.
    Main->OnActivate = [&](QObject *) {
        QTimer::singleShot(0, [&] {
            Application->Terminate();
            QTimer::singleShot(0, [&] {
                auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                ASSERT_NE(box, nullptr);
                QTimer::singleShot(20, [&, box] {
                    terminatedWhileOpen = Application->Terminated();
                    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
                });
            });
            answer = MessageDlg(QStringLiteral("O servidor foi desligado"), mtWarning, mbOK);
        });
    };
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, [] { qFatal("the event loop did not end"); });
    watchdog.start(10000);
    application.Run();
    // A terminate request made before the box opened must not show as Terminated while the box
    // waits, yet it still ends Run once the box closes with mrOk.
    EXPECT_FALSE(terminatedWhileOpen);
    EXPECT_EQ(answer, mrOk);
    EXPECT_TRUE(application.Terminated());
}

} // namespace
