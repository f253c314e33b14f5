#include "app/CredentialsDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

// What the password field keeps, and how it is wiped. QLineEdit holds the text in one
// QString and records every typed or removed character in an undo history (a vector of
// records of one character each; it is kept in the password modes too, where undo only
// clears). Neither can be reached through the public interface, so:
//  - the field gets a buffer of MaxPasswordLength characters before anything is typed, so
//    typing never moves the text to a larger buffer and leaves the old one behind;
//  - on taking, the text is encoded straight into the TSecret, setText lets go of the
//    buffer, and the whole allocation (including what lies before and after the text) is
//    zeroed through the QString we still share it with, without detaching;
//  - setText empties the undo history without freeing its storage, so filler text is typed
//    in and cleared until more records than the field can have made are written over it.
// Out of reach: a partial selection that is deleted (Qt copies it for the accessibility
// event), an insertion at the front of a text longer than a third of the buffer (Qt
// reallocates), the single-character texts of key events, and the clipboard of a paste.

namespace quendry {

namespace {

// Appends the UTF-8 of text to out (nullptr: only counts) and returns the byte count;
// a lone surrogate becomes U+FFFD, as QString::toUtf8 does.
std::size_t EncodeUtf8(QStringView text, char* out) {
    std::size_t n = 0;
    auto put = [&](char32_t c) {
        char bytes[4];
        std::size_t count = 0;
        if (c < 0x80) {
            bytes[count++] = static_cast<char>(c);
        } else if (c < 0x800) {
            bytes[count++] = static_cast<char>(0xC0 | (c >> 6));
            bytes[count++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes[count++] = static_cast<char>(0xE0 | (c >> 12));
            bytes[count++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[count++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            bytes[count++] = static_cast<char>(0xF0 | (c >> 18));
            bytes[count++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes[count++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[count++] = static_cast<char>(0x80 | (c & 0x3F));
        }
        if (out)
            std::copy(bytes, bytes + count, out + n);
        std::fill(bytes, bytes + 4, '\0');
        n += count;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            put(QChar::surrogateToUcs4(unit, text[i + 1].unicode()));
            ++i;
        } else if (QChar::isSurrogate(unit)) {
            put(0xFFFD);
        } else {
            put(unit);
        }
    }
    return n;
}

// Zeros the whole allocation behind text, whoever else shares it.
void ZeroAllocation(QString& text) {
    QString::DataPointer& d = text.data_ptr();
    if (!d.data() || d.constAllocatedCapacity() == 0)
        return;
    volatile char16_t* p = d.data() - d.freeSpaceAtBegin();
    for (qsizetype i = 0; i < d.constAllocatedCapacity(); ++i)
        p[i] = 0;
}

} // namespace

TCredentialsDialog::TCredentialsDialog(const QString& realm, QWidget* parent)
    : QDialog(parent), noCoreDump_(std::make_unique<TNoCoreDump>()) {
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
    Password->setMaxLength(MaxPasswordLength);
    {
        // The field takes this empty text's buffer as its own and keeps it.
        QString buffer;
        buffer.reserve(MaxPasswordLength);
        Password->setText(buffer);
    }
    // Each change records at most one undo record per character removed and inserted, one
    // for the selection and one separator.
    connect(Password, &QLineEdit::textChanged, this, [this](const QString& text) {
        undoRecordBound_ += passwordLength_ + text.size() + 2;
        passwordLength_ = text.size();
    });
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
    QString text = Password->text();
    Password->setText(QString());
    ZeroAllocation(text);
    text = QString();

    // The history is empty but its records are still in its storage: write filler records
    // over them. Going past its capacity only moves filler.
    const qsizetype bound = undoRecordBound_;
    const qsizetype fillerLength = std::clamp<qsizetype>(bound / 2 + 1, 1, MaxPasswordLength);
    const QString filler(fillerLength, QLatin1Char('*'));
    for (qsizetype written = 0; written <= bound; written += 2 * fillerLength) {
        Password->insert(filler);
        Password->clear();
    }
    Password->setText(QString());
    undoRecordBound_ = 0;
    passwordLength_ = 0;
}

TCredentials TCredentialsDialog::TakeCredentials() {
    TCredentials credentials;
    credentials.User = UserName->text().trimmed().toStdString();
    {
        const QString text = Password->text();
        credentials.Password = TSecret::OfSize(EncodeUtf8(text, nullptr));
        EncodeUtf8(text, credentials.Password.Data());
    }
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
