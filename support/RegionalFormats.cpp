/*
 * Turns a day-count value into date and time text, and builds the set of formats that steers this.
 * For reading, ReadLocaleItems fetches the locale's items and FormatsFromLocaleItems splits their
 * strftime patterns into single fields and respells them in pattern letters. For writing,
 * SplitValue makes calendar fields, and TDateWriter walks a pattern and appends to a
 * length-limited TDateText. RegionalFormats is the shared set: LoadRegionalFormats replaces it
 * without a lock, and the DateTimeText overload that takes no formats reads it.
 */
#include "support/RegionalFormats.h"

#include <clocale>
#include <cmath>
#include <cstdint>
#include <langinfo.h>
#include <optional>
#include <string_view>
#include <vector>

namespace quendry {

namespace {

// January is index 0, so the writer looks names up with Month - 1.
const std::array<std::string, 12> EnglishShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const std::array<std::string, 12> EnglishLongMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
// Sunday is index 0, and the writer uses DayOfWeek as the index unchanged.
const std::array<std::string, 7> EnglishShortDays = {"Sun", "Mon", "Tue", "Wed",
                                                     "Thu", "Fri", "Sat"};
const std::array<std::string, 7> EnglishLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                    "Thursday", "Friday", "Saturday"};

// What a set holds before any locale was read: the values of a failed read.
TRegionalFormats DefaultFormats() {
    TRegionalFormats f;
    // These flags give h:mm:ss AMPM, a 12-hour clock with the designator last.
    f.LongTimeFormat = BuildLongTimeFormat(true, false, false);
    f.ShortMonthNames = EnglishShortMonths;
    f.LongMonthNames = EnglishLongMonths;
    f.ShortDayNames = EnglishShortDays;
    f.LongDayNames = EnglishLongDays;
    return f;
}

// ---------------------------------------------------------------------------------------
// UTF-8

// Byte length of the well-formed UTF-8 character at text[at], or 0 when the bytes there
// are not one (stray continuation byte, overlong form, surrogate, cut-off sequence).
std::size_t Utf8CharacterLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // The caller must pass a position inside the text, because this byte is read before any length
    // check.
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    // C0 and C1 are left out because they could only begin overlong forms of ASCII; leads above F4
    // would pass U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After E0 a second byte below A0 would be overlong, and after ED one above 9F would be a
        // surrogate.
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // After F0 a second byte below 90 would be overlong, and after F4 one above 8F would lie
        // beyond U+10FFFF.
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // Must come before the reads at at + 1 and later, which would otherwise run past the end of a
    // cut-off character.
    if (text.size() - at < length)
        return 0;
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    }
    return length;
}

// One step through a text: a whole character, or a single byte where the bytes are not
// valid UTF-8 (8-bit code pages still move one character per byte).
std::size_t CharacterStep(std::string_view text, std::size_t at) {
    const std::size_t length = Utf8CharacterLength(text, at);
    // The step is never 0, or the loops that advance by it would stand still. A lone E4 byte
    // followed by r counts as one character.
    return length == 0 ? 1 : length;
}

// ---------------------------------------------------------------------------------------
// Writing date texts

constexpr std::size_t MaxTextCharacters = 256;

// A pattern may name another (ddddd, dddddd, t, tt); a pattern that names itself is
// expanded this many levels deep and then writes nothing more.
constexpr int MaxNesting = 2;

constexpr std::int64_t MillisecondsPerDay = 86'400'000;
// Both bounds count days from 1899-12-30, which is day 0, and are themselves accepted.
constexpr std::int64_t FirstDay = -693'593; // 0001-01-01
constexpr std::int64_t LastDay = 2'958'465; // 9999-12-31

// The output, cut at MaxTextCharacters characters and never inside a character.
class TDateText {
  public:
    bool Full() const { return characters_ >= MaxTextCharacters; }

    // The limit counts characters, not bytes, so 256 two-byte characters fit in 512 bytes. What no
    // longer fits is dropped without notice.
    void Append(std::string_view piece) {
        for (std::size_t at = 0; at < piece.size() && !Full();) {
            const std::size_t step = CharacterStep(piece, at);
            text_.append(piece.substr(at, step));
            ++characters_;
            at += step;
        }
    }

    // Pads with zeros on the left: 7 gives 07 for two digits and 7 for a minimum of 0. A longer
    // number is not shortened. The value must not be negative, or the zeros would stand before its
    // sign.
    void AppendNumber(int value, int minDigits) {
        std::string digits = std::to_string(value);
        if (static_cast<int>(digits.size()) < minDigits)
            digits.insert(0, static_cast<std::size_t>(minDigits) - digits.size(), '0');
        Append(digits);
    }

    // Moves the text out but leaves the character count, so nothing should be appended afterwards.
    std::string Take() { return std::move(text_); }

  private:
    std::string text_;
    std::size_t characters_ = 0;
};

// Rounds to the nearest integer, ties to the even one, whatever the FPU mode says.
double RoundHalfEven(double x) {
    // Because floor goes downwards, diff is between 0 and 1 for negative numbers too: 2.5 gives 2,
    // 3.5 gives 4, and -2.5 has lower -3, which is odd, so the result is -2.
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
    // Rounding to whole milliseconds comes before the split, so that a carry reaches all fields:
    // 0.99999999999 becomes 86,400,000 and thus day 1 at 00:00, not 23:59:59. Within the bound
    // above, the product stays below 2^53, where a double still holds whole numbers exactly.
    const auto total =
        static_cast<std::int64_t>(RoundHalfEven(value * static_cast<double>(MillisecondsPerDay)));
    const std::int64_t days = total / MillisecondsPerDay; // truncates toward zero
    // Tested after rounding, because a value less than half a millisecond before the end of
    // 9999-12-31 rounds into the next day and is refused.
    if (days < FirstDay || days > LastDay)
        return false;
    // Before 1899-12-30 the fraction still counts forward from midnight: -1.25 is
    // 1899-12-29 06:00.
    std::int64_t rest = total % MillisecondsPerDay;
    // For -1.25 the total is -108,000,000: days is -1 and the rest -21,600,000, whose positive
    // value is 6 hours.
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
    // Changes ASCII letters only and, unlike tolower, does not depend on the locale that
    // LoadRegionalFormats sets.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithNoCase(std::string_view text, std::size_t at, std::string_view word) {
    // The position must not exceed the text's size, or the unsigned subtraction would wrap. The
    // word must be given in lower case, since only the text is folded.
    if (text.size() - at < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (AsciiLower(text[at + i]) != word[i])
            return false;
    }
    return true;
}

// AmPm and AP take their output from the pattern itself, as in am/pm and a/p; Locale is the
// element ampm, whose output comes from the format set.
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
    // In h:mm AMPM the search from behind the h passes the minutes and finds AMPM, so the hour
    // uses the 12-hour clock. In "h 'at' hh ampm" the quoted a is skipped and the second h ends
    // the search for the first. A quote that is never closed hides the rest of the pattern.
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
            // The first unquoted a decides alone: when it is plain text, a designator further on
            // no longer counts.
            return DesignatorAt(pattern, i) != TDesignator::None;
        }
    }
    return false;
}

// The patterns one pattern may name, each written once per value and then reused, so a
// long pattern full of ddddd costs no more than one full of d.
enum TNamedPattern { ShortDate, LongDate, ShortTime, LongTime, NamedPatternCount };

// Writes one value with one format set. It keeps references to both, so they must outlive the
// writer and stay unchanged, or the cached texts would no longer match them.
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
    // Ends the recursion of patterns that name themselves. With ddddd as the short date format, a
    // call at level 1 leads to one at level 2, and the one at level 3 writes nothing.
    if (level > MaxNesting)
        return;
    // The level is part of the key because the same pattern can come out shorter deeper down,
    // where its own named patterns are cut off. Nested calls use higher levels, so they never
    // touch the slot being filled here.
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
        // Written to a text of its own, so that the cached piece does not depend on how full out
        // already is; the final Append applies the limit of out.
        TDateText piece;
        Write(piece, *pattern, level);
        cached = piece.Take();
    }
    out.Append(*cached);
}

void TDateWriter::Write(TDateText& out, std::string_view pattern, int level) {
    const auto& p = parts_;
    bool designatorSeen = false; // an am/pm, a/p or ampm element came earlier
    // Remembers the last letter element across separators, digits and quoted text, which is how
    // the m in h:mm is known to follow an hour.
    char lastLetter = 0;
    std::size_t i = 0;
    while (i < pattern.size() && !out.Full()) {
        const char c = pattern[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            // Taken whole, so that no part of a multi-byte character is appended alone and counted
            // as a character.
            const std::size_t step = CharacterStep(pattern, i);
            out.Append(pattern.substr(i, step));
            i += step;
            continue;
        }
        if (IsQuote(c)) {
            // Only the same kind of quote closes the text, so \"it's\" in double quotes keeps its
            // apostrophe. Without a closing quote the rest of the pattern is literal.
            const std::size_t close = pattern.find(c, i + 1);
            const std::size_t end = close == std::string_view::npos ? pattern.size() : close;
            out.Append(pattern.substr(i + 1, end - i - 1));
            i = close == std::string_view::npos ? pattern.size() : close + 1;
            continue;
        }
        if (c == '/') {
            // A slash stands for the date separator of the set: d/m with a dot as separator shows
            // 5.3 for 5 March. A literal slash has to be quoted.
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
            // Designators are matched before runs are counted, or the m and p in am/pm would be
            // read as separate elements.
            const TDesignator designator = DesignatorAt(pattern, i);
            const bool pm = p.Hour >= 12;
            switch (designator) {
            case TDesignator::AmPm: // the pair as the pattern spells it
                // At 15:00, AM/PM gives the two characters at i + 3, PM; before noon it gives
                // those at i. The pattern's own upper or lower case is kept.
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
            // Set for a plain a as well, so an m run after it means the month again, even when an
            // hour came before.
            lastLetter = 'a';
            continue;
        }

        std::size_t count = 1;
        // Upper and lower case count as one run, so dD is the same as dd.
        while (i + count < pattern.size() && AsciiLower(pattern[i + count]) == letter)
            ++count;
        const std::size_t next = i + count;

        // In hh:mm the run after the hour becomes minutes, while in dd/mm it stays the month.
        // lastLetter then becomes n, so in hh:mm mm the second run is the month. Three or more m
        // are a month name even after an hour.
        if (letter == 'm' && count <= 2 && lastLetter == 'h')
            letter = 'n';

        switch (letter) {
        case 'd':
            // Up to four letters show the day or its name; five name the short date format and six
            // or more the long one, each written one level deeper.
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
            // One or two letters give two digits and more give at least four: the year 5 shows as
            // 05 or 0005.
            if (count <= 2)
                out.AppendNumber(p.Year % 100, 2);
            else
                out.AppendNumber(p.Year, 4);
            break;
        case 'h': {
            int hour = p.Hour;
            // A designator on either side of the hour selects the 12-hour clock: 0 becomes 12, 12
            // stays 12, and 13 becomes 1. Without one the hour runs from 0 to 23.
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
            // Only three or more letters pad: 7 milliseconds give 7 for z and zz, and 007 for zzz.
            out.AppendNumber(p.Millisecond, count >= 3 ? 3 : 0);
            break;
        case 't':
            WriteNamed(out, count == 1 ? ShortTime : LongTime, level + 1);
            break;
        default: // a letter without a meaning is text
            // Copied from the pattern, not from the folded letter, so upper case survives.
            out.Append(pattern.substr(i, count));
            break;
        }
        // Letters without a meaning are remembered too, so one standing between h and mm turns mm
        // into the month.
        lastLetter = letter;
        i = next;
    }
}

// ---------------------------------------------------------------------------------------
// Reading the POSIX locale

std::string LangInfo(nl_item item) {
    // Copied at once, since a later nl_langinfo or setlocale call may overwrite the storage.
    const char* text = nl_langinfo(item);
    return text == nullptr ? std::string() : std::string(text);
}

// One item of a strftime pattern: a conversion with its flag, or literal text.
struct TStrftimeItem {
    char Conversion = 0; // 0 for literal text
    char Flag = 0;       // '-', '_', '0', '^', '#' or 0
    std::string Literal;
};

// Splits a strftime pattern, expanding the composite conversions (%D, %F, %T, %R, %r, %x,
// %X) so that only single fields remain.
void ParseStrftime(std::string_view pattern, const TLocaleItems& locale,
                   std::vector<TStrftimeItem>& items, int depth = 0) {
    const auto addLiteral = [&](std::string_view text) {
        // Neighbouring literals are joined, also across an expanded conversion, so the text
        // between two fields is one item. The shape readers rely on this when they look at the
        // item next to a field.
        if (!items.empty() && items.back().Conversion == 0)
            items.back().Literal.append(text);
        else
            items.push_back({0, 0, std::string(text)});
    };
    for (std::size_t i = 0; i < pattern.size();) {
        if (pattern[i] != '%') {
            const std::size_t next = pattern.find('%', i);
            const std::size_t end = next == std::string_view::npos ? pattern.size() : next;
            addLiteral(pattern.substr(i, end - i));
            i = end;
            continue;
        }
        ++i;
        char flag = 0;
        // When several flags are given, the last one wins.
        while (i < pattern.size() &&
               std::string_view("-_0^#").find(pattern[i]) != std::string_view::npos)
            flag = pattern[i++];
        while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9')
            ++i; // field width: no pattern letter for it
        if (i < pattern.size() && (pattern[i] == 'E' || pattern[i] == 'O'))
            ++i; // alternative era or digits: the Gregorian field is the same
        // A pattern that ends inside a conversion loses that unfinished part; what came before it
        // stays.
        if (i >= pattern.size())
            break;
        const char conversion = pattern[i++];
        std::string_view composite;
        switch (conversion) {
        case '%':
            // Added as a literal so that %% is never taken for a field. The continue goes to the
            // next round of the loop and skips the expansion below.
            addLiteral("%");
            continue;
        case 'n':
        case 't':
            addLiteral(" ");
            continue;
        case 'D':
            composite = "%m/%d/%y";
            break;
        case 'F':
            composite = "%Y-%m-%d";
            break;
        case 'T':
            composite = "%H:%M:%S";
            break;
        case 'R':
            composite = "%H:%M";
            break;
        case 'r':
            // The view points into the locale's own string, which outlives the recursive call, so
            // nothing is copied.
            composite = locale.TimeFormatAmPm.empty() ? std::string_view("%I:%M:%S %p")
                                                      : std::string_view(locale.TimeFormatAmPm);
            break;
        case 'x':
            composite = locale.DateFormat;
            break;
        case 'X':
            composite = locale.TimeFormat;
            break;
        default:
            items.push_back({conversion, flag, {}});
            continue;
        }
        // A locale whose %r names %r again would never end.
        if (depth < 3)
            ParseStrftime(composite, locale, items, depth + 1);
    }
}

// The first character of a text, whole.
std::string FirstCharacter(std::string_view text) {
    // An invalid leading byte is returned alone, so a text that is not empty yields at least one
    // byte.
    return text.empty() ? std::string() : std::string(text.substr(0, CharacterStep(text, 0)));
}

enum class TDateOrder { MonthDayYear, DayMonthYear, YearMonthDay };

// What a locale's date pattern yields: its spelling in pattern letters, the separator, and an
// order that tells only which of day, month and year comes first.
struct TDateShape {
    bool Found = false; // the pattern shows day, month or year
    std::string Pattern;
    std::string Separator;
    TDateOrder Order = TDateOrder::MonthDayYear;
};

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Writes literal text of the locale's pattern so that it stays literal in ours: letters,
// quotes and the two separator characters would otherwise mean something.
void AppendLiteral(std::string& pattern, std::string_view literal, const std::string& separator) {
    bool open = false;
    for (const char c : literal) {
        // An unquoted colon would be replaced by the time separator, and an unquoted slash by the
        // date separator. The slash may stay bare only when the separator is itself a slash, as
        // the result is then the same.
        const bool quoteIt =
            IsAsciiLetter(c) || c == '\'' || c == ':' || (c == '/' && separator != "/");
        if (c == '"') {
            // A double quote cannot stand inside double quotes, so an open section is closed first
            // and the character is put in single quotes.
            if (open)
                pattern += '"';
            open = false;
            pattern += "'\"'";
        } else if (quoteIt) {
            // Opened once for a whole stretch: the literal \" de \" between day and month keeps
            // its spaces bare and puts only de in quotes.
            if (!open)
                pattern += '"';
            open = true;
            pattern += c;
        } else {
            if (open)
                pattern += '"';
            open = false;
            pattern += c;
        }
    }
    // A section left open would make the fields appended later literal text.
    if (open)
        pattern += '"';
}

TDateShape ReadDateShape(std::string_view dateFormat, const TLocaleItems& locale) {
    std::vector<TStrftimeItem> items;
    ParseStrftime(dateFormat, locale, items);

    TDateShape shape;
    // The separator is the first character between two fields.
    bool fieldSeen = false;
    // For %d.%m.%Y the items are d, dot, m, dot, Y, and the dot at index 1 ends the search. Text
    // before the first field or after the last one is no separator.
    for (std::size_t k = 0; k < items.size() && shape.Separator.empty(); ++k) {
        if (items[k].Conversion != 0) {
            fieldSeen = true;
        } else if (fieldSeen && k + 1 < items.size() && !items[k].Literal.empty()) {
            shape.Separator = FirstCharacter(items[k].Literal);
        }
    }
    shape.Separator = OneCharacterSetting(shape.Separator, "/");
    // Reached when the fields touch, as in %d%m%Y, or when there are no fields.
    if (shape.Separator.empty())
        shape.Separator = "/";

    char first = 0; // d, m or y, whichever comes first
    // The pattern is written in a second pass because AppendLiteral needs the final separator to
    // decide about quoting slashes.
    for (const auto& item : items) {
        if (item.Conversion == 0) {
            AppendLiteral(shape.Pattern, item.Literal, shape.Separator);
            continue;
        }
        // The pattern letters know no padding with spaces, so %_d is written like %-d, as a single
        // d.
        const bool unpadded = item.Flag == '-' || item.Flag == '_';
        char field = 0;
        switch (item.Conversion) {
        case 'd':
            shape.Pattern += unpadded ? "d" : "dd";
            field = 'd';
            break;
        case 'e':
            // %e pads with a space, which becomes a day without padding.
            shape.Pattern += "d";
            field = 'd';
            break;
        case 'm':
            shape.Pattern += unpadded ? "M" : "MM";
            field = 'm';
            break;
        case 'b':
        case 'h':
            shape.Pattern += "MMM";
            field = 'm';
            break;
        case 'B':
            shape.Pattern += "MMMM";
            field = 'm';
            break;
        case 'y':
        case 'g':
            shape.Pattern += "yy";
            field = 'y';
            break;
        case 'Y':
        case 'G':
            shape.Pattern += "yyyy";
            field = 'y';
            break;
        case 'a':
            // A weekday leaves field at 0, so it counts neither as a date that was found nor as
            // the first field.
            shape.Pattern += "ddd";
            break;
        case 'A':
            shape.Pattern += "dddd";
            break;
        default: // week numbers, day of year, times: nothing a short date shows
            break;
        }
        if (field != 0 && first == 0)
            first = field;
    }
    shape.Found = first != 0;
    // A month in first place and a pattern without any date field both end as MonthDayYear; Found
    // tells them apart.
    shape.Order = first == 'd'   ? TDateOrder::DayMonthYear
                  : first == 'y' ? TDateOrder::YearMonthDay
                                 : TDateOrder::MonthDayYear;
    return shape;
}

// The clock settings drawn from a time pattern. If no hour is found, the default values remain, so
// Found must be checked first.
struct TTimeShape {
    bool Found = false; // the pattern shows an hour
    bool TwelveHourClock = true;
    bool LeadingZero = false;
    bool DesignatorFirst = false;
    std::string Separator;
};

TTimeShape ReadTimeShape(std::string_view timeFormat, const TLocaleItems& locale) {
    std::vector<TStrftimeItem> items;
    ParseStrftime(timeFormat, locale, items);
    TTimeShape shape;
    bool designatorSeen = false;
    // The first hour field settles everything, so a designator counts as first only if it was met
    // before that hour. %I:%M:%S %p gives a 12-hour clock with a leading zero, a colon, and the
    // designator last.
    for (std::size_t k = 0; k < items.size() && !shape.Found; ++k) {
        const auto& item = items[k];
        const char c = item.Conversion;
        if (c == 'p' || c == 'P') {
            designatorSeen = true;
            continue;
        }
        if (c != 'H' && c != 'k' && c != 'I' && c != 'l')
            continue;
        shape.Found = true;
        shape.TwelveHourClock = c == 'I' || c == 'l';
        const bool padded = c == 'H' || c == 'I';
        shape.LeadingZero = item.Flag == '0' || (padded && item.Flag != '-' && item.Flag != '_');
        shape.DesignatorFirst = designatorSeen;
        // The separator is the text between the hour and the field after it.
        if (k + 2 < items.size() && items[k + 1].Conversion == 0 && items[k + 2].Conversion != 0)
            shape.Separator = FirstCharacter(items[k + 1].Literal);
    }
    return shape;
}

std::string BuildShortTimeFormat(bool twelveHourClock, bool leadingZero, bool designatorFirst) {
    std::string pattern;
    // The designator's position matters only for the 12-hour clock. The colon written below stands
    // for the set's time separator, whatever that is.
    if (twelveHourClock && designatorFirst)
        pattern += "AMPM ";
    pattern += leadingZero ? "hh" : "h";
    pattern += ":mm";
    if (twelveHourClock && !designatorFirst)
        pattern += " AMPM";
    return pattern;
}

} // namespace

std::string OneCharacterSetting(const std::string& value, const std::string& fallback) {
    // An empty value is a setting in its own right, such as no thousands separator, and is kept. A
    // single byte also passes, even if it is not valid UTF-8.
    if (value.size() <= 1)
        return value;
    // A no-break space, C2 A0, passes because its length 2 equals the size; two separate
    // characters do not and give the fallback.
    return Utf8CharacterLength(value, 0) == value.size() ? value : fallback;
}

// Follows the rules of BuildShortTimeFormat with seconds added: true, false, true gives AMPM
// h:mm:ss.
std::string BuildLongTimeFormat(bool twelveHourClock, bool leadingZero, bool designatorFirst) {
    std::string pattern;
    if (twelveHourClock && designatorFirst)
        pattern += "AMPM ";
    pattern += leadingZero ? "hh" : "h";
    pattern += ":mm:ss";
    if (twelveHourClock && !designatorFirst)
        pattern += " AMPM";
    return pattern;
}

// A fixed set that does not depend on the process locale. The slashes and colons in its patterns
// are still placeholders for its two separators.
TRegionalFormats UnitedStatesFormats() {
    TRegionalFormats f;
    f.DateSeparator = "/";
    f.TimeSeparator = ":";
    f.DecimalSeparator = ".";
    f.ThousandSeparator = ",";
    f.ShortDateFormat = "M/d/yyyy";
    f.LongDateFormat = "dddd, MMMM dd, yyyy";
    f.ShortTimeFormat = "h:mm AMPM";
    f.LongTimeFormat = "h:mm:ss AMPM";
    f.TimeAMString = "AM";
    f.TimePMString = "PM";
    f.ShortMonthNames = EnglishShortMonths;
    f.LongMonthNames = EnglishLongMonths;
    f.ShortDayNames = EnglishShortDays;
    f.LongDayNames = EnglishLongDays;
    return f;
}

// A fixed set whose time patterns name no designator, so hours run from 00 to 23. The dots in its
// date patterns are plain text and would not follow a changed DateSeparator.
TRegionalFormats GermanFormats() {
    TRegionalFormats f;
    f.DateSeparator = ".";
    f.TimeSeparator = ":";
    f.DecimalSeparator = ",";
    f.ThousandSeparator = ".";
    f.ShortDateFormat = "dd.MM.yyyy";
    f.LongDateFormat = "dddd, d. MMMM yyyy";
    f.ShortTimeFormat = "hh:mm";
    f.LongTimeFormat = "hh:mm:ss";
    f.TimeAMString = "";
    f.TimePMString = "";
    f.ShortMonthNames = {"Jan", "Feb", "Mär", "Apr", "Mai", "Jun",
                         "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
    f.LongMonthNames = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                        "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
    f.ShortDayNames = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
    f.LongDayNames = {"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                      "Donnerstag", "Freitag", "Samstag"};
    return f;
}

TRegionalFormats FormatsFromLocaleItems(const TLocaleItems& items) {
    // Starting from the defaults leaves the date formats and date separator filled when the
    // locale's pattern shows no date field.
    TRegionalFormats f = DefaultFormats();

    const TDateShape date = ReadDateShape(items.DateFormat, items);
    if (date.Found) {
        f.DateSeparator = date.Separator;
        f.ShortDateFormat = date.Pattern;
        switch (date.Order) {
        case TDateOrder::DayMonthYear:
            // A dotted short date also gets a dot after the day in the long one: dd.MM.yyyy goes
            // with a form like 5. March.
            f.LongDateFormat = date.Separator == "." ? "dddd, d. MMMM yyyy" : "dddd, d MMMM yyyy";
            break;
        case TDateOrder::YearMonthDay:
            f.LongDateFormat = "dddd, yyyy MMMM d";
            break;
        case TDateOrder::MonthDayYear:
            f.LongDateFormat = "dddd, MMMM d, yyyy";
            break;
        }
    }

    // Must be set before the clock is chosen below, which tests whether both designators are
    // empty.
    f.TimeAMString = items.AMString;
    f.TimePMString = items.PMString;

    // The clock is the one of the locale's time pattern; only when that shows no hour
    // does the 12-hour pattern speak.
    TTimeShape time = ReadTimeShape(items.TimeFormat, items);
    if (!time.Found)
        time = ReadTimeShape(items.TimeFormatAmPm, items);
    // A 12-hour clock without designators could not tell morning from evening.
    if (f.TimeAMString.empty() && f.TimePMString.empty())
        time.TwelveHourClock = false;
    f.TimeSeparator = OneCharacterSetting(time.Separator, ":");
    if (f.TimeSeparator.empty())
        f.TimeSeparator = ":";
    // Both time formats are built from the same three flags, so clock, padding and designator
    // position agree between them.
    f.LongTimeFormat =
        BuildLongTimeFormat(time.TwelveHourClock, time.LeadingZero, time.DesignatorFirst);
    f.ShortTimeFormat =
        BuildShortTimeFormat(time.TwelveHourClock, time.LeadingZero, time.DesignatorFirst);

    f.DecimalSeparator = OneCharacterSetting(items.Radix, ".");
    f.ThousandSeparator = OneCharacterSetting(items.ThousandsSeparator, ",");

    // The locale's names replace the English ones as they are, without a check for each entry.
    f.ShortMonthNames = items.ShortMonthNames;
    f.LongMonthNames = items.LongMonthNames;
    f.ShortDayNames = items.ShortDayNames;
    f.LongDayNames = items.LongDayNames;
    return f;
}

// Only reads the locale in force and changes nothing; before any setlocale call that is the C
// locale.
TLocaleItems ReadLocaleItems() {
    TLocaleItems items;
    items.DateFormat = LangInfo(D_FMT);
    items.TimeFormat = LangInfo(T_FMT);
    items.TimeFormatAmPm = LangInfo(T_FMT_AMPM);
    items.AMString = LangInfo(AM_STR);
    items.PMString = LangInfo(PM_STR);
    items.Radix = LangInfo(RADIXCHAR);
    items.ThousandsSeparator = LangInfo(THOUSEP);
    for (int k = 0; k < 12; ++k) {
        const auto index = static_cast<std::size_t>(k);
        // The sum is cast back to nl_item and relies on successive constants for successive
        // months.
        items.ShortMonthNames[index] = LangInfo(static_cast<nl_item>(ABMON_1 + k));
        items.LongMonthNames[index] = LangInfo(static_cast<nl_item>(MON_1 + k));
    }
    for (int k = 0; k < 7; ++k) {
        const auto index = static_cast<std::size_t>(k);
        // ABDAY_1 and DAY_1 are Sunday, which matches the index order of the English arrays.
        items.ShortDayNames[index] = LangInfo(static_cast<nl_item>(ABDAY_1 + k));
        items.LongDayNames[index] = LangInfo(static_cast<nl_item>(DAY_1 + k));
    }
    return items;
}

TRegionalFormats ReadLocaleFormats() {
    // Returns a new set and leaves RegionalFormats alone.
    return FormatsFromLocaleItems(ReadLocaleItems());
}

// Has to stay below the English name arrays: objects in one file are initialised in order, and
// DefaultFormats copies those arrays.
TRegionalFormats RegionalFormats = DefaultFormats();

void LoadRegionalFormats() {
    // An unknown locale in the environment leaves the current one in force; its
    // settings are read all the same.
    std::setlocale(LC_ALL, "");
    // Comes after setlocale, because the items are read from the locale then in force.
    RegionalFormats = ReadLocaleFormats();
}

std::string FormatDateTime(const std::string& pattern, DateTimeValue value,
                           const TRegionalFormats& formats) {
    TDateTimeParts parts;
    // A value that is not finite or lies outside the years 1 to 9999 gives an empty text, not an
    // error.
    if (!SplitValue(value, parts))
        return {};
    TDateText out;
    // Starting at level 0 leaves two levels for the patterns this one names.
    TDateWriter(formats, parts).Write(out, pattern, 0);
    return out.Take();
}

std::string DateTimeText(DateTimeValue value, const TRegionalFormats& formats) {
    TDateTimeParts parts;
    if (!SplitValue(value, parts))
        return {};
    TDateText out;
    TDateWriter writer(formats, parts);
    // Starts at level 1, as if ddddd had been met in an outer pattern, so self-naming formats stop
    // at the same depth as in FormatDateTime.
    writer.WriteNamed(out, ShortDate, 1);
    // Milliseconds do not count: a value at midnight shows its date alone.
    if (parts.Hour != 0 || parts.Minute != 0 || parts.Second != 0) {
        out.Append(" ");
        // Goes to the same out, so date, space and time share one limit of 256 characters.
        writer.WriteNamed(out, LongTime, 1);
    }
    return out.Take();
}

std::string DateTimeText(DateTimeValue value) {
    // Uses the shared set as it is at the time of the call, so the text can change after
    // LoadRegionalFormats.
    return DateTimeText(value, RegionalFormats);
}

} // namespace quendry
