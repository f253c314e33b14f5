// The window on the machine's own accounts when NSS answers slowly (SSSD or an LDAP
// backend that enumerates): the reading runs on the refresh worker, so the window is there
// at once, says how far the reading is and closes without waiting for the rest.

#include "accounts/nss/SnapshotAccountService.h"
#include "app/ErrorBox.h"
#include "app/Main.h"
#include "support/RegionalFormats.h"
#include "support/Tovrek_Routines.h"
#include "tests/common/CannedFormats.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

using namespace quendry;

namespace {

// Hands out `users` users, sleeping before each as a slow backend's getpwent would.
class SlowSource final : public IAccountSource {
  public:
    SlowSource(std::size_t users, std::chrono::microseconds each, std::atomic<bool>* ended)
        : users_(users), each_(each), ended_(ended) {}
    std::unique_ptr<TRecordStore> Read(const TReadWatch& watch) override {
        struct TEnd {
            std::atomic<bool>* ended;
            ~TEnd() { ended->store(true); }
        } end{ended_};
        TNssMapping builder;
        for (std::size_t i = 0; i < users_; ++i) {
            std::this_thread::sleep_for(each_);
            watch.Entry("users", i + 1);
            const std::string name = "user" + std::to_string(i);
            builder.AddUser(name, "", static_cast<std::uint32_t>(10000 + i), 100);
        }
        builder.AddGroup("staff", 100);
        return builder.Build();
    }

  private:
    std::size_t users_;
    std::chrono::microseconds each_;
    std::atomic<bool>* ended_;
};

class SlowSourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RegionalFormats = UnitedStatesFormats();
        MachineName = "HOST";
        SetErrorPresenter([this](const QString& text) { errors.push_back(text); });
    }
    void TearDown() override {
        window.reset();
        SetErrorPresenter({});
    }
    void Open(std::size_t users, std::chrono::microseconds each) {
        auto* ended = &ended_;
        window = std::make_unique<Twnd_qd_Main>([users, each, ended] {
            return std::make_unique<TAccounts>(std::make_unique<TSnapshotAccountService>(
                std::make_unique<SlowSource>(users, each, ended), nullptr));
        });
    }

    std::unique_ptr<Twnd_qd_Main> window;
    std::vector<QString> errors;
    std::atomic<bool> ended_{false};
};

TEST_F(SlowSourceTest, TheWindowIsThereAtOnceAndSaysHowFarTheReadingIs) {
    // A million users at 40 microseconds each would take the better part of a minute.
    Open(1000000, std::chrono::microseconds(40));
    ASSERT_TRUE(window->Refreshing());
    EXPECT_EQ(window->StatusText(3), "Reading the accounts...");
    window->show();
    EXPECT_TRUE(QTest::qWaitFor(
        [this] { return window->StatusText(3).startsWith("Reading the accounts... "); }, 10000))
        << window->StatusText(3).toStdString();
    EXPECT_TRUE(window->StatusText(3).endsWith(" users")) << window->StatusText(3).toStdString();
    // The window answers while the worker reads: a header click sorts the (empty) table.
    window->ListColumnClick(1);
    EXPECT_TRUE(window->Refreshing());
    EXPECT_FALSE(window->Button1->isEnabled());
}

TEST_F(SlowSourceTest, ClosingEndsTheReadingWithoutWaitingForTheRest) {
    Open(1000000, std::chrono::microseconds(40));
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return window->StatusText(3).startsWith("Reading the accounts... "); }, 10000));
    const auto before = std::chrono::steady_clock::now();
    window->close();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_FALSE(window->Refreshing());
    EXPECT_TRUE(ended_.load());
    // The rest of the reading would take about 40 s; the close must not wait for it.
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_TRUE(errors.empty());
}

TEST_F(SlowSourceTest, AReadingThatEndsFillsTheTable) {
    Open(2500, std::chrono::microseconds(0));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window->Refreshing(); }, 30000));
    EXPECT_EQ(window->StatusText(0), "Local users: 2500");
    EXPECT_EQ(window->Items().Items().size(), 2501u);
    EXPECT_TRUE(window->Button1->isEnabled());
    EXPECT_TRUE(errors.empty());
}

} // namespace
