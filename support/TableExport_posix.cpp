/*
 * Saves a regular file by writing a temporary one in the same folder, syncing it and renaming it
 * over the target, so a failed write leaves the old contents alone. Devices and pipes are written
 * directly instead. A failed open or rename throws EFCreateError, a failed write EWriteError.
 * Standard output has its own path, where a closed pipe is a result and not an error.
 */
#include "support/TableExport.h"

#include "support/PosixFile.h"

#include <cerrno>
#include <climits>
#include <csignal>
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

// Devices and pipes cannot be replaced by a rename; they are written in place.
void WriteInPlace(const std::string& fileName, const std::string& path, std::string_view bytes) {
    TFile fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd.IsOpen())
        CannotCreate(fileName);
    if (!fd.WriteAll(bytes) || !fd.Close())
        WriteFailed();
}

mode_t NewFileMode() {
    // The mask can only be read by setting it, so the second call puts it back. A mask of 022
    // gives 0644.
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

} // namespace

void SaveTextFile(const std::string& fileName, std::string_view bytes) {
    if (fileName.empty())
        CannotCreate(fileName);

    // A link is followed, so the file it points to is replaced and the link stays.
    std::string path = fileName;
    if (char* resolved = ::realpath(fileName.c_str(), nullptr)) {
        path = resolved;
        std::free(resolved);
    }

    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        CannotCreate(fileName);
    if (exists && !S_ISREG(existing.st_mode)) {
        WriteInPlace(fileName, path, bytes);
        return;
    }

    const std::string::size_type slash = path.rfind('/');
    // "a.csv" gives "." and "/data/a.csv" gives "/data/"; staying in the target's folder lets the
    // rename replace the file in one step.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string pattern = folder + (folder.back() == '/' ? "" : "/") + ".quendry-save-XXXXXX";
    TFile fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd.IsOpen())
        CannotCreate(fileName);
    // mkostemp has written the real name into pattern by now, so the guard must be made after it.
    TTempName temp(pattern);

    // mkostemp creates the file for its owner alone, so the mode has to be set in either case.
    if (exists) {
        ::fchmod(fd.Fd(), existing.st_mode & 07777);
        if (::geteuid() == 0)
            (void)::fchown(fd.Fd(), existing.st_uid, existing.st_gid);
    } else {
        ::fchmod(fd.Fd(), NewFileMode());
    }

    // Synced before the rename, so that the name does not come to stand for contents still
    // unwritten.
    if (!fd.WriteAll(bytes) || ::fsync(fd.Fd()) != 0 || !fd.Close())
        WriteFailed();
    if (::rename(temp.Name().c_str(), path.c_str()) != 0)
        CannotCreate(fileName);
    temp.Release();
}

bool WriteStandardOutput(std::string_view bytes) {
    // With SIGPIPE ignored, for the whole process, a write to a closed pipe fails with EPIPE
    // instead of ending the program.
    static const bool ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)ignored;
    errno = 0;
    if (WriteAll(STDOUT_FILENO, bytes))
        return true;
    if (errno == EPIPE)
        return false;
    WriteFailed();
}

} // namespace quendry
