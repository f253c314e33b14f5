// The local time zone is not available on this system: times are shown in UTC.

#include "support/LocalClock.h"

namespace quendry {

TLocalTime LocalTimeAt(std::int64_t) {
    return {};
}

} // namespace quendry
