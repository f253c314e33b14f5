#include "app/CredentialsDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quendry {

TCredentialsDialog::TCredentialsDialog(const QString& realm, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Quendry"));
    setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(
        QStringLiteral("There is no Kerberos ticket for %1. Log on to the domain:").arg(realm),
        this));
    auto* form = new QFormLayout;
    UserName = new QLineEdit(this);
    Password = new QLineEdit(this);
    Password->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("&User name:"), UserName);
    form->addRow(QStringLiteral("&Password:"), Password);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // An empty password would be an anonymous logon: OK waits for one.
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setEnabled(false);
    connect(Password, &QLineEdit::textChanged, ok,
            [this, ok] { ok->setEnabled(!Password->text().isEmpty()); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

TCredentialsDialog::~TCredentialsDialog() {
    WipePassword();
}

void TCredentialsDialog::WipePassword() {
    if (!Password)
        return;
    // QLineEdit keeps its text in one buffer; overwrite it before letting it go.
    Password->setText(QString(Password->text().size(), QLatin1Char(' ')));
    Password->clear();
}

TCredentials TCredentialsDialog::TakeCredentials() {
    TCredentials credentials;
    credentials.User = UserName->text().trimmed().toStdString();
    QString text = Password->text();
    QByteArray bytes = text.toUtf8();
    credentials.Password = TSecret(std::string_view(bytes.constData(), bytes.size()));
    bytes.fill('\0');
    text.fill(QLatin1Char('\0'));
    WipePassword();
    return credentials;
}

std::optional<TCredentials> AskCredentialsInDialog(const std::string& realm) {
    TCredentialsDialog dialog(QString::fromStdString(realm));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.TakeCredentials();
}

} // namespace quendry
