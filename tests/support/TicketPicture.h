#pragma once
// A printed ticket's picture read as a person reads it: where each text put
// its ink, and what tesseract reads on it. Shared by the tests that compare
// the ways a ticket reaches a printer.

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

namespace testsupport {

// Where each text of the ticket, and only it, can put ink: millimetres from
// the band's top left corner.
struct TextArea {
    const char *text;
    double left, top, width, height;
};
inline const TextArea kTextAreas[] = {
    {"company", 0.00, 0.53, 72.50, 3.90},  {"heading", 7.41, 4.50, 60.59, 4.70},
    {"Senha:", 7.00, 9.20, 22.00, 6.50},   {"counter", 29.10, 9.53, 12.96, 5.40},
    {"dash", 42.86, 9.30, 4.50, 5.70},     {"number", 47.63, 9.26, 21.17, 5.50},
    {"Prioridade", 20.00, 15.00, 34.00, 7.90}, {"date", 0.00, 23.02, 73.03, 4.50},
};

// The box around every dot darker than mid-gray in the area of a Grayscale8
// picture; null when none.
inline QRect inkBox(const QImage &gray, const QRect &area)
{
    QRect box;
    const QRect clipped = area.intersected(gray.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        const uchar *line = gray.constScanLine(y);
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            if (line[x] < 128)
                box |= QRect(x, y, 1, 1);
    }
    return box;
}

// What tesseract (Portuguese) reads, the picture enlarged twice (small text at
// a printer's resolution reads better so); empty when it cannot run.
inline QString ocr(const QImage &gray, const QString &path)
{
    gray.scaled(gray.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(path);
    QProcess tesseract;
    tesseract.start(QStringLiteral("tesseract"), {path, QStringLiteral("stdout"), QStringLiteral("-l"),
                                                  QStringLiteral("por"), QStringLiteral("--psm"), QStringLiteral("6")});
    if (!tesseract.waitForFinished(60000) || tesseract.exitCode() != 0)
        return {};
    return QString::fromUtf8(tesseract.readAllStandardOutput());
}

} // namespace testsupport
