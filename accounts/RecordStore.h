#pragma once
// One reading of a source as records: users, local groups, global groups and other
// accounts (found by lookups only), with their memberships in flat arrays. Every account
// service answers from one (RecordAccountService.h); a source only maps its data into
// records through a TRecordStoreBuilder and chooses the rules below. Pure data: nothing
// here talks to the system.

#include "accounts/NameIndex.h"
#include "accounts/Sid.h"
#include "accounts/UserFacts.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quendry {

enum class TRecordKind : std::uint8_t {
    User,
    LocalGroup,
    GlobalGroup,
    Other, // named in memberships and found by lookups, never a row
};

namespace detail {
// A kept text: where it stands in the text store, 0 for the empty text.
using TTextRef = std::uint32_t;

// Texts copied into large blocks, each after its length: one allocation per megabyte, not
// one per text, and a text is named by 32 bits, not by a view's 16. Views into them stay
// valid while the store lives.
class TTextStore {
  public:
    TTextRef Keep(std::string_view text);
    // The reference of a text that is already kept whole (a view Text gave, or one that
    // reads the same bytes where they stand); any other text is kept anew.
    TTextRef RefOf(std::string_view text);
    // A kept text written over by one of the same size where it stands, else kept anew:
    // bytes only this store reads (no view of them is handed out) change in place.
    TTextRef Replace(TTextRef ref, std::string_view text);
    std::string_view Text(TTextRef ref) const {
        if (ref == 0)
            return {};
        const char* at = blocks_[ref >> kOffsetBits].get() + (ref & kOffsetMask);
        const auto size = static_cast<unsigned char>(*at);
        if (size != kLongSize)
            return {at + 1, size};
        std::uint32_t length = 0;
        std::memcpy(&length, at + 1, sizeof length);
        return {at + 1 + sizeof length, length};
    }

  private:
    static constexpr unsigned kOffsetBits = 20;
    static constexpr std::size_t kBlockSize = std::size_t{1} << kOffsetBits;
    static constexpr std::uint32_t kOffsetMask = kBlockSize - 1;
    static constexpr std::size_t kMaxBlocks = std::size_t{1} << (32 - kOffsetBits);
    // A length below this is one byte before the text; a longer one is this byte and four.
    static constexpr unsigned char kLongSize = 255;
    char* NewBlock(std::size_t size);

    std::vector<std::unique_ptr<char[]>> blocks_;
    std::vector<std::size_t> blockSizes_;
    // Blocks by address, for RefOf.
    std::vector<std::pair<const char*, std::uint32_t>> byAddress_;
    std::uint32_t current_ = 0; // the block small texts go to
    std::size_t used_ = 0;
};

// An array that grows a block at a time: what it holds is never copied and no more than
// one block stands empty, where a vector doubles (and while it does holds both).
template <typename T> class TBlockArray {
  public:
    T& operator[](std::size_t i) { return blocks_[i >> kShift][i & kMask]; }
    const T& operator[](std::size_t i) const { return blocks_[i >> kShift][i & kMask]; }
    std::size_t size() const { return size_; }
    void reserve(std::size_t count) { blocks_.reserve((count + kMask) >> kShift); }
    void push_back(const T& value) {
        if ((size_ & kMask) == 0)
            blocks_.push_back(std::make_unique<T[]>(kBlock));
        blocks_[size_ >> kShift][size_ & kMask] = value;
        ++size_;
    }

  private:
    static constexpr std::size_t kShift = 12;
    static constexpr std::size_t kBlock = std::size_t{1} << kShift;
    static constexpr std::size_t kMask = kBlock - 1;
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::size_t size_ = 0;
};

// Numbers filled 32 bits each, then kept in three bytes each where every one fits (a
// reading of fewer than 16 million accounts and memberships): the memberships' arrays,
// a quarter smaller. Narrowed where they stand and the rest given back, with no copy.
class TNumberArray {
  public:
    std::size_t size() const { return size_; }
    // Room for count numbers, all 0, to fill through Wide until Narrow.
    void Resize(std::size_t count);
    std::uint32_t* Wide() { return reinterpret_cast<std::uint32_t*>(bytes_.get()); }
    void Narrow();
    std::uint32_t operator[](std::size_t i) const {
        std::uint32_t value = 0;
        std::memcpy(&value, bytes_.get() + i * width_, sizeof value);
        return width_ == sizeof value ? value : value & kNarrowMask;
    }

  private:
    static constexpr std::uint32_t kNarrowMask = 0xffffff;
    struct TFree {
        void operator()(unsigned char* p) const;
    };
    // A byte past the end, so that the last narrow number reads four bytes as the others.
    std::unique_ptr<unsigned char[], TFree> bytes_;
    std::size_t size_ = 0;
    std::size_t width_ = 4;
};

// The heads of users' figures (their known bits, flags and privileges) that many users
// share, each kept once and named by its number; a reading has few of them. Bounded: a
// head past the table's room is kept in the figures themselves.
struct TFigureHeads {
    static constexpr std::size_t kSize = 9;
    static constexpr std::size_t kRoom = 4096;
    std::vector<std::array<char, kSize>> Heads; // number n + 1 is Heads[n]
    std::unordered_map<std::string, std::uint32_t> Numbers;
    std::uint32_t Last = 0; // the number last kept
};

// A record as kept: its texts by reference. A group's facts beyond its id and what is
// known of them are kept apart, for the sources that give them.
struct TStoredRecord {
    TTextRef Name = 0;
    TTextRef Domain = 0;
    TTextRef Comment = 0;
    std::uint32_t Id = 0;
    TRecordKind Kind = TRecordKind::User;
    // A group's facts: what is known, its id being Id and no Created; or else all of them
    // apart (GroupApart).
    std::uint8_t GroupKnown = 0;
    bool OnMachine : 1 = false;
    bool GroupApart : 1 = false;
    // Another record has its key and kind (see TRecordStore::SameKey); few do.
    bool SharesKey : 1 = false;
};

// A user's facts as kept: texts by reference, and the figures as bytes in the text store
// (see RecordStore.cpp), which hold only what differs from the defaults: a machine's user
// and a directory's each take the room of what they know.
struct TStoredFacts {
    static constexpr std::size_t kTexts =
        std::tuple_size_v<decltype(std::declval<TUserFactsOf<std::string_view>&>().Texts())>;
    TTextRef Texts[kTexts] = {};
    TTextRef Figures = 0;
};
} // namespace detail

// What a source chooses where sources differ.
// Splits "DOMAIN\name" or "name@domain"; an unqualified name has an empty domain.
void SplitQualifiedName(std::string_view name, std::string_view& domain, std::string_view& account);

struct TRecordRules {
    enum class TNames : std::uint8_t {
        Exact, // a backslash is part of a name
        // Without regard to case; "DOMAIN\name" finds the record of that domain.
        NoCaseWithDomain,
    };
    TNames Names = TNames::Exact;
    // Where a user's groups come from: its primary group and the groups that list its
    // name (Derived), or the lists the source gives (Given).
    enum class TMemberships : std::uint8_t { Derived, Given };
    TMemberships Memberships = TMemberships::Derived;
    // Groups of one kind that share a name answer as one, and a membership answer names
    // each group or member once; otherwise the lists answer as stored.
    bool MergeSameNames = false;
    // A local group's member texts are made when asked: "DOMAIN\name" with the member's
    // own domain when its name is qualified, else the machine's. Otherwise as stored.
    bool QualifyLocalMembers = false;
    // A record's SID made from its kind and id; nullptr: the SIDs the source stored.
    TSid (*SidOfId)(TRecordKind kind, std::uint32_t id) = nullptr;
};

struct TRecord {
    std::string_view Name;
    std::string_view Domain;  // what a lookup names as its domain, unless OnMachine
    std::string_view Comment; // a group's; a user's is among its facts
    std::uint32_t Id = 0;     // the source's number for it (a uid or gid), if any
    TRecordKind Kind = TRecordKind::User;
    bool OnMachine = false; // a lookup names the machine asked as its domain
    TGroupFacts GroupFacts; // a group's; a user's are in TRecordFacts
};

// What a user's row shows besides its name, as the source stored it: the row's facts,
// with views into the store's texts.
using TRecordFacts = TUserFactsOf<std::string_view>;

class TRecordStore {
  public:
    static constexpr std::uint32_t kNone = UINT32_MAX;

    const TRecordRules& Rules() const { return rules_; }
    // Rows, in the order the source read them.
    const std::vector<std::uint32_t>& Users() const { return rows_[0]; }
    const std::vector<std::uint32_t>& LocalGroups() const { return rows_[1]; }
    const std::vector<std::uint32_t>& GlobalGroups() const { return rows_[2]; }
    const std::vector<std::uint32_t>& Rows(TRecordKind kind) const {
        return rows_[static_cast<std::size_t>(kind)];
    }
    // A record as added, its texts views into the store.
    TRecord Record(std::uint32_t record) const;
    std::string_view Name(std::uint32_t record) const { return text_.Text(records_[record].Name); }
    std::uint32_t Id(std::uint32_t record) const { return records_[record].Id; }
    TRecordKind Kind(std::uint32_t record) const { return records_[record].Kind; }
    std::size_t RecordCount() const { return records_.size(); }
    // A user's facts (only users have them), texts views into the store.
    TRecordFacts Facts(std::uint32_t user) const;
    // The record's SID by the source's rule; invalid where it has none.
    TSid Sid(std::uint32_t record) const;

    // Users' names (exactly as stored) and member texts, each numbered once, and the number
    // of a user's name: for readers that keep figures per distinct name.
    const TNameIndex& Principals() const { return principals_; }
    std::uint32_t PrincipalOfUser(std::uint32_t user) const { return principalOf_[user]; }

    // The first record of that kind with the name, by the rule for names.
    std::optional<std::uint32_t> Find(std::string_view name, TRecordKind kind) const;
    // How many records of its kind bear the record's name, by the rule for names (itself
    // among them): no look-up.
    std::uint32_t NameCount(std::uint32_t record) const;
    // Names of the groups of one kind (LocalGroup, GlobalGroup) a user is in.
    std::vector<std::string> UserGroups(std::uint32_t user, TRecordKind kind);
    // A group's member texts from `from` on (see TRecordRules::QualifyLocalMembers).
    std::vector<std::string> GroupMembers(std::uint32_t group, const std::string& machine,
                                          std::size_t from = 0);

  private:
    friend class TRecordStoreBuilder;
    TRecordStore() = default;
    std::uint32_t NextStamp();
    std::uint32_t KeyOf(std::string_view name, TRecordKind kind) const;
    // A record or a user's facts kept as given: the one place they turn into their kept
    // form and back.
    void SetRecord(std::uint32_t record, const TRecord& given);
    void SetFacts(std::uint32_t user, const TRecordFacts& given);

    TRecordRules rules_;
    detail::TTextStore text_;
    detail::TBlockArray<detail::TStoredRecord> records_;
    // Per record where a group's facts are more than its id (grown on first need).
    std::vector<TGroupFacts> groupFacts_;
    std::vector<std::uint32_t> rows_[4]; // by kind; Other accounts are never rows
    detail::TBlockArray<detail::TStoredFacts> facts_;
    detail::TFigureHeads figureHeads_;
    std::vector<std::uint32_t> userOf_; // record -> index into facts_
    std::vector<TSid> sids_;            // per record, when the source stores them
    // Names as the rule compares them (under the exact rule users' names are their
    // principals), and per kind the first record of each.
    TNameIndex keys_;
    std::vector<std::uint32_t> firstOfKey_[4];
    // The records that share their key and kind with another, by record: the first of
    // them and the next after it (kNone at the last). The others are alone.
    struct TSameKey {
        std::uint32_t Record = 0;
        std::uint32_t First = 0;
        std::uint32_t Next = 0;
    };
    std::vector<TSameKey> sameKey_;
    const TSameKey& SameKey(std::uint32_t record) const;
    std::uint32_t FirstSameKey(std::uint32_t record) const {
        return records_[record].SharesKey ? SameKey(record).First : record;
    }
    std::uint32_t NextSameKey(std::uint32_t record) const {
        return records_[record].SharesKey ? SameKey(record).Next : kNone;
    }
    // Member texts and users' names ("principals"), and memberships both ways.
    TNameIndex principals_;
    std::vector<std::uint32_t> principalOf_; // record -> principal (users; kNone else)
    std::vector<std::uint32_t> memberStart_, groupStart_;
    detail::TNumberArray members_; // record -> member principals, from memberStart_
    detail::TNumberArray groups_;  // principal -> group records, from groupStart_
    // Marks for counting each group or member once; a new stamp per query clears them.
    // Made on first need: most users are in too few groups to need them.
    std::vector<std::uint32_t> principalMark_, groupMark_;
    std::uint32_t stamp_ = 0;
    // Per kind the record the last lookup found (see Find).
    mutable std::uint32_t lastFound_[4] = {kNone, kNone, kNone, kNone};
};

// Fills a store: records in the order the source read them (AddRecord), each group's
// member texts in order (AddMember), the users' primary groups (SetPrimaryGroup, Derived
// memberships) or their group lists (AddUserGroup, Given). Then Build.
class TRecordStoreBuilder {
  public:
    explicit TRecordStoreBuilder(TRecordRules rules, std::size_t expectedRecords = 0);
    ~TRecordStoreBuilder();
    TRecordStoreBuilder(const TRecordStoreBuilder&) = delete;
    TRecordStoreBuilder& operator=(const TRecordStoreBuilder&) = delete;

    // A copy kept as long as the store lives.
    std::string_view Keep(std::string_view text) {
        return store_->text_.Text(store_->text_.Keep(text));
    }
    // Texts are kept; a user's facts go with it.
    std::uint32_t AddRecord(const TRecord& record, const TRecordFacts& facts = {}, TSid sid = {});
    // Until Build: a record as added, to settle its kind or domain once the source knows.
    // What is changed through it is kept at the next RecordAt, AddRecord or Build, and the
    // reference holds until then.
    TRecord& RecordAt(std::uint32_t record);
    // Until Build: a user's facts as added, for facts a source knows only later; kept, and
    // the reference held, as RecordAt's (at the next FactsAt, AddRecord or Build).
    TRecordFacts& FactsAt(std::uint32_t user);
    std::size_t RecordCount() const { return store_->records_.size(); }
    // A record's name as kept: a change through RecordAt shows once it is kept.
    std::string_view NameAt(std::uint32_t record) const { return store_->Name(record); }
    // The number a user's name or member text has (kNone: none has it), and a user's.
    std::uint32_t PrincipalOf(std::string_view name);
    std::uint32_t PrincipalOfUser(std::uint32_t user);
    // The next member text of a group; a text no user has is kept.
    void AddMember(std::uint32_t group, std::string_view text);
    // The next member texts of a group, as many AddMember calls.
    void AddMembers(std::uint32_t group, std::span<const std::string_view> texts);
    void SetPrimaryGroup(std::uint32_t user, std::uint32_t group);
    // The next of a user's groups (Given memberships), in the order answered.
    void AddUserGroup(std::uint32_t user, std::uint32_t group);

    std::unique_ptr<TRecordStore> Build();

  private:
    void IndexUsers();
    // Keeps what RecordAt and FactsAt handed out.
    void CloseRecord();
    void CloseFacts();

    void AddMember(std::uint32_t group, std::string_view text, std::uint32_t hash);

    std::unique_ptr<TRecordStore> store_;
    bool usersIndexed_ = false;
    std::vector<std::uint32_t> memberHashes_; // AddMembers', its room kept
    std::uint32_t openRecord_ = TRecordStore::kNone;
    TRecord openRecordValue_;
    std::uint32_t openFacts_ = TRecordStore::kNone;
    TRecordFacts openFactsValue_;
    // Pairs in blocks: they hold no doubled capacity while Build makes the store's arrays.
    // Member principals as listed, and the groups listing them by runs of members.
    struct TListedRun {
        std::uint32_t Group = 0;
        std::uint32_t Count = 0;
    };
    detail::TBlockArray<std::uint32_t> listed_;
    detail::TBlockArray<TListedRun> listedRuns_;
    detail::TBlockArray<std::uint32_t> primaryUser_, primaryGroup_;
    detail::TBlockArray<std::uint32_t> givenUser_, givenGroup_;
};

} // namespace quendry
