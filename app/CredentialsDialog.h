#pragma once
// Asks for the user name and password of a domain when there is no Kerberos ticket. The
// password lives only in the dialog's field until it is handed over, and the field is
// overwritten then.

#include "accounts/directory/CredentialsFile.h"

#include <QDialog>

#include <optional>
#include <string>

class QLineEdit;

namespace quendry {

class TCredentialsDialog : public QDialog {
    Q_OBJECT

  public:
    explicit TCredentialsDialog(const QString& realm, QWidget* parent = nullptr);
    ~TCredentialsDialog() override;

    QLineEdit* UserName = nullptr;
    QLineEdit* Password = nullptr;

    // The typed credentials; the password field is cleared on the way.
    TCredentials TakeCredentials();

  private:
    void WipePassword();
};

// Shows the dialog; nothing when it is cancelled.
std::optional<TCredentials> AskCredentialsInDialog(const std::string& realm);

} // namespace quendry
