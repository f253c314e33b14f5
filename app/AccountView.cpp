#include "app/AccountView.h"

#include "accounts/table/AccountColumns.h"
#include "app/ListModel.h"
#include "app/ListView.h"
#include "support/CommaText.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quendry {

namespace {

// Columns whose cell is a comma list of names.
bool ListColumn(int column) {
    return column == MembershipColumn;
}

} // namespace

QString AccountText(const TListModel& model, int row) {
    QString text;
    const TTableModel& table = model.Core();
    const auto position = static_cast<std::size_t>(row);
    for (std::size_t c = 0; c < model.Columns().size(); ++c) {
        const TListColumn& column = model.Columns()[c];
        if (column.Caption.isEmpty())
            continue;
        const auto id = static_cast<int>(c);
        const std::string_view cell = table.CellText(position, id);
        text += column.Caption + u':';
        if (ListColumn(id)) {
            for (const std::string& entry : CommaTexts(cell))
                text += QStringLiteral("\n    ") + SystemText(entry);
        } else if (!cell.empty()) {
            text += u' ' + SystemText(cell);
        }
        text += u'\n';
    }
    return text;
}

TAccountView::TAccountView(const TListModel& model, int row, QWidget* parent) : QDialog(parent) {
    const QString name =
        SystemText(model.Core().CellText(static_cast<std::size_t>(row), NameColumn));
    setWindowTitle(name.isEmpty() ? QStringLiteral("Account") : name);
    auto* layout = new QVBoxLayout(this);
    text_ = new QPlainTextEdit(this);
    text_->setReadOnly(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setPlainText(AccountText(model, row));
    layout->addWidget(text_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* copy = buttons->addButton(QStringLiteral("Copy"), QDialogButtonBox::ActionRole);
    connect(copy, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(text_->toPlainText()); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(ScaledPixels(this, 480), ScaledPixels(this, 420));
}

} // namespace quendry
