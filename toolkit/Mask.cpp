#include "toolkit/Mask.h"

TMaskEdit::TMaskEdit(QWidget *Parent) : ControlBase<QLineEdit>(Parent)
{
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QLineEdit::textChanged, this, [this] { toolkit::fire(OnChange, this); });
    applyLook();
}

void TMaskEdit::setPasswordChar(QChar ch)
{
    m_passwordChar = ch;
    applyLook();
}

void TMaskEdit::setCtl3D(bool value)
{
    m_ctl3D = value;
    applyLook();
}

void TMaskEdit::setColor(TColor color)
{
    m_color = color;
    applyLook();
}

void TMaskEdit::applyLook()
{
    setEchoMode(m_passwordChar.isNull() ? QLineEdit::Normal : QLineEdit::Password);
    // The style sheet carries the password character and the flat frame; fonts
    // and text colour stay with the widget's own font and palette.
    QString sheet = QStringLiteral("QLineEdit { background: %1;").arg(ColorToQColor(m_color).name());
    if (!m_passwordChar.isNull())
        sheet += QStringLiteral(" lineedit-password-character: %1;").arg(m_passwordChar.unicode());
    if (!m_ctl3D)
        sheet += QStringLiteral(" border: 1px solid %1; padding: 0px 1px;").arg(ColorToQColor(clBtnShadow).name());
    sheet += QStringLiteral(" }");
    if (m_ctl3D && m_passwordChar.isNull() && m_color == clWindow)
        sheet.clear(); // the style's own look
    setStyleSheet(sheet);
}
