#pragma once
// A scripted account service for tests: answers come from queues the test fills, and every
// call is logged with its arguments.
//
// Usage:
//   auto service = std::make_unique<quendry::testing::ScriptedAccountService>();
//   auto& script = *service;                  // keep a reference before handing it over
//   script.QueueUsers({quendry::ERROR_MORE_DATA, {ScriptedAccountService::User("alice")}, 7});
//   script.QueueUsers({quendry::NERR_Success, {ScriptedAccountService::User("bob")}, 0});
//   script.SetAccount("alice", TAccountKind::User, TSid::Make(22, {1, 1000}), SidTypeUser, "PC");
//   quendry::TAccounts accounts(std::move(service));
//   accounts.RefreshUsers();
//   EXPECT_EQ(script.CallsOf(ScriptedCall::UserEnum)[1].ResumeHandle, 7u);
//
// Paged calls: each call takes the next queued page of its kind. The membership calls first
// look for a page queued for that exact name (QueueXxxFor), then for one queued for any name.
// Once the queues are used up, a call gets its standing answer (StandXxx), given as often as
// asked: use those for a machine that stays the same over several refreshes (a window test
// pressing Refresh twice), and keep them final (NERR_Success), or a MORE_DATA loop never
// ends. Without either the call answers the SetExhausted status (by default success with no
// entries), so a forgotten script ends a loop instead of hanging it.
//
// Lookups: answered by (name, kind). An unknown pair answers the SetUnknownLookup result (by
// default a failure with ERROR_NONE_MAPPED and name-use 0, as a service that does not know
// the name).

#include "accounts/AccountService.h"
#include "support/Tovrek_Routines.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quendry::testing {

enum class ScriptedCall {
    BeginRefresh,
    UserEnum,
    LocalGroupEnum,
    GlobalGroupEnum,
    UserGetLocalGroups,
    UserGetGlobalGroups,
    LocalGroupGetMembers,
    GlobalGroupGetUsers,
    LookupAccountName,
};

// One logged call. Fields a call does not take stay empty (Machine, Name), 0
// (ResumeHandle) or User (Kind).
struct ScriptedCallRecord {
    ScriptedCall Call = ScriptedCall::UserEnum;
    std::string Machine;
    std::string Name;
    std::uint32_t ResumeHandle = 0;
    TAccountKind Kind = TAccountKind::User;
};

class ScriptedAccountService : public IAccountService {
  public:
    // --- Building entries -------------------------------------------------------------

    static TUserEntry User(std::string name, std::string fullName = {}, std::string comment = {},
                           std::uint32_t lastLogon = 0, std::uint32_t numLogons = 0,
                           std::uint32_t lastLogoff = 0) {
        TUserEntry e;
        e.Name = std::move(name);
        e.Facts.FullName = std::move(fullName);
        e.Facts.Comment = std::move(comment);
        e.Facts.LastLogon = lastLogon;
        e.Facts.NumLogons = numLogons;
        e.Facts.LastLogoff = lastLogoff;
        return e;
    }

    static TGroupEntry Group(std::string name, std::string comment = {}) {
        TGroupEntry e;
        e.Name = std::move(name);
        e.Comment = std::move(comment);
        return e;
    }

    // A one-page answer with every entry and success.
    template <typename Entry> static TPage<Entry> AllIn(std::vector<Entry> entries) {
        TPage<Entry> page;
        page.Status = NERR_Success;
        page.Entries = std::move(entries);
        return page;
    }

    // --- Scripting paged calls --------------------------------------------------------

    void QueueUsers(TUserPage page) { users_.push_back(std::move(page)); }
    void QueueLocalGroups(TGroupPage page) { localGroups_.push_back(std::move(page)); }
    void QueueGlobalGroups(TGroupPage page) { globalGroups_.push_back(std::move(page)); }

    // For any name.
    void QueueUserLocalGroups(TNamePage page) { Queue(ScriptedCall::UserGetLocalGroups, {}, page); }
    void QueueUserGlobalGroups(TNamePage page) {
        Queue(ScriptedCall::UserGetGlobalGroups, {}, page);
    }
    void QueueLocalGroupMembers(TNamePage page) {
        Queue(ScriptedCall::LocalGroupGetMembers, {}, page);
    }
    void QueueGlobalGroupMembers(TNamePage page) {
        Queue(ScriptedCall::GlobalGroupGetUsers, {}, page);
    }

    // For one name; taken before the pages queued for any name.
    void QueueUserLocalGroupsFor(const std::string& user, TNamePage page) {
        Queue(ScriptedCall::UserGetLocalGroups, user, page);
    }
    void QueueUserGlobalGroupsFor(const std::string& user, TNamePage page) {
        Queue(ScriptedCall::UserGetGlobalGroups, user, page);
    }
    void QueueLocalGroupMembersFor(const std::string& group, TNamePage page) {
        Queue(ScriptedCall::LocalGroupGetMembers, group, page);
    }
    void QueueGlobalGroupMembersFor(const std::string& group, TNamePage page) {
        Queue(ScriptedCall::GlobalGroupGetUsers, group, page);
    }

    // Standing answers, once the queued pages are used up.
    void StandUsers(TUserPage page) { standingUsers_ = std::move(page); }
    void StandLocalGroups(TGroupPage page) { standingLocalGroups_ = std::move(page); }
    void StandGlobalGroups(TGroupPage page) { standingGlobalGroups_ = std::move(page); }
    void StandUserLocalGroupsFor(const std::string& user, TNamePage page) {
        standingNames_[{ScriptedCall::UserGetLocalGroups, user}] = std::move(page);
    }
    void StandUserGlobalGroupsFor(const std::string& user, TNamePage page) {
        standingNames_[{ScriptedCall::UserGetGlobalGroups, user}] = std::move(page);
    }
    void StandLocalGroupMembersFor(const std::string& group, TNamePage page) {
        standingNames_[{ScriptedCall::LocalGroupGetMembers, group}] = std::move(page);
    }
    void StandGlobalGroupMembersFor(const std::string& group, TNamePage page) {
        standingNames_[{ScriptedCall::GlobalGroupGetUsers, group}] = std::move(page);
    }

    // What every paged call answers when nothing is queued or standing.
    void SetExhausted(std::uint32_t status) { exhaustedStatus_ = status; }

    // --- Scripting lookups ------------------------------------------------------------

    void SetLookup(const std::string& name, TAccountKind kind, TLookupResult result) {
        lookups_[{name, kind}] = std::move(result);
    }
    void SetAccount(const std::string& name, TAccountKind kind, TSid sid, std::uint32_t nameUse,
                    std::string domain) {
        TLookupResult r;
        r.Ok = true;
        r.Sid = std::move(sid);
        r.NameUse = nameUse;
        r.Domain = std::move(domain);
        SetLookup(name, kind, std::move(r));
    }
    void SetLookupFailure(const std::string& name, TAccountKind kind, std::uint32_t error,
                          std::uint32_t nameUse = 0) {
        TLookupResult r;
        r.Ok = false;
        r.Error = error;
        r.NameUse = nameUse;
        SetLookup(name, kind, std::move(r));
    }
    // What a lookup of an unscripted (name, kind) answers.
    void SetUnknownLookup(TLookupResult result) { unknownLookup_ = std::move(result); }

    // --- The log ----------------------------------------------------------------------

    const std::vector<ScriptedCallRecord>& Calls() const { return calls_; }
    std::vector<ScriptedCallRecord> CallsOf(ScriptedCall call) const {
        std::vector<ScriptedCallRecord> out;
        for (const auto& c : calls_)
            if (c.Call == call)
                out.push_back(c);
        return out;
    }
    std::size_t CountOf(ScriptedCall call) const { return CallsOf(call).size(); }
    void ClearLog() { calls_.clear(); }

    // Pages still queued for a call kind (all names), to check a script was used up.
    std::size_t PagesLeft(ScriptedCall call) const {
        switch (call) {
        case ScriptedCall::UserEnum:
            return users_.size();
        case ScriptedCall::LocalGroupEnum:
            return localGroups_.size();
        case ScriptedCall::GlobalGroupEnum:
            return globalGroups_.size();
        default:
            break;
        }
        std::size_t n = 0;
        for (const auto& [key, queue] : names_)
            if (key.first == call)
                n += queue.size();
        return n;
    }

    // --- IAccountService --------------------------------------------------------------

    // Scripts answer the same whether or not a refresh began; the call is only logged.
    void BeginRefresh() override { Log(ScriptedCall::BeginRefresh, {}, {}, 0); }
    TUserPage UserEnum(std::uint32_t resumeHandle) override {
        Log(ScriptedCall::UserEnum, {}, {}, resumeHandle);
        return Next(users_, standingUsers_);
    }
    TGroupPage LocalGroupEnum(std::uint32_t resumeHandle) override {
        Log(ScriptedCall::LocalGroupEnum, {}, {}, resumeHandle);
        return Next(localGroups_, standingLocalGroups_);
    }
    TGroupPage GlobalGroupEnum(std::uint32_t resumeHandle) override {
        Log(ScriptedCall::GlobalGroupEnum, {}, {}, resumeHandle);
        return Next(globalGroups_, standingGlobalGroups_);
    }
    TNamePage UserGetLocalGroups(const std::string& machine, const std::string& user) override {
        Log(ScriptedCall::UserGetLocalGroups, machine, user, 0);
        return NextFor(ScriptedCall::UserGetLocalGroups, user);
    }
    TNamePage UserGetGlobalGroups(const std::string& machine, const std::string& user) override {
        Log(ScriptedCall::UserGetGlobalGroups, machine, user, 0);
        return NextFor(ScriptedCall::UserGetGlobalGroups, user);
    }
    TNamePage LocalGroupGetMembers(const std::string& machine, const std::string& group,
                                   std::uint32_t resumeHandle) override {
        Log(ScriptedCall::LocalGroupGetMembers, machine, group, resumeHandle);
        return NextFor(ScriptedCall::LocalGroupGetMembers, group);
    }
    TNamePage GlobalGroupGetUsers(const std::string& machine, const std::string& group,
                                  std::uint32_t resumeHandle) override {
        Log(ScriptedCall::GlobalGroupGetUsers, machine, group, resumeHandle);
        return NextFor(ScriptedCall::GlobalGroupGetUsers, group);
    }
    TLookupResult LookupAccountName(const std::string& machine, const std::string& name,
                                    TAccountKind kind) override {
        Log(ScriptedCall::LookupAccountName, machine, name, 0, kind);
        auto it = lookups_.find({name, kind});
        return it != lookups_.end() ? it->second : unknownLookup_;
    }

    // What LogonStatus answers.
    std::string LogonStatusText;
    std::string LogonStatus() const override { return LogonStatusText; }

  private:
    using NameKey = std::pair<ScriptedCall, std::optional<std::string>>;

    void Log(ScriptedCall call, const std::string& machine, const std::string& name,
             std::uint32_t resumeHandle, TAccountKind kind = TAccountKind::User) {
        calls_.push_back(ScriptedCallRecord{call, machine, name, resumeHandle, kind});
    }

    void Queue(ScriptedCall call, std::optional<std::string> name, TNamePage page) {
        names_[{call, std::move(name)}].push_back(std::move(page));
    }

    template <typename Page>
    Page Next(std::deque<Page>& queue, const std::optional<std::type_identity_t<Page>>& standing) {
        if (!queue.empty()) {
            Page page = std::move(queue.front());
            queue.pop_front();
            return page;
        }
        if (standing)
            return *standing;
        Page page;
        page.Status = exhaustedStatus_;
        return page;
    }

    TNamePage NextFor(ScriptedCall call, const std::string& name) {
        for (const NameKey& key : {NameKey{call, name}, NameKey{call, std::nullopt}}) {
            auto queued = names_.find(key);
            if (queued != names_.end() && !queued->second.empty())
                return Next(queued->second, std::nullopt);
        }
        auto standing = standingNames_.find({call, name});
        if (standing != standingNames_.end())
            return standing->second;
        std::deque<TNamePage> none;
        return Next(none, std::nullopt);
    }

    static TLookupResult DefaultUnknownLookup() {
        TLookupResult r;
        r.Ok = false;
        r.Error = ERROR_NONE_MAPPED;
        return r;
    }

    std::deque<TUserPage> users_;
    std::deque<TGroupPage> localGroups_;
    std::deque<TGroupPage> globalGroups_;
    std::map<NameKey, std::deque<TNamePage>> names_;
    std::optional<TUserPage> standingUsers_;
    std::optional<TGroupPage> standingLocalGroups_;
    std::optional<TGroupPage> standingGlobalGroups_;
    std::map<NameKey, TNamePage> standingNames_;
    std::map<std::pair<std::string, TAccountKind>, TLookupResult> lookups_;
    TLookupResult unknownLookup_ = DefaultUnknownLookup();
    std::uint32_t exhaustedStatus_ = NERR_Success;
    std::vector<ScriptedCallRecord> calls_;
};

} // namespace quendry::testing
