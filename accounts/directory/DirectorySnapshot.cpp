#include "accounts/directory/DirectorySnapshot.h"

#include "accounts/ServiceError.h"
#include "accounts/directory/LdapConnection.h"
#include "accounts/directory/LdapFilter.h"
#include "support/AsciiCase.h"
#include "support/CountText.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <ctime>
#include <limits>
#include <random>

namespace quendry {

namespace {

// The whole text has to be a number that fits Int: "1000" gives 1000, while "1000x", " 1000", an
// empty text or an overflowing one gives the fallback.
template <typename Int> Int ParseInt(std::string_view text, Int fallback = 0) {
    Int value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : fallback;
}

} // namespace

std::string TDirectoryProgress::Text() const {
    return "Reading " + Stage + ": " + WithThousands(Count);
}

// --- building ---

namespace {

constexpr std::uint32_t kNone = TRecordStore::kNone;

// An array that grows a chunk at a time: nothing is copied as it grows, and at most one
// chunk stands empty, where a vector doubles (and while it does, holds both).
template <typename T> class TChunked {
  public:
    T& operator[](std::size_t i) { return chunks_[i >> kShift][i & kMask]; }
    const T& operator[](std::size_t i) const { return chunks_[i >> kShift][i & kMask]; }
    std::size_t size() const { return size_; }
    void push_back(const T& value) {
        if ((size_ & kMask) == 0)
            chunks_.push_back(std::make_unique_for_overwrite<T[]>(kChunk));
        chunks_.back()[size_ & kMask] = value;
        ++size_;
    }

  private:
    static constexpr std::size_t kShift = 14;
    static constexpr std::size_t kChunk = std::size_t{1} << kShift;
    static constexpr std::size_t kMask = kChunk - 1;
    std::vector<std::unique_ptr<T[]>> chunks_;
    std::size_t size_ = 0;
};

// Texts copied into blocks of a megabyte, each staying where it was put.
class TTextBlocks {
  public:
    std::string_view Keep(std::string_view text) {
        const std::size_t size = text.size();
        char* at = nullptr;
        if (size > kBlock / 4) { // a large text gets a block of its own
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
            at = blocks_.back().get();
        } else {
            if (!current_ || kBlock - used_ < size) {
                blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
                current_ = blocks_.back().get();
                used_ = 0;
            }
            at = current_ + used_;
            used_ += size;
        }
        if (size != 0)
            std::memcpy(at, text.data(), size);
        return {at, size};
    }

  private:
    static constexpr std::size_t kBlock = std::size_t{1} << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* current_ = nullptr;
    std::size_t used_ = 0;
};

// Eight bytes with A-Z made a-z, all at once.
std::uint64_t LowerWord(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    const std::uint64_t low = word & (0x7f * ones);
    const std::uint64_t fromA = low + (0x80 - 'A') * ones;     // top bit: at least 'A'
    const std::uint64_t pastZ = low + (0x80 - 'Z' - 1) * ones; // top bit: past 'Z'
    const std::uint64_t upper = fromA & ~pastZ & ~word & (0x80 * ones);
    return word | (upper >> 2);
}

// A hash of a text that EqualNoCase would not tell apart from it.
std::uint64_t NoCaseHash(std::string_view text, std::uint64_t seed) {
    constexpr std::uint64_t k = 0xbf58476d1ce4e5b9ull;
    std::uint64_t hash = seed ^ (text.size() * 0x9e3779b97f4a7c15ull);
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        hash = (hash ^ LowerWord(word)) * k;
        hash ^= hash >> 31;
    }
    if (i < text.size()) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + i, text.size() - i);
        hash = (hash ^ LowerWord(word)) * k;
        hash ^= hash >> 31;
    }
    return hash ^ (hash >> 29);
}

} // namespace

// DNs, compared without regard to ASCII case, each naming the record it came with. A DN
// is kept as its first RDN and the number of its parent (the parents, few, numbered once
// each): 32 bytes a record, the RDN inside them when it is short, and a slot of the hash
// table. A lookup touches its slot and one key, not a string of its own.
class TDirectorySnapshotBuilder::TDnIndex {
  public:
    TDnIndex() : seed_(std::random_device{}()), slots_(kFirstSlots, kEmpty) {}

    // The record whose DN this is; kNone for none.
    std::uint32_t Find(std::string_view dn) {
        const TSplit split = Split(dn);
        const std::uint32_t parent = ParentOf(split.Parent, false);
        if (parent == kNone)
            return kNone;
        const auto hash = static_cast<std::uint32_t>(NoCaseHash(split.Rdn, seed_ ^ parent));
        for (std::size_t i = hash & Mask();; i = (i + 1) & Mask()) {
            const std::uint64_t slot = slots_[i];
            if (slot == kEmpty)
                return kNone;
            const auto record = static_cast<std::uint32_t>(slot);
            if (static_cast<std::uint32_t>(slot >> 32) == hash &&
                Same(keys_[record], split, parent))
                return record;
        }
    }

    // The DN of the next record (numbered from 0 in the order added). A DN an earlier
    // record has stays that one's.
    void Add(std::string_view dn) {
        const TSplit split = Split(dn);
        const std::uint32_t parent = ParentOf(split.Parent, true);
        const auto hash = static_cast<std::uint32_t>(NoCaseHash(split.Rdn, seed_ ^ parent));
        const auto record = static_cast<std::uint32_t>(keys_.size());
        TKey key{};
        key.Parent = parent;
        key.Size = static_cast<std::uint32_t>(split.Rdn.size());
        if (split.Rdn.size() <= sizeof key.Inline)
            std::memcpy(key.Inline, split.Rdn.data(), split.Rdn.size());
        else
            key.Text = text_.Keep(split.Rdn).data();
        keys_.push_back(key);
        for (std::size_t i = hash & Mask();; i = (i + 1) & Mask()) {
            const std::uint64_t slot = slots_[i];
            if (slot == kEmpty) {
                slots_[i] = std::uint64_t{hash} << 32 | record;
                break;
            }
            if (static_cast<std::uint32_t>(slot >> 32) == hash &&
                Same(keys_[static_cast<std::uint32_t>(slot)], split, parent))
                return; // the first record of a DN keeps it
        }
        // At most two thirds full: probes stay short.
        if (++used_ * 3 > slots_.size() * 2)
            Rehash(slots_.size() * 2);
    }

  private:
    static constexpr std::size_t kFirstSlots = 1024;
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
    struct TSplit {
        std::string_view Rdn, Parent;
    };
    struct TKey {
        std::uint32_t Parent;
        std::uint32_t Size;
        union {
            char Inline[24];  // an RDN of up to 24 bytes
            const char* Text; // a longer one's, in text_
        };
    };
    static_assert(sizeof(TKey) == 32);
    static bool Same(const TKey& key, const TSplit& split, std::uint32_t parent) {
        if (key.Parent != parent || key.Size != split.Rdn.size())
            return false;
        const char* text = key.Size <= sizeof key.Inline ? key.Inline : key.Text;
        return EqualNoCase(std::string_view(text, key.Size), split.Rdn);
    }
    // At the first comma no backslash escapes: "CN=a\,b,OU=x" -> "CN=a\,b" and "OU=x". DNs
    // equal but for case split alike, so comparing the parts compares the whole.
    static TSplit Split(std::string_view dn) {
        for (std::size_t i = 0; i < dn.size(); ++i) {
            if (dn[i] == '\\')
                ++i;
            else if (dn[i] == ',')
                return {dn.substr(0, i), dn.substr(i + 1)};
        }
        return {dn, {}};
    }
    std::uint32_t ParentOf(std::string_view parent, bool add) {
        // Entries come by parent, so the last parent is nearly always the next one's.
        if (lastParent_ != kNone && parent == std::string_view(lastParentText_))
            return lastParent_;
        lowered_.assign(parent);
        for (char& c : lowered_)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        std::uint32_t number = parents_.Find(lowered_);
        if (number == TNameIndex::kNone) {
            if (!add)
                return kNone;
            number = parents_.Add(text_.Keep(lowered_));
        }
        lastParentText_.assign(parent);
        lastParent_ = number;
        return number;
    }
    std::size_t Mask() const { return slots_.size() - 1; }
    void Rehash(std::size_t count) {
        std::vector<std::uint64_t> slots(count, kEmpty);
        for (const std::uint64_t slot : slots_) {
            if (slot == kEmpty)
                continue;
            std::size_t i = (slot >> 32) & (count - 1);
            while (slots[i] != kEmpty)
                i = (i + 1) & (count - 1);
            slots[i] = slot;
        }
        slots_ = std::move(slots);
    }

    std::uint64_t seed_;               // chosen anew per reading: no server can aim DNs at one slot
    std::vector<std::uint64_t> slots_; // 32 bits of the hash, and the record
    std::size_t used_ = 0;
    TChunked<TKey> keys_; // per record
    TTextBlocks text_;
    TNameIndex parents_; // lower-cased
    std::string lowered_;
    std::string lastParentText_;
    std::uint32_t lastParent_ = kNone;
};

TDirectorySnapshotBuilder::TDirectorySnapshotBuilder(std::string netbiosName, TSid domainSid,
                                                     std::string domainDn)
    : domainName_(std::move(netbiosName)), domainSid_(std::move(domainSid)),
      domainDn_(std::move(domainDn)), dns_(std::make_unique<TDnIndex>()),
      now_(static_cast<std::int64_t>(std::time(nullptr))) {
    TRecordRules rules;
    rules.Names = TRecordRules::TNames::NoCaseWithDomain;
    rules.Memberships = TRecordRules::TMemberships::Given;
    store_ = std::make_unique<TRecordStoreBuilder>(rules);
}

TDirectorySnapshotBuilder::~TDirectorySnapshotBuilder() = default;

void TDirectorySnapshotBuilder::SetAuditTime(std::int64_t now,
                                             std::optional<std::int64_t> lockoutDuration) {
    now_ = now;
    lockoutDuration_ = lockoutDuration;
}

std::uint32_t TDirectorySnapshotBuilder::AddRecord(std::string_view dn, const TRecord& record,
                                                   const TRecordFacts& facts, TSid sid,
                                                   std::uint32_t primaryGroupRid) {
    // Record numbers and member numbers share 32 bits, the top one saying which.
    if (store_->RecordCount() >= kPending)
        throw TServiceError(TServiceErrorKind::Other,
                            "The directory holds more accounts than one reading can keep.");
    const std::uint32_t index = store_->AddRecord(record, facts, std::move(sid));
    dns_->Add(dn);
    primaryRid_.push_back(primaryGroupRid);
    privilegeOf_.push_back(0);
    protectedOf_.push_back(false);
    return index;
}

namespace {

// An account that is no user keeps its adminCount among its group facts.
void KeepAdminCount(const TDirectoryFields& fields, TRecord& record) {
    if (record.Kind == TDirectoryKind::User ||
        !fields.Security.Has(TSecurityFacts::KnownAdminCount))
        return;
    record.GroupFacts.AdminCount =
        static_cast<std::uint8_t>(std::clamp(fields.Security.AdminCount, 0, 255));
    record.GroupFacts.Known |= TGroupFacts::KnownAdminCount;
}

} // namespace

void TDirectorySnapshotBuilder::AddUser(const TLdapEntryView& entry) {
    TDirectoryFields fields = ReadFields(kUserSearch, entry);
    TRecord record;
    record.Kind = UserKind(fields);
    record.Name = fields.Name;
    record.Domain = domainName_;
    TRecordFacts facts;
    // A user's comment is among its facts.
    (record.Kind == TDirectoryKind::User ? facts.Comment : record.Comment) = fields.Comment;
    facts.FullName = fields.FullName;
    facts.LastLogon = fields.LastLogon;
    facts.NumLogons = fields.NumLogons;
    facts.Audit = DirectoryAudit(fields.Audit, now_, lockoutDuration_);
    // Privileged comes from memberships alone (see Finish). adminCount stays 1 after an
    // account leaves the protected groups, so it says only that the account once was in
    // one; it is read but gives no privilege.
    facts.Audit.Known |= TAccountAudit::KnownPrivileged;
    if (fields.UnixId) {
        facts.Id = record.GroupFacts.Id = *fields.UnixId;
        facts.Known |= TUserFigures::KnownId;
        record.GroupFacts.Known |= TGroupFacts::KnownId;
    }
    if (fields.Created) {
        facts.Created = record.GroupFacts.Created = *fields.Created;
        facts.Known |= TUserFigures::KnownCreated;
        record.GroupFacts.Known |= TGroupFacts::KnownCreated;
    }
    if (fields.Shell) {
        facts.Shell = *fields.Shell;
        facts.Known |= TUserFigures::KnownShell;
    }
    // homeDirectory is a Windows folder: the column takes it only where the directory
    // holds no Unix one.
    if (const std::optional<std::string_view> home =
            fields.UnixHome ? fields.UnixHome : fields.WindowsHome) {
        facts.HomeDirectory = *home;
        facts.Known |= TUserFigures::KnownHomeDirectory;
    }
    facts.Security = fields.Security;
    KeepAdminCount(fields, record);
    if (record.Kind == TDirectoryKind::User) {
        if (const std::uint32_t rid = RidIn(fields.Sid, domainSid_); rid != 0) {
            facts.Security.Rid = rid;
            facts.Security.Known |= TSecurityFacts::KnownRid;
        }
    }
    AddRecord(entry.Dn, record, facts, std::move(fields.Sid), fields.PrimaryGroupRid);
}

void TDirectorySnapshotBuilder::AddOther(const TLdapEntryView& entry) {
    TDirectoryFields fields = ReadFields(kComputerSearch, entry);
    TRecord record;
    record.Kind = TDirectoryKind::Other;
    record.Name = fields.Name;
    record.Domain = domainName_;
    record.Comment = fields.Comment;
    AddRecord(entry.Dn, record, {}, std::move(fields.Sid), fields.PrimaryGroupRid);
}

void TDirectorySnapshotBuilder::AddMember(TGroupMembers& members, std::string_view dn) {
    if (pendingDns_.size() >= kPending)
        throw TServiceError(TServiceErrorKind::Other,
                            "The directory names more group members than one reading can keep.");
    const std::uint32_t record = dns_->Find(dn);
    if (record != kNone) {
        members.refs_.push_back(record);
        return;
    }
    members.refs_.push_back(kPending | static_cast<std::uint32_t>(pendingDns_.size()));
    pendingDns_.emplace_back(pendingText_.size(), dn.size());
    pendingText_.append(dn);
}

void TDirectorySnapshotBuilder::AddGroup(const TLdapEntryView& entry,
                                         const std::vector<std::string>& memberDns) {
    TGroupMembers members;
    for (const std::string& dn : memberDns)
        AddMember(members, dn);
    AddResolvedGroup(entry, std::move(members));
}

void TDirectorySnapshotBuilder::AddResolvedGroup(const TLdapEntryView& entry,
                                                 TGroupMembers members) {
    if (refs_.size() + members.refs_.size() >= kPending)
        throw TServiceError(TServiceErrorKind::Other,
                            "The directory names more group members than one reading can keep.");
    TDirectoryFields fields = ReadFields(kGroupSearch, entry);
    const TGroupClass group = ClassifyGroup(fields);
    TRecord record;
    record.Kind = group.Kind;
    record.Name = fields.Name;
    record.Comment = fields.Comment;
    record.Domain = group.Builtin ? kBuiltinDomain : std::string_view(domainName_);
    if (fields.UnixId) {
        record.GroupFacts.Id = *fields.UnixId;
        record.GroupFacts.Known |= TGroupFacts::KnownId;
    }
    if (fields.Created) {
        record.GroupFacts.Created = *fields.Created;
        record.GroupFacts.Known |= TGroupFacts::KnownCreated;
    }
    KeepAdminCount(fields, record);
    const bool domainGroup =
        group.Kind == TDirectoryKind::LocalGroup || group.Kind == TDirectoryKind::GlobalGroup;
    // What membership of the group gives, by its SID, and its RID for primary groups.
    const std::uint16_t privilege = domainGroup ? GroupPrivilege(fields.Sid, domainSid_) : 0;
    const std::uint32_t rid = domainGroup ? RidIn(fields.Sid, domainSid_) : 0;
    const bool isProtected = domainGroup && ProtectedGroup(fields.Sid, domainSid_);
    const std::uint32_t index =
        AddRecord(entry.Dn, record, {}, std::move(fields.Sid), /*primaryGroupRid=*/0);
    privilegeOf_[index] = privilege;
    protectedOf_[index] = isProtected;
    if (rid != 0)
        groupByRid_.emplace(rid, index);
    groups_.push_back(index);
    refs_.insert(refs_.end(), members.refs_.begin(), members.refs_.end());
    membersEnd_.push_back(static_cast<std::uint32_t>(refs_.size()));
}

TDirectorySnapshot TDirectorySnapshotBuilder::Finish() {
    TRecordStoreBuilder& store = *store_;
    const auto count = static_cast<std::uint32_t>(store.RecordCount());

    // DNs that named no account when their group came: one read later, else a foreign
    // member, named by its text.
    std::vector<std::uint32_t> pendingRecord(pendingDns_.size());
    for (std::size_t k = 0; k < pendingDns_.size(); ++k)
        pendingRecord[k] = dns_->Find(
            std::string_view(pendingText_).substr(pendingDns_[k].first, pendingDns_[k].second));
    dns_.reset();
    const auto recordOf = [&](std::uint32_t ref) {
        return (ref & kPending) ? pendingRecord[ref & ~kPending] : ref;
    };
    const auto pendingText = [&](std::uint32_t ref) {
        const auto [offset, size] = pendingDns_[ref & ~kPending];
        return std::string_view(pendingText_).substr(offset, size);
    };

    // Primary groups: the domain group whose RID the account names.
    std::vector<std::uint32_t> primaryOf(count, kNone);
    for (std::uint32_t i = 0; i < count; ++i)
        if (primaryRid_[i] != 0)
            if (auto it = groupByRid_.find(primaryRid_[i]); it != groupByRid_.end())
                primaryOf[i] = it->second;
    primaryRid_ = {};
    groupByRid_ = {};

    // Every membership once, as (member, group): the primary ones first, then each
    // group's members in the order listed. A primary group is also stored as an ordinary
    // membership now and then, and a member may be listed twice.
    std::vector<std::uint32_t> lastGroup(count, kNone);
    const auto eachMembership = [&](auto&& add) {
        for (std::uint32_t i = 0; i < count; ++i)
            if (primaryOf[i] != kNone)
                add(i, primaryOf[i]);
        std::fill(lastGroup.begin(), lastGroup.end(), kNone);
        std::uint32_t begin = 0;
        for (std::size_t n = 0; n < groups_.size(); ++n) {
            const std::uint32_t g = groups_[n];
            for (std::uint32_t r = begin; r < membersEnd_[n]; ++r) {
                const std::uint32_t member = recordOf(refs_[r]);
                if (member == kNone || primaryOf[member] == g || lastGroup[member] == g)
                    continue;
                lastGroup[member] = g;
                add(member, g);
            }
            begin = membersEnd_[n];
        }
    };
    // Both ways as flat arrays: the groups each account is in (its primary group first)
    // and each group's members. Counts go one slot on, then become starts.
    std::vector<std::uint32_t> memberOfStart(std::size_t{count} + 1, 0);
    std::vector<std::uint32_t> membersStart(std::size_t{count} + 1, 0);
    eachMembership([&](std::uint32_t member, std::uint32_t group) {
        ++memberOfStart[member + 1];
        ++membersStart[group + 1];
    });
    for (std::uint32_t i = 0; i < count; ++i) {
        memberOfStart[i + 1] += memberOfStart[i];
        membersStart[i + 1] += membersStart[i];
    }
    std::vector<std::uint32_t> memberOf(memberOfStart.back());
    std::vector<std::uint32_t> members(membersStart.back());
    {
        std::vector<std::uint32_t> memberOfAt(memberOfStart.begin(), memberOfStart.end() - 1);
        std::vector<std::uint32_t> membersAt(membersStart.begin(), membersStart.end() - 1);
        eachMembership([&](std::uint32_t member, std::uint32_t group) {
            memberOf[memberOfAt[member]++] = group;
            members[membersAt[group]++] = member;
        });
    }
    lastGroup = {};

    // The members a local group names that the reading does not hold, in order; then
    // what the memberships were made of can go.
    std::vector<std::pair<std::uint32_t, std::string>> foreign;
    {
        std::uint32_t begin = 0;
        for (std::size_t n = 0; n < groups_.size(); ++n) {
            const std::uint32_t g = groups_[n];
            if (store.RecordAt(g).Kind == TDirectoryKind::LocalGroup)
                for (std::uint32_t r = begin; r < membersEnd_[n]; ++r)
                    if (recordOf(refs_[r]) == kNone)
                        foreign.emplace_back(
                            g, ForeignMemberText(std::string(pendingText(refs_[r])), domainName_));
            begin = membersEnd_[n];
        }
    }
    refs_ = {};
    groups_ = {};
    membersEnd_ = {};
    pendingRecord = {};
    pendingDns_ = {};
    pendingText_ = {};

    std::vector<std::uint32_t> mark(count, 0);
    std::uint32_t stamp = 0;
    const auto nextStamp = [&] {
        if (++stamp == 0) { // wrapped: old marks could collide
            std::fill(mark.begin(), mark.end(), 0);
            stamp = 1;
        }
        return stamp;
    };
    std::vector<std::uint32_t> pending;
    // The users' groups first: every group reachable upwards, each once (nesting may have
    // cycles), in the order a depth-first walk meets them; direct, nested and primary
    // groups alike give their rights.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (store.RecordAt(i).Kind != TDirectoryKind::User)
            continue;
        std::uint16_t privileged = 0;
        const std::uint32_t walk = nextStamp();
        pending.assign(memberOf.rend() - memberOfStart[i + 1], memberOf.rend() - memberOfStart[i]);
        while (!pending.empty()) {
            const std::uint32_t group = pending.back();
            pending.pop_back();
            if (mark[group] == walk)
                continue;
            mark[group] = walk;
            store.AddUserGroup(i, group);
            privileged |= privilegeOf_[group];
            pending.insert(pending.end(), memberOf.rend() - memberOfStart[group + 1],
                           memberOf.rend() - memberOfStart[group]);
        }
        TRecordFacts& facts = store.FactsAt(i);
        facts.Audit.Privileged |= privileged;
        if (primaryOf[i] != kNone) {
            facts.PrimaryGroup = store.RecordAt(primaryOf[i]).Name;
            facts.Known |= TUserFigures::KnownPrimaryGroup;
        }
    }
    // A group is protected by its own SID or as a member of a protected group, nested
    // ones too, as SDProp protects them.
    for (std::uint32_t i = 0; i < count; ++i) {
        TRecord& record = store.RecordAt(i);
        if (record.Kind != TDirectoryKind::LocalGroup && record.Kind != TDirectoryKind::GlobalGroup)
            continue;
        bool inProtected = protectedOf_[i];
        const std::uint32_t walk = nextStamp();
        pending.assign(memberOf.rend() - memberOfStart[i + 1], memberOf.rend() - memberOfStart[i]);
        while (!inProtected && !pending.empty()) {
            const std::uint32_t group = pending.back();
            pending.pop_back();
            if (mark[group] == walk)
                continue;
            mark[group] = walk;
            inProtected = protectedOf_[group];
            pending.insert(pending.end(), memberOf.rend() - memberOfStart[group + 1],
                           memberOf.rend() - memberOfStart[group]);
        }
        record.GroupFacts.Protected = inProtected;
        record.GroupFacts.Known |= TGroupFacts::KnownProtected;
    }
    memberOf = {};
    memberOfStart = {};
    primaryOf = {};
    privilegeOf_ = {};
    protectedOf_ = {};

    // Then the groups' members.
    const auto isGroup = [&](std::uint32_t record) {
        const TRecordKind kind = store.RecordAt(record).Kind;
        return kind == TDirectoryKind::LocalGroup || kind == TDirectoryKind::GlobalGroup;
    };
    std::string text;
    std::size_t foreignAt = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        switch (store.RecordAt(i).Kind) {
        case TDirectoryKind::LocalGroup:
            // Its direct members as "DOMAIN\name", then those the reading does not hold.
            for (std::uint32_t m = membersStart[i]; m < membersStart[i + 1]; ++m) {
                const TRecord& member = store.RecordAt(members[m]);
                text.assign(member.Domain).append(1, '\\').append(member.Name);
                store.AddMember(i, text);
            }
            for (; foreignAt < foreign.size() && foreign[foreignAt].first == i; ++foreignAt)
                store.AddMember(i, foreign[foreignAt].second);
            break;
        case TDirectoryKind::GlobalGroup: {
            // The accounts in it, directly, through nested groups or by their primary
            // group, each once: a stack, so the members of the group taken last come
            // first, in reverse order.
            const std::uint32_t walk = nextStamp();
            pending.assign(1, i);
            mark[i] = walk;
            while (!pending.empty()) {
                const std::uint32_t current = pending.back();
                pending.pop_back();
                for (std::uint32_t m = membersStart[current + 1]; m-- > membersStart[current];) {
                    const std::uint32_t member = members[m];
                    if (mark[member] == walk)
                        continue;
                    mark[member] = walk;
                    if (isGroup(member))
                        pending.push_back(member);
                    else
                        store.AddMember(i, store.RecordAt(member).Name);
                }
            }
            break;
        }
        case TDirectoryKind::User:
        case TDirectoryKind::Other:
            break;
        }
    }
    // What the memberships were made of goes before the store builds its own arrays.
    members = {};
    membersStart = {};
    mark = {};
    foreign = {};
    return TDirectorySnapshot{std::move(domainName_), store.Build()};
}

// --- reading ---

namespace {

// Looks through the limits of the default query policy, texts of the form "MaxPageSize=1000". The
// result is never 0, which the modulo in ReadDirectory's progress count relies on.
std::uint32_t MaxPageSize(TLdapConnection& connection, const std::string& configurationDn,
                          const std::atomic<bool>* cancel) {
    constexpr std::uint32_t fallback = 1000;
    try {
        const TLdapEntry policy = connection.ReadEntry(
            "CN=Default Query Policy,CN=Query-Policies,CN=Directory Service,CN=Windows NT,"
            "CN=Services," +
                configurationDn,
            {"lDAPAdminLimits"}, cancel);
        if (const std::vector<std::string>* limits = policy.Find("lDAPAdminLimits"))
            for (const std::string& limit : *limits)
                if (AsciiLower(limit).rfind("maxpagesize=", 0) == 0)
                    if (const auto size = ParseInt<std::uint32_t>(limit.substr(12)); size > 0)
                        return size;
    } catch (const TServiceError& error) {
        // Not every directory publishes its limits; only a lost connection matters.
        if (error.Kind() != TServiceErrorKind::Other)
            throw;
    }
    return fallback;
}

} // namespace

TDirectorySnapshot ReadDirectory(TLdapConnection& connection, const TDirectoryReadOptions& options,
                                 const TDirectoryProgressFn& progress,
                                 const std::atomic<bool>* cancel) {
    const TLdapEntry root =
        connection.ReadEntry("", {"defaultNamingContext", "configurationNamingContext"}, cancel);
    const std::string domainDn = root.First("defaultNamingContext");
    const std::string configurationDn = root.First("configurationNamingContext");
    if (domainDn.empty())
        throw TServiceError(TServiceErrorKind::Other,
                            "The server " + connection.Server().Host +
                                " names no default naming context; is it a domain controller?");
    const TLdapEntry domain =
        connection.ReadEntry(domainDn, {"objectSid", "name", "lockoutDuration"}, cancel);
    TSid domainSid = EntrySid(domain);

    std::string netbiosName;
    const std::uint32_t pageSize =
        options.PageSize ? options.PageSize : MaxPageSize(connection, configurationDn, cancel);
    if (!configurationDn.empty())
        connection.PagedSearch(
            "CN=Partitions," + configurationDn, TLdapScope::OneLevel,
            "(&(objectClass=crossRef)(nCName=" + LdapFilterEscape(domainDn) + "))", {"nETBIOSName"},
            pageSize,
            [&](TLdapEntry&& entry) {
                if (netbiosName.empty())
                    netbiosName = entry.First("nETBIOSName");
            },
            cancel);
    if (netbiosName.empty())
        netbiosName = domain.First("name");
    for (char& c : netbiosName)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    TDirectorySnapshotBuilder builder(netbiosName, std::move(domainSid), domainDn);
    {
        // Hostile text is no duration: the lockout then lasts, as the safer reading.
        const std::string text = domain.First("lockoutDuration");
        std::int64_t duration = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), duration);
        const bool read = !text.empty() && error == std::errc() && end == text.data() + text.size();
        builder.SetAuditTime(static_cast<std::int64_t>(std::time(nullptr)),
                             read ? std::optional<std::int64_t>(duration) : std::nullopt);
    }
    // The large searches read on a second thread while this one maps what has come.
    auto report = [&](const char* stage, std::uint64_t count) {
        if (progress)
            progress(TDirectoryProgress{stage, count});
    };
    // A report every page: often enough for a status line, rare enough to cost nothing.
    auto counting = [&](const char* stage, std::uint64_t& count) {
        return [&, stage](std::uint64_t n) {
            count = n;
            if (n % pageSize == 0)
                report(stage, n);
        };
    };

    std::uint64_t users = 0;
    auto userTick = counting("users", users);
    connection.PagedSearchInPlace(
        domainDn, TLdapScope::Subtree, kUserSearch.Filter, RequestedAttributes(kUserSearch),
        pageSize,
        [&](const TLdapEntryView& entry) {
            builder.AddUser(entry);
            userTick(users + 1);
        },
        cancel, TEntryDelivery::SecondThread);
    report("users", users);

    std::uint64_t computers = 0;
    auto computerTick = counting("computers", computers);
    connection.PagedSearchInPlace(
        domainDn, TLdapScope::Subtree, kComputerSearch.Filter, RequestedAttributes(kComputerSearch),
        pageSize,
        [&](const TLdapEntryView& entry) {
            builder.AddOther(entry);
            computerTick(computers + 1);
        },
        cancel, TEntryDelivery::SecondThread);

    const std::string memberAttribute =
        options.MemberRangeStep ? "member;range=0-" + std::to_string(options.MemberRangeStep - 1)
                                : std::string("member");
    // A group whose members came in ranges waits for the rest; of its entry only the
    // attributes other than its members are kept meanwhile.
    struct TPendingRange {
        TLdapEntry Entry;
        TDirectorySnapshotBuilder::TGroupMembers Members;
        std::uint32_t Next;
    };
    const auto isMember = [](std::string_view name) {
        return name.size() >= 6 && EqualNoCase(name.substr(0, 6), "member") &&
               (name.size() == 6 || name[6] == ';');
    };
    std::vector<std::string> groupAttributes = RequestedAttributes(kGroupSearch);
    groupAttributes.push_back(memberAttribute);
    std::vector<TPendingRange> pending;
    std::uint64_t groups = 0;
    auto groupTick = counting("groups", groups);
    connection.PagedSearchInPlace(
        domainDn, TLdapScope::Subtree, kGroupSearch.Filter, groupAttributes, pageSize,
        [&](const TLdapEntryView& entry) {
            const TLdapValues* memberDns = nullptr;
            bool complete = true;
            std::uint32_t next = 0;
            for (const TLdapAttributeView& attribute : entry.Attributes) {
                TLdapRange range;
                if (ParseLdapRange(attribute.Name, "member", range)) {
                    // The first range starts at 0; one that leaves no room after it ends
                    // the read.
                    next = connection.NextRangeStart(range, 0, "member", std::string(entry.Dn));
                    memberDns = &attribute.Values;
                    complete = range.Last;
                } else if (attribute.Name.size() == 6 && EqualNoCase(attribute.Name, "member")) {
                    memberDns = &attribute.Values;
                }
            }
            groupTick(groups + 1);
            TDirectorySnapshotBuilder::TGroupMembers members;
            if (memberDns)
                for (const std::string_view dn : *memberDns)
                    builder.AddMember(members, dn);
            if (complete) {
                builder.AddResolvedGroup(entry, std::move(members));
                return;
            }
            TLdapEntry kept;
            kept.Dn = entry.Dn;
            for (const TLdapAttributeView& attribute : entry.Attributes)
                if (!isMember(attribute.Name))
                    kept.Attributes.push_back({std::string(attribute.Name),
                                               std::vector<std::string>(attribute.Values.begin(),
                                                                        attribute.Values.end())});
            pending.push_back({std::move(kept), std::move(members), next});
        },
        cancel, TEntryDelivery::SecondThread);
    report("groups", groups);

    // Groups whose members came in ranges: the rest, range after range, then the group.
    std::uint64_t rangedMembers = 0;
    for (TPendingRange& group : pending) {
        connection.ForEachRangedValue(
            group.Entry.Dn, "member", group.Next, options.MemberRangeStep,
            [&](std::string_view dn) { builder.AddMember(group.Members, dn); }, cancel);
        rangedMembers += group.Members.Size();
        builder.AddResolvedGroup(group.Entry, std::move(group.Members));
        report("group members", rangedMembers);
    }
    return builder.Finish();
}

} // namespace quendry
