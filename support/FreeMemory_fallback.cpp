#include "support/FreeMemory.h"

namespace quendry {

// Other allocators give back what they can by themselves.
void ReturnFreeMemory() {}

} // namespace quendry
