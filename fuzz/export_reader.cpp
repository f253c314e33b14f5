// An earlier export as a file from elsewhere: any bytes either read as accounts or are
// refused with one line; what is read compares with itself as unchanged and is written into
// HTML without markup of its own.

#include "FuzzCheck.h"
#include "accounts/table/Compare.h"
#include "accounts/table/ExportReader.h"
#include "accounts/table/HtmlReport.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace quendry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TExportedAccounts accounts;
    try {
        accounts = ReadAccountExport(text);
    } catch (const TExportReadError& e) {
        const std::string_view what = e.what();
        FUZZ_CHECK(!what.empty());
        FUZZ_CHECK(what.find('\n') == std::string_view::npos);
        return 0;
    }
    std::string error;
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
