// Saving files is not available on this system: every save fails as a file that cannot be
// created, every write to standard output as a stream that cannot be written.

#include "support/SaveFile.h"

namespace quendry {

void SaveTextFile(const std::string& fileName, std::string_view) {
    throw EFCreateError("Cannot create file " + fileName);
}

void SaveTextFile(const std::string& fileName, const TTextPieces&) {
    throw EFCreateError("Cannot create file " + fileName);
}

bool WriteStandardOutput(std::string_view) {
    throw EWriteError("Stream write error");
}

} // namespace quendry
