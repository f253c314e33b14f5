// The dialog that asks for a domain logon when there is no Kerberos ticket.

#include "app/CredentialsDialog.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace quendry;

TEST(CredentialsDialog, HidesThePasswordAndHandsItOverOnce) {
    TCredentialsDialog dialog(QStringLiteral("EXAMPLE.COM"));
    EXPECT_EQ(dialog.Password->echoMode(), QLineEdit::Password);
    QTest::keyClicks(dialog.UserName, QStringLiteral(" alice "));
    dialog.Password->insert(QStringLiteral("Sëcret;1"));

    const TCredentials credentials = dialog.TakeCredentials();
    EXPECT_EQ(credentials.User, "alice");
    EXPECT_EQ(credentials.Password.View(), "Sëcret;1");
    // Once handed over, the field holds it no more.
    EXPECT_TRUE(dialog.Password->text().isEmpty());
    EXPECT_EQ(dialog.UserName->text(), QStringLiteral(" alice "));
}

TEST(CredentialsDialog, OkWaitsForAPassword) {
    // An empty password would log on anonymously.
    TCredentialsDialog dialog(QStringLiteral("EXAMPLE.COM"));
    QPushButton* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    QTest::keyClicks(dialog.UserName, QStringLiteral("alice"));
    EXPECT_FALSE(ok->isEnabled());
    QTest::keyClicks(dialog.Password, QStringLiteral("x"));
    EXPECT_TRUE(ok->isEnabled());
    QTest::keyClick(dialog.Password, Qt::Key_Backspace);
    EXPECT_FALSE(ok->isEnabled());
}
