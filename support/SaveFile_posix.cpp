#include "support/SaveFile.h"

#include "support/BrokenPipe.h"
#include "support/PosixFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quendry {

namespace {

[[noreturn]] void CannotCreate(const std::string& fileName) {
    throw EFCreateError("Cannot create file " + fileName);
}

[[noreturn]] void WriteFailed() {
    throw EWriteError("Stream write error");
}

// Every piece of the text to the file; false when one could not be written whole.
bool WriteText(TFile& fd, const TTextPieces& text) {
    bool written = true;
    text([&](std::string_view piece) {
        written = fd.WriteAll(piece);
        return written;
    });
    return written;
}

// Devices and pipes cannot be replaced by a rename; they are written in place.
void WriteDevice(const std::string& fileName, const std::string& path, const TTextPieces& text) {
    TFile fd = TFile::Open(path, O_WRONLY | O_TRUNC | O_NOCTTY).File;
    if (!fd.IsOpen())
        CannotCreate(fileName);
    if (!WriteText(fd, text) || !fd.Close())
        WriteFailed();
}

// Empties an open file and writes the bytes into it. A write that fails part way leaves the
// file partly written: the old contents are gone by then and there is nothing to go back to.
void WriteOver(const std::string& fileName, TFile& target, const TTextPieces& text) {
    if (::ftruncate(target.Fd(), 0) != 0)
        CannotCreate(fileName);
    if (!WriteText(target, text) || !target.Close())
        WriteFailed();
}

mode_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Removes the temporary file unless it has been renamed into place.
class TTempName {
  public:
    explicit TTempName(std::string name) : name_(std::move(name)) {}
    ~TTempName() {
        if (!name_.empty())
            ::unlink(name_.c_str());
    }
    TTempName(const TTempName&) = delete;
    TTempName& operator=(const TTempName&) = delete;
    const std::string& Name() const { return name_; }
    void Release() { name_.clear(); }

  private:
    std::string name_;
};

// A new file beside the target, for a rename over it once every byte is written.
TFile CreateTemp(const std::string& path, std::string& tempName) {
    const std::string::size_type slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    tempName = folder + (folder.back() == '/' ? "" : "/") + ".quendry-save-XXXXXX";
    TFile fd(::mkostemp(tempName.data(), O_CLOEXEC));
    if (!fd.IsOpen())
        tempName.clear();
    return fd;
}

// Writes the temporary file and renames it over path; false when the rename is refused.
bool WriteAndRename(TFile& temp, TTempName& name, const std::string& path,
                    const TTextPieces& text) {
    if (!WriteText(temp, text) || ::fsync(temp.Fd()) != 0 || !temp.Close())
        WriteFailed();
    if (::rename(name.Name().c_str(), path.c_str()) != 0)
        return false;
    name.Release();
    return true;
}

void SaveNewFile(const std::string& fileName, const std::string& path, const TTextPieces& text) {
    std::string tempName;
    TFile temp = CreateTemp(path, tempName);
    if (!temp.IsOpen())
        CannotCreate(fileName);
    TTempName name(tempName);
    ::fchmod(temp.Fd(), NewFileMode());
    if (!WriteAndRename(temp, name, path, text))
        CannotCreate(fileName);
}

void ReplaceFile(const std::string& fileName, const std::string& path, const TTextPieces& text) {
    // Only a file the user may write is replaced. A folder the user may write lets them rename
    // any file in it, a read-only file or another user's among them; opening the file itself
    // for writing asks the system with the effective ids, and its ACLs and read-only mounts
    // count too. Nothing is truncated yet. O_NONBLOCK keeps a pipe put there meanwhile from
    // blocking the open; it changes nothing for a regular file.
    TFile target = TFile::Open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK).File;
    struct stat existing {};
    if (!target.IsOpen() || ::fstat(target.Fd(), &existing) != 0 || !S_ISREG(existing.st_mode))
        CannotCreate(fileName);

    // Where the folder lets the user, a copy is written beside the file and renamed over it,
    // so a failed write leaves the old file as it was. The copy must look as the file did:
    // when the user cannot give it the file's owner, group and mode (another user's file
    // they may write), the file is written in place instead.
    std::string tempName;
    TFile temp = CreateTemp(path, tempName);
    if (temp.IsOpen()) {
        TTempName name(tempName);
        // Owner first: a change of owner drops the set-id bits, which the mode then restores.
        (void)::fchown(temp.Fd(), existing.st_uid, existing.st_gid);
        (void)::fchmod(temp.Fd(), existing.st_mode & 07777);
        struct stat copy {};
        const bool same = ::fstat(temp.Fd(), &copy) == 0 && copy.st_uid == existing.st_uid &&
                          copy.st_gid == existing.st_gid &&
                          (copy.st_mode & 07777) == (existing.st_mode & 07777);
        // A sticky folder refuses the rename over another user's file.
        if (same && WriteAndRename(temp, name, path, text))
            return;
    }
    // The folder cannot take the copy (or the rename): the file is written in place, as a
    // file that may be written but not replaced must be.
    WriteOver(fileName, target, text);
}

} // namespace

void SaveTextFile(const std::string& fileName, std::string_view bytes) {
    SaveTextFile(fileName, [bytes](const TWritePiece& write) { write(bytes); });
}

void SaveTextFile(const std::string& fileName, const TTextPieces& text) {
    if (fileName.empty())
        CannotCreate(fileName);

    // A link is followed, so the file it points to is replaced and the link stays.
    std::string path = fileName;
    if (char* resolved = ::realpath(fileName.c_str(), nullptr)) {
        path = resolved;
        std::free(resolved);
    }

    struct stat existing {};
    if (::stat(path.c_str(), &existing) != 0)
        SaveNewFile(fileName, path, text);
    else if (S_ISDIR(existing.st_mode))
        CannotCreate(fileName);
    else if (!S_ISREG(existing.st_mode))
        WriteDevice(fileName, path, text);
    else
        ReplaceFile(fileName, path, text);
}

bool WriteStandardOutput(std::string_view bytes) {
    IgnoreBrokenPipes();
    errno = 0;
    if (WriteAll(STDOUT_FILENO, bytes))
        return true;
    if (errno == EPIPE)
        return false;
    WriteFailed();
}

} // namespace quendry
