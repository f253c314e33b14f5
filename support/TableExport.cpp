#include "support/TableExport.h"

namespace quendry {

namespace {

void AppendLine(std::string& out, const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += ';';
        out += fields[i];
    }
    out += "\r\n";
}

void AppendCells(std::string& out, const TListItem& row, const std::vector<int>& columns) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0)
            out += ';';
        if (const std::string* text = CellText(row, columns[i]))
            out += *text;
    }
    out += "\r\n";
}

std::size_t TextSize(const std::vector<TListItem>& rows) {
    std::size_t size = 0;
    for (const TListItem& row : rows)
        for (const std::string& text : row.SubItems)
            size += text.size() + 1;
    return size + rows.size() * 2 + 128;
}

} // namespace

std::string TableText(const std::vector<std::string>& captions,
                      const std::vector<TListItem>& rows) {
    std::string out;
    out.reserve(TextSize(rows));
    AppendLine(out, captions);
    for (const TListItem& row : rows)
        AppendLine(out, row.SubItems);
    return out;
}

std::string TableText(const std::vector<std::string>& captions, const std::vector<TListItem>& rows,
                      const std::vector<int>& columns) {
    std::string out;
    out.reserve(TextSize(rows));
    AppendLine(out, captions);
    for (const TListItem& row : rows)
        AppendCells(out, row, columns);
    return out;
}

} // namespace quendry
