/*
 * Replaces control characters with spaces, either in place byte by byte or in a copy that also
 * looks inside UTF-8 characters. Both routes share IsControl for the ASCII range; TerminalLine
 * adds the C1 range.
 */
#include "support/PlainText.h"

#include "support/Utf8.h"

#include <algorithm>

namespace quendry {

namespace {

bool IsControl(char c) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test below 0x20
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

} // namespace

bool BlankControlCharacters(std::string& text) {
    // Most texts have none: look before writing.
    auto at = std::find_if(text.begin(), text.end(), IsControl);
    if (at == text.end())
        return false;
    std::replace_if(at, text.end(), IsControl, ' ');
    return true;
}

std::string TerminalLine(std::string_view message) {
    std::string line;
    line.reserve(message.size());
    std::size_t at = 0;
    while (at < message.size()) {
        const auto byte = static_cast<unsigned char>(message[at]);
        if (byte < 0x80) {
            line += IsControl(message[at]) ? ' ' : message[at];
            ++at;
            continue;
        }
        char32_t code = 0;
        const std::size_t length = Utf8Decode(message, at, &code);
        if (length == 0) {
            // A stray byte: a terminal that is not reading UTF-8 takes 0x80-0x9F as C1.
            line += byte <= 0x9F ? ' ' : message[at];
            ++at;
        } else {
            // A C1 control in UTF-8 takes two bytes but leaves one space: C2 9B decodes to U+009B,
            // so the line can be shorter than the message.
            if (code <= 0x9F)
                line += ' ';
            else
                line.append(message, at, length);
            at += length;
        }
    }
    return line;
}

} // namespace quendry
