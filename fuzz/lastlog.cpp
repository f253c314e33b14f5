// LastlogTime and TLastlogReader on fuzzed file contents, uids and claimed file sizes: the
// time is the first four bytes of the uid's record when the whole record is in the file,
// else 0, whatever the reader has read before.

#include "FuzzCheck.h"
#include "LoginFile.h"
#include "accounts/logons/LogonRecords.h"

#include <cstring>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <vector>

using namespace quendry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto uid = input.ConsumeIntegral<std::uint32_t>();
    const auto claimedSize = input.ConsumeIntegral<off_t>();
    // Uids near one another, as a listing in uid order asks for them.
    std::vector<std::uint32_t> uids;
    const std::uint32_t base = input.ConsumeIntegral<std::uint32_t>() % 64;
    for (int n = input.ConsumeIntegralInRange(0, 12); n > 0; --n)
        uids.push_back(base + input.ConsumeIntegralInRange<std::uint32_t>(0, 40));
    const std::vector<std::uint8_t> bytes = input.ConsumeRemainingBytes<std::uint8_t>();
    const TMemoryFile file(bytes.data(), bytes.size());
    FUZZ_CHECK(file.Fd() >= 0);

    const auto expectedTime = [&](std::uint32_t of) {
        std::uint32_t time = 0;
        const std::uint64_t offset = std::uint64_t{of} * kLastlogRecordSize;
        if (offset + kLastlogRecordSize <= bytes.size())
            std::memcpy(&time, bytes.data() + offset, sizeof time);
        return time;
    };
    const std::uint32_t expected = expectedTime(uid);
    FUZZ_CHECK(LastlogTime(file.Fd(), static_cast<off_t>(bytes.size()), uid) == expected);

    // A caller's size that disagrees with the file must not lead to reads past either.
    const std::uint32_t claimed = LastlogTime(file.Fd(), claimedSize, uid);
    FUZZ_CHECK(claimed == expected || claimed == 0);
    // A record of uid 0 inside the file.
    const std::uint32_t first = LastlogTime(file.Fd(), static_cast<off_t>(bytes.size()), 0);
    FUZZ_CHECK(bytes.size() >= kLastlogRecordSize || first == 0);

    TLastlogReader reader("/proc/self/fd/" + std::to_string(file.Fd()));
    for (std::uint32_t each : uids)
        FUZZ_CHECK(reader.Time(each) == expectedTime(each));
    FUZZ_CHECK(reader.Time(uid) == expected);
    return 0;
}
