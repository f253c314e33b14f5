#pragma once
// A read-only view of one account: every field of its row, one a line, and its membership
// lists whole, one member a line, as text that can be selected and copied.

#include <QDialog>
#include <QString>

#include <utility>
#include <vector>

class QPlainTextEdit;

namespace quendry {

class TListModel;

// The view's text for a shown row: "Caption: text" for every column with a caption, in the
// column table's order; a list column's entries each on a line of their own below it.
QString AccountText(const TListModel& model, int row);

class TAccountView : public QDialog {
    Q_OBJECT

  public:
    TAccountView(const TListModel& model, int row, QWidget* parent);
    QPlainTextEdit* Text() const { return text_; }

  private:
    QPlainTextEdit* text_ = nullptr;
};

} // namespace quendry
