/*
 * Implements TLabel and TCheckBox. A TLabel keeps its caption in m_caption, and showCaption
 * decides how it is shown: unchanged when there is a buddy, so QLabel handles "&", or with the
 * ampersands resolved by hand when there is none. A TCheckBox sends user clicks, changes made by
 * program and its access key to the same OnClick. When Ctl3D is false it paints its flat look by
 * hand and leaves the label and focus frame to the style.
 */
#include "toolkit/StdCtrls.h"

#include <QEvent>
#include <QPainter>
#include <QStyleOptionButton>

// ---------------------------------------------------------------------- labels

TLabel::TLabel(QWidget *Parent) : ControlBase<QLabel>(Parent)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TLabel::setCaption(const QString &caption)
{
    m_caption = caption;
    showCaption();
}

void TLabel::setFocusControl(QWidget *control)
{
    setBuddy(control);
    // The caption is shown again because whether its "&" marks are kept or resolved depends on
    // whether there is a buddy.
    showCaption();
}

void TLabel::showCaption()
{
    if (buddy()) {
        setText(m_caption); // QLabel underlines the access key of a label with a buddy
        return;
    }
    QString shown;
    for (int i = 0; i < m_caption.size(); ++i) {
        // A lone "&" is dropped and a doubled one keeps its second, so "Save && &Exit" shows as
        // "Save & Exit"; a trailing lone "&" is dropped too.
        if (m_caption.at(i) == QLatin1Char('&')) {
            if (i + 1 < m_caption.size() && m_caption.at(i + 1) == QLatin1Char('&'))
                shown += m_caption.at(++i);
            continue;
        }
        shown += m_caption.at(i);
    }
    setText(shown);
}

void TLabel::setTransparent(bool transparent)
{
    m_transparent = transparent;
    setAutoFillBackground(!transparent);
    if (!transparent)
        toolkit::applyColor(this, m_color);
}

void TLabel::setColor(TColor color)
{
    m_color = color;
    // Giving a label a colour makes it opaque, because a transparent label would never show that
    // colour.
    setTransparent(false);
}

// ------------------------------------------------------------------ check boxes

TCheckBox::TCheckBox(QWidget *Parent) : ControlBase<QCheckBox>(Parent)
{
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QAbstractButton::clicked, this, [this] { toolkit::fire(OnClick, this); });
}

void TCheckBox::setChecked(bool checked)
{
    // QCheckBox::setChecked does not emit clicked, so OnClick is called here directly; the early
    // return stops it firing when the value does not change.
    if (checked == isChecked())
        return;
    QCheckBox::setChecked(checked);
    if (OnClick)
        OnClick(this);
}

void TCheckBox::setCtl3D(bool value)
{
    m_ctl3D = value;
    update();
}

void TCheckBox::setColor(TColor color)
{
    m_color = color;
    toolkit::applyColor(this, color);
}

bool TCheckBox::event(QEvent *event)
{
    // The access key ticks at once and fires OnClick, as a click would.
    if (event->type() == QEvent::Shortcut) {
        // Toggling through setChecked fires OnClick once, and returning true keeps QCheckBox from
        // also handling the shortcut as a click.
        toolkit::guarded(this, [this] {
            setFocus(Qt::ShortcutFocusReason);
            setChecked(!isChecked());
        });
        return true;
    }
    return ControlBase<QCheckBox>::event(event);
}

void TCheckBox::paintEvent(QPaintEvent *event)
{
    if (m_ctl3D) {
        ControlBase<QCheckBox>::paintEvent(event);
        return;
    }
    QStyleOptionButton option;
    initStyleOption(&option);
    QPainter p(this);
    const QRect indicator = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    const int side = 13;
    // The 13-pixel box takes its left edge from the style's indicator and is centred vertically; a
    // height of 21 gives a top of (21 - 13) / 2 = 4.
    const QRect box(indicator.left(), (height() - side) / 2, side, side);
    p.fillRect(box, ColorToQColor(isEnabled() ? clWindow : clBtnFace));
    p.setPen(ColorToQColor(clBtnShadow));
    p.drawRect(box.adjusted(0, 0, -1, -1));
    if (isChecked()) {
        p.setPen(QPen(ColorToQColor(isEnabled() ? clWindowText : clGrayText), 2));
        const QPoint o = box.topLeft();
        p.drawPolyline(QPolygon({o + QPoint(3, 6), o + QPoint(5, 9), o + QPoint(10, 3)}));
    }
    // The focus rectangle is taken before option.rect is replaced by the contents rectangle, which
    // would otherwise change what subElementRect measures from.
    const QRect focusRect = style()->subElementRect(QStyle::SE_CheckBoxFocusRect, &option, this);
    option.rect = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
    style()->drawControl(QStyle::CE_CheckBoxLabel, &option, &p, this);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = focusRect;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
    }
}
