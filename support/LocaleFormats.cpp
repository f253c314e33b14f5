// The regional settings a locale's items give, and the program-wide set.

#include "support/RegionalFormats.h"

#include "support/Utf8.h"

#include <clocale>
#include <string_view>
#include <vector>

namespace quendry {

namespace {

const std::array<std::string, 12> EnglishShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const std::array<std::string, 12> EnglishLongMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
const std::array<std::string, 7> EnglishShortDays = {"Sun", "Mon", "Tue", "Wed",
                                                     "Thu", "Fri", "Sat"};
const std::array<std::string, 7> EnglishLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                    "Thursday", "Friday", "Saturday"};

// What a set holds before any locale was read: the values of a failed read.
TRegionalFormats DefaultFormats() {
    TRegionalFormats f;
    f.LongTimeFormat = BuildLongTimeFormat(true, false, false);
    f.ShortMonthNames = EnglishShortMonths;
    f.LongMonthNames = EnglishLongMonths;
    f.ShortDayNames = EnglishShortDays;
    f.LongDayNames = EnglishLongDays;
    return f;
}

// ---------------------------------------------------------------------------------------
// Reading a locale's strftime patterns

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
        while (i < pattern.size() &&
               std::string_view("-_0^#").find(pattern[i]) != std::string_view::npos)
            flag = pattern[i++];
        while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9')
            ++i; // field width: no pattern letter for it
        if (i < pattern.size() && (pattern[i] == 'E' || pattern[i] == 'O'))
            ++i; // alternative era or digits: the Gregorian field is the same
        if (i >= pattern.size())
            break;
        const char conversion = pattern[i++];
        std::string_view composite;
        switch (conversion) {
        case '%':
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
    return text.empty() ? std::string() : std::string(text.substr(0, Utf8Step(text, 0)));
}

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
        const bool quoteIt =
            IsAsciiLetter(c) || c == '\'' || c == ':' || (c == '/' && separator != "/");
        if (c == '"') {
            if (open)
                pattern += '"';
            open = false;
            pattern += "'\"'";
        } else if (quoteIt) {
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
    if (open)
        pattern += '"';
}

TDateShape ReadDateShape(std::string_view dateFormat, const TLocaleItems& locale) {
    std::vector<TStrftimeItem> items;
    ParseStrftime(dateFormat, locale, items);

    TDateShape shape;
    // The separator is the first character between two fields.
    bool fieldSeen = false;
    for (std::size_t k = 0; k < items.size() && shape.Separator.empty(); ++k) {
        if (items[k].Conversion != 0) {
            fieldSeen = true;
        } else if (fieldSeen && k + 1 < items.size() && !items[k].Literal.empty()) {
            shape.Separator = FirstCharacter(items[k].Literal);
        }
    }
    shape.Separator = OneCharacterSetting(shape.Separator, "/");
    if (shape.Separator.empty())
        shape.Separator = "/";

    char first = 0; // d, m or y, whichever comes first
    for (const auto& item : items) {
        if (item.Conversion == 0) {
            AppendLiteral(shape.Pattern, item.Literal, shape.Separator);
            continue;
        }
        const bool unpadded = item.Flag == '-' || item.Flag == '_';
        char field = 0;
        switch (item.Conversion) {
        case 'd':
            shape.Pattern += unpadded ? "d" : "dd";
            field = 'd';
            break;
        case 'e':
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
    shape.Order = first == 'd'   ? TDateOrder::DayMonthYear
                  : first == 'y' ? TDateOrder::YearMonthDay
                                 : TDateOrder::MonthDayYear;
    return shape;
}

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
    if (value.size() <= 1)
        return value;
    return Utf8Decode(value, 0) == value.size() ? value : fallback;
}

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

TRegionalFormats FormatsFromLocaleItems(const TLocaleItems& items) {
    TRegionalFormats f = DefaultFormats();

    const TDateShape date = ReadDateShape(items.DateFormat, items);
    if (date.Found) {
        f.DateSeparator = date.Separator;
        f.ShortDateFormat = date.Pattern;
        switch (date.Order) {
        case TDateOrder::DayMonthYear:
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
    f.LongTimeFormat =
        BuildLongTimeFormat(time.TwelveHourClock, time.LeadingZero, time.DesignatorFirst);
    f.ShortTimeFormat =
        BuildShortTimeFormat(time.TwelveHourClock, time.LeadingZero, time.DesignatorFirst);

    f.DecimalSeparator = OneCharacterSetting(items.Radix, ".");
    f.ThousandSeparator = OneCharacterSetting(items.ThousandsSeparator, ",");

    f.ShortMonthNames = items.ShortMonthNames;
    f.LongMonthNames = items.LongMonthNames;
    f.ShortDayNames = items.ShortDayNames;
    f.LongDayNames = items.LongDayNames;
    return f;
}

TRegionalFormats ReadLocaleFormats() {
    return FormatsFromLocaleItems(ReadLocaleItems());
}

TRegionalFormats RegionalFormats = DefaultFormats();

void LoadRegionalFormats() {
    // An unknown locale in the environment leaves the current one in force; its
    // settings are read all the same.
    std::setlocale(LC_ALL, "");
    RegionalFormats = ReadLocaleFormats();
}

} // namespace quendry
