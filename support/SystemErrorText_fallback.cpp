// Error texts of the C library are not available on this system: codes that are not the
// account service's own have no message.

#include "support/Tovrek_Routines.h"

namespace quendry {

std::string CLibraryErrorText(int) {
    return {};
}

} // namespace quendry
