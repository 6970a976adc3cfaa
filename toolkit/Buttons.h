#pragma once
// Push buttons with a glyph, an access key ("&Imprimir": Alt+I), a modal result
// and the default and cancel roles of their form.

#include "toolkit/Controls.h"

#include <QIcon>
#include <QPixmap>
#include <QPushButton>

enum TBitBtnKind { bkCustom, bkOK, bkCancel, bkHelp, bkYes, bkNo, bkClose, bkAbort, bkRetry, bkIgnore, bkAll };

class TBitBtn : public toolkit::ControlBase<QPushButton> {
    Q_OBJECT
public:
    explicit TBitBtn(QWidget *Parent);

    // "&" marks the access key; "&&" is a literal ampersand.
    QString Caption() const { return text(); }
    void setCaption(const QString &caption) { setText(caption); }

    // A designed bitmap holding NumGlyphs images side by side (normal, then
    // disabled); its bottom-left pixel's colour is transparent.
    void setGlyph(const QPixmap &bitmap, int NumGlyphs = 1);
    void setGlyph(const QIcon &glyph);
    QIcon Glyph() const { return icon(); }

    // The standard glyph of a kind (bkRetry: two green circular arrows). Caption
    // and modal result stay as set.
    TBitBtnKind Kind() const { return m_kind; }
    void setKind(TBitBtnKind kind);

    // Set on its modal form when clicked (before OnClick runs).
    TModalResult ModalResult() const { return m_modalResult; }
    void setModalResult(TModalResult result) { m_modalResult = result; }

    // Escape (no Shift, Ctrl or Alt) clicks the visible, enabled cancel button
    // of the form; Enter clicks the default one unless a button has the focus.
    bool Cancel() const { return m_cancel; }
    void setCancel(bool cancel) { m_cancel = cancel; }
    bool Default() const { return m_default; }
    void setDefault(bool value);

    TNotifyEvent OnClick;

    // A click by program: sets the modal result, runs OnClick. Exceptions
    // propagate to the caller; clicks from the user are reported to the hook.
    void Click();

    // The toolkit's standard Retry glyph, 18 x 18.
    static QPixmap retryGlyph();

protected:
    bool event(QEvent *event) override;

private:
    TBitBtnKind m_kind = bkCustom;
    TModalResult m_modalResult = mrNone;
    bool m_cancel = false;
    bool m_default = false;
};
