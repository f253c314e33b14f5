#pragma once
// Asks for the user name and password of a domain when there is no Kerberos ticket. The
// password lives only in the dialog's field until it is handed over; then the field's own
// buffer and its undo records are overwritten in place (see CredentialsDialog.cpp for
// what that reaches). The process is not dumpable while the dialog is open.

#include "accounts/directory/CredentialsFile.h"

#include <QDialog>

#include <memory>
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

    // Longest password the field takes (Active Directory's own limit is 256).
    static constexpr int MaxPasswordLength = 512;

    // The typed credentials; the password field is overwritten and cleared on the way.
    TCredentials TakeCredentials();

  private:
    void WipePassword();

    std::unique_ptr<TNoCoreDump> noCoreDump_;
    // More than the undo records the field can have made since it was last wiped.
    qsizetype undoRecordBound_ = 0;
    qsizetype passwordLength_ = 0;
};

// Shows the dialog; nothing when it is cancelled.
std::optional<TCredentials> AskCredentialsInDialog(const std::string& realm);

} // namespace quendry
