// SplitGecos on any bytes: the full name is the text before the first comma, the comment
// holds every other byte of the field and nothing else.

#include "accounts/nss/Gecos.h"
#include "FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace quendry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view gecos(reinterpret_cast<const char*>(data), size);
    const TGecos split = SplitGecos(gecos);
    const std::size_t comma = gecos.find(',');
    FUZZ_CHECK(split.FullName == gecos.substr(0, comma));
    if (comma == std::string_view::npos) {
        FUZZ_CHECK(split.Comment.empty());
        return 0;
    }
    // The comment is the non-empty fields after the first comma, joined by ", ": without
    // the joints it has exactly the bytes of the rest less its commas.
    std::string rest;
    for (char c : gecos.substr(comma + 1))
        if (c != ',')
            rest += c;
    std::string joined;
    for (std::size_t i = 0; i < split.Comment.size(); ++i) {
        if (split.Comment[i] == ',') { // fields hold no commas: this is a joint
            FUZZ_CHECK(i + 1 < split.Comment.size() && split.Comment[i + 1] == ' ');
            ++i;
            continue;
        }
        joined += split.Comment[i];
    }
    FUZZ_CHECK(joined == rest);
    return 0;
}
