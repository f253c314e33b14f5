#pragma once
// The pieces of the export's CSV and JSON text. Both are UTF-8 whatever bytes the account
// data holds: a byte that is not part of a well-formed UTF-8 character becomes U+FFFD.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quendry {

// Appends text with each byte that is not part of a well-formed character replaced by
// U+FFFD.
void AppendValidUtf8(std::string& out, std::string_view text);

// A cell a spreadsheet would read as a formula: one that begins with "=", "+", "-" or "@".
// The CSV and semicolon files write it after a "'", which spreadsheets take as "text, as
// it stands"; JSON keeps it exact.
bool LooksLikeAFormula(std::string_view cell);

// One RFC 4180 record (a cell that looks like a formula written after a "'"): the fields joined by
// commas, a field holding a comma, a double quote, a carriage return or a line feed enclosed in
// double quotes with its quotes doubled, and CRLF at the end.
void AppendCsvLine(std::string& out, const std::vector<std::string>& fields);
// The same with the fields picked: columns are column numbers, field c - 1 for column c.
void AppendCsvLine(std::string& out, const std::vector<std::string>& fields,
                   const std::vector<int>& columns);

// A JSON string: quotes, backslashes and control characters escaped.
void AppendJsonString(std::string& out, std::string_view text);

// ISO 8601 in UTC, to the second: 2024-03-09T12:00:00Z.
std::string IsoUtcText(std::int64_t unixSeconds);
// The same appended to out as a JSON string (in double quotes).
void AppendIsoUtcJson(std::string& out, std::int64_t unixSeconds);

// A number in decimal digits, "-" before a negative one.
void AppendDecimal(std::string& out, std::int64_t value);

} // namespace quendry
