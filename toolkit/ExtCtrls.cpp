/*
 * Draws a panel as a filled background, an outer bevel ring, a border gap, an inner bevel ring and
 * a centred caption. It fires OnClick only when a left press and its release both land on the
 * panel's bare surface. Each setter stores its value and repaints; those touching the bevels or
 * the border also realign child controls, since alignRect shrinks with them.
 */
#include "toolkit/ExtCtrls.h"

#include <QMouseEvent>
#include <QPainter>

TPanel::TPanel(QWidget *Parent) : ControlBase<QWidget>(Parent)
{
    setColor(clBtnFace);
}

void TPanel::setCaption(const QString &caption)
{
    m_caption = caption;
    update();
}

void TPanel::setColor(TColor color)
{
    m_color = color;
    toolkit::applyColor(this, color);
    update();
}

void TPanel::setBevelInner(TBevelCut cut)
{
    m_bevelInner = cut;
    toolkit::realign(this);
    update();
}

void TPanel::setBevelOuter(TBevelCut cut)
{
    m_bevelOuter = cut;
    toolkit::realign(this);
    update();
}

void TPanel::setBevelWidth(int width)
{
    m_bevelWidth = width;
    toolkit::realign(this);
    update();
}

void TPanel::setBorderWidth(int width)
{
    m_borderWidth = width;
    toolkit::realign(this);
    update();
}

QRect TPanel::alignRect() const
{
    // Each bevel other than bvNone adds bevelWidth, bvSpace included. An outer raised and an inner
    // lowered bevel of width 2, with border 3, inset 7 pixels on each side.
    int inset = m_borderWidth;
    if (m_bevelOuter != bvNone)
        inset += m_bevelWidth;
    if (m_bevelInner != bvNone)
        inset += m_bevelWidth;
    return rect().adjusted(inset, inset, -inset, -inset);
}

namespace {

// One bevel ring: raised is light on the top and left, dark on the bottom and
// right; lowered the other way round; a space is just the background.
void drawBevel(QPainter &p, QRect &r, TBevelCut cut, int width)
{
    // r shrinks one pixel per unit of width, so afterwards it lies inside the ring; bvSpace
    // shrinks r without drawing.
    if (cut == bvNone)
        return;
    const QColor light = ColorToQColor(clBtnHighlight);
    const QColor dark = ColorToQColor(clBtnShadow);
    for (int i = 0; i < width; ++i) {
        if (cut != bvSpace) {
            const QColor topLeft = cut == bvRaised ? light : dark;
            const QColor bottomRight = cut == bvRaised ? dark : light;
            p.setPen(topLeft);
            p.drawLine(r.topLeft(), r.topRight());
            p.drawLine(r.topLeft(), r.bottomLeft());
            p.setPen(bottomRight);
            p.drawLine(r.bottomLeft(), r.bottomRight());
            p.drawLine(r.topRight(), r.bottomRight());
        }
        r.adjust(1, 1, -1, -1);
    }
}

} // namespace

void TPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), ColorToQColor(m_color));
    QRect r = rect();
    drawBevel(p, r, m_bevelOuter, m_bevelWidth);
    // The border gap comes between the two rings, so the caption is centred in the same rectangle
    // alignRect returns.
    r.adjust(m_borderWidth, m_borderWidth, -m_borderWidth, -m_borderWidth);
    drawBevel(p, r, m_bevelInner, m_bevelWidth);
    if (!m_caption.isEmpty()) {
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        p.drawText(r, Qt::AlignCenter | Qt::TextShowMnemonic, m_caption);
    }
}

bool TPanel::bareSurfaceAt(const QPoint &pos) const
{
    // A point over a child widget is not bare, so clicks on child controls never fire the panel's
    // OnClick.
    return rect().contains(pos) && childAt(pos) == nullptr;
}

void TPanel::mousePressEvent(QMouseEvent *event)
{
    // The event is accepted even when no press is noted, so it does not pass on to the parent.
    m_pressed = event->button() == Qt::LeftButton && bareSurfaceAt(event->position().toPoint());
    event->accept();
}

void TPanel::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing outside the panel or over a child cancels the click; m_pressed is cleared before
    // OnClick runs.
    const bool click = m_pressed && event->button() == Qt::LeftButton && bareSurfaceAt(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click)
        toolkit::fire(OnClick, this);
}
