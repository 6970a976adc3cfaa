#pragma once
// A one-line edit box with an optional password character.

#include "toolkit/Controls.h"

#include <QLineEdit>

class TMaskEdit : public toolkit::ControlBase<QLineEdit> {
    Q_OBJECT
public:
    explicit TMaskEdit(QWidget *Parent);

    QString Text() const { return text(); }
    void setText(const QString &text) { QLineEdit::setText(text); }

    // Each typed character shows as this one ("*"); a null character shows the text.
    QChar PasswordChar() const { return m_passwordChar; }
    void setPasswordChar(QChar ch);

    // Ctl3D false: a flat one-pixel border.
    bool Ctl3D() const { return m_ctl3D; }
    void setCtl3D(bool value);

    // Kept for completeness; only the empty mask is supported.
    QString EditMask() const { return m_editMask; }
    void setEditMask(const QString &mask) { m_editMask = mask; }

    int MaxLength() const { return maxLength(); }
    void setMaxLength(int length) { QLineEdit::setMaxLength(length > 0 ? length : 32767); }

    TColor Color() const { return m_color; }
    void setColor(TColor color);

    TNotifyEvent OnChange;

private:
    void applyLook();

    QChar m_passwordChar;
    QString m_editMask;
    bool m_ctl3D = true;
    TColor m_color = clWindow;
};
