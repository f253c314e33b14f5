#pragma once
// A read-only file descriptor that closes itself. POSIX sources only.

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quendry {

class TReadOnlyFile {
  public:
    TReadOnlyFile() = default;
    // Opens only regular files: a FIFO or device in place of a log must not block or
    // stream forever. Not open() on any failure.
    explicit TReadOnlyFile(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            return;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return;
        }
        fd_ = fd;
        size_ = st.st_size;
    }
    ~TReadOnlyFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TReadOnlyFile(TReadOnlyFile&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}
    TReadOnlyFile& operator=(TReadOnlyFile&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0)
                ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    TReadOnlyFile(const TReadOnlyFile&) = delete;
    TReadOnlyFile& operator=(const TReadOnlyFile&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    // Size when opened.
    off_t Size() const { return size_; }

  private:
    int fd_ = -1;
    off_t size_ = 0;
};

// read() that retries on EINTR; -1 on error.
inline ssize_t ReadSome(int fd, void* buf, std::size_t len) {
    for (;;) {
        const ssize_t n = ::read(fd, buf, len);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

} // namespace quendry
