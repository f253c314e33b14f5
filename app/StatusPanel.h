#pragma once
// A status-bar panel of a set width that gives way when the window gets narrower, so
// the panels never stop the window from being narrowed. Width -1: the text's own.

#include <QLabel>

namespace quendry {

class TStatusPanel : public QLabel {
    Q_OBJECT

  public:
    TStatusPanel(const QString& text, int width, QWidget* parent);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  private:
    int width_;
};

} // namespace quendry
