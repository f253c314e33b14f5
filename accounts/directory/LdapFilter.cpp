/*
 * Escapes in one pass over the bytes. UTF-8 sequences pass through unchanged, since none of their
 * bytes equals an escaped character.
 */
#include "accounts/directory/LdapFilter.h"

namespace quendry {

std::string LdapFilterEscape(std::string_view value) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c == '*' || c == '(' || c == ')' || c == '\\' || c == '\0') {
            const auto byte = static_cast<unsigned char>(c);
            out += '\\';
            // '*' is 0x2a, so it becomes \2a.
            out += hex[byte >> 4];
            out += hex[byte & 0x0f];
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace quendry
