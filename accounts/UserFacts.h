#pragma once
// What the account table shows of a user besides its name and SID: the one payload that
// travels from the sources that know the facts to the row. A new fact is a member here,
// filled by the sources that know it and shown by its column (AccountColumns.cpp).

#include <cstdint>
#include <string>

namespace quendry {

struct TUserFacts {
    std::string FullName;
    std::string Comment;
    // Seconds since 1970 (UTC) end to end: only a cell turns them into a local date.
    std::int64_t LastLogon = 0;  // 0 = never; may be out of range
    std::int64_t LastLogoff = 0; // of the newest counted session; 0 = none or still open
    std::uint32_t NumLogons = 0;
    // False when the records that would say could not be read: the cells stay empty.
    bool LastLogonKnown = true;
    bool NumLogonsKnown = true; // also says whether LastLogoff is known
};

} // namespace quendry
