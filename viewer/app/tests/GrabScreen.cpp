// korvia-test-grab <file.png>: writes a picture of the whole primary screen of $DISPLAY.
// korvia-test-grab --clipboard <file.png>: writes the image on the clipboard (exit 1 without one).
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstring>

int main(int argc, char** argv) {
    const bool clipboard = argc == 3 && std::strcmp(argv[1], "--clipboard") == 0;
    if (argc != 2 && !clipboard) return 2;
    QGuiApplication app(argc, argv);
    const QString file = QString::fromLocal8Bit(argv[argc - 1]);
    if (clipboard) {
        const QImage image = QGuiApplication::clipboard()->image();
        return !image.isNull() && image.save(file, "PNG") ? 0 : 1;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return 1;
    return screen->grabWindow(0).save(file, "PNG") ? 0 : 1;
}
