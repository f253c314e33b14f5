// Writes the manual page with the list of sort columns taken from the column table: the
// line that is only the marker below becomes the captions and the index range.
//
//   quendry_manual_columns IN OUT

#include "accounts/table/AccountColumns.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const std::string Marker = ".\\\" The sort columns, written from the column table.";

// "Name", "Domain", ..., "Comment"; or its index from 1 (Name) to 9 (Comment).
std::string SortColumnsText() {
    using quendry::AccountColumnCount;
    using quendry::AccountColumns;
    std::string out;
    const int last = AccountColumnCount - 1;
    for (int i = 1; i <= last; ++i) {
        const std::string caption(AccountColumns[static_cast<std::size_t>(i)].Caption);
        // The last ends the list, the one before it is followed by "or".
        const std::string after = i == last ? ";" : (i == last - 1 ? "" : ",");
        if (caption.find(' ') != std::string::npos)
            out += ".RB \\(lq \"" + caption + "\" \\(rq" + after + "\n";
        else
            out += ".BR " + caption + (after.empty() ? "" : " " + after) + "\n";
        if (i == last - 1)
            out += "or\n";
    }
    out += "or its index from 1 (" + std::string(AccountColumns[1].Caption) + ") to " +
           std::to_string(last) + " (" +
           std::string(AccountColumns[static_cast<std::size_t>(last)].Caption) + ").\n";
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: quendry_manual_columns IN OUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "quendry_manual_columns: cannot read %s\n", argv[1]);
        return 1;
    }
    std::ostringstream page;
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
        if (line == Marker) {
            page << SortColumnsText();
            found = true;
        } else {
            page << line << '\n';
        }
    }
    if (!found) {
        std::fprintf(stderr, "quendry_manual_columns: %s lacks the sort-column marker\n", argv[1]);
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << page.str();
    out.close();
    if (!out) {
        std::fprintf(stderr, "quendry_manual_columns: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
