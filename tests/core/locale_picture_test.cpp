/*
 * Checks with a table that StrftimeFromPicture turns Windows date and time pictures into strftime
 * patterns.
 */
#include "support/LocalePicture.h"

#include <gtest/gtest.h>

namespace quendry {
namespace {

TEST(StrftimeFromPicture, WindowsPatternsOfCommonRegions) {
    // One letter and two give the same field, M and MM both %m. Quoted text is literal, '' gives
    // one apostrophe, and a percent sign is doubled as strftime needs it.
    const struct {
        const char* picture;
        const char* pattern;
    } cases[] = {
        {"M/d/yyyy", "%m/%d/%Y"},
        {"dd.MM.yyyy", "%d.%m.%Y"},
        {"yyyy-MM-dd", "%Y-%m-%d"},
        {"dd/MM/yy", "%d/%m/%y"},
        {"h:mm:ss tt", "%I:%M:%S %p"},
        {"HH:mm:ss", "%H:%M:%S"},
        {"dddd, MMMM d, yyyy", "%A, %B %d, %Y"},
        {"ddd d MMM", "%a %d %b"},
        {"yyyy'年'M'月'd'日'", "%Y年%m月%d日"},
        {"HH'h'mm", "%Hh%M"},
        {"h 'o''clock'", "%I o'clock"},
        {"d'' 100%", "%d' 100%%"},
        {"'unterminated", "unterminated"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StrftimeFromPicture(c.picture), c.pattern) << c.picture;
}

} // namespace
} // namespace quendry
