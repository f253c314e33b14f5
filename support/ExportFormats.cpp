#include "support/ExportFormats.h"

#include "support/Utf8.h"

#include <chrono>
#include <cstdio>

namespace quendry {

namespace {

constexpr std::string_view Replacement = "\xEF\xBF\xBD"; // U+FFFD

// Appends text[at] and the bytes of its character, or U+FFFD for a stray byte; returns the
// position after them.
std::size_t AppendCharacter(std::string& out, std::string_view text, std::size_t at) {
    const std::size_t length = Utf8Decode(text, at);
    if (length == 0) {
        out += Replacement;
        return at + 1;
    }
    out.append(text.data() + at, length);
    return at + length;
}

bool NeedsCsvQuotes(std::string_view text) {
    return text.find_first_of(",\"\r\n") != std::string_view::npos;
}

// Bytes a JSON string cannot hold as they are, or that may not be valid UTF-8.
bool NeedsJsonCare(unsigned char byte) {
    return byte < 0x20 || byte == '"' || byte == '\\' || byte >= 0x80;
}

} // namespace

void AppendValidUtf8(std::string& out, std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        // Runs of ASCII, the usual content, go in one piece.
        std::size_t plain = at;
        while (plain < text.size() && static_cast<unsigned char>(text[plain]) < 0x80)
            ++plain;
        out.append(text.data() + at, plain - at);
        at = plain;
        if (at < text.size())
            at = AppendCharacter(out, text, at);
    }
}

namespace {

void AppendCsvField(std::string& out, std::string_view field) {
    const char* const guard = LooksLikeAFormula(field) ? "'" : "";
    if (!NeedsCsvQuotes(field)) {
        out += guard;
        AppendValidUtf8(out, field);
        return;
    }
    out += '"';
    out += guard;
    std::size_t from = 0;
    for (std::size_t quote = field.find('"'); quote != std::string_view::npos;
         quote = field.find('"', from)) {
        AppendValidUtf8(out, field.substr(from, quote + 1 - from));
        out += '"';
        from = quote + 1;
    }
    AppendValidUtf8(out, field.substr(from));
    out += '"';
}

} // namespace

bool LooksLikeAFormula(std::string_view cell) {
    return !cell.empty() && (cell[0] == '=' || cell[0] == '+' || cell[0] == '-' || cell[0] == '@');
}

void AppendCsvLine(std::string& out, const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += ',';
        AppendCsvField(out, fields[i]);
    }
    out += "\r\n";
}

void AppendCsvLine(std::string& out, const std::vector<std::string>& fields,
                   const std::vector<int>& columns) {
    bool first = true;
    for (const int column : columns) {
        if (!first)
            out += ',';
        first = false;
        const auto field = static_cast<std::size_t>(column - 1);
        if (column >= 1 && field < fields.size())
            AppendCsvField(out, fields[field]);
    }
    out += "\r\n";
}

void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    std::size_t at = 0;
    while (at < text.size()) {
        // Plain characters, the usual content, go in one piece.
        std::size_t plain = at;
        while (plain < text.size() && !NeedsJsonCare(static_cast<unsigned char>(text[plain])))
            ++plain;
        out.append(text.data() + at, plain - at);
        at = plain;
        if (at == text.size())
            break;
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x80) {
            at = AppendCharacter(out, text, at);
            continue;
        }
        ++at;
        switch (byte) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", byte);
                out += escape;
            } else {
                out += static_cast<char>(byte);
            }
        }
    }
    out += '"';
}

std::string IsoUtcText(std::int64_t unixSeconds) {
    using namespace std::chrono;
    const sys_seconds instant{seconds(unixSeconds)};
    const sys_days day = floor<days>(instant);
    const year_month_day date{day};
    const hh_mm_ss time{instant - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

} // namespace quendry
