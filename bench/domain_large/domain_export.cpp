// The table of a scripted domain (no bind, one DC) in one export format on standard
// output, listed at time 0 with every column and the default formats: two builds' outputs
// of the same server compare byte for byte.
//
//   domain_export PORT semicolon|csv|json|ndjson|html [MEMBER_RANGE_STEP]

#include "accounts/Tovrek_AccountsNT.h"
#include "accounts/directory/DcDiscovery.h"
#include "accounts/directory/LdapAccountService.h"
#include "accounts/table/AccountExport.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <string>

int main(int argc, char** argv) {
    using namespace quendry;
    const std::map<std::string, TExportFormat> formats = {{"semicolon", TExportFormat::Semicolon},
                                                          {"csv", TExportFormat::Csv},
                                                          {"json", TExportFormat::Json},
                                                          {"ndjson", TExportFormat::Ndjson},
                                                          {"html", TExportFormat::Html}};
    if (argc < 3 || argc > 4 || !formats.contains(argv[2])) {
        std::fprintf(stderr, "usage: domain_export PORT semicolon|csv|json|ndjson|html [STEP]\n");
        return 2;
    }
    TLdapServer server;
    server.Host = "127.0.0.1";
    server.Port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    server.Transport = TLdapTransport::Plain;
    server.OperationTimeout = std::chrono::milliseconds(60000);
    TDomainOptions options;
    options.Server = server.Host;
    options.Port = server.Port;
    options.OneDc = true;
    if (argc == 4)
        options.Read.MemberRangeStep = static_cast<std::uint32_t>(std::atoi(argv[3]));
    TAccounts accounts(std::make_unique<TLdapAccountService>(
        options, [server](const std::atomic<bool>*, const TStatusFn&) {
            TDomainSession session;
            session.Connection = std::make_unique<TLdapConnection>(
                server, ConnectToDc(server.Host, server.Port, server.ConnectTimeout, {}));
            return session;
        }));
    TExportOptions exportOptions;
    exportOptions.Format = formats.at(argv[2]);
    for (int column = 0; column < AccountColumnCount; ++column)
        exportOptions.Columns.push_back(column);
    exportOptions.Realm = "QUENDRY.TEST";
    exportOptions.CollectedAt = 0;
    try {
        const bool written = ExportAccountTable(
            accounts, "bench", exportOptions, TRegionalFormats{}, 2026, [](std::string_view piece) {
                return std::fwrite(piece.data(), 1, piece.size(), stdout) == piece.size();
            });
        return written && std::fflush(stdout) == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "domain_export: %s\n", e.what());
        return 1;
    }
}
