/*
 * Implements TBitBtn, a push button whose glyph comes from a designed side-by-side bitmap, a
 * standard style icon, or its own drawn Retry arrows. Clicking passes the button's modal result to
 * its modal form before OnClick runs. Clicks from the mouse and from the access key go through
 * toolkit::guarded, while Click called by program lets exceptions reach the caller.
 */
#include "toolkit/Buttons.h"

#include "toolkit/Forms.h"

#include <QBitmap>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include <cmath>

TBitBtn::TBitBtn(QWidget *Parent) : ControlBase<QPushButton>(Parent)
{
    // Auto-default is off so Qt never makes a focused button the default on its own; only
    // setDefault does.
    setAutoDefault(false);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QAbstractButton::clicked, this, [this] { toolkit::guarded(this, [this] { Click(); }); });
}

void TBitBtn::setGlyph(const QPixmap &bitmap, int NumGlyphs)
{
    if (bitmap.isNull()) {
        setIcon(QIcon());
        return;
    }
    // Fewer than one glyph counts as one; a 36 x 18 bitmap with NumGlyphs 2 gives two 18 x 18
    // images, normal at x 0 and disabled at x 18.
    const int count = NumGlyphs < 1 ? 1 : NumGlyphs;
    const int w = bitmap.width() / count;
    QImage image = bitmap.toImage().convertToFormat(QImage::Format_ARGB32);
    // Every pixel whose RGB matches the bottom-left pixel, alpha ignored, becomes fully
    // transparent, across every glyph in the strip.
    const QRgb transparent = image.pixel(0, image.height() - 1);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (transparent & 0xFFFFFF))
                image.setPixel(x, y, 0);
    QIcon glyph;
    glyph.addPixmap(QPixmap::fromImage(image.copy(0, 0, w, image.height())), QIcon::Normal);
    if (count > 1)
        glyph.addPixmap(QPixmap::fromImage(image.copy(w, 0, w, image.height())), QIcon::Disabled);
    setIconSize(QSize(w, image.height()));
    setIcon(glyph);
}

void TBitBtn::setGlyph(const QIcon &glyph)
{
    setIcon(glyph);
    const auto sizes = glyph.availableSizes();
    if (!sizes.isEmpty())
        setIconSize(sizes.first());
}

void TBitBtn::setKind(TBitBtnKind kind)
{
    m_kind = kind;
    QStyle::StandardPixmap standard = QStyle::SP_CustomBase;
    switch (kind) {
    // Retry has no matching standard pixmap, so it takes the drawn glyph and its 18 x 18 size
    // through setGlyph.
    case bkRetry: setGlyph(QIcon(retryGlyph())); return;
    case bkOK: standard = QStyle::SP_DialogOkButton; break;
    case bkCancel: standard = QStyle::SP_DialogCancelButton; break;
    case bkHelp: standard = QStyle::SP_DialogHelpButton; break;
    case bkYes: standard = QStyle::SP_DialogYesButton; break;
    case bkNo: standard = QStyle::SP_DialogNoButton; break;
    case bkClose: standard = QStyle::SP_DialogCloseButton; break;
    case bkAbort: standard = QStyle::SP_MessageBoxCritical; break;
    case bkIgnore: standard = QStyle::SP_DialogDiscardButton; break;
    case bkAll: standard = QStyle::SP_DialogApplyButton; break;
    // bkCustom leaves whatever glyph is already set.
    case bkCustom: return;
    }
    setIcon(style()->standardIcon(standard));
    setIconSize(QSize(18, 18));
}

void TBitBtn::setDefault(bool value)
{
    m_default = value;
    QPushButton::setDefault(value);
}

void TBitBtn::Click()
{
    // The result is set first, so setModalResult asks the form's modal loop to exit, yet OnClick
    // still runs before that loop returns; outside a modal form the result is ignored.
    if (m_modalResult != mrNone)
        if (auto *form = qobject_cast<TForm *>(window()); form && form->Modal())
            form->setModalResult(m_modalResult);
    if (OnClick)
        OnClick(this);
}

bool TBitBtn::event(QEvent *event)
{
    // The access key clicks at once (Qt would animate the click on a timer).
    // Hidden or disabled buttons never receive it.
    if (event->type() == QEvent::Shortcut) {
        toolkit::guarded(this, [this] { Click(); });
        return true;
    }
    return ControlBase<QPushButton>::event(event);
}

QPixmap TBitBtn::retryGlyph()
{
    QPixmap pixmap(18, 18);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor green(0, 128, 0);
    // Two arcs chasing each other round the centre, each with an arrow head.
    const QRectF ring(3.5, 3.5, 11, 11);
    for (int half = 0; half < 2; ++half) {
        // The two arcs lie 180 degrees apart, from 100 to 230 and from 280 to 410 degrees; Qt
        // counts arc angles counter-clockwise in sixteenths of a degree.
        const double start = 100.0 + half * 180.0;
        const double span = 130.0;
        p.setPen(QPen(green, 2.2, Qt::SolidLine, Qt::FlatCap));
        p.setBrush(Qt::NoBrush);
        p.drawArc(ring, int(start * 16), int(span * 16));
        // The arrow head sits at the arc's end on the ring of centre (9, 9) and radius 5.5, so at
        // 230 degrees the tip is near (5.5, 13.2).
        const double end = (start + span) * M_PI / 180.0;
        const QPointF tip(9.0 + 5.5 * std::cos(end), 9.0 - 5.5 * std::sin(end));
        const QPointF along(-std::sin(end), -std::cos(end)); // direction of travel
        const QPointF across(std::cos(end), -std::sin(end));
        QPainterPath head;
        // The head is a triangle whose point lies 3.5 pixels ahead in the direction of travel,
        // with a 6-pixel base across the ring.
        head.moveTo(tip + along * 3.5);
        head.lineTo(tip + across * 3.0);
        head.lineTo(tip - across * 3.0);
        head.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(green);
        p.drawPath(head);
    }
    return pixmap;
}
