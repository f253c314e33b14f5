#pragma once
// Saving text: a file replaced safely, or standard output. One file per OS (SaveFile_<os>).

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quendry {

// The file could not be created (or put in place); the message names the file.
class EFCreateError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Fewer bytes reached the file than the text holds.
class EWriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Writes bytes to a file, replacing it. An existing file is replaced only when the user may
// write it. Where the folder allows, the bytes go to a new file beside the target, renamed
// over it once every byte is on disk, so a failed save leaves the old file as it was; a
// writable file in a folder that does not allow that (or that the user cannot give the
// old file's owner) is written in place. Raises EFCreateError "Cannot create file <name>"
// or EWriteError "Stream write error".
void SaveTextFile(const std::string& fileName, std::string_view bytes);

// A text handed over in pieces: it calls write with each piece in order and stops early once
// write returns false. It may be asked more than once and gives the same pieces each time.
using TWritePiece = std::function<bool(std::string_view piece)>;
using TTextPieces = std::function<void(const TWritePiece& write)>;

// The same, writing each piece as it comes, so a large text is never held whole.
void SaveTextFile(const std::string& fileName, const TTextPieces& text);

// Writes bytes to standard output. False when its reader has gone (a pipe closed early, as
// by `head`): the rest is dropped, which is no error. Raises EWriteError "Stream write
// error" on any other failure. Broken pipes are ignored (IgnoreBrokenPipes) from the first
// call on, so such a reader ends the writing instead of the process.
bool WriteStandardOutput(std::string_view bytes);

} // namespace quendry
