#pragma once
// A JSON scanner for the accounts of an export, much quicker than the library's lexer, which
// reads a character at a time into a string. It hands a handler the same events the library's
// SAX parser would, in the same order, for any text it reads whole. It never says why a text
// is wrong: on anything it does not read (a syntax error, a byte order mark, a nesting deeper
// than it keeps, a handler that stops) it declines, and the caller reads the text again with
// the library, whose errors say where.
//
// The handler takes:
//   bool Null(); bool Boolean(bool); bool Integer(std::uint64_t) (a number with no fraction or
//   exponent, not below zero, that fits); bool OtherNumber(); bool String(std::string_view);
//   bool Key(std::string_view); bool StartObject(); bool EndObject(); bool StartArray();
//   bool EndArray().
// A view it is given lasts until the handler returns.

#include "support/AsciiCase.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quendry {

enum class TScanResult : std::uint8_t { Read, Declined };

// Deeper than an export's readers take: a deeper text is the library's to refuse.
inline constexpr std::size_t MaxScanDepth = 32;
// Digits before the point that any double holds (it reaches past 10^308).
inline constexpr std::size_t MaxPlainDigits = 300;

namespace scan_detail {

enum TByteClass : std::uint8_t { Plain, Quote, Backslash, Control, Wide };

constexpr std::array<std::uint8_t, 256> ByteClasses = [] {
    std::array<std::uint8_t, 256> classes{};
    for (std::size_t c = 0; c < 256; ++c)
        classes[c] = c < 0x20 ? Control : c >= 0x80 ? Wide : Plain;
    classes['"'] = Quote;
    classes['\\'] = Backslash;
    return classes;
}();

inline bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Called between every two tokens: kept inline in the scanner's loop.
[[gnu::always_inline]] inline std::size_t SkipBlanks(const char* s, std::size_t n, std::size_t at) {
    while (at < n && IsBlank(s[at]))
        ++at;
    return at;
}

inline bool InRange(unsigned char c, unsigned char low, unsigned char high) {
    return c >= low && c <= high;
}

// Whether none of eight bytes is a quote, a backslash, a control character or part of a
// wide character (bit tricks that find a zero byte, or one below 0x20, in a word).
inline bool AllPlain(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    const auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    const std::uint64_t quote = hasZero(word ^ (ones * '"'));
    const std::uint64_t backslash = hasZero(word ^ (ones * '\\'));
    const std::uint64_t control = (word - ones * 0x20) & ~word & highs;
    return ((quote | backslash | control | word) & highs) == 0;
}

// The length of the UTF-8 character at s[at], or 0 when the bytes are not one the library
// takes (no overlong forms, no surrogates, nothing past U+10FFFF).
inline std::size_t WideLength(const unsigned char* s, std::size_t at, std::size_t n) {
    const unsigned char c = s[at];
    const auto follows = [&](std::size_t i, unsigned char low, unsigned char high) {
        return at + i < n && InRange(s[at + i], low, high);
    };
    if (InRange(c, 0xC2, 0xDF))
        return follows(1, 0x80, 0xBF) ? 2 : 0;
    if (c == 0xE0)
        return follows(1, 0xA0, 0xBF) && follows(2, 0x80, 0xBF) ? 3 : 0;
    if (InRange(c, 0xE1, 0xEC) || c == 0xEE || c == 0xEF)
        return follows(1, 0x80, 0xBF) && follows(2, 0x80, 0xBF) ? 3 : 0;
    if (c == 0xED)
        return follows(1, 0x80, 0x9F) && follows(2, 0x80, 0xBF) ? 3 : 0;
    if (c == 0xF0)
        return follows(1, 0x90, 0xBF) && follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF) ? 4 : 0;
    if (InRange(c, 0xF1, 0xF3))
        return follows(1, 0x80, 0xBF) && follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF) ? 4 : 0;
    if (c == 0xF4)
        return follows(1, 0x80, 0x8F) && follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF) ? 4 : 0;
    return 0;
}

// Four hex digits at s[at]; false when they are not.
inline bool Hex4(const char* s, std::size_t at, std::size_t n, unsigned& value) {
    if (n - at < 4)
        return false;
    value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const unsigned digit = HexDigitValue(s[at + i]);
        if (digit == 16)
            return false;
        value = value * 16 + digit;
    }
    return true;
}

inline void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The string whose opening quote is at s[at - 1]: a view of the text itself when it holds
// no escape, else decoded into scratch. at ends after the closing quote; false when the
// string is not one the library reads.
inline bool ScanString(const char* s, std::size_t n, std::size_t& at, std::string& scratch,
                       std::string_view& value) {
    const auto* u = reinterpret_cast<const unsigned char*>(s);
    const std::size_t from = at;
    bool escaped = false;
    for (;;) {
        // Plain bytes, most of every text, eight at a time, then one at a time up to the
        // byte that ends the run; copied only after an escape.
        const std::size_t run = at;
        while (n - at >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, s + at, 8);
            if (!AllPlain(word))
                break;
            at += 8;
        }
        while (at < n && ByteClasses[u[at]] == Plain)
            ++at;
        if (escaped)
            scratch.append(s + run, at - run);
        if (at == n)
            return false;
        switch (ByteClasses[u[at]]) {
        case Quote:
            value = escaped ? std::string_view(scratch) : std::string_view(s + from, at - from);
            ++at;
            return true;
        case Control:
            return false;
        case Wide: {
            const std::size_t length = WideLength(u, at, n);
            if (length == 0)
                return false;
            if (escaped)
                scratch.append(s + at, length);
            at += length;
            break;
        }
        default: { // a backslash
            if (!escaped) {
                scratch.assign(s + from, at - from);
                escaped = true;
            }
            if (n - at < 2)
                return false;
            const char c = s[at + 1];
            at += 2;
            switch (c) {
            case '"':
            case '\\':
            case '/':
                scratch += c;
                break;
            case 'b':
                scratch += '\b';
                break;
            case 'f':
                scratch += '\f';
                break;
            case 'n':
                scratch += '\n';
                break;
            case 'r':
                scratch += '\r';
                break;
            case 't':
                scratch += '\t';
                break;
            case 'u': {
                unsigned code = 0;
                if (!Hex4(s, at, n, code))
                    return false;
                at += 4;
                if (code >= 0xDC00 && code <= 0xDFFF)
                    return false;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    // Only as the first of a pair.
                    unsigned low = 0;
                    if (n - at < 6 || s[at] != '\\' || s[at + 1] != 'u' ||
                        !Hex4(s, at + 2, n, low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    at += 6;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                AppendUtf8(scratch, code);
                break;
            }
            default:
                return false;
            }
            break;
        }
        }
    }
}

} // namespace scan_detail

// Scans text as one JSON value and nothing after it but blanks, as the library's strict
// parse does, handing each event to handler.
template <class THandler>
TScanResult ScanJson(std::string_view text, THandler& handler, std::string& scratch) {
    using namespace scan_detail;
    const char* const s = text.data();
    const std::size_t n = text.size();
    std::size_t at = 0;
    // Whether each open container is an object.
    std::array<bool, MaxScanDepth> objects{};
    std::size_t depth = 0;
    std::string_view string;
    // A key, its colon and the blanks after it; false when the text has none there.
    const auto scanKey = [&]() -> bool {
        if (at == n || s[at] != '"')
            return false;
        ++at;
        if (!ScanString(s, n, at, scratch, string) || !handler.Key(string))
            return false;
        at = SkipBlanks(s, n, at);
        if (at == n || s[at] != ':')
            return false;
        ++at;
        at = SkipBlanks(s, n, at);
        return true;
    };
    at = SkipBlanks(s, n, at);
    if (at == n)
        return TScanResult::Declined;
    // A value is read, then what follows it, until the outermost closes.
    for (;;) {
        if (at == n)
            return TScanResult::Declined;
        switch (s[at]) {
        case '{':
        case '[': {
            const bool object = s[at] == '{';
            if (depth == MaxScanDepth)
                return TScanResult::Declined;
            if (!(object ? handler.StartObject() : handler.StartArray()))
                return TScanResult::Declined;
            objects[depth++] = object;
            ++at;
            at = SkipBlanks(s, n, at);
            if (at < n && s[at] == (object ? '}' : ']')) {
                ++at;
                --depth;
                if (!(object ? handler.EndObject() : handler.EndArray()))
                    return TScanResult::Declined;
                break; // to what follows the value
            }
            if (object && !scanKey()) // the first key
                return TScanResult::Declined;
            continue; // to the first value
        }
        case '"':
            ++at;
            if (!ScanString(s, n, at, scratch, string) || !handler.String(string))
                return TScanResult::Declined;
            break;
        case 't':
            if (n - at < 4 || std::memcmp(s + at, "true", 4) != 0 || !handler.Boolean(true))
                return TScanResult::Declined;
            at += 4;
            break;
        case 'f':
            if (n - at < 5 || std::memcmp(s + at, "false", 5) != 0 || !handler.Boolean(false))
                return TScanResult::Declined;
            at += 5;
            break;
        case 'n':
            if (n - at < 4 || std::memcmp(s + at, "null", 4) != 0 || !handler.Null())
                return TScanResult::Declined;
            at += 4;
            break;
        default: {
            // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
            const bool negative = s[at] == '-';
            if (negative)
                ++at;
            if (at == n || s[at] < '0' || s[at] > '9')
                return TScanResult::Declined;
            const std::size_t digitsFrom = at;
            if (s[at] == '0')
                ++at;
            else
                while (at < n && s[at] >= '0' && s[at] <= '9')
                    ++at;
            const std::size_t digitsTo = at;
            bool whole = true;
            if (at < n && s[at] == '.') {
                whole = false;
                ++at;
                if (at == n || s[at] < '0' || s[at] > '9')
                    return TScanResult::Declined;
                while (at < n && s[at] >= '0' && s[at] <= '9')
                    ++at;
            }
            bool hasExponent = false;
            if (at < n && (s[at] == 'e' || s[at] == 'E')) {
                whole = false;
                hasExponent = true;
                ++at;
                if (at < n && (s[at] == '+' || s[at] == '-'))
                    ++at;
                if (at == n || s[at] < '0' || s[at] > '9')
                    return TScanResult::Declined;
                while (at < n && s[at] >= '0' && s[at] <= '9')
                    ++at;
            }
            // The library refuses a number too large for a double: an exponent, or more
            // digits than one holds, is left to it.
            const std::size_t digits = digitsTo - digitsFrom;
            bool ok = false;
            if (!whole && (hasExponent || digits > MaxPlainDigits)) {
                return TScanResult::Declined;
            } else if (!whole) {
                ok = handler.OtherNumber();
            } else if (negative) {
                // Below zero, or -0, which the library reads as the integer 0.
                if (digits > MaxPlainDigits)
                    return TScanResult::Declined;
                ok = digits == 1 && s[digitsFrom] == '0' ? handler.Integer(0)
                                                         : handler.OtherNumber();
            } else {
                // Past the largest integer the library takes, it reads a double.
                std::uint64_t value = 0;
                bool fits = true;
                for (std::size_t i = digitsFrom; i < digitsTo && fits; ++i) {
                    const auto digit = static_cast<std::uint64_t>(s[i] - '0');
                    fits = value <= (UINT64_MAX - digit) / 10;
                    value = value * 10 + digit;
                }
                if (!fits && digits > MaxPlainDigits)
                    return TScanResult::Declined;
                ok = fits ? handler.Integer(value) : handler.OtherNumber();
            }
            if (!ok)
                return TScanResult::Declined;
            break;
        }
        }
        // What follows a value: the end, a comma and the next member, or a closing bracket.
        for (;;) {
            at = SkipBlanks(s, n, at);
            if (depth == 0)
                return at == n ? TScanResult::Read : TScanResult::Declined;
            if (at == n)
                return TScanResult::Declined;
            const bool object = objects[depth - 1];
            if (s[at] == (object ? '}' : ']')) {
                ++at;
                --depth;
                if (!(object ? handler.EndObject() : handler.EndArray()))
                    return TScanResult::Declined;
                continue;
            }
            if (s[at] != ',')
                return TScanResult::Declined;
            ++at;
            at = SkipBlanks(s, n, at);
            if (object && !scanKey())
                return TScanResult::Declined;
            break; // to the next value
        }
    }
}

} // namespace quendry
