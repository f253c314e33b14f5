#pragma once
// Counts in progress texts ("Reading users: 12,000"): always with a comma every three
// digits, as the progress texts are English whatever the regional formats say.

#include <cstdint>
#include <string>

namespace quendry {

std::string WithThousands(std::uint64_t n);

} // namespace quendry
