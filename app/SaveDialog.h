#pragma once
// The save dialog: the chosen file's folder must exist.

#include <QFileDialog>

namespace quendry {

class TSaveDialog : public QFileDialog {
    Q_OBJECT

  public:
    explicit TSaveDialog(QWidget* parent = nullptr);

  public slots:
    void accept() override;
};

} // namespace quendry
