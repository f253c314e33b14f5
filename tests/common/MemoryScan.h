#pragma once
// Looks for a password in all of the process's own writable memory: a test types a marker,
// lets the code under test handle and wipe it, and then expects no copy anywhere, reachable
// or freed. The marker is random letters and lives in the test only scrambled, so that the
// test's own bookkeeping never counts as a copy. Linux only (/proc/self/mem).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace quendry::testing {

class TScrambledMarker {
  public:
    // UTF-16 code units are looked for up to this spacing in bytes: one character per
    // record of an undo history or an array of small structures.
    static constexpr std::size_t MaxStride = 64;

    explicit TScrambledMarker(std::size_t length) {
        std::random_device device;
        std::mt19937 random(device());
        std::uniform_int_distribution<int> letter(0, 51);
        for (std::size_t i = 0; i < length; ++i) {
            const int n = letter(random);
            const char c = static_cast<char>(n < 26 ? 'A' + n : 'a' + n - 26);
            scrambled_.push_back(static_cast<char>(c ^ Key));
        }
        // Opened now: once the process is not dumpable only root could open it.
        mem_ = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
        chunk_ = std::max<std::size_t>(1 << 20, 4 * Span());
        const void* buffer =
            ::mmap(nullptr, chunk_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (buffer != MAP_FAILED)
            buffer_ = static_cast<unsigned char*>(const_cast<void*>(buffer));
    }
    ~TScrambledMarker() {
        if (buffer_)
            ::munmap(buffer_, chunk_);
        if (mem_ >= 0)
            ::close(mem_);
    }
    TScrambledMarker(const TScrambledMarker&) = delete;
    TScrambledMarker& operator=(const TScrambledMarker&) = delete;

    std::size_t Size() const { return scrambled_.size(); }
    char At(std::size_t i) const { return static_cast<char>(scrambled_[i] ^ Key); }
    bool Equals(std::string_view text) const {
        if (text.size() != Size())
            return false;
        for (std::size_t i = 0; i < Size(); ++i)
            if (text[i] != At(i))
                return false;
        return true;
    }

    // Shows that the scan finds a copy in UTF-8, in UTF-16, and one character per record,
    // then wipes the copies.
    void PlantAndExpectFound() const {
        ASSERT_GE(mem_, 0) << "cannot open /proc/self/mem";
        ASSERT_NE(buffer_, nullptr);
        auto* utf8 = new volatile char[Size()];
        for (std::size_t i = 0; i < Size(); ++i)
            utf8[i] = At(i);
        EXPECT_TRUE(FoundInMemory()) << "UTF-8 copy not found";
        std::fill(utf8, utf8 + Size(), 0);
        delete[] utf8;

        auto* utf16 = new volatile char16_t[Size()];
        for (std::size_t i = 0; i < Size(); ++i)
            utf16[i] = static_cast<char16_t>(At(i));
        EXPECT_TRUE(FoundInMemory()) << "UTF-16 copy not found";
        std::fill(utf16, utf16 + Size(), 0);
        delete[] utf16;

        struct TRecord {
            int Type;
            char16_t Character;
            int Position;
            int SelectionStart;
            int SelectionEnd;
        };
        auto* records = new volatile TRecord[Size()];
        for (std::size_t i = 0; i < Size(); ++i)
            records[i].Character = static_cast<char16_t>(At(i));
        EXPECT_TRUE(FoundInMemory()) << "copy in records not found";
        for (std::size_t i = 0; i < Size(); ++i)
            records[i].Character = 0;
        delete[] records;
    }

    // Whether a copy of the marker is in any writable mapping of the process.
    bool FoundInMemory() const {
        if (mem_ < 0 || !buffer_)
            return false;
        std::ifstream maps("/proc/self/maps");
        std::string line;
        const auto own = reinterpret_cast<std::uintptr_t>(buffer_);
        while (std::getline(maps, line)) {
            std::istringstream fields(line);
            std::string range, permissions;
            fields >> range >> permissions;
            if (permissions.size() < 2 || permissions[0] != 'r' || permissions[1] != 'w')
                continue;
            const std::size_t dash = range.find('-');
            const std::uintptr_t begin = std::stoull(range.substr(0, dash), nullptr, 16);
            const std::uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
            // The sanitizers' shadow memory: terabytes reserved, never a copy of anything.
            if (end - begin > (std::uintptr_t{1} << 30) || begin == own)
                continue;
            if (ScanRange(begin, end))
                return true;
        }
        return false;
    }

  private:
    static constexpr unsigned char Key = 0x5A;

    std::size_t Span() const { return MaxStride * Size(); }

    bool ScanRange(std::uintptr_t begin, std::uintptr_t end) const {
        // Chunks overlap by a marker's widest span so that none is missed at a seam.
        for (std::uintptr_t at = begin; at < end;) {
            const std::size_t want = std::min<std::uintptr_t>(chunk_, end - at);
            const ssize_t got = ::pread(mem_, buffer_, want, static_cast<off_t>(at));
            if (got <= 0)
                return false;
            if (Match(static_cast<std::size_t>(got)))
                return true;
            if (static_cast<std::size_t>(got) < want || at + got >= end)
                return false;
            at += static_cast<std::size_t>(got) > Span() ? got - Span() : got;
        }
        return false;
    }

    bool Match(std::size_t size) const {
        const auto first = static_cast<unsigned char>(scrambled_[0]) ^ Key;
        const std::size_t n = Size();
        for (std::size_t p = 0; p < size; ++p) {
            if (buffer_[p] != first)
                continue;
            if (p + n <= size) {
                std::size_t i = 1;
                while (i < n && (buffer_[p + i] ^ Key) == static_cast<unsigned char>(scrambled_[i]))
                    ++i;
                if (i == n)
                    return true;
            }
            for (std::size_t stride = 2; stride <= MaxStride; stride += 2) {
                if (p + stride * (n - 1) + 2 > size)
                    break;
                std::size_t i = 0;
                while (i < n &&
                       (buffer_[p + stride * i] ^ Key) ==
                           static_cast<unsigned char>(scrambled_[i]) &&
                       buffer_[p + stride * i + 1] == 0)
                    ++i;
                if (i == n)
                    return true;
            }
        }
        return false;
    }

    std::string scrambled_;
    int mem_ = -1;
    std::size_t chunk_ = 0;
    unsigned char* buffer_ = nullptr;
};

} // namespace quendry::testing
