// The table's refresh on a thread of its own, drained by the caller as a window's timer
// would: the steps arrive in order and in pieces, a stop ends it at any point, and a cancel
// given before the start ends the refresh it starts. Also run under ThreadSanitizer by
// scripts/test.

#include "accounts/table/RefreshWorker.h"
#include "tests/common/AccountsFixture.h"
#include "tests/common/CannedFormats.h"
#include "tests/fakes/SlowScriptedService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace quendry;
using quendry::testing::FixtureMachine;
using quendry::testing::ManyUsers;
using quendry::testing::ScriptedAccountService;
using quendry::testing::SlowScriptedService;

namespace {

constexpr auto Patience = std::chrono::seconds(10);

// A slow service that also stops half way through the users, at the groups of one of
// them, until the test opens the gate or the refresh is cancelled.
class GatedService : public SlowScriptedService {
  public:
    explicit GatedService(std::string gateUser) : gateUser_(std::move(gateUser)) {}

    void Cancel() override {
        SlowScriptedService::Cancel();
        const std::lock_guard lock(mutex_);
        cancelled_ = true;
        changed_.notify_all();
    }
    void OpenGate() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool WaitAtGate() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, Patience, [this] { return atGate_; });
    }
    bool CancelledAtGate() {
        const std::lock_guard lock(mutex_);
        return cancelledAtGate_;
    }

    TNamePage UserGetLocalGroups(const std::string& machine, const std::string& user) override {
        if (user == gateUser_) {
            std::unique_lock lock(mutex_);
            atGate_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, Patience, [this] { return open_ || cancelled_; });
            if (cancelled_) {
                cancelledAtGate_ = true;
                throw std::runtime_error("The directory read was cancelled");
            }
        }
        return SlowScriptedService::UserGetLocalGroups(machine, user);
    }

  private:
    std::string gateUser_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool atGate_ = false;
    bool open_ = false;
    bool cancelled_ = false;
    bool cancelledAtGate_ = false;
};

// What a table filled on the caller's thread receives, in the worker's step form.
class StepSink : public IAccountTableSink {
  public:
    void BeginKind(TAccountKind kind) override {
        Steps.push_back({TRefreshStep::TWhat::Begin, kind, 0, {}, {}});
    }
    void AddRow(const TListItem& row, const TAccountRowSource&) override {
        Steps.push_back({TRefreshStep::TWhat::Row, TAccountKind::User, 0, row, {}});
    }
    void EndKind(TAccountKind kind, int count) override {
        Steps.push_back({TRefreshStep::TWhat::End, kind, count, {}, {}});
    }
    std::vector<TRefreshStep> Steps;
};

// A step as text, so that two fillings compare in one assertion.
std::vector<std::string> Describe(const std::vector<TRefreshStep>& steps) {
    std::vector<std::string> out;
    for (const TRefreshStep& step : steps) {
        switch (step.What) {
        case TRefreshStep::TWhat::Begin:
            out.push_back("begin " + std::to_string(static_cast<int>(step.Kind)));
            break;
        case TRefreshStep::TWhat::Row: {
            std::string row = "row " + std::to_string(step.Row.ImageIndex);
            for (const std::string& cell : step.Row.SubItems)
                row += ";" + cell;
            out.push_back(row);
            break;
        }
        case TRefreshStep::TWhat::End:
            out.push_back("end " + std::to_string(static_cast<int>(step.Kind)) + " " +
                          std::to_string(step.Count));
            break;
        }
    }
    return out;
}

class RefreshWorkerTest : public ::testing::Test {
  protected:
    void SetUp() override { formats = UnitedStatesFormats(); }

    template <typename Service> Service& Use(std::unique_ptr<Service> service) {
        Service& held = *service;
        accounts = std::make_unique<TAccounts>(std::move(service));
        return held;
    }

    // Drains every millisecond until the refresh says it is done; false if it never does.
    bool DrainToTheEnd(TRefreshWorker& worker, std::vector<TRefreshStep>& steps,
                       std::optional<std::string>& error, int* pieces = nullptr) {
        const auto until = std::chrono::steady_clock::now() + Patience;
        while (std::chrono::steady_clock::now() < until) {
            TRefreshDelivery delivery = worker.Drain();
            if (pieces && !delivery.Steps.empty())
                ++*pieces;
            std::move(delivery.Steps.begin(), delivery.Steps.end(), std::back_inserter(steps));
            if (delivery.Done) {
                error = delivery.Error;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    TRegionalFormats formats;
    std::unique_ptr<TAccounts> accounts;
};

TEST_F(RefreshWorkerTest, DrainsInPiecesAndEndsWithTheTableOfARefreshOnTheCallersThread) {
    const FixtureMachine machine = ManyUsers(1500);
    auto& service = Use(std::make_unique<GatedService>("user900"));
    machine.QueueRefresh(service);

    TRefreshWorker worker;
    worker.Start(*accounts, "HOST", formats);
    ASSERT_TRUE(worker.Running());
    ASSERT_TRUE(service.WaitUntilWaiting());
    // Only the progress so far, given once.
    TRefreshDelivery first = worker.Drain();
    EXPECT_EQ(first.Progress, std::string(SlowScriptedService::ProgressText));
    EXPECT_TRUE(first.Steps.empty());
    EXPECT_FALSE(first.Done);
    EXPECT_EQ(worker.Drain().Progress, std::nullopt);

    // Half way through the users: what was handed over so far, and no end yet.
    service.Release();
    ASSERT_TRUE(service.WaitAtGate());
    std::vector<TRefreshStep> steps;
    TRefreshDelivery half = worker.Drain();
    EXPECT_FALSE(half.Done);
    ASSERT_FALSE(half.Steps.empty());
    EXPECT_EQ(half.Steps.front().What, TRefreshStep::TWhat::Begin);
    EXPECT_LT(half.Steps.size(), 3u + 900u + 1u);
    std::move(half.Steps.begin(), half.Steps.end(), std::back_inserter(steps));

    service.OpenGate();
    std::optional<std::string> error;
    int pieces = 1;
    ASSERT_TRUE(DrainToTheEnd(worker, steps, error, &pieces));
    EXPECT_GE(pieces, 2);
    EXPECT_EQ(error, std::nullopt);
    EXPECT_FALSE(worker.Running());
    const TRefreshDelivery after = worker.Drain();
    EXPECT_FALSE(after.Done) << "the end is said once";
    EXPECT_TRUE(after.Steps.empty());

    // The same machine filled on this thread gives the same steps.
    auto direct = std::make_unique<ScriptedAccountService>();
    machine.QueueRefresh(*direct);
    TAccounts directAccounts(std::move(direct));
    StepSink sink;
    FillAccountTable(directAccounts, "HOST", sink, formats);
    EXPECT_EQ(Describe(steps), Describe(sink.Steps));
    EXPECT_EQ(steps.size(), 3u + 1500u + 2u + 1u + 6u);
}

TEST_F(RefreshWorkerTest, StopEndsTheRefreshWhereverItIs) {
    // While the service logs on, and half way through the rows.
    for (const bool halfWay : {false, true}) {
        SCOPED_TRACE(halfWay ? "half way" : "logging on");
        auto& service = Use(std::make_unique<GatedService>("user700"));
        ManyUsers(1000).QueueRefresh(service);
        TRefreshWorker worker;
        worker.Start(*accounts, "HOST", formats);
        ASSERT_TRUE(service.WaitUntilWaiting());
        if (halfWay) {
            service.Release();
            ASSERT_TRUE(service.WaitAtGate());
        }
        const auto stopping = std::chrono::steady_clock::now();
        worker.Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(1));
        EXPECT_FALSE(worker.Running());
        EXPECT_EQ(halfWay ? service.CancelledAtGate() : service.EndedByCancel(), true);
        // What it made and did not hand over is gone with it.
        const TRefreshDelivery delivery = worker.Drain();
        EXPECT_TRUE(delivery.Steps.empty());
        EXPECT_FALSE(delivery.Done);
        worker.Stop(); // a second stop has nothing to do
    }
}

TEST_F(RefreshWorkerTest, ACancelBeforeTheStartEndsTheRefreshItStarts) {
    // A stop before any start has nothing to end.
    TRefreshWorker idle;
    idle.Stop();
    EXPECT_FALSE(idle.Running());
    EXPECT_FALSE(idle.Drain().Done);

    // The service is told to cancel before the worker starts: the refresh ends at once,
    // with the service's reason and no rows.
    auto& service = Use(std::make_unique<SlowScriptedService>());
    quendry::testing::SmallMachine().QueueRefresh(service);
    service.Cancel();
    TRefreshWorker worker;
    worker.Start(*accounts, "HOST", formats);
    std::vector<TRefreshStep> steps;
    std::optional<std::string> error;
    ASSERT_TRUE(DrainToTheEnd(worker, steps, error));
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(error, "The directory read was cancelled");
    EXPECT_TRUE(service.EndedByCancel());

    // A stop that comes straight after the start, before the thread may have begun.
    auto& next = Use(std::make_unique<SlowScriptedService>());
    quendry::testing::SmallMachine().QueueRefresh(next);
    TRefreshWorker stopped;
    stopped.Start(*accounts, "HOST", formats);
    stopped.Stop();
    EXPECT_FALSE(stopped.Running());
    EXPECT_TRUE(next.EndedByCancel());
}

TEST_F(RefreshWorkerTest, AServiceWithoutARefreshControlIsRefused) {
    Use(std::make_unique<ScriptedAccountService>());
    TRefreshWorker worker;
    EXPECT_THROW(worker.Start(*accounts, "HOST", formats), std::logic_error);
    EXPECT_FALSE(worker.Running());
}

} // namespace
