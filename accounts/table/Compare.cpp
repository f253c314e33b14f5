#include "accounts/table/Compare.h"

#include "accounts/AccountAudit.h"
#include "accounts/table/AccountColumns.h"
#include "accounts/table/Findings.h"
#include "support/CommaText.h"
#include "support/ExportFormats.h"
#include "support/PlainText.h"

#include <algorithm>
#include <array>

namespace quendry {

namespace {

struct TChangeName {
    std::string_view Word;
    std::string_view Caption;
};

constexpr std::array<TChangeName, ChangeIdCount> ChangeNames{{
    {"added", "Added"},
    {"removed", "Removed"},
    {"nameReused", "Name reused"},
    {"renamed", "Renamed"},
    {"privilegeGained", "Privilege gained"},
    {"privilegeLost", "Privilege lost"},
    {"enabled", "Enabled"},
    {"disabled", "Disabled"},
    {"passwordSet", "Password set"},
    {"membershipsAdded", "Memberships added"},
    {"membershipsRemoved", "Memberships removed"},
    {"membersAdded", "Members added"},
    {"membersRemoved", "Members removed"},
    {"loggedOnSince", "Logged on since"},
    {"findingNew", "Finding new"},
    {"findingGone", "Finding gone"},
}};

std::string PrivilegeNames(unsigned bits) {
    std::string text;
    for (int bit = 0; bit < PrivilegeCount; ++bit) {
        if ((bits & (1u << bit)) == 0)
            continue;
        if (!text.empty())
            text += ", ";
        text += PrivilegeName(bit);
    }
    return text;
}

// The texts of a that b lacks, in a's order, as a comma text.
std::string Missing(std::span<const std::string_view> a, std::span<const std::string_view> b) {
    std::vector<std::string_view> sorted(b.begin(), b.end());
    std::sort(sorted.begin(), sorted.end());
    TStringList missing;
    for (const std::string_view text : a)
        if (!std::binary_search(sorted.begin(), sorted.end(), text))
            missing.emplace_back(text);
    return missing.empty() ? std::string() : CommaText(missing);
}

bool HasFinding(std::span<const TExportedFindingView> findings, std::string_view id) {
    return std::any_of(findings.begin(), findings.end(),
                       [&](const TExportedFindingView& f) { return f.Id == id; });
}

} // namespace

std::string_view ChangeWord(TChangeId id) {
    return ChangeNames[static_cast<std::size_t>(id)].Word;
}

std::string_view ChangeCaption(TChangeId id) {
    return ChangeNames[static_cast<std::size_t>(id)].Caption;
}

void AppendChangeText(std::string& out, const TChanges& changes) {
    bool first = true;
    for (const TChange& change : changes) {
        if (!first)
            out += "; ";
        first = false;
        out += ChangeCaption(change.Id);
        if (!change.Detail.empty()) {
            out += ": ";
            out += change.Detail;
        }
    }
}

void AppendChangesJson(std::string& out, const TChanges& changes) {
    out += '[';
    bool first = true;
    for (const TChange& change : changes) {
        if (!first)
            out += ',';
        first = false;
        out += "{\"id\":";
        AppendJsonString(out, ChangeWord(change.Id));
        out += ",\"detail\":";
        AppendJsonString(out, change.Detail);
        out += '}';
    }
    out += ']';
}

bool IsMatchingSid(std::string_view sid) {
    return sid.size() > 4 && sid.substr(0, 4) == "S-1-";
}

TComparedAccount ViewOf(const TExportedAccount& account) {
    TComparedAccount view;
    view.Kind = account.Kind;
    view.Name = account.Name;
    view.SID = account.SID;
    if (account.Kind == TAccountKind::User) {
        view.Audit = &account.Audit;
        view.LastLogon = account.LastLogon;
        view.LastLogonKnown = account.LastLogonKnown;
    }
    view.MembershipsKnown = account.MembershipsKnown;
    view.Memberships = account.Memberships();
    view.FindingsKnown = account.FindingsKnown;
    view.Findings = account.Findings();
    return view;
}

TComparedAccount ViewOf(const TAccountRowSource& source, TComparedRoom& room) {
    TComparedAccount view;
    view.Kind = source.Kind;
    if (source.User) {
        const TUserFacts& facts = source.User->Facts;
        view.Name = source.User->Name;
        view.SID = source.User->SID;
        view.Audit = &facts.Audit;
        view.LastLogon = facts.LastLogon;
        view.LastLogonKnown = facts.LastLogonKnown;
    } else if (source.Group) {
        view.Name = source.Group->Name;
        view.SID = source.Group->SID;
    }
    if (source.Memberships) {
        room.Memberships.assign(source.Memberships->begin(), source.Memberships->end());
        view.MembershipsKnown = true;
        view.Memberships = room.Memberships;
    }
    if (const std::vector<TFinding>* findings = RowFindings(source)) {
        room.Findings.clear();
        for (const TFinding& finding : *findings) {
            const TFindingRule& rule = Rule(finding.Rule);
            room.Findings.push_back(
                {rule.JsonId, SeverityWord(rule.Severity), finding.Certain, finding.Detail});
        }
        view.FindingsKnown = true;
        view.Findings = room.Findings;
    }
    return view;
}

void CompareAccount(const TComparedAccount& old, const TComparedAccount& now, TChanges& changes) {
    if (old.Name != now.Name)
        changes.push_back({TChangeId::Renamed, "from " + std::string(old.Name)});
    if (old.Audit && now.Audit) {
        const TAccountAudit& a = *old.Audit;
        const TAccountAudit& b = *now.Audit;
        if (a.Has(TAccountAudit::KnownPrivileged) && b.Has(TAccountAudit::KnownPrivileged)) {
            if (const unsigned gained = b.Privileged & ~a.Privileged & 0xFFFFu; gained != 0)
                changes.push_back({TChangeId::PrivilegeGained, PrivilegeNames(gained)});
            if (const unsigned lost = a.Privileged & ~b.Privileged & 0xFFFFu; lost != 0)
                changes.push_back({TChangeId::PrivilegeLost, PrivilegeNames(lost)});
        }
        if (a.Has(TAccountAudit::KnownStatus) && b.Has(TAccountAudit::KnownStatus)) {
            const bool was = (a.Status & StatusDisabled) != 0;
            const bool is = (b.Status & StatusDisabled) != 0;
            if (was && !is)
                changes.push_back({TChangeId::Enabled, {}});
            if (!was && is)
                changes.push_back({TChangeId::Disabled, {}});
        }
        if (a.Has(TAccountAudit::KnownPasswordLastSet) &&
            b.Has(TAccountAudit::KnownPasswordLastSet) && a.PasswordLastSet != b.PasswordLastSet)
            changes.push_back({TChangeId::PasswordSet, b.PasswordLastSet == 0
                                                           ? std::string("never")
                                                           : IsoUtcText(b.PasswordLastSet)});
        if (old.LastLogonKnown && now.LastLogonKnown && now.LastLogon > old.LastLogon)
            changes.push_back({TChangeId::LoggedOnSince, IsoUtcText(now.LastLogon)});
    }
    // Most accounts keep their groups in the same order: nothing to look up then.
    if (old.MembershipsKnown && now.MembershipsKnown &&
        !std::equal(old.Memberships.begin(), old.Memberships.end(), now.Memberships.begin(),
                    now.Memberships.end())) {
        const bool user = now.Kind == TAccountKind::User;
        if (std::string added = Missing(now.Memberships, old.Memberships); !added.empty())
            changes.push_back(
                {user ? TChangeId::MembershipsAdded : TChangeId::MembersAdded, std::move(added)});
        if (std::string removed = Missing(old.Memberships, now.Memberships); !removed.empty())
            changes.push_back({user ? TChangeId::MembershipsRemoved : TChangeId::MembersRemoved,
                               std::move(removed)});
    }
    if (old.FindingsKnown && now.FindingsKnown) {
        for (const TExportedFindingView& finding : now.Findings)
            if (!HasFinding(old.Findings, finding.Id))
                changes.push_back({TChangeId::FindingNew, std::string(finding.Id)});
        for (const TExportedFindingView& finding : old.Findings)
            if (!HasFinding(now.Findings, finding.Id))
                changes.push_back({TChangeId::FindingGone, std::string(finding.Id)});
    }
}

TAccountComparison::TAccountComparison(TAccountExportFile old) : old_(std::move(old)) {
    BuildIndex();
}

TAccountComparison::TAccountComparison(std::function<TAccountExportFile()> read) {
    pending_ = std::async(std::launch::async, [this, read = std::move(read)] {
        old_ = read();
        BuildIndex();
    });
}

TAccountComparison::~TAccountComparison() {
    if (pending_.valid())
        pending_.wait();
}

void TAccountComparison::Wait() const {
    if (pending_.valid())
        pending_.get();
}

void TAccountComparison::BuildIndex() {
    const std::size_t count = old_.Accounts.size();
    nextSameSid_.assign(count, UINT32_MAX);
    nextSameName_.assign(count, UINT32_MAX);
    matched_.assign(count, false);
    bySid_.Reserve(count);
    byName_.Reserve(count);
    // Backwards, so each chain runs in the file's order.
    for (std::size_t i = count; i-- > 0;) {
        const TExportedAccount& account = old_.Accounts[i];
        const auto index = static_cast<std::uint32_t>(i);
        bool added = false;
        if (IsMatchingSid(account.SID)) {
            std::uint32_t& first = bySid_.FindOrAdd(account.SID, index, added);
            if (!added) {
                nextSameSid_[i] = first;
                first = index;
            }
        }
        std::uint32_t& first = byName_.FindOrAdd(account.Name, index, added);
        if (!added) {
            nextSameName_[i] = first;
            first = index;
        }
    }
}

void TAccountComparison::Begin() {
    Wait();
    std::fill(matched_.begin(), matched_.end(), false);
}

const TExportedAccount* TAccountComparison::FindBySid(const TComparedAccount& now) {
    const std::uint32_t first = bySid_.Find(now.SID);
    if (first == TTextIndex::None)
        return nullptr;
    // Of the unmatched old accounts with this SID: one of the same kind and name, else the
    // first of the same kind (renamed).
    const TExportedAccount* sameKind = nullptr;
    for (std::uint32_t i = first; i != UINT32_MAX; i = nextSameSid_[i]) {
        const TExportedAccount& account = old_.Accounts[i];
        if (matched_[i] || account.Kind != now.Kind)
            continue;
        if (account.Name == now.Name)
            return &account;
        if (!sameKind)
            sameKind = &account;
    }
    return sameKind;
}

const TExportedAccount* TAccountComparison::FindByName(const TComparedAccount& now) {
    const std::uint32_t first = byName_.Find(now.Name);
    if (first == TTextIndex::None)
        return nullptr;
    for (std::uint32_t i = first; i != UINT32_MAX; i = nextSameName_[i])
        if (!matched_[i] && old_.Accounts[i].Kind == now.Kind)
            return &old_.Accounts[i];
    return nullptr;
}

void TAccountComparison::Compare(const TComparedAccount& now, TChanges& changes) {
    Wait();
    changes.clear();
    const bool sid = IsMatchingSid(now.SID);
    const TExportedAccount* old = sid ? FindBySid(now) : nullptr;
    if (!old) {
        old = FindByName(now);
        // The same name under another SID: the old account was deleted and a new one made.
        if (old && sid && IsMatchingSid(old->SID)) {
            matched_[Index(old)] = true;
            changes.push_back({TChangeId::NameReused, "was " + std::string(old->SID)});
            return;
        }
    }
    if (!old) {
        changes.push_back({TChangeId::Added, {}});
        return;
    }
    matched_[Index(old)] = true;
    CompareAccount(ViewOf(*old), now, changes);
}

std::vector<const TExportedAccount*> TAccountComparison::Unmatched() const {
    Wait();
    std::vector<const TExportedAccount*> gone;
    for (std::size_t i = 0; i < old_.Accounts.size(); ++i)
        if (!matched_[i])
            gone.push_back(&old_.Accounts[i]);
    return gone;
}

TComparingSink::TComparingSink(IAccountTableSink& next, TAccountComparison& comparison,
                               bool changedOnly, const TRegionalFormats& formats)
    : next_(next), comparison_(comparison), changedOnly_(changedOnly),
      readsChange_(((next.CellsRead() >> ChangeColumn) & 1) != 0), formats_(formats) {}

void TComparingSink::BeginKind(TAccountKind kind) {
    if (kind == TAccountKind::User)
        comparison_.Begin();
    next_.BeginKind(kind);
}

void TComparingSink::AddRow(const TListItem& row, const TAccountRowSource& source) {
    comparison_.Compare(ViewOf(source, room_), changes_);
    if (changedOnly_ && changes_.empty())
        return;
    PassChanged(row, source);
}

void TComparingSink::EndKind(TAccountKind kind, int count) {
    if (kind == TAccountKind::GlobalGroup) {
        TListItem row;
        std::vector<std::string> exact;
        TRemovedAccount removed;
        for (const TExportedAccount* account : comparison_.Unmatched()) {
            RemovedAccount(*account, removed);
            RemovedRow(row, removed, formats_, &exact);
            TAccountRowSource source = RemovedRowSource(removed);
            source.ExactTexts = exact.empty() ? nullptr : &exact;
            changes_.assign(1, TChange{TChangeId::Removed, {}});
            PassChanged(row, source);
        }
    }
    next_.EndKind(kind, count);
}

void TComparingSink::PassChanged(const TListItem& row, const TAccountRowSource& source) {
    if (!readsChange_) {
        next_.AddRow(row, source);
        return;
    }
    changed_.Caption = row.Caption;
    changed_.SubItems = row.SubItems;
    changed_.ImageIndex = row.ImageIndex;
    changed_.Values = row.Values;
    std::string& cell = changed_.SubItems[ChangeColumn - 1];
    cell.clear();
    AppendChangeText(cell, changes_);
    TAccountRowSource changedSource = source;
    const std::string exact = cell;
    if (BlankControlCharacters(cell) || source.ExactTexts) {
        exact_ = source.ExactTexts ? *source.ExactTexts : row.SubItems;
        exact_[ChangeColumn - 1] = exact;
        changedSource.ExactTexts = &exact_;
    }
    next_.AddRow(changed_, changedSource);
}

void RemovedAccount(const TExportedAccount& account, TRemovedAccount& out) {
    out.Kind = account.Kind;
    out.Memberships.assign(account.Memberships().begin(), account.Memberships().end());
    if (account.Kind == TAccountKind::User) {
        TUserInfo& user = out.User;
        user = TUserInfo{};
        user.Name = account.Name;
        user.Domain = account.Domain;
        user.SID = account.SID;
        user.SIDType = account.SIDType;
        TUserFacts& facts = user.Facts;
        facts.FullName = account.FullName;
        facts.Comment = account.Comment;
        facts.Known = account.Known;
        facts.LastLogon = account.LastLogon;
        facts.LastLogonKnown = account.LastLogonKnown;
        facts.NumLogons = account.NumLogons;
        facts.NumLogonsKnown = account.NumLogonsKnown;
        facts.Audit = account.Audit;
        return;
    }
    TGroupInfo& group = out.Group;
    group = TGroupInfo{};
    group.Name = account.Name;
    group.Domain = account.Domain;
    group.SID = account.SID;
    group.SIDType = account.SIDType;
    group.Comment = account.Comment;
}

void RemovedRow(TListItem& row, const TRemovedAccount& account, const TRegionalFormats& formats,
                std::vector<std::string>* exact) {
    switch (account.Kind) {
    case TAccountKind::User:
        UserRow(row, account.User, account.Memberships, formats, exact);
        break;
    case TAccountKind::LocalGroup:
        GroupRow(row, account.Group, account.Memberships, LocalGroupImage, exact);
        break;
    case TAccountKind::GlobalGroup:
        GroupRow(row, account.Group, account.Memberships, GlobalGroupImage, exact);
        break;
    }
}

TAccountRowSource RemovedRowSource(const TRemovedAccount& account) {
    TAccountRowSource source;
    source.Kind = account.Kind;
    if (account.Kind == TAccountKind::User)
        source.User = &account.User;
    else
        source.Group = &account.Group;
    source.Memberships = &account.Memberships;
    return source;
}

} // namespace quendry
