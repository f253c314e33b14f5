#pragma once
// UTF-8, the core's text, and UTF-16, Windows' wide text. Converted where a Windows call
// takes or gives text, nowhere else.

#include <string>
#include <string_view>

namespace quendry {

// Each byte that is not part of a well-formed UTF-8 character becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

// Each unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// Windows' wchar_t holds UTF-16 units; these take and give its texts. Used by the Windows
// files only, where wchar_t is 16 bits wide.
template <typename Wide> std::wstring Utf8ToWide(std::string_view text) {
    static_assert(sizeof(Wide) == sizeof(char16_t), "wchar_t must hold UTF-16 here");
    const std::u16string units = Utf8ToUtf16(text);
    return std::wstring(units.begin(), units.end());
}

template <typename Wide> std::string WideToUtf8(const Wide* text, std::size_t length) {
    static_assert(sizeof(Wide) == sizeof(char16_t), "wchar_t must hold UTF-16 here");
    return Utf16ToUtf8(std::u16string(text, text + length));
}

template <typename Wide> std::string WideToUtf8(const Wide* text) {
    if (text == nullptr)
        return {};
    return WideToUtf8(text, std::char_traits<Wide>::length(text));
}

} // namespace quendry
