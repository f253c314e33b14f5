/*
 * Converts the instant with localtime_r, which fills the caller's own struct, and leaves Known
 * false when that fails.
 */
#include "support/LocalClock.h"

#include <ctime>

namespace quendry {

TLocalTime LocalTimeAt(std::int64_t unixSeconds) {
    const auto instant = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    if (localtime_r(&instant, &local) == nullptr)
        return {};
    return TLocalTime{true, local.tm_year + 1900, local.tm_gmtoff};
}

} // namespace quendry
