#include "report/ReportFont.h"

#include <QGuiApplication>
#include <QPalette>

QFont TReportFont::toQFont() const
{
    QFont font(Name);
    font.setPointSizeF(Size);
    font.setBold(Bold);
    // Unhinted metrics keep line breaks and sizes the same on screen images,
    // PDF files and printers.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QColor TReportFont::textColor() const
{
    if (Color.isValid())
        return Color;
    return QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
}
