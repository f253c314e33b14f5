#pragma once
// The save dialog: the chosen file's folder must exist; the filter chooses the format and
// the extension a name without one gets.

#include "accounts/table/AccountExport.h"

#include <QFileDialog>

namespace quendry {

class TSaveDialog : public QFileDialog {
    Q_OBJECT

  public:
    explicit TSaveDialog(QWidget* parent = nullptr);

    // The format of the chosen filter.
    TExportFormat Format() const;
    // Proposes base with the chosen format's extension.
    void ProposeFile(const QString& base);

  public slots:
    void accept() override;
};

} // namespace quendry
