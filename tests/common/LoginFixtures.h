/*
 * Writes the C library's own login record structures to disk, so that code reading them can run
 * against known users, lines and times. A test creates a scratch directory, asks it for a path and
 * fills that file. Lastlog records are placed by uid and can be written in any order; wtmp records
 * are appended, so calls must follow the order of the events.
 */
#pragma once
// Test helpers: a scratch directory and writers for lastlog and wtmp files.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utmp.h>

namespace quendry::testing {

class TScratchDir {
  public:
    // mkdtemp replaces the X's in place, so it needs a writable string, and path_ is set only
    // afterwards.
    TScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quendry-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TScratchDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A copy's destructor would delete the directory while the other object still uses it.
    TScratchDir(const TScratchDir&) = delete;
    TScratchDir& operator=(const TScratchDir&) = delete;

    std::string File(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// Puts a lastlog record for uid at uid * 292, leaving holes elsewhere.
inline void PutLastlog(const std::string& path, std::uint32_t uid, std::uint32_t seconds,
                       const std::string& line = "pts/0") {
    // No O_TRUNC, so records already written for other uids survive.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    struct lastlog record {};
    record.ll_time = static_cast<decltype(record.ll_time)>(seconds);
    std::memcpy(record.ll_line, line.data(), std::min(line.size(), sizeof record.ll_line));
    // Multiplied in 64 bits, so a large uid cannot wrap: uid 1000 lands at byte 292000.
    const off_t offset = static_cast<off_t>(std::uint64_t{uid} * sizeof record);
    const bool ok = ::pwrite(fd, &record, sizeof record, offset) == sizeof record;
    ::close(fd);
    if (!ok)
        throw std::runtime_error("cannot write " + path);
}

inline struct utmp UtmpRecord(short type, const std::string& user, const std::string& line,
                              std::uint32_t seconds) {
    struct utmp ut {};
    ut.ut_type = type;
    ut.ut_pid = 4242;
    // Longer text is cut to the field and then has no terminating NUL; shorter text is followed by
    // the zeros set above.
    std::memcpy(ut.ut_user, user.data(), std::min(user.size(), sizeof ut.ut_user));
    std::memcpy(ut.ut_line, line.data(), std::min(line.size(), sizeof ut.ut_line));
    ut.ut_tv.tv_sec = static_cast<decltype(ut.ut_tv.tv_sec)>(seconds);
    return ut;
}

// Appends a record the way login programs do.
inline void AppendWtmp(const std::string& path, short type, const std::string& user,
                       const std::string& line, std::uint32_t seconds) {
    const struct utmp ut = UtmpRecord(type, user, line, seconds);
    // updwtmp neither creates a missing file nor reports failure, so an empty one is made first.
    if (!std::filesystem::exists(path))
        WriteFile(path, {});
    ::updwtmp(path.c_str(), &ut);
}

inline void Login(const std::string& path, const std::string& user, const std::string& line,
                  std::uint32_t seconds) {
    AppendWtmp(path, USER_PROCESS, user, line, seconds);
}

// Logout records name the line, not the user.
inline void Logout(const std::string& path, const std::string& line, std::uint32_t seconds) {
    AppendWtmp(path, DEAD_PROCESS, "", line, seconds);
}

} // namespace quendry::testing
