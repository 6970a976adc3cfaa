// Exceptions that escape event handlers: Qt's event delivery guarded so Qt
// never sees one, and each one handed to the exception hook (the newest
// TApplicationEvents component, else OnException, else the default error box).

#include "toolkit/FormsInternal.h"

#include "toolkit/Dialogs.h"

#include <algorithm>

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
