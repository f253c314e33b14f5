// Finding typed text in cells: any case, whole characters, bytes of no character set.

#include "support/TextFilter.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

using quendry::TTextFilter;

namespace {

struct MatchCase {
    const char32_t* typed;
    const char* cell;
    bool match;
};

TEST(TextFilter, AsciiInAnyCaseAndTheEmptyTextEverywhere) {
    const MatchCase cases[] = {
        {U"", "", true},
        {U"", "anything", true},
        {U"BOB", "bob", true},
        {U"ob", "Bob Baker", true},
        {U"r b", "Bob Baker", false},
        {U"baker", "Bob Baker", true},
        {U"bakers", "Bob Baker", false},
        {U"S-1-5-21", "s-1-5-21-7-1000", true},
        {U"x", "", false},
        {U"[", "{", false},             // no case between other bytes
        {U"\xe9", "Ren\xc3\xa9", true}, // UTF-8, also in the C locale's reading
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(TTextFilter(c.typed).Matches(c.cell), c.match)
            << c.cell << " " << std::u32string(c.typed).size();
}

TEST(TextFilter, LettersBeyondAsciiFoldInAUtf8Locale) {
    const char* previous = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_CTYPE, "C.UTF-8") && !std::setlocale(LC_CTYPE, "en_US.UTF-8"))
        GTEST_SKIP() << "no UTF-8 locale";
    const MatchCase cases[] = {
        {U"REN\u00c9", "Ren\xc3\xa9 M\xc3\xbcller", true},
        {U"m\u00dcll", "Ren\xc3\xa9 M\xc3\xbcller", true},
        {U"\u00e9 m", "REN\xc3\x89 M\xc3\x9cLLER", true},
        {U"\u00fc", "Muller", false},
        // A stray byte is no character: it neither matches nor stops the search.
        {U"\u00e9x", "\xc3x \xc3\xa9X", true},
        {U"\u00e9", "\xe9", false},
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(TTextFilter(c.typed).Matches(c.cell), c.match) << c.cell;
    std::setlocale(LC_CTYPE, saved.c_str());
}

} // namespace
