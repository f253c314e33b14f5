#include "accounts/table/ExportReader.h"

#include "accounts/table/ExportReaderScan.h"
#include "accounts/table/Findings.h"

#include "accounts/AccountAudit.h"
#include "support/AsciiCase.h"
#include "support/ReadFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>

namespace quendry {

void ExportedFindings(const std::vector<TFinding>& findings, std::vector<TExportedFinding>& out) {
    out.resize(findings.size());
    for (std::size_t i = 0; i < findings.size(); ++i) {
        const TFindingRule& rule = Rule(findings[i].Rule);
        out[i].Id.assign(rule.JsonId);
        out[i].Severity.assign(SeverityWord(rule.Severity));
        out[i].Certain = findings[i].Certain;
        out[i].Detail = findings[i].Detail;
    }
}

namespace {

using json = nlohmann::json;

// Deeper than any export nests (array, account, findings, finding, and room for keys a
// later version adds): a file nested further is refused, not walked.
constexpr int MaxDepth = 8;

enum class TField : std::uint8_t {
    Unknown,
    Kind,
    Name,
    Domain,
    Sid,
    SidType,
    LastLogon,
    LogonCount,
    Memberships,
    FullName,
    Comment,
    Status,
    PasswordLastSet,
    AccountExpires,
    Privileged,
    Host,
    Realm,
    CollectedAt,
    Findings,
    Changes,
    Count
};

struct TFieldName {
    std::string_view Key;
    TField Field;
};

constexpr TFieldName FieldNames[] = {
    {"kind", TField::Kind},
    {"name", TField::Name},
    {"domain", TField::Domain},
    {"sid", TField::Sid},
    {"sidType", TField::SidType},
    {"lastLogon", TField::LastLogon},
    {"logonCount", TField::LogonCount},
    {"memberships", TField::Memberships},
    {"fullName", TField::FullName},
    {"comment", TField::Comment},
    {"status", TField::Status},
    {"passwordLastSet", TField::PasswordLastSet},
    {"accountExpires", TField::AccountExpires},
    {"privileged", TField::Privileged},
    {"host", TField::Host},
    {"realm", TField::Realm},
    {"collectedAt", TField::CollectedAt},
    {"findings", TField::Findings},
    {"changes", TField::Changes},
};

TField FieldOf(std::string_view key) {
    // Read for every key of every account: the length and first letter rule out most.
    for (const TFieldName& name : FieldNames)
        if (name.Key.size() == key.size() && name.Key[0] == key[0] && name.Key == key)
            return name.Field;
    return TField::Unknown;
}

bool IsArrayField(TField field) {
    return field == TField::Memberships || field == TField::Status || field == TField::Privileged ||
           field == TField::Findings || field == TField::Changes;
}

// The members of a finding or a change object.
enum class TItemField : std::uint8_t { Unknown, Id, Severity, Certain, Detail };

TItemField ItemFieldOf(std::string_view key) {
    if (key == "id")
        return TItemField::Id;
    if (key == "severity")
        return TItemField::Severity;
    if (key == "certain")
        return TItemField::Certain;
    if (key == "detail")
        return TItemField::Detail;
    return TItemField::Unknown;
}

std::uint32_t SidTypeOf(std::string_view name) {
    for (std::uint32_t type = 1; type <= 9; ++type)
        if (SIDTypeName(type) == name)
            return type;
    return 0;
}

// A value as the handler sees it: what kind of JSON value and its payload.
enum class TValueKind : std::uint8_t { Null, Boolean, Integer, Text, Other };

// Builds accounts from the parser's events without a document tree: each value is checked
// against its key as it comes, and the parse stops at the first that does not fit.
class TExportSax {
  public:
    // The whole array, its accounts added to out.
    TExportSax(std::vector<TExportedAccount>& out, TExportStore& store)
        : out_(&out), store_(store), accountLevel_(2), lines_(false), line_(0), level_(0) {}
    // One account object alone, written into slot: an ndjson line, or one object of the
    // array (its depth counted from the array).
    TExportSax(TExportedAccount& slot, TExportStore& store, bool line, std::size_t number)
        : slot_(&slot), store_(store), accountLevel_(line ? 1 : 2), lines_(line), line_(number),
          level_(line ? 0 : 1) {}

    const std::string& Error() const { return error_; }

    // The events of our own scanner (ExportReaderScan.h).
    bool Null() { return Scalar(TValueKind::Null); }
    bool Boolean(bool value) {
        boolean_ = value;
        return Scalar(TValueKind::Boolean);
    }
    bool Integer(std::uint64_t value) {
        integer_ = value;
        return Scalar(TValueKind::Integer);
    }
    bool OtherNumber() { return Scalar(TValueKind::Other); }
    bool String(std::string_view value) {
        if (value.size() > MaxExportTextBytes)
            return Fail("holds a text longer than " + std::to_string(MaxExportTextBytes) +
                        " bytes");
        text_ = value;
        return Scalar(TValueKind::Text);
    }
    bool StartObject() { return Open(true); }
    bool StartArray() { return Open(false); }
    bool EndObject() { return Close(); }
    bool EndArray() { return Close(); }

    // The same events from the library's parser.
    bool null() { return Null(); }
    bool boolean(bool value) { return Boolean(value); }
    bool number_integer(json::number_integer_t value) {
        return value < 0 ? OtherNumber() : Integer(static_cast<std::uint64_t>(value));
    }
    bool number_unsigned(json::number_unsigned_t value) { return Integer(value); }
    bool number_float(json::number_float_t, const json::string_t&) { return OtherNumber(); }
    bool string(json::string_t& value) { return String(value); }
    bool binary(json::binary_t&) { return Scalar(TValueKind::Other); }
    bool start_object(std::size_t) { return StartObject(); }
    bool start_array(std::size_t) { return StartArray(); }
    bool end_object() { return EndObject(); }
    bool end_array() { return EndArray(); }
    bool key(json::string_t& key) { return Key(key); }

    bool Key(std::string_view key) {
        if (skipping_)
            return true;
        if (level_ == accountLevel_) {
            field_ = FieldOf(key);
            if (field_ == TField::Unknown)
                return true; // a key of a later version: its value is passed over
            const auto bit = std::uint32_t{1} << static_cast<unsigned>(field_);
            if ((seen_ & bit) != 0)
                return Fail("has the key \"" + std::string(key) + "\" twice");
            seen_ |= bit;
            return true;
        }
        itemField_ = ItemFieldOf(key);
        return true;
    }

    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& e) {
        if (error_.empty()) {
            // The library's text names the token; only its reason is kept, with the place.
            std::string what = e.what();
            const std::size_t colon = what.rfind(": ");
            what = colon == std::string::npos ? what : what.substr(colon + 2);
            error_ = "is not valid JSON at " + Place(position) + ": " + what;
        }
        return false;
    }

  private:
    std::string Place(std::size_t position) const {
        if (lines_)
            return "line " + std::to_string(line_) + ", byte " + std::to_string(position);
        return "byte " + std::to_string(position);
    }

    std::string Where() const {
        if (lines_)
            return "line " + std::to_string(line_);
        return "account " + std::to_string(out_ ? out_->size() + 1 : 1);
    }

    bool Fail(const std::string& what) {
        if (error_.empty())
            error_ = Where() + " " + what;
        return false;
    }

    bool NotQuendry(const std::string& what) {
        if (error_.empty())
            error_ = "is not an account export of Quendry: " + what;
        return false;
    }

    std::string KeyName() const {
        for (const TFieldName& name : FieldNames)
            if (name.Field == field_)
                return "\"" + std::string(name.Key) + "\"";
        return "a key";
    }

    bool Open(bool object) {
        if (skipping_) {
            ++level_;
            return level_ <= MaxDepth || Fail("is nested deeper than " + std::to_string(MaxDepth));
        }
        ++level_;
        if (level_ > MaxDepth)
            return Fail("is nested deeper than " + std::to_string(MaxDepth));
        if (level_ == 1 && !lines_) {
            if (object)
                return NotQuendry("not an array of accounts");
            return true;
        }
        if (level_ == accountLevel_) {
            if (!object)
                return lines_ ? NotQuendry("line " + std::to_string(line_) + " is not an object")
                              : Fail("is not an object");
            BeginAccount();
            return true;
        }
        if (level_ == accountLevel_ + 1) {
            if (field_ == TField::Unknown)
                return Skip();
            if (object || !IsArrayField(field_))
                return Fail(KeyName() + " has a value of the wrong type");
            Known(field_);
            return true;
        }
        if (level_ == accountLevel_ + 2) {
            if (!object || (field_ != TField::Findings && field_ != TField::Changes))
                return Fail(KeyName() + " holds a value of the wrong type");
            item_ = TExportedFindingView{};
            removedChange_ = false;
            itemSeen_ = 0;
            itemField_ = TItemField::Unknown;
            return true;
        }
        // A container inside a finding or a change.
        if (itemField_ == TItemField::Unknown)
            return Skip();
        return Fail(KeyName() + " holds a value of the wrong type");
    }

    bool Skip() {
        skipping_ = true;
        skipFrom_ = level_;
        return true;
    }

    bool Close() {
        if (skipping_) {
            if (level_-- == skipFrom_)
                skipping_ = false;
            return true;
        }
        const int level = level_--;
        if (level == accountLevel_)
            return EndAccount();
        if (level == accountLevel_ + 2)
            return EndItem();
        if (level == accountLevel_ + 1)
            field_ = TField::Unknown;
        return true;
    }

    void Known(TField field) {
        TExportedAccount& a = account_;
        switch (field) {
        case TField::Memberships:
            a.MembershipsKnown = true;
            break;
        case TField::Status:
            a.Audit.Known |= TAccountAudit::KnownStatus;
            break;
        case TField::Privileged:
            a.Audit.Known |= TAccountAudit::KnownPrivileged;
            break;
        case TField::Findings:
            a.FindingsKnown = true;
            break;
        default:
            break;
        }
    }

    void BeginAccount() {
        // Unknown until the file says: an older or partial export leaves the key out.
        account_ = TExportedAccount{};
        account_.Store = &store_;
        account_.MembershipsFrom = static_cast<std::uint32_t>(store_.Lists.size());
        account_.FindingsFrom = static_cast<std::uint32_t>(store_.Findings.size());
        seen_ = 0;
        kindSeen_ = false;
        field_ = TField::Unknown;
    }

    bool EndAccount() {
        if ((seen_ & (1u << static_cast<unsigned>(TField::Kind))) == 0)
            return lines_ ? NotQuendry(Where() + " has no \"kind\"") : Fail("has no \"kind\"");
        if ((seen_ & (1u << static_cast<unsigned>(TField::Name))) == 0)
            return Fail("has no \"name\"");
        TExportedAccount& a = account_;
        // The lists are counted here: the store's grow past the 32-bit numbers only in a
        // file far over the largest read.
        a.MembershipsCount = static_cast<std::uint32_t>(store_.Lists.size() - a.MembershipsFrom);
        a.FindingsCount = static_cast<std::uint32_t>(store_.Findings.size() - a.FindingsFrom);
        if (a.Kind != TAccountKind::User) {
            // A group keeps its name, SID, comment and members; a user's facts are no group's.
            a.FullName = {};
            a.LastLogon = 0;
            a.Audit = TAccountAudit{};
            a.NumLogons = 0;
            a.Known &= TUserFigures::KnownComment;
            a.LastLogonKnown = a.NumLogonsKnown = false;
        }
        if (out_)
            out_->push_back(a);
        else
            *slot_ = a;
        field_ = TField::Unknown;
        return true;
    }

    bool EndItem() {
        if ((itemSeen_ & (1u << static_cast<unsigned>(TItemField::Id))) == 0)
            return Fail(KeyName() + " holds an entry without \"id\"");
        if (field_ == TField::Findings)
            store_.Findings.push_back(item_);
        else if (removedChange_)
            account_.Removed = true;
        itemField_ = TItemField::Unknown;
        return true;
    }

    bool Scalar(TValueKind kind) {
        if (skipping_)
            return true;
        if (level_ == 0)
            return lines_ ? NotQuendry("line " + std::to_string(line_) + " is not an object")
                          : NotQuendry("not an array of accounts");
        if (level_ == accountLevel_ - 1)
            return Fail("is not an object");
        if (level_ == accountLevel_)
            return AccountValue(kind);
        if (level_ == accountLevel_ + 1)
            return ArrayValue(kind);
        if (level_ == accountLevel_ + 2)
            return ItemValue(kind);
        return true; // inside a container being checked one level up
    }

    bool WrongType() { return Fail(KeyName() + " has a value of the wrong type"); }

    // A time as the export writes it, or null for never (never is the given value).
    bool Time(TValueKind kind, std::int64_t never, std::int64_t& seconds) {
        if (kind == TValueKind::Null) {
            seconds = never;
            return true;
        }
        if (kind != TValueKind::Text || !ParseIsoUtcText(text_, seconds))
            return Fail(KeyName() + " is not a time");
        return true;
    }

    bool AccountValue(TValueKind kind) {
        TExportedAccount& a = account_;
        if (field_ == TField::Unknown)
            return true;
        if (IsArrayField(field_))
            return WrongType();
        switch (field_) {
        case TField::LastLogon:
            a.LastLogonKnown = true;
            return Time(kind, 0, a.LastLogon);
        case TField::PasswordLastSet:
            a.Audit.Known |= TAccountAudit::KnownPasswordLastSet;
            return Time(kind, 0, a.Audit.PasswordLastSet);
        case TField::AccountExpires:
            a.Audit.Known |= TAccountAudit::KnownAccountExpires;
            return Time(kind, TAccountAudit::Never, a.Audit.AccountExpires);
        case TField::LogonCount:
            if (kind != TValueKind::Integer || integer_ > std::numeric_limits<std::uint32_t>::max())
                return Fail("\"logonCount\" is not a count");
            a.NumLogons = static_cast<std::uint32_t>(integer_);
            a.NumLogonsKnown = true;
            return true;
        default:
            break;
        }
        if (kind != TValueKind::Text)
            return WrongType();
        const std::string_view text = text_;
        TTextArena& texts = store_.Texts;
        switch (field_) {
        case TField::Kind:
            kindSeen_ = true;
            if (text == "user")
                a.Kind = TAccountKind::User;
            else if (text == "localGroup")
                a.Kind = TAccountKind::LocalGroup;
            else if (text == "globalGroup")
                a.Kind = TAccountKind::GlobalGroup;
            else
                return Fail("has an unknown \"kind\"");
            return true;
        // Names, SIDs and a user's own texts are the account's; the rest most accounts share.
        case TField::Name:
            a.Name = texts.Keep(text);
            return true;
        case TField::Domain:
            a.Domain = texts.Intern(text);
            return true;
        case TField::Sid:
            a.SID = texts.Keep(text);
            return true;
        case TField::SidType:
            a.SIDType = SidTypeOf(text);
            return true;
        case TField::FullName:
            a.FullName = texts.Keep(text);
            a.Known |= TUserFigures::KnownFullName;
            return true;
        case TField::Comment:
            a.Comment = texts.Keep(text);
            a.Known |= TUserFigures::KnownComment;
            return true;
        case TField::Host:
            a.Host = texts.Intern(text);
            return true;
        case TField::Realm:
            a.Realm = texts.Intern(text);
            return true;
        case TField::CollectedAt:
            a.CollectedAt = texts.Intern(text);
            return true;
        default:
            return WrongType();
        }
    }

    bool ArrayValue(TValueKind kind) {
        if (kind != TValueKind::Text || field_ == TField::Findings || field_ == TField::Changes)
            return Fail(KeyName() + " holds a value of the wrong type");
        TAccountAudit& audit = account_.Audit;
        switch (field_) {
        case TField::Memberships:
            // A user's groups are a few names that many share; a group's members are
            // mostly its own, and looking each up would cost more than it saves.
            store_.Lists.push_back(kindSeen_ && account_.Kind == TAccountKind::User
                                       ? store_.Texts.Intern(text_)
                                       : store_.Texts.Keep(text_));
            break;
        case TField::Status:
            // A word of a later version is passed over.
            for (int bit = 0; bit < AccountStatusCount; ++bit)
                if (StatusJsonWord(bit) == text_)
                    audit.Status = static_cast<std::uint8_t>(audit.Status | (1u << bit));
            break;
        case TField::Privileged:
            for (int bit = 0; bit < PrivilegeCount; ++bit)
                if (PrivilegeName(bit) == text_)
                    audit.Privileged = static_cast<std::uint16_t>(audit.Privileged | (1u << bit));
            break;
        default:
            break;
        }
        return true;
    }

    bool ItemValue(TValueKind kind) {
        if (itemField_ == TItemField::Unknown)
            return true;
        const auto bit = std::uint32_t{1} << static_cast<unsigned>(itemField_);
        if ((itemSeen_ & bit) != 0)
            return Fail(KeyName() + " holds an entry with a key twice");
        itemSeen_ |= bit;
        if (itemField_ == TItemField::Certain) {
            if (kind != TValueKind::Boolean)
                return Fail(KeyName() + " holds a value of the wrong type");
            item_.Certain = boolean_;
            return true;
        }
        if (kind != TValueKind::Text)
            return Fail(KeyName() + " holds a value of the wrong type");
        // A change's texts are not kept: only whether it says "removed".
        if (field_ == TField::Changes) {
            if (itemField_ == TItemField::Id)
                removedChange_ = text_ == "removed";
            return true;
        }
        TTextArena& texts = store_.Texts;
        switch (itemField_) {
        case TItemField::Id:
            item_.Id = texts.Intern(text_);
            break;
        case TItemField::Severity:
            item_.Severity = texts.Intern(text_);
            break;
        default:
            item_.Detail = texts.Intern(text_);
            break;
        }
        return true;
    }

    std::vector<TExportedAccount>* out_ = nullptr;
    TExportedAccount* slot_ = nullptr;
    TExportStore& store_;
    const int accountLevel_;
    const bool lines_;
    const std::size_t line_;
    int level_;
    bool skipping_ = false;
    int skipFrom_ = 0;
    TExportedAccount account_;
    std::uint32_t seen_ = 0;
    bool kindSeen_ = false;
    TField field_ = TField::Unknown;
    TExportedFindingView item_;
    bool removedChange_ = false;
    std::uint32_t itemSeen_ = 0;
    TItemField itemField_ = TItemField::Unknown;
    std::string error_;
    std::string_view text_;
    std::uint64_t integer_ = 0;
    bool boolean_ = false;
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

bool ParseIsoUtcText(std::string_view text, std::int64_t& seconds) {
    // [-]YYYY...-MM-DDTHH:MM:SSZ: the year as wide as the writer made it.
    std::size_t at = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative)
        ++at;
    const auto digits = [&](std::size_t count, long long& value) {
        value = 0;
        for (std::size_t i = 0; i < count; ++i, ++at) {
            if (at >= text.size() || text[at] < '0' || text[at] > '9')
                return false;
            value = value * 10 + (text[at] - '0');
        }
        return true;
    };
    const auto expect = [&](char c) { return at < text.size() && text[at++] == c; };
    std::size_t yearDigits = 0;
    while (at + yearDigits < text.size() && text[at + yearDigits] >= '0' &&
           text[at + yearDigits] <= '9')
        ++yearDigits;
    long long year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (yearDigits < 4 || yearDigits > 6 || !digits(yearDigits, year) || !expect('-') ||
        !digits(2, month) || !expect('-') || !digits(2, day) || !expect('T') || !digits(2, hour) ||
        !expect(':') || !digits(2, minute) || !expect(':') || !digits(2, second) || !expect('Z') ||
        at != text.size())
        return false;
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(static_cast<int>(negative ? -year : year)),
                              std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok() || hour > 23 || minute > 59 || second > 59)
        return false;
    seconds =
        sys_days(date).time_since_epoch().count() * 86400LL + hour * 3600 + minute * 60 + second;
    return true;
}

namespace {

// No account is shorter than its two keys, {"kind":"user","name":""}.
constexpr std::size_t MinAccountBytes = 25;

// A piece of the text read as one account: an ndjson line, or one object of the array.
struct TPiece {
    std::string_view Text;
    std::size_t Line; // from 1; a line's errors say it
};

std::string ParseError(const TExportSax& sax) {
    return sax.Error().empty() ? "is not valid JSON" : sax.Error();
}

// The pieces parsed in order, each into its account of out, their texts kept in store; the
// first failure's text in error.
bool ParsePieces(const TPiece* pieces, std::size_t count, bool lines, TExportedAccount* out,
                 TExportStore& store, TExportParser parser, std::string& error) {
    std::string scratch;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view text = pieces[i].Text;
        if (parser == TExportParser::Own) {
            const std::size_t lists = store.Lists.size();
            const std::size_t findings = store.Findings.size();
            TExportSax sax(out[i], store, lines, pieces[i].Line);
            if (ScanJson(text, sax, scratch) == TScanResult::Read)
                continue;
            // Read again by the library, from where the account began: it says what is
            // wrong, or reads what the scanner does not.
            store.Lists.resize(lists);
            store.Findings.resize(findings);
        }
        TExportSax sax(out[i], store, lines, pieces[i].Line);
        if (!json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true)) {
            error = ParseError(sax);
            return false;
        }
    }
    return true;
}

// The pieces parsed on a few threads at once, each with a store of its own, the accounts
// kept in order; the earliest failure is the one said.
bool ParseInParallel(const std::vector<TPiece>& pieces, bool lines, TExportParser parser,
                     TExportedAccounts& out, std::string& error) {
    // A file with a piece too short for an account (a hostile one of a million "{}") is read
    // one piece after another up to where it fails, so that room is made only for accounts
    // that read.
    if (std::any_of(pieces.begin(), pieces.end(),
                    [](const TPiece& piece) { return piece.Text.size() < MinAccountBytes; })) {
        auto store = std::make_shared<TExportStore>();
        for (const TPiece& piece : pieces) {
            TExportedAccount account;
            if (!ParsePieces(&piece, 1, lines, &account, *store, parser, error))
                return false;
            out.Accounts.push_back(account);
        }
        store->Texts.EndInterning();
        out.Stores.push_back(std::move(store));
        return true;
    }
    constexpr std::size_t PiecesPerThread = 4096;
    const std::size_t threads =
        std::clamp<std::size_t>(std::min<std::size_t>(std::thread::hardware_concurrency(), 4), 1,
                                pieces.size() / PiecesPerThread + 1);
    // Each thread takes an even share of the bytes: a group's members make its object long.
    std::vector<std::size_t> bounds{0};
    std::size_t total = 0;
    for (const TPiece& piece : pieces)
        total += piece.Text.size();
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < pieces.size() && bounds.size() < threads; ++i) {
        bytes += pieces[i].Text.size();
        if (bytes >= total / threads * bounds.size())
            bounds.push_back(i + 1);
    }
    bounds.push_back(pieces.size());
    const std::size_t parts = bounds.size() - 1;
    std::vector<std::shared_ptr<TExportStore>> stores;
    for (std::size_t t = 0; t < parts; ++t)
        stores.push_back(std::make_shared<TExportStore>());
    // Each piece is one account: each thread writes its own.
    out.Accounts.resize(pieces.size());
    if (parts == 1) {
        if (!ParsePieces(pieces.data(), pieces.size(), lines, out.Accounts.data(), *stores[0],
                         parser, error))
            return false;
        stores[0]->Texts.EndInterning();
        out.Stores.assign(stores.begin(), stores.end());
        return true;
    }
    std::vector<std::string> errors(parts);
    std::vector<char> ok(parts, 0);
    {
        std::vector<std::jthread> workers;
        for (std::size_t t = 0; t < parts; ++t) {
            workers.emplace_back([&, t] {
                try {
                    ok[t] =
                        ParsePieces(pieces.data() + bounds[t], bounds[t + 1] - bounds[t], lines,
                                    out.Accounts.data() + bounds[t], *stores[t], parser, errors[t]);
                } catch (const std::exception& e) {
                    errors[t] = std::string("could not be read: ") + e.what();
                }
            });
        }
    }
    for (std::size_t t = 0; t < parts; ++t) {
        if (!ok[t]) {
            error = errors[t];
            return false;
        }
    }
    for (const std::shared_ptr<TExportStore>& store : stores)
        store->Texts.EndInterning();
    out.Stores.assign(stores.begin(), stores.end());
    return true;
}

std::vector<TPiece> SplitLines(std::string_view text) {
    std::vector<TPiece> lines;
    std::size_t number = 1;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view piece = text.substr(at, end - at);
        if (!std::all_of(piece.begin(), piece.end(), IsBlank)) {
            lines.push_back({piece, number});
            // The reading fails at this line or before: the lines after it are not needed.
            if (piece.size() < MinAccountBytes)
                break;
        }
        ++number;
        at = end + 1;
    }
    return lines;
}

// What the split of an array looks at: outside a string its brackets and quotes, inside
// one the quote and the backslash that end a run of its bytes.
enum : std::uint8_t { SplitOther, SplitBracket, SplitQuoteOrEscape };
constexpr std::array<std::uint8_t, 256> SplitBytes = [] {
    std::array<std::uint8_t, 256> bytes{};
    for (const char c : {'{', '[', '}', ']'})
        bytes[static_cast<unsigned char>(c)] = SplitBracket;
    bytes['"'] = SplitQuoteOrEscape;
    bytes['\\'] = SplitQuoteOrEscape;
    return bytes;
}();

// How a run of the array's split ended.
enum class TSplitEnd : std::uint8_t { Failed, Ended, Reached };

// The objects of an array from at, the start of one (or the blanks before it), as far as its
// brackets and strings show where each ends: to the array's end and nothing after it
// (Ended), or until the next object starts at stop (Reached). Anything else fails.
TSplitEnd SplitFrom(std::string_view text, std::size_t at, std::size_t stop,
                    std::vector<TPiece>& pieces) {
    const char* const s = text.data();
    const std::size_t n = text.size();
    const auto skipBlanks = [&] {
        while (at < n && IsBlank(s[at]))
            ++at;
    };
    for (;;) {
        skipBlanks();
        if (at == stop)
            return TSplitEnd::Reached;
        if (at > stop || at == n || s[at] != '{')
            return TSplitEnd::Failed;
        const std::size_t from = at;
        std::size_t depth = 0;
        for (; at < n; ++at) {
            const auto c = static_cast<unsigned char>(s[at]);
            if (SplitBytes[c] == SplitOther)
                continue;
            if (c == '"') {
                // The closing quote is the first not escaped; an escape takes the byte
                // after it whatever it is. Strings are short: a loop over the bytes
                // beats a search call per string.
                ++at;
                for (;;) {
                    while (at < n &&
                           SplitBytes[static_cast<unsigned char>(s[at])] != SplitQuoteOrEscape)
                        ++at;
                    if (at >= n)
                        return TSplitEnd::Failed;
                    if (s[at] == '"')
                        break;
                    at += 2; // the backslash and the byte it escapes
                }
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                break;
            }
        }
        if (at == n)
            return TSplitEnd::Failed;
        ++at;
        // Too short for an account: the whole text is read, and says what is wrong.
        if (at - from < MinAccountBytes)
            return TSplitEnd::Failed;
        pieces.push_back({text.substr(from, at - from), 0});
        skipBlanks();
        if (at == n)
            return TSplitEnd::Failed;
        if (s[at] == ',') {
            ++at;
            continue;
        }
        if (s[at] != ']')
            return TSplitEnd::Failed;
        ++at;
        skipBlanks();
        return at == n ? TSplitEnd::Ended : TSplitEnd::Failed;
    }
}

// The objects of the array that opens at open; nothing when the text is anything else.
// Each object is then checked alone by the parser, and objects that all read make the
// whole a sound array of them.
std::optional<std::vector<TPiece>> ArrayPieces(std::string_view text, std::size_t open) {
    std::vector<TPiece> pieces;
    if (SplitFrom(text, open + 1, std::string_view::npos, pieces) != TSplitEnd::Ended)
        return std::nullopt;
    return pieces;
}

// The same pieces, a large file split on a few threads. Each takes a share from where an
// account seems to begin (an object whose first key is "kind", which no string can hold
// unescaped); the guess holds when the share before it ends exactly there, and the first
// share starts at the array's start, so the pieces are those of one split from the start.
// Any other ending, and one thread splits the whole.
std::optional<std::vector<TPiece>> SplitArray(std::string_view text, std::size_t open) {
    constexpr std::size_t BytesPerThread = std::size_t{1} << 20;
    const std::size_t threads =
        std::clamp<std::size_t>(std::min<std::size_t>(std::thread::hardware_concurrency(), 4), 1,
                                text.size() / BytesPerThread + 1);
    std::vector<std::size_t> starts{open + 1};
    for (std::size_t t = 1; t < threads; ++t) {
        const std::size_t guess = text.find("{\"kind\"", text.size() / threads * t);
        if (guess == std::string_view::npos)
            break;
        if (guess > starts.back())
            starts.push_back(guess);
    }
    if (starts.size() == 1)
        return ArrayPieces(text, open);
    const std::size_t parts = starts.size();
    std::vector<std::vector<TPiece>> pieces(parts);
    std::vector<TSplitEnd> ends(parts, TSplitEnd::Failed);
    {
        std::vector<std::jthread> workers;
        for (std::size_t t = 0; t < parts; ++t)
            workers.emplace_back([&, t] {
                const std::size_t stop = t + 1 < parts ? starts[t + 1] : std::string_view::npos;
                ends[t] = SplitFrom(text, starts[t], stop, pieces[t]);
            });
    }
    for (std::size_t t = 0; t < parts; ++t)
        if (ends[t] != (t + 1 < parts ? TSplitEnd::Reached : TSplitEnd::Ended))
            return ArrayPieces(text, open);
    std::vector<TPiece> all;
    std::size_t count = 0;
    for (const std::vector<TPiece>& part : pieces)
        count += part.size();
    all.reserve(count);
    for (const std::vector<TPiece>& part : pieces)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

} // namespace

std::string_view TTextArena::Keep(std::string_view text) {
    constexpr std::size_t BlockBytes = std::size_t{256} << 10;
    if (text.empty())
        return {};
    if (text.size() > room_) {
        if (text.size() > BlockBytes / 4) {
            // A long text has a block of its own; the one being filled stays in use.
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(text.size()));
            std::memcpy(blocks_.back().get(), text.data(), text.size());
            return {blocks_.back().get(), text.size()};
        }
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(BlockBytes));
        free_ = blocks_.back().get();
        room_ = BlockBytes;
    }
    std::memcpy(free_, text.data(), text.size());
    const std::string_view kept(free_, text.size());
    free_ += text.size();
    room_ -= text.size();
    return kept;
}

void TTextIndex::Reserve(std::size_t count) {
    // At most half full: a miss ends after a slot or two.
    std::size_t size = 16;
    while (size < count * 2)
        size *= 2;
    if (size > slots_.size()) {
        std::vector<TSlot> old = std::move(slots_);
        slots_.assign(size, TSlot{});
        used_ = 0;
        for (const TSlot& slot : old) {
            if (slot.Number == None)
                continue;
            bool added = false;
            FindOrAdd(slot.Text, slot.Number, added);
        }
    }
}

void TTextIndex::Grow() {
    Reserve(std::max<std::size_t>(16, used_ + 1));
}

std::uint32_t& TTextIndex::FindOrAdd(std::string_view text, std::uint32_t number, bool& added) {
    if ((used_ + 1) * 2 > slots_.size())
        Grow();
    const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(text));
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        TSlot& slot = slots_[at];
        if (slot.Number == None) {
            slot = {text, hash, number};
            ++used_;
            added = true;
            return slot.Number;
        }
        if (slot.Hash == hash && slot.Text == text) {
            added = false;
            return slot.Number;
        }
    }
}

std::uint32_t TTextIndex::Find(std::string_view text) const {
    if (slots_.empty())
        return None;
    const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(text));
    const std::size_t mask = slots_.size() - 1;
    // The table is never more than half full: an empty slot ends every search.
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const TSlot& slot = slots_[at];
        if (slot.Number == None)
            return None;
        if (slot.Hash == hash && slot.Text == text)
            return slot.Number;
    }
}

std::string_view TTextArena::Intern(std::string_view text) {
    if (const std::uint32_t at = interned_.Find(text); at != TTextIndex::None)
        return internedTexts_[at];
    const std::string_view kept = Keep(text);
    interned_.Add(kept, static_cast<std::uint32_t>(internedTexts_.size()));
    internedTexts_.push_back(kept);
    return kept;
}

void TTextArena::EndInterning() {
    interned_ = {};
    internedTexts_ = {};
}

TExportedAccounts ReadAccountExport(std::string_view text, TExportParser parser) {
    TExportedAccounts accounts;
    std::size_t first = 0;
    while (first < text.size() && IsBlank(text[first]))
        ++first;
    if (first == text.size())
        throw TExportReadError("is empty");
    std::string error;
    if (text[first] == '[') {
        // The objects are read on a few threads; any doubt, and the whole text is read as
        // one document, whose errors say where they are.
        if (const std::optional<std::vector<TPiece>> pieces = SplitArray(text, first)) {
            if (ParseInParallel(*pieces, false, parser, accounts, error))
                return accounts;
            accounts = {};
        }
        auto store = std::make_shared<TExportStore>();
        TExportSax sax(accounts.Accounts, *store);
        if (!json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true))
            throw TExportReadError(ParseError(sax));
        store->Texts.EndInterning();
        accounts.Stores.push_back(std::move(store));
        return accounts;
    }
    if (text[first] != '{')
        throw TExportReadError("is not an account export of Quendry: not JSON");
    // One object a line.
    if (!ParseInParallel(SplitLines(text), true, parser, accounts, error))
        throw TExportReadError(error);
    return accounts;
}

TAccountExportFile PickListing(TExportedAccounts read, std::string_view host,
                               std::string_view realm, bool any, std::string& error,
                               bool* otherListing) {
    TAccountExportFile file;
    std::vector<TExportedAccount>& accounts = read.Accounts;
    const bool domain = !realm.empty();
    const auto origin = [domain](const TExportedAccount& a) { return domain ? a.Realm : a.Host; };
    const std::string_view wanted = domain ? realm : host;
    const char* const what = domain ? "domain" : "host";
    // The origins the file names, the other kind of listing counting as another.
    bool ours = false;
    bool unnamed = false;
    std::vector<std::string> others;
    for (const TExportedAccount& a : accounts) {
        const std::string_view name = origin(a);
        const std::string_view other = domain ? a.Host : a.Realm;
        if (name.empty() && other.empty())
            unnamed = true;
        else if (!name.empty() && EqualNoCase(name, wanted))
            ours = true;
        else if (std::find(others.begin(), others.end(), name.empty() ? other : name) ==
                 others.end())
            others.emplace_back(name.empty() ? other : name);
    }
    bool keepAll = false;
    if (!ours) {
        if (otherListing)
            *otherListing = !any;
        if (others.empty() && unnamed && !any) {
            error = std::string("does not say which ") + what +
                    " it was listed on (an export of an earlier version)";
            return file;
        }
        if (!others.empty() && !any) {
            error = std::string("was listed on ") +
                    (others.size() > 1 ? "other hosts or domains, " : "") + others.front() +
                    (others.size() > 1 ? " among them" : "") + ", not on " + std::string(wanted);
            return file;
        }
        if (others.size() + (unnamed ? 1 : 0) > 1) {
            error = "holds the accounts of several hosts or domains, none of them " +
                    std::string(wanted) + ": give one of them";
            return file;
        }
        keepAll = true;
    }
    // This listing's accounts, of the newest time the file holds for it.
    std::string_view newest;
    for (const TExportedAccount& a : accounts)
        if ((keepAll || EqualNoCase(origin(a), wanted)) && a.CollectedAt > newest)
            newest = a.CollectedAt;
    // Kept in place: a whole listing moves nothing.
    std::erase_if(accounts, [&](const TExportedAccount& a) {
        // An account without a time (a hand-made line) is not another listing's.
        return (!keepAll && !EqualNoCase(origin(a), wanted)) ||
               (!a.CollectedAt.empty() && a.CollectedAt != newest) || a.Removed;
    });
    file.Accounts = std::move(accounts);
    file.Stores = std::move(read.Stores);
    if (!file.Accounts.empty()) {
        file.Host = file.Accounts.front().Host;
        file.Realm = file.Accounts.front().Realm;
    }
    file.CollectedAt = newest;
    return file;
}

TAccountExportFile ReadAccountExportFile(const std::string& path, std::string_view host,
                                         std::string_view realm, bool any) {
    TExportedAccounts accounts;
    {
        // The file's bytes go once read: the accounts keep copies of the texts they need.
        const TReadFileResult read = ReadBoundedFile(path, MaxExportFileBytes);
        if (!read.Ok)
            throw TExportReadError(path + ": " + read.Error);
        try {
            accounts = ReadAccountExport(read.Bytes);
        } catch (const TExportReadError& e) {
            throw TExportReadError(path + " " + e.what());
        }
    }
    std::string error;
    bool other = false;
    TAccountExportFile file = PickListing(std::move(accounts), host, realm, any, error, &other);
    if (!error.empty())
        throw TExportReadError(path + " " + error, other);
    return file;
}

} // namespace quendry
