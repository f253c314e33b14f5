#include "app/StatusPanel.h"

namespace quendry {

TStatusPanel::TStatusPanel(const QString& text, int width, QWidget* parent)
    : QLabel(text, parent), width_(width) {
    setTextFormat(Qt::PlainText); // a panel may name a server, which chose the name
    if (width_ >= 0)
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
}

QSize TStatusPanel::sizeHint() const {
    const QSize own = QLabel::sizeHint();
    return width_ >= 0 ? QSize(width_, own.height()) : own;
}

QSize TStatusPanel::minimumSizeHint() const {
    return QSize(0, QLabel::minimumSizeHint().height());
}

} // namespace quendry
