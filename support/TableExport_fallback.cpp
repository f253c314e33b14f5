// Saving files is not available on this system: every save fails as a file that cannot be
// created.

#include "support/TableExport.h"

namespace quendry {

void SaveTextFile(const std::string& fileName, std::string_view) {
    throw EFCreateError("Cannot create file " + fileName);
}

} // namespace quendry
