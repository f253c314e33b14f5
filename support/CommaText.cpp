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

std::vector<std::string> CommaTexts(std::string_view text) {
    std::vector<std::string> texts;
    if (text.empty())
        return texts;
    std::size_t at = 0;
    for (;;) {
        std::string item;
        if (at < text.size() && text[at] == '"') {
            // Quoted up to a lone quote; a doubled one stands for itself.
            for (++at; at < text.size(); ++at) {
                if (text[at] == '"') {
                    if (at + 1 < text.size() && text[at + 1] == '"') {
                        item += '"';
                        ++at;
                        continue;
                    }
                    ++at;
                    break;
                }
                item += text[at];
            }
        }
        // Up to the next comma: an unquoted text, or what follows a closing quote.
        const std::size_t comma = text.find(',', at);
        item.append(
            text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
        texts.push_back(std::move(item));
        if (comma == std::string_view::npos)
            return texts;
        at = comma + 1;
    }
}

} // namespace quendry
