#include "toolkit/Forms.h"

#include "toolkit/Buttons.h"
#include "toolkit/Dialogs.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QScreen>
#include <QTranslator>
#include <QWindow>

#include <algorithm>

namespace {

TApplication *g_current = nullptr;

const QEvent::Type kQuitEvent = QEvent::Type(QEvent::registerEventType());

// Deletes a top-level form when its owner goes (a widget cannot have a
// non-widget parent, so the form keeps no QObject parent of its own).
class OwnerLink : public QObject {
public:
    OwnerLink(QObject *owner, QWidget *owned) : QObject(owner), m_owned(owned) {}
    ~OwnerLink() override { delete m_owned.data(); }
    void release() { m_owned = nullptr; }

private:
    QPointer<QWidget> m_owned;
};

bool isInputEvent(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::Close:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: return true;
    default: return false;
    }
}

bool isTeardownEvent(QEvent::Type type)
{
    switch (type) {
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::FocusAboutToChange:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
    case QEvent::HoverMove:
    case QEvent::Paint: return true;
    default: return isInputEvent(type);
    }
}

} // namespace

// ---------------------------------------------------------------- application

const ApplicationHandle Application;

TApplication *ApplicationHandle::get() const
{
    if (!g_current)
        new TApplication; // the default object, kept for the whole process
    return g_current;
}

TApplication::TApplication(QObject *parent) : QObject(parent), m_previous(g_current)
{
    g_current = this;
    // A module's failing creation handler goes to the exception hook too.
    TDataModule::CreationFailureHook() = [](QObject *sender) { toolkit::reportException(sender); };
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        app->installEventFilter(this);
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }
}

TApplication::~TApplication()
{
    ReleaseModules();
    if (m_translator)
        QCoreApplication::removeTranslator(m_translator);
    if (g_current == this)
        g_current = m_previous;
}

void TApplication::Initialize()
{
    if (!m_translator) {
        m_translator = new QTranslator(this);
        if (m_translator->load(QStringLiteral("qtbase_pt_BR"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(m_translator);
    }
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        app->removeEventFilter(this);
        app->installEventFilter(this);
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }
}

QString TApplication::TitleFromFileName(const QString &fileName)
{
    QString name = fileName.mid(fileName.lastIndexOf(QLatin1Char('/')) + 1);
    const int stop = name.indexOf(QLatin1Char('.'));
    if (stop >= 0)
        name.truncate(stop);
    if (name.isEmpty())
        return name;
    // The first character stays as it is, even outside the basic plane.
    const int first = (name.size() > 1 && name.at(0).isHighSurrogate() && name.at(1).isLowSurrogate()) ? 2 : 1;
    return name.left(first) + name.mid(first).toLower();
}

QString TApplication::ExeName() const
{
    return QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
}

QString TApplication::Title() const
{
    return TitleFromFileName(ExeName());
}

void TApplication::setMainFormIfFirst(TForm *form)
{
    if (m_mainForm || !form)
        return;
    m_mainForm = form;
    form->winId(); // its window exists from now on, hidden until Run
}

void TApplication::adoptModule(QObject *module, std::function<void()> emptyReference)
{
    m_modules.push_back(Module{module, emptyReference});
    connect(module, &QObject::destroyed, this, [emptyReference] {
        if (emptyReference)
            emptyReference();
    });
}

void TApplication::discardModule(QObject *module)
{
    m_modules.erase(
        std::remove_if(m_modules.begin(), m_modules.end(), [module](const Module &m) { return m.object == module; }),
        m_modules.end());
    delete module;
}

void TApplication::ReleaseModules()
{
    if (!m_modules.empty() && m_state != State::Ended)
        m_state = State::Ending;
    while (!m_modules.empty()) {
        Module module = m_modules.back();
        m_modules.pop_back();
        delete module.object.data();
        if (module.emptyReference)
            module.emptyReference();
    }
    m_state = State::Ended;
}

int TApplication::Execute(const std::function<void()> &createModules)
{
    try {
        if (createModules)
            createModules();
    } catch (...) {
        const QString text = ExceptionMessage(std::current_exception());
        m_state = State::Ended;
        try {
            MessageDlg(text, mtError, mbOK);
        } catch (...) {
        }
        return 1;
    }
    Run();
    ReleaseModules();
    return 0;
}

void TApplication::Run()
{
    if (m_state != State::Starting)
        return;
    m_state = State::Running;
    if (auto *app = QCoreApplication::instance()) {
        app->removeEventFilter(this);
        app->installEventFilter(this);
    }
    if (TForm *form = m_mainForm) {
        // The show command: maximised from the first appearance, or minimised
        // without activation; otherwise as designed.
        const QByteArray command = qgetenv("GUICHE_WINDOW").trimmed().toLower();
        if (command == "maximized" || command == "maximised") {
            form->setWindowState(wsMaximized);
            toolkit::guarded(form, [form] { form->Show(); });
        } else if (command == "minimized" || command == "minimised") {
            form->setWindowState(wsMinimized);
            form->showMinimized();
        } else {
            toolkit::guarded(form, [form] { form->Show(); });
        }
    }
    if (!m_terminated) {
        QEventLoop loop;
        pushFrame(LoopFrame{&loop, nullptr});
        while (!m_terminated) {
            try {
                loop.exec();
            } catch (...) {
                HandleException(nullptr);
            }
        }
        popFrame();
    }
    m_state = State::Ending;
}

void TApplication::Terminate()
{
    if (!m_terminated)
        postQuit();
}

void TApplication::TerminateSession()
{
    Terminate();
    if (m_sessionEnding)
        return;
    m_sessionEnding = true;
    emit sessionEnding();
}

void TApplication::ProcessMessages()
{
    QCoreApplication::processEvents();
}

void TApplication::postQuit()
{
    if (m_quitPosted)
        return;
    m_quitPosted = true;
    QCoreApplication::postEvent(this, new QEvent(kQuitEvent));
}

bool TApplication::event(QEvent *event)
{
    if (event->type() == kQuitEvent) {
        m_quitPosted = false;
        takeQuit();
        return true;
    }
    return QObject::event(event);
}

void TApplication::takeQuit()
{
    if (m_terminated)
        return;
    // Start-up (no loop yet) and open message boxes keep the request waiting.
    if (m_frames.empty() || !m_frames.back().loop) {
        m_quitWaiting = true;
        return;
    }
    m_quitWaiting = false;
    m_terminated = true;
    for (LoopFrame &frame : m_frames) {
        if (frame.form && frame.form->m_modalResult == mrNone)
            frame.form->m_modalResult = mrCancel;
        if (frame.loop)
            frame.loop->exit();
    }
}

void TApplication::pushFrame(const LoopFrame &frame)
{
    m_frames.push_back(frame);
    if (m_quitWaiting && frame.loop) {
        m_quitWaiting = false;
        postQuit();
    }
}

void TApplication::popFrame()
{
    if (!m_frames.empty())
        m_frames.pop_back();
    if (m_quitWaiting && !m_frames.empty() && m_frames.back().loop) {
        m_quitWaiting = false;
        postQuit();
    }
}

void TApplication::enterMessageBox()
{
    pushFrame(LoopFrame{});
}

void TApplication::leaveMessageBox()
{
    popFrame();
}

TModalResult TApplication::runModal(TForm *form)
{
    QPointer<TForm> guard(form);
    QEventLoop loop;
    form->m_modalLoop = &loop;
    pushFrame(LoopFrame{&loop, form});
    while (guard && guard->m_modalResult == mrNone && !m_terminated) {
        try {
            loop.exec();
        } catch (...) {
            HandleException(form);
        }
    }
    popFrame();
    if (!guard)
        return mrCancel;
    form->m_modalLoop = nullptr;
    if (form->m_modalResult == mrNone)
        form->m_modalResult = mrCancel;
    return form->m_modalResult;
}

void TApplication::formActivated(TForm *form)
{
    if (!form || m_state == State::Ending || m_state == State::Ended)
        return;
    if (m_activeForm == form)
        return;
    m_activeForm = form;
    toolkit::fire(form->OnActivate, form);
}

void TApplication::formHidden(TForm *form)
{
    if (m_activeForm == form)
        m_activeForm = nullptr;
}

bool TApplication::eventFilter(QObject *watched, QEvent *event)
{
    // Dialog keys reach the form before the focused control, as long as the
    // control does not claim them.
    if (event->type() == QEvent::KeyPress && g_current == this && !m_terminated) {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && !widget->isWindow() && widget == QApplication::focusWidget() &&
            !toolkit::wantsDialogKeys(widget)) {
            if (auto *form = qobject_cast<TForm *>(widget->window()))
                if (form->DialogKey(static_cast<QKeyEvent *>(event)))
                    return true;
        }
    }
    // Once the loop has taken a terminate request no handler may start from
    // user input, and while the modules are released no focus, activation or
    // painting code may run on windows being torn down. Only a box that a
    // running handler still shows keeps working.
    if (g_current == this) {
        const bool ending = m_state == State::Ending || m_state == State::Ended;
        if ((m_terminated && isInputEvent(event->type())) || (ending && isTeardownEvent(event->type()))) {
            if (auto *widget = qobject_cast<QWidget *>(watched)) {
                QWidget *modal = QApplication::activeModalWidget();
                if (!(modal && widget->window() == modal))
                    return true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

void TApplication::registerEvents(TApplicationEvents *events)
{
    m_events.emplace_back(events);
}

void TApplication::HandleException(QObject *Sender) noexcept
{
    HandleException(Sender, std::current_exception());
}

void TApplication::HandleException(QObject *Sender, std::exception_ptr error) noexcept
{
    if (!error)
        return;
    try {
        std::rethrow_exception(error);
    } catch (EAbort &) {
        // the silent abort
    } catch (Exception &e) {
        dispatchException(Sender, e);
    } catch (...) {
        Exception wrapped(ExceptionMessage(error));
        dispatchException(Sender, wrapped);
    }
}

void TApplication::dispatchException(QObject *sender, Exception &e) noexcept
{
    try {
        bool hooked = false;
        m_events.erase(std::remove_if(m_events.begin(), m_events.end(),
                                      [](const QPointer<TApplicationEvents> &p) { return p.isNull(); }),
                       m_events.end());
        // The most recent component first, as each one took over the hook.
        const auto events = m_events;
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (*it && (*it)->OnException) {
                hooked = true;
                (*it)->OnException(sender, e);
            }
        }
        if (!hooked) {
            if (OnException)
                OnException(sender, e);
            else
                ShowException(e);
        }
    } catch (...) {
        // A failing hook: its own error gets the default box, once.
        try {
            ShowException(Exception(ExceptionMessage(std::current_exception())));
        } catch (...) {
        }
    }
}

void TApplication::ShowException(const Exception &E)
{
    MessageBox(E.Message, Title(), MB_OK | MB_ICONERROR);
}

int TApplication::MessageBox(const QString &Text, const QString &Caption, int Flags)
{
    toolkit::MessageBoxRequest request;
    switch (Flags & 0xF0) {
    case MB_ICONERROR: request.kind = mtError; break;
    case MB_ICONQUESTION: request.kind = mtConfirmation; break;
    case MB_ICONWARNING: request.kind = mtWarning; break;
    case MB_ICONINFORMATION: request.kind = mtInformation; break;
    default: request.kind = mtCustom; break;
    }
    request.caption = Caption.isEmpty() ? Title() : Caption;
    request.text = Text;
    TMsgDlgBtn order[2] = {mbOK, mbOK};
    switch (Flags & 0xF) {
    case MB_OKCANCEL:
        request.buttons = mbOKCancel;
        order[1] = mbCancel;
        break;
    case MB_YESNO:
        request.buttons = mbYesNo;
        order[0] = mbYes;
        order[1] = mbNo;
        break;
    default: request.buttons = mbOK; break;
    }
    request.defaultButton = (Flags & MB_DEFBUTTON2) ? order[1] : order[0];
    return toolkit::showMessageBox(request);
}

// ----------------------------------------------------------------------- forms

TForm::TForm(QObject *Owner) : ControlBase<QWidget>(nullptr), m_owner(Owner)
{
    if (Owner)
        m_ownerLink = new OwnerLink(Owner, this);
    setFont(TFont{});
    setColor(clBtnFace);
    applyFrame();
}

TForm::~TForm()
{
    if (auto *link = static_cast<OwnerLink *>(m_ownerLink.data())) {
        link->release();
        link->deleteLater();
    }
    if (m_modalLoop)
        m_modalLoop->exit();
    if (TApplication *app = g_current)
        app->formHidden(this);
}

void TForm::Create()
{
    if (m_created)
        return;
    m_created = true;
    InitializeComponents();
    toolkit::fire(OnCreate, this);
}

void TForm::setBorderStyle(TFormBorderStyle style)
{
    m_borderStyle = style;
    applyFrame();
    applySize();
}

void TForm::applyFrame()
{
    const bool wasVisible = isVisible();
    Qt::WindowFlags flags = Qt::Window;
    switch (m_borderStyle) {
    case bsNone: flags |= Qt::FramelessWindowHint; break;
    case bsDialog:
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        break;
    case bsSingle:
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::WindowMinMaxButtonsHint;
        break;
    case bsToolWindow:
    case bsSizeToolWin:
        flags = Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
        break;
    case bsSizeable: break;
    }
    if (windowFlags() != flags) {
        setWindowFlags(flags);
        if (wasVisible)
            show();
    }
}

void TForm::applySize()
{
    if (m_windowState != wsNormal) {
        // A maximised form fills the screen even with a fixed frame.
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        return;
    }
    QSize client(m_clientWidth, m_clientHeight);
    if (m_fittedClient.isValid())
        client = client.boundedTo(m_fittedClient);
    const bool fixed = m_borderStyle == bsDialog || m_borderStyle == bsSingle || m_borderStyle == bsToolWindow;
    if (fixed) {
        setFixedSize(client);
    } else {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        resize(client);
    }
}

void TForm::setClientWidth(int value)
{
    m_clientWidth = value;
    applySize();
}

void TForm::setClientHeight(int value)
{
    m_clientHeight = value;
    applySize();
}

void TForm::setColor(TColor color)
{
    m_color = color;
    toolkit::applyColor(this, color);
}

void TForm::setWindowState(TWindowState state)
{
    m_windowState = state;
    applySize();
    Qt::WindowStates qtState = Qt::WindowNoState;
    if (state == wsMaximized)
        qtState = Qt::WindowMaximized;
    else if (state == wsMinimized)
        qtState = Qt::WindowMinimized;
    if (!isVisible()) {
        QWidget::setWindowState(qtState);
        return;
    }
    switch (state) {
    case wsMaximized: showMaximizedFilling(); break;
    case wsMinimized: showMinimized(); break;
    case wsNormal: showNormal(); break;
    }
}

void TForm::showMaximizedFilling()
{
    // On X11 maximising is the window manager's job; without one the request
    // would change nothing, so the form also asks for the whole work area
    // itself (a window manager then maximises it as usual).
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        if (QScreen *screen = QGuiApplication::primaryScreen())
            setGeometry(screen->availableGeometry());
    }
    showMaximized();
}

QRect toolkit::fitIntoArea(const QRect &frame, const QRect &area)
{
    const QSize size = frame.size().boundedTo(area.size());
    const int x = std::clamp(frame.x(), area.left(), area.left() + area.width() - size.width());
    const int y = std::clamp(frame.y(), area.top(), area.top() + area.height() - size.height());
    return QRect(QPoint(x, y), size);
}

void TForm::fitOnScreen()
{
    // A designed place off a small screen (1366 x 768 with a panel) would
    // leave the bottom strip, and with it the buttons and the lock, out of
    // reach. A window manager frames the window only once it is mapped, so
    // this runs again when the margins become known.
    if (m_windowState != wsNormal || !isVisible())
        return;
    QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QMargins margins = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    m_fittedMargins = margins;
    const QRect client(geometry().topLeft(), QSize(m_clientWidth, m_clientHeight));
    // Fits when the whole client area and the title bar are on the work area;
    // a border a pixel or two over the edge hides nothing.
    QSize limit;
    QRect fitted = client;
    if (!area.contains(client) || client.top() - margins.top() < area.top()) {
        const QRect frame = client.marginsAdded(margins);
        fitted = toolkit::fitIntoArea(frame, area).marginsRemoved(margins);
        if (fitted.size() != client.size())
            limit = fitted.size();
    }
    if (limit != m_fittedClient) {
        m_fittedClient = limit;
        applySize();
    }
    // The client area's place: platforms disagree on whether a window's
    // position (move) is its frame's or its client area's.
    if (fitted.topLeft() != client.topLeft())
        setGeometry(QRect(fitted.topLeft(), size()));
}

void TForm::placeOnScreen()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (screen)
        connect(screen, &QScreen::availableGeometryChanged, this, &TForm::fitOnScreen, Qt::UniqueConnection);
    if (QWindow *window = windowHandle()) {
        window->removeEventFilter(this);
        window->installEventFilter(this);
    }
    if (m_windowState != wsNormal)
        return;
    if (m_position == poScreenCenter && screen) {
        const QRect area = screen->availableGeometry();
        const QSize outer = frameGeometry().size().expandedTo(size());
        move(area.center().x() - outer.width() / 2 + 1, area.center().y() - outer.height() / 2 + 1);
    } else if (m_position == poMainFormCenter) {
        if (TForm *main = Application->MainForm(); main && main != this) {
            const QRect area = main->frameGeometry();
            move(area.center().x() - width() / 2 + 1, area.center().y() - height() / 2 + 1);
        }
    }
    fitOnScreen();
}

void TForm::Show()
{
    if (Application->MainFormOnTaskBar) {
        // Only a shown main window can carry others: a window transient for a
        // hidden one may never be mapped (dialogs shown during start-up).
        if (TForm *main = Application->MainForm(); main && main != this && main->isVisible()) {
            winId();
            main->winId();
            if (windowHandle() && main->windowHandle())
                windowHandle()->setTransientParent(main->windowHandle());
        }
    }
    switch (m_windowState) {
    case wsMaximized: showMaximizedFilling(); break;
    case wsMinimized: showMinimized(); break;
    case wsNormal: show(); break;
    }
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        raise(); // the offscreen platform only warns
    activateWindow();
    Application->formActivated(this);
}

void TForm::Close()
{
    if (m_modal) {
        setModalResult(mrCancel);
        return;
    }
    if (Application->MainForm() == this) {
        Application->Terminate();
        return;
    }
    hide();
}

TModalResult TForm::ShowModal()
{
    if (isVisible() || m_modal)
        throw Exception(QStringLiteral("Cannot make a visible window modal"));
    QPointer<TForm> self(this);
    QPointer<TForm> previous = Application->ActiveForm();
    m_modalResult = mrNone;
    if (Application->Terminated()) {
        // The loop has taken a terminate request: closes at once, cancelled.
        m_modalResult = mrCancel;
        return m_modalResult;
    }
    m_modal = true;
    setWindowModality(Qt::ApplicationModal);
    Show();
    if (self && m_modalResult == mrNone)
        Application->runModal(this);
    if (!self)
        return mrCancel;
    if (m_modalResult == mrNone)
        m_modalResult = mrCancel;
    m_modal = false;
    hide();
    setWindowModality(Qt::NonModal);
    if (previous && previous != this && previous->isVisible()) {
        previous->activateWindow();
        Application->formActivated(previous);
    }
    return m_modalResult;
}

void TForm::setModalResult(TModalResult result)
{
    m_modalResult = result;
    if (result != mrNone && m_modalLoop)
        m_modalLoop->exit();
}

bool TForm::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::WindowActivate: {
        // While a modal window is up only it can become active; the platform's
        // late news of an earlier activation must not switch the active form.
        QWidget *modal = QApplication::activeModalWidget();
        if (isVisible() && !isMinimized() && (!modal || modal == this))
            toolkit::guarded(this, [this] { Application->formActivated(this); });
        break;
    }
    case QEvent::Move:
    case QEvent::Resize: refitForFrame(); break;
    case QEvent::WindowStateChange:
        if (windowState() & Qt::WindowMaximized)
            m_windowState = wsMaximized;
        else if (windowState() & Qt::WindowMinimized)
            m_windowState = wsMinimized;
        else if (m_windowState != wsNormal && m_exposed) {
            // Before the window is first on the screen this is no restore: a
            // Wayland compositor's first configure carries no state at all.
            m_windowState = wsNormal;
            applySize();
        }
        break;
    default: break;
    }
    return ControlBase<QWidget>::event(event);
}

bool TForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Expose && watched == windowHandle()) {
        m_exposed = m_exposed || windowHandle()->isExposed();
        refitForFrame();
    }
    return ControlBase<QWidget>::eventFilter(watched, event);
}

void TForm::refitForFrame()
{
    // The window manager frames a window only once it is mapped, before its
    // first exposure, and may change the frame later: fit again with it.
    if (m_placed && windowHandle() && windowHandle()->frameMargins() != m_fittedMargins)
        fitOnScreen();
}

void TForm::closeEvent(QCloseEvent *event)
{
    // The form decides; Qt never hides or deletes it on its own.
    event->ignore();
    toolkit::guarded(this, [this] { Close(); });
}

bool TForm::DialogKey(QKeyEvent *event)
{
    const auto modifiers =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (modifiers != Qt::NoModifier)
        return false;
    const bool escape = event->key() == Qt::Key_Escape;
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!escape && !enter)
        return false;
    auto usable = [this](TBitBtn *b) { return b->isVisibleTo(this) && b->isEnabledTo(this); };
    TBitBtn *target = nullptr;
    if (enter) {
        if (auto *focused = qobject_cast<TBitBtn *>(focusWidget()); focused && usable(focused))
            target = focused;
    }
    if (!target) {
        for (TBitBtn *b : findChildren<TBitBtn *>()) {
            if ((escape ? b->Cancel() : b->Default()) && usable(b)) {
                target = b;
                break;
            }
        }
    }
    if (!target)
        return false;
    event->accept();
    toolkit::guarded(target, [target] { target->Click(); });
    return true;
}

void TForm::keyPressEvent(QKeyEvent *event)
{
    if (!DialogKey(event))
        ControlBase<QWidget>::keyPressEvent(event);
}

void TForm::showEvent(QShowEvent *event)
{
    ControlBase<QWidget>::showEvent(event);
    if (!m_placed) {
        m_placed = true;
        placeOnScreen();
    }
    toolkit::realign(this);
    const QList<QWidget *> chain = toolkit::applyTabOrder(this);
    if (!focusWidget()) {
        for (QWidget *w : chain)
            if (w->isVisibleTo(this) && w->isEnabledTo(this)) {
                w->setFocus(Qt::TabFocusReason);
                break;
            }
    }
    toolkit::fire(OnShow, this);
}

void TForm::hideEvent(QHideEvent *event)
{
    ControlBase<QWidget>::hideEvent(event);
    Application->formHidden(this);
}

// ---------------------------------------------------------------- data modules

TApplicationEvents::TApplicationEvents(QObject *Owner) : QObject(Owner)
{
    Application->registerEvents(this);
}

TApplicationEvents::~TApplicationEvents() = default;

// ------------------------------------------------------------ Qt application

GuardedQApplication::GuardedQApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool GuardedQApplication::notify(QObject *receiver, QEvent *event)
{
    return toolkit::notifyGuarded(this, receiver, event);
}

bool toolkit::notifyGuarded(QApplication *application, QObject *receiver, QEvent *event) noexcept
{
    try {
        return application->QApplication::notify(receiver, event);
    } catch (...) {
        Application->HandleException(receiver);
        return false;
    }
}
