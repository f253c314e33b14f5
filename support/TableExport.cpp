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

std::string HeldTableText(const std::vector<std::string>& captions, const TTableRows& rows) {
    // Sized first, so the text is made in one piece and never copied as it grows.
    std::size_t size = 128;
    for (std::uint32_t row = 0; row < rows.Count(); ++row) {
        size += 2;
        for (int column = 1; column < rows.Cells(row); ++column)
            size += rows.Text(row, column).size() + 1;
    }
    std::string out;
    out.reserve(size);
    AppendTableLine(out, captions);
    for (const std::uint32_t row : rows.Order()) {
        for (int column = 1; column < rows.Cells(row); ++column) {
            if (column > 1)
                out += ';';
            out += rows.Text(row, column);
        }
        out += "\r\n";
    }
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
    // A piece goes once it holds this much: large enough that writing costs little per
    // byte, small enough to stay in the cache.
    constexpr std::size_t PieceSize = 64 * 1024;
    std::string piece;
    piece.reserve(PieceSize + 4096);
    AppendTableLine(piece, captions);
    for (const std::uint32_t row : rows.Order()) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0)
                piece += ';';
            piece += rows.Text(row, columns[i]);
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

} // namespace quendry
