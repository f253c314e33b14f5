#pragma once
// An earlier JSON export read back, to compare today's accounts with: a JSON array of
// account objects, or one such object a line (ndjson). The file comes from elsewhere, so
// every byte is checked: its size, its depth, each key's type; anything else is refused
// with one line that says where.

#include "accounts/Finding.h"
#include "accounts/Tovrek_AccountsNT.h"

#include <cstddef>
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

// One account as an export wrote it. A user keeps its facts in User, a group its own in
// Group; Memberships are a user's groups or a group's members.
struct TExportedAccount {
    TAccountKind Kind = TAccountKind::User;
    TUserInfo User;
    TGroupInfo Group;
    TStringList Memberships;
    bool MembershipsKnown = false;
    std::vector<TExportedFinding> Findings;
    bool FindingsKnown = false;
    // Where and when it was listed; empty in exports older than these keys.
    std::string Host;
    std::string Realm;
    std::string CollectedAt;
    // A row an earlier comparison wrote for an account already gone.
    bool Removed = false;

    const std::string& Name() const { return Kind == TAccountKind::User ? User.Name : Group.Name; }
    const std::string& SID() const { return Kind == TAccountKind::User ? User.SID : Group.SID; }
};

// The accounts of one listing: one host's or one domain's, at one time.
struct TAccountExportFile {
    std::vector<TExportedAccount> Accounts;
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

// Every account of an export's text. A collection of ndjson lines may hold several hosts
// or several times: see PickListing.
std::vector<TExportedAccount> ReadAccountExport(std::string_view text);

// The accounts of one listing out of what ReadAccountExport gave: those of host (or
// realm) when the file names it, else all; of them, those of the newest time (and those
// without a time). Accounts
// that an earlier comparison wrote as removed are left out: they were gone already.
// Error names why none can be picked (the file names other hosts only, or several).
// otherListing, when given, is set when the error is only that the file was listed
// elsewhere (any would have taken it).
TAccountExportFile PickListing(std::vector<TExportedAccount> accounts, std::string_view host,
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
