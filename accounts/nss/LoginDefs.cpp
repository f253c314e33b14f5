#include "accounts/nss/LoginDefs.h"

#include "support/AsciiCase.h"

#include <fstream>
#include <limits>

namespace quendry {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// An unsigned number in base 10, 16 ("0x") or 8 (a leading 0); none otherwise.
bool ParseNumber(std::string_view s, std::uint64_t& value) {
    unsigned base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    } else if (s.size() > 1 && s[0] == '0') {
        base = 8;
        s.remove_prefix(1);
    }
    if (s.empty())
        return false;
    value = 0;
    for (const char c : s) {
        // 16 for a byte that is no digit, which no base takes.
        const unsigned digit = HexDigitValue(c);
        if (digit >= base)
            return false;
        value = value * base + digit;
        if (value > std::numeric_limits<std::uint32_t>::max())
            return false;
    }
    return true;
}

} // namespace

std::uint32_t UidMinOf(std::string_view text) {
    std::uint32_t uidMin = DefaultUidMin;
    // The last setting wins, as in the shadow tools' table.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        constexpr std::string_view Key = "UID_MIN";
        if (line.substr(0, Key.size()) != Key || line.size() == Key.size() ||
            !IsBlank(line[Key.size()]))
            continue;
        std::string_view value = Trim(line.substr(Key.size()));
        // A value may be quoted.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        std::uint64_t number;
        if (ParseNumber(value, number))
            uidMin = static_cast<std::uint32_t>(number);
    }
    return uidMin;
}

std::uint32_t ReadUidMin(const std::string& path) {
    constexpr std::size_t Limit = 1 << 20;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return DefaultUidMin;
    std::string text(Limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return UidMinOf(text);
}

} // namespace quendry
