#include "accounts/NameIndex.h"
#include "accounts/logons/LogonRecords.h"
#include "support/PosixFile.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <utmp.h>

namespace quendry {

static_assert(sizeof(struct utmp) == kUtmpRecordSize, "utmp layout of 64-bit glibc expected");
static_assert(sizeof(struct lastlog) == kLastlogRecordSize, "lastlog layout of glibc expected");
static_assert(sizeof(utmp::ut_tv.tv_sec) == 4 && offsetof(utmp, ut_tv) + 4 <= kUtmpRecordSize,
              "32-bit login times expected in utmp records");

namespace {

std::uint32_t Read32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A fixed-size, possibly unterminated text field of a record.
std::string_view Field(const char* p, std::size_t size) {
    return std::string_view(p, ::strnlen(p, size));
}

constexpr std::size_t kUserFieldSize = sizeof(((struct utmp*)nullptr)->ut_user);
constexpr std::size_t kLineFieldSize = sizeof(((struct utmp*)nullptr)->ut_line);

} // namespace

std::uint32_t LastlogTime(int fd, off_t fileSize, std::uint32_t uid) {
    if (fd < 0 || fileSize <= 0)
        return 0;
    const std::uint64_t offset = std::uint64_t{uid} * kLastlogRecordSize;
    if (offset + kLastlogRecordSize > static_cast<std::uint64_t>(fileSize))
        return 0;
    unsigned char record[kLastlogRecordSize];
    if (ReadAt(fd, record, sizeof record, offset) < sizeof record)
        return 0;
    // The time is 32 bits wide; read unsigned so stamps after 2038 stay in order.
    return Read32(record);
}

std::uint32_t LastlogTime(const std::string& path, std::uint32_t uid) {
    const TFile file = TFile::OpenRegularForReading(path);
    return file.IsOpen() ? LastlogTime(file.Fd(), file.Size(), uid) : 0;
}

namespace {
constexpr std::size_t kLastlogBlockRecords = 16;
} // namespace

TLastlogReader::TLastlogReader(const std::string& path)
    : file_(TFile::OpenRegularForReading(path)), fd_(file_.Fd()), size_(file_.Size()) {}

TLastlogReader::TLastlogReader(int fd, off_t fileSize) : fd_(fd), size_(fileSize) {}

TLastlogReader::~TLastlogReader() = default;

std::uint32_t TLastlogReader::Time(std::uint32_t uid) {
    const off_t size = size_;
    if (fd_ < 0 || size <= 0)
        return 0;
    const std::uint64_t offset = std::uint64_t{uid} * kLastlogRecordSize;
    // A record cut short by the end of the file counts as missing.
    if (offset + kLastlogRecordSize > static_cast<std::uint64_t>(size))
        return 0;
    if (offset < blockStart_ || offset + kLastlogRecordSize > blockStart_ + block_.size()) {
        const std::uint64_t want = std::min<std::uint64_t>(
            kLastlogBlockRecords * kLastlogRecordSize, static_cast<std::uint64_t>(size) - offset);
        block_.resize(want);
        const std::size_t got = ReadAt(fd_, block_.data(), want, offset);
        block_.resize(got / kLastlogRecordSize * kLastlogRecordSize);
        blockStart_ = offset;
        if (block_.empty())
            return 0;
    }
    return Read32(block_.data() + (offset - blockStart_));
}

namespace {

// The pass of ReadWtmpLogonsIfAny over `count` names, the i-th nameAt(i); `direct`, when
// given, is an index of those names, all distinct and none longer than a record holds.
template <typename NameAt>
std::vector<TSessionFigures> WtmpSessions(int fd, std::size_t count, NameAt nameAt,
                                          const TNameIndex* direct) {
    if (fd < 0)
        return {};
    // The first records before any slot: a wtmp that is there but empty (as where
    // wtmpdb took over) costs no index of the names.
    constexpr std::size_t kChunkRecords = 1024;
    std::vector<unsigned char> chunk(kChunkRecords * kUtmpRecordSize);
    ssize_t n = ReadSome(fd, chunk.data(), chunk.size());
    if (n <= 0)
        return {};
    std::size_t filled = static_cast<std::size_t>(n);
    // Slots for distinct names (as a record can hold them); results point at slots. The
    // direct index's names are such slots already.
    TNameIndex own(direct ? 0 : count);
    std::vector<std::uint32_t> slotOfName(direct ? 0 : count);
    if (!direct)
        for (std::size_t i = 0; i < count; ++i)
            slotOfName[i] = own.Add(nameAt(i).substr(0, kUserFieldSize));
    const TNameIndex& slotOf = direct ? *direct : own;
    constexpr std::uint32_t kNone = TNameIndex::kNone;
    struct Slot {
        TSessionFigures Logons;
        std::uint32_t Line = TNameIndex::kNone; // line of the last login while it is still open
    };
    std::vector<Slot> slots(slotOf.Size());
    // Lines get numbers when a wanted user logs in on them; other records only look them
    // up, so however large or corrupt the file is, this holds no more lines than the
    // wanted users used.
    std::deque<std::string> lineTexts;
    std::unordered_map<std::string_view, std::uint32_t> lineOf;
    // Line -> slot whose last login is the newest login on that line and not yet closed.
    std::vector<std::uint32_t> openOnLine;

    auto findLine = [&](std::string_view line) {
        const auto it = lineOf.find(line);
        return it == lineOf.end() ? kNone : it->second;
    };
    auto addLine = [&](std::string_view line) {
        const std::uint32_t known = findLine(line);
        if (known != kNone)
            return known;
        const std::string_view stored = lineTexts.emplace_back(line);
        const auto id = static_cast<std::uint32_t>(openOnLine.size());
        lineOf.emplace(stored, id);
        openOnLine.push_back(kNone);
        return id;
    };
    auto closeLine = [&](std::uint32_t line) {
        if (line == kNone || openOnLine[line] == kNone)
            return kNone;
        const std::uint32_t slot = openOnLine[line];
        openOnLine[line] = kNone;
        slots[slot].Line = kNone;
        return slot;
    };

    if (!slots.empty()) {
        for (;;) {
            const std::size_t whole = filled / kUtmpRecordSize * kUtmpRecordSize;
            for (std::size_t off = 0; off < whole; off += kUtmpRecordSize) {
                // Only the fields used are copied out of the record.
                const unsigned char* rec = chunk.data() + off;
                decltype(utmp::ut_type) type;
                std::memcpy(&type, rec + offsetof(utmp, ut_type), sizeof type);
                if (type != USER_PROCESS && type != DEAD_PROCESS)
                    continue;
                const std::string_view line = Field(
                    reinterpret_cast<const char*>(rec + offsetof(utmp, ut_line)), kLineFieldSize);
                const auto seconds = Read32(rec + offsetof(utmp, ut_tv));
                const std::uint32_t lineId = line.empty() ? kNone : findLine(line);
                if (type == DEAD_PROCESS) {
                    const std::uint32_t slot = closeLine(lineId);
                    if (slot != kNone)
                        slots[slot].Logons.Logoff = seconds;
                    continue;
                }
                // A new login on a line supersedes whatever session was open there.
                closeLine(lineId);
                const std::string_view user = Field(
                    reinterpret_cast<const char*>(rec + offsetof(utmp, ut_user)), kUserFieldSize);
                const std::uint32_t found = user.empty() ? TNameIndex::kNone : slotOf.Find(user);
                if (found == TNameIndex::kNone)
                    continue;
                Slot& slot = slots[found];
                closeLine(slot.Line);
                ++slot.Logons.Count;
                slot.Logons.NewestLogon = seconds;
                slot.Logons.Logoff = 0;
                if (!line.empty()) {
                    slot.Line = lineId != kNone ? lineId : addLine(line);
                    openOnLine[slot.Line] = found;
                }
            }
            std::memmove(chunk.data(), chunk.data() + whole, filled - whole);
            filled -= whole;
            n = ReadSome(fd, chunk.data() + filled, chunk.size() - filled);
            if (n <= 0)
                break; // end of file or read error: keep what was gathered
            filled += static_cast<std::size_t>(n);
        }
        // A cut-off record at the end is ignored.
    }

    chunk = {};
    own = TNameIndex();
    std::vector<TSessionFigures> result(count);
    for (std::size_t i = 0; i < count; ++i)
        result[i] = slots[direct ? i : slotOfName[i]].Logons;
    return result;
}

} // namespace

std::vector<TSessionFigures> ReadWtmpLogons(int fd, const std::vector<std::string_view>& names) {
    std::vector<TSessionFigures> figures = ReadWtmpLogonsIfAny(fd, names);
    figures.resize(names.size());
    return figures;
}

std::vector<TSessionFigures> ReadWtmpLogonsIfAny(int fd,
                                                 const std::vector<std::string_view>& names) {
    return WtmpSessions(
        fd, names.size(), [&](std::size_t i) { return names[i]; }, nullptr);
}

std::vector<TSessionFigures> ReadWtmpLogonsIfAny(int fd, const TNameIndex& names) {
    bool fit = true;
    for (std::uint32_t i = 0; i < names.Size() && fit; ++i)
        fit = names.Name(i).size() <= kUserFieldSize;
    return WtmpSessions(
        fd, names.Size(), [&](std::size_t i) { return names.Name(static_cast<std::uint32_t>(i)); },
        fit ? &names : nullptr);
}

std::vector<TFailedLogons> ReadBtmpFailures(int fd, const TNameIndex& names,
                                            std::span<const std::int64_t> since) {
    std::vector<TFailedLogons> failures(names.Size());
    if (fd < 0 || since.size() != names.Size() || names.Size() == 0)
        return failures;
    // Names too long for a record never match; an index of them is not needed.
    constexpr std::size_t kChunkRecords = 1024;
    std::vector<unsigned char> chunk(kChunkRecords * kUtmpRecordSize);
    std::size_t filled = 0;
    for (;;) {
        const ssize_t n = ReadSome(fd, chunk.data() + filled, chunk.size() - filled);
        if (n <= 0)
            break; // end of file or read error: keep what was counted; a cut record is ignored
        filled += static_cast<std::size_t>(n);
        const std::size_t whole = filled / kUtmpRecordSize * kUtmpRecordSize;
        for (std::size_t off = 0; off < whole; off += kUtmpRecordSize) {
            const unsigned char* rec = chunk.data() + off;
            decltype(utmp::ut_type) type;
            std::memcpy(&type, rec + offsetof(utmp, ut_type), sizeof type);
            // login and sshd write LOGIN_PROCESS, others USER_PROCESS.
            if (type != LOGIN_PROCESS && type != USER_PROCESS)
                continue;
            const std::string_view user =
                Field(reinterpret_cast<const char*>(rec + offsetof(utmp, ut_user)), kUserFieldSize);
            const std::uint32_t slot = user.empty() ? TNameIndex::kNone : names.Find(user);
            if (slot == TNameIndex::kNone)
                continue;
            const std::int64_t seconds = Read32(rec + offsetof(utmp, ut_tv));
            if (seconds <= since[slot])
                continue;
            TFailedLogons& f = failures[slot];
            if (f.Count != UINT32_MAX)
                ++f.Count;
            f.Newest = std::max(f.Newest, seconds);
        }
        std::memmove(chunk.data(), chunk.data() + whole, filled - whole);
        filled -= whole;
    }
    return failures;
}

std::vector<TSessionFigures> ReadWtmpLogons(const std::string& path,
                                            const std::vector<std::string_view>& names) {
    const TFile file = TFile::OpenRegularForReading(path);
    return ReadWtmpLogons(file.IsOpen() ? file.Fd() : -1, names);
}

} // namespace quendry
