// Start-up and shutdown: the title rule, two-phase module creation with its
// process-wide references, failures while creating, the event loop and what a
// terminate request means, the exception hook, release in reverse order.

#include "sanitizer/ExpectedLeaks.h"
#include "test_toolkit_printers.h"
#include "toolkit/Buttons.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Forms.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace {

// Shared by every test. SetUp clears it; each build, create and release of a TStep appends a line,
// and tests compare the whole list with an expected one, so any extra or missing line fails the
// test.
QStringList g_log;

// Four modules in a fixed order: two forms around two data modules, like the
// kiosk's window, connection module, data module and dialog.
template <class Base, int N>
class TStep;
using TFirst = TStep<TForm, 0>;
using TSecond = TStep<TDataModule, 1>;
using TThird = TStep<TDataModule, 2>;
using TFourth = TStep<TForm, 3>;
// Process-wide references that CreateForm fills. reachable() reads them, and TearDown expects all
// four to be null again once the application that owned the modules is gone.
TFirst *First = nullptr;
TSecond *Second = nullptr;
TThird *Third = nullptr;
TFourth *Fourth = nullptr;

// Indexed by the TStep template parameter N, so N must stay within 0 to 3.
const std::array<const char *, 4> kNames = {"First", "Second", "Third", "Fourth"};

// Which references can be reached right now, as "1100".
QString reachable()
{
    // The expected logs show, for example, "build Second 1100" while Second is being built: its
    // reference is already set before its components are built, and later ones are not.
    return QStringLiteral("%1%2%3%4").arg(First ? 1 : 0).arg(Second ? 1 : 0).arg(Third ? 1 : 0).arg(Fourth ? 1 : 0);
}

// Base chooses a form or a data module, and N chooses the name used in the log. The destructor's
// log line makes the release order visible to the tests.
template <class Base, int N>
class TStep : public Base {
public:
    explicit TStep(QObject *Owner) : Base(Owner) {}
    ~TStep() override { g_log << QStringLiteral("release %1").arg(kNames[N]); }

    // Per-test behaviour of building the components and of the creation handler.
    static inline std::function<void(TStep *)> onBuild;
    // Each instantiation has its own pair of hooks. Tests set them before creation and resetStep
    // clears them, so one test's behaviour never runs in the next.
    static inline std::function<void(TStep *)> onCreate;

protected:
    // This is the build phase. It logs, gives forms a 320 x 200 client area (ShowCommand checks
    // that size in the normal case), installs the creation handler and only then runs the test's
    // onBuild. onBuild can therefore add controls or handlers, or throw to make the module fail to
    // build.
    void InitializeComponents() override
    {
        g_log << QStringLiteral("build %1 %2").arg(kNames[N], reachable());
        // Data modules have no client size, so this part is compiled only for form bases.
        if constexpr (std::is_base_of_v<TForm, Base>) {
            this->setClientWidth(320);
            this->setClientHeight(200);
        }
        // The line is logged before the test's hook runs, so a hook that throws still leaves its
        // "create" line in the log.
        this->OnCreate = [this](QObject *) {
            g_log << QStringLiteral("create %1 %2").arg(kNames[N], reachable());
            if (onCreate)
                onCreate(this);
        };
        if (onBuild)
            onBuild(this);
    }
};

// The order is fixed, and the tests' expected logs depend on it. The first form created, First,
// becomes the main window.
void createAll()
{
    Application->CreateForm(First);
    Application->CreateForm(Second);
    Application->CreateForm(Third);
    Application->CreateForm(Fourth);
}

// Clears both hooks of one module type.
template <class T>
void resetStep()
{
    T::onBuild = nullptr;
    T::onCreate = nullptr;
}

// Ends a test that would hang: the loop must have ended long before.
class Watchdog {
public:
    // Ten seconds by default. qFatal ends the whole test program, so a loop that never ends fails
    // instead of hanging. The timer can only fire while events are being processed, and it stops
    // when the Watchdog is destroyed.
    explicit Watchdog(int ms = 10000)
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [] { qFatal("the event loop did not end"); });
        m_timer.start(ms);
    }

private:
    QTimer m_timer;
};

// Starts each test from an empty log, empty hooks and no window-mode variable.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_log.clear();
        resetStep<TFirst>();
        resetStep<TSecond>();
        resetStep<TThird>();
        resetStep<TFourth>();
        // ShowCommand sets this variable. Unsetting it keeps one case's window mode from reaching
        // later tests.
        qunsetenv("GUICHE_WINDOW");
    }
    void TearDown() override
    {
        // Clears the log and the hooks again, because many hooks capture a test's locals by
        // reference and must not outlive that test. The check then shows that every module's
        // release emptied its reference.
        SetUp();
        EXPECT_EQ(reachable(), QStringLiteral("0000")) << "references must be emptied with their modules";
    }
};

// -------------------------------------------------------------------- title

struct TitleCase {
    const char *fileName;
    const char *title;
};

class TitleRule : public ::testing::TestWithParam<TitleCase> {};

TEST_P(TitleRule, DerivesTheTitleFromTheExecutableName)
{
    EXPECT_EQ(TApplication::TitleFromFileName(QString::fromUtf8(GetParam().fileName)),
              QString::fromUtf8(GetParam().title));
}

// The cases require the following rule. The directory is dropped, even one with a dot in it, and
// everything from the first dot of the file name is cut off ("a.b.c" gives "a", ".hidden" gives an
// empty title). The first character is kept as it is and the rest is lowered: "/usr/bin/MyApp.bin"
// gives "Myapp", "gUICHE" gives "guiche".
INSTANTIATE_TEST_SUITE_P(FileNames, TitleRule,
                         ::testing::Values(TitleCase{"GUICHE.EXE", "Guiche"}, TitleCase{"guiche", "guiche"},
                                           TitleCase{"a.b.c", "a"}, TitleCase{"/usr/bin/MyApp.bin", "Myapp"},
                                           TitleCase{"/opt/kiosk/GUICHE", "Guiche"},
                                           TitleCase{"/opt/v1.2/Guiche", "Guiche"}, TitleCase{"ÁGUA.EXE", "Água"},
                                           TitleCase{"gUICHE", "guiche"}, TitleCase{".hidden", ""}, TitleCase{"", ""}));

TEST(Title, IsTheRunningExecutablesName)
{
    // The test executable's name starts in lower case, so by the rule above the title keeps that
    // lower case.
    EXPECT_EQ(Application->Title(), QStringLiteral("test_startup"));
}

// ----------------------------------------------------------------- creation

TEST_F(StartupTest, ModulesSeeEarlierReferencesAndThemselvesButNotLaterOnes)
{
    {
        // The application lives in an inner block, so the release lines are already in the log
        // when it is compared below.
        TApplication application;
        toolkit::MessageBoxRecorder boxes;
        createAll();
        EXPECT_EQ(application.MainForm(), First) << "the first form becomes the main window";
        EXPECT_FALSE(First->isVisible()) << "hidden until the loop runs";
        EXPECT_TRUE(First->testAttribute(Qt::WA_WState_Created)) << "its window exists at once";
        EXPECT_FALSE(Fourth->isVisible());
        EXPECT_EQ(Second->parent(), &application) << "modules are owned by the application";
        EXPECT_EQ(First->Owner(), &application);
        EXPECT_TRUE(boxes.boxes().empty());
    }
    // Each module is built and then created before the next one starts. Release then runs in
    // reverse order of creation.
    const QStringList expected = {
        "build First 1000", "create First 1000", "build Second 1100", "create Second 1100",
        "build Third 1110", "create Third 1110", "build Fourth 1111", "create Fourth 1111",
        "release Fourth",   "release Third",     "release Second",    "release First",
    };
    EXPECT_EQ(g_log, expected);
}

// The parameter, 0 to 3, picks which module throws while it is being built.
class FailingModule : public StartupTest, public ::testing::WithParamInterface<int> {};

TEST_P(FailingModule, EmptiesItsReferenceShowsTheErrorAndEndsWithCodeOne)
{
    const int failing = GetParam();
    auto fail = [](const char *name) { throw Exception(QStringLiteral("Falha ao montar %1").arg(name)); };
    switch (failing) {
    case 0: TFirst::onBuild = [&](TFirst *) { fail("First"); }; break;
    case 1: TSecond::onBuild = [&](TSecond *) { fail("Second"); }; break;
    case 2: TThird::onBuild = [&](TThird *) { fail("Third"); }; break;
    case 3: TFourth::onBuild = [&](TFourth *) { fail("Fourth"); }; break;
    }
    int exitCode = -1;
    QString afterFailure;
    {
        TApplication application;
        toolkit::MessageBoxRecorder boxes;
        // Execute runs createAll as its start-up step. A module that fails to build makes it
        // return 1 after one error box showing the exception's message.
        exitCode = application.Execute(createAll);
        afterFailure = reachable();
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].kind, mtError);
        EXPECT_EQ(boxes.boxes()[0].text, QStringLiteral("Falha ao montar %1").arg(kNames[failing]));
        // First exists only when a later module failed. Even then it must not have been shown,
        // since the loop never started.
        if (First && failing > 0) {
            EXPECT_FALSE(First->isVisible()) << "the loop never ran";
        }
    }
    EXPECT_EQ(exitCode, 1);
    // Earlier modules stay, the failed one and later ones are absent.
    QString expectedReachable = QStringLiteral("0000");
    for (int i = 0; i < failing; ++i)
        expectedReachable[i] = QLatin1Char('1');
    EXPECT_EQ(afterFailure, expectedReachable);
    // The half-built module was deleted at once; no creation handler ran for it
    // and nothing was built after it.
    const int failedAt = g_log.indexOf(QRegularExpression(QStringLiteral("^build %1 .*").arg(kNames[failing])));
    ASSERT_GE(failedAt, 0);
    EXPECT_EQ(g_log.value(failedAt + 1), QStringLiteral("release %1").arg(kNames[failing]));
    // Nothing is built after the failure.
    for (int later = failing + 1; later < 4; ++later)
        EXPECT_FALSE(g_log.join('|').contains(QStringLiteral("build %1").arg(kNames[later])));
}

INSTANTIATE_TEST_SUITE_P(EachModule, FailingModule, ::testing::Range(0, 4));

TEST_F(StartupTest, AnExceptionFromADataModulesCreationHandlerIsReportedAndCreationGoesOn)
{
    // A throwing creation handler does not stop start-up. The exception goes to OnException with
    // the module as sender, Third and Fourth are still created, and no box appears because the
    // hook handles it.
    TSecond::onCreate = [](TSecond *) { throw Exception(QStringLiteral("Falha no DataModuleCreate")); };
    QStringList reported;
    QObject *reportedSender = nullptr;
    {
        TApplication application;
        toolkit::MessageBoxRecorder boxes;
        application.OnException = [&](QObject *sender, Exception &e) {
            reported << e.Message;
            reportedSender = sender;
        };
        createAll();
        EXPECT_EQ(reachable(), QStringLiteral("1111"));
        EXPECT_EQ(reportedSender, Second);
        EXPECT_TRUE(boxes.boxes().empty()) << "the hook decides what is shown";
    }
    EXPECT_EQ(reported, QStringList{QStringLiteral("Falha no DataModuleCreate")});
}

// ------------------------------------------------------------ loop and quit

TEST_F(StartupTest, ATerminateRequestDuringStartUpStillShowsAndActivatesTheMainWindow)
{
    Watchdog watchdog;
    // Terminate only requests the end. The handler still shows its box and finishes, the remaining
    // modules are still built, and the main window is shown and activated (visible=1) before the
    // loop ends with code 0.
    TSecond::onCreate = [](TSecond *) {
        Application->Terminate();
        MessageDlg(QStringLiteral("Não foi possivel a abertura do banco de dados: fatura"), mtCustom, mbOK);
        g_log << QStringLiteral("handler ran to its end");
    };
    TFirst::onBuild = [](TFirst *form) {
        form->OnActivate = [form](QObject *) {
            g_log << QStringLiteral("activate First visible=%1").arg(form->isVisible());
        };
    };
    int exitCode = -1;
    {
        TApplication application;
        toolkit::MessageBoxRecorder boxes;
        exitCode = application.Execute(createAll);
        EXPECT_TRUE(application.Terminated());
        EXPECT_EQ(boxes.boxes().size(), 1u);
    }
    EXPECT_EQ(exitCode, 0);
    const QStringList expected = {
        "build First 1000", "create First 1000", "build Second 1100", "create Second 1100", "handler ran to its end",
        "build Third 1110", "create Third 1110", "build Fourth 1111", "create Fourth 1111", "activate First visible=1",
        "release Fourth",   "release Third",     "release Second",    "release First",
    };
    EXPECT_EQ(g_log, expected);
}

TEST_F(StartupTest, ATerminateRequestWhileAModalFormIsOpenCancelsItAndLetsTheOpenerFinish)
{
    Watchdog watchdog;
    // Guarded pointers: the buttons are deleted along with First, and the queued click below
    // checks other for null before using it.
    QPointer<TBitBtn> open, other;
    TFirst::onBuild = [&](TFirst *form) {
        open = new TBitBtn(form);
        open->setCaption(QStringLiteral("&Abrir"));
        open->SetBounds(8, 8, 100, 30);
        other = new TBitBtn(form);
        other->setCaption(QStringLiteral("&Outro"));
        other->SetBounds(120, 8, 100, 30);
        other->OnClick = [](QObject *) { g_log << QStringLiteral("other clicked"); };
        // The dialog's activation requests termination. ShowModal must then return, with the
        // dialog hidden, and let this handler finish. The click queued afterwards must log
        // nothing, because no handler may run once termination has been requested.
        open->OnClick = [&, form](QObject *) {
            g_log << QStringLiteral("open");
            auto *dialog = toolkit::create<TForm>(form);
            dialog->setClientWidth(200);
            dialog->setClientHeight(100);
            dialog->OnActivate = [](QObject *) {
                g_log << QStringLiteral("dialog active");
                Application->Terminate();
            };
            const TModalResult result = dialog->ShowModal();
            g_log << QStringLiteral("modal result %1 visible=%2").arg(result).arg(dialog->isVisible());
            // Input arriving from now on must find no handler.
            QTimer::singleShot(0, [&] {
                if (other)
                    QTest::mouseClick(other, Qt::LeftButton);
            });
            g_log << QStringLiteral("opener ran to its end");
        };
        // The flag lives on the heap so the lambda, which holds it by value, can still change it.
        // Later activations, such as when the dialog goes away, therefore queue no second click.
        auto first = std::make_shared<bool>(true);
        form->OnActivate = [&, first](QObject *) {
            if (std::exchange(*first, false))
                QTimer::singleShot(0, [&] { QTest::mouseClick(open, Qt::LeftButton); });
        };
    };
    int exitCode = -1;
    {
        TApplication application;
        toolkit::MessageBoxRecorder boxes;
        exitCode = application.Execute([] { Application->CreateForm(First); });
        // Delivers the queued click on "Outro". The expected log has no "other clicked" line.
        QCoreApplication::processEvents(); // whatever is still queued
    }
    EXPECT_EQ(exitCode, 0);
    const QStringList expected = {
        "build First 1000",         "create First 1000",     "open",          "dialog active",
        "modal result 2 visible=0", "opener ran to its end", "release First",
    };
    EXPECT_EQ(g_log, expected);
}

TEST_F(StartupTest, ClosingTheMainFormTerminatesWithoutHidingIt)
{
    Watchdog watchdog;
    bool visibleAfterClose = false;
    TFirst::onBuild = [&](TFirst *form) {
        form->OnActivate = [&, form](QObject *) {
            // Closing is deferred to the loop, as a click on the close box would be. The form
            // stays visible afterwards, and the application counts as terminated.
            QTimer::singleShot(0, [&, form] {
                form->close(); // the close box
                visibleAfterClose = form->isVisible();
                g_log << QStringLiteral("after close");
            });
        };
    };
    TApplication application;
    EXPECT_EQ(application.Execute([] { Application->CreateForm(First); }), 0);
    EXPECT_TRUE(visibleAfterClose);
    EXPECT_TRUE(application.Terminated());
    EXPECT_TRUE(g_log.contains(QStringLiteral("after close")));
}

// A control whose focus handlers belong to the system (like the grid's exit).
class FocusLogger : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    // Logs focus leaving the edit. The expected log of the test below has no such line, even
    // though the edit has focus when its form is released.
    void focusOutEvent(QFocusEvent *event) override
    {
        g_log << QStringLiteral("focus out");
        QLineEdit::focusOutEvent(event);
    }
    void paintEvent(QPaintEvent *event) override
    {
        // Logs any paint that happens once the application is no longer running. That line must
        // never appear in the log.
        if (Application->state() != TApplication::State::Running)
            g_log << QStringLiteral("painted after the loop");
        QLineEdit::paintEvent(event);
    }
};

TEST_F(StartupTest, NoHandlerRunsWhileTheModulesAreReleased)
{
    Watchdog watchdog;
    TFirst::onBuild = [](TFirst *form) {
        auto *edit = new FocusLogger(form);
        edit->setGeometry(10, 10, 100, 20);
        form->OnActivate = [edit, form](QObject *) {
            QTimer::singleShot(0, [edit, form] {
                // Waits until the form is active, so setFocus really moves focus to the edit; the
                // log then shows "focused 1".
                EXPECT_TRUE(QTest::qWaitForWindowActive(form));
                edit->setFocus();
                g_log << QStringLiteral("focused %1").arg(edit->hasFocus());
                Application->Terminate();
            });
        };
    };
    TApplication application;
    EXPECT_EQ(application.Execute([] { Application->CreateForm(First); }), 0);
    // Runs whatever is still queued after Execute, so any late focus or paint handler would show
    // up in the log before the check.
    QCoreApplication::processEvents();
    const QStringList expected = {"build First 1000", "create First 1000", "focused 1", "release First"};
    EXPECT_EQ(g_log, expected);
}

// environment is the value of GUICHE_WINDOW, where empty means the variable is left unset.
// activated says whether the main window is expected to be activated.
struct ShowCommandCase {
    const char *environment;
    TWindowState state;
    bool activated;
};

class ShowCommand : public StartupTest, public ::testing::WithParamInterface<ShowCommandCase> {};

TEST_P(ShowCommand, DecidesHowTheMainWindowFirstAppears)
{
    Watchdog watchdog;
    // Only a non-empty value is set. The empty case keeps the variable that SetUp removed unset.
    if (*GetParam().environment)
        qputenv("GUICHE_WINDOW", GetParam().environment);
    bool activated = false;
    TWindowState stateAtActivation = wsNormal;
    QRect geometry, frame;
    TFirst::onBuild = [&](TFirst *form) {
        form->setBorderStyle(bsDialog);
        form->setLeft(10);
        form->setTop(108);
        form->OnActivate = [&, form](QObject *) {
            activated = true;
            stateAtActivation = form->WindowState();
        };
        // Started during the build, so it fires about 100 ms after the loop starts. It records the
        // window's geometry as shown and then ends the loop.
        QTimer::singleShot(100, [&, form] {
            geometry = form->geometry();
            frame = form->frameGeometry();
            Application->Terminate();
        });
    };
    TApplication application;
    EXPECT_EQ(application.Execute([] { Application->CreateForm(First); }), 0);
    EXPECT_EQ(activated, GetParam().activated);
    if (GetParam().activated) {
        EXPECT_EQ(stateAtActivation, GetParam().state);
    }
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    switch (GetParam().state) {
    // A maximized window's frame fills the work area, and a normal one keeps the 320 x 200 client
    // size set while building. A minimized window gives no size to check.
    case wsMaximized: EXPECT_EQ(frame.size(), screen.size()); break;
    case wsNormal: EXPECT_EQ(geometry.size(), QSize(320, 200)); break;
    case wsMinimized: break;
    }
}

// A minimized start is expected to leave the main window unactivated.
INSTANTIATE_TEST_SUITE_P(Environment, ShowCommand,
                         ::testing::Values(ShowCommandCase{"", wsNormal, true},
                                           ShowCommandCase{"maximized", wsMaximized, true},
                                           ShowCommandCase{"minimized", wsMinimized, false}));

// ----------------------------------------------------------- exception hook

TEST_F(StartupTest, ExceptionsEscapingClickHandlersReachTheHookAndTheLoopGoesOn)
{
    Watchdog watchdog;
    struct Reported {
        QString message;
        QObject *sender;
    };
    std::vector<Reported> reported;
    std::vector<TBitBtn *> buttons;
    TFirst::onBuild = [&](TFirst *form) {
        // There are four buttons. An Exception and a std::runtime_error both reach the hook, the
        // latter with its what() text as the message. EAbort reaches nobody. The last click ends
        // the loop, so the loop must have survived the first three clicks.
        const std::vector<std::pair<QString, std::function<void()>>> actions = {
            {"Falha", [] { throw Exception(QStringLiteral("Indice fora da faixa")); }},
            {"Aborta", [] { throw EAbort(); }},
            {"Padrão", [] { throw std::runtime_error("falha padrão"); }},
            {"Fim",
             [] {
                 g_log << QStringLiteral("last click");
                 Application->Terminate();
             }},
        };
        int left = 0;
        for (const auto &[caption, action] : actions) {
            auto *button = new TBitBtn(form);
            button->setCaption(caption);
            button->SetBounds(left, 0, 70, 30);
            left += 75;
            button->OnClick = [action](QObject *) { action(); };
            buttons.push_back(button);
        }
        // Queues all four clicks, to run from the loop in the order they were posted.
        form->OnActivate = [&](QObject *) {
            for (TBitBtn *button : buttons)
                QTimer::singleShot(0, [button] { QTest::mouseClick(button, Qt::LeftButton); });
        };
    };
    TApplication application;
    toolkit::MessageBoxRecorder boxes;
    application.OnException = [&](QObject *sender, Exception &e) { reported.push_back({e.Message, sender}); };
    EXPECT_EQ(application.Execute([] { Application->CreateForm(First); }), 0);
    // Only two reports arrive, because EAbort is silent. The sender of the first report is the
    // button that was clicked.
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0].message, QStringLiteral("Indice fora da faixa"));
    EXPECT_EQ(reported[0].sender, buttons[0]);
    EXPECT_EQ(reported[1].message, QStringLiteral("falha padrão"));
    EXPECT_TRUE(g_log.contains(QStringLiteral("last click")));
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST(ExceptionHook, WithoutAHookTheDefaultErrorBoxShowsTheMessage)
{
    TApplication application;
    toolkit::MessageBoxRecorder boxes;
    // With no hook installed, an exception gets an error box whose caption is the application's
    // title, with only an OK button and the text unchanged, line separators included. EAbort shows
    // no box, so exactly one box is recorded.
    toolkit::guarded(nullptr, [] { throw Exception(QStringLiteral("Linha 1\rLinha 2")); });
    toolkit::guarded(nullptr, [] { throw EAbort(); });
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].kind, mtError);
    EXPECT_EQ(boxes.boxes()[0].caption, application.Title());
    EXPECT_EQ(boxes.boxes()[0].text, QStringLiteral("Linha 1\rLinha 2"));
    EXPECT_EQ(boxes.boxes()[0].buttons, TMsgDlgButtons(mbOK));
}

TEST(ExceptionHook, AnApplicationEventsComponentIsTheHookWhileItExists)
{
    TApplication application;
    toolkit::MessageBoxRecorder boxes;
    QStringList byApplication, byComponent;
    application.OnException = [&](QObject *, Exception &e) { byApplication << e.Message; };
    QObject owner;
    // While this component exists, its OnException receives the exceptions instead of the
    // application's hook. Once it is deleted, the application's hook receives them again. EAbort
    // goes to neither.
    auto *events = new TApplicationEvents(&owner);
    events->OnException = [&](QObject *, Exception &e) { byComponent << e.Message; };
    toolkit::guarded(nullptr, [] { throw Exception(QStringLiteral("primeira")); });
    toolkit::guarded(nullptr, [] { throw EAbort(); });
    delete events;
    toolkit::guarded(nullptr, [] { throw Exception(QStringLiteral("segunda")); });
    EXPECT_EQ(byComponent, QStringList{QStringLiteral("primeira")});
    EXPECT_EQ(byApplication, QStringList{QStringLiteral("segunda")});
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST(ExceptionHook, AFailingHookGetsTheDefaultBoxInsteadOfEscaping)
{
    TApplication application;
    toolkit::MessageBoxRecorder boxes;
    // A hook that throws does not let its exception escape. Its own message, not the original one,
    // is shown in the default error box.
    application.OnException = [](QObject *, Exception &) { throw Exception(QStringLiteral("o filtro falhou")); };
    toolkit::guarded(nullptr, [] { throw Exception(QStringLiteral("original")); });
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, QStringLiteral("o filtro falhou"));
}

// A widget of another layer that lets an exception escape its own event code.
class ThrowingWidget : public QWidget {
protected:
    // Throws straight from Qt event code, without going through any click wrapper.
    void mousePressEvent(QMouseEvent *) override { throw Exception(QStringLiteral("XSQLDA index out of range")); }
};

TEST(ExceptionHook, TheApplicationsEventDeliveryStopsExceptionsFromAnyWidget)
{
    TApplication application;
    QStringList reported;
    QObject *sender = nullptr;
    application.OnException = [&](QObject *s, Exception &e) {
        reported << e.Message;
        sender = s;
    };
    ThrowingWidget widget;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    {
        testsupport::ExpectedQtLeaks unwoundThroughQt;
        // For an event whose handler threw, notifyGuarded returns false. The hook receives the
        // message with the widget itself as the sender.
        EXPECT_FALSE(toolkit::notifyGuarded(qApp, &widget, &press));
    }
    EXPECT_EQ(reported, QStringList{QStringLiteral("XSQLDA index out of range")});
    EXPECT_EQ(sender, &widget);
}

TEST(ExceptionHook, TheHookReceivesTheOriginalExceptionObject)
{
    // A subclass with a field of its own. The hook can recover that field with dynamic_cast only
    // if it is handed the thrown object itself, with its full type.
    struct EOwn : Exception {
        using Exception::Exception;
        int code = 335544345;
    };
    TApplication application;
    int seenCode = 0;
    application.OnException = [&](QObject *, Exception &e) {
        if (auto *own = dynamic_cast<EOwn *>(&e))
            seenCode = own->code;
    };
    toolkit::guarded(nullptr, [] { throw EOwn(QStringLiteral("lock conflict on no wait transaction")); });
    EXPECT_EQ(seenCode, 335544345);
}

} // namespace
