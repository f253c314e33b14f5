#pragma once
// The GECOS field of a passwd entry: "full name,room,work phone,home phone,other".

#include <string>
#include <string_view>

namespace quendry {

struct TGecos {
    std::string FullName; // everything before the first comma
    std::string Comment;  // the other fields that are not empty, joined with ", "
};

// Bytes are kept as they are: no trimming, no character-set checks.
TGecos SplitGecos(std::string_view gecos);
// The same into texts that keep their room from one entry to the next.
void SplitGecos(std::string_view gecos, TGecos& into);

} // namespace quendry
