#include "accounts/RecordStore.h"

#include "support/AsciiCase.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace quendry {

namespace detail {
char* TTextStore::NewBlock(std::size_t size) {
    if (blocks_.size() >= kMaxBlocks)
        throw std::length_error("The accounts' texts are more than one reading can hold.");
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    blockSizes_.push_back(size);
    const std::pair<const char*, std::uint32_t> at(blocks_.back().get(),
                                                   static_cast<std::uint32_t>(blocks_.size() - 1));
    byAddress_.insert(std::upper_bound(byAddress_.begin(), byAddress_.end(), at), at);
    return blocks_.back().get();
}

TTextRef TTextStore::Keep(std::string_view text) {
    const std::size_t size = text.size();
    if (size == 0)
        return 0;
    if (size > UINT32_MAX)
        throw std::length_error("An account's text is longer than one reading can hold.");
    const std::size_t head = size < kLongSize ? 1 : 1 + sizeof(std::uint32_t);
    if (blocks_.empty()) { // the first byte stands for the empty text's reference, 0
        NewBlock(kBlockSize);
        current_ = 0;
        used_ = 1;
    }
    char* at = nullptr;
    TTextRef ref = 0;
    if (head + size > kBlockSize / 4) { // a large text gets a block of its own
        at = NewBlock(head + size);
        ref = static_cast<TTextRef>((blocks_.size() - 1) << kOffsetBits);
    } else {
        if (kBlockSize - used_ < head + size) {
            NewBlock(kBlockSize);
            current_ = static_cast<std::uint32_t>(blocks_.size() - 1);
            used_ = 0;
        }
        at = blocks_[current_].get() + used_;
        ref = static_cast<TTextRef>((std::size_t{current_} << kOffsetBits) | used_);
        used_ += head + size;
    }
    if (head == 1) {
        *at = static_cast<char>(size);
    } else {
        *at = static_cast<char>(kLongSize);
        const auto length = static_cast<std::uint32_t>(size);
        std::memcpy(at + 1, &length, sizeof length);
    }
    std::memcpy(at + head, text.data(), size);
    return ref;
}

void TNumberArray::TFree::operator()(unsigned char* p) const {
    std::free(p);
}

void TNumberArray::Resize(std::size_t count) {
    bytes_.reset();
    size_ = 0;
    width_ = 4;
    auto* p = static_cast<unsigned char*>(std::calloc(count * 4 + 1, 1));
    if (!p)
        throw std::bad_alloc();
    bytes_.reset(p);
    size_ = count;
}

void TNumberArray::Narrow() {
    const std::uint32_t* wide = Wide();
    for (std::size_t i = 0; i < size_; ++i)
        if (wide[i] > kNarrowMask)
            return;
    // Forward: each number lands at or before where it was read.
    unsigned char* at = bytes_.get();
    for (std::size_t i = 0; i < size_; ++i) {
        std::uint32_t value = 0;
        std::memcpy(&value, at + i * 4, sizeof value);
        std::memcpy(at + i * 3, &value, 3);
    }
    at[size_ * 3] = 0;
    width_ = 3;
    // Shrinking gives the tail back where it stands; a failure keeps the larger block.
    if (auto* p = static_cast<unsigned char*>(std::realloc(at, size_ * 3 + 1))) {
        (void)bytes_.release();
        bytes_.reset(p);
    }
}

TTextRef TTextStore::Replace(TTextRef ref, std::string_view text) {
    const std::string_view was = Text(ref);
    if (ref == 0 || was.size() != text.size())
        return Keep(text);
    char* block = blocks_[ref >> kOffsetBits].get();
    std::memcpy(block + (was.data() - block), text.data(), text.size());
    return ref;
}

TTextRef TTextStore::RefOf(std::string_view text) {
    if (text.empty())
        return 0;
    // The block the text stands in, if any: the current one most often.
    const char* p = text.data();
    std::uint32_t block = current_;
    if (blocks_.empty() || p < blocks_[block].get() || p >= blocks_[block].get() + used_) {
        const auto it = std::upper_bound(byAddress_.begin(), byAddress_.end(),
                                         std::pair<const char*, std::uint32_t>(p, UINT32_MAX));
        if (it == byAddress_.begin())
            return Keep(text);
        block = std::prev(it)->second;
        if (p >= blocks_[block].get() + blockSizes_[block])
            return Keep(text);
    }
    // The text can be named where it stands when the bytes before it say its length.
    const std::size_t offset = static_cast<std::size_t>(p - blocks_[block].get());
    const std::size_t head = text.size() < kLongSize ? 1 : 1 + sizeof(std::uint32_t);
    if (offset < head || offset - head > kOffsetMask || text.size() > blockSizes_[block] - offset)
        return Keep(text);
    const TTextRef ref =
        static_cast<TTextRef>((std::size_t{block} << kOffsetBits) | (offset - head));
    if (ref == 0 || Text(ref).data() != p || Text(ref).size() != text.size())
        return Keep(text);
    return ref;
}
} // namespace detail

namespace {

constexpr std::uint32_t kNone = TRecordStore::kNone;

bool HasUpper(std::string_view text) {
    // isupper is defined only for unsigned char values and EOF; without the cast a negative char,
    // as in non-ASCII text, would be undefined behaviour.
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; });
}

// Offsets of a flat array, in place, from per-slot counts held one slot on (count of i at
// i + 1).
void Starts(std::vector<std::uint32_t>& starts) {
    // Lists of 2, 0 and 3 entries are held as {0, 2, 0, 3} and become {0, 2, 2, 5}: list 1 is
    // empty and the last slot is the total.
    for (std::size_t i = 1; i < starts.size(); ++i)
        starts[i] += starts[i - 1];
}

// After a fill has advanced every start to its end (the next slot's start), back to the
// starts.
void Unfill(std::vector<std::uint32_t>& starts) {
    // Filling {0, 2, 2, 5} leaves {2, 2, 5, 5}; shifting up by one from the end gives {0, 2, 2, 5}
    // again. Going upwards would smear the first value over the whole array. The array must have
    // at least one slot, or size() - 1 would wrap.
    for (std::size_t i = starts.size() - 1; i > 0; --i)
        starts[i] = starts[i - 1];
    starts[0] = 0;
}

enum : std::uint8_t {
    FlagLastLogonKnown = 1 << 0,
    FlagNumLogonsKnown = 1 << 1,
    FlagPasswordNeverExpires = 1 << 2,
    FlagLoginShell = 1 << 3,
    FlagHomeExists = 1 << 4,
};

// A user's figures as bytes: the number of its head in the store's table of heads (the
// known bits, flags and privileges; 0: the head follows, nine bytes), a mask of the
// numbers that differ from their defaults, then those numbers, each a varint, in the
// mask's order. Every value reads back exactly. A head that a source changes after the
// user is added is most often one of the first few, so the bytes keep their length and
// are written over in place.
constexpr std::size_t kFigureHead = detail::TFigureHeads::kSize;
constexpr unsigned kFigureMaskBits = 24;
enum TFigureNumber : unsigned {
    NumberLastLogon,
    NumberLastLogoff,
    NumberCreated,
    NumberNumLogons,
    NumberId,
    NumberPasswordLastSet,
    NumberAccountExpires,
    NumberUid, // less the Id, which a machine's users share with it
    NumberGid,
    NumberShadowPassword,
    NumberShadowMaxDays,
    NumberSecurityCreated, // less Created, which a directory's users share with it
    NumberUserAccountControl,
    NumberRid,
    NumberPrimaryGroupId,
    NumberAdminCount,
    NumberServicePrincipalNames,
    NumberAllowedToDelegateTo,
    NumberSidHistory,
    NumberFailedLogons,
    NumberLastFailedLogon,
    NumberCount,
};
static_assert(NumberCount <= kFigureMaskBits);

std::uint64_t ZigZag(std::int64_t v) {
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
std::int64_t UnZigZag(std::uint64_t u) {
    return static_cast<std::int64_t>(u >> 1) ^ -static_cast<std::int64_t>(u & 1);
}

// Each number as a signed value and the value it is left out at.
void FigureNumbers(const TUserFigures& f, std::int64_t (&value)[NumberCount],
                   std::int64_t (&base)[NumberCount]) {
    const TUserFigures d;
    const auto set = [&](TFigureNumber n, std::int64_t v, std::int64_t b) {
        value[n] = v;
        base[n] = b;
    };
    set(NumberLastLogon, f.LastLogon, d.LastLogon);
    set(NumberLastLogoff, f.LastLogoff, d.LastLogoff);
    set(NumberCreated, f.Created, d.Created);
    set(NumberNumLogons, f.NumLogons, d.NumLogons);
    set(NumberId, f.Id, d.Id);
    set(NumberPasswordLastSet, f.Audit.PasswordLastSet, d.Audit.PasswordLastSet);
    set(NumberAccountExpires, f.Audit.AccountExpires, d.Audit.AccountExpires);
    set(NumberUid, f.Security.Uid, f.Id);
    set(NumberGid, f.Security.Gid, d.Security.Gid);
    set(NumberShadowPassword, static_cast<std::int64_t>(f.Security.ShadowPassword),
        static_cast<std::int64_t>(d.Security.ShadowPassword));
    set(NumberShadowMaxDays, f.Security.ShadowMaxDays, d.Security.ShadowMaxDays);
    set(NumberSecurityCreated, f.Security.Created, f.Created);
    set(NumberUserAccountControl, f.Security.UserAccountControl, d.Security.UserAccountControl);
    set(NumberRid, f.Security.Rid, d.Security.Rid);
    set(NumberPrimaryGroupId, f.Security.PrimaryGroupId, d.Security.PrimaryGroupId);
    set(NumberAdminCount, f.Security.AdminCount, d.Security.AdminCount);
    set(NumberServicePrincipalNames, f.Security.ServicePrincipalNames,
        d.Security.ServicePrincipalNames);
    set(NumberAllowedToDelegateTo, f.Security.AllowedToDelegateTo, d.Security.AllowedToDelegateTo);
    set(NumberSidHistory, f.Security.SidHistory, d.Security.SidHistory);
    set(NumberFailedLogons, f.Security.FailedLogons, d.Security.FailedLogons);
    set(NumberLastFailedLogon, f.Security.LastFailedLogon, d.Security.LastFailedLogon);
}

// A number kept less its base (32-bit fields, whose difference cannot overflow) or whole.
bool Relative(unsigned n) {
    return n == NumberUid;
}

// The most a user's figures take: a number, a head, a mask and every number whole.
constexpr std::size_t kFigureBytes = 5 + kFigureHead + 4 + NumberCount * 10;

char* PutVarint(char* out, std::uint64_t u) {
    while (u >= 0x80) {
        *out++ = static_cast<char>((u & 0x7f) | 0x80);
        u >>= 7;
    }
    *out++ = static_cast<char>(u);
    return out;
}

// Reads a varint at i, moving i past it; bytes cut short end it.
std::uint64_t GetVarint(std::string_view bytes, std::size_t& i) {
    if (i < bytes.size() && (bytes[i] & 0x80) == 0) // most are one byte
        return static_cast<unsigned char>(bytes[i++]);
    std::uint64_t u = 0;
    for (unsigned shift = 0; i < bytes.size() && shift < 64; shift += 7) {
        const auto b = static_cast<unsigned char>(bytes[i++]);
        u |= std::uint64_t{b & 0x7fu} << shift;
        if ((b & 0x80) == 0)
            break;
    }
    return u;
}

// Writes them to out, which has room for kFigureBytes, and says how many it wrote.
std::size_t PackFigures(const TUserFigures& f, detail::TFigureHeads& heads, char* out) {
    const std::uint8_t flags = static_cast<std::uint8_t>(
        (f.LastLogonKnown ? FlagLastLogonKnown : 0) | (f.NumLogonsKnown ? FlagNumLogonsKnown : 0) |
        (f.Audit.PasswordNeverExpires ? FlagPasswordNeverExpires : 0) |
        (f.Security.LoginShell ? FlagLoginShell : 0) |
        (f.Security.HomeExists ? FlagHomeExists : 0));
    const char head[kFigureHead] = {
        static_cast<char>(f.Known & 0xff),
        static_cast<char>(f.Known >> 8),
        static_cast<char>(f.Audit.Known),
        static_cast<char>(f.Audit.Status),
        static_cast<char>(f.Audit.Privileged & 0xff),
        static_cast<char>(f.Audit.Privileged >> 8),
        static_cast<char>(f.Security.Known & 0xff),
        static_cast<char>(f.Security.Known >> 8),
        static_cast<char>(flags),
    };
    std::uint32_t number = 0;
    // Users in a row most often share their head: the last one found is tried first.
    if (heads.Last != 0 &&
        std::memcmp(heads.Heads[heads.Last - 1].data(), head, kFigureHead) == 0) {
        number = heads.Last;
    } else {
        const std::string key(head, kFigureHead);
        if (const auto it = heads.Numbers.find(key); it != heads.Numbers.end()) {
            number = it->second;
        } else if (heads.Heads.size() < detail::TFigureHeads::kRoom) {
            heads.Heads.emplace_back();
            std::memcpy(heads.Heads.back().data(), head, kFigureHead);
            number = static_cast<std::uint32_t>(heads.Heads.size());
            heads.Numbers.emplace(key, number);
        }
    }
    if (number != 0)
        heads.Last = number;
    char* const start = out;
    out = PutVarint(out, number);
    if (number == 0) {
        std::memcpy(out, head, kFigureHead);
        out += kFigureHead;
    }
    std::int64_t value[NumberCount], base[NumberCount];
    FigureNumbers(f, value, base);
    std::uint32_t mask = 0;
    for (unsigned n = 0; n < NumberCount; ++n)
        if (value[n] != base[n])
            mask |= 1u << n;
    out = PutVarint(out, mask);
    for (std::uint32_t m = mask; m != 0; m &= m - 1) {
        const auto n = static_cast<unsigned>(__builtin_ctz(m));
        out = PutVarint(out, ZigZag(Relative(n) ? value[n] - base[n] : value[n]));
    }
    return static_cast<std::size_t>(out - start);
}

// Over f, which holds the defaults.
void UnpackFigures(std::string_view bytes, const detail::TFigureHeads& heads, TUserFigures& f) {
    if (bytes.empty())
        return; // none kept: a store makes every user's
    std::size_t i = 0;
    const std::uint64_t number = GetVarint(bytes, i);
    std::string_view head;
    if (number == 0) {
        head = bytes.substr(std::min(i, bytes.size()), kFigureHead);
        i += kFigureHead;
    } else if (number <= heads.Heads.size()) {
        head = std::string_view(heads.Heads[number - 1].data(), kFigureHead);
    }
    if (head.size() < kFigureHead)
        return; // the store wrote none such
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(head[k]); };
    f.Known = static_cast<std::uint16_t>(at(0) | at(1) << 8);
    f.Audit.Known = at(2);
    f.Audit.Status = at(3);
    f.Audit.Privileged = static_cast<std::uint16_t>(at(4) | at(5) << 8);
    f.Security.Known = static_cast<std::uint16_t>(at(6) | at(7) << 8);
    const std::uint8_t flags = at(8);
    f.LastLogonKnown = (flags & FlagLastLogonKnown) != 0;
    f.NumLogonsKnown = (flags & FlagNumLogonsKnown) != 0;
    f.Audit.PasswordNeverExpires = (flags & FlagPasswordNeverExpires) != 0;
    f.Security.LoginShell = (flags & FlagLoginShell) != 0;
    f.Security.HomeExists = (flags & FlagHomeExists) != 0;
    // Absent numbers keep their defaults; the two kept against another field are set last.
    const std::uint64_t mask = GetVarint(bytes, i);
    std::int64_t uidLessId = 0;
    bool securityCreated = false;
    for (std::uint64_t m = mask & ((std::uint64_t{1} << NumberCount) - 1); m != 0; m &= m - 1) {
        const auto n = static_cast<unsigned>(__builtin_ctzll(m));
        const std::int64_t v = UnZigZag(GetVarint(bytes, i));
        const auto u32 = static_cast<std::uint32_t>(v);
        switch (n) {
        case NumberLastLogon:
            f.LastLogon = v;
            break;
        case NumberLastLogoff:
            f.LastLogoff = v;
            break;
        case NumberCreated:
            f.Created = v;
            break;
        case NumberNumLogons:
            f.NumLogons = u32;
            break;
        case NumberId:
            f.Id = u32;
            break;
        case NumberPasswordLastSet:
            f.Audit.PasswordLastSet = v;
            break;
        case NumberAccountExpires:
            f.Audit.AccountExpires = v;
            break;
        case NumberUid:
            uidLessId = v;
            break;
        case NumberGid:
            f.Security.Gid = u32;
            break;
        case NumberShadowPassword:
            f.Security.ShadowPassword = static_cast<TShadowPassword>(v);
            break;
        case NumberShadowMaxDays:
            f.Security.ShadowMaxDays = static_cast<std::int32_t>(v);
            break;
        case NumberSecurityCreated:
            f.Security.Created = v, securityCreated = true;
            break;
        case NumberUserAccountControl:
            f.Security.UserAccountControl = u32;
            break;
        case NumberRid:
            f.Security.Rid = u32;
            break;
        case NumberPrimaryGroupId:
            f.Security.PrimaryGroupId = u32;
            break;
        case NumberAdminCount:
            f.Security.AdminCount = static_cast<std::int32_t>(v);
            break;
        case NumberServicePrincipalNames:
            f.Security.ServicePrincipalNames = u32;
            break;
        case NumberAllowedToDelegateTo:
            f.Security.AllowedToDelegateTo = u32;
            break;
        case NumberSidHistory:
            f.Security.SidHistory = u32;
            break;
        case NumberFailedLogons:
            f.Security.FailedLogons = u32;
            break;
        case NumberLastFailedLogon:
            f.Security.LastFailedLogon = v;
            break;
        default:
            break;
        }
    }
    f.Security.Uid = static_cast<std::uint32_t>(std::int64_t{f.Id} + uidLessId);
    if (!securityCreated)
        f.Security.Created = f.Created;
}

} // namespace

TRecord TRecordStore::Record(std::uint32_t record) const {
    const detail::TStoredRecord& kept = records_[record];
    TRecord r;
    r.Name = text_.Text(kept.Name);
    r.Domain = text_.Text(kept.Domain);
    r.Comment = text_.Text(kept.Comment);
    r.Id = kept.Id;
    r.Kind = kept.Kind;
    r.OnMachine = kept.OnMachine;
    if (kept.GroupApart) {
        r.GroupFacts = groupFacts_[record];
    } else {
        r.GroupFacts.Known = kept.GroupKnown;
        r.GroupFacts.Id = kept.GroupKnown != 0 ? kept.Id : 0;
    }
    return r;
}

void TRecordStore::SetRecord(std::uint32_t record, const TRecord& given) {
    detail::TStoredRecord& kept = records_[record];
    const auto ref = [&](detail::TTextRef old, std::string_view text) {
        const std::string_view was = text_.Text(old);
        return text.data() == was.data() && text.size() == was.size() ? old : text_.RefOf(text);
    };
    kept.Name = ref(kept.Name, given.Name);
    kept.Domain = ref(kept.Domain, given.Domain);
    kept.Comment = ref(kept.Comment, given.Comment);
    kept.Id = given.Id;
    kept.Kind = given.Kind;
    kept.OnMachine = given.OnMachine;
    // Most records' group facts are their id alone, known or not.
    const TGroupFacts& g = given.GroupFacts;
    TGroupFacts plain;
    plain.Known = g.Known;
    plain.Id = g.Known != 0 ? given.Id : 0;
    kept.GroupApart = !(g == plain);
    kept.GroupKnown = g.Known;
    if (kept.GroupApart) {
        if (groupFacts_.size() <= record)
            groupFacts_.resize(std::max<std::size_t>(record + 1, records_.size()));
        groupFacts_[record] = g;
    }
}

TRecordFacts TRecordStore::Facts(std::uint32_t user) const {
    const detail::TStoredFacts& kept = facts_[userOf_[user]];
    TRecordFacts f;
    UnpackFigures(text_.Text(kept.Figures), figureHeads_, f);
    std::size_t i = 0;
    std::apply([&](auto&... text) { ((text = text_.Text(kept.Texts[i++])), ...); }, f.Texts());
    return f;
}

void TRecordStore::SetFacts(std::uint32_t user, const TRecordFacts& given) {
    detail::TStoredFacts& kept = facts_[userOf_[user]];
    std::size_t i = 0;
    std::apply(
        [&](const auto&... text) {
            const auto ref = [&](detail::TTextRef old, std::string_view view) {
                const std::string_view was = text_.Text(old);
                return view.data() == was.data() && view.size() == was.size() ? old
                                                                              : text_.RefOf(view);
            };
            ((kept.Texts[i] = ref(kept.Texts[i], text), ++i), ...);
        },
        given.Texts());
    char bytes[kFigureBytes];
    const std::string_view packed(bytes, PackFigures(given, figureHeads_, bytes));
    kept.Figures = kept.Figures == 0 ? text_.Keep(packed) : text_.Replace(kept.Figures, packed);
}

// Both results are views into name and live no longer than its text. The backslash is tried first,
// so "A\b@c" gives domain "A" and account "b@c".
void SplitQualifiedName(std::string_view name, std::string_view& domain,
                        std::string_view& account) {
    const std::size_t slash = name.find('\\');
    if (slash != std::string_view::npos) {
        domain = name.substr(0, slash);
        account = name.substr(slash + 1);
        return;
    }
    // The last '@' divides, so "a@b@c" gives account "a@b" and domain "c".
    const std::size_t at = name.rfind('@');
    if (at != std::string_view::npos) {
        domain = name.substr(at + 1);
        account = name.substr(0, at);
        return;
    }
    domain = {};
    account = name;
}

// A mark equal to the current stamp means "already seen in this query", so a query starts afresh
// without clearing the arrays. Zero is never returned, because it is the value of marks not yet
// used.
std::uint32_t TRecordStore::NextStamp() {
    if (++stamp_ == 0) { // wrapped: old marks could collide
        std::fill(principalMark_.begin(), principalMark_.end(), 0);
        std::fill(groupMark_.begin(), groupMark_.end(), 0);
        stamp_ = 1;
    }
    return stamp_;
}

// A rule that makes SIDs from ids wins over stored ones. Without it, sids_ is empty when no record
// came with a valid SID, and the bounds check then yields a default TSid.
TSid TRecordStore::Sid(std::uint32_t record) const {
    if (rules_.SidOfId)
        return rules_.SidOfId(records_[record].Kind, records_[record].Id);
    return record < sids_.size() ? sids_[record] : TSid();
}

const TRecordStore::TSameKey& TRecordStore::SameKey(std::uint32_t record) const {
    return *std::lower_bound(sameKey_.begin(), sameKey_.end(), record,
                             [](const TSameKey& k, std::uint32_t r) { return k.Record < r; });
}

// Must pick the same index, and the same letter case, that Build used for the record's key. Under
// the exact rule users are looked up among the principals, the others in keys_.
std::uint32_t TRecordStore::KeyOf(std::string_view name, TRecordKind kind) const {
    if (rules_.Names == TRecordRules::TNames::Exact)
        return kind == TRecordKind::User ? principals_.Find(name) : keys_.Find(name);
    // A name with no capitals is already in its key form, so the lower-case copy is skipped.
    if (!HasUpper(name))
        return keys_.Find(name);
    return keys_.Find(AsciiLower(name));
}

std::optional<std::uint32_t> TRecordStore::Find(std::string_view name, TRecordKind kind) const {
    // Under the exact rule a record found answers every later lookup of its own name and
    // kind: a table asks for each user's name several times in a row.
    const bool exact = rules_.Names == TRecordRules::TNames::Exact;
    std::uint32_t& last = lastFound_[static_cast<std::size_t>(kind)];
    if (exact && last != kNone) {
        if (Name(last) == name)
            return last;
        // A listing asks for its rows in order: the record after the last one found is
        // tried before the index, if it is the first of its name and kind.
        const std::uint32_t next = last + 1;
        if (next < records_.size() && records_[next].Kind == kind && FirstSameKey(next) == next &&
            Name(next) == name)
            return last = next;
    }
    std::string_view domain;
    if (rules_.Names == TRecordRules::TNames::NoCaseWithDomain) {
        if (const std::size_t slash = name.find('\\'); slash != std::string_view::npos) {
            domain = name.substr(0, slash);
            name.remove_prefix(slash + 1);
        }
    }
    const std::uint32_t key = KeyOf(name, kind);
    if (key == TNameIndex::kNone)
        return std::nullopt;
    const std::vector<std::uint32_t>& first = firstOfKey_[static_cast<std::size_t>(kind)];
    for (std::uint32_t r = first[key]; r != kNone; r = NextSameKey(r))
        if (domain.empty() || EqualNoCase(text_.Text(records_[r].Domain), domain)) {
            if (exact)
                last = r;
            return r;
        }
    return std::nullopt;
}

std::uint32_t TRecordStore::NameCount(std::uint32_t record) const {
    if (!records_[record].SharesKey)
        return 1;
    std::uint32_t count = 0;
    for (std::uint32_t r = FirstSameKey(record); r != kNone; r = NextSameKey(r))
        ++count;
    return count;
}

std::vector<std::string> TRecordStore::UserGroups(std::uint32_t user, TRecordKind kind) {
    std::vector<std::string> names;
    const std::uint32_t p = principalOf_[user];
    const std::uint32_t begin = groupStart_[p], end = groupStart_[p + 1];
    if (begin == end)
        return names;
    // The groups' records are far apart: all of them are asked for at once, not each
    // after the one before.
    for (std::uint32_t i = begin; i < end; ++i)
        __builtin_prefetch(&records_[groups_[i]]);
    // Room once for every group listed, not grown name by name: a user is in a few.
    names.reserve(end - begin);
    // A few groups are told apart by looking through the ones taken; more by marks.
    constexpr std::size_t kFew = 32;
    const bool merge = rules_.MergeSameNames;
    const bool marked = merge && end - begin > kFew;
    if (marked && groupMark_.empty())
        groupMark_.assign(records_.size(), 0);
    const std::uint32_t stamp = marked ? NextStamp() : 0;
    std::uint32_t taken[kFew];
    std::size_t takenCount = 0;
    for (std::uint32_t i = begin; i < end; ++i) {
        const std::uint32_t g = groups_[i];
        const detail::TStoredRecord& record = records_[g];
        if (record.Kind != kind)
            continue;
        if (merge) {
            const std::uint32_t first = FirstSameKey(g);
            if (marked) {
                std::uint32_t& mark = groupMark_[first];
                if (mark == stamp)
                    continue;
                mark = stamp;
            } else {
                if (std::find(taken, taken + takenCount, first) != taken + takenCount)
                    continue;
                taken[takenCount++] = first;
            }
        }
        names.emplace_back(text_.Text(record.Name));
    }
    return names;
}

std::vector<std::string> TRecordStore::GroupMembers(std::uint32_t group, const std::string& machine,
                                                    std::size_t from) {
    std::vector<std::uint32_t> member;
    if (rules_.MergeSameNames) {
        if (principalMark_.empty())
            principalMark_.assign(principals_.Size(), 0);
        const std::uint32_t stamp = NextStamp();
        for (std::uint32_t g = group; g != kNone; g = NextSameKey(g))
            for (std::uint32_t i = memberStart_[g]; i < memberStart_[g + 1]; ++i) {
                std::uint32_t& mark = principalMark_[members_[i]];
                if (mark == stamp)
                    continue;
                mark = stamp;
                member.push_back(members_[i]);
            }
    } else {
        member.reserve(memberStart_[group + 1] - memberStart_[group]);
        for (std::uint32_t i = memberStart_[group]; i < memberStart_[group + 1]; ++i)
            member.push_back(members_[i]);
    }
    const bool qualify =
        rules_.QualifyLocalMembers && records_[group].Kind == TRecordKind::LocalGroup;
    std::vector<std::string> texts;
    texts.reserve(member.size() - std::min(from, member.size()));
    for (std::size_t i = from; i < member.size(); ++i) {
        const std::string_view name = principals_.Name(member[i]);
        if (!qualify) {
            texts.emplace_back(name);
            continue;
        }
        std::string_view domain, account;
        SplitQualifiedName(name, domain, account);
        if (domain.empty())
            domain = machine;
        std::string text;
        text.reserve(domain.size() + 1 + account.size());
        text.append(domain).append(1, '\\').append(account);
        texts.push_back(std::move(text));
    }
    return texts;
}

TRecordStoreBuilder::TRecordStoreBuilder(TRecordRules rules, std::size_t expectedRecords)
    : store_(std::unique_ptr<TRecordStore>(new TRecordStore())) {
    store_->rules_ = rules;
    store_->records_.reserve(expectedRecords);
    // Under the exact rule keys_ receives no users' names, so it is not sized for the full record
    // count.
    if (rules.Names != TRecordRules::TNames::Exact)
        store_->keys_ = TNameIndex(expectedRecords);
}

TRecordStoreBuilder::~TRecordStoreBuilder() = default;

std::uint32_t TRecordStoreBuilder::AddRecord(const TRecord& record, const TRecordFacts& facts,
                                             TSid sid) {
    CloseRecord();
    CloseFacts();
    TRecordStore& s = *store_;
    const auto index = static_cast<std::uint32_t>(s.records_.size());
    s.records_.push_back({});
    s.SetRecord(index, record);
    // Users' names are numbered once all are in (see IndexUsers); one added later now.
    std::uint32_t principal = kNone;
    if (record.Kind == TRecordKind::User && usersIndexed_)
        principal = s.principals_.Add(s.Name(index));
    if (record.Kind == TRecordKind::User) {
        s.userOf_.resize(index + 1, kNone);
        s.userOf_[index] = static_cast<std::uint32_t>(s.facts_.size());
        s.facts_.push_back({});
        s.SetFacts(index, facts);
    }
    s.principalOf_.push_back(principal);
    if (sid.IsValid()) {
        s.sids_.resize(index + 1);
        s.sids_[index] = std::move(sid);
    }
    return index;
}

TRecord& TRecordStoreBuilder::RecordAt(std::uint32_t record) {
    CloseRecord();
    openRecordValue_ = store_->Record(record);
    openRecord_ = record;
    return openRecordValue_;
}

TRecordFacts& TRecordStoreBuilder::FactsAt(std::uint32_t user) {
    CloseFacts();
    openFactsValue_ = store_->Facts(user);
    openFacts_ = user;
    return openFactsValue_;
}

void TRecordStoreBuilder::CloseRecord() {
    if (openRecord_ == kNone)
        return;
    store_->SetRecord(openRecord_, openRecordValue_);
    openRecord_ = kNone;
}

void TRecordStoreBuilder::CloseFacts() {
    if (openFacts_ == kNone)
        return;
    store_->SetFacts(openFacts_, openFactsValue_);
    openFacts_ = kNone;
}

void TRecordStoreBuilder::IndexUsers() {
    if (usersIndexed_)
        return;
    usersIndexed_ = true;
    // Users' names first, sized for them all: a principal that is a user's name is found
    // before any member text.
    TRecordStore& s = *store_;
    s.principals_ = TNameIndex(s.facts_.size());
    for (std::uint32_t r = 0; r < s.records_.size(); ++r)
        if (s.records_[r].Kind == TRecordKind::User)
            s.principalOf_[r] = s.principals_.Add(s.Name(r));
}

std::uint32_t TRecordStoreBuilder::PrincipalOf(std::string_view name) {
    IndexUsers();
    return store_->principals_.Find(name);
}

std::uint32_t TRecordStoreBuilder::PrincipalOfUser(std::uint32_t user) {
    IndexUsers();
    return store_->principalOf_[user];
}

void TRecordStoreBuilder::AddMember(std::uint32_t group, std::string_view text) {
    IndexUsers();
    AddMember(group, text, TNameIndex::HashOf(text));
}

void TRecordStoreBuilder::AddMembers(std::uint32_t group, std::span<const std::string_view> texts) {
    IndexUsers();
    const TNameIndex& principals = store_->principals_;
    memberHashes_.resize(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
        memberHashes_[i] = TNameIndex::HashOf(texts[i]);
    // Each text's probe is prepared a few texts ahead: slot, entry, then text.
    constexpr std::size_t kAhead = 4;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i + 3 * kAhead < texts.size())
            principals.PrefetchSlot(memberHashes_[i + 3 * kAhead]);
        if (i + 2 * kAhead < texts.size())
            principals.PrefetchEntry(memberHashes_[i + 2 * kAhead]);
        if (i + kAhead < texts.size())
            principals.PrefetchText(memberHashes_[i + kAhead]);
        AddMember(group, texts[i], memberHashes_[i]);
    }
}

void TRecordStoreBuilder::AddMember(std::uint32_t group, std::string_view text,
                                    std::uint32_t hash) {
    TRecordStore& s = *store_;
    // Only the texts no user has are copied.
    std::uint32_t p = s.principals_.Find(text, hash);
    if (p == TNameIndex::kNone)
        p = s.principals_.Add(s.text_.Text(s.text_.Keep(text)), hash);
    if (p == TNameIndex::kNone) // past the index's size: dropped
        return;
    // A group's members come in a row: the group is said once for them.
    if (listedRuns_.size() == 0 || listedRuns_[listedRuns_.size() - 1].Group != group)
        listedRuns_.push_back({group, 0});
    ++listedRuns_[listedRuns_.size() - 1].Count;
    listed_.push_back(p);
}

// Only record numbers are stored here; the user's principal is looked up in Build.
void TRecordStoreBuilder::SetPrimaryGroup(std::uint32_t user, std::uint32_t group) {
    primaryUser_.push_back(user);
    primaryGroup_.push_back(group);
}

void TRecordStoreBuilder::AddUserGroup(std::uint32_t user, std::uint32_t group) {
    IndexUsers();
    givenUser_.push_back(user);
    givenGroup_.push_back(group);
}

std::unique_ptr<TRecordStore> TRecordStoreBuilder::Build() {
    CloseRecord();
    CloseFacts();
    IndexUsers();
    TRecordStore& s = *store_;
    const auto recordCount = static_cast<std::uint32_t>(s.records_.size());
    s.userOf_.resize(recordCount, kNone);
    if (!s.sids_.empty())
        s.sids_.resize(recordCount);

    // Rows, and the names lookups compare: under the exact rule the names themselves
    // (users' are their principals, the others' numbered apart); else their lower-case
    // forms.
    const bool exact = s.rules_.Names == TRecordRules::TNames::Exact;
    std::vector<std::uint32_t> keyOf(recordCount);
    std::size_t ofKind[4] = {};
    for (std::uint32_t r = 0; r < recordCount; ++r)
        ++ofKind[static_cast<std::size_t>(s.records_[r].Kind)];
    for (std::size_t kind = 0; kind < 4; ++kind)
        if (kind != static_cast<std::size_t>(TRecordKind::Other))
            s.rows_[kind].reserve(ofKind[kind]);
    for (std::uint32_t r = 0; r < recordCount; ++r) {
        const detail::TStoredRecord& record = s.records_[r];
        if (record.Kind != TRecordKind::Other)
            s.rows_[static_cast<std::size_t>(record.Kind)].push_back(r);
        if (exact && record.Kind == TRecordKind::User) {
            keyOf[r] = s.principalOf_[r];
            continue;
        }
        std::string_view key = s.Name(r);
        if (!exact && HasUpper(key))
            key = s.text_.Text(s.text_.Keep(AsciiLower(key)));
        keyOf[r] = s.keys_.Add(key); // kNone past the index's size: found by no lookup
    }
    // The first record of each name and kind; the few that share theirs are chained apart,
    // in the order added.
    for (std::size_t kind = 0; kind < 4; ++kind)
        s.firstOfKey_[kind].assign(exact && kind == static_cast<std::size_t>(TRecordKind::User)
                                       ? s.principals_.Size()
                                       : s.keys_.Size(),
                                   kNone);
    const auto firstOf = [&](std::uint32_t r) -> std::uint32_t& {
        return s.firstOfKey_[static_cast<std::size_t>(s.records_[r].Kind)][keyOf[r]];
    };
    std::size_t sharing = 0;
    for (std::uint32_t r = 0; r < recordCount; ++r) {
        if (keyOf[r] == kNone)
            continue;
        std::uint32_t& first = firstOf(r);
        if (first == kNone) {
            first = r;
            continue;
        }
        sharing += s.records_[first].SharesKey ? 1 : 2;
        s.records_[first].SharesKey = true;
        s.records_[r].SharesKey = true;
    }
    s.sameKey_.reserve(sharing);
    for (std::uint32_t r = 0; r < recordCount; ++r)
        if (s.records_[r].SharesKey)
            s.sameKey_.push_back({r, firstOf(r), kNone});
    {
        // Each chain's last record so far, by its first.
        std::unordered_map<std::uint32_t, std::uint32_t> last;
        last.reserve(sharing);
        for (std::size_t i = 0; i < s.sameKey_.size(); ++i) {
            const auto [at, added] =
                last.try_emplace(s.sameKey_[i].First, static_cast<std::uint32_t>(i));
            if (!added) {
                s.sameKey_[at->second].Next = s.sameKey_[i].Record;
                at->second = static_cast<std::uint32_t>(i);
            }
        }
    }
    keyOf = {};

    // Memberships both ways, each list in the order given: a group's primary users, then
    // its listed members; a principal's primary groups, then the groups listing it (or
    // the lists given).
    const auto principals = static_cast<std::uint32_t>(s.principals_.Size());
    const bool derived = s.rules_.Memberships == TRecordRules::TMemberships::Derived;
    // Counts go straight into the start arrays (slot i + 1), and filling advances each
    // start to its end, which is the next slot's start: no count or cursor arrays beside.
    s.memberStart_.assign(std::size_t{recordCount} + 1, 0);
    s.groupStart_.assign(std::size_t{principals} + 1, 0);
    for (std::size_t i = 0; i < primaryUser_.size(); ++i) {
        ++s.memberStart_[primaryGroup_[i] + 1];
        if (derived)
            ++s.groupStart_[s.principalOf_[primaryUser_[i]] + 1];
    }
    for (std::size_t r = 0, i = 0; r < listedRuns_.size(); ++r) {
        const TListedRun run = listedRuns_[r];
        s.memberStart_[run.Group + 1] += run.Count;
        if (derived)
            for (std::uint32_t k = 0; k < run.Count; ++k)
                ++s.groupStart_[listed_[i++] + 1];
    }
    if (!derived)
        for (std::size_t i = 0; i < givenUser_.size(); ++i)
            ++s.groupStart_[s.principalOf_[givenUser_[i]] + 1];
    Starts(s.memberStart_);
    Starts(s.groupStart_);
    s.members_.Resize(s.memberStart_.back());
    s.groups_.Resize(s.groupStart_.back());
    std::uint32_t* const members = s.members_.Wide();
    std::uint32_t* const groups = s.groups_.Wide();
    for (std::size_t i = 0; i < primaryUser_.size(); ++i) {
        const std::uint32_t p = s.principalOf_[primaryUser_[i]];
        members[s.memberStart_[primaryGroup_[i]]++] = p;
        if (derived)
            groups[s.groupStart_[p]++] = primaryGroup_[i];
    }
    primaryUser_ = {};
    primaryGroup_ = {};
    for (std::size_t r = 0, i = 0; r < listedRuns_.size(); ++r) {
        const TListedRun run = listedRuns_[r];
        for (std::uint32_t k = 0; k < run.Count; ++k) {
            const std::uint32_t p = listed_[i++];
            members[s.memberStart_[run.Group]++] = p;
            if (derived)
                groups[s.groupStart_[p]++] = run.Group;
        }
    }
    listed_ = {};
    listedRuns_ = {};
    if (!derived)
        for (std::size_t i = 0; i < givenUser_.size(); ++i)
            groups[s.groupStart_[s.principalOf_[givenUser_[i]]]++] = givenGroup_[i];
    givenUser_ = {};
    givenGroup_ = {};
    Unfill(s.memberStart_);
    Unfill(s.groupStart_);
    s.members_.Narrow();
    s.groups_.Narrow();
    return std::move(store_);
}

} // namespace quendry
