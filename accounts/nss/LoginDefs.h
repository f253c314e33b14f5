#pragma once
// The one setting of /etc/login.defs the findings read: UID_MIN, below which a uid is a
// system account's (useradd's rule).

#include <cstdint>
#include <string>
#include <string_view>

namespace quendry {

inline constexpr std::uint32_t DefaultUidMin = 1000;

// UID_MIN of a login.defs text (decimal, 0x hexadecimal or 0 octal, as the shadow tools
// read it); DefaultUidMin when the setting is absent or not a number a uid can be.
std::uint32_t UidMinOf(std::string_view text);
// The same of a file; DefaultUidMin when it cannot be read. Reads at most its first 1 MiB.
std::uint32_t ReadUidMin(const std::string& path = "/etc/login.defs");

} // namespace quendry
