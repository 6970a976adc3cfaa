#pragma once
// Panels: a coloured container with bevels, an optional centred caption and a
// click event for its bare surface.

#include "toolkit/Controls.h"

#include <QWidget>

enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };

class TPanel : public toolkit::ControlBase<QWidget>, public toolkit::AlignHost {
    Q_OBJECT
public:
    explicit TPanel(QWidget *Parent);

    QString Caption() const { return m_caption; }
    void setCaption(const QString &caption);

    TColor Color() const { return m_color; }
    void setColor(TColor color);

    TBevelCut BevelInner() const { return m_bevelInner; }
    TBevelCut BevelOuter() const { return m_bevelOuter; }
    int BevelWidth() const { return m_bevelWidth; }
    int BorderWidth() const { return m_borderWidth; }
    void setBevelInner(TBevelCut cut);
    void setBevelOuter(TBevelCut cut);
    void setBevelWidth(int width);
    void setBorderWidth(int width);

    // A click on the panel itself, not on one of its controls.
    TNotifyEvent OnClick;

    // The rectangle inside the bevels and border: aligned controls share it.
    QRect alignRect() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool bareSurfaceAt(const QPoint &pos) const;

    QString m_caption;
    TColor m_color = clBtnFace;
    TBevelCut m_bevelInner = bvNone;
    TBevelCut m_bevelOuter = bvRaised;
    int m_bevelWidth = 1;
    int m_borderWidth = 0;
    bool m_pressed = false;
};
