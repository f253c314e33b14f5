#include "support/TableExport.h"

#include "support/ExportFormats.h"

#include <algorithm>

namespace quendry {

namespace {

// A cell as it stands, after a "'" when a spreadsheet would read it as a formula.
void AppendCell(std::string& out, std::string_view cell) {
    if (LooksLikeAFormula(cell))
        out += '\'';
    out += cell;
}

} // namespace

void AppendTableLine(std::string& out, const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += ';';
        AppendCell(out, fields[i]);
    }
    out += "\r\n";
}

void AppendTableLine(std::string& out, const std::vector<std::string>& fields,
                     const std::vector<int>& columns) {
    bool first = true;
    for (const int column : columns) {
        if (!first)
            out += ';';
        first = false;
        const auto field = static_cast<std::size_t>(column - 1);
        if (column >= 1 && field < fields.size())
            AppendCell(out, fields[field]);
    }
    out += "\r\n";
}

std::string TableText(const std::vector<std::string>& captions, const std::vector<TListItem>& rows,
                      const std::vector<int>& columns) {
    std::size_t size = 0;
    for (const TListItem& row : rows)
        for (const std::string& text : row.SubItems)
            size += text.size() + 1;
    std::string out;
    // One byte per text for its separator, two per row for CRLF and 128 for the captions; a low
    // estimate only costs a regrowth.
    out.reserve(size + rows.size() * 2 + 128);
    AppendTableLine(out, captions);
    for (const TListItem& row : rows)
        AppendTableLine(out, row.SubItems, columns);
    return out;
}

std::string HeldTableText(const std::vector<std::string>& captions, const TTableRows& rows,
                          const std::vector<int>& columns) {
    std::string out;
    WriteHeldTableText(captions, rows, columns, [&out](std::string_view piece) {
        out += piece;
        return true;
    });
    return out;
}

void WriteHeldTableText(const std::vector<std::string>& captions, const TTableRows& rows,
                        const std::vector<int>& columns, const TWritePiece& write) {
    WriteHeldTableText(captions, rows, rows.Order(), columns, write);
}

void WriteHeldTableText(const std::vector<std::string>& captions, const TTableRows& rows,
                        const std::vector<std::uint32_t>& order, const std::vector<int>& columns,
                        const TWritePiece& write) {
    // A piece goes once it holds this much: large enough that writing costs little per
    // byte, small enough to stay in the cache.
    constexpr std::size_t PieceSize = 64 * 1024;
    std::string piece;
    piece.reserve(PieceSize + 4096);
    AppendTableLine(piece, captions);
    for (const std::uint32_t row : order) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0)
                piece += ';';
            AppendCell(piece, rows.Text(row, columns[i]));
        }
        piece += "\r\n";
        if (piece.size() >= PieceSize) {
            if (!write(piece))
                return;
            piece.clear();
        }
    }
    if (!piece.empty())
        write(piece);
}

namespace {

std::vector<int> ColumnsUpTo(std::size_t count) {
    std::vector<int> columns;
    for (std::size_t c = 1; c <= count; ++c)
        columns.push_back(static_cast<int>(c));
    return columns;
}

} // namespace

std::string TableText(const std::vector<std::string>& captions,
                      const std::vector<TListItem>& rows) {
    std::size_t count = 0;
    for (const TListItem& row : rows)
        count = std::max(count, row.SubItems.size());
    return TableText(captions, rows, ColumnsUpTo(count));
}

std::string HeldTableText(const std::vector<std::string>& captions, const TTableRows& rows) {
    std::size_t count = 0;
    // Cells counts the caption too, so 4 cells mean 3 sub-items.
    for (std::uint32_t row = 0; row < rows.Count(); ++row)
        count = std::max(count, static_cast<std::size_t>(std::max(rows.Cells(row) - 1, 0)));
    return HeldTableText(captions, rows, ColumnsUpTo(count));
}

} // namespace quendry
