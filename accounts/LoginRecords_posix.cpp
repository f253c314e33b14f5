#include "accounts/LoginRecords.h"
#include "accounts/PosixFile.h"

#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utmp.h>

namespace quendry {

static_assert(sizeof(struct utmp) == kUtmpRecordSize, "utmp layout of 64-bit glibc expected");
static_assert(sizeof(struct lastlog) == kLastlogRecordSize, "lastlog layout of glibc expected");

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
    std::size_t got = 0;
    while (got < sizeof record) {
        const ssize_t n =
            ::pread(fd, record + got, sizeof record - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        got += static_cast<std::size_t>(n);
    }
    // The time is 32 bits wide; read unsigned so stamps after 2038 stay in order.
    return Read32(record);
}

std::uint32_t LastlogTime(const std::string& path, std::uint32_t uid) {
    const TReadOnlyFile file(path);
    return file.IsOpen() ? LastlogTime(file.Fd(), file.Size(), uid) : 0;
}

std::vector<TWtmpLogins> ReadWtmpLogins(int fd, const std::vector<std::string>& names) {
    // Slots for distinct names (as a record can hold them); results point at slots.
    std::unordered_map<std::string_view, std::size_t> slotOf;
    std::vector<std::size_t> slotOfName(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string_view key = std::string_view(names[i]).substr(0, kUserFieldSize);
        slotOfName[i] = slotOf.try_emplace(key, slotOf.size()).first->second;
    }
    struct Slot {
        TWtmpLogins Logins;
        std::string Line; // line of the last login while it is still open
    };
    std::vector<Slot> slots(slotOf.size());
    // Line -> slot whose last login is the newest login on that line and not yet closed.
    // Holds at most one entry per slot, however large or corrupt the file is.
    std::unordered_map<std::string, std::size_t> openOnLine;

    auto closeLine = [&](std::string_view line) -> std::size_t {
        const auto it = openOnLine.find(std::string(line));
        if (it == openOnLine.end())
            return slots.size();
        const std::size_t slot = it->second;
        openOnLine.erase(it);
        slots[slot].Line.clear();
        return slot;
    };

    if (fd >= 0 && !slots.empty()) {
        constexpr std::size_t kChunkRecords = 1024;
        std::vector<unsigned char> chunk(kChunkRecords * kUtmpRecordSize);
        std::size_t filled = 0;
        for (;;) {
            const ssize_t n = ReadSome(fd, chunk.data() + filled, chunk.size() - filled);
            if (n <= 0)
                break; // end of file or read error: keep what was gathered
            filled += static_cast<std::size_t>(n);
            const std::size_t whole = filled / kUtmpRecordSize * kUtmpRecordSize;
            for (std::size_t off = 0; off < whole; off += kUtmpRecordSize) {
                struct utmp rec;
                std::memcpy(&rec, chunk.data() + off, sizeof rec);
                if (rec.ut_type != USER_PROCESS && rec.ut_type != DEAD_PROCESS)
                    continue;
                const std::string_view line = Field(rec.ut_line, kLineFieldSize);
                const auto seconds = static_cast<std::uint32_t>(rec.ut_tv.tv_sec);
                if (rec.ut_type == DEAD_PROCESS) {
                    if (line.empty())
                        continue;
                    const std::size_t slot = closeLine(line);
                    if (slot < slots.size())
                        slots[slot].Logins.LastLogoff = seconds;
                    continue;
                }
                // A new login on a line supersedes whatever session was open there.
                if (!line.empty())
                    closeLine(line);
                const std::string_view user = Field(rec.ut_user, kUserFieldSize);
                const auto it = user.empty() ? slotOf.end() : slotOf.find(user);
                if (it == slotOf.end())
                    continue;
                Slot& slot = slots[it->second];
                if (!slot.Line.empty())
                    closeLine(slot.Line);
                ++slot.Logins.Count;
                slot.Logins.LastLogin = seconds;
                slot.Logins.LastLogoff = 0;
                if (!line.empty()) {
                    slot.Line.assign(line);
                    openOnLine[slot.Line] = it->second;
                }
            }
            std::memmove(chunk.data(), chunk.data() + whole, filled - whole);
            filled -= whole;
        }
        // A cut-off record at the end is ignored.
    }

    std::vector<TWtmpLogins> result(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        result[i] = slots[slotOfName[i]].Logins;
    return result;
}

std::vector<TWtmpLogins> ReadWtmpLogins(const std::string& path,
                                        const std::vector<std::string>& names) {
    const TReadOnlyFile file(path);
    return ReadWtmpLogins(file.IsOpen() ? file.Fd() : -1, names);
}

} // namespace quendry
