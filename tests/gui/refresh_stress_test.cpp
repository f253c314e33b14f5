// The window closed or destroyed at many points of a refresh on its worker thread: before
// the service waits, while it waits, while rows are handed over, and after the end. Run in
// the ThreadSanitizer build by scripts/test, where a race between the worker and the
// window's thread fails it; everywhere, a refresh that outlives its window or shows an
// error fails it.

#include "app/ErrorBox.h"
#include "app/Main.h"
#include "support/Tovrek_Routines.h"
#include "tests/common/AccountsFixture.h"
#include "tests/common/CannedFormats.h"
#include "tests/fakes/SlowScriptedService.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>

using namespace quendry;
using quendry::testing::SlowScriptedService;

namespace {

TEST(BackgroundRefreshStress, ClosingOrDestroyingAtAnyPointEndsTheWorkerQuietly) {
    RegionalFormats = UnitedStatesFormats();
    MachineName = "HOST";
    std::vector<QString> errors;
    SetErrorPresenter([&errors](const QString& text) { errors.push_back(text); });
    const auto machine = quendry::testing::ManyUsers(400, {"Domain Users"});

    constexpr int Points = 50;
    for (int point = 0; point < Points; ++point) {
        auto service = std::make_unique<SlowScriptedService>();
        SlowScriptedService* slow = service.get();
        machine.QueueRefresh(*slow);
        auto owned = std::make_shared<std::unique_ptr<SlowScriptedService>>(std::move(service));
        auto window = std::make_unique<Twnd_qd_Main>(
            [owned] { return std::make_unique<TAccounts>(std::move(*owned)); });
        ASSERT_TRUE(window->Refreshing());
        window->show();
        // Half the refreshes are let go on, half are ended while the service waits.
        if (point % 2 == 0)
            slow->Release();
        // The window's events run for longer at each point, up to past the end of the
        // refresh (its drain step is 40 ms).
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * (point / 2));
        while (std::chrono::steady_clock::now() < until)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (point % 4 < 2) {
            window->close();
            EXPECT_FALSE(window->Refreshing()) << "point " << point;
            QApplication::processEvents();
        }
        window.reset();
    }
    QApplication::processEvents();
    EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
    SetErrorPresenter({});
}

} // namespace
