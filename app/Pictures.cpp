#include "app/Pictures.h"

#include <QPainter>
#include <QPixmap>

#include <algorithm>

// Outside any namespace, as Qt's resource macro requires.
static void InitPictureResources() {
    Q_INIT_RESOURCE(pictures);
}

namespace quendry {

QIcon ProgramIcon() {
    InitPictureResources();
    return QIcon(QStringLiteral(":/pictures/quendry.xpm"));
}

// The user's picture with a red mark in its lower right corner: a user with a finding of
// high severity.
QIcon FlaggedUserIcon() {
    QPixmap pixmap(QStringLiteral(":/pictures/user.xpm"));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const int size = std::max(6, pixmap.width() / 2);
    const QRect mark(pixmap.width() - size, pixmap.height() - size, size, size);
    painter.setPen(QPen(Qt::white, 1));
    painter.setBrush(QColor(0xd0, 0x10, 0x10));
    painter.drawEllipse(mark.adjusted(0, 0, -1, -1));
    return QIcon(pixmap);
}

std::vector<QIcon> RowImages() {
    InitPictureResources();
    return {QIcon(QStringLiteral(":/pictures/user.xpm")),
            QIcon(QStringLiteral(":/pictures/localgroup.xpm")),
            QIcon(QStringLiteral(":/pictures/globalgroup.xpm")), FlaggedUserIcon()};
}

} // namespace quendry
