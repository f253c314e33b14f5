// The window filled from the system's account service, with the accounts nss_wrapper
// serves from the fixture. The binary sets up its own preload and executes itself again,
// as ctest cannot hand a list of variables to a test.

#include "app/ErrorBox.h"
#include "app/Main.h"
#include "support/RegionalFormats.h"
#include "support/Tovrek_Routines.h"
#include "tests/common/CannedFormats.h"
#include "tests/common/NssWrapperExec.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace {

using namespace quendry;

std::vector<std::string> Column(Twnd_qd_Main& window, int column) {
    std::vector<std::string> out;
    for (const TListItem& item : window.Items().Items())
        out.push_back(item.SubItems.at(static_cast<std::size_t>(column - 1)));
    return out;
}

// The model hands out copies of its rows, so the row found is returned by value.
std::optional<TListItem> RowNamed(Twnd_qd_Main& window, const std::string& name, int image) {
    for (TListItem& item : window.Items().Items())
        if (item.SubItems.at(0) == name && item.ImageIndex == image)
            return std::move(item);
    return std::nullopt;
}

// The machine's accounts are read on the refresh worker: the window is there at once and
// fills as the worker's rows are drained.
bool WaitForRefresh(Twnd_qd_Main& window) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (window.Refreshing() && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return !window.Refreshing();
}

TEST(WindowOnNss, ShowsTheFixturesAccounts) {
    std::vector<QString> errors;
    SetErrorPresenter([&](const QString& text) { errors.push_back(text); });
    MachineName = "HOST";
    Twnd_qd_Main window([] { return std::make_unique<TAccounts>(); });
    ASSERT_TRUE(WaitForRefresh(window));
    SetErrorPresenter({});

    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(window.StatusText(0), "Local users: 3");
    EXPECT_EQ(window.StatusText(1), "Local groups: 1");
    EXPECT_EQ(window.StatusText(2), "Global groups: 2");
    EXPECT_EQ(Column(window, 1), (std::vector<std::string>{"root", "quinn", "rowan", "root",
                                                           "quinn", "quendry-e2e-team"}));
    const std::optional<TListItem> rowan = RowNamed(window, "rowan", 0);
    ASSERT_TRUE(rowan.has_value());
    EXPECT_EQ(rowan->SubItems[7], "Rowan Reader");
    EXPECT_EQ(rowan->SubItems[3], "SidTypeUser");
    const std::optional<TListItem> team = RowNamed(window, "quendry-e2e-team", 2);
    ASSERT_TRUE(team.has_value());
    EXPECT_NE(team->SubItems[6].find("quinn"), std::string::npos);
    EXPECT_NE(team->SubItems[6].find("rowan"), std::string::npos);

    // And the export writes them.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("quendry-nss-" + std::to_string(::getpid()));
    window.SaveTable(QString::fromStdString(file.string()));
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::filesystem::remove(file);
    const std::string text = bytes.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    quendry::testing::RunAgainUnderNssWrapper("QUENDRY_WINDOW_NSS_WRAPPED", NSS_FIXTURES, argc,
                                              argv);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    RegionalFormats = UnitedStatesFormats();
    return RUN_ALL_TESTS();
}
