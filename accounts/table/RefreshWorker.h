#pragma once
// A refresh of the account table on a thread of its own, for a service with a refresh
// control (a directory, which may take long to log on to and read). Start reads and fills
// the table on the thread, Drain hands what has arrived to the caller's thread (the rows
// once they are all made), Stop cancels and waits. The window drains it from a timer;
// nothing here knows of a window.

#include "accounts/Tovrek_AccountsNT.h"
#include "accounts/table/AccountExport.h"
#include "accounts/table/AccountTable.h"
#include "accounts/table/Compare.h"
#include "accounts/table/HeldExportRows.h"
#include "accounts/table/RefreshControl.h"
#include "support/RegionalFormats.h"
#include "support/TableRows.h"
#include "support/Tovrek_CtrlRtns.h"

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quendry {

// One step of the table's filling, in the order the thread made it: a kind begins (the
// users begin a new table) or ends with its count. The rows come whole with the end.
struct TRefreshStep {
    enum class TWhat : unsigned char { Begin, End } What;
    TAccountKind Kind = TAccountKind::User;
    int Count = 0;
};

// The rows a refresh made, held as the window keeps them, and what a save in another
// format writes of each, by row number (none when the worker was told not to keep it).
struct TRefreshedTable {
    TTableRows Rows;
    THeldExportRows Export;
};

// What one Drain hands over.
struct TRefreshDelivery {
    std::vector<TRefreshStep> Steps;
    // The service's latest status text, when it changed since the last drain.
    std::optional<std::string> Progress;
    // The refresh has ended and its thread is gone; Error says why when it failed.
    bool Done = false;
    std::optional<std::string> Error;
    // With Done, once the users had begun: every row made, also those of a refresh that
    // failed half way. Handed over in one piece, so the rows are never copied on the way.
    std::unique_ptr<TRefreshedTable> Table;
};

class TRefreshWorker {
  public:
    TRefreshWorker() = default;
    ~TRefreshWorker() { Stop(); }
    TRefreshWorker(const TRefreshWorker&) = delete;
    TRefreshWorker& operator=(const TRefreshWorker&) = delete;

    // Refreshes accounts and fills the table on a new thread. accounts must have a refresh
    // control and outlive the refresh: until a Drain says Done, or Stop returns. The
    // thread gets its own copies of the machine name and the formats, which the caller's
    // thread may change meanwhile. Nothing happens while a refresh is running.
    // With a comparison, each row comes with its Change cell (see TComparingSink); the
    // comparison must outlive the refresh too and is used only by its thread meanwhile.
    void Start(TAccounts& accounts, std::string machine, TRegionalFormats formats,
               TAccountComparison* comparison = nullptr, bool changedOnly = false);

    // Whether the refreshes started from now on keep what a save in CSV or JSON writes of
    // each row (TRefreshedTable::Export); a window that saves only its shown texts spares
    // the worker that work and the room. Kept unless told otherwise.
    void KeepExportRows(bool keep) { keepExport_ = keep; }

    // A refresh is running, or has ended and not yet been drained.
    bool Running() const { return thread_.joinable(); }

    // Takes every step made since the last drain. Once the refresh has ended, also waits
    // for its thread (which is then finishing) and says Done, once.
    TRefreshDelivery Drain();

    // Cancels a running refresh and waits for its thread, which a cancel ends within a
    // fraction of a second; what it made and did not hand over is dropped. Safe to call
    // at any time, also before Start.
    void Stop();

    struct TQueue;

  private:
    void Finish();

    std::shared_ptr<TQueue> queue_;
    IRefreshControl* control_ = nullptr;
    bool keepExport_ = true;
    std::thread thread_;
};

} // namespace quendry
