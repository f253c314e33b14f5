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
// old file's owner) is written in place. Nothing planted can redirect the save: a pipe,
// socket or device is refused (standard output named as a file, such as /dev/stdout, is
// written as "-" is), and in a shared folder (sticky and world-writable, as /tmp) so is a
// file, or a link, another user owns. Raises EFCreateError "Cannot create file <name>"
// (with ": <why>": the system's reason, as "Permission denied", or why a target is refused)
// or EWriteError "Stream write error".
void SaveTextFile(const std::string& fileName, std::string_view bytes);

// A text handed over in pieces: it calls write with each piece in order and stops early once
// write returns false.
using TWritePiece = std::function<bool(std::string_view piece)>;
using TTextPieces = std::function<void(const TWritePiece& write)>;

// The same, writing each piece as it comes, so a large text is never held whole. The text is
// asked for once.
void SaveTextFile(const std::string& fileName, const TTextPieces& text);

// Writes bytes to standard output. False when its reader has gone (a pipe closed early, as
// by `head`): the rest is dropped, which is no error. Raises EWriteError "Stream write
// error" on any other failure. Broken pipes are ignored (IgnoreBrokenPipes) from the first
// call on, so such a reader ends the writing instead of the process.
bool WriteStandardOutput(std::string_view bytes);

} // namespace quendry
