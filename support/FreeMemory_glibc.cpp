#include "support/FreeMemory.h"

#include <malloc.h>

namespace quendry {

void ReturnFreeMemory() {
    // Every arena's free pages, not only the top of the main one.
    ::malloc_trim(0);
}

} // namespace quendry
