// The parts of --compare apart from the listing of today's accounts: reading an earlier
// export back, the matching index over it, and a pass that matches every account with
// itself, as a listing in which nothing changed would; then the file's text read into
// accounts by the reader's own scanner and by the JSON library alone, taking turns, the
// file already in memory. Prints "name: value" lines.
//   compare_reader_bench FILE [RUNS]

#include "accounts/table/Compare.h"
#include "accounts/table/ExportReader.h"
#include "support/ReadFile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace quendry;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: compare_reader_bench FILE [RUNS]\n");
        return 2;
    }
    const std::string path = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::vector<double> reads, indexes, passes;
    std::size_t accounts = 0, changed = 0;
    for (int run = 0; run < runs; ++run) {
        try {
            auto start = Clock::now();
            TAccountExportFile file = ReadAccountExportFile(path, "", "", true);
            reads.push_back(SecondsSince(start));
            // The pass below reads the accounts while the comparison holds its own copy.
            const TAccountExportFile today = file;
            start = Clock::now();
            TAccountComparison comparison(std::move(file));
            indexes.push_back(SecondsSince(start));
            start = Clock::now();
            comparison.Begin();
            TChanges changes;
            changed = 0;
            for (const TExportedAccount& account : today.Accounts) {
                comparison.Compare(ViewOf(account), changes);
                changed += changes.empty() ? 0 : 1;
            }
            changed += comparison.Unmatched().size();
            passes.push_back(SecondsSince(start));
            accounts = today.Accounts.size();
        } catch (const TExportReadError& e) {
            std::fprintf(stderr, "compare_reader_bench: %s\n", e.what());
            return 1;
        }
    }
    const TReadFileResult bytes = ReadBoundedFile(path, MaxExportFileBytes);
    if (!bytes.Ok) {
        std::fprintf(stderr, "compare_reader_bench: %s: %s\n", path.c_str(), bytes.Error.c_str());
        return 1;
    }
    std::vector<double> scanned, parsed;
    for (int run = 0; run < runs; ++run) {
        auto start = Clock::now();
        const std::size_t own = ReadAccountExport(bytes.Bytes).Accounts.size();
        scanned.push_back(SecondsSince(start));
        start = Clock::now();
        const std::size_t library =
            ReadAccountExport(bytes.Bytes, TExportParser::Library).Accounts.size();
        parsed.push_back(SecondsSince(start));
        if (own != library) {
            std::fprintf(stderr, "compare_reader_bench: %zu accounts, the library %zu\n", own,
                         library);
            return 1;
        }
    }
    std::printf("compare_reader_runs: %d\n", runs);
    std::printf("compare_reader_accounts: %zu\n", accounts);
    std::printf("compare_reader_changed: %zu\n", changed);
    std::printf("compare_reader_read_seconds: %.3f\n", Median(reads));
    std::printf("compare_reader_index_seconds: %.3f\n", Median(indexes));
    std::printf("compare_reader_pass_seconds: %.3f\n", Median(passes));
    std::printf("compare_reader_text_scanner_seconds: %.3f\n", Median(scanned));
    std::printf("compare_reader_text_library_seconds: %.3f\n", Median(parsed));
    return 0;
}
