// The command line on any arguments (the input's bytes split at NUL bytes): it never
// throws, and what it reads is something the program can act on: a usage error says
// why, an export has a file that is no option's name unless joined to --export with "=",
// and every column number it hands on is one of the column table's.

#include "FuzzCheck.h"
#include "accounts/table/AccountColumns.h"
#include "app/cli/CommandLine.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace quendry;

namespace {

bool IsColumn(int column) {
    return column >= 1 && column < AccountColumnCount;
}

bool Joined(const std::vector<std::string>& arguments, const std::string& file) {
    return std::find(arguments.begin(), arguments.end(), "--export=" + file) != arguments.end();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments(1);
    for (std::size_t i = 0; i < size && arguments.size() <= 64; ++i) {
        if (data[i] == 0)
            arguments.emplace_back();
        else
            arguments.back() += static_cast<char>(data[i]);
    }

    const TCommandLine line = ParseCommandLine(arguments);
    const TCommandLine again = ParseCommandLine(arguments);
    FUZZ_CHECK(line.Mode == again.Mode && line.Message == again.Message);

    switch (line.Mode) {
    case TRunMode::UsageError:
        FUZZ_CHECK(!line.Message.empty());
        return 0;
    case TRunMode::Help:
        FUZZ_CHECK(line.Message.rfind("Usage: quendry", 0) == 0);
        return 0;
    case TRunMode::Version:
        return 0;
    case TRunMode::Export:
        FUZZ_CHECK(!line.ExportFile.empty());
        FUZZ_CHECK(line.ExportFile.rfind("--", 0) != 0 || Joined(arguments, line.ExportFile));
        break;
    case TRunMode::Window:
        FUZZ_CHECK(line.ExportFile.empty());
        break;
    }
    FUZZ_CHECK(line.Export.SortColumn == -1 || IsColumn(line.Export.SortColumn));
    FUZZ_CHECK(line.Export.Descending ? line.Export.SortColumn != -1 : true);
    FUZZ_CHECK(line.Columns == line.Export.Columns);
    std::vector<int> columns = line.Columns;
    FUZZ_CHECK(std::all_of(columns.begin(), columns.end(), IsColumn));
    std::sort(columns.begin(), columns.end());
    FUZZ_CHECK(std::adjacent_find(columns.begin(), columns.end()) == columns.end());
    if (line.Domain)
        FUZZ_CHECK(!line.Domain->Options.Realm.empty());
    return 0;
}
