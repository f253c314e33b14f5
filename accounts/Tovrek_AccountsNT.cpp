#include "accounts/Tovrek_AccountsNT.h"

#include "accounts/logons/LogonDatabase.h"
#include "accounts/windows/Tovrek_NetAPI32.h"
#include "support/Tovrek_Routines.h"
#include "support/Utf8.h"

#include <array>
#include <unordered_set>

namespace quendry {

namespace {

constexpr std::size_t MaxServiceNameUnits = 255;

// UTF-16 units the text needs: two for a code point past U+FFFF, one for any other code
// point, and one for each byte that is not part of a well-formed sequence.
std::size_t Utf16Units(const std::string& text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8Decode(text, i);
        units += length == 4 ? 2 : 1;
        // A malformed byte has length 0; stepping over it alone keeps the loop from standing
        // still.
        i += length == 0 ? 1 : length;
    }
    return units;
}

// ERROR_MORE_DATA counts as success: the page holds valid entries and only says that others
// follow.
bool IsSuccess(std::uint32_t status) {
    return status == NERR_Success || status == ERROR_MORE_DATA;
}

// The resume handles one enumeration has been given. A handle met again (A, B, A, B, or
// back to the start) would lead round the same pages for ever: the page that gives it is
// taken as the last.
class TResumeTrail {
  public:
    bool Repeats(std::uint32_t handle) { return !seen_.insert(handle).second; }

  private:
    std::unordered_set<std::uint32_t> seen_{0};
};

// The enumeration loop shared by the three lists: every page's entries are added in order;
// a failure stops and keeps what earlier pages added; ERROR_MORE_DATA continues from the
// returned resume handle unless the page was empty or the handle was given before.
template <typename Fetch, typename AddEntry> void EnumeratePages(Fetch fetch, AddEntry add) {
    std::uint32_t resumeHandle = 0;
    TResumeTrail trail;
    for (;;) {
        auto page = fetch(resumeHandle);
        if (!IsSuccess(page.Status))
            return;
        for (auto& entry : page.Entries)
            add(entry);
        if (page.Status == NERR_Success || page.Entries.empty() || trail.Repeats(page.ResumeHandle))
            return;
        resumeHandle = page.ResumeHandle;
    }
}

template <typename Fetch> void CollectMembers(Fetch fetch, TStringList& list) {
    std::uint32_t resumeHandle = 0;
    TResumeTrail trail;
    for (;;) {
        auto page = fetch(resumeHandle);
        if (!IsSuccess(page.Status) || page.Entries.empty())
            return;
        for (auto& name : page.Entries)
            list.push_back(std::move(name));
        if (page.Status == NERR_Success || trail.Repeats(page.ResumeHandle))
            return;
        resumeHandle = page.ResumeHandle;
    }
}

// Takes a single page: there is no resume handle to go on with, so an ERROR_MORE_DATA page gives
// the names it has. On failure the list stays as it was.
void AppendIfAny(TNamePage page, TStringList& list) {
    if (!IsSuccess(page.Status))
        return;
    for (auto& name : page.Entries)
        list.push_back(std::move(name));
}

// Serves users and groups alike, and sets all five lookup fields, so a reused record keeps nothing
// of the account before it.
template <typename Info> void Store(const TAccountLookup& lookup, Info& info) {
    info.SID = lookup.SID;
    info.SIDType = lookup.SIDType;
    info.SubAuthorityCount = lookup.SubAuthorityCount;
    info.SIDLength = lookup.SIDLength;
    info.Domain = lookup.Domain;
}

// The pointer belongs to the list and is good only until the list is cleared; null means there is
// no such entry. An index of -1 becomes 4294967295 and fails the test.
template <typename Info> const Info* At(const TOwningStringList<Info>& list, int i) {
    // Compared as unsigned, so a negative index is out of range too.
    const auto index = static_cast<std::uint32_t>(i);
    return index < list.Count() ? list[index].Obj.get() : nullptr;
}

} // namespace

std::string SIDTypeName(std::uint32_t nameUse) {
    static const std::array<const char*, 9> names = {
        "SidTypeUser",    "SidTypeGroup",          "SidTypeDomain",
        "SidTypeAlias",   "SidTypeWellKnownGroup", "SidTypeDeletedAccount",
        "SidTypeInvalid", "SidTypeUnknown",        "SidTypeComputer",
    };
    // The codes start at 1: 1 gives "SidTypeUser", 9 gives "SidTypeComputer", and 0 or 10 give an
    // empty text.
    if (nameUse < 1 || nameUse > names.size())
        return {};
    return names[nameUse - 1];
}

// Returns a reference to its argument or to a static empty text, so the argument must outlive the
// use of the result.
const std::string& ServiceName(const std::string& name) {
    // Longer names are passed as the empty text, never shortened: a shortened name could
    // name another account.
    static const std::string none;
    if (name.size() <= MaxServiceNameUnits)
        return name; // every byte is at most one unit
    // The limit is in UTF-16 units, not bytes: 200 two-byte letters take 400 bytes but 200 units
    // and pass, while 256 ASCII letters do not.
    return Utf16Units(name) > MaxServiceNameUnits ? none : name;
}

TAccounts::TAccounts(std::unique_ptr<IAccountService> service) : service_(std::move(service)) {
    // The result is not examined: the service reaches the system on its own.
    LoadNetAPI();
}

TAccounts::~TAccounts() {
    users_.Clear();
    localGroups_.Clear();
    globalGroups_.Clear();
}

void TAccounts::BeginRefresh() {
    if (service_)
        service_->BeginRefresh();
}

void TAccounts::EndRefresh() {
    if (service_)
        service_->EndRefresh();
}

void TAccounts::RefreshUsers() {
    EnumerateUsers(Machine);
}

void TAccounts::RefreshLocalGroups() {
    EnumerateLocalGroups(Machine);
}

void TAccounts::RefreshGlobalGroups() {
    EnumerateGlobalGroups(Machine);
}

std::string TAccounts::LogonStatus() const {
    return service_ ? service_->LogonStatus() : std::string();
}

std::string TAccounts::LogonWarning() const {
    return service_ ? service_->LogonWarning() : std::string();
}

void TAccounts::SetFindingOptions(const TFindingOptions& options) {
    if (service_)
        service_->SetFindingOptions(options);
}

std::string TAccounts::FindingsStatus() const {
    return service_ ? service_->FindingsStatus() : std::string();
}

std::string TAccounts::FindingsCounts() const {
    return service_ ? service_->FindingsCounts() : std::string();
}

std::string TAccounts::Unread() const {
    return service_ ? service_->Unread() : std::string();
}

void TAccounts::EnumerateUsers(const std::string& machine) {
    // The count only reserves room. In the paged case it is the size of the first page, so the
    // list may still grow past it.
    VisitUsers(
        machine, [this](std::size_t count) { users_.Reserve(count); },
        [this](TUserInfo& user) {
            // Moves the user out of the record that VisitUsers reuses; the next user fills it
            // again.
            auto info = std::make_unique<TUserInfo>(std::move(user));
            // Copied before the call, because info gives up its ownership in the same argument
            // list.
            std::string key = info->Name;
            users_.Add(std::move(key), std::move(info));
        });
}

// Gives visit one user at a time in a record that is reused, so visit must copy or move out what
// it wants to keep. The held user list is emptied even when visit stores nothing, and pointers
// from UserAt end with it.
void TAccounts::VisitUsers(const std::string& machine,
                           const std::function<void(std::size_t)>& answered,
                           const std::function<void(TUserInfo&)>& visit) {
    users_.Clear();
    if (!service_) {
        // The caller still hears a count, so it need not treat a missing service as a special
        // case.
        answered(0);
        return;
    }
    TUserInfo info;
    // The entry's texts change places with the last user's, so that neither side makes
    // a text anew when the service reuses its entry.
    const auto take = [&](TUserEntry& entry) {
        info.Name.swap(entry.Name);
        std::swap(info.Facts, entry.Facts);
        TUserFacts& facts = info.Facts;
        // A time no date can show (negative, beyond year 9999) is a damaged record:
        // unknown, never wrapped into some other date.
        facts.LastLogonKnown = facts.LastLogonKnown && LogonSecondsInRange(facts.LastLogon);
        // Zeroed with the flag, so a refused value cannot show up through a reader that skips the
        // flag.
        if (!facts.LastLogonKnown)
            facts.LastLogon = 0;
        // A logoff time is kept only if the number of logons is known and the time is in range; it
        // does not depend on the last logon being known.
        if (!facts.NumLogonsKnown || !LogonSecondsInRange(facts.LastLogoff))
            facts.LastLogoff = 0;
        // Needs the swap above: only then does info.Name hold this user's name.
        Store(LookupAccount(machine, info.Name, TAccountKind::User), info);
        visit(info);
    };
    // True means the service has handed over the users itself; false leads to the paged calls
    // below.
    if (service_->VisitUserEntries(answered, take))
        return;
    bool first = true;
    EnumeratePages(
        [&](std::uint32_t resume) {
            TUserPage page = service_->UserEnum(resume);
            // Reports the count once, before the first user is visited. A first page that failed
            // is reported too, with the entries it holds, though none of them is visited.
            if (first) {
                first = false;
                answered(page.Entries.size());
            }
            return page;
        },
        take);
}

namespace {

template <typename Fetch>
void EnumerateGroups(TAccounts& accounts, TOwningStringList<TGroupInfo>& list,
                     const std::string& machine, TAccountKind kind, Fetch fetch) {
    EnumeratePages(fetch, [&](TGroupEntry& entry) {
        auto info = std::make_unique<TGroupInfo>();
        info->Name = std::move(entry.Name);
        info->Comment = std::move(entry.Comment);
        info->Facts = std::move(entry.Facts);
        Store(accounts.LookupAccount(machine, info->Name, kind), *info);
        std::string key = info->Name;
        list.Add(std::move(key), std::move(info));
    });
}

} // namespace

void TAccounts::EnumerateLocalGroups(const std::string& machine) {
    // Cleared before the service is checked, so an old list never outlasts a new request.
    localGroups_.Clear();
    if (!service_)
        return;
    EnumerateGroups(*this, localGroups_, machine, TAccountKind::LocalGroup,
                    [&](std::uint32_t resume) { return service_->LocalGroupEnum(resume); });
}

void TAccounts::EnumerateGlobalGroups(const std::string& machine) {
    globalGroups_.Clear();
    if (!service_)
        return;
    EnumerateGroups(*this, globalGroups_, machine, TAccountKind::GlobalGroup,
                    [&](std::uint32_t resume) { return service_->GlobalGroupEnum(resume); });
}

int TAccounts::UserCount() const {
    return static_cast<int>(users_.Count());
}

int TAccounts::LocalGroupCount() const {
    return static_cast<int>(localGroups_.Count());
}

int TAccounts::GlobalGroupCount() const {
    return static_cast<int>(globalGroups_.Count());
}

const TUserInfo* TAccounts::UserAt(int i) const {
    return At(users_, i);
}

const TGroupInfo* TAccounts::LocalGroupAt(int i) const {
    return At(localGroups_, i);
}

const TGroupInfo* TAccounts::GlobalGroupAt(int i) const {
    return At(globalGroups_, i);
}

void TAccounts::GetUserLocalGroups(const std::string& machine, const std::string& user,
                                   TStringList& list) {
    // Cleared first, so that a failed query leaves an empty list and not the groups of the user
    // asked for before.
    list.clear();
    if (service_)
        AppendIfAny(service_->UserGetLocalGroups(ServiceName(machine), ServiceName(user)), list);
}

void TAccounts::GetUserGlobalGroups(const std::string& machine, const std::string& user,
                                    TStringList& list) {
    list.clear();
    if (service_)
        AppendIfAny(service_->UserGetGlobalGroups(ServiceName(machine), ServiceName(user)), list);
}

void TAccounts::GetLocalGroupMembers(const std::string& machine, const std::string& group,
                                     TStringList& list) {
    list.clear();
    if (!service_)
        return;
    // Both references stay good for all pages as long as the caller keeps its strings unchanged; a
    // name over the limit goes to the service as empty text.
    const std::string& server = ServiceName(machine);
    const std::string& name = ServiceName(group);
    CollectMembers(
        [&](std::uint32_t resume) { return service_->LocalGroupGetMembers(server, name, resume); },
        list);
}

void TAccounts::GetGlobalGroupMembers(const std::string& machine, const std::string& group,
                                      TStringList& list) {
    list.clear();
    if (!service_)
        return;
    const std::string& server = ServiceName(machine);
    const std::string& name = ServiceName(group);
    CollectMembers(
        [&](std::uint32_t resume) { return service_->GlobalGroupGetUsers(server, name, resume); },
        list);
}

// Reports failure inside the result and not by a separate flag, so one record can be stored and
// shown either way.
TAccountLookup TAccounts::LookupAccount(const std::string& machine, const std::string& name,
                                        TAccountKind kind) {
    TAccountLookup out;
    if (!service_)
        return out;
    const TLookupResult result = service_->LookupAccountName(machine, name, kind);
    // The name-use code is taken as the service wrote it, on failure too.
    out.SIDType = result.NameUse;
    if (!result.Ok) {
        // On failure the SID field holds the system's error text, so it must not be parsed as a
        // SID; count, length and domain keep their defaults.
        out.SID = SystemErrorText(result.Error);
        return out;
    }
    out.SID = SIDToText(result.Sid);
    out.SubAuthorityCount = GetSidSubAuthorityCount(result.Sid);
    // The length is in bytes: a SID with two sub-authorities gives 8 + 4 * 2 = 16.
    out.SIDLength = static_cast<std::int32_t>(GetLengthSid(result.Sid));
    out.Domain = result.Domain;
    return out;
}

} // namespace quendry
