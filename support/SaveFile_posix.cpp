#include "support/SaveFile.h"

#include "support/BrokenPipe.h"
#include "support/PosixFile.h"
#include "support/SystemErrorText.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quendry {

namespace {

// The reason is the failed call's errno, read where the call failed (the default argument),
// before any clean-up can change it; 0 where no call failed.
[[noreturn]] void CannotCreate(const std::string& fileName, int error = errno) {
    const std::string reason = error != 0 ? CLibraryErrorText(error) : std::string();
    throw EFCreateError("Cannot create file " + fileName + (reason.empty() ? "" : ": " + reason));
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

// The name of the file's folder, "." for a bare name.
std::string FolderOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A folder anyone may write in but only an entry's owner may rename or remove from: /tmp
// and its kind. Whatever another user put there is theirs to swap under the saver.
bool IsSharedFolder(const struct stat& folder) {
    return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

// Empties an open file and writes the text into it. The file is emptied at the first piece,
// so a text that fails before giving any leaves it as it was; a write that fails part way
// leaves it partly written, as the old contents are gone by then.
void WriteOver(const std::string& fileName, TFile& target, const TTextPieces& text) {
    bool emptied = false;
    bool written = true;
    text([&](std::string_view piece) {
        if (!emptied) {
            if (::ftruncate(target.Fd(), 0) != 0)
                CannotCreate(fileName);
            emptied = true;
        }
        written = target.WriteAll(piece);
        return written;
    });
    if (!emptied && ::ftruncate(target.Fd(), 0) != 0)
        CannotCreate(fileName);
    if (!written || !target.Close())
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
    const std::string folder = FolderOf(path);
    tempName = folder + (folder.back() == '/' ? "" : "/") + ".quendry-save-XXXXXX";
    TFile fd(::mkostemp(tempName.data(), O_CLOEXEC));
    if (!fd.IsOpen())
        tempName.clear();
    return fd;
}

// Writes the temporary file and syncs it; the text is asked for once.
void WriteTemp(TFile& temp, const TTextPieces& text) {
    if (!WriteText(temp, text) || ::fsync(temp.Fd()) != 0)
        WriteFailed();
}

// The temporary file's bytes, read back from its start, as the pieces of a text.
TTextPieces TempCopy(const TFile& temp) {
    return [&temp](const TWritePiece& write) {
        if (::lseek(temp.Fd(), 0, SEEK_SET) != 0)
            WriteFailed();
        char buf[65536];
        for (;;) {
            const ssize_t got = temp.ReadSome(buf, sizeof buf);
            if (got < 0)
                WriteFailed();
            if (got == 0 || !write(std::string_view(buf, static_cast<std::size_t>(got))))
                return;
        }
    };
}

void SaveNewFile(const std::string& fileName, const std::string& path, const TTextPieces& text) {
    std::string tempName;
    TFile temp = CreateTemp(path, tempName);
    if (!temp.IsOpen())
        CannotCreate(fileName);
    TTempName name(tempName);
    ::fchmod(temp.Fd(), NewFileMode());
    WriteTemp(temp, text);
    if (!temp.Close())
        WriteFailed();
    if (::rename(name.Name().c_str(), path.c_str()) != 0)
        CannotCreate(fileName);
    name.Release();
}

void ReplaceFile(const std::string& fileName, const std::string& path, const struct stat& seen,
                 const TTextPieces& text) {
    // Only a file the user may write is replaced. A folder the user may write lets them rename
    // any file in it, a read-only file or another user's among them; opening the file itself
    // for writing asks the system with the effective ids, and its ACLs and read-only mounts
    // count too. Nothing is truncated yet. O_NOFOLLOW and O_NONBLOCK keep a link or a pipe
    // put there since it was looked at from being followed or blocking the open; the file
    // opened must be the one looked at.
    TFile target = TFile::Open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW).File;
    struct stat existing {};
    if (!target.IsOpen() || target.Stat(existing) != 0)
        CannotCreate(fileName);
    if (!S_ISREG(existing.st_mode) || existing.st_dev != seen.st_dev ||
        existing.st_ino != seen.st_ino)
        CannotCreate(fileName, 0);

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
        const bool same = temp.Stat(copy) == 0 && copy.st_uid == existing.st_uid &&
                          copy.st_gid == existing.st_gid &&
                          (copy.st_mode & 07777) == (existing.st_mode & 07777);
        if (same) {
            WriteTemp(temp, text);
            if (::rename(name.Name().c_str(), path.c_str()) == 0) {
                name.Release();
                if (!temp.Close())
                    WriteFailed();
                return;
            }
            // The rename was refused: the bytes written go into the file in place, so the
            // text is asked for once only (an export is not read twice).
            WriteOver(fileName, target, TempCopy(temp));
            return;
        }
    }
    // The folder cannot take the copy: the file is written in place, as a file that may be
    // written but not replaced must be.
    WriteOver(fileName, target, text);
}

// Standard output named as a file (/dev/stdout, /proc/self/fd/1, the terminal it is): written
// there, as "-" is. Only a pipe, socket or device counts; a regular file is saved as any.
bool IsStandardOutput(const std::string& fileName) {
    struct stat named {};
    struct stat output {};
    return ::stat(fileName.c_str(), &named) == 0 && ::fstat(STDOUT_FILENO, &output) == 0 &&
           !S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode) && named.st_dev == output.st_dev &&
           named.st_ino == output.st_ino;
}

void WriteNamedStandardOutput(const TTextPieces& text) {
    bool more = true;
    text([&](std::string_view piece) {
        more = WriteStandardOutput(piece);
        return more;
    });
}

[[noreturn]] void Refuse(const std::string& fileName, const char* why) {
    throw EFCreateError("Cannot create file " + fileName + ": " + why);
}

} // namespace

void SaveTextFile(const std::string& fileName, std::string_view bytes) {
    SaveTextFile(fileName, [bytes](const TWritePiece& write) { write(bytes); });
}

void SaveTextFile(const std::string& fileName, const TTextPieces& text) {
    if (fileName.empty())
        CannotCreate(fileName, ENOENT);
    if (IsStandardOutput(fileName)) {
        WriteNamedStandardOutput(text);
        return;
    }

    // A link is followed, so the file it points to is replaced and the link stays; it is
    // followed here, one step at a time, so that a link another user put in a shared folder
    // is refused as the kernel refuses it to a shell's ">" (protected_symlinks), whatever the
    // system's setting.
    std::string path = fileName;
    struct stat seen {};
    for (int links = 0;; ++links) {
        if (::lstat(path.c_str(), &seen) != 0) {
            if (errno != ENOENT)
                CannotCreate(fileName);
            SaveNewFile(fileName, path, text);
            return;
        }
        if (!S_ISLNK(seen.st_mode))
            break;
        struct stat folder {};
        if (links == 40)
            CannotCreate(fileName, ELOOP);
        if (::stat(FolderOf(path).c_str(), &folder) != 0)
            CannotCreate(fileName);
        if (IsSharedFolder(folder) && seen.st_uid != ::geteuid() && seen.st_uid != folder.st_uid)
            Refuse(fileName, "a link another user made in a shared folder");
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0)
            CannotCreate(fileName);
        if (length == 0 || static_cast<std::size_t>(length) >= target.size())
            CannotCreate(fileName, ENAMETOOLONG);
        target.resize(static_cast<std::size_t>(length));
        path = target.front() == '/' ? target : FolderOf(path) + "/" + target;
    }

    if (S_ISDIR(seen.st_mode))
        CannotCreate(fileName, EISDIR);
    // A pipe would hang the save or hand the table to whoever reads it; a device or socket
    // is no file to keep it in.
    if (!S_ISREG(seen.st_mode))
        Refuse(fileName, "not a regular file");
    struct stat folder {};
    if (::stat(FolderOf(path).c_str(), &folder) != 0)
        CannotCreate(fileName);
    // Another user's file in a shared folder is theirs to change or swap at any time
    // (protected_regular refuses it to a shell's ">" too).
    if (IsSharedFolder(folder) && seen.st_uid != ::geteuid())
        Refuse(fileName, "another user's file in a shared folder");
    ReplaceFile(fileName, path, seen, text);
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
