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

// True when the text reads as a number (see the number syntax); value meaningful only then.
// May raise EOverflow.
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
