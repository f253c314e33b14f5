#pragma once
// The record service over a snapshot of a machine's accounts (AccountSnapshot.h), taken
// when a refresh begins, with logon figures read for each user list. Where the accounts
// and the figures come from is up to the sources it is given: NSS and the logon files
// on Linux. Names match exactly; a user's SID is S-1-22-1-<uid>, a group's S-1-22-2-<gid>.

#include "accounts/AccountSnapshot.h"
#include "accounts/RecordAccountService.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quendry {

// Reads the accounts afresh, one consistent snapshot per call.
class IAccountSource {
  public:
    virtual ~IAccountSource() = default;
    virtual std::unique_ptr<TAccountSnapshot> Read() = 0;
};

// Logon figures of users from whatever records the machine keeps.
class ILogonSource {
  public:
    virtual ~ILogonSource() = default;
    // One entry per user, in the order given, with the logon facts filled (the names and
    // texts are the account source's); users without records get zeros.
    virtual std::vector<TUserFacts> Read(std::span<const TSnapshotUser> users) = 0;
    // What the last Read could read and what not; empty when it has nothing to say.
    virtual std::string Status() const { return {}; }
};

class TSnapshotAccountService : public TRecordAccountService {
  public:
    TSnapshotAccountService(std::unique_ptr<IAccountSource> accounts,
                            std::unique_ptr<ILogonSource> logons);
    ~TSnapshotAccountService() override;
    TSnapshotAccountService(const TSnapshotAccountService&) = delete;
    TSnapshotAccountService& operator=(const TSnapshotAccountService&) = delete;

    // Drops the snapshot held and reads a new one. A call that comes before the first
    // BeginRefresh reads one as if it had been called.
    void BeginRefresh() override;

    std::string LogonStatus() const override { return logons_ ? logons_->Status() : std::string(); }

  protected:
    IRecordReading& Reading() override;

  private:
    std::unique_ptr<IAccountSource> accounts_;
    std::unique_ptr<ILogonSource> logons_;
    std::unique_ptr<IRecordReading> reading_;
};

// Domain part of a qualified directory name: "name@domain" -> "domain",
// "DOMAIN\name" -> "DOMAIN"; empty for an unqualified name.
std::string QualifiedNameDomain(const std::string& name);
// The name without its domain part.
std::string QualifiedNameAccount(const std::string& name);

} // namespace quendry
