/*
 * Copies a byte buffer into an anonymous in-memory file, rewinds it for reading from byte 0, and
 * closes the descriptor on destruction.
 */
#pragma once
// Fuzzed bytes as an open file, for readers that take a descriptor.

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

class TMemoryFile {
  public:
    TMemoryFile(const std::uint8_t* data, std::size_t size) : fd_(::memfd_create("fuzz", 0)) {
        std::size_t done = 0;
        // One write may take fewer bytes than asked, so the loop goes on.
        while (fd_ >= 0 && done < size) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        if (fd_ >= 0)
            ::lseek(fd_, 0, SEEK_SET);
    }
    ~TMemoryFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    TMemoryFile(const TMemoryFile&) = delete;
    TMemoryFile& operator=(const TMemoryFile&) = delete;
    int Fd() const { return fd_; }

  private:
    int fd_;
};
