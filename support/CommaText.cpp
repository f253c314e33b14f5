/*
 * Joins texts with commas by appending to the caller's string, and quotes only a text that needs
 * it; CommaText runs the same path on an empty string.
 */
#include "support/CommaText.h"

namespace quendry {

namespace {

// Blanks, control characters, quotes and commas would make the list ambiguous.
bool NeedsQuotes(const std::string& text) {
    for (unsigned char c : text) {
        if ((c >= 1 && c <= 32) || c == '"' || c == ',')
            return true;
    }
    return false;
}

void AppendQuoted(std::string& out, const std::string& text) {
    out += '"';
    for (char c : text) {
        // The text a"b comes out as "a""b".
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

} // namespace

std::string CommaText(const std::vector<std::string>& texts) {
    std::string out;
    AppendCommaText(out, texts);
    return out;
}

void AppendCommaText(std::string& out, const std::vector<std::string>& texts) {
    // Without this case a lone empty text would write nothing, just as an empty list does.
    if (texts.size() == 1 && texts.front().empty()) {
        out += "\"\"";
        return;
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            out += ',';
        if (NeedsQuotes(texts[i]))
            AppendQuoted(out, texts[i]);
        else
            out += texts[i];
    }
}

} // namespace quendry
