// DateTimeText and FormatDateTime on fuzzed values and fuzzed short-date and long-time
// patterns: no crash, no runaway nesting of patterns, output of at most 256 characters.

#include "FuzzCheck.h"
#include "support/RegionalFormats.h"
#include "tests/common/CannedFormats.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>

using namespace quendry;

namespace {

DateTimeValue ConsumeValue(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0: { // any bit pattern: NaN, infinities, huge and tiny values
        std::uint64_t bits = input.ConsumeIntegral<std::uint64_t>();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    case 1: // a day in 0001..9999 with a time of day
        return input.ConsumeIntegralInRange<int>(-693593, 2958465) +
               input.ConsumeProbability<double>() * (input.ConsumeBool() ? 1 : -1);
    default: // whole milliseconds near the ends of the range and around day 0
        return input.ConsumeIntegralInRange<std::int64_t>(-3, 3) +
               input.ConsumeIntegralInRange<int>(0, 86'400'000) / 86'400'000.0;
    }
}

// Bytes that begin a character: at most the count of characters, however the text is cut.
std::size_t Characters(const std::string& text) {
    std::size_t count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    TRegionalFormats formats = input.ConsumeBool() ? GermanFormats() : UnitedStatesFormats();
    const DateTimeValue value = ConsumeValue(input);
    formats.ShortDateFormat = input.ConsumeRandomLengthString(64);
    formats.LongTimeFormat = input.ConsumeRandomLengthString(64);
    formats.DateSeparator = input.ConsumeRandomLengthString(4);
    formats.TimeSeparator = input.ConsumeRandomLengthString(4);
    formats.TimeAMString = input.ConsumeRandomLengthString(16);
    formats.TimePMString = input.ConsumeRandomLengthString(16);
    const std::string pattern = input.ConsumeRemainingBytesAsString();

    // Both texts are cut at 256 characters; a character is one to four bytes.
    const std::string text = DateTimeText(value, formats);
    FUZZ_CHECK(Characters(text) <= 256 && text.size() <= 4 * 256);
    const std::string formatted = FormatDateTime(pattern, value, formats);
    FUZZ_CHECK(Characters(formatted) <= 256 && formatted.size() <= 4 * 256);
    return 0;
}
