#include "accounts/AccountFile.h"
#include "accounts/PosixFile.h"

#include <vector>

namespace quendry {

namespace {
// A name longer than this is no account name; its line is skipped without keeping it.
constexpr std::size_t kMaxNameBytes = 64 * 1024;
} // namespace

std::unordered_set<std::string> ReadAccountFileNames(const std::string& path) {
    std::unordered_set<std::string> names;
    const TReadOnlyFile file(path);
    if (!file.IsOpen())
        return names;

    enum class State { Name, Rest, Skip } state = State::Name;
    std::string name;
    auto endName = [&] {
        if (!name.empty() && name[0] != '#' && name[0] != '+' && name[0] != '-')
            names.insert(name);
        name.clear();
    };

    std::vector<char> buf(64 * 1024);
    for (;;) {
        const ssize_t n = ReadSome(file.Fd(), buf.data(), buf.size());
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buf[static_cast<std::size_t>(i)];
            if (c == '\n') {
                name.clear(); // a line without ':' defines nothing
                state = State::Name;
                continue;
            }
            switch (state) {
            case State::Name:
                if (c == ':') {
                    endName();
                    state = State::Rest;
                } else if (name.size() < kMaxNameBytes) {
                    name.push_back(c);
                } else {
                    name.clear();
                    state = State::Skip;
                }
                break;
            case State::Rest:
            case State::Skip:
                break;
            }
        }
    }
    return names;
}

} // namespace quendry
