/*
 * Converts text between UTF-8 and UTF-16 one code point at a time, replacing malformed input with
 * U+FFFD instead of failing. Both functions return a new string, share no state and can be called
 * in any order.
 */
#include "support/WideText.h"

#include "support/Utf8.h"

namespace quendry {

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string units;
    units.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t codePoint = 0;
        const std::size_t length = Utf8Decode(text, i, &codePoint);
        // Only one byte is skipped, so decoding resumes at the very next one: a three-byte
        // character cut off after two bytes gives two U+FFFD.
        if (length == 0) {
            codePoint = 0xFFFD;
            i += 1;
        } else {
            i += length;
        }
        // Beyond U+FFFF a surrogate pair is needed. U+1F600 less 0x10000 is 0xF600, whose upper
        // ten bits give 0xD83D and lower ten 0xDE00.
        if (codePoint >= 0x10000) {
            codePoint -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(codePoint));
        }
    }
    return units;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t codePoint = text[i];
        // A high surrogate counts only with a low one right after it; both units are then
        // consumed. Otherwise the branch below replaces this unit alone.
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF && i + 1 < text.size() &&
            text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (codePoint >= 0xD800 && codePoint <= 0xDFFF) {
            codePoint = 0xFFFD;
        }
        const auto add = [&](char32_t byte) { bytes.push_back(static_cast<char>(byte)); };
        if (codePoint < 0x80) {
            add(codePoint);
        } else if (codePoint < 0x800) {
            add(0xC0 | codePoint >> 6);
            add(0x80 | (codePoint & 0x3F));
        } else if (codePoint < 0x10000) {
            add(0xE0 | codePoint >> 12);
            add(0x80 | (codePoint >> 6 & 0x3F));
            add(0x80 | (codePoint & 0x3F));
        } else {
            add(0xF0 | codePoint >> 18);
            add(0x80 | (codePoint >> 12 & 0x3F));
            add(0x80 | (codePoint >> 6 & 0x3F));
            add(0x80 | (codePoint & 0x3F));
        }
    }
    return bytes;
}

} // namespace quendry
