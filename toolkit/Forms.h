#pragma once
// The application object, top-level windows (forms) and non-visual modules.
//
// A module (form or data module) is created in two phases so that code running
// while it is built can already reach it through its process-wide reference:
// the C++ constructor only allocates (components stay empty), the reference is
// published, then Create() builds the components (InitializeComponents) and
// runs the creation handler OnCreate.

#include "data/DataModule.h"
#include "data/SysUtils.h"
#include "toolkit/Controls.h"

#include <QApplication>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <exception>
#include <functional>
#include <type_traits>
#include <vector>

class QEventLoop;
class QTranslator;
class TForm;
class TApplicationEvents;

// The application-wide hook for exceptions that escape event handlers.
using TExceptionEvent = std::function<void(QObject *Sender, Exception &E)>;

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TPosition { poDesigned, poDefault, poScreenCenter, poMainFormCenter };
enum TWindowState { wsNormal, wsMinimized, wsMaximized };

// Flags and answers of TApplication::MessageBox (the Windows values).
constexpr int MB_OK = 0x0;
constexpr int MB_OKCANCEL = 0x1;
constexpr int MB_YESNO = 0x4;
constexpr int MB_ICONERROR = 0x10;
constexpr int MB_ICONSTOP = MB_ICONERROR;
constexpr int MB_ICONQUESTION = 0x20;
constexpr int MB_ICONWARNING = 0x30;
constexpr int MB_ICONEXCLAMATION = MB_ICONWARNING;
constexpr int MB_ICONINFORMATION = 0x40;
constexpr int MB_DEFBUTTON1 = 0x0;
constexpr int MB_DEFBUTTON2 = 0x100;
constexpr int IDOK = mrOk;
constexpr int IDCANCEL = mrCancel;
constexpr int IDYES = mrYes;
constexpr int IDNO = mrNo;

namespace toolkit {
class MessageBoxScope;
}

class TApplication : public QObject {
    Q_OBJECT
public:
    enum class State { Starting, Running, Ending, Ended };

    // A new application object becomes the current `Application` until it is
    // destroyed (tests make their own; the program uses one). Destroying it
    // releases the modules still alive, in reverse order of creation.
    explicit TApplication(QObject *parent = nullptr);
    ~TApplication() override;

    // Loads Qt's own Brazilian Portuguese translations, so standard captions and
    // buttons read in Portuguese, and leaves ending the program to Terminate().
    void Initialize();

    // The main window carries the taskbar button under its own caption; other
    // forms are kept transient to it.
    bool MainFormOnTaskBar = false;

    // Derived from the executable's file name; never set.
    QString Title() const;
    // The title rule: the name without directory, cut before its first full
    // stop, every character after the first in lower case.
    static QString TitleFromFileName(const QString &fileName);
    QString ExeName() const;

    TForm *MainForm() const { return m_mainForm; }
    // The form that became active last (message boxes are not forms).
    TForm *ActiveForm() const { return m_activeForm; }
    State state() const { return m_state; }

    // Creates a module owned by the application: allocate, publish Reference,
    // build and run its creation handler. When building fails the reference is
    // emptied again, the half-built module is deleted and the error propagates.
    // The first form created becomes the main window (created at once, hidden).
    // Reference must outlive the module; it is emptied when the module goes.
    template <class T>
    void CreateForm(T *&Reference);

    // Shows the main window (GUICHE_WINDOW=maximized|minimized in the
    // environment plays the show command), then runs the event loop until a
    // terminate request is taken. Exceptions escaping handlers go to the hook.
    void Run();

    // Records a quit request and returns at once. The loop takes it once the
    // messages already waiting have been handled; an open modal form takes it
    // instead (closing as cancelled); message boxes let it wait until they close.
    void Terminate();
    bool Terminated() const { return m_terminated; }

    // The session ends the program (a stop signal, see StopSignals.h): a
    // terminate request that also answers every message box, open now or
    // shown later, with its escape button, since nobody may be at the screen.
    void TerminateSession();
    bool SessionEnding() const { return m_sessionEnding; }

    // Handles the waiting messages, then returns.
    void ProcessMessages();

    // Releases the modules in reverse order of creation (the end of the program).
    void ReleaseModules();

    // The whole life of a program made of modules: `createModules` creates them
    // in order with CreateForm; then Run, then ReleaseModules. Returns the exit
    // code: 0, or 1 when a module could not be created (its error is shown in an
    // error box and nothing else runs).
    int Execute(const std::function<void()> &createModules);

    // The exception hook. TApplicationEvents components, while they exist, take
    // precedence; with no hook at all the default error box shows the message.
    TExceptionEvent OnException;

    // Call inside a catch block: EAbort is dropped, anything else goes to the
    // hook. Never throws.
    void HandleException(QObject *Sender) noexcept;
    void HandleException(QObject *Sender, std::exception_ptr error) noexcept;
    // The default error box: the message, an error icon, the title as caption.
    void ShowException(const Exception &E);

    // A message box with the given caption (the title when empty) and MB_ flags;
    // returns IDOK, IDCANCEL, IDYES or IDNO.
    int MessageBox(const QString &Text, const QString &Caption = QString(), int Flags = MB_OK);

signals:
    // Emitted once, by TerminateSession; open message boxes close on it.
    void sessionEnding();
    // A modal form is shown and about to wait for its answer; then it has
    // closed, with its modal result.
    void modalFormShown(TForm *form);
    void modalFormClosed(TForm *form, int result);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The toolkit's own: forms, the hook components and message boxes tell
    // the application what happens to them.
    friend class TForm;
    friend class TApplicationEvents;
    friend class toolkit::MessageBoxScope;
    void formActivated(TForm *form);
    void formHidden(TForm *form);
    TModalResult runModal(TForm *form);
    void enterMessageBox();
    void leaveMessageBox();
    void registerEvents(TApplicationEvents *events);
    void adoptModule(QObject *module, std::function<void()> emptyReference);
    void discardModule(QObject *module);
    void setMainFormIfFirst(TForm *form);

    struct LoopFrame {
        QEventLoop *loop = nullptr; // null for a message box
        QPointer<TForm> form;       // the modal form, null for the main loop
    };
    struct Module {
        QPointer<QObject> object;
        std::function<void()> emptyReference;
    };

    void postQuit();
    void takeQuit();
    void pushFrame(const LoopFrame &frame);
    void popFrame();
    void dispatchException(QObject *sender, Exception &e) noexcept;

    TApplication *m_previous = nullptr;
    QTranslator *m_translator = nullptr;
    QPointer<TForm> m_mainForm;
    QPointer<TForm> m_activeForm;
    State m_state = State::Starting;
    bool m_terminated = false;
    bool m_quitPosted = false;
    bool m_quitWaiting = false; // taken while no loop could end: retried later
    bool m_sessionEnding = false;
    std::vector<LoopFrame> m_frames;
    std::vector<Module> m_modules;
    std::vector<QPointer<TApplicationEvents>> m_events;
};

// The current application object. One exists from the first use on; a
// TApplication created later replaces it until destroyed.
struct ApplicationHandle {
    TApplication *get() const;
    TApplication *operator->() const { return get(); }
    operator TApplication *() const { return get(); }
};
extern const ApplicationHandle Application;

class TForm : public toolkit::ControlBase<QWidget>, public toolkit::AlignHost {
    Q_OBJECT
public:
    // Allocation only; Create() (or CreateForm / toolkit::create) builds it.
    // The form stays a top-level window; its owner releases it.
    explicit TForm(QObject *Owner);
    ~TForm() override;

    void Create();
    bool Created() const { return m_created; }
    QObject *Owner() const { return m_owner; }

    QString Caption() const { return windowTitle(); }
    void setCaption(const QString &caption) { setWindowTitle(caption); }

    TFormBorderStyle BorderStyle() const { return m_borderStyle; }
    void setBorderStyle(TFormBorderStyle style);

    int ClientWidth() const { return m_clientWidth; }
    int ClientHeight() const { return m_clientHeight; }
    void setClientWidth(int value);
    void setClientHeight(int value);

    TPosition Position() const { return m_position; }
    void setPosition(TPosition position) { m_position = position; }

    TColor Color() const { return m_color; }
    void setColor(TColor color);

    TWindowState WindowState() const { return m_windowState; }
    void setWindowState(TWindowState state);

    // Shows the form and makes it the active form.
    void Show();
    void Hide() { hide(); }
    // No close query: the main form terminates the application (and stays
    // shown), a modal form ends its modal loop as cancelled, others hide.
    void Close();
    // Shows the form modally until its ModalResult is set; closing it by its
    // close box gives mrCancel.
    TModalResult ShowModal();
    TModalResult ModalResult() const { return m_modalResult; }
    void setModalResult(TModalResult result);
    bool Modal() const { return m_modal; }

    TNotifyEvent OnCreate;
    TNotifyEvent OnActivate; // each time it becomes the application's active form
    TNotifyEvent OnShow;

    QRect alignRect() const override { return rect(); }

    // The dialog keys, offered to the form before the focused control gets
    // them (unless it wants them, see toolkit::setWantsDialogKeys): Escape
    // clicks the visible, enabled cancel button; Enter the focused button, else
    // the default one. No Shift, Ctrl or Alt. Returns whether a button took it.
    bool DialogKey(QKeyEvent *event);

protected:
    // Builds the components (the designed layout). Runs after the reference is published.
    virtual void InitializeComponents() {}

    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    friend class TApplication;
    void applyFrame();
    void applySize();
    void placeOnScreen();
    void fitOnScreen();
    void refitForFrame();
    void showMaximizedFilling();

    QPointer<QObject> m_owner;
    QPointer<QObject> m_ownerLink;
    bool m_created = false;
    bool m_placed = false;
    bool m_exposed = false;
    bool m_modal = false;
    TFormBorderStyle m_borderStyle = bsSizeable;
    TPosition m_position = poDesigned;
    TWindowState m_windowState = wsNormal;
    TColor m_color = clBtnFace;
    int m_clientWidth = 0;
    int m_clientHeight = 0;
    // The client size the screen's work area leaves (invalid: no limit), and
    // the frame margins it was worked out with.
    QSize m_fittedClient;
    QMargins m_fittedMargins;
    TModalResult m_modalResult = mrNone;
    QEventLoop *m_modalLoop = nullptr;
};

// While it exists, its OnException is the application's exception hook.
class TApplicationEvents : public QObject {
    Q_OBJECT
public:
    explicit TApplicationEvents(QObject *Owner);
    ~TApplicationEvents() override;

    TExceptionEvent OnException;
};

// The Qt application of the program: routes every exception escaping Qt's event
// dispatch to the application's hook, so Qt never sees one.
class GuardedQApplication : public QApplication {
    Q_OBJECT
public:
    GuardedQApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

namespace toolkit {

// Qt's event delivery with the exception guard: what GuardedQApplication::notify
// does, usable with any QApplication.
bool notifyGuarded(QApplication *application, QObject *receiver, QEvent *event) noexcept;

// Where a window with the frame `frame` goes in the work area `area`: where
// it is when it lies inside; else moved by the least distance that brings it
// in, and made smaller only along a side longer than the area.
QRect fitIntoArea(const QRect &frame, const QRect &area);

// Creates a module outside start-up (a dialog owned by another module):
// allocate, then Create(); a failure deletes it and propagates.
template <class T>
T *create(QObject *owner)
{
    T *instance = new T(owner);
    try {
        instance->Create();
    } catch (...) {
        delete instance;
        throw;
    }
    return instance;
}

} // namespace toolkit

template <class T>
void TApplication::CreateForm(T *&Reference)
{
    T *instance = new T(this);
    Reference = instance;
    adoptModule(instance, [&Reference, instance] {
        if (Reference == instance)
            Reference = nullptr;
    });
    try {
        instance->Create();
    } catch (...) {
        Reference = nullptr;
        discardModule(instance);
        throw;
    }
    if constexpr (std::is_base_of_v<TForm, T>)
        setMainFormIfFirst(instance);
}
