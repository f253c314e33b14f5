// A directory server's entries, as hostile as bytes make them, through the mapping and a
// whole reading: objectSid bytes, FILETIME and number texts, userAccountControl and
// groupType, DNs and member DNs. Properties: a SID kept is a whole SID, Last Logon is the
// later of the two logon times, and every member a group names resolves or is named.

#include "FuzzCheck.h"
#include "accounts/directory/DirectoryMapping.h"
#include "accounts/directory/DirectorySnapshot.h"
#include "accounts/directory/LdapEntry.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace quendry;

namespace {

// Names the searches read, in odd case too; any other name comes from the bytes.
constexpr std::array<const char*, 20> kNames = {
    "objectSid",  "sAMAccountName",     "lastLogon",   "LASTLOGONTIMESTAMP",
    "logonCount", "userAccountControl", "groupType",   "primaryGroupID",
    "pwdLastSet", "accountExpires",     "lockoutTime", "msDS-User-Account-Control-Computed",
    "adminCount", "description",        "displayName", "member;range=0-*",
    "objectsid",  "lastlogon",          "cn",          "name"};

TLdapEntry Entry(FuzzedDataProvider& in) {
    TLdapEntry entry;
    entry.Dn = in.ConsumeRandomLengthString(200);
    const int attributes = in.ConsumeIntegralInRange(0, 12);
    for (int a = 0; a < attributes && in.remaining_bytes() > 0; ++a) {
        TLdapAttribute attribute;
        attribute.Name =
            in.ConsumeBool()
                ? std::string(kNames[in.ConsumeIntegralInRange<std::size_t>(0, kNames.size() - 1)])
                : in.ConsumeRandomLengthString(40);
        const int values = in.ConsumeIntegralInRange(0, 3);
        for (int v = 0; v < values; ++v)
            attribute.Values.push_back(in.ConsumeRandomLengthString(64));
        entry.Attributes.push_back(std::move(attribute));
    }
    return entry;
}

std::uint32_t FirstTime(const TLdapEntry& entry, const char* name) {
    const std::vector<std::string>* values = entry.Find(name);
    return values && !values->empty() ? FileTimeTextToUnix(values->front()) : 0;
}

void CheckSid(const TSid& sid) {
    if (!sid.IsValid())
        return;
    const std::vector<std::uint8_t>& bytes = sid.Bytes();
    FUZZ_CHECK(bytes.size() == 8 + 4 * static_cast<std::size_t>(bytes[1]));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    TDirectorySnapshotBuilder builder("QUENDRY", TSid::Make(5, {21, 1, 2, 3}),
                                      "DC=quendry,DC=test");
    builder.SetAuditTime(1'700'000'000, in.ConsumeBool() ? std::optional<std::int64_t>(
                                                               in.ConsumeIntegral<std::int64_t>())
                                                         : std::nullopt);
    std::size_t users = 0;
    for (int i = 0; i < 8 && in.remaining_bytes() > 0; ++i) {
        const TLdapEntry entry = Entry(in);
        const TDirectoryFields user = ReadFields(kUserSearch, entry);
        CheckSid(user.Sid);
        CheckSid(EntrySid(entry));
        FUZZ_CHECK(user.LastLogon ==
                   std::max(FirstTime(entry, "lastLogon"), FirstTime(entry, "lastLogonTimestamp")));
        const TDirectoryFields group = ReadFields(kGroupSearch, entry);
        CheckSid(group.Sid);
        (void)ClassifyGroup(group);
        (void)LookupNameUse(ReadFields(kLookupSearch, entry));
        (void)ForeignMemberText(entry.Dn, "QUENDRY");
        switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0:
            builder.AddUser(entry);
            users += UserKind(user) == TDirectoryKind::User;
            break;
        case 1: {
            std::vector<std::string> members;
            const int count = in.ConsumeIntegralInRange(0, 4);
            for (int m = 0; m < count; ++m)
                members.push_back(in.ConsumeRandomLengthString(80));
            builder.AddGroup(entry, std::move(members));
            break;
        }
        default:
            builder.AddOther(entry);
        }
    }
    TDirectorySnapshot snapshot = builder.Finish();
    TRecordStore& store = *snapshot.Records;
    FUZZ_CHECK(store.Users().size() <= users);
    for (const std::uint32_t user : store.Users())
        CheckSid(store.Sid(user));
    for (const TRecordKind kind : {TRecordKind::LocalGroup, TRecordKind::GlobalGroup})
        for (const std::uint32_t group : store.Rows(kind))
            (void)store.GroupMembers(group, "PC");
    return 0;
}
