// Date texts: a value written by the pattern letters of the regional settings.

#include "support/RegionalFormats.h"

#include "support/Utf8.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quendry {

namespace {

constexpr std::size_t MaxTextCharacters = 256;

// A pattern may name another (ddddd, dddddd, t, tt); a pattern that names itself is
// expanded this many levels deep and then writes nothing more.
constexpr int MaxNesting = 2;

constexpr std::int64_t MillisecondsPerDay = 86'400'000;
constexpr std::int64_t FirstDay = -693'593; // 0001-01-01
constexpr std::int64_t LastDay = 2'958'465; // 9999-12-31

// The output, cut at MaxTextCharacters characters and never inside a character.
class TDateText {
  public:
    bool Full() const { return characters_ >= MaxTextCharacters; }

    void Append(std::string_view piece) {
        // Plain ASCII that fits whole, as numbers and separators are: one character a byte.
        if (piece.size() <= MaxTextCharacters - characters_ &&
            std::all_of(piece.begin(), piece.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            text_.append(piece);
            characters_ += piece.size();
            return;
        }
        for (std::size_t at = 0; at < piece.size() && !Full();) {
            const std::size_t step = Utf8Step(piece, at);
            text_.append(piece.substr(at, step));
            ++characters_;
            at += step;
        }
    }

    void AppendNumber(int value, int minDigits) {
        // Written in place: a date has six numbers, and a table many dates.
        std::array<char, 24> digits{};
        std::size_t at = digits.size();
        const bool negative = value < 0;
        auto rest = static_cast<unsigned>(negative ? -static_cast<long long>(value) : value);
        do {
            digits[--at] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest != 0);
        if (negative)
            digits[--at] = '-';
        const auto wanted = static_cast<std::size_t>(std::clamp(minDigits, 0, 12));
        while (digits.size() - at < wanted)
            digits[--at] = '0';
        Append(std::string_view(digits.data() + at, digits.size() - at));
    }

    std::string Take() { return std::move(text_); }

  private:
    std::string text_;
    std::size_t characters_ = 0;
};

// Rounds to the nearest integer, ties to the even one, whatever the FPU mode says.
double RoundHalfEven(double x) {
    const double lower = std::floor(x);
    const double diff = x - lower;
    if (diff < 0.5)
        return lower;
    if (diff > 0.5)
        return lower + 1;
    return std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
}

// Splits a value into calendar fields; false when it names no moment in years 1..9999.
bool SplitValue(DateTimeValue value, TDateTimeParts& parts) {
    // The coarse bound keeps the multiplication far from the limits of int64.
    if (!std::isfinite(value) || std::fabs(value) > 1e7)
        return false;
    const auto total =
        static_cast<std::int64_t>(RoundHalfEven(value * static_cast<double>(MillisecondsPerDay)));
    const std::int64_t days = total / MillisecondsPerDay; // truncates toward zero
    if (days < FirstDay || days > LastDay)
        return false;
    // Before 1899-12-30 the fraction still counts forward from midnight: -1.25 is
    // 1899-12-29 06:00.
    std::int64_t rest = total % MillisecondsPerDay;
    if (rest < 0)
        rest = -rest;
    DecodeDate(days, parts);
    parts.Hour = static_cast<int>(rest / 3'600'000);
    parts.Minute = static_cast<int>(rest / 60'000 % 60);
    parts.Second = static_cast<int>(rest / 1000 % 60);
    parts.Millisecond = static_cast<int>(rest % 1000);
    return true;
}

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithNoCase(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (AsciiLower(text[at + i]) != word[i])
            return false;
    }
    return true;
}

enum class TDesignator { None, AmPm, AP, Locale };

// Which designator element, if any, begins at text[at].
TDesignator DesignatorAt(std::string_view text, std::size_t at) {
    if (StartsWithNoCase(text, at, "am/pm"))
        return TDesignator::AmPm;
    if (StartsWithNoCase(text, at, "a/p"))
        return TDesignator::AP;
    if (StartsWithNoCase(text, at, "ampm"))
        return TDesignator::Locale;
    return TDesignator::None;
}

bool IsQuote(char c) {
    return c == '\'' || c == '"';
}

// The look-ahead of an hour: is the first letter a outside quotes after it, before any
// further h, the start of a designator element?
bool DesignatorFollows(std::string_view pattern, std::size_t from) {
    char quote = 0;
    for (std::size_t i = from; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (quote != 0) {
            if (c == quote)
                quote = 0;
        } else if (IsQuote(c)) {
            quote = c;
        } else if (c == 'h' || c == 'H') {
            return false;
        } else if (c == 'a' || c == 'A') {
            return DesignatorAt(pattern, i) != TDesignator::None;
        }
    }
    return false;
}

// The patterns one pattern may name, each written once per value and then reused, so a
// long pattern full of ddddd costs no more than one full of d.
enum TNamedPattern { ShortDate, LongDate, ShortTime, LongTime, NamedPatternCount };

class TDateWriter {
  public:
    TDateWriter(const TRegionalFormats& formats, const TDateTimeParts& parts)
        : formats_(formats), parts_(parts) {}

    void Write(TDateText& out, std::string_view pattern, int level);
    void WriteNamed(TDateText& out, TNamedPattern which, int level);

  private:
    const TRegionalFormats& formats_;
    const TDateTimeParts& parts_;
    std::array<std::array<std::optional<std::string>, NamedPatternCount>, MaxNesting + 1> named_{};
};

void TDateWriter::WriteNamed(TDateText& out, TNamedPattern which, int level) {
    if (level > MaxNesting)
        return;
    auto& cached = named_[static_cast<std::size_t>(level)][which];
    if (!cached) {
        const std::string* pattern = nullptr;
        switch (which) {
        case ShortDate:
            pattern = &formats_.ShortDateFormat;
            break;
        case LongDate:
            pattern = &formats_.LongDateFormat;
            break;
        case ShortTime:
            pattern = &formats_.ShortTimeFormat;
            break;
        default:
            pattern = &formats_.LongTimeFormat;
            break;
        }
        TDateText piece;
        Write(piece, *pattern, level);
        cached = piece.Take();
    }
    out.Append(*cached);
}

void TDateWriter::Write(TDateText& out, std::string_view pattern, int level) {
    const auto& p = parts_;
    bool designatorSeen = false; // an am/pm, a/p or ampm element came earlier
    char lastLetter = 0;
    std::size_t i = 0;
    while (i < pattern.size() && !out.Full()) {
        const char c = pattern[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            const std::size_t step = Utf8Step(pattern, i);
            out.Append(pattern.substr(i, step));
            i += step;
            continue;
        }
        if (IsQuote(c)) {
            const std::size_t close = pattern.find(c, i + 1);
            const std::size_t end = close == std::string_view::npos ? pattern.size() : close;
            out.Append(pattern.substr(i + 1, end - i - 1));
            i = close == std::string_view::npos ? pattern.size() : close + 1;
            continue;
        }
        if (c == '/') {
            out.Append(formats_.DateSeparator);
            ++i;
            continue;
        }
        if (c == ':') {
            out.Append(formats_.TimeSeparator);
            ++i;
            continue;
        }
        char letter = AsciiLower(c);
        if (letter < 'a' || letter > 'z') {
            out.Append(pattern.substr(i, 1));
            ++i;
            continue;
        }

        if (letter == 'a') {
            const TDesignator designator = DesignatorAt(pattern, i);
            const bool pm = p.Hour >= 12;
            switch (designator) {
            case TDesignator::AmPm: // the pair as the pattern spells it
                out.Append(pattern.substr(pm ? i + 3 : i, 2));
                i += 5;
                break;
            case TDesignator::AP:
                out.Append(pattern.substr(pm ? i + 2 : i, 1));
                i += 3;
                break;
            case TDesignator::Locale:
                out.Append(pm ? formats_.TimePMString : formats_.TimeAMString);
                i += 4;
                break;
            case TDesignator::None:
                out.Append(pattern.substr(i, 1));
                ++i;
                break;
            }
            designatorSeen = designatorSeen || designator != TDesignator::None;
            lastLetter = 'a';
            continue;
        }

        std::size_t count = 1;
        while (i + count < pattern.size() && AsciiLower(pattern[i + count]) == letter)
            ++count;
        const std::size_t next = i + count;

        if (letter == 'm' && count <= 2 && lastLetter == 'h')
            letter = 'n';

        switch (letter) {
        case 'd':
            if (count <= 2)
                out.AppendNumber(p.Day, count == 2 ? 2 : 0);
            else if (count == 3)
                out.Append(formats_.ShortDayNames[static_cast<std::size_t>(p.DayOfWeek)]);
            else if (count == 4)
                out.Append(formats_.LongDayNames[static_cast<std::size_t>(p.DayOfWeek)]);
            else
                WriteNamed(out, count == 5 ? ShortDate : LongDate, level + 1);
            break;
        case 'm':
            if (count <= 2)
                out.AppendNumber(p.Month, count == 2 ? 2 : 0);
            else if (count == 3)
                out.Append(formats_.ShortMonthNames[static_cast<std::size_t>(p.Month - 1)]);
            else
                out.Append(formats_.LongMonthNames[static_cast<std::size_t>(p.Month - 1)]);
            break;
        case 'y':
            if (count <= 2)
                out.AppendNumber(p.Year % 100, 2);
            else
                out.AppendNumber(p.Year, 4);
            break;
        case 'h': {
            int hour = p.Hour;
            if (designatorSeen || DesignatorFollows(pattern, next)) {
                if (hour == 0)
                    hour = 12;
                else if (hour > 12)
                    hour -= 12;
            }
            out.AppendNumber(hour, count >= 2 ? 2 : 0);
            break;
        }
        case 'n':
            out.AppendNumber(p.Minute, count >= 2 ? 2 : 0);
            break;
        case 's':
            out.AppendNumber(p.Second, count >= 2 ? 2 : 0);
            break;
        case 'z':
            out.AppendNumber(p.Millisecond, count >= 3 ? 3 : 0);
            break;
        case 't':
            WriteNamed(out, count == 1 ? ShortTime : LongTime, level + 1);
            break;
        default: // a letter without a meaning is text
            out.Append(pattern.substr(i, count));
            break;
        }
        lastLetter = letter;
        i = next;
    }
}

} // namespace

std::string FormatDateTime(const std::string& pattern, DateTimeValue value,
                           const TRegionalFormats& formats) {
    TDateTimeParts parts;
    if (!SplitValue(value, parts))
        return {};
    TDateText out;
    TDateWriter(formats, parts).Write(out, pattern, 0);
    return out.Take();
}

std::string DateTimeText(DateTimeValue value, const TRegionalFormats& formats) {
    TDateTimeParts parts;
    if (!SplitValue(value, parts))
        return {};
    TDateText out;
    TDateWriter writer(formats, parts);
    writer.WriteNamed(out, ShortDate, 1);
    // Milliseconds do not count: a value at midnight shows its date alone.
    if (parts.Hour != 0 || parts.Minute != 0 || parts.Second != 0) {
        out.Append(" ");
        writer.WriteNamed(out, LongTime, 1);
    }
    return out.Take();
}

std::string DateTimeText(DateTimeValue value) {
    return DateTimeText(value, RegionalFormats);
}

bool DecodeDateTime(DateTimeValue value, TDateTimeParts& parts) {
    return SplitValue(value, parts);
}

} // namespace quendry
