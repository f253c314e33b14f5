#pragma once
// Readers for the login records of a Linux machine: lastlog (one fixed-size record per
// uid) and wtmp (a stream of utmp records). Missing, empty, truncated or corrupt files
// give zeros; nothing here throws or stops a listing.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "accounts/NameIndex.h"
#include "accounts/logons/LogonDatabase.h"
#include "support/PosixFile.h"

namespace quendry {

// lastlog: record of uid N at N * 292; the first 4 bytes are the login time.
inline constexpr std::uint64_t kLastlogRecordSize = 292;
// wtmp: glibc's struct utmp on 64-bit Linux.
inline constexpr std::size_t kUtmpRecordSize = 384;

// Login time of uid in the lastlog file open as fd (size fileSize); 0 when the record is
// missing, beyond the end, cut short or unreadable. Reads with pread, so a sparse
// multi-GB file costs one small read.
std::uint32_t LastlogTime(int fd, off_t fileSize, std::uint32_t uid);
// The same for a path; opens the file for this one read.
std::uint32_t LastlogTime(const std::string& path, std::uint32_t uid);

// Login times for many uids from one open lastlog file. Reads a few records from uid's
// own record on, so users listed in uid order cost one read per few users; scattered
// uids cost one small read each.
class TLastlogReader {
  public:
    explicit TLastlogReader(const std::string& path);
    // The same from a file held open elsewhere (fd, of fileSize bytes), which must stay
    // open while this reads it.
    TLastlogReader(int fd, off_t fileSize);
    ~TLastlogReader();
    TLastlogReader(const TLastlogReader&) = delete;
    TLastlogReader& operator=(const TLastlogReader&) = delete;

    std::uint32_t Time(std::uint32_t uid);

  private:
    TFile file_; // when opened here
    int fd_ = -1;
    off_t size_ = 0;
    std::vector<unsigned char> block_;
    std::uint64_t blockStart_ = 0; // file offset of block_[0]
};

// One pass over wtmp, streamed in chunks, for the given user names (matched on the 32
// bytes a utmp record holds). The result has one entry per name, in the same order;
// equal names share the same figures: the time of the user's last login record, the
// logout on the same line after it (else 0) and the number of login records.
std::vector<TSessionFigures> ReadWtmpLogons(int fd, const std::vector<std::string_view>& names);
// The same, but nothing at all (not one empty entry per name) when the file holds no
// bytes: an empty wtmp beside a wtmpdb costs no figures.
std::vector<TSessionFigures> ReadWtmpLogonsIfAny(int fd,
                                                 const std::vector<std::string_view>& names);
// The same for the names of an index, in its numbering.
std::vector<TSessionFigures> ReadWtmpLogonsIfAny(int fd, const TNameIndex& names);
std::vector<TSessionFigures> ReadWtmpLogons(const std::string& path,
                                            const std::vector<std::string_view>& names);

// A user's failed logons in btmp (utmp records of logons that failed) after a time.
struct TFailedLogons {
    std::uint32_t Count = 0; // held at UINT32_MAX
    std::int64_t Newest = 0; // seconds since 1970 of the newest counted; 0 = none
};

// One pass over btmp, streamed in chunks: for each name of the index, the failed logons
// recorded after since[n] (the user's last successful logon; 0 counts them all), matched
// on the 32 bytes a record holds. since must have names.Size() entries.
std::vector<TFailedLogons> ReadBtmpFailures(int fd, const TNameIndex& names,
                                            std::span<const std::int64_t> since);

} // namespace quendry
