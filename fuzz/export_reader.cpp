// An earlier export as a file from elsewhere: any bytes either read as accounts or are
// refused with one line; what is read compares with itself as unchanged and is written into
// HTML without markup of its own. The reader's own scanner is held to the library: what it
// reads, the library reads with the same events, and the reader gives the library's
// accounts or its error text.

#include "FuzzCheck.h"
#include "accounts/table/Compare.h"
#include "accounts/table/ExportReader.h"
#include "accounts/table/ExportReaderScan.h"
#include "accounts/table/HtmlReport.h"
#include "tests/common/JsonEventLog.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using namespace quendry;

namespace {

void CheckScanner(std::string_view text) {
    TJsonEventLog scanned;
    std::string scratch;
    if (ScanJson(text, scanned, scratch) != TScanResult::Read)
        return;
    TJsonEventLog parsed;
    FUZZ_CHECK(nlohmann::json::sax_parse(text.begin(), text.end(), &parsed,
                                         nlohmann::json::input_format_t::json, true));
    FUZZ_CHECK(scanned.Events == parsed.Events);
}

std::vector<std::string> Texts(std::span<const std::string_view> views) {
    return {views.begin(), views.end()};
}

bool SameAccount(const TExportedAccount& a, const TExportedAccount& b) {
    if (Texts(a.Memberships()) != Texts(b.Memberships()) ||
        a.Findings().size() != b.Findings().size())
        return false;
    for (std::size_t i = 0; i < a.Findings().size(); ++i) {
        const TExportedFindingView& f = a.Findings()[i];
        const TExportedFindingView& g = b.Findings()[i];
        if (f.Id != g.Id || f.Severity != g.Severity || f.Certain != g.Certain ||
            f.Detail != g.Detail)
            return false;
    }
    return a.Name == b.Name && a.Domain == b.Domain && a.SID == b.SID && a.FullName == b.FullName &&
           a.Comment == b.Comment && a.Host == b.Host && a.Realm == b.Realm &&
           a.CollectedAt == b.CollectedAt && a.LastLogon == b.LastLogon && a.Audit == b.Audit &&
           a.NumLogons == b.NumLogons && a.SIDType == b.SIDType && a.Known == b.Known &&
           a.Kind == b.Kind && a.LastLogonKnown == b.LastLogonKnown &&
           a.NumLogonsKnown == b.NumLogonsKnown && a.MembershipsKnown == b.MembershipsKnown &&
           a.FindingsKnown == b.FindingsKnown && a.Removed == b.Removed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckScanner(text);
    TExportedAccounts accounts;
    std::string error;
    try {
        accounts = ReadAccountExport(text);
    } catch (const TExportReadError& e) {
        error = e.what();
        FUZZ_CHECK(!error.empty());
        FUZZ_CHECK(error.find('\n') == std::string::npos);
    }
    TExportedAccounts reference;
    try {
        reference = ReadAccountExport(text, TExportParser::Library);
        FUZZ_CHECK(error.empty());
    } catch (const TExportReadError& e) {
        FUZZ_CHECK(error == e.what());
    }
    if (!error.empty())
        return 0;
    FUZZ_CHECK(accounts.Accounts.size() == reference.Accounts.size());
    for (std::size_t i = 0; i < accounts.Accounts.size(); ++i)
        FUZZ_CHECK(SameAccount(accounts.Accounts[i], reference.Accounts[i]));
    error.clear();
    TAccountComparison comparison(PickListing(accounts, "host", "", true, error));
    comparison.Begin();
    TChanges changes;
    for (const TExportedAccount& account : accounts.Accounts) {
        changes.clear();
        CompareAccount(ViewOf(account), ViewOf(account), changes);
        FUZZ_CHECK(changes.empty());
        comparison.Compare(ViewOf(account), changes);
        std::string html;
        AppendHtmlText(html, account.Name);
        FUZZ_CHECK(html.find_first_of("<>\"'") == std::string::npos);
    }
    return 0;
}
