#pragma once
// The record service over a store of a machine's accounts, read afresh when a refresh
// begins, with logon figures read for each user list. Where the accounts and the figures
// come from is up to the sources it is given: NSS (NssMapping.h) and the logon files on
// Linux.

#include "accounts/RecordAccountService.h"
#include "accounts/logons/LogonSources.h"
#include "accounts/nss/NssMapping.h"
#include "accounts/table/RefreshControl.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quendry {

// What a source's reading tells its caller as it goes, and whether it is asked to stop.
// A slow NSS backend (SSSD, LDAP with enumeration) can take many seconds; the window reads
// on a worker and shows how far it is.
class TReadWatch {
  public:
    TReadWatch() = default;
    TReadWatch(std::function<void(const std::string&)> progress, const std::atomic<bool>* cancel)
        : progress_(std::move(progress)), cancel_(cancel) {}
    // Called for each entry read, count being how many of its kind ("users") are read so
    // far: every so many it says so, and it throws a cancelled service error once the
    // caller asked the read to stop.
    void Entry(std::string_view what, std::size_t count) const;
    // Throws the cancelled service error when the caller asked the read to stop.
    void CheckCancel() const;

  private:
    std::function<void(const std::string&)> progress_;
    const std::atomic<bool>* cancel_ = nullptr;
};

// Reads the accounts afresh, one consistent store per call.
class IAccountSource {
  public:
    virtual ~IAccountSource() = default;
    virtual std::unique_ptr<TRecordStore> Read(const TReadWatch& watch) = 0;
    // What the last Read could not read, for the status bar; empty when all was read.
    virtual std::string Status() const { return {}; }
    // UID_MIN of the machine the last Read read (login.defs).
    virtual std::uint32_t UidMin() const { return 1000; }
};

// Logon figures of users from whatever records the machine keeps.
class ILogonSource {
  public:
    virtual ~ILogonSource() = default;
    // One entry per user, in the order given, with the logon facts filled (the names and
    // texts are the account source's); users without records get zeros.
    virtual TLogonFactsTable Read(std::span<const TLogonUser> users) = 0;
    // The same, where `names` indexes the users' names and each user's Slot is its number
    // there: a source that keeps figures per name need not index them again.
    virtual TLogonFactsTable ReadIndexed(std::span<const TLogonUser> users,
                                         const TNameIndex& names) {
        (void)names;
        return Read(users);
    }
    // What the last Read could read and what not; empty when it has nothing to say.
    virtual std::string Status() const { return {}; }
    // Empty when every source of the last Read that exists was read; otherwise where the
    // figures come from, as a finding quotes it ("in the logon records that could be read").
    virtual std::string Incomplete() const { return {}; }
    // Only what the last Read could not read; empty when it read every record it found.
    virtual std::string Unread() const { return {}; }
};

// Its refresh may run on a worker (RefreshControl): the reading reports how many accounts
// it has read and ends soon after a cancel.
class TSnapshotAccountService : public TRecordAccountService, public IRefreshControl {
  public:
    TSnapshotAccountService(std::unique_ptr<IAccountSource> accounts,
                            std::unique_ptr<ILogonSource> logons);
    ~TSnapshotAccountService() override;
    TSnapshotAccountService(const TSnapshotAccountService&) = delete;
    TSnapshotAccountService& operator=(const TSnapshotAccountService&) = delete;

    // Drops the store held and reads a new one. A call that comes before the first
    // BeginRefresh reads one as if it had been called.
    void BeginRefresh() override;
    // Drops the store: the rows hold what the table shows.
    void EndRefresh() override;

    // The logon records' status, then what the accounts' source could not read.
    std::string LogonStatus() const override;
    std::string Unread() const override;

    IRefreshControl* RefreshControl() override { return this; }
    void SetProgress(std::function<void(const std::string& text)> progress) override;
    void Cancel() override;
    std::string ReadingText() const override { return "Reading the accounts..."; }

  protected:
    TRecordStore& Store() override;
    // The logon figures, read for each user listing and held only while it lasts.
    void ReadUserFacts(std::span<const std::uint32_t> users) override;
    void AddUserFacts(std::size_t listed, TUserEntry& entry) override;
    void EndUserFacts() override;
    // The figures are read whole before the listing: adding them only reads.
    bool AddsUserFactsConcurrently() const override { return true; }
    void AdjustFindingContext(TFindingContext& context) const override;

  private:
    std::unique_ptr<IAccountSource> accounts_;
    std::unique_ptr<ILogonSource> logons_;
    std::unique_ptr<TRecordStore> store_;
    TLogonFactsTable logonFacts_; // of the listing under way
    std::function<void(const std::string&)> progress_;
    std::atomic<bool> cancel_{false};
};

} // namespace quendry
