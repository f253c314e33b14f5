// The Windows window's pieces that need no display: the table state the list view reads
// (sorting by header clicks, batches, the columns shown, the save and clipboard texts) and
// the texts of the status bar and the error box, and the row pictures with the mark of a
// high finding.

#include "accounts/table/AccountColumns.h"
#include "app/windows/TableState.h"
#include "support/RegionalFormats.h"
#include "support/TableExport.h"
#include "tests/common/CannedFormats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <type_traits>

#include <string>
#include <vector>

// After the core's headers, whose names the system's define as macros.
#include "app/windows/Dialogs.h"
#include "app/windows/RowImages.h"

namespace quendry {
namespace {

using winui::CountText;
using winui::ErrorBoxText;
using winui::TTableState;

TListItem Row(const std::string& name, const std::string& count, int image = UserImage) {
    TListItem row;
    row.SubItems = {name, "HOST", "S-1-5-21-1-" + name, "SidTypeUser", "", count, "", "", ""};
    row.ImageIndex = image;
    return row;
}

std::vector<std::string> Names(const TTableState& table) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < table.Count(); ++i)
        names.emplace_back(table.Cell(i, NameColumn));
    return names;
}

class TableStateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RegionalFormats = UnitedStatesFormats();
        // Counts sort as numbers ("10" after "9"), names as text.
        for (const auto& [name, count] : std::vector<std::pair<std::string, std::string>>{
                 {"carol", "9"}, {"alice", "10"}, {"bob", "9"}, {"dave", ""}})
            table.Add(Row(name, count));
    }
    std::vector<int> shown{ImageColumn, NameColumn, DomainColumn, LogonCountColumn};
    TTableState table{shown};
};

TEST_F(TableStateTest, HeaderClicksSortReverseAndMove) {
    EXPECT_EQ(Names(table), (std::vector<std::string>{"carol", "alice", "bob", "dave"}));
    EXPECT_EQ(table.SortColumn(), -1);
    EXPECT_FALSE(table.Shaded(NameColumn));
    const struct {
        int Column;
        std::vector<std::string> Names;
        bool Descending;
    } clicks[] = {
        {NameColumn, {"alice", "bob", "carol", "dave"}, false},
        {NameColumn, {"dave", "carol", "bob", "alice"}, true},
        {NameColumn, {"alice", "bob", "carol", "dave"}, false},
        // Another column sorts ascending again; equal counts keep their order; the empty
        // cell goes first.
        {LogonCountColumn, {"dave", "bob", "carol", "alice"}, false},
        {LogonCountColumn, {"alice", "bob", "carol", "dave"}, true},
    };
    for (const auto& click : clicks) {
        table.HeaderClick(click.Column);
        EXPECT_EQ(Names(table), click.Names) << click.Column;
        EXPECT_EQ(table.SortDescending(), click.Descending);
        EXPECT_TRUE(table.Shaded(click.Column));
        EXPECT_FALSE(table.Shaded(DomainColumn));
    }
}

TEST_F(TableStateTest, BatchesSortAtTheirEndOnceAHeaderWasClicked) {
    // Before any click a batch leaves the rows as added.
    table.BeginBatch();
    table.Add(Row("aaron", "1"));
    table.EndBatch();
    EXPECT_EQ(Names(table).back(), "aaron");

    table.HeaderClick(NameColumn);
    table.BeginBatch();
    table.Clear();
    table.Add(Row("zed", "1"));
    table.Add(Row("amy", "1"));
    // Nested batches: only the last end sorts.
    table.BeginBatch();
    table.Add(Row("max", "1"));
    table.EndBatch();
    EXPECT_EQ(Names(table), (std::vector<std::string>{"zed", "amy", "max"}));
    table.EndBatch();
    EXPECT_EQ(Names(table), (std::vector<std::string>{"amy", "max", "zed"}));

    // A click inside a batch takes effect at its end.
    table.BeginBatch();
    table.HeaderClick(NameColumn);
    table.EndBatch();
    EXPECT_EQ(Names(table), (std::vector<std::string>{"zed", "max", "amy"}));
    // An unmatched end changes nothing.
    table.EndBatch();
    EXPECT_EQ(table.Count(), 3u);
}

TEST_F(TableStateTest, ColumnsHideAndShowInTheTablesOrderKeepingOneCaptioned) {
    EXPECT_TRUE(table.SetShown(MembershipColumn, true));
    EXPECT_EQ(table.Shown(), (std::vector<int>{ImageColumn, NameColumn, DomainColumn,
                                               LogonCountColumn, MembershipColumn}));
    EXPECT_TRUE(table.SetShown(DomainColumn, false));
    EXPECT_TRUE(table.SetShown(DomainColumn, true));
    EXPECT_EQ(table.Shown()[2], DomainColumn);
    for (const int column : {NameColumn, DomainColumn, LogonCountColumn})
        EXPECT_TRUE(table.SetShown(column, false));
    // The last column with a caption stays; a column out of the table is refused.
    EXPECT_FALSE(table.CanHide(MembershipColumn));
    EXPECT_FALSE(table.SetShown(MembershipColumn, false));
    EXPECT_FALSE(table.SetShown(AccountColumnCount, true));
    EXPECT_EQ(table.Shown(), (std::vector<int>{ImageColumn, MembershipColumn}));
}

TEST_F(TableStateTest, SaveAndCopyTextsFollowTheShownOrderAndColumns) {
    table.HeaderClick(NameColumn);
    std::string saved;
    table.WriteSaveText([&](std::string_view piece) {
        saved += piece;
        return true;
    });
    // The image column is not written; the rows as shown.
    std::string expected;
    AppendTableLine(expected, {"Name", "Domain", "Logon Count"});
    for (const auto& [name, count] : std::vector<std::pair<std::string, std::string>>{
             {"alice", "10"}, {"bob", "9"}, {"carol", "9"}, {"dave", ""}})
        AppendTableLine(expected, {name, "HOST", count});
    EXPECT_EQ(saved, expected);

    std::string copied;
    AppendTableLine(copied, {"carol", "HOST", "9"});
    AppendTableLine(copied, {"alice", "HOST", "10"});
    EXPECT_EQ(table.CopyText({2, 0, 99}), copied);
    EXPECT_EQ(table.CopyText({}), "");
    // Cells past the rows are empty, not a fault.
    EXPECT_EQ(table.Cell(99, NameColumn), "");
    EXPECT_EQ(table.Image(99), -1);
    EXPECT_EQ(table.Image(0), UserImage);
}

TEST(WindowTexts, CountsAndErrorBox) {
    EXPECT_EQ(CountText(TAccountKind::User, 12), "Local users: 12");
    EXPECT_EQ(CountText(TAccountKind::LocalGroup, 0), "Local groups: 0");
    EXPECT_EQ(CountText(TAccountKind::GlobalGroup, 3), "Global groups: 3");
    const struct {
        const char* Message;
        const char* Shown;
    } cases[] = {
        {"Access is denied", "Access is denied."}, {"Access is denied.", "Access is denied."},
        {"Ends in a comma,", "Ends in a comma,"}, // "," comes before "."
        {"Names zo\xC3\xAB", "Names zo\xC3\xAB."}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorBoxText(c.Message), c.Shown);
}

// --- the row pictures ---

constexpr std::uint32_t Opaque(std::uint32_t rgb) {
    return 0xff000000u | rgb;
}
constexpr std::uint32_t Red = Opaque(0xd01010), White = Opaque(0xffffff);

struct TIconDestroy {
    void operator()(HICON icon) const { ::DestroyIcon(icon); }
};
using TIcon = std::unique_ptr<std::remove_pointer_t<HICON>, TIconDestroy>;

// A 16 pixel icon of one colour, its top left pixel transparent.
TIcon PlainIcon(std::uint32_t rgb) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 16;
    info.bmiHeader.biHeight = -16;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC screen = ::GetDC(nullptr);
    HBITMAP colour = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ::ReleaseDC(nullptr, screen);
    auto* pixels = static_cast<std::uint32_t*>(bits);
    std::fill(pixels, pixels + 256, Opaque(rgb));
    pixels[0] = 0;
    std::uint8_t maskBits[32] = {0x80}; // 2 bytes a row: only the first pixel
    HBITMAP mask = ::CreateBitmap(16, 16, 1, 1, maskBits);
    ICONINFO parts{TRUE, 0, 0, mask, colour};
    TIcon icon(::CreateIconIndirect(&parts));
    ::DeleteObject(colour);
    ::DeleteObject(mask);
    return icon;
}

std::uint32_t Pixel(HICON icon, int x, int y) {
    int width = 0, height = 0;
    const std::vector<std::uint32_t> pixels = winui::IconPixels(icon, width, height);
    if (pixels.empty() || x >= width || y >= height)
        return 0x12345678;
    // A transparent pixel is only that, whatever colour it keeps.
    const std::uint32_t p = pixels[static_cast<std::size_t>(y) * width + x];
    return (p >> 24) == 0 ? 0 : p;
}

// Where the Qt window draws its mark: a red disc, ringed in white, filling the lower right
// quarter; the rest of the picture as it was.
TEST(RowImages, TheMarkSitsInTheLowerRightCornerOfTheUsersPicture) {
    const TIcon user = PlainIcon(0x2040c0);
    const TIcon marked(winui::MarkedIcon(user.get()));
    ASSERT_TRUE(marked);
    const struct {
        int X, Y;
        std::uint32_t Colour;
    } pixels[] = {
        {0, 0, 0},                  // still transparent
        {5, 5, Opaque(0x2040c0)},   // the picture
        {12, 12, Red},              // the disc's middle
        {10, 13, Red},              // inside it
        {8, 12, White},             // its ring
        {12, 8, White},             // its ring
        {15, 15, Opaque(0x2040c0)}, // the corner outside the disc
        {7, 12, Opaque(0x2040c0)},  // left of it
    };
    for (const auto& p : pixels)
        EXPECT_EQ(Pixel(marked.get(), p.X, p.Y), p.Colour) << p.X << "," << p.Y;
    EXPECT_EQ(winui::MarkedIcon(nullptr), nullptr);
}

// The list view shows a row's image by its index: the same index, the same picture as in
// the Qt window; a user row with a high finding gets the marked one.
TEST(RowImages, AHighFindingShowsTheMarkedUserByTheSameIndex) {
    const TIcon user = PlainIcon(0x2040c0), local = PlainIcon(0x20c040),
                global = PlainIcon(0xc04020);
    const HIMAGELIST images = winui::MakeRowImages(user.get(), local.get(), global.get(), 16);
    ASSERT_NE(images, nullptr);
    ASSERT_EQ(::ImageList_GetImageCount(images), 4);
    const auto at = [&](int index, int x, int y) {
        const TIcon icon(::ImageList_GetIcon(images, index, ILD_NORMAL));
        return Pixel(icon.get(), x, y);
    };
    EXPECT_EQ(at(UserImage, 12, 12), Opaque(0x2040c0));
    EXPECT_EQ(at(LocalGroupImage, 12, 12), Opaque(0x20c040));
    EXPECT_EQ(at(GlobalGroupImage, 12, 12), Opaque(0xc04020));
    EXPECT_EQ(at(FlaggedUserImage, 12, 12), Red);
    EXPECT_EQ(at(FlaggedUserImage, 5, 5), Opaque(0x2040c0));

    const struct {
        const char* What;
        std::vector<TFinding> Findings;
        int Image;
    } rows[] = {
        {"no finding", {}, UserImage},
        {"a medium one",
         {{TFindingRuleId::DuplicateId, true, "uid 0 shared by 2 accounts"}},
         UserImage},
        {"a high one", {{TFindingRuleId::EmptyPassword, true, "Empty password"}}, FlaggedUserImage},
    };
    TTableState table{{ImageColumn, NameColumn}};
    for (const auto& r : rows) {
        TUserInfo info;
        info.Name = r.What;
        info.Facts.Findings = r.Findings;
        info.Facts.FindingsChecked = true;
        table.Add(UserRow(info, {}, UnitedStatesFormats()));
    }
    for (std::size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(table.Image(i), rows[i].Image) << rows[i].What;
    EXPECT_EQ(at(table.Image(2), 12, 12), Red);
    ::ImageList_Destroy(images);
}

} // namespace
} // namespace quendry
