#pragma once
// Reading a whole file that someone else may have written: a regular file only, and no
// more than a limit, so a FIFO, a device or a huge file cannot hang or exhaust the program.
// One file per OS (ReadFile_<os>).

#include <cstddef>
#include <string>

namespace quendry {

struct TReadFileResult {
    bool Ok = false;
    std::string Bytes;
    // Why not, for one line after the file's name: "No such file or directory", "is not a
    // regular file", "is larger than 536870912 bytes".
    std::string Error;
};

TReadFileResult ReadBoundedFile(const std::string& path, std::size_t maxBytes);

} // namespace quendry
