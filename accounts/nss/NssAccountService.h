#pragma once
// The account service of a Linux machine: accounts as NSS sees them (files, SSSD, LDAP,
// winbind ...), login figures from lastlog2, wtmpdb, lastlog and wtmp. Each BeginRefresh takes one
// getpwent and one getgrent pass; every answer until the next comes from that pass.

#include "accounts/nss/SnapshotAccountService.h"

#include <memory>
#include <string>
#include <vector>

namespace quendry {

struct TNssAccountOptions {
    // This machine's own account files: only their names are read, to tell the
    // machine's accounts (local groups, domain = machine) from directory ones.
    std::string LocalPasswdPath = "/etc/passwd";
    std::string LocalGroupPath = "/etc/group";
    // Logon records; see LogonSources.h for which answers what.
    std::string Lastlog2Path = "/var/lib/lastlog/lastlog2.db";
    std::vector<std::string> WtmpdbPaths = {"/var/lib/wtmpdb/wtmp.db", "/var/log/wtmp.db"};
    std::string LastlogPath = "/var/log/lastlog";
    std::string WtmpPath = "/var/log/wtmp";
    std::string BtmpPath = "/var/log/btmp"; // failed logons
    int LogonBusyTimeoutMs = 3000;          // how long a refresh waits for a login writing them
    // UID_MIN, below which an account is a system account's.
    std::string LoginDefsPath = "/etc/login.defs";
};

// The accounts NSS enumerates, split into local and directory ones by the local files.
class TNssAccountSource final : public IAccountSource {
  public:
    explicit TNssAccountSource(TNssAccountOptions options) : options_(std::move(options)) {}
    std::unique_ptr<TRecordStore> Read(const TReadWatch& watch) override;
    // "Shadow entries: Permission denied" when they could not be read.
    std::string Status() const override { return status_; }
    std::uint32_t UidMin() const override { return uidMin_; }

  private:
    TNssAccountOptions options_;
    std::string status_;
    std::uint32_t uidMin_ = 1000;
};

class TNssAccountService final : public TSnapshotAccountService {
  public:
    explicit TNssAccountService(TNssAccountOptions options = {});
};

} // namespace quendry
