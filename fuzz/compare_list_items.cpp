// CompareListItems on two fuzzed cell texts: -1, 0 or 1; a text ties with itself; swapping
// the texts negates the result; the table's prepared sort compares exactly as the texts do.

#include "FuzzCheck.h"
#include "support/TableSort.h"
#include "support/Tovrek_CtrlRtns.h"
#include "support/Tovrek_StrUtils.h"
#include "tests/common/CannedFormats.h"

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <vector>

using namespace quendry;

namespace {

bool Overflows(const std::string& text, const TRegionalFormats& formats) {
    long double value = 0;
    try {
        TextToNumber(text, value, formats);
    } catch (const EOverflow&) {
        return true;
    }
    return false;
}

} // namespace

// A UTF-8 collation where the machine has one, so strcoll and strxfrm do real work.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (const char* name : {"en_US.UTF-8", "de_DE.UTF-8", "C.UTF-8"}) {
        if (std::setlocale(LC_COLLATE, name)) {
            std::fprintf(stderr, "collation: %s\n", name);
            break;
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const TRegionalFormats settings[] = {UnitedStatesFormats(), GermanFormats()};
    FuzzedDataProvider input(data, size);
    const TRegionalFormats& formats = settings[input.ConsumeBool() ? 1 : 0];
    const TCompareContext context{&formats, 2024};

    TListItem a, b;
    a.SubItems = {input.ConsumeRandomLengthString(256)};
    b.SubItems = {input.ConsumeRemainingBytesAsString()};
    const std::string& ta = a.SubItems[0];
    const std::string& tb = b.SubItems[0];

    const int ab = CompareListItems(&a, &b, 1, context);
    const int ba = CompareListItems(&b, &a, 1, context);
    FUZZ_CHECK(ab >= -1 && ab <= 1);
    FUZZ_CHECK(ba >= -1 && ba <= 1);
    FUZZ_CHECK(CompareListItems(&a, &a, 1, context) == 0);
    // A number too large for the type ends the comparison with 0, but only once it is
    // read: as the first text always, as the second only after a first that is a number.
    // That order is deliberate, so such pairs may compare 0 one way and as text the other.
    if (!Overflows(ta, formats) && !Overflows(tb, formats))
        FUZZ_CHECK(ab == -ba);

    // The table's prepared comparison must agree with the comparison, both ways round and
    // in both directions.
    const std::vector<TListItem> rows{a, b};
    const TRowOrder ascending = PrepareRowSort(rows, 1, false, formats, 2024);
    FUZZ_CHECK(ascending(0, 1) == ab);
    FUZZ_CHECK(ascending(1, 0) == ba);
    FUZZ_CHECK(ascending(0, 0) == 0);
    const TRowOrder descending = PrepareRowSort(rows, 1, true, formats, 2024);
    FUZZ_CHECK(descending(1, 0) == -ba);
    FUZZ_CHECK(descending(0, 1) == -ab);

    // Rows missing the column compare as empty texts; a negative column ties everything.
    const TListItem none;
    FUZZ_CHECK(CompareListItems(&a, &none, 2, context) == 0);
    FUZZ_CHECK(CompareListItems(&a, &b, -1, context) == 0);
    FUZZ_CHECK(CompareListItems(&a, nullptr, 1, context) == 0);
    return 0;
}
