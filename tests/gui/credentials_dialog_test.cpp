// The dialog that asks for a domain logon when there is no Kerberos ticket.

#include "app/CredentialsDialog.h"
#include "tests/common/MemoryScan.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/prctl.h>

using namespace quendry;
using quendry::testing::TScrambledMarker;

TEST(CredentialsDialog, HidesThePasswordAndHandsItOverOnce) {
    TCredentialsDialog dialog(QStringLiteral("EXAMPLE.COM"));
    EXPECT_EQ(dialog.Password->echoMode(), QLineEdit::Password);
    QTest::keyClicks(dialog.UserName, QStringLiteral(" alice "));
    dialog.Password->insert(QStringLiteral("Sëcret;1\U0001F511"));

    const TCredentials credentials = dialog.TakeCredentials();
    EXPECT_EQ(credentials.User, "alice");
    EXPECT_EQ(credentials.Password.View(), "Sëcret;1\xF0\x9F\x94\x91");
    // Once handed over, the field holds it no more.
    EXPECT_TRUE(dialog.Password->text().isEmpty());
    EXPECT_FALSE(dialog.Password->isUndoAvailable());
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

TEST(CredentialsDialog, NoCoreFileWhileItIsOpenOrThePasswordIsHeld) {
    ASSERT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
    std::optional<TCredentials> credentials;
    {
        TCredentialsDialog dialog(QStringLiteral("EXAMPLE.COM"));
        EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
        dialog.Password->insert(QStringLiteral("x"));
        credentials = dialog.TakeCredentials();
    }
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
    credentials->Password.Wipe();
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
}

// The typed password is looked for in all of the process's writable memory, as UTF-8 and as
// UTF-16 code units at any spacing up to a record's size (the field's undo history keeps
// one character per record). The marker exists in the test only scrambled, and is typed
// key by key, so the test itself leaves no copy.
class CredentialsDialogMemory : public ::testing::TestWithParam<const char*> {};

TEST_P(CredentialsDialogMemory, NoCopyOfThePasswordStaysInMemory) {
    const std::string editing = GetParam();
    const TScrambledMarker marker(24);
    // The scan finds a copy where there is one, and none before the test types.
    marker.PlantAndExpectFound();
    ASSERT_FALSE(marker.FoundInMemory()) << "a copy exists before the dialog";

    TCredentialsDialog dialog(QStringLiteral("EXAMPLE.COM"));
    dialog.show();
    QTest::keyClicks(dialog.UserName, QStringLiteral("alice"));
    const std::size_t length = marker.Size();
    if (editing == "typed") {
        for (std::size_t i = 0; i < length; ++i)
            QTest::keyClick(dialog.Password, marker.At(i));
    } else if (editing == "corrected") {
        // A slip at the end, taken back and typed again.
        for (std::size_t i = 0; i < length; ++i)
            QTest::keyClick(dialog.Password, marker.At(i));
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(dialog.Password, Qt::Key_Backspace);
        for (std::size_t i = length - 5; i < length; ++i)
            QTest::keyClick(dialog.Password, marker.At(i));
    } else if (editing == "retyped") {
        // All of it typed, selected, and typed again over the selection.
        for (std::size_t i = 0; i < length; ++i)
            QTest::keyClick(dialog.Password, marker.At(i));
        dialog.Password->selectAll();
        for (std::size_t i = 0; i < length; ++i)
            QTest::keyClick(dialog.Password, marker.At(i));
    } else {
        FAIL() << editing;
    }

    TCredentials credentials = dialog.TakeCredentials();
    ASSERT_TRUE(marker.Equals(credentials.Password.View()));
    credentials.Password.Wipe();
    EXPECT_FALSE(marker.FoundInMemory()) << "a copy of the password stays after " << editing;
}

INSTANTIATE_TEST_SUITE_P(Editing, CredentialsDialogMemory,
                         ::testing::Values("typed", "corrected", "retyped"));
