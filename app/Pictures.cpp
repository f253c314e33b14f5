#include "app/Pictures.h"

// Outside any namespace, as Qt's resource macro requires.
static void InitPictureResources() {
    Q_INIT_RESOURCE(pictures);
}

namespace quendry {

QIcon ProgramIcon() {
    InitPictureResources();
    return QIcon(QStringLiteral(":/pictures/quendry.xpm"));
}

std::vector<QIcon> RowImages() {
    InitPictureResources();
    return {QIcon(QStringLiteral(":/pictures/user.xpm")),
            QIcon(QStringLiteral(":/pictures/localgroup.xpm")),
            QIcon(QStringLiteral(":/pictures/globalgroup.xpm"))};
}

} // namespace quendry
