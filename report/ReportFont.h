#pragma once
// Font and alignment of report texts, as the report designer states them.

#include "data/Alignment.h"

#include <QColor>
#include <QFont>
#include <QString>

struct TReportFont {
    QString Name = QStringLiteral("Arial");
    double Size = 10; // points
    bool Bold = false;
    // Invalid means the system's window-text colour, looked up when printed.
    QColor Color;

    QFont toQFont() const;
    QColor textColor() const;
};
