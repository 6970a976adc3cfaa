#pragma once
// What every control shares: events as std::function members, modal results,
// designed geometry (pixels at 96 dpi), alignment inside the parent, tab order,
// fonts and colours, and the guard that keeps exceptions away from Qt.

#include "data/Classes.h"
#include "data/SysUtils.h"
#include "toolkit/Graphics.h"

#include <QPalette>
#include <QRect>
#include <QWidget>

#include <functional>
#include <utility>

class QObject;

// Results of modal windows and message boxes (same numbers as the Windows IDOK... codes).
using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;
constexpr TModalResult mrAll = 8;
constexpr TModalResult mrNoToAll = 9;
constexpr TModalResult mrYesToAll = 10;
constexpr TModalResult mrClose = 11;

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

namespace toolkit {

// Hands the exception being handled (call inside a catch block) to the
// application's exception hook; EAbort is dropped. Never throws.
void reportException(QObject *sender) noexcept;

// Runs an event handler at a point where Qt called us (virtual override, slot,
// signal): an escaping exception goes to the application's hook, never to Qt.
template <class F>
void guarded(QObject *sender, F &&fn) noexcept
{
    try {
        std::forward<F>(fn)();
    } catch (...) {
        reportException(sender);
    }
}

// Fires an event from a point where Qt called us; see guarded().
inline void fire(const TNotifyEvent &event, QObject *sender) noexcept
{
    if (event)
        guarded(sender, [&] { event(sender); });
}

// Binds a handler method: Button->OnClick = toolkit::handler(this, &TGuiche::BitBtn1Click).
template <class T>
TNotifyEvent handler(T *object, void (T::*method)(QObject *))
{
    return [object, method](QObject *sender) { (object->*method)(sender); };
}

// Alignment of any widget inside its parent, recomputed whenever the parent is
// resized or an aligned sibling is shown, hidden or resized. Aligned controls
// are placed in the order top, bottom, left, right, client; within one kind in
// creation order, the first created outermost.
void setAlign(QWidget *widget, TAlign align);
TAlign alignOf(const QWidget *widget);
void realign(QWidget *parent);

// A parent whose aligned children use less than its whole rectangle (bevels).
class AlignHost {
public:
    virtual ~AlignHost() = default;
    virtual QRect alignRect() const = 0;
};

// Designed tab order among siblings; the window's focus chain is built from it
// when the window is shown (containers without focus of their own are entered).
void setTabOrder(QWidget *widget, int order);
int tabOrderOf(const QWidget *widget);
void setTabStop(QWidget *widget, bool stop);
// Rebuilds the focus chain of a window from the designed tab orders; returns the
// controls in chain order.
QList<QWidget *> applyTabOrder(QWidget *window);

// A control that handles Escape and Enter itself (a multi-line editor) keeps
// them from its form's cancel and default buttons.
void setWantsDialogKeys(QWidget *widget, bool wants);
bool wantsDialogKeys(const QWidget *widget);

// Applies a designed font (family, pixel height, style, colour) to a widget.
void applyFont(QWidget *widget, const TFont &font);
// Fills the widget's background with a colour (the role its kind paints with).
void applyColor(QWidget *widget, TColor color, QPalette::ColorRole role = QPalette::Window);

// The designed properties every control class of the toolkit offers.
template <class Base>
class ControlBase : public Base {
public:
    using Base::Base;

    int Left() const { return this->x(); }
    int Top() const { return this->y(); }
    int Width() const { return this->width(); }
    int Height() const { return this->height(); }
    void setLeft(int value) { this->move(value, this->y()); }
    void setTop(int value) { this->move(this->x(), value); }
    void setWidth(int value) { this->resize(value, this->height()); }
    void setHeight(int value) { this->resize(this->width(), value); }
    void SetBounds(int left, int top, int width, int height) { this->setGeometry(left, top, width, height); }

    TAlign Align() const { return alignOf(this); }
    void setAlign(TAlign align) { toolkit::setAlign(this, align); }

    int TabOrder() const { return tabOrderOf(this); }
    void setTabOrder(int order) { toolkit::setTabOrder(this, order); }

    // Own visibility and enabled state, not the effective ones.
    bool Visible() const { return !this->isHidden(); }
    void Show() { this->show(); }
    void Hide() { this->hide(); }
    bool Enabled() const { return this->isEnabled(); }
    void setEnabled(bool value) { Base::setEnabled(value); }

    const TFont &Font() const { return m_font; }
    using Base::setFont;
    void setFont(const TFont &font)
    {
        m_font = font;
        applyFont(this, font);
    }

protected:
    TFont m_font;
};

} // namespace toolkit
