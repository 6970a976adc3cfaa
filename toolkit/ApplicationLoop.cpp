// The application's event loop and its frames (the main loop, each modal
// form's loop, each message box), and the quit protocol that ends them: a
// terminate request is posted, and taken only by a loop that can end.

#include "toolkit/FormsInternal.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QKeyEvent>

namespace {

const QEvent::Type kQuitEvent = QEvent::Type(QEvent::registerEventType());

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

bool TApplication::eventFilter(QObject *watched, QEvent *event)
{
    // Dialog keys reach the form before the focused control, as long as the
    // control does not claim them.
    if (event->type() == QEvent::KeyPress && toolkit::detail::currentApplication() == this && !m_terminated) {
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
    if (toolkit::detail::currentApplication() == this) {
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
    if (self && m_modalResult == mrNone) {
        emit Application->modalFormShown(this);
        if (self)
            Application->runModal(this);
    }
    if (!self)
        return mrCancel;
    if (m_modalResult == mrNone)
        m_modalResult = mrCancel;
    emit Application->modalFormClosed(this, m_modalResult);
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
