// Forms: two-phase creation, owner, showing and closing, activation, and
// the dialog keys. Their place on the screen is in FormGeometry.cpp, modal
// forms' loops in ApplicationLoop.cpp.

#include "toolkit/FormsInternal.h"

#include "toolkit/Buttons.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QWindow>

namespace {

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

} // namespace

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
    if (TApplication *app = toolkit::detail::currentApplication())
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

void TForm::setColor(TColor color)
{
    m_color = color;
    toolkit::applyColor(this, color);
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
