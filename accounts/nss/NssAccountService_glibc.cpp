#include "accounts/nss/NssAccountService.h"

#include "accounts/logons/LogonSources.h"
#include "accounts/nss/AccountFile.h"
#include "accounts/nss/HomeDirectory.h"
#include "accounts/nss/LoginDefs.h"
#include "accounts/nss/ShadowEntries.h"
#include "support/SystemErrorText.h"

#include <cerrno>
#include <cstddef>
#include <ctime>
#include <grp.h>
#include <pwd.h>
#include <string_view>
#include <vector>

namespace quendry {

namespace {

// Holds an NSS enumeration open (setpwent / setgrent) and closes it however the pass
// ends, so the next pass starts from the first entry.
class TEnumerationScope {
  public:
    TEnumerationScope(void (*open)(), void (*close)()) : close_(close) { open(); }
    ~TEnumerationScope() { close_(); }
    TEnumerationScope(const TEnumerationScope&) = delete;
    TEnumerationScope& operator=(const TEnumerationScope&) = delete;

  private:
    void (*close_)();
};

// Runs one enumeration pass of getpwent_r / getgrent_r. Entries too large for the buffer
// make the pass start again with a doubled buffer, skipping what was already taken:
// some NSS modules consume the entry that failed with ERANGE, others do not, and a
// restart is right for both.
template <typename Record, typename Take>
void EnumerateNss(void (*open)(), void (*close)(),
                  int (*next)(Record*, char*, std::size_t, Record**), Take take) {
    constexpr std::size_t kInitialBuffer = 16 * 1024;
    constexpr std::size_t kMaxBuffer = 256 * 1024 * 1024;
    std::vector<char> buf(kInitialBuffer);
    std::size_t taken = 0;
    for (;;) {
        bool again = false;
        std::size_t seen = 0;
        const TEnumerationScope scope(open, close);
        for (;;) {
            Record record{};
            Record* result = nullptr;
            errno = 0;
            int rc = next(&record, buf.data(), buf.size(), &result);
            // Some implementations (nss_wrapper among them) return -1 and leave the
            // reason in errno.
            if (rc < 0)
                rc = errno != 0 ? errno : EIO;
            if (rc == ERANGE && buf.size() < kMaxBuffer) {
                buf.assign(buf.size() * 2, '\0');
                again = true;
                break;
            }
            // ENOENT is the end; any other failure ends the pass with what it has.
            if (rc != 0 || result == nullptr)
                break;
            if (seen++ < taken)
                continue;
            take(*result);
            ++taken;
        }
        if (!again)
            return;
    }
}

std::string_view Text(const char* s) {
    return s ? std::string_view(s) : std::string_view();
}

// Logon figures from every logon record the machine keeps (see LogonSources.h): one
// reading of each per user listing, which a refresh asks for once.
class TLogonRecordSource final : public ILogonSource {
  public:
    explicit TLogonRecordSource(const TNssAccountOptions& options) {
        options_.Lastlog2Path = options.Lastlog2Path;
        options_.WtmpdbPaths = options.WtmpdbPaths;
        options_.LastlogPath = options.LastlogPath;
        options_.WtmpPath = options.WtmpPath;
        options_.BtmpPath = options.BtmpPath;
        options_.BusyTimeoutMs = options.LogonBusyTimeoutMs;
    }

    TLogonFactsTable Read(std::span<const TLogonUser> users) override {
        return Keep(ReadLogonFigures(users, options_));
    }
    TLogonFactsTable ReadIndexed(std::span<const TLogonUser> users,
                                 const TNameIndex& names) override {
        return Keep(ReadLogonFigures(users, options_, &names));
    }

    std::string Status() const override { return status_; }
    std::string Incomplete() const override { return incomplete_; }
    std::string Unread() const override { return unread_; }

  private:
    TLogonFactsTable Keep(TLogonFigures read) {
        status_ = std::move(read.Status);
        incomplete_ = read.Complete ? std::string() : "in the logon records that could be read";
        unread_ = std::move(read.Unread);
        return std::move(read.Users);
    }

    TLogonSourceOptions options_;
    std::string status_;
    std::string incomplete_;
    std::string unread_;
};

} // namespace

std::unique_ptr<TRecordStore> TNssAccountSource::Read(const TReadWatch& watch) {
    TNssMapping builder;
    // The homes are checked beside the listing, the groups' too, and put in before Build.
    THomeCheck homes;
    {
        // The shadow entries first, so each user's facts go in with it; they are dropped
        // once the users are in.
        TShadowEntries shadow = ReadShadowEntries();
        status_.clear();
        if (shadow.Error != 0)
            status_ = "Shadow entries: " + CLibraryErrorText(shadow.Error);
        const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
        std::size_t users = 0;
        EnumerateNss<struct passwd>(::setpwent, ::endpwent, ::getpwent_r, [&](const passwd& pw) {
            watch.Entry("users", ++users);
            // A user without a shadow entry (or none readable) has an unknown status.
            TAccountAudit audit;
            TSecurityFacts security;
            const bool noLogonShell = IsNoLogonShell(Text(pw.pw_shell));
            if (const auto it = shadow.ByName.find(Text(pw.pw_name)); it != shadow.ByName.end()) {
                audit = ShadowAudit(it->second, noLogonShell, now);
                const long maxDays = it->second.MaxDays;
                security.SetShadow(it->second.Password, maxDays > INT32_MAX
                                                            ? INT32_MAX
                                                            : static_cast<std::int32_t>(maxDays));
            }
            security.LoginShell = !noLogonShell;
            security.Known |= TSecurityFacts::KnownShell;
            // Only a user who can log on needs a home: the others cost no look-up.
            if (noLogonShell)
                homes.Skip();
            else
                homes.Ask(Text(pw.pw_dir));
            builder.AddUser(Text(pw.pw_name), Text(pw.pw_gecos), pw.pw_uid, pw.pw_gid,
                            Text(pw.pw_dir), Text(pw.pw_shell), audit, security);
        });
    }
    std::size_t groups = 0;
    std::vector<std::string_view> members; // one group's, its room kept
    EnumerateNss<struct group>(::setgrent, ::endgrent, ::getgrent_r, [&](const group& gr) {
        watch.Entry("groups", ++groups);
        builder.AddGroup(Text(gr.gr_name), gr.gr_gid);
        members.clear();
        for (char** m = gr.gr_mem; m && *m; ++m)
            members.emplace_back(*m);
        builder.AddMembers(members);
    });
    builder.SetHomes(homes.Answers());
    uidMin_ = ReadUidMin(options_.LoginDefsPath);
    ForEachAccountFileName(options_.LocalPasswdPath,
                           [&](std::string_view name) { builder.AddLocalUserName(name); });
    ForEachAccountFileName(options_.LocalGroupPath,
                           [&](std::string_view name) { builder.AddLocalGroupName(name); });
    return builder.Build();
}

TNssAccountService::TNssAccountService(TNssAccountOptions options)
    : TSnapshotAccountService(std::make_unique<TNssAccountSource>(options),
                              std::make_unique<TLogonRecordSource>(options)) {}

} // namespace quendry
