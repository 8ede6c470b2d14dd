// Renders the program's icon, drawn by the same code the window uses, into
// PNG files for the desktop's icon theme: FOLDER/<size>x<size>/apps/NAME.png.
//
//   make-icons FOLDER NAME
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>

#include <cstdio>

#include "Look.h"

int main(int argc, char* argv[]) {
    // Needs no display: the offscreen platform draws as well as any.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fputs("usage: make-icons FOLDER NAME\n", stderr);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    const QIcon icon = ProgramIcon();
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString apps = QStringLiteral("%1/%2x%2/apps").arg(folder).arg(size);
        const QString file = QStringLiteral("%1/%2.png").arg(apps, name);
        const QPixmap pixmap = icon.pixmap(QSize(size, size));
        if (!QDir().mkpath(apps) || pixmap.size() != QSize(size, size) || !pixmap.save(file, "PNG")) {
            std::fprintf(stderr, "make-icons: can't write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
