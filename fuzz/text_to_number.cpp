// TextToNumber on any bytes, with United States and German separators.

#include "FuzzCheck.h"
#include "support/Tovrek_StrUtils.h"
#include "tests/common/CannedFormats.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace quendry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const TRegionalFormats settings[] = {UnitedStatesFormats(), GermanFormats()};
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& formats : settings) {
        long double value = 0;
        bool ok = false;
        try {
            ok = TextToNumber(text, value, formats);
        } catch (const EOverflow&) {
            continue; // a value too large for the type is the one error allowed out
        }
        // Only the part before the first blank is read.
        long double headValue = 0;
        const bool headOk = TextToNumber(text.substr(0, text.find(' ')), headValue, formats);
        FUZZ_CHECK(ok == headOk);
        if (!ok)
            continue;
        FUZZ_CHECK(!std::isnan(value));
        FUZZ_CHECK(value == headValue);
    }
    return 0;
}
