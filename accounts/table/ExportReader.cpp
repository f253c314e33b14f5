#include "accounts/table/ExportReader.h"

#include "accounts/table/Findings.h"

#include "accounts/AccountAudit.h"
#include "support/AsciiCase.h"
#include "support/ReadFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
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
    TExportSax(std::vector<TExportedAccount>& out, bool lines, std::size_t line)
        : out_(out), accountLevel_(lines ? 1 : 2), lines_(lines), line_(line) {}

    const std::string& Error() const { return error_; }

    bool null() { return Scalar(TValueKind::Null); }
    bool boolean(bool value) {
        boolean_ = value;
        return Scalar(TValueKind::Boolean);
    }
    bool number_integer(json::number_integer_t value) {
        if (value < 0)
            return Scalar(TValueKind::Other);
        integer_ = static_cast<std::uint64_t>(value);
        return Scalar(TValueKind::Integer);
    }
    bool number_unsigned(json::number_unsigned_t value) {
        integer_ = value;
        return Scalar(TValueKind::Integer);
    }
    bool number_float(json::number_float_t, const json::string_t&) {
        return Scalar(TValueKind::Other);
    }
    bool string(json::string_t& value) {
        if (value.size() > MaxExportTextBytes)
            return Fail("holds a text longer than " + std::to_string(MaxExportTextBytes) +
                        " bytes");
        text_ = &value;
        return Scalar(TValueKind::Text);
    }
    bool binary(json::binary_t&) { return Scalar(TValueKind::Other); }

    bool start_object(std::size_t) { return Open(true); }
    bool start_array(std::size_t) { return Open(false); }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }

    bool key(json::string_t& key) {
        if (skipping_)
            return true;
        if (level_ == accountLevel_) {
            field_ = FieldOf(key);
            if (field_ == TField::Unknown)
                return true; // a key of a later version: its value is passed over
            const auto bit = std::uint32_t{1} << static_cast<unsigned>(field_);
            if ((seen_ & bit) != 0)
                return Fail("has the key \"" + key + "\" twice");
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
        return "account " + std::to_string(out_.size() + 1);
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
            item_ = TExportedFinding{};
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
            a.User.Facts.Audit.Known |= TAccountAudit::KnownStatus;
            break;
        case TField::Privileged:
            a.User.Facts.Audit.Known |= TAccountAudit::KnownPrivileged;
            break;
        case TField::Findings:
            a.FindingsKnown = true;
            break;
        default:
            break;
        }
    }

    void BeginAccount() {
        account_ = TExportedAccount{};
        // Unknown until the file says: an older or partial export leaves the key out.
        account_.User.Facts.LastLogonKnown = false;
        account_.User.Facts.NumLogonsKnown = false;
        account_.User.Facts.Known = 0;
        seen_ = 0;
        field_ = TField::Unknown;
    }

    bool EndAccount() {
        if ((seen_ & (1u << static_cast<unsigned>(TField::Kind))) == 0)
            return lines_ ? NotQuendry(Where() + " has no \"kind\"") : Fail("has no \"kind\"");
        if ((seen_ & (1u << static_cast<unsigned>(TField::Name))) == 0)
            return Fail("has no \"name\"");
        TExportedAccount& a = account_;
        if (a.Kind != TAccountKind::User) {
            a.Group.Name = std::move(a.User.Name);
            a.Group.Domain = std::move(a.User.Domain);
            a.Group.SID = std::move(a.User.SID);
            a.Group.SIDType = a.User.SIDType;
            a.Group.Comment = std::move(a.User.Facts.Comment);
            a.User = TUserInfo{};
        }
        out_.push_back(std::move(account_));
        field_ = TField::Unknown;
        return true;
    }

    bool EndItem() {
        if ((itemSeen_ & (1u << static_cast<unsigned>(TItemField::Id))) == 0)
            return Fail(KeyName() + " holds an entry without \"id\"");
        if (field_ == TField::Findings)
            account_.Findings.push_back(std::move(item_));
        else if (item_.Id == "removed")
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
        if (kind != TValueKind::Text || !ParseIsoUtcText(*text_, seconds))
            return Fail(KeyName() + " is not a time");
        return true;
    }

    bool AccountValue(TValueKind kind) {
        TExportedAccount& a = account_;
        TUserFacts& facts = a.User.Facts;
        if (field_ == TField::Unknown)
            return true;
        if (IsArrayField(field_))
            return WrongType();
        switch (field_) {
        case TField::LastLogon:
            facts.LastLogonKnown = true;
            return Time(kind, 0, facts.LastLogon);
        case TField::PasswordLastSet:
            facts.Audit.Known |= TAccountAudit::KnownPasswordLastSet;
            return Time(kind, 0, facts.Audit.PasswordLastSet);
        case TField::AccountExpires:
            facts.Audit.Known |= TAccountAudit::KnownAccountExpires;
            return Time(kind, TAccountAudit::Never, facts.Audit.AccountExpires);
        case TField::LogonCount:
            if (kind != TValueKind::Integer || integer_ > std::numeric_limits<std::uint32_t>::max())
                return Fail("\"logonCount\" is not a count");
            facts.NumLogons = static_cast<std::uint32_t>(integer_);
            facts.NumLogonsKnown = true;
            return true;
        default:
            break;
        }
        if (kind != TValueKind::Text)
            return WrongType();
        std::string& text = *text_;
        switch (field_) {
        case TField::Kind:
            if (text == "user")
                a.Kind = TAccountKind::User;
            else if (text == "localGroup")
                a.Kind = TAccountKind::LocalGroup;
            else if (text == "globalGroup")
                a.Kind = TAccountKind::GlobalGroup;
            else
                return Fail("has an unknown \"kind\"");
            return true;
        case TField::Name:
            a.User.Name = std::move(text);
            return true;
        case TField::Domain:
            a.User.Domain = std::move(text);
            return true;
        case TField::Sid:
            a.User.SID = std::move(text);
            return true;
        case TField::SidType:
            a.User.SIDType = SidTypeOf(text);
            return true;
        case TField::FullName:
            facts.FullName = std::move(text);
            facts.Known |= TUserFigures::KnownFullName;
            return true;
        case TField::Comment:
            facts.Comment = std::move(text);
            facts.Known |= TUserFigures::KnownComment;
            return true;
        case TField::Host:
            a.Host = std::move(text);
            return true;
        case TField::Realm:
            a.Realm = std::move(text);
            return true;
        case TField::CollectedAt:
            a.CollectedAt = std::move(text);
            return true;
        default:
            return WrongType();
        }
    }

    bool ArrayValue(TValueKind kind) {
        if (kind != TValueKind::Text || field_ == TField::Findings || field_ == TField::Changes)
            return Fail(KeyName() + " holds a value of the wrong type");
        TExportedAccount& a = account_;
        TAccountAudit& audit = a.User.Facts.Audit;
        switch (field_) {
        case TField::Memberships:
            a.Memberships.push_back(std::move(*text_));
            break;
        case TField::Status:
            // A word of a later version is passed over.
            for (int bit = 0; bit < AccountStatusCount; ++bit)
                if (StatusJsonWord(bit) == *text_)
                    audit.Status = static_cast<std::uint8_t>(audit.Status | (1u << bit));
            break;
        case TField::Privileged:
            for (int bit = 0; bit < PrivilegeCount; ++bit)
                if (PrivilegeName(bit) == *text_)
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
        switch (itemField_) {
        case TItemField::Id:
            item_.Id = std::move(*text_);
            break;
        case TItemField::Severity:
            item_.Severity = std::move(*text_);
            break;
        default:
            item_.Detail = std::move(*text_);
            break;
        }
        return true;
    }

    std::vector<TExportedAccount>& out_;
    const int accountLevel_;
    const bool lines_;
    const std::size_t line_;
    int level_ = 0;
    bool skipping_ = false;
    int skipFrom_ = 0;
    TExportedAccount account_;
    std::uint32_t seen_ = 0;
    TField field_ = TField::Unknown;
    TExportedFinding item_;
    std::uint32_t itemSeen_ = 0;
    TItemField itemField_ = TItemField::Unknown;
    std::string error_;
    std::string* text_ = nullptr;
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

struct TLine {
    std::string_view Text;
    std::size_t Number; // from 1
};

// Lines parsed each as one account object; the first failure's text in error.
bool ParseLines(const TLine* lines, std::size_t count, std::vector<TExportedAccount>& out,
                std::string& error) {
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        TExportSax sax(out, true, lines[i].Number);
        const std::string_view text = lines[i].Text;
        if (!json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true)) {
            error = sax.Error().empty() ? "is not valid JSON" : sax.Error();
            return false;
        }
    }
    return true;
}

// The lines parsed on a few threads at once, in order; the earliest failure is the one said.
bool ParseLinesInParallel(const std::vector<TLine>& lines, std::vector<TExportedAccount>& out,
                          std::string& error) {
    constexpr std::size_t LinesPerThread = 4096;
    const std::size_t threads =
        std::clamp<std::size_t>(std::min<std::size_t>(std::thread::hardware_concurrency(), 4), 1,
                                lines.size() / LinesPerThread + 1);
    if (threads == 1)
        return ParseLines(lines.data(), lines.size(), out, error);
    std::vector<std::vector<TExportedAccount>> parts(threads);
    std::vector<std::string> errors(threads);
    std::vector<char> ok(threads, 0);
    const std::size_t each = (lines.size() + threads - 1) / threads;
    {
        std::vector<std::jthread> workers;
        for (std::size_t t = 0; t < threads; ++t) {
            const std::size_t from = std::min(lines.size(), t * each);
            const std::size_t to = std::min(lines.size(), from + each);
            workers.emplace_back([&, t, from, to] {
                try {
                    ok[t] = ParseLines(lines.data() + from, to - from, parts[t], errors[t]);
                } catch (const std::exception& e) {
                    errors[t] = std::string("could not be read: ") + e.what();
                }
            });
        }
    }
    std::size_t total = 0;
    for (std::size_t t = 0; t < threads; ++t) {
        if (!ok[t]) {
            error = errors[t];
            return false;
        }
        total += parts[t].size();
    }
    out.reserve(total);
    for (std::vector<TExportedAccount>& part : parts)
        std::move(part.begin(), part.end(), std::back_inserter(out));
    return true;
}

std::vector<TLine> SplitLines(std::string_view text, std::size_t at) {
    std::vector<TLine> lines;
    std::size_t number =
        1 + static_cast<std::size_t>(
                std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view piece = text.substr(at, end - at);
        if (!std::all_of(piece.begin(), piece.end(), IsBlank))
            lines.push_back({piece, number});
        ++number;
        at = end + 1;
    }
    return lines;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The array as this program writes it, one object a line with a comma after each but the
// last, read as lines; nothing when the text is laid out otherwise.
std::optional<std::vector<TLine>> ArrayLines(std::string_view text, std::size_t open) {
    std::vector<TLine> lines = SplitLines(text, open + 1);
    if (lines.empty() || Trimmed(lines.back().Text) != "]")
        return std::nullopt;
    lines.pop_back();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = Trimmed(lines[i].Text);
        const bool last = i + 1 == lines.size();
        if (!last) {
            if (line.empty() || line.back() != ',')
                return std::nullopt;
            line.remove_suffix(1);
        }
        if (line.size() < 2 || line.front() != '{' || line.back() != '}')
            return std::nullopt;
        lines[i].Text = line;
    }
    return lines;
}

} // namespace

std::vector<TExportedAccount> ReadAccountExport(std::string_view text) {
    std::vector<TExportedAccount> accounts;
    std::size_t first = 0;
    while (first < text.size() && IsBlank(text[first]))
        ++first;
    if (first == text.size())
        throw TExportReadError("is empty");
    std::string error;
    if (text[first] == '[') {
        // Laid out as written, the objects are read on a few threads; any doubt, and the
        // whole text is read as one document, whose errors say where they are.
        if (const std::optional<std::vector<TLine>> lines = ArrayLines(text, first)) {
            if (ParseLinesInParallel(*lines, accounts, error))
                return accounts;
            accounts.clear();
        }
        TExportSax sax(accounts, false, 0);
        if (!json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true))
            throw TExportReadError(sax.Error().empty() ? "is not valid JSON" : sax.Error());
        return accounts;
    }
    if (text[first] != '{')
        throw TExportReadError("is not an account export of Quendry: not JSON");
    // One object a line.
    if (!ParseLinesInParallel(SplitLines(text, 0), accounts, error))
        throw TExportReadError(error);
    return accounts;
}

TAccountExportFile PickListing(std::vector<TExportedAccount> accounts, std::string_view host,
                               std::string_view realm, bool any, std::string& error,
                               bool* otherListing) {
    TAccountExportFile file;
    const bool domain = !realm.empty();
    const auto origin = [domain](const TExportedAccount& a) -> const std::string& {
        return domain ? a.Realm : a.Host;
    };
    const std::string_view wanted = domain ? realm : host;
    const char* const what = domain ? "domain" : "host";
    // The origins the file names, the other kind of listing counting as another.
    bool ours = false;
    bool unnamed = false;
    std::vector<std::string> others;
    for (const TExportedAccount& a : accounts) {
        const std::string& name = origin(a);
        const std::string& other = domain ? a.Host : a.Realm;
        if (name.empty() && other.empty())
            unnamed = true;
        else if (!name.empty() && EqualNoCase(name, wanted))
            ours = true;
        else if (std::find(others.begin(), others.end(), name.empty() ? other : name) ==
                 others.end())
            others.push_back(name.empty() ? other : name);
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
    std::string newest;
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
    if (!file.Accounts.empty()) {
        file.Host = file.Accounts.front().Host;
        file.Realm = file.Accounts.front().Realm;
    }
    file.CollectedAt = newest;
    return file;
}

TAccountExportFile ReadAccountExportFile(const std::string& path, std::string_view host,
                                         std::string_view realm, bool any) {
    const TReadFileResult read = ReadBoundedFile(path, MaxExportFileBytes);
    if (!read.Ok)
        throw TExportReadError(path + ": " + read.Error);
    std::vector<TExportedAccount> accounts;
    try {
        accounts = ReadAccountExport(read.Bytes);
    } catch (const TExportReadError& e) {
        throw TExportReadError(path + " " + e.what());
    }
    std::string error;
    bool other = false;
    TAccountExportFile file = PickListing(std::move(accounts), host, realm, any, error, &other);
    if (!error.empty())
        throw TExportReadError(path + " " + error, other);
    return file;
}

} // namespace quendry
