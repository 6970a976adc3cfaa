/*
 * Implements helpers shared by the toolkit's controls: exception reporting to the application,
 * edge alignment of child widgets, designed tab order, the dialog-key opt-out, and applying fonts
 * and colours. Alignment and tab order are stored as dynamic properties on each widget. One
 * Aligner event filter watches parents and aligned children and calls realign when sizes,
 * visibility or parents change. realign lays the aligned children out in a fixed order of kinds
 * inside the parent's rect, or inside the rectangle an AlignHost gives.
 */
#include "toolkit/Controls.h"

#include "toolkit/Forms.h"

#include <QEvent>
#include <QSet>

#include <algorithm>
#include <climits>

namespace toolkit {

void reportException(QObject *sender) noexcept
{
    Application->HandleException(sender);
}

namespace {

const char *const kAlignProperty = "toolkit.align";
const char *const kTabOrderProperty = "toolkit.tabOrder";

// Watches parents and aligned children; one instance serves the whole program.
class Aligner : public QObject {
public:
    static Aligner &instance()
    {
        static Aligner *aligner = new Aligner; // lives as long as the process
        return *aligner;
    }

    void watch(QWidget *widget)
    {
        // A property marks watched widgets, so each one gets the filter only once however often
        // watch is called.
        if (!widget || widget->property("toolkit.alignWatched").toBool())
            return;
        widget->setProperty("toolkit.alignWatched", true);
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(object);
        if (!widget)
            return false;
        switch (event->type()) {
        // A resized or shown widget lays out its own aligned children, and if it is aligned itself
        // its parent is laid out too.
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::LayoutRequest:
            realign(widget);
            if (alignOf(widget) != alNone && widget->parentWidget())
                realign(widget->parentWidget());
            break;
        // Showing or hiding an aligned child changes the space left to its siblings, so only the
        // parent needs laying out.
        case QEvent::ShowToParent:
        case QEvent::HideToParent:
            if (alignOf(widget) != alNone && widget->parentWidget())
                realign(widget->parentWidget());
            break;
        case QEvent::ParentChange:
            // A child moved to a new parent starts watching that parent, so the parent's later
            // resizes realign it.
            if (alignOf(widget) != alNone && widget->parentWidget()) {
                watch(widget->parentWidget());
                realign(widget->parentWidget());
            }
            break;
        default: break;
        }
        return false;
    }
};

} // namespace

void setAlign(QWidget *widget, TAlign align)
{
    if (!widget)
        return;
    widget->setProperty(kAlignProperty, int(align));
    Aligner::instance().watch(widget);
    if (QWidget *parent = widget->parentWidget()) {
        Aligner::instance().watch(parent);
        realign(parent);
    }
}

TAlign alignOf(const QWidget *widget)
{
    const QVariant value = widget ? widget->property(kAlignProperty) : QVariant();
    return value.isValid() ? TAlign(value.toInt()) : alNone;
}

void realign(QWidget *parent)
{
    static QSet<QWidget *> busy; // moving a child resizes it, which would realign again
    if (!parent || busy.contains(parent))
        return;
    const auto children = parent->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    const bool anyAligned = std::any_of(children.begin(), children.end(),
                                        [](QWidget *c) { return !c->isWindow() && alignOf(c) != alNone; });
    if (!anyAligned)
        return;
    busy.insert(parent);
    // r is the free space: each aligned child takes a strip from one of its edges, and r shrinks
    // by that strip.
    QRect r = parent->rect();
    if (auto *host = dynamic_cast<AlignHost *>(parent))
        r = host->alignRect();
    // Every top child is placed first, then bottom, left and right, and alClient gets the rest; in
    // a 200 x 100 parent, a 20-high top child and a 30-wide left child leave alClient 170 x 80 at
    // (30, 20).
    for (TAlign kind : {alTop, alBottom, alLeft, alRight, alClient}) {
        for (QWidget *c : children) {
            if (c->isWindow() || c->isHidden() || alignOf(c) != kind)
                continue;
            switch (kind) {
            case alTop:
                c->setGeometry(r.left(), r.top(), r.width(), c->height());
                r.setTop(r.top() + c->height());
                break;
            case alBottom:
                // QRect's bottom() is top + height - 1, hence the + 1: with r running from 0 to
                // 99, a 30-high child goes to y 70 and r then ends at 69.
                c->setGeometry(r.left(), r.bottom() + 1 - c->height(), r.width(), c->height());
                r.setBottom(r.bottom() - c->height());
                break;
            case alLeft:
                c->setGeometry(r.left(), r.top(), c->width(), r.height());
                r.setLeft(r.left() + c->width());
                break;
            case alRight:
                c->setGeometry(r.right() + 1 - c->width(), r.top(), c->width(), r.height());
                r.setRight(r.right() - c->width());
                break;
            // Several alClient children all get the same remaining rectangle; max keeps the size
            // from going negative when the edge strips use up more than the parent.
            case alClient: c->setGeometry(r.left(), r.top(), std::max(0, r.width()), std::max(0, r.height())); break;
            case alNone: break;
            }
        }
    }
    busy.remove(parent);
}

void setTabOrder(QWidget *widget, int order)
{
    if (widget)
        widget->setProperty(kTabOrderProperty, order);
}

int tabOrderOf(const QWidget *widget)
{
    const QVariant value = widget ? widget->property(kTabOrderProperty) : QVariant();
    return value.isValid() ? value.toInt() : -1;
}

void setTabStop(QWidget *widget, bool stop)
{
    if (!widget)
        return;
    Qt::FocusPolicy policy = widget->focusPolicy();
    // Only the TabFocus bit changes, so the other focus bits of the policy stay as they were.
    policy = stop ? Qt::FocusPolicy(policy | Qt::TabFocus) : Qt::FocusPolicy(policy & ~Qt::TabFocus);
    widget->setFocusPolicy(policy);
}

namespace {

void collectTabChain(QWidget *parent, QList<QWidget *> &chain)
{
    auto children = parent->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    children.erase(std::remove_if(children.begin(), children.end(), [](QWidget *c) { return c->isWindow(); }),
                   children.end());
    // Designed order first; controls without one keep their creation order after them.
    std::stable_sort(children.begin(), children.end(), [](QWidget *a, QWidget *b) {
        // A negative order sorts as INT_MAX, after every designed one, and stable_sort keeps equal
        // keys in creation order.
        const int oa = tabOrderOf(a) < 0 ? INT_MAX : tabOrderOf(a);
        const int ob = tabOrderOf(b) < 0 ? INT_MAX : tabOrderOf(b);
        return oa < ob;
    });
    for (QWidget *c : children) {
        if (c->focusPolicy() & Qt::TabFocus)
            chain.append(c);
        else
            collectTabChain(c, chain); // a container: its controls take its place
    }
}

} // namespace

QList<QWidget *> applyTabOrder(QWidget *window)
{
    QList<QWidget *> chain;
    if (!window)
        return chain;
    collectTabChain(window, chain);
    // Chaining each neighbouring pair makes Tab visit the list in order; the chain is returned to
    // the caller.
    for (int i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
    return chain;
}

void setWantsDialogKeys(QWidget *widget, bool wants)
{
    if (widget)
        widget->setProperty("toolkit.wantsDialogKeys", wants);
}

bool wantsDialogKeys(const QWidget *widget)
{
    if (!widget)
        return false;
    const QVariant value = widget->property("toolkit.wantsDialogKeys");
    // An explicit setting wins; otherwise only QTextEdit, QPlainTextEdit and their subclasses keep
    // dialog keys from the form.
    if (value.isValid())
        return value.toBool();
    return widget->inherits("QTextEdit") || widget->inherits("QPlainTextEdit");
}

void applyFont(QWidget *widget, const TFont &font)
{
    widget->setFont(font.toQFont());
    QPalette pal = widget->palette();
    const QColor color = ColorToQColor(font.Color);
    // The colour goes only to the text roles of the active and inactive groups, so disabled text
    // keeps the style's own colour.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        pal.setColor(QPalette::Active, role, color);
        pal.setColor(QPalette::Inactive, role, color);
    }
    widget->setPalette(pal);
}

void applyColor(QWidget *widget, TColor color, QPalette::ColorRole role)
{
    QPalette pal = widget->palette();
    pal.setColor(role, ColorToQColor(color));
    widget->setPalette(pal);
    // A window colour shows only when the widget fills its own background.
    if (role == QPalette::Window)
        widget->setAutoFillBackground(true);
}

} // namespace toolkit
