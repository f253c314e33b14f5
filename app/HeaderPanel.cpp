/*
 * Calls OnResize, when set, after Qt has handled the resize.
 */
#include "app/HeaderPanel.h"

namespace quendry {

void THeaderPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (OnResize)
        OnResize();
}

} // namespace quendry
