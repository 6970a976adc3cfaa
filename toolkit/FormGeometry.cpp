// Where a form lies on the screen: its frame and client size, its window
// state, its designed place, and keeping it inside the screen's work area.

#include "toolkit/FormsInternal.h"

#include <QScreen>
#include <QWindow>

#include <algorithm>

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
