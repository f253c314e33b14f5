#include "support/WideText.h"

#include <gtest/gtest.h>

namespace quendry {
namespace {

TEST(WideText, Utf8AndUtf16RoundTripAndMarkWhatIsNotText) {
    const struct {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"ann", u"ann"},
        {"zo\xC3\xAB \xE2\x82\xAC", u"zo\u00EB \u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"}, // a surrogate pair
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
    }
    // A byte that is not UTF-8, and unpaired surrogates, become U+FFFD.
    EXPECT_EQ(Utf8ToUtf16("a\xFF"
                          "b"),
              u"a\uFFFDb");
    EXPECT_EQ(Utf16ToUtf8(std::u16string{u'a', 0xD800, u'b', 0xDC00}), "a\xEF\xBF\xBD"
                                                                       "b\xEF\xBF\xBD");
}

} // namespace
} // namespace quendry
