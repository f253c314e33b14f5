#pragma once
// How NSS's accounts become records (RecordStore.h): every user, every group with the
// names it lists, and the names this machine's own account files define, which make a
// group local and give a user the machine as its domain. Names match exactly (a
// backslash is part of a name: winbind's "EXAMPLE\erin" is a user); a user is in its
// primary group and the groups that list its name, groups of one kind that share a name
// answer as one; a user's SID is S-1-22-1-<uid>, a group's S-1-22-2-<gid>.

#include "accounts/RecordStore.h"
#include "accounts/nss/Gecos.h"
#include "accounts/nss/HomeDirectory.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quendry {

// Fills a store in three steps, in this order: every user (AddUser); every group, each
// followed by the names it lists (AddGroup, AddMember); the names this machine's own
// account files define (AddLocalUserName, AddLocalGroupName). Then Build.
class TNssMapping {
  public:
    TNssMapping();

    // audit: the user's status, password and expiry as its shadow entry gave them
    // (unknown without one); Build adds what makes it privileged and names its primary
    // group. security: what the findings read of the user (the uid and gid are taken
    // from here).
    void AddUser(std::string_view name, std::string_view gecos, std::uint32_t uid,
                 std::uint32_t gid, std::string_view home = {}, std::string_view shell = {},
                 const TAccountAudit& audit = {}, const TSecurityFacts& security = {});
    void AddGroup(std::string_view name, std::uint32_t gid);
    // A name the group added last lists.
    void AddMember(std::string_view name);
    // The names the group added last lists, as many AddMember calls.
    void AddMembers(std::span<const std::string_view> names);
    void AddLocalUserName(std::string_view name);
    void AddLocalGroupName(std::string_view name);
    // Whether each user's home exists, in the order the users were added, as a check that
    // ran beside the listing found; Build puts the known answers in the users' facts.
    void SetHomes(std::vector<THomeAnswer> homes);

    std::unique_ptr<TRecordStore> Build();

  private:
    TRecordStoreBuilder store_;
    std::vector<std::uint32_t> userGids_;
    std::vector<THomeAnswer> homes_;
    TGecos gecos_;               // the last user's, its texts' room kept for the next
    std::string_view lastShell_; // the last user's shell, as kept
    std::uint32_t lastGroup_ = TRecordStore::kNone;
    // The administrative groups (sudo, wheel, admin, root): the member texts they list,
    // with the privileges they give.
    std::uint16_t lastGroupPrivilege_ = 0;
    std::unordered_map<std::string, std::uint16_t> privilegedMembers_;
    struct THash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    using TNames = std::unordered_set<std::string, THash, std::equal_to<>>;
    TNames localGroupNames_;
    std::vector<unsigned char> localPrincipal_; // principal -> named in the local passwd file
};

// The plain records a store can be built from in one call (tests, small sources).
struct TUserRecord {
    std::string Name;
    std::string Gecos;
    std::uint32_t Uid = 0;
    std::uint32_t Gid = 0;
    std::string Home = {};
    std::string Shell = {};
};

struct TGroupRecord {
    std::string Name;
    std::uint32_t Gid = 0;
    std::vector<std::string> Members;
};

std::unique_ptr<TRecordStore> BuildNssRecords(const std::vector<TUserRecord>& users,
                                              const std::vector<TGroupRecord>& groups,
                                              const std::vector<std::string>& localUserNames,
                                              const std::vector<std::string>& localGroupNames);

// Domain part of a qualified directory name: "name@domain" -> "domain",
// "DOMAIN\name" -> "DOMAIN"; empty for an unqualified name.
std::string QualifiedNameDomain(const std::string& name);
// The name without its domain part.
std::string QualifiedNameAccount(const std::string& name);

} // namespace quendry
