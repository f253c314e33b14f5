/*
 * Reads numbers and date-times out of display text under given regional settings. A number is
 * first checked for syntax and cut into digit runs, then built as one large integer scaled by a
 * power of ten; if the plain reading fails, the text is rewritten with its local separators
 * replaced and read once more. For date-times, the count of separators in the text picks a date,
 * time or combined reader, and each reader moves a scanner from left to right over the text.
 * Failure is reported by a false result, but a number too large for the type can raise EOverflow.
 */
#include "support/Tovrek_StrUtils.h"

#include "support/LocalClock.h"
#include "support/Utf8.h"

#include <cmath>
#include <cstdint>
#include <ctime>
#include <cwctype>
#include <limits>
#include <string>

namespace quendry {

namespace {

constexpr char Blank = ' ';

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// ---------------------------------------------------------------------------------------
// Numbers

// The pieces of a text that passed the number syntax.
struct TNumberText {
    bool Negative = false;
    // The digit runs are views into the text being read, so that text must stay alive until
    // NumberValue has finished.
    std::string_view IntegerDigits;
    std::string_view FractionDigits;
    bool ExponentNegative = false;
    std::string_view ExponentDigits;
};

// Blanks, sign, digits, point and digits, exponent; nothing else, and something after the
// sign.
bool ParseNumberSyntax(std::string_view s, TNumberText& number) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    // Moves the shared position i past the digits, so each call must pass the current i as its
    // start.
    auto digitsFrom = [&](std::size_t start) {
        while (i < n && IsDigit(s[i]))
            ++i;
        return s.substr(start, i - start);
    };
    while (i < n && s[i] == Blank)
        ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        number.Negative = s[i] == '-';
        ++i;
    }
    if (i == n)
        return false;
    number.IntegerDigits = digitsFrom(i);
    // Either digit run may be empty, so "5." and ".5" both pass.
    if (i < n && s[i] == '.') {
        ++i;
        number.FractionDigits = digitsFrom(i);
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) {
            number.ExponentNegative = s[i] == '-';
            ++i;
        }
        number.ExponentDigits = digitsFrom(i);
        // An exponent mark needs at least one digit after it: "1e" and "1e+" are no numbers.
        if (number.ExponentDigits.empty())
            return false;
    }
    return i == n;
}

// Beyond these scales the value is infinite or zero whatever the digits.
constexpr std::int64_t InfiniteScale = 5120;
// Exponents saturate here; no text is long enough for the difference to matter.
constexpr std::int64_t ExponentCap = 1'000'000'000'000'000;
// Significant digits gathered into the integer; later ones only shift the scale. The cap
// keeps the integer finite (the type ends near 10^4932) and changes only the last bits.
constexpr std::size_t MaxGatheredDigits = 4800;

// Ten to the powers 0..31, 32..480 by 32, and 512..4608 by 512.
const long double PowersSmall[32] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,
                                     1e8L,  1e9L,  1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L,
                                     1e16L, 1e17L, 1e18L, 1e19L, 1e20L, 1e21L, 1e22L, 1e23L,
                                     1e24L, 1e25L, 1e26L, 1e27L, 1e28L, 1e29L, 1e30L, 1e31L};
const long double PowersMiddle[16] = {1e0L,   1e32L,  1e64L,  1e96L,  1e128L, 1e160L,
                                      1e192L, 1e224L, 1e256L, 1e288L, 1e320L, 1e352L,
                                      1e384L, 1e416L, 1e448L, 1e480L};
const long double PowersLarge[10] = {1e0L,    1e512L,  1e1024L, 1e1536L, 1e2048L,
                                     1e2560L, 1e3072L, 1e3584L, 1e4096L, 1e4608L};

// value * 10^scale for |scale| < 5120, by at most three rounded powers of ten. Division
// for negative scales keeps exact quotients such as 12345 / 10 exact.
long double ScaleByPowerOfTen(long double value, std::int64_t scale) {
    const bool divide = scale < 0;
    const auto p = static_cast<unsigned>(divide ? -scale : scale);
    // The bits of p pick one entry from each table. For 1234 they are 18, 6 and 2, that is 10^18,
    // 10^192 and 10^1024, whose exponents add up to 1234. A p of 5120 or more would index past
    // PowersLarge.
    const long double factors[3] = {PowersSmall[p & 31], PowersMiddle[(p >> 5) & 15],
                                    PowersLarge[p >> 9]};
    for (long double factor : factors) {
        if (factor == 1.0L)
            continue;
        value = divide ? value / factor : value * factor;
    }
    return value;
}

long double NumberValue(const TNumberText& number) {
    std::int64_t exponent = 0;
    for (char c : number.ExponentDigits) {
        // The test comes before the multiplication, so the exponent ends below about 10^16 and
        // cannot overflow 64 bits however many digits follow.
        if (exponent < ExponentCap)
            exponent = exponent * 10 + (c - '0');
    }
    if (number.ExponentNegative)
        exponent = -exponent;
    const auto fractionDigits =
        static_cast<std::int64_t>(std::min<std::size_t>(number.FractionDigits.size(), ExponentCap));
    // The digits are gathered without their point, so each fraction digit lowers the scale by one:
    // "12.34e3" is 1234 with scale 3 - 2 = 1, which gives 12340.
    const std::int64_t scale = exponent - fractionDigits;
    const long double sign = number.Negative ? -1.0L : 1.0L;
    // The scale alone decides here, before the digits are looked at: "1e6000" returns infinity
    // without an exception, and "1e-6000" a signed zero.
    if (scale >= InfiniteScale)
        return sign * std::numeric_limits<long double>::infinity();
    if (scale <= -InfiniteScale)
        return sign * 0.0L;

    long double digits = 0;
    std::size_t gathered = 0;
    std::int64_t shifted = 0;
    auto gather = [&](std::string_view run) {
        for (char c : run) {
            // Leading zeros use up none of the digit limit. Those after the point are already in
            // the scale: "0.005" gathers 5 with scale -3.
            if (gathered == 0 && c == '0')
                continue;
            if (gathered < MaxGatheredDigits) {
                digits = digits * 10 + (c - '0');
                ++gathered;
            } else {
                // A digit past the limit is dropped, but the number still grows tenfold for it,
                // which the scale makes up for later.
                ++shifted;
            }
        }
    };
    gather(number.IntegerDigits);
    gather(number.FractionDigits);
    if (digits == 0)
        return sign * 0.0L;

    // The gathered integer is at least 10^4799 when digits were shifted out.
    const std::int64_t totalScale = scale + shifted;
    // Since scale is above -5120 here and shifted is not negative, the upper bound is the one left
    // to check before the power tables are used.
    long double value = totalScale >= InfiniteScale ? std::numeric_limits<long double>::infinity()
                                                    : ScaleByPowerOfTen(digits, totalScale);
    if (std::isinf(value))
        throw EOverflow("Floating point overflow");
    return sign * value;
}

// Leaves value alone when the syntax fails, and lets EOverflow from NumberValue pass to the
// caller.
bool ReadNumber(std::string_view text, long double& value) {
    TNumberText number;
    if (!ParseNumberSyntax(text, number))
        return false;
    value = NumberValue(number);
    return true;
}

// Every occurrence of from replaced by to; an empty from matches nothing.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    if (from.empty())
        return std::string(text);
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t hit; (hit = text.find(from, start)) != std::string_view::npos;
         start = hit + from.size()) {
        out.append(text.substr(start, hit - start));
        out.append(to);
    }
    out.append(text.substr(start));
    return out;
}

// ---------------------------------------------------------------------------------------
// Dates and times

// The first of d, m, y or e in the short date pattern decides, in either case.
TDateOrder DateOrderOf(std::string_view pattern) {
    // "dd.mm.yyyy" gives day first and "yyyy-MM-dd" year first. A pattern with none of these
    // letters falls back to month first.
    for (char c : pattern) {
        switch (c) {
        case 'd':
        case 'D':
            return TDateOrder::DayMonthYear;
        case 'm':
        case 'M':
            return TDateOrder::MonthDayYear;
        case 'y':
        case 'Y':
        case 'e':
        case 'E':
            return TDateOrder::YearMonthDay;
        default:
            break;
        }
    }
    return TDateOrder::MonthDayYear;
}

std::size_t CountOccurrences(std::string_view text, std::string_view what) {
    // An empty separator counts as absent, which also keeps the search from matching at the same
    // place forever.
    if (what.empty())
        return 0;
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos;
         at = text.find(what, at + what.size()))
        ++count;
    return count;
}

// ASCII folding always; other characters as the locale's character classes fold them.
char32_t FoldCase(char32_t c) {
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
    // Where wchar_t is narrower than 32 bits, characters outside ASCII are compared without
    // folding.
    if constexpr (sizeof(wchar_t) >= 4)
        return static_cast<char32_t>(std::towlower(static_cast<wint_t>(c)));
    return c;
}

// True when text begins with symbol regardless of case; consumed is the length in text.
bool StartsWithIgnoringCase(std::string_view text, std::string_view symbol, std::size_t& consumed) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (j < symbol.size()) {
        if (i >= text.size())
            return false;
        char32_t a;
        char32_t b;
        std::size_t la;
        std::size_t lb;
        if ((la = Utf8Decode(text, i, &a)) != 0 && (lb = Utf8Decode(symbol, j, &b)) != 0) {
            if (a != b && FoldCase(a) != FoldCase(b))
                return false;
            // The two positions advance separately because upper and lower case forms can differ
            // in byte length; that is why the caller gets the length consumed in text.
            i += la;
            j += lb;
        } else {
            // Malformed bytes match only themselves.
            if (text[i] != symbol[j])
                return false;
            ++i;
            ++j;
        }
    }
    consumed = i;
    return true;
}

// A cursor over one text. Each reading step skips blanks first and, when it finds no match, moves
// no further, so the caller can try another form at the same place.
class TScanner {
  public:
    explicit TScanner(std::string_view text) : Text(text) {}

    bool AtEnd() const { return Pos == Text.size(); }

    void SkipBlanks() {
        while (Pos < Text.size() && Text[Pos] == Blank)
            ++Pos;
    }

    // Digits while the value is below 1000; digitCount includes leading zeros.
    bool Number(int& value, std::size_t& digitCount) {
        SkipBlanks();
        const std::size_t start = Pos;
        int n = 0;
        // Stopping at 1000 keeps the value small: "12345" yields 1234 and leaves "5" for the next
        // step, which usually makes the whole reading fail.
        while (Pos < Text.size() && IsDigit(Text[Pos]) && n < 1000) {
            n = n * 10 + (Text[Pos] - '0');
            ++Pos;
        }
        if (Pos == start)
            return false;
        value = n;
        digitCount = Pos - start;
        return true;
    }

    bool Number(int& value) {
        std::size_t ignored;
        return Number(value, ignored);
    }

    // The one character of a setting; an empty setting never matches.
    bool Separator(std::string_view separator) {
        SkipBlanks();
        if (separator.empty() || Text.substr(Pos, separator.size()) != separator)
            return false;
        Pos += separator.size();
        return true;
    }

    bool Designator(std::string_view symbol) {
        SkipBlanks();
        std::size_t consumed;
        if (symbol.empty() || !StartsWithIgnoringCase(Text.substr(Pos), symbol, consumed))
            return false;
        Pos += consumed;
        return true;
    }

  private:
    std::string_view Text;
    std::size_t Pos = 0;
};

bool ScanDate(TScanner& scan, const TRegionalFormats& formats, int currentYear, double& date) {
    // A view of the setting, so formats must stay unchanged during the scan.
    const std::string_view sep = formats.DateSeparator;
    const TDateOrder order = DateOrderOf(formats.ShortDateFormat);
    int n1;
    int n2;
    int n3;
    std::size_t l1;
    std::size_t l2;
    std::size_t l3;
    if (!(scan.Number(n1, l1) && scan.Separator(sep) && scan.Number(n2, l2)))
        return false;
    int year;
    int month;
    int day;
    if (scan.Separator(sep)) {
        if (!scan.Number(n3, l3))
            return false;
        std::size_t yearLength;
        switch (order) {
        case TDateOrder::MonthDayYear:
            month = n1, day = n2, year = n3, yearLength = l3;
            break;
        case TDateOrder::DayMonthYear:
            day = n1, month = n2, year = n3, yearLength = l3;
            break;
        case TDateOrder::YearMonthDay:
        default:
            year = n1, month = n2, day = n3, yearLength = l1;
            break;
        }
        // The number of digits typed decides, not the value: "0030" is the year 30. With 2024 as
        // the current year the base is 1974, so "80" becomes 1980, while "30" becomes 1930, lies
        // below the base and moves to 2030.
        if (yearLength <= 2) {
            // The hundred years that begin fifty years before the current one.
            const int base = currentYear - 50;
            year += base / 100 * 100;
            if (year < base)
                year += 100;
        }
    } else {
        // Without a second separator the year is the current one. Year-first patterns read the two
        // numbers as month and day, like month-first ones.
        year = currentYear;
        if (order == TDateOrder::DayMonthYear)
            day = n1, month = n2;
        else
            month = n1, day = n2;
    }
    // One separator after the year is optional, as in "31.12.2024.", so the result is ignored.
    // Passing the blanks as well lets the caller's end test succeed.
    scan.Separator(sep);
    scan.SkipBlanks();
    return TryEncodeDate(year, month, day, date);
}

// 0 for an AM form, 12 for a PM form, -1 for none.
int ScanDesignator(TScanner& scan, const TRegionalFormats& formats) {
    // The designators of the settings are tried before the fixed English ones, which work under
    // any settings.
    if (scan.Designator(formats.TimeAMString) || scan.Designator("AM"))
        return 0;
    if (scan.Designator(formats.TimePMString) || scan.Designator("PM"))
        return 12;
    return -1;
}

bool ScanTime(TScanner& scan, const TRegionalFormats& formats, double& time) {
    // The designator may stand before or after the time; the later look is made only if none was
    // found here.
    int baseHour = ScanDesignator(scan, formats);
    if (baseHour >= 0)
        scan.SkipBlanks();
    int hour;
    int minute;
    int second = 0;
    int millisecond = 0;
    if (!(scan.Number(hour) && scan.Separator(formats.TimeSeparator) && scan.Number(minute)))
        return false;
    if (scan.Separator(formats.TimeSeparator)) {
        if (!scan.Number(second))
            return false;
        // The digits here count milliseconds and are not a decimal fraction: "12:00:00.5" means 5
        // ms. Once the separator is there, digits must follow.
        if (scan.Separator(formats.DecimalSeparator) && !scan.Number(millisecond))
            return false;
    }
    if (baseHour < 0)
        baseHour = ScanDesignator(scan, formats);
    if (baseHour >= 0) {
        // With a designator the hour must be 1 to 12. Turning 12 into 0 before adding the base
        // makes 12 AM hour 0 and 12 PM hour 12.
        if (hour == 0 || hour > 12)
            return false;
        if (hour == 12)
            hour = 0;
        hour += baseHour;
    }
    scan.SkipBlanks();
    return TryEncodeTime(hour, minute, second, millisecond, time);
}

bool ReadDate(std::string_view text, const TRegionalFormats& formats, int currentYear,
              double& value) {
    TScanner scan(text);
    return ScanDate(scan, formats, currentYear, value) && scan.AtEnd();
}

bool ReadTime(std::string_view text, const TRegionalFormats& formats, double& value) {
    TScanner scan(text);
    return ScanTime(scan, formats, value) && scan.AtEnd();
}

bool ReadDateWithTime(std::string_view text, const TRegionalFormats& formats, int currentYear,
                      double& value) {
    TScanner scan(text);
    double date;
    if (ScanDate(scan, formats, currentYear, date)) {
        if (scan.AtEnd()) {
            value = date;
            return true;
        }
        // Whatever follows the time is not examined.
        double time;
        if (ScanTime(scan, formats, time)) {
            // Before 1899-12-30 the time is subtracted so that the whole part keeps naming the
            // day: day -1 at 06:00 is -1.25, whereas -0.75 would truncate to day 0.
            value = date >= 0 ? date + time : date - time;
            return true;
        }
    }
    // Starts again from the beginning of the text, since the failed attempt has already moved the
    // scanner.
    return ReadTime(text, formats, value);
}

} // namespace

bool TextToNumber(std::string_view text, long double& value, const TRegionalFormats& formats) {
    // Only the part before the first blank counts, so "512 MB" reads as 512; a text that begins
    // with a blank leaves an empty part and fails.
    const std::string_view part = text.substr(0, text.find(Blank));
    if (ReadNumber(part, value))
        return true;
    // Without either separator the text read again would be the same: most texts of a
    // sorted column (names, SIDs) end here, without two copies made.
    const auto absent = [part](const std::string& separator) {
        return separator.empty() || part.find(separator) == std::string_view::npos;
    };
    if (absent(formats.ThousandSeparator) && absent(formats.DecimalSeparator))
        return false;
    // Thousand separators must go first. With "." for thousands and "," for decimals, "1.234,5"
    // becomes "1234,5" and then "1234.5"; in the other order the new point would be removed too,
    // giving 12345.
    const std::string local =
        ReplaceAll(ReplaceAll(part, formats.ThousandSeparator, ""), formats.DecimalSeparator, ".");
    return ReadNumber(local, value);
}

bool TextToDateTime(std::string_view text, DateTimeValue& value, const TRegionalFormats& formats,
                    int currentYear) {
    const bool isDate = CountOccurrences(text, formats.DateSeparator) >= 2;
    const bool isTime = CountOccurrences(text, formats.TimeSeparator) >= 1;
    double result = 0;
    bool ok = false;
    // If both separators are the same, a plain date such as "1.2.2024" also counts as a time and
    // comes here; ReadDateWithTime accepts it because nothing follows the date.
    if (isDate && isTime)
        ok = ReadDateWithTime(text, formats, currentYear, result);
    else if (isDate)
        ok = ReadDate(text, formats, currentYear, result);
    else if (isTime)
        ok = ReadTime(text, formats, result);
    // A reader may have stored a value before failing on trailing text, so the result is passed on
    // only on success and is 0 otherwise.
    value = ok ? result : 0;
    return ok;
}

int CurrentLocalYear() {
    const TLocalTime local = LocalTimeAt(static_cast<std::int64_t>(std::time(nullptr)));
    // A fixed year stands in when the local time is not known, so two-digit years still get a
    // century.
    return local.Known ? local.Year : 1970;
}

} // namespace quendry
