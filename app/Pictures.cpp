#include "app/Pictures.h"

#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <initializer_list>

// Outside any namespace, as Qt's resource macro requires.
static void InitPictureResources() {
    Q_INIT_RESOURCE(pictures);
}

namespace quendry {

namespace {

// A picture drawn at each size: a scaled screen takes the nearest one at least as large
// and shrinks it, rather than blowing up a small one. base is the picture at its first
// size; name-SIZE.extension the others.
QIcon DrawnAtEverySize(const QString& base, const QString& name, const QString& extension,
                       std::initializer_list<int> sizes) {
    QIcon icon(base);
    for (const int size : sizes)
        icon.addFile(QStringLiteral(":/pictures/%1-%2.%3").arg(name).arg(size).arg(extension),
                     QSize(size, size));
    return icon;
}

} // namespace

QIcon ProgramIcon() {
    InitPictureResources();
    // The window's own 32 pixels, and the desktop's icons at the other sizes.
    return DrawnAtEverySize(QStringLiteral(":/pictures/quendry.xpm"), QStringLiteral("quendry"),
                            QStringLiteral("png"), {16, 22, 24, 48, 64, 128, 256});
}

// The user's picture with a red mark in its lower right corner: a user with a finding of
// high severity.
QIcon FlaggedUserIcon() {
    QIcon icon;
    for (const char* file : {":/pictures/user.xpm", ":/pictures/user-24.xpm",
                             ":/pictures/user-32.xpm", ":/pictures/user-48.xpm"}) {
        QPixmap pixmap{QLatin1String(file)};
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const int size = std::max(6, pixmap.width() / 2);
        const QRect mark(pixmap.width() - size, pixmap.height() - size, size, size);
        painter.setPen(QPen(Qt::white, std::max(1, pixmap.width() / 16)));
        painter.setBrush(QColor(0xd0, 0x10, 0x10));
        painter.drawEllipse(mark.adjusted(0, 0, -1, -1));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

std::vector<QIcon> RowImages() {
    InitPictureResources();
    std::vector<QIcon> images;
    for (const char* picture : {"user", "localgroup", "globalgroup"}) {
        const QString name = QLatin1String(picture);
        images.push_back(DrawnAtEverySize(QStringLiteral(":/pictures/%1.xpm").arg(name), name,
                                          QStringLiteral("xpm"), {24, 32, 48}));
    }
    images.push_back(FlaggedUserIcon());
    return images;
}

} // namespace quendry
