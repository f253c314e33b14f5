// The window on a large directory: start to a filled table, the sort keys made after it,
// header-click sorts with their repaints, the save, and the prepared-key sort against the
// comparison that reads every text again.
//
//   window_bench DIR START_EPOCH_SECONDS
// DIR holds the fixture of bench/directory (NSS files served by nss_wrapper, this
// machine's account files and login records). Prints "name: value" lines.

#include "accounts/nss/NssAccountService.h"
#include "accounts/table/AccountColumns.h"
#include "app/Main.h"
#include "support/MergeSort.h"
#include "support/RegionalFormats.h"
#include "support/TableSort.h"
#include "support/Tovrek_Routines.h"
#include "support/Tovrek_StrUtils.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <sys/resource.h>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

double EpochSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

template <typename F> double Median(int runs, F&& f) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
        times.push_back(f());
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: window_bench DIR START_EPOCH_SECONDS\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string dir = argv[1];
    const double started = std::atof(argv[2]);

    // The program's start-up, with the fixture's own account files and login records.
    quendry::InitMachineName();
    quendry::LoadRegionalFormats();
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    quendry::TNssAccountOptions options;
    options.LocalPasswdPath = dir + "/local_passwd";
    options.LocalGroupPath = dir + "/local_group";
    options.LastlogPath = dir + "/lastlog";
    options.WtmpPath = dir + "/wtmp";
    options.Lastlog2Path = dir + "/lastlog2.db";
    options.WtmpdbPaths = {dir + "/wtmp.db"};
    quendry::Twnd_qd_Main window([&options] {
        return std::make_unique<quendry::TAccounts>(
            std::make_unique<quendry::TNssAccountService>(options));
    });
    window.CentreOnScreen();
    window.show();
    // The window is there and its refresh has begun on the worker.
    std::printf("window_shown_seconds: %.3f\n", EpochSeconds() - started);
    // The accounts are read on the refresh worker: filled is when its last rows are in.
    const auto giveUp = Clock::now() + std::chrono::minutes(5);
    while (window.Refreshing() && Clock::now() < giveUp)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    if (window.Refreshing()) {
        std::fprintf(stderr, "window_bench: the refresh did not end within five minutes\n");
        return 1;
    }
    window.List->viewport()->repaint();
    QApplication::processEvents();
    const double filled = EpochSeconds();
    const int rowCount = window.Items().Count();
    std::printf("window_rows: %d\n", rowCount);
    std::printf("window_start_to_filled_table_seconds: %.3f\n", filled - started);
    // The peak so far, to tell the filling's share from the sort's and the save's.
    {
        struct rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        std::printf("window_peak_rss_when_filled_mb: %.1f\n",
                    static_cast<double>(usage.ru_maxrss) / 1024.0);
    }
    // A profile of the start alone stops here.
    if (std::getenv("QUENDRY_BENCH_START_ONLY"))
        return 0;

    // The keys of the most clicked columns are made on a thread once the table is filled;
    // the clicks below come after them. A click before they are ready waits for them.
    {
        const auto t0 = Clock::now();
        window.Items().Core().WaitForSortKeys();
        std::printf("window_sort_keys_ready_after_filled_seconds: %.3f\n", Seconds(t0));
    }
    // Header clicks, each with the repaint that follows it, and that repaint alone.
    const auto click = [&](const char* name, int column) {
        const auto t0 = Clock::now();
        window.ListColumnClick(column);
        const double sorted = Seconds(t0);
        window.List->viewport()->repaint();
        const double total = Seconds(t0);
        std::printf("window_sort_%s_seconds: %.3f\n", name, total);
        std::printf("window_sort_%s_repaint_seconds: %.3f\n", name, total - sorted);
    };
    click("last_logon", quendry::LastLogonColumn);
    click("last_logon_descending", quendry::LastLogonColumn);
    click("name", quendry::NameColumn);
    click("name_descending", quendry::NameColumn);
    // Back to a column sorted before: its keys are kept, the rows come in another order.
    click("last_logon_again", quendry::LastLogonColumn);
    // A column whose keys nothing made before: they are made at the click.
    click("sid_unprepared", quendry::SidColumn);
    {
        struct rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        std::printf("window_peak_rss_when_sorted_mb: %.1f\n",
                    static_cast<double>(usage.ru_maxrss) / 1024.0);
    }

    // The save against copying the same bytes.
    const std::filesystem::path tmp = std::filesystem::path(dir) / "bench.quendry";
    const std::filesystem::path copy = std::filesystem::path(dir) / "bench.copy";
    // Nine saves and copies each unless QUENDRY_BENCH_SAVE_RUNS asks for fewer (1M rows).
    const char* saveRuns = std::getenv("QUENDRY_BENCH_SAVE_RUNS");
    const int repeats = std::clamp(saveRuns ? std::atoi(saveRuns) : 9, 1, 9);
    const double save = Median(repeats, [&] {
        const auto t0 = Clock::now();
        window.SaveTable(QString::fromStdString(tmp.string()));
        return Seconds(t0);
    });
    // The other formats a save writes, once each; QUENDRY_BENCH_SAVES names a folder to
    // keep every save in (to compare two builds' files).
    const char* keep = std::getenv("QUENDRY_BENCH_SAVES");
    for (const auto& [format, name] : {std::pair{quendry::TExportFormat::Csv, "csv"},
                                       {quendry::TExportFormat::Json, "json"},
                                       {quendry::TExportFormat::Semicolon, "semicolon"}}) {
        const std::filesystem::path file =
            keep ? std::filesystem::path(keep) / (std::string("window.") + name)
                 : std::filesystem::path(dir) / "bench.format";
        const auto t0 = Clock::now();
        window.SaveTable(QString::fromStdString(file.string()), format);
        if (format != quendry::TExportFormat::Semicolon)
            std::printf("window_save_%s_seconds: %.3f\n", name, Seconds(t0));
    }
    // The window's own peak: before the copies below read the saved file into memory and
    // the comparison after them makes every row a TListItem.
    {
        struct rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        std::printf("window_peak_rss_mb: %.1f\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    }
    // A program's copy of the same bytes: read them all, write them to a new file.
    const double copied = Median(repeats, [&] {
        const auto t0 = Clock::now();
        std::ifstream in(tmp, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        std::ofstream out(copy, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        return Seconds(t0);
    });
    const double kernelCopy = Median(repeats, [&] {
        const auto t0 = Clock::now();
        std::filesystem::copy_file(tmp, copy, std::filesystem::copy_options::overwrite_existing);
        return Seconds(t0);
    });
    std::printf("window_save_bytes: %ju\n",
                static_cast<std::uintmax_t>(std::filesystem::file_size(tmp)));
    std::printf("window_save_seconds: %.3f\n", save);
    std::printf("copy_same_bytes_seconds: %.3f\n", copied);
    std::printf("kernel_copy_same_bytes_seconds: %.3f\n", kernelCopy);
    std::printf("save_vs_copy: %.2f\n", save / copied);
    std::printf("save_vs_kernel_copy: %.2f\n", save / kernelCopy);

    // The sort itself on the same rows: prepared keys (as a header click sorts) against
    // the row comparison that reads both texts every time; the two orders must be the same.
    quendry::TListModel& model = window.Items();
    const std::vector<quendry::TListItem>& rows = model.Items();
    double keyedTotal = 0, reparseTotal = 0;
    bool same = true;
    for (int column : {quendry::LastLogonColumn, quendry::NameColumn}) {
        std::vector<std::size_t> keyedOrder(rows.size()), reparseOrder(rows.size());
        std::iota(keyedOrder.begin(), keyedOrder.end(), std::size_t{0});
        std::iota(reparseOrder.begin(), reparseOrder.end(), std::size_t{0});

        auto t0 = Clock::now();
        const auto compareKeys = quendry::PrepareRowSort(
            rows, column, false, quendry::RegionalFormats, quendry::CurrentLocalYear());
        const double keysMade = Seconds(t0);
        quendry::MergeSort(keyedOrder.begin(), keyedOrder.end(), compareKeys);
        const double keyed = Seconds(t0);

        t0 = Clock::now();
        quendry::MergeSort(reparseOrder.begin(), reparseOrder.end(),
                           [&](std::size_t a, std::size_t b) {
                               return quendry::CompareListItems(&rows[a], &rows[b], column);
                           });
        const double reparse = Seconds(t0);

        same = same && keyedOrder == reparseOrder;
        keyedTotal += keyed;
        reparseTotal += reparse;
        const char* name = column == quendry::LastLogonColumn ? "last_logon" : "name";
        std::printf("sort_keyed_%s_seconds: %.3f\n", name, keyed);
        std::printf("sort_keyed_%s_key_build_seconds: %.3f\n", name, keysMade);
        std::printf("sort_reparse_%s_seconds: %.3f\n", name, reparse);
    }
    std::printf("sort_keyed_same_order_as_reparse: %s\n", same ? "yes" : "NO");
    std::printf("sort_keyed_vs_reparse_speedup: %.1f\n", reparseTotal / keyedTotal);

    return same ? 0 : 1;
}
