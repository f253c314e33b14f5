#include "support/TableExport.h"

namespace quendry {

void AppendTableLine(std::string& out, const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += ';';
        out += fields[i];
    }
    out += "\r\n";
}

std::string TableText(const std::vector<std::string>& captions,
                      const std::vector<TListItem>& rows) {
    std::size_t size = 0;
    for (const TListItem& row : rows)
        for (const std::string& text : row.SubItems)
            size += text.size() + 1;
    std::string out;
    out.reserve(size + rows.size() * 2 + 128);
    AppendTableLine(out, captions);
    for (const TListItem& row : rows)
        AppendTableLine(out, row.SubItems);
    return out;
}

} // namespace quendry
