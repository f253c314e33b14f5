#pragma once
// The status codes a page of accounts is answered with, the same values as Windows's, so
// that every account service and its callers speak of one set.

#include <cstdint>

namespace quendry {

// Error codes our account service reports (same values as the Windows ones).
inline constexpr std::uint32_t NERR_Success = 0;
inline constexpr std::uint32_t ERROR_MORE_DATA = 234;
inline constexpr std::uint32_t ERROR_NONE_MAPPED = 1332;
inline constexpr std::uint32_t NERR_GroupNotFound = 2220;
inline constexpr std::uint32_t NERR_UserNotFound = 2221;

} // namespace quendry
