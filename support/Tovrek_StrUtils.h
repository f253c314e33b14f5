#pragma once
// Recognisers that decide whether a cell text reads as a number or a date-time.

#include "support/RegionalFormats.h"
#include "support/Tovrek_Datetime.h"

#include <stdexcept>
#include <string_view>

namespace quendry {

// Raised while a number is read whose value is too large for long double.
class EOverflow : public std::overflow_error {
  public:
    using std::overflow_error::overflow_error;
};

// True when the text reads as a number; value meaningful only then. Only the part before
// the first blank is read; failing that as it stands, it is read again without thousands
// separators and with the decimal separator as a point. Raises EOverflow for a value beyond
// the long double range; an exponent less fraction digits of 5120 or more gives an infinite
// value, one of -5120 or less gives 0.
bool TextToNumber(std::string_view text, long double& value, const TRegionalFormats& formats);
bool TextToNumber(std::string_view text, long double& value);

// True when the text reads as a date, a time or a date with a time. Never raises.
// currentYear places one- and two-digit years and completes dates without a year.
bool TextToDateTime(std::string_view text, DateTimeValue& value, const TRegionalFormats& formats,
                    int currentYear);
bool TextToDateTime(std::string_view text, DateTimeValue& value);

// The year of the local clock.
int CurrentLocalYear();

} // namespace quendry
