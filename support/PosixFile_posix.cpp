/*
 * Wraps POSIX descriptors so that interrupted calls are repeated and a TFile closes what it holds.
 * Reads, writes and closes go through one replaceable table of calls, while open and fstat go
 * straight to the system. The free functions hold the loops over short transfers, and TFile's
 * members of the same names pass their descriptor to them.
 */
#include "support/PosixFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quendry {

namespace {

TPosixCalls& CallsInForce() {
    // Built on first use, so that static initialisers in other files can already make calls
    // through it.
    static TPosixCalls calls{::read, ::write, ::pread, ::close};
    return calls;
}

// Runs a call again while a signal interrupts it: the one place that rule is written.
template <typename Call> auto Retried(Call call) {
    for (;;) {
        const auto result = call();
        // errno is read only after a negative result, since a successful call need not reset it.
        if (result >= 0 || errno != EINTR)
            return result;
    }
}

} // namespace

const TPosixCalls& PosixCalls() {
    return CallsInForce();
}

// The table in force is copied before the body replaces it. Nested scopes must therefore end in
// reverse order to restore the right one.
TScopedPosixCalls::TScopedPosixCalls(const TPosixCalls& calls) : saved_(CallsInForce()) {
    CallsInForce() = calls;
}

TScopedPosixCalls::~TScopedPosixCalls() {
    CallsInForce() = saved_;
}

TFile::~TFile() {
    if (fd_ >= 0)
        PosixCalls().Close(fd_);
}

TFile::TFile(TFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

TFile& TFile::operator=(TFile&& other) noexcept {
    // Without this test, moving a file onto itself would close the descriptor and then keep its
    // number.
    if (this != &other) {
        if (fd_ >= 0)
            PosixCalls().Close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

TOpenResult TFile::Open(const std::string& path, int flags, mode_t mode) {
    TOpenResult result;
    result.File = TFile(Retried([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); }));
    // errno still belongs to the open here: after a failure the temporary and the old File are
    // both empty, so no close comes between.
    if (!result.File.IsOpen())
        result.Error = errno;
    return result;
}

TFile TFile::OpenRegularForReading(const std::string& path) {
    // O_NONBLOCK keeps the open of a FIFO without a writer from waiting, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    TFile file = Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY).File;
    struct stat st {};
    // The type is checked on the open descriptor, not on the path, so it is that of the file
    // actually held. On rejection the destructor of file closes it.
    if (!file.IsOpen() || file.Stat(st) != 0 || !S_ISREG(st.st_mode))
        return TFile();
    file.size_ = st.st_size;
    return file;
}

int TFile::Stat(struct stat& st) const {
    return ::fstat(fd_, &st) == 0 ? 0 : errno;
}

ssize_t ReadSome(int fd, void* buf, std::size_t len) {
    return Retried([&] { return PosixCalls().Read(fd, buf, len); });
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n =
            Retried([&] { return PosixCalls().Write(fd, bytes.data(), bytes.size()); });
        // A write of nothing counts as failure, because repeating it could loop forever. Some
        // bytes may already be written when false is returned.
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::size_t ReadAt(int fd, void* buf, std::size_t len, std::uint64_t offset) {
    auto* const bytes = static_cast<unsigned char*>(buf);
    std::size_t got = 0;
    while (got < len) {
        const ssize_t n = Retried([&] {
            // Both the buffer position and the offset advance by got, so a short read continues
            // where it stopped; the descriptor's own position is not moved.
            return PosixCalls().Pread(fd, bytes + got, len - got, static_cast<off_t>(offset + got));
        });
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

bool TFile::Close() {
    // The descriptor is given up before the close, so the destructor cannot close it again; a
    // second Close returns false.
    const int fd = std::exchange(fd_, -1);
    size_ = 0;
    // A close interrupted by a signal has still released the descriptor on Linux, so it
    // is not tried again.
    return fd >= 0 && PosixCalls().Close(fd) == 0;
}

} // namespace quendry
