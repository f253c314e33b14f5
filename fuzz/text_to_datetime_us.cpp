// TextToDateTime on any bytes with United States settings.

#include "TextToDateTimeFuzz.h"
#include "tests/common/CannedFormats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const quendry::TRegionalFormats formats = quendry::UnitedStatesFormats();
    return FuzzTextToDateTime(data, size, formats);
}
