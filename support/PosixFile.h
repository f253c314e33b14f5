#pragma once
// The one owner of a file descriptor in the POSIX sources, with open, read, write and pread
// that retry on EINTR. Only files built for POSIX systems include it. Opening gives the file
// or the errno, never both and never neither.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace quendry {

// The system calls TFile makes. Tests replace them to make a call fail or come back short,
// which a real file never does on demand.
struct TPosixCalls {
    ssize_t (*Read)(int fd, void* buf, std::size_t len);
    ssize_t (*Write)(int fd, const void* buf, std::size_t len);
    ssize_t (*Pread)(int fd, void* buf, std::size_t len, off_t offset);
    int (*Close)(int fd);
};

// The calls in force: the system's own unless a TScopedPosixCalls replaced them.
const TPosixCalls& PosixCalls();

// Puts other calls in force while it lives. Tests only; not thread-safe.
class TScopedPosixCalls {
  public:
    explicit TScopedPosixCalls(const TPosixCalls& calls);
    ~TScopedPosixCalls();
    TScopedPosixCalls(const TScopedPosixCalls&) = delete;
    TScopedPosixCalls& operator=(const TScopedPosixCalls&) = delete;

  private:
    TPosixCalls saved_;
};

// The calls on a descriptor someone else owns; TFile's members use the same.
// Up to len bytes from the current position; 0 at the end, -1 on error.
ssize_t ReadSome(int fd, void* buf, std::size_t len);
// Every byte, however many calls it takes; false on an error or a write of nothing.
bool WriteAll(int fd, std::string_view bytes);
// Up to len bytes from offset; fewer at the end of the file or on an error.
std::size_t ReadAt(int fd, void* buf, std::size_t len, std::uint64_t offset);

struct TOpenResult;

class TFile {
  public:
    TFile() = default;
    // Takes over fd (may be negative: then nothing is open).
    explicit TFile(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
    ~TFile();
    TFile(TFile&& other) noexcept;
    TFile& operator=(TFile&& other) noexcept;
    TFile(const TFile&) = delete;
    TFile& operator=(const TFile&) = delete;

    // Opens path with open(2)'s flags (O_CLOEXEC is always added; mode for O_CREAT): the
    // file, or the errno of the failure.
    static TOpenResult Open(const std::string& path, int flags, mode_t mode = 0);
    // Opens a regular file for reading and notes its size. A FIFO or device in place of
    // a log must not block or stream forever, so anything else is not opened.
    static TFile OpenRegularForReading(const std::string& path);

    // fstat(2) of the open file: 0, or the errno of the failure.
    int Stat(struct stat& st) const;

    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    // Size when opened by OpenRegularForReading, else 0.
    off_t Size() const { return size_; }

    ssize_t ReadSome(void* buf, std::size_t len) const { return quendry::ReadSome(fd_, buf, len); }
    bool WriteAll(std::string_view bytes) const { return quendry::WriteAll(fd_, bytes); }
    std::size_t ReadAt(void* buf, std::size_t len, std::uint64_t offset) const {
        return quendry::ReadAt(fd_, buf, len, offset);
    }
    // Closes now, so a failing close (which can mean lost writes) is seen; false then.
    bool Close();

  private:
    int fd_ = -1;
    off_t size_ = 0;
};

// What TFile::Open gives: an open File and Error 0, or no file and the errno.
struct TOpenResult {
    TFile File;
    int Error = 0;
};

} // namespace quendry
