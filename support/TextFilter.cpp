#include "support/TextFilter.h"

#include "support/RegionalFormats.h"
#include "support/Utf8.h"

#include <algorithm>
#include <array>
#include <cwchar>
#include <cwctype>
#include <limits>

namespace quendry {

namespace {

constexpr std::array<unsigned char, 256> AsciiLowerTable() {
    std::array<unsigned char, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + ('a' - 'A') : i);
    return table;
}
constexpr std::array<unsigned char, 256> Lower = AsciiLowerTable();

// A byte no character set could decode: kept as a code point no typed text holds.
constexpr char32_t Undecodable(unsigned char byte) {
    return 0xDC00 + byte;
}

bool IsUtf8Set(const std::string& charset) {
    return charset.empty() || charset == "UTF-8" || charset == "utf8" ||
           charset == "ANSI_X3.4-1968" || charset == "ASCII" || charset == "US-ASCII";
}

// The cell's characters folded into out; the buffer is reused from cell to cell.
void FoldedCharacters(std::string_view text, bool utf8, std::u32string& out) {
    out.clear();
    if (utf8) {
        for (std::size_t at = 0; at < text.size();) {
            char32_t c = 0;
            const std::size_t length = Utf8Decode(text, at, &c);
            if (length == 0) {
                out.push_back(Undecodable(static_cast<unsigned char>(text[at])));
                ++at;
                continue;
            }
            out.push_back(FoldCase(c));
            at += length;
        }
        return;
    }
    std::mbstate_t state{};
    for (std::size_t at = 0; at < text.size();) {
        wchar_t c = 0;
        const std::size_t length = std::mbrtowc(&c, text.data() + at, text.size() - at, &state);
        if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2)) {
            out.push_back(Undecodable(static_cast<unsigned char>(text[at])));
            state = std::mbstate_t{};
            ++at;
            continue;
        }
        out.push_back(FoldCase(static_cast<char32_t>(c)));
        at += length == 0 ? 1 : length; // a NUL byte is one character
    }
}

} // namespace

char32_t FoldCase(char32_t c) {
    if (c < 0x80)
        return Lower[c];
    // Where wchar_t holds UTF-16 units, characters past them keep their case.
    if (c > static_cast<char32_t>(std::numeric_limits<wchar_t>::max()))
        return c;
    return static_cast<char32_t>(std::towlower(static_cast<std::wint_t>(c)));
}

TTextFilter::TTextFilter(std::u32string_view text) : utf8_(IsUtf8Set(LocaleCharacterSet())) {
    needle_.reserve(text.size());
    for (const char32_t c : text)
        needle_.push_back(FoldCase(c));
    ascii_ = std::all_of(needle_.begin(), needle_.end(), [](char32_t c) { return c < 0x80; });
    if (ascii_)
        asciiNeedle_.assign(needle_.begin(), needle_.end());
}

bool TTextFilter::Matches(std::string_view text) const {
    if (needle_.empty())
        return true;
    if (ascii_) {
        // ASCII letters fold alone, and in UTF-8 and the 8-bit sets no byte of another
        // character is ASCII: the bytes are searched as they are.
        const std::size_t size = asciiNeedle_.size();
        if (text.size() < size)
            return false;
        const auto first = static_cast<unsigned char>(asciiNeedle_[0]);
        const std::size_t last = text.size() - size;
        for (std::size_t at = 0; at <= last; ++at) {
            if (Lower[static_cast<unsigned char>(text[at])] != first)
                continue;
            std::size_t i = 1;
            while (i < size && Lower[static_cast<unsigned char>(text[at + i])] ==
                                   static_cast<unsigned char>(asciiNeedle_[i]))
                ++i;
            if (i == size)
                return true;
        }
        return false;
    }
    // The folded text has a character beyond ASCII, which no cell of ASCII alone holds.
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return false;
    thread_local std::u32string folded;
    FoldedCharacters(text, utf8_, folded);
    return folded.find(needle_) != std::u32string::npos;
}

} // namespace quendry
