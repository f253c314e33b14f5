// Outside text made safe for a cell and for a terminal line.

#include "support/PlainText.h"

#include <gtest/gtest.h>

#include <string>

namespace quendry {
namespace {

TEST(BlankControlCharacters, EveryC0ControlAndDelBecomesASpaceAndTheRestStays) {
    struct Case {
        std::string Text;
        std::string Cell;
    };
    const Case cases[] = {
        {"", ""},
        {"plain; text", "plain; text"},
        {"first\r\nforged;row", "first  forged;row"},
        {"a\tb\x1b[31mc\x7f", "a b [31mc "},
        {std::string("nul\0end", 7), "nul end"},
        {std::string("\x01\x1f\x20\x7e\x7f", 5), "  \x20\x7e "},
        // Beyond ASCII nothing changes: C1 controls cannot end a line of the file, and
        // UTF-8 characters hold no byte below 0x80.
        {"\xC2\x85 \xC2\x9B \xC3\xA6 \xE2\x80\xA8", "\xC2\x85 \xC2\x9B \xC3\xA6 \xE2\x80\xA8"},
        {"\x85\x9b\xff", "\x85\x9b\xff"},
    };
    for (const Case& c : cases) {
        std::string text = c.Text;
        EXPECT_EQ(BlankControlCharacters(text), c.Text != c.Cell) << testing::PrintToString(c.Text);
        EXPECT_EQ(text, c.Cell) << testing::PrintToString(c.Text);
    }
}

TEST(TerminalLine, ControlsOfEveryKindBecomeSpacesAndCharactersStay) {
    struct Case {
        std::string Message;
        std::string Line;
    };
    const Case cases[] = {
        {"Cannot create file /tmp/x", "Cannot create file /tmp/x"},
        {"server says:\r\nquendry: forged line", "server says:  quendry: forged line"},
        {"\x1b[2J\x1b]0;title\x07\x08\x7f", " [2J ]0;title   "},
        {std::string("a\0b", 3), "a b"},
        // C1 controls as UTF-8 (CSI, NEL) and as single bytes outside UTF-8.
        {"\xC2\x9B"
         "31m \xC2\x85",
         " 31m  "},
        {"\x9B"
         "31m\x80",
         " 31m "},
        // Characters, also ones whose bytes look like C1, stay; other stray bytes stay.
        {"\xC3\xA6r\xC3\xB8 \xC2\xA0 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\xC3\xA6r\xC3\xB8 \xC2\xA0 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"Zo\xE9 \xFF", "Zo\xE9 \xFF"},
        {"cut \xE2\x82", "cut \xE2 "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TerminalLine(c.Message), c.Line) << testing::PrintToString(c.Message);
}

} // namespace
} // namespace quendry
