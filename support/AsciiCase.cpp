/*
 * Lowering, equality and search all rest on one byte fold, a range test that no locale can change.
 */
#include "support/AsciiCase.h"

#include <algorithm>

namespace quendry {

namespace {

char LowerByte(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameByteNoCase(char x, char y) {
    return LowerByte(x) == LowerByte(y);
}

} // namespace

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), LowerByte);
    return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    // Sizes are compared first: std::equal gets only the start of b and would run past a shorter
    // one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), SameByteNoCase);
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
    return std::search(text.begin(), text.end(), part.begin(), part.end(), SameByteNoCase) !=
           text.end();
}

} // namespace quendry
