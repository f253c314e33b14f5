#pragma once
// An earlier JSON export read back, to compare today's accounts with: a JSON array of
// account objects, or one such object a line (ndjson). The file comes from elsewhere, so
// every byte is checked: its size, its depth, each key's type; anything else is refused
// with one line that says where.

#include "accounts/Finding.h"
#include "accounts/Tovrek_AccountsNT.h"

#include "accounts/UserFacts.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quendry {

// What a rule found about an account, as the JSON's findings array carries it.
struct TExportedFinding {
    std::string Id;
    std::string Severity;
    bool Certain = false;
    std::string Detail;
};

// Today's findings of a user in the shape an export carries them, written over out.
void ExportedFindings(const std::vector<TFinding>& findings, std::vector<TExportedFinding>& out);

// Numbers by texts (an old account's by its SID or name, a kept text's by itself): one
// open-addressed table of views, which must outlive it.
class TTextIndex {
  public:
    static constexpr std::uint32_t None = UINT32_MAX;
    // Room for count texts without growing.
    void Reserve(std::size_t count);
    // The number kept for text, which is added with number when it is new (added says so).
    std::uint32_t& FindOrAdd(std::string_view text, std::uint32_t number, bool& added);
    // None for a text not kept.
    std::uint32_t Find(std::string_view text) const;
    // Keeps a text that Find does not know.
    void Add(std::string_view text, std::uint32_t number) {
        bool added = false;
        FindOrAdd(text, number, added);
    }

  private:
    struct TSlot {
        std::string_view Text;
        std::uint32_t Hash = 0;
        std::uint32_t Number = None;
    };
    void Grow();
    std::vector<TSlot> slots_;
    std::size_t used_ = 0;
};

// The texts of an export read back, each copied once into blocks that never move; a text
// that many accounts share (a group's name, the host, the time) is kept once for all.
class TTextArena {
  public:
    TTextArena() = default;
    TTextArena(const TTextArena&) = delete;
    TTextArena& operator=(const TTextArena&) = delete;

    std::string_view Keep(std::string_view text);
    // The one copy of text, made at its first use; only until EndInterning.
    std::string_view Intern(std::string_view text);
    // Every text is read: the index of those kept once goes.
    void EndInterning();

  private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* free_ = nullptr;
    std::size_t room_ = 0;
    TTextIndex interned_;
    std::vector<std::string_view> internedTexts_;
};

// What a rule found about an account, as an old file carries it: views into its texts.
struct TExportedFindingView {
    std::string_view Id;
    std::string_view Severity;
    bool Certain = false;
    std::string_view Detail;
};

// Where the accounts of one part of a file keep their texts and lists.
struct TExportStore {
    TTextArena Texts;
    std::vector<std::string_view> Lists; // each account's memberships, one after another
    std::vector<TExportedFindingView> Findings;
};

// One account as an export wrote it, with only the keys a comparison and a removed row
// read; its texts are views into the store its listing holds. Memberships are a user's
// groups or a group's members.
struct TExportedAccount {
    std::string_view Name;
    std::string_view Domain;
    std::string_view SID;
    std::string_view FullName; // users
    std::string_view Comment;
    // Where and when it was listed; empty in exports older than these keys.
    std::string_view Host;
    std::string_view Realm;
    std::string_view CollectedAt;
    const TExportStore* Store = nullptr;
    // A user's figures and audit as the file gave them; each unknown until it says.
    std::int64_t LastLogon = 0;
    TAccountAudit Audit;
    std::uint32_t NumLogons = 0;
    std::uint32_t SIDType = 0;
    std::uint32_t MembershipsFrom = 0;
    std::uint32_t MembershipsCount = 0;
    std::uint32_t FindingsFrom = 0;
    std::uint32_t FindingsCount = 0;
    std::uint16_t Known = 0; // TUserFigures::KnownFullName and KnownComment
    TAccountKind Kind = TAccountKind::User;
    bool LastLogonKnown = false;
    bool NumLogonsKnown = false;
    bool MembershipsKnown = false;
    bool FindingsKnown = false;
    // A row an earlier comparison wrote for an account already gone.
    bool Removed = false;

    std::span<const std::string_view> Memberships() const {
        if (!Store)
            return {};
        return {Store->Lists.data() + MembershipsFrom, MembershipsCount};
    }
    std::span<const TExportedFindingView> Findings() const {
        if (!Store)
            return {};
        return {Store->Findings.data() + FindingsFrom, FindingsCount};
    }
};

// The accounts of a file and the stores their texts live in (shared, so that a copy of
// the accounts keeps them).
struct TExportedAccounts {
    std::vector<TExportedAccount> Accounts;
    std::vector<std::shared_ptr<const TExportStore>> Stores;
};

// The accounts of one listing: one host's or one domain's, at one time.
struct TAccountExportFile {
    std::vector<TExportedAccount> Accounts;
    std::vector<std::shared_ptr<const TExportStore>> Stores;
    // Said by every account read; empty when the file does not say.
    std::string Host;
    std::string Realm;
    std::string CollectedAt;
};

// The file is not an export of this program, or is damaged. The text is one line and
// says where (an account's number, a line or a byte).
class TExportReadError : public std::runtime_error {
  public:
    explicit TExportReadError(const std::string& what, bool otherListing = false)
        : std::runtime_error(what), OtherListing(otherListing) {}
    // The file is sound but was listed elsewhere (or does not say where): comparing with
    // it anyway is the user's choice.
    bool OtherListing;
};

// The largest file read, and the longest text in it.
inline constexpr std::size_t MaxExportFileBytes = std::size_t{512} << 20;
inline constexpr std::size_t MaxExportTextBytes = std::size_t{1} << 20;

// Which reads each account: our own scanner, with the library wherever it declines, or the
// library alone (the reference the scanner is held to).
enum class TExportParser : std::uint8_t { Own, Library };

// Every account of an export's text. A collection of ndjson lines may hold several hosts
// or several times: see PickListing.
TExportedAccounts ReadAccountExport(std::string_view text,
                                    TExportParser parser = TExportParser::Own);

// The accounts of one listing out of what ReadAccountExport gave: those of host (or
// realm) when the file names it, else all; of them, those of the newest time (and those
// without a time). Accounts
// that an earlier comparison wrote as removed are left out: they were gone already.
// Error names why none can be picked (the file names other hosts only, or several).
// otherListing, when given, is set when the error is only that the file was listed
// elsewhere (any would have taken it).
TAccountExportFile PickListing(TExportedAccounts accounts, std::string_view host,
                               std::string_view realm, bool any, std::string& error,
                               bool* otherListing = nullptr);

// Reads the file at path (at most MaxExportFileBytes) and picks this listing's accounts.
// Raises TExportReadError with one line naming the file.
TAccountExportFile ReadAccountExportFile(const std::string& path, std::string_view host,
                                         std::string_view realm, bool any);

// Seconds since 1970 of an ISO 8601 UTC time as the export writes it
// (2024-03-09T12:00:00Z); false when text is not one.
bool ParseIsoUtcText(std::string_view text, std::int64_t& seconds);

} // namespace quendry
