// The window on a service that refreshes on a worker thread, as a directory does.

#include "accounts/ServiceError.h"
#include "accounts/directory/DomainAccounts.h"
#include "app/ErrorBox.h"
#include "app/Main.h"
#include "support/RegionalFormats.h"
#include "support/Tovrek_Routines.h"
#include "tests/common/AccountsFixture.h"
#include "tests/common/CannedFormats.h"
#include "tests/fakes/SlowScriptedService.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace quendry;
using quendry::testing::ScriptedAccountService;
using quendry::testing::SlowScriptedService;

namespace {

// These tests drive the main window while its rows are read on a worker thread. Open queues canned
// readings in a SlowScriptedService and gives it to the window; the test keeps the raw pointer
// slow, through which it releases or fails the refresh. What the worker reports reaches the window
// only while events run, so the tests wait with QTest::qWaitFor and collect error texts in errors.
// The later tests log on to a server that never answers, or call AskOnApplicationThread from
// threads of their own.
class BackgroundRefreshTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RegionalFormats = UnitedStatesFormats();
        MachineName = "HOST";
        SetErrorPresenter([this](const QString& text) { errors.push_back(text); });
    }
    void TearDown() override {
        // The window goes first, while the presenter still catches anything it reports; the
        // presenter captures this, so it has to be removed before the fixture ends.
        window.reset();
        SetErrorPresenter({});
        RegionalFormats = UnitedStatesFormats();
    }

    template <typename Service>
    static std::unique_ptr<Twnd_qd_Main> OpenOn(std::unique_ptr<Service> service) {
        // A lambda that captured the unique_ptr itself could not be copied; the shared holder
        // makes the factory copyable. The service is moved out when the factory runs, so it is
        // good for one call.
        auto owned = std::make_shared<std::unique_ptr<Service>>(std::move(service));
        return std::make_unique<Twnd_qd_Main>(
            [owned] { return std::make_unique<TAccounts>(std::move(*owned)); });
    }

    // A window whose every refresh reads `machine` slowly.
    void Open(const quendry::testing::FixtureMachine& machine, int refreshes = 1) {
        auto service = std::make_unique<SlowScriptedService>();
        // Taken before the move below empties service. The pointer stays good only as long as the
        // window keeps the service.
        slow = service.get();
        for (int i = 0; i < refreshes; ++i)
            machine.QueueRefresh(*slow);
        window = OpenOn(std::move(service));
    }

    // qWaitFor runs events while it polls, which the window needs to learn that the worker has
    // finished. False means the refresh was still running after 10 s.
    bool WaitForEnd() {
        return QTest::qWaitFor([this] { return !window->Refreshing(); }, 10000);
    }

    // Image index and cell texts of each row, in the order shown, so two windows can be compared
    // with ==. The const_cast only serves to call Items(); nothing is changed.
    static std::vector<std::pair<int, std::vector<std::string>>> Rows(const Twnd_qd_Main& w) {
        std::vector<std::pair<int, std::vector<std::string>>> rows;
        for (const TListItem& item : const_cast<Twnd_qd_Main&>(w).Items().Items())
            rows.emplace_back(item.ImageIndex, item.SubItems);
        return rows;
    }

    std::unique_ptr<Twnd_qd_Main> window;
    SlowScriptedService* slow = nullptr;
    std::vector<QString> errors;
};

TEST_F(BackgroundRefreshTest, ShowsProgressAndDisablesRefreshAndSaveUntilTheRowsAreIn) {
    Open(quendry::testing::SmallMachine());
    ASSERT_TRUE(window->Refreshing());
    // This blocks the window's thread without running events. The worker reports its progress
    // before it waits, so a progress callback that itself waited for this thread would fail here
    // after 10 s.
    ASSERT_TRUE(slow->WaitUntilWaiting());
    EXPECT_FALSE(window->Button1->isEnabled());
    EXPECT_FALSE(window->Button2->isEnabled());
    // The text was handed over on the worker, but the status bar changes only once this thread
    // runs events.
    EXPECT_TRUE(QTest::qWaitFor(
        [this] { return window->StatusText(3) == SlowScriptedService::ProgressText; }, 10000))
        << window->StatusText(3).toStdString();
    EXPECT_TRUE(window->Items().Items().empty());

    slow->Release();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_TRUE(window->Button1->isEnabled());
    EXPECT_TRUE(window->Button2->isEnabled());
    EXPECT_EQ(window->StatusText(3), "");
    EXPECT_EQ(window->StatusText(0), "Local users: 3");
    EXPECT_EQ(window->StatusText(1), "Local groups: 2");
    EXPECT_EQ(window->StatusText(2), "Global groups: 1");
    EXPECT_TRUE(errors.empty());

    // The same machine filled on the window's own thread gives the same rows.
    auto service = std::make_unique<ScriptedAccountService>();
    quendry::testing::SmallMachine().QueueRefresh(*service);
    const auto synchronous = OpenOn(std::move(service));
    // Without a worker the rows are already in when the constructor returns, so there is nothing
    // to wait for.
    EXPECT_FALSE(synchronous->Refreshing());
    EXPECT_EQ(Rows(*window), Rows(*synchronous));
    // Three local users, two local groups and one global group, as the status texts above count
    // them.
    EXPECT_EQ(Rows(*window).size(), 6u);
}

TEST_F(BackgroundRefreshTest, DatesUseTheFormatsOfTheRefreshStartAfterALocaleChange) {
    Open(quendry::testing::SmallMachine());
    // Puts the change of formats after the start of the refresh and before its release, when the
    // scripted reading has not yet begun.
    ASSERT_TRUE(slow->WaitUntilWaiting());
    // The window's thread rewrites the formats while the worker reads.
    RegionalFormats = GermanFormats();
    slow->Release();
    ASSERT_TRUE(WaitForEnd());
    ASSERT_FALSE(window->Items().Items().empty());
    // Still the 12-hour United States form, although RegionalFormats is German by now.
    EXPECT_EQ(window->Items().Items()[0].SubItems[4], "12/31/2002 11:59:58 PM");
}

TEST_F(BackgroundRefreshTest, ErrorOnTheWorkerIsShownAndTheRowsStay) {
    // Two queued readings serve three refreshes: the failing one throws before
    // ScriptedAccountService::BeginRefresh runs, so it uses neither.
    Open(quendry::testing::SmallMachine(), 2);
    // The release may come before the worker waits: it sets a flag that BeginRefresh finds and
    // clears, so the next refresh needs a release of its own.
    slow->Release();
    ASSERT_TRUE(WaitForEnd());
    const auto before = Rows(*window);
    ASSERT_EQ(before.size(), 6u);

    // Set before the release, because BeginRefresh looks for the text as soon as it is let go. It
    // is used up by one refresh.
    slow->FailWith("The user name or password is wrong");
    window->Button1->click();
    ASSERT_TRUE(window->Refreshing());
    slow->Release();
    ASSERT_TRUE(WaitForEnd());
    // The service throws the text without a full stop; the one expected here is added on the way
    // to the presenter.
    EXPECT_EQ(errors, std::vector<QString>{"The user name or password is wrong."});
    EXPECT_EQ(Rows(*window), before);
    EXPECT_EQ(window->StatusText(0), "Local users: 3");
    EXPECT_TRUE(window->Button1->isEnabled());
    EXPECT_TRUE(window->Button2->isEnabled());

    // The window keeps working: the next refresh reads again.
    window->Button1->click();
    slow->Release();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(Rows(*window), before);
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(BackgroundRefreshTest, ClosingTheWindowCancelsTheRefreshAndShowsNoError) {
    Open(quendry::testing::SmallMachine());
    window->show();
    ASSERT_TRUE(slow->WaitUntilWaiting());
    window->close();
    // Checked before any events run: close() itself has to cancel the refresh and see it ended.
    // EndedByCancel tells that apart from a wait that ran into its 30 s limit.
    EXPECT_FALSE(window->Refreshing());
    EXPECT_TRUE(slow->EndedByCancel());
    // Delivers whatever the worker left queued, so an error message that arrives late would still
    // be caught below.
    QApplication::processEvents();
    EXPECT_TRUE(errors.empty());
}

TEST_F(BackgroundRefreshTest, DestroyingTheWindowDuringARefreshEndsIt) {
    Open(quendry::testing::SmallMachine());
    ASSERT_TRUE(slow->WaitUntilWaiting());
    // The service goes with the window: a worker still running would now use it, and a
    // thread left unjoined ends the process.
    window.reset();
    // It pointed into the service that was destroyed with the window.
    slow = nullptr;
    EXPECT_TRUE(errors.empty());
}

// A server on 127.0.0.1 that accepts connections (in the kernel's backlog) and never
// says a word, as a DC behind a dead link would.
struct TSilentServer {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::uint16_t port = 0;
    TSilentServer() {
        // The port stays 0, so bind lets the kernel pick a free one; getsockname then reads back
        // which it was, and ntohs puts it in host byte order.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t length = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
        ::listen(fd, 8);
    }
    ~TSilentServer() { ::close(fd); }
};

TEST_F(BackgroundRefreshTest, ADomainLogonRunsOnTheWorkerAndClosingEndsItAtOnce) {
    TSilentServer silent;
    char name[] = "/tmp/quendry-gui-cred-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    const std::string text = "username = alice\npassword = hunter2\n";
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    TDomainStart start;
    start.Options.Realm = "QUENDRY.TEST";
    start.Options.Server = "127.0.0.1";
    start.Options.Port = silent.port;
    start.Options.KdcPort = silent.port; // the password's ticket is asked of it too
    start.AuthenticationFile = name;

    // The window is there before any answer could have come: the 10 s of an operation
    // and the 30 s of the logon are far off.
    const auto opening = std::chrono::steady_clock::now();
    window = std::make_unique<Twnd_qd_Main>(
        [start] { return OpenDomainAccounts(start, TCredentialsPrompt()); });
    window->show();
    EXPECT_LT(std::chrono::steady_clock::now() - opening, std::chrono::seconds(2));
    EXPECT_TRUE(window->Refreshing());
    const QString trying = QStringLiteral("Getting a Kerberos ticket for alice@QUENDRY.TEST...");
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->StatusText(3) == trying; }, 5000))
        << window->StatusText(3).toStdString();
    ::unlink(name);

    const auto closing = std::chrono::steady_clock::now();
    window->close();
    EXPECT_FALSE(window->Refreshing());
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(1));
    QApplication::processEvents();
    EXPECT_TRUE(errors.empty());
}

TEST_F(BackgroundRefreshTest, TheWorkerAsksOnTheWindowsThreadAndACancelStopsWaiting) {
    const std::thread::id windowThread = std::this_thread::get_id();
    // Both flags are shared by two running threads and so are atomic. given and askedOn are plain,
    // and are read only after join().
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    std::optional<TCredentials> given;
    std::thread::id askedOn;
    std::thread worker([&] {
        given = AskOnApplicationThread(
            [&askedOn] {
                askedOn = std::this_thread::get_id();
                TCredentials credentials;
                credentials.User = "alice";
                credentials.Password = TSecret("hunter2");
                return std::optional<TCredentials>(std::move(credentials));
            },
            &cancel);
        done = true;
    });
    // The events run here are what lets the worker's question be asked on this thread.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 5000));
    // Noted before cancel is set: after that the worker finishes either way, and done would no
    // longer show that an answer came.
    const bool answered = done;
    cancel = true; // bounds the join should the question never have been asked
    worker.join();
    ASSERT_TRUE(answered);
    // The second question has to start uncancelled, or it would not show that a cancel ends a
    // wait.
    cancel = false;
    EXPECT_EQ(askedOn, windowThread);
    ASSERT_TRUE(given.has_value());
    EXPECT_EQ(given->User, "alice");

    // No events run on the window's thread now, as while a refresh is being closed: the
    // cancel alone ends the wait, and the question left behind is never asked.
    bool askedLate = false;
    done = false;
    std::thread waiting([&] {
        given = AskOnApplicationThread(
            [&askedLate] {
                askedLate = true;
                return std::optional<TCredentials>();
            },
            &cancel);
        done = true;
    });
    cancel = true;
    // join() runs no events, so a question posted to this thread cannot be asked meanwhile.
    // Whether the cancel comes before or after the worker starts to wait, the result is the same.
    waiting.join();
    // given still held the first answer, so an empty value shows that the cancelled call returned
    // nothing.
    EXPECT_FALSE(given.has_value());
    // Gives a question left in the queue its chance to run; it would set askedLate.
    QApplication::processEvents();
    EXPECT_FALSE(askedLate);
}

TEST_F(BackgroundRefreshTest, WhatThePromptThrowsReachesTheWorker) {
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    // Stays empty if nothing is thrown, and then the comparison at the end fails.
    std::optional<TServiceErrorKind> caught;
    std::thread worker([&] {
        try {
            AskOnApplicationThread(
                []() -> std::optional<TCredentials> {
                    // Thrown on the window's thread, yet it has to arrive in the worker's catch
                    // with its type and kind intact.
                    throw TServiceError(TServiceErrorKind::NoTicket, "no one to ask");
                },
                &cancel);
        } catch (const TServiceError& e) {
            caught = e.Kind();
        }
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 5000));
    cancel = true; // bounds the join should the question never have been asked
    worker.join();
    EXPECT_EQ(caught, TServiceErrorKind::NoTicket);
}

} // namespace
