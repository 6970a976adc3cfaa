#pragma once
// ESC/POS bytes read back as a receipt printer reads them: the commands in
// order and the picture they print on the paper. Only what the kiosk may
// send is known; any other byte ends the reading with an error naming it.
//
//   ESC @               initialise
//   GS v 0 m xL xH yL yH d...     raster picture: rows of x bytes, top bit leftmost
//   ESC 3 n / ESC 2     line spacing n dots / the default
//   ESC * m nL nH d...  a stripe of columns (m 33: 24 dots, 3 bytes a column)
//   LF / ESC J n / ESC d n        feed a line / n dots / n lines
//   GS V m [n]          cut: 65 full, 66 partial (after feeding to the cutter), 0/1/48/49 at once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace testsupport {

struct EscPosCommand {
    QString name; // "ESC @", "GS v 0", "ESC *", "GS V", ...
    int value = 0; // GS V: its m; GS v 0: rows; ESC *: columns; feeds: their count
};

struct EscPosPrint {
    QList<EscPosCommand> commands;
    QImage picture; // Grayscale8, white paper, black ink; as wide as the widest line
    QString error;  // empty when every byte was understood

    QStringList names() const
    {
        QStringList list;
        for (const EscPosCommand &c : commands)
            list << c.name;
        return list;
    }
};

inline EscPosPrint decodeEscPos(const QByteArray &bytes)
{
    EscPosPrint print;
    // Ink dots as they land on the paper, then drawn into the picture.
    struct Dot {
        int x, y;
    };
    std::vector<Dot> dots;
    int width = 0, y = 0;
    const int defaultSpacing = 30;
    int spacing = defaultSpacing;
    qsizetype at = 0;
    const auto byte = [&](qsizetype i) { return i < bytes.size() ? int(uchar(bytes[i])) : -1; };
    const auto fail = [&](const QString &why) {
        print.error = QStringLiteral("%1 at byte %2").arg(why).arg(at);
    };
    while (at < bytes.size() && print.error.isEmpty()) {
        const int b0 = byte(at), b1 = byte(at + 1);
        if (b0 == 0x1b && b1 == '@') {
            print.commands.append({QStringLiteral("ESC @")});
            at += 2;
        } else if (b0 == 0x1d && b1 == 'v' && byte(at + 2) == '0') {
            const int m = byte(at + 3), xBytes = byte(at + 4) + 256 * byte(at + 5), rows = byte(at + 6) + 256 * byte(at + 7);
            if (m != 0 && m != 48) {
                fail(QStringLiteral("GS v 0 in mode %1 (double size)").arg(m));
                break;
            }
            if (at + 8 + qsizetype(xBytes) * rows > bytes.size()) {
                fail(QStringLiteral("GS v 0 cut short"));
                break;
            }
            print.commands.append({QStringLiteral("GS v 0"), rows});
            const qsizetype data = at + 8;
            for (int r = 0; r < rows; ++r)
                for (int x = 0; x < xBytes * 8; ++x)
                    if (byte(data + qsizetype(r) * xBytes + x / 8) & (0x80 >> (x % 8)))
                        dots.push_back({x, y + r});
            width = std::max(width, xBytes * 8);
            y += rows;
            at = data + qsizetype(xBytes) * rows;
        } else if (b0 == 0x1b && b1 == '3') {
            spacing = byte(at + 2);
            print.commands.append({QStringLiteral("ESC 3"), spacing});
            at += 3;
        } else if (b0 == 0x1b && b1 == '2') {
            spacing = defaultSpacing;
            print.commands.append({QStringLiteral("ESC 2")});
            at += 2;
        } else if (b0 == 0x1b && b1 == '*') {
            const int m = byte(at + 2), columns = byte(at + 3) + 256 * byte(at + 4);
            if (m != 33) {
                fail(QStringLiteral("ESC * in mode %1").arg(m));
                break;
            }
            if (at + 5 + qsizetype(columns) * 3 > bytes.size()) {
                fail(QStringLiteral("ESC * cut short"));
                break;
            }
            print.commands.append({QStringLiteral("ESC *"), columns});
            const qsizetype data = at + 5;
            for (int x = 0; x < columns; ++x)
                for (int dot = 0; dot < 24; ++dot)
                    if (byte(data + qsizetype(x) * 3 + dot / 8) & (0x80 >> (dot % 8)))
                        dots.push_back({x, y + dot});
            width = std::max(width, columns);
            at = data + qsizetype(columns) * 3;
        } else if (b0 == 0x0a) {
            print.commands.append({QStringLiteral("LF"), spacing});
            y += spacing;
            at += 1;
        } else if (b0 == 0x1b && b1 == 'J') {
            print.commands.append({QStringLiteral("ESC J"), byte(at + 2)});
            y += byte(at + 2);
            at += 3;
        } else if (b0 == 0x1b && b1 == 'd') {
            print.commands.append({QStringLiteral("ESC d"), byte(at + 2)});
            y += byte(at + 2) * spacing;
            at += 3;
        } else if (b0 == 0x1d && b1 == 'V') {
            const int m = byte(at + 2);
            print.commands.append({QStringLiteral("GS V"), m});
            at += (m == 65 || m == 66) ? 4 : 3;
        } else {
            fail(QStringLiteral("unknown byte 0x%1").arg(b0, 2, 16, QLatin1Char('0')));
        }
    }
    int height = 0;
    for (const Dot &d : dots)
        height = std::max(height, d.y + 1);
    print.picture = QImage(std::max(width, 1), std::max({height, y, 1}), QImage::Format_Grayscale8);
    print.picture.fill(255);
    for (const Dot &d : dots)
        print.picture.scanLine(d.y)[d.x] = 0;
    return print;
}

} // namespace testsupport
