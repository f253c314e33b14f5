#include "support/ExportFormats.h"

#include "support/Utf8.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace quendry {

namespace {

constexpr std::string_view Replacement = "\xEF\xBF\xBD"; // U+FFFD

// Appends text[at] and the bytes of its character, or U+FFFD for a stray byte; returns the
// position after them.
std::size_t AppendCharacter(std::string& out, std::string_view text, std::size_t at) {
    const std::size_t length = Utf8Decode(text, at);
    if (length == 0) {
        // Advancing by one byte guarantees progress and lets decoding resume at the very next
        // byte, so a valid character after a stray one survives.
        out += Replacement;
        return at + 1;
    }
    out.append(text.data() + at, length);
    return at + length;
}

bool NeedsCsvQuotes(std::string_view text) {
    return text.find_first_of(",\"\r\n") != std::string_view::npos;
}

// Bytes a JSON string cannot hold as they are, or that may not be valid UTF-8: one look-up
// a byte, as every byte of every text is asked.
constexpr std::array<bool, 256> JsonCare = [] {
    std::array<bool, 256> care{};
    for (std::size_t byte = 0; byte < care.size(); ++byte)
        care[byte] = byte < 0x20 || byte == '"' || byte == '\\' || byte >= 0x80;
    return care;
}();

bool NeedsJsonCare(unsigned char byte) {
    return JsonCare[byte];
}

// Where the first byte from at that needs care is (text.size() when none): eight bytes at a
// time while none of them does, then byte by byte.
std::size_t PlainUntil(std::string_view text, std::size_t at) {
    constexpr std::uint64_t Ones = 0x0101010101010101;
    constexpr std::uint64_t Highs = 0x8080808080808080;
    // A byte of word that is zero sets its high bit here (and may set higher bytes' after
    // it); a word with none is exactly one without a zero byte.
    const auto zeroByte = [](std::uint64_t word) { return (word - Ones) & ~word & Highs; };
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, sizeof word);
        const std::uint64_t care = (word & Highs) | ((word - Ones * 0x20) & ~word & Highs) |
                                   zeroByte(word ^ (Ones * '"')) | zeroByte(word ^ (Ones * '\\'));
        if (care != 0)
            break;
    }
    while (at < text.size() && !NeedsJsonCare(static_cast<unsigned char>(text[at])))
        ++at;
    return at;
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
        // The comma depends on the position in columns, not on whether a field was found, so later
        // values keep their place: fields a and b with columns 2, 5, 1 give b,,a.
        first = false;
        const auto field = static_cast<std::size_t>(column - 1);
        // Column 0 turns into a huge index in the cast; it and columns past the end leave an empty
        // field.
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
        const std::size_t plain = PlainUntil(text, at);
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

namespace {

// The years of four digits, from 0000-01-01 to 9999-12-31, are written by hand: the export
// writes a date for every user. Others take the general way.
constexpr std::int64_t FirstFourDigitSecond = -62167219200; // 0000-01-01T00:00:00Z
constexpr std::int64_t LastFourDigitSecond = 253402300799;  // 9999-12-31T23:59:59Z

std::string GeneralIsoUtcText(std::int64_t unixSeconds) {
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

void PutDigits(char* at, unsigned value, int count) {
    for (int i = count - 1; i >= 0; --i, value /= 10)
        at[i] = static_cast<char>('0' + value % 10);
}

// "YYYY-MM-DDTHH:MM:SSZ" (20 characters) into at, for a second of a four-digit year: the
// civil date of a day count (days from 1970), by eras of 400 years.
void PutIsoUtc(char* at, std::int64_t unixSeconds) {
    std::int64_t days = unixSeconds / 86400;
    std::int64_t second = unixSeconds % 86400;
    if (second < 0) {
        second += 86400;
        --days;
    }
    const std::int64_t shifted = days + 719468; // from 0000-03-01
    const std::int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(shifted - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthFromMarch = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    const unsigned month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    const auto year = static_cast<unsigned>(era * 400 + yearOfEra + (month <= 2 ? 1 : 0));
    const auto s = static_cast<unsigned>(second);
    PutDigits(at, year, 4);
    at[4] = '-';
    PutDigits(at + 5, month, 2);
    at[7] = '-';
    PutDigits(at + 8, day, 2);
    at[10] = 'T';
    PutDigits(at + 11, s / 3600, 2);
    at[13] = ':';
    PutDigits(at + 14, s / 60 % 60, 2);
    at[16] = ':';
    PutDigits(at + 17, s % 60, 2);
    at[19] = 'Z';
}

bool FourDigitYear(std::int64_t unixSeconds) {
    return unixSeconds >= FirstFourDigitSecond && unixSeconds <= LastFourDigitSecond;
}

} // namespace

std::string IsoUtcText(std::int64_t unixSeconds) {
    if (!FourDigitYear(unixSeconds))
        return GeneralIsoUtcText(unixSeconds);
    char text[20];
    PutIsoUtc(text, unixSeconds);
    return std::string(text, sizeof text);
}

void AppendIsoUtcJson(std::string& out, std::int64_t unixSeconds) {
    if (!FourDigitYear(unixSeconds)) {
        AppendJsonString(out, GeneralIsoUtcText(unixSeconds));
        return;
    }
    char text[22];
    text[0] = '"';
    PutIsoUtc(text + 1, unixSeconds);
    text[21] = '"';
    out.append(text, sizeof text);
}

void AppendDecimal(std::string& out, std::int64_t value) {
    char digits[24];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), value);
    out.append(digits, written.ptr);
}

} // namespace quendry
