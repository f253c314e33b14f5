#include "accounts/nss/AccountFile.h"
#include "support/PosixFile.h"

#include <cstring>
#include <vector>

namespace quendry {

namespace {
// A name longer than this is no account name; its line is skipped without keeping it.
constexpr std::size_t kMaxNameBytes = 64 * 1024;
} // namespace

std::unordered_set<std::string> ReadAccountFileNames(const std::string& path) {
    std::unordered_set<std::string> names;
    ForEachAccountFileName(path, [&](std::string_view name) { names.emplace(name); });
    return names;
}

void ForEachAccountFileName(const std::string& path,
                            const std::function<void(std::string_view)>& take) {
    const TFile file = TFile::OpenRegularForReading(path);
    if (!file.IsOpen())
        return;

    // The name is the text up to the first ':' of a line; the rest of the line is skipped.
    std::string name;
    bool inName = true; // still reading the name of the current line
    std::vector<char> buf(64 * 1024);
    for (;;) {
        const ssize_t n = file.ReadSome(buf.data(), buf.size());
        if (n <= 0)
            break;
        const char* p = buf.data();
        const char* const end = p + n;
        while (p < end) {
            if (!inName) {
                const char* newline = static_cast<const char*>(
                    std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
                if (!newline)
                    break;
                p = newline + 1;
                inName = true;
                name.clear();
                continue;
            }
            const char* stop = p;
            while (stop < end && *stop != ':' && *stop != '\n')
                ++stop;
            if (name.size() + static_cast<std::size_t>(stop - p) > kMaxNameBytes) {
                inName = false; // no account name is that long: skip the line
                name.clear();
                p = stop;
                continue;
            }
            name.append(p, stop);
            p = stop;
            if (p == end)
                break; // the name goes on in the next block
            if (*p == ':' && !name.empty() && name[0] != '#' && name[0] != '+' && name[0] != '-')
                take(name);
            // ':' ends the name; a '\n' before any ':' makes the line define nothing.
            inName = *p == '\n';
            name.clear();
            ++p;
        }
    }
}

} // namespace quendry
