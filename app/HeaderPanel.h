#pragma once
// The window's header: keeps its buttons at their distance from its right edge.

#include <QWidget>

#include <functional>

namespace quendry {

class THeaderPanel : public QWidget {
    Q_OBJECT

  public:
    using QWidget::QWidget;
    std::function<void()> OnResize;

  protected:
    void resizeEvent(QResizeEvent* event) override;
};

} // namespace quendry
