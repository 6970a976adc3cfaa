// The X screen as it is now, for the scripts that run the kiosk under Xvfb:
//
//   screen-grab FILE.png     writes the whole screen as a PNG
//   screen-grab X Y          prints the colour at that point as #rrggbb
//
// Run with QT_QPA_PLATFORM=xcb and the session's DISPLAY.

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s FILE.png | X Y\n", argv[0]);
        return 2;
    }
    QGuiApplication application(argc, argv);
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fprintf(stderr, "screen-grab: no screen\n");
        return 1;
    }
    const QImage image = screen->grabWindow(0).toImage();
    if (argc == 2)
        return image.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
    const QPoint at(QByteArray(argv[1]).toInt(), QByteArray(argv[2]).toInt());
    if (!image.rect().contains(at))
        return 1;
    std::printf("%s\n", qPrintable(image.pixelColor(at).name()));
    return 0;
}
