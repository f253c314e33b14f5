#include "accounts/nss/Gecos.h"

namespace quendry {

TGecos SplitGecos(std::string_view gecos) {
    TGecos result;
    SplitGecos(gecos, result);
    return result;
}

void SplitGecos(std::string_view gecos, TGecos& result) {
    result.Comment.clear();
    std::size_t comma = gecos.find(',');
    result.FullName.assign(gecos.substr(0, comma));
    while (comma != std::string_view::npos) {
        const std::size_t start = comma + 1;
        comma = gecos.find(',', start);
        const std::string_view field = gecos.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (field.empty())
            continue;
        if (!result.Comment.empty())
            result.Comment += ", ";
        result.Comment.append(field);
    }
}

} // namespace quendry
