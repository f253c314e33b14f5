#pragma once
// The text form of a membership or member list.

#include <string>
#include <string_view>
#include <vector>

namespace quendry {

// Texts joined with commas; a text holding a character of code 1..32, a double quote or a
// comma is quoted, inner quotes doubled. One empty text gives "".
std::string CommaText(const std::vector<std::string>& texts);
// The same appended to out, for a caller that reuses one text's room for many lists.
void AppendCommaText(std::string& out, const std::vector<std::string>& texts);

// The texts of such a list again: "" gives none, "\"\"" one empty text. Any other bytes
// read too: a quote that does not start a text is part of it, and an unclosed quote runs to
// the end.
std::vector<std::string> CommaTexts(std::string_view text);

} // namespace quendry
