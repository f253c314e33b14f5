// ReadWtmpLogons on fuzzed file contents and user names: one result per name, equal names
// share their figures, a cut-off record at the end changes nothing, and no user has more
// logins than the file has records.

#include "FuzzCheck.h"
#include "LoginFile.h"
#include "accounts/logons/LogonRecords.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <string_view>
#include <vector>

using namespace quendry;

namespace {

bool Same(const TSessionFigures& a, const TSessionFigures& b) {
    return a.NewestLogon == b.NewestLogon && a.Logoff == b.Logoff && a.Count == b.Count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    std::vector<std::string> names;
    const std::size_t nameCount = input.ConsumeIntegralInRange<std::size_t>(0, 6);
    for (std::size_t i = 0; i < nameCount; ++i)
        names.push_back(input.ConsumeRandomLengthString(40));
    names.push_back("root");
    const std::vector<std::string_view> views(names.begin(), names.end());
    const std::vector<std::uint8_t> bytes = input.ConsumeRemainingBytes<std::uint8_t>();

    const TMemoryFile file(bytes.data(), bytes.size());
    FUZZ_CHECK(file.Fd() >= 0);
    const std::vector<TSessionFigures> logins = ReadWtmpLogons(file.Fd(), views);
    FUZZ_CHECK(logins.size() == names.size());

    const std::size_t records = bytes.size() / kUtmpRecordSize;
    for (std::size_t i = 0; i < names.size(); ++i) {
        FUZZ_CHECK(logins[i].Count <= records);
        if (logins[i].Count == 0)
            FUZZ_CHECK(logins[i].NewestLogon == 0);
        for (std::size_t j = 0; j < i; ++j)
            if (names[i].substr(0, 32) == names[j].substr(0, 32))
                FUZZ_CHECK(Same(logins[i], logins[j]));
    }

    // Only whole records count. (Each reading costs a 384 KB buffer: skip the second when
    // the file has no cut-off tail.)
    if (bytes.size() % kUtmpRecordSize == 0)
        return 0;
    const TMemoryFile whole(bytes.data(), records * kUtmpRecordSize);
    const std::vector<TSessionFigures> wholeLogins = ReadWtmpLogons(whole.Fd(), views);
    for (std::size_t i = 0; i < names.size(); ++i)
        FUZZ_CHECK(Same(logins[i], wholeLogins[i]));
    return 0;
}
