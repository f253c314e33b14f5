/*
 * Checks that Utf8Decode returns a character's length in bytes, or 0 where the bytes are not well
 * formed, and that Utf8Step still moves on past such a byte.
 */
#include "support/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quendry {
namespace {

TEST(Utf8Decode, AcceptsWellFormedCharactersOnly) {
    // The accepted characters include the edges of the lengths, such as 0x7F and 0x80, and the
    // last code point before the surrogates.
    const struct {
        std::string bytes;
        std::size_t length;
        char32_t codePoint;
    } cases[] = {
        {"A", 1, U'A'},
        {"\x7F", 1, 0x7F},
        {"\xC2\x80", 2, 0x80},
        {"\xC3\xBC", 2, U'\u00FC'},
        {"\xE0\xA0\x80", 3, 0x800},
        {"\xED\x9F\xBF", 3, 0xD7FF},
        {"\xEF\xBF\xBD", 3, 0xFFFD},
        {"\xF0\x90\x80\x80", 4, 0x10000},
        {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        {"\x80", 0, 0},             // stray continuation byte
        {"\xC0\xAF", 0, 0},         // overlong '/'
        {"\xC1\xBF", 0, 0},         // overlong
        {"\xE0\x9F\xBF", 0, 0},     // overlong
        {"\xED\xA0\x80", 0, 0},     // surrogate
        {"\xF0\x8F\xBF\xBF", 0, 0}, // overlong
        {"\xF4\x90\x80\x80", 0, 0}, // past U+10FFFF
        {"\xF5\x80\x80\x80", 0, 0}, // no such lead byte
        {"\xE2\x82", 0, 0},         // cut off
        {"\xE2\x28\xA1", 0, 0},     // second byte no continuation
        {"\xF0\x90\x28\x80", 0, 0}, // third byte no continuation
    };
    for (const auto& c : cases) {
        char32_t cp = 0;
        EXPECT_EQ(Utf8Decode(c.bytes, 0, &cp), c.length) << c.bytes;
        // The code point is compared only for accepted bytes; after a length of 0 its content is
        // left open.
        if (c.length != 0) {
            EXPECT_EQ(cp, c.codePoint) << c.bytes;
        }
    }
}

TEST(Utf8Step, MovesByCharacterOrBySingleBadByte) {
    // The characters start at 0, 1 and 4, and the bad byte 0xFF at 3 counts as one step, which
    // ends the walk at length 7.
    const std::string text = "a\xC3\xBC\xFF\xE2\x82\xAC";
    std::vector<std::size_t> steps;
    for (std::size_t at = 0; at < text.size(); at += Utf8Step(text, at))
        steps.push_back(at);
    EXPECT_EQ(steps, (std::vector<std::size_t>{0, 1, 3, 4}));
    EXPECT_EQ(Utf8Decode(text, 1), 2u); // reads from the given position
}

} // namespace
} // namespace quendry
