// The table's refresh on a thread of its own, drained by the caller as a window's timer
// would: the kinds' steps arrive in order as they happen and the rows whole at the end
// (also after an error), a stop ends it at any point, and a cancel given before the start
// ends the refresh it starts. Also run under ThreadSanitizer by
// scripts/test.

#include "accounts/table/RefreshWorker.h"
#include "tests/common/AccountsFixture.h"
#include "tests/common/CannedFormats.h"
#include "tests/fakes/SlowScriptedService.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    // The gate throws instead of waiting, as a directory that drops the connection.
    void FailAtGate() {
        const std::lock_guard lock(mutex_);
        fail_ = true;
    }

    TNamePage UserGetLocalGroups(const std::string& machine, const std::string& user) override {
        if (user == gateUser_) {
            std::unique_lock lock(mutex_);
            if (fail_)
                throw std::runtime_error("The connection to the directory was lost");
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
    bool fail_ = false;
};

// What a table filled on the caller's thread receives, as text, so that two fillings
// compare in one assertion: the kinds' begins and ends, and every row with its JSON.
class DescribingSink : public IAccountTableSink {
  public:
    void BeginKind(TAccountKind kind) override {
        Steps.push_back("begin " + std::to_string(static_cast<int>(kind)));
    }
    void AddRow(const TListItem& row, const TAccountRowSource& source) override {
        const TExportRow kept = ExportRowOf(row, source);
        Rows.push_back(DescribeRow(row, kept.Json));
        Exact.push_back(kept.ExactTexts);
    }
    void EndKind(TAccountKind kind, int count) override {
        Steps.push_back("end " + std::to_string(static_cast<int>(kind)) + " " +
                        std::to_string(count));
    }

    static std::string DescribeRow(const TListItem& row, const std::string& json) {
        std::string text = "row " + std::to_string(row.ImageIndex);
        for (const std::string& cell : row.SubItems)
            text += ";" + cell;
        return text + " " + json;
    }

    std::vector<std::string> Steps;
    std::vector<std::string> Rows;
    std::vector<std::vector<std::string>> Exact; // by row, empty where the cells are exact
};

std::vector<std::string> Describe(const std::vector<TRefreshStep>& steps) {
    std::vector<std::string> out;
    for (const TRefreshStep& step : steps)
        out.push_back(step.What == TRefreshStep::TWhat::Begin
                          ? "begin " + std::to_string(static_cast<int>(step.Kind))
                          : "end " + std::to_string(static_cast<int>(step.Kind)) + " " +
                                std::to_string(step.Count));
    return out;
}

std::vector<std::string> Describe(const TRefreshedTable& table) {
    std::vector<std::string> out;
    for (std::uint32_t row = 0; row < table.Rows.Count(); ++row) {
        std::string json;
        table.Export.AppendJson(row, table.Rows, json);
        out.push_back(DescribingSink::DescribeRow(table.Rows.Item(row), json));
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
                       std::optional<std::string>& error,
                       std::unique_ptr<TRefreshedTable>* table = nullptr) {
        const auto until = std::chrono::steady_clock::now() + Patience;
        while (std::chrono::steady_clock::now() < until) {
            TRefreshDelivery delivery = worker.Drain();
            steps.insert(steps.end(), delivery.Steps.begin(), delivery.Steps.end());
            if (delivery.Table && !delivery.Done)
                ADD_FAILURE() << "the rows came before the end";
            if (delivery.Done) {
                error = delivery.Error;
                if (table)
                    *table = std::move(delivery.Table);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    TRegionalFormats formats;
    std::unique_ptr<TAccounts> accounts;
};

TEST_F(RefreshWorkerTest, TellsEachKindAsItGoesAndHandsOverTheRowsWholeAtTheEnd) {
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

    // Half way through the users: they have begun, and no row has crossed yet.
    service.Release();
    ASSERT_TRUE(service.WaitAtGate());
    TRefreshDelivery half = worker.Drain();
    EXPECT_FALSE(half.Done);
    EXPECT_EQ(half.Table, nullptr);
    std::vector<TRefreshStep> steps = half.Steps;
    ASSERT_EQ(Describe(steps), std::vector<std::string>{"begin 0"});

    service.OpenGate();
    std::optional<std::string> error;
    std::unique_ptr<TRefreshedTable> table;
    ASSERT_TRUE(DrainToTheEnd(worker, steps, error, &table));
    EXPECT_EQ(error, std::nullopt);
    EXPECT_FALSE(worker.Running());
    const TRefreshDelivery after = worker.Drain();
    EXPECT_FALSE(after.Done) << "the end is said once";
    EXPECT_TRUE(after.Steps.empty());
    EXPECT_EQ(after.Table, nullptr);

    // The same machine filled on this thread gives the same kinds, rows and JSON.
    auto direct = std::make_unique<ScriptedAccountService>();
    machine.QueueRefresh(*direct);
    TAccounts directAccounts(std::move(direct));
    DescribingSink sink;
    FillAccountTable(directAccounts, "HOST", sink, formats);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(Describe(steps), sink.Steps);
    EXPECT_EQ(Describe(*table), sink.Rows);
    EXPECT_EQ(table->Rows.Count(), 1500u + 3u + 2u + 1u);
    EXPECT_EQ(table->Export.Count(), table->Rows.Count());
}

// Hostile texts (control characters, whose rows keep exact texts) with their export, and
// a worker told to keep none.
TEST_F(RefreshWorkerTest, RowsOfHostileTextsCrossWithTheirExportOrAloneWhenToldSo) {
    const FixtureMachine machine = quendry::testing::HostileTextMachine();
    auto direct = std::make_unique<ScriptedAccountService>();
    machine.QueueRefresh(*direct);
    TAccounts directAccounts(std::move(direct));
    DescribingSink sink;
    FillAccountTable(directAccounts, "HOST", sink, formats);
    ASSERT_TRUE(std::any_of(sink.Exact.begin(), sink.Exact.end(),
                            [](const auto& exact) { return !exact.empty(); }));

    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        auto& service = Use(std::make_unique<SlowScriptedService>());
        machine.QueueRefresh(service);
        TRefreshWorker worker;
        worker.KeepExportRows(keep);
        worker.Start(*accounts, "HOST", formats);
        service.Release();
        std::vector<TRefreshStep> steps;
        std::optional<std::string> error;
        std::unique_ptr<TRefreshedTable> table;
        ASSERT_TRUE(DrainToTheEnd(worker, steps, error, &table));
        EXPECT_EQ(error, std::nullopt);
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(table->Rows.Count(), sink.Rows.size());
        if (keep) {
            EXPECT_EQ(Describe(*table), sink.Rows);
            for (std::uint32_t row = 0; row < table->Rows.Count(); ++row) {
                const std::vector<std::string>* exact = table->Export.ExactTexts(row);
                EXPECT_EQ(exact ? *exact : std::vector<std::string>{}, sink.Exact[row]);
            }
            continue;
        }
        EXPECT_EQ(table->Export.Count(), 0u);
        for (std::uint32_t row = 0; row < table->Rows.Count(); ++row)
            EXPECT_EQ(DescribingSink::DescribeRow(table->Rows.Item(row), {}),
                      sink.Rows[row].substr(0, sink.Rows[row].rfind(" {\"kind\":") + 1));
    }
}

TEST_F(RefreshWorkerTest, AnErrorHalfWayHandsOverTheRowsMadeBeforeIt) {
    auto& service = Use(std::make_unique<GatedService>("user600"));
    service.FailAtGate();
    ManyUsers(1000).QueueRefresh(service);
    TRefreshWorker worker;
    worker.Start(*accounts, "HOST", formats);
    service.Release();
    std::vector<TRefreshStep> steps;
    std::optional<std::string> error;
    std::unique_ptr<TRefreshedTable> table;
    ASSERT_TRUE(DrainToTheEnd(worker, steps, error, &table));
    EXPECT_EQ(error, "The connection to the directory was lost");
    EXPECT_EQ(Describe(steps), std::vector<std::string>{"begin 0"});
    ASSERT_NE(table, nullptr);
    // The small machine's three users come first, then user0 to user599.
    ASSERT_EQ(table->Rows.Count(), 3u + 600u);
    EXPECT_EQ(table->Rows.Text(3u + 599u, 1), "user599");
    EXPECT_EQ(table->Export.Count(), table->Rows.Count());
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
        EXPECT_EQ(delivery.Table, nullptr);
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
    std::unique_ptr<TRefreshedTable> table;
    ASSERT_TRUE(DrainToTheEnd(worker, steps, error, &table));
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(table, nullptr);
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
