#pragma once
// The one reader of UTF-8 in the core: where the bytes of a text hold a well-formed
// character and which one.

#include <cstddef>
#include <string_view>

namespace quendry {

// Byte length (1..4) of the well-formed UTF-8 character at text[at], or 0 when the bytes
// there are not one: a stray continuation byte, an overlong form, a surrogate, a value past
// U+10FFFF or a sequence cut off by the end. `at` must lie inside the text. The code point
// goes to *codePoint when it is given and the character is well formed.
inline std::size_t Utf8Decode(std::string_view text, std::size_t at,
                              char32_t* codePoint = nullptr) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        if (codePoint)
            *codePoint = lead;
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // overlong below
        else if (lead == 0xED)
            high = 0x9F; // surrogates above
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90; // overlong below
        else if (lead == 0xF4)
            high = 0x8F; // past U+10FFFF above
    } else {
        return 0;
    }
    if (text.size() - at < length)
        return 0;
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    char32_t cp = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if (i > 1 && (byte(at + i) < 0x80 || byte(at + i) > 0xBF))
            return 0;
        cp = cp << 6 | (byte(at + i) & 0x3F);
    }
    if (codePoint)
        *codePoint = cp;
    return length;
}

// One step through a text: a whole character, or a single byte where the bytes are not
// valid UTF-8 (8-bit code pages still move one character per byte).
inline std::size_t Utf8Step(std::string_view text, std::size_t at) {
    const std::size_t length = Utf8Decode(text, at);
    return length == 0 ? 1 : length;
}

} // namespace quendry
