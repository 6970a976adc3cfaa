#pragma once
// Labels and check boxes.

#include "toolkit/Controls.h"

#include <QCheckBox>
#include <QLabel>

class TLabel : public toolkit::ControlBase<QLabel> {
    Q_OBJECT
public:
    explicit TLabel(QWidget *Parent);

    // "&" marks an access key that moves the focus to FocusControl; without
    // one it is simply not shown ("&&" is a literal ampersand).
    QString Caption() const { return m_caption; }
    void setCaption(const QString &caption);

    QWidget *FocusControl() const { return buddy(); }
    void setFocusControl(QWidget *control);

    // Transparent labels (the default) show their parent's background.
    bool Transparent() const { return m_transparent; }
    void setTransparent(bool transparent);
    TColor Color() const { return m_color; }
    void setColor(TColor color);

private:
    void showCaption();

    QString m_caption;
    TColor m_color = clBtnFace;
    bool m_transparent = true;
};

class TCheckBox : public toolkit::ControlBase<QCheckBox> {
    Q_OBJECT
public:
    explicit TCheckBox(QWidget *Parent);

    QString Caption() const { return text(); }
    void setCaption(const QString &caption) { setText(caption); }

    // Changing the tick by program fires OnClick, like a click of the user;
    // setting the same value does nothing. Exceptions from OnClick propagate to
    // the caller here; from the user's clicks they go to the exception hook.
    bool Checked() const { return isChecked(); }
    void setChecked(bool checked);

    // Ctl3D false: the flat look, a plain square with a one-pixel border.
    bool Ctl3D() const { return m_ctl3D; }
    void setCtl3D(bool value);

    TColor Color() const { return m_color; }
    void setColor(TColor color);

    TNotifyEvent OnClick;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_ctl3D = true;
    TColor m_color = clBtnFace;
};
