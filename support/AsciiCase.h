#pragma once
// Case without a locale: host names, LDAP attribute names and DNs, and account names are
// compared by their ASCII letters only, the same under every locale the program runs in.

#include <string>
#include <string_view>

namespace quendry {

// The text with A-Z made a-z; every other byte as it is.
std::string AsciiLower(std::string_view text);

// True when the texts differ at most in the case of ASCII letters.
bool EqualNoCase(std::string_view a, std::string_view b);

// True when part stands in text, compared as EqualNoCase does.
bool ContainsNoCase(std::string_view text, std::string_view part);

// The value of a hexadecimal digit of either case; 16 for any other byte.
constexpr unsigned HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A' + 10);
    return 16;
}

} // namespace quendry
