// Whether an account can log on, and who holds rights: the rules that read a shadow entry
// and a directory's flags, the cells, the choice of columns and the export's keys.

#include "accounts/AccountAudit.h"
#include "accounts/table/AccountColumns.h"
#include "accounts/table/AccountExport.h"
#include "support/ExportFormats.h"
#include "tests/common/CannedFormats.h"
#include "tests/fakes/ScriptedAccountService.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quendry {
namespace {

using testing::ScriptedAccountService;

// Shadow files count whole days and the audit gives seconds since 1970, so the expected times
// below are day counts multiplied by this.
constexpr std::int64_t Day = 86400;
// 1 March 2024, the day the rules are read at (day 19783).
constexpr std::int64_t Today = 19783;
// One hour past midnight UTC, or 1709254800. An expiry dated Today has therefore already begun,
// while one dated Today + 1 has not.
constexpr std::int64_t Now = Today * Day + 3600;

// A lock mark counts as Locked only when a usable hash follows it, since removing the mark would
// bring that password back. "!" alone or "!*" leaves nothing to bring back and reads as None.
// Empty is kept apart from None because it lets a user in without a password.
TEST(ShadowPassword, HashesLocksAndFieldsNoPasswordMatches) {
    // The near misses matter most here. "abcdefghijk:m" has the thirteen characters of a
    // traditional DES hash, but a colon is outside that alphabet, and "$6" names a method without
    // salt or hash, so both are None. The twenty characters that begin with an underscore are the
    // extended DES form.
    const struct {
        const char* Field;
        TShadowPassword Expected;
    } cases[] = {
        {"$6$salt$hash", TShadowPassword::Hash},
        {"$y$j9T$salt$hash", TShadowPassword::Hash},
        {"abcdefghijklm", TShadowPassword::Hash}, // traditional DES
        {"_J9..abcdefghijklmno", TShadowPassword::Hash},
        {"!$6$salt$hash", TShadowPassword::Locked},
        {"!!$6$salt$hash", TShadowPassword::Locked},
        {"!abcdefghijklm", TShadowPassword::Locked},
        {"*", TShadowPassword::None},
        {"!", TShadowPassword::None},
        {"!!", TShadowPassword::None},
        {"!*", TShadowPassword::None},
        {"x", TShadowPassword::None},
        {"*LK*", TShadowPassword::None},
        {"abcdefghijk:m", TShadowPassword::None},
        {"$6", TShadowPassword::None},
        {"", TShadowPassword::Empty},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyShadowPassword(c.Field), c.Expected) << c.Field;
}

// Several rules can hold for one entry. Their texts are then joined with ", " in a fixed order,
// whichever rule matched: lock, account expiry, password expiry, shell. "Enabled" appears only
// when none of them applies.
TEST(ShadowAudit, StatusRulesInCellOrder) {
    const char* const Hash = "$6$salt$hash";
    const struct {
        const char* Password;
        // Day counts as in the shadow file, where -1 stands for a field left empty and sets no
        // limit. Zero is a real value with two meanings: as LastChange it demands a new password,
        // as Expire it is a day long past. A password changed 91 days ago with MaxDays 90 has
        // expired.
        long LastChange, MaxDays, Expire;
        // Reduced to a yes or no by IsNoLogonShell before the audit sees it. "/usr/bin/falsehood"
        // is there so that a match on part of the name "false" fails the test.
        const char* Shell;
        const char* Status;
    } cases[] = {
        {Hash, Today - 10, 99999, -1, "/bin/bash", "Enabled"},
        {Hash, Today - 10, -1, -1, "/bin/sh", "Enabled"},
        {"!$6$salt$hash", Today - 10, -1, -1, "/bin/bash", "Locked out"},
        {"*", -1, -1, -1, "/bin/bash", "No password"},
        {"!!", Today - 1, -1, -1, "/bin/bash", "No password"},
        {"", Today - 1, -1, -1, "/bin/bash", "Password not required"},
        {Hash, Today - 10, -1, Today - 1, "/bin/bash", "Account expired"},
        {Hash, Today - 10, -1, Today, "/bin/bash", "Account expired"}, // from midnight UTC on
        {Hash, Today - 10, -1, Today + 1, "/bin/bash", "Enabled"},
        {Hash, Today - 10, -1, 0, "/bin/bash", "Account expired"}, // chage -E 0
        {Hash, 0, -1, -1, "/bin/bash", "Password expired"},        // must change
        {Hash, Today - 91, 90, -1, "/bin/bash", "Password expired"},
        {Hash, Today - 90, 91, -1, "/bin/bash", "Enabled"},
        {Hash, Today - 10, -1, -1, "/usr/sbin/nologin", "No logon shell"},
        {Hash, Today - 10, -1, -1, "/bin/false", "No logon shell"},
        {Hash, Today - 10, -1, -1, "/usr/bin/falsehood", "Enabled"},
        {"!$6$salt$hash", 0, -1, Today - 1, "/sbin/nologin",
         "Locked out, Account expired, Password expired, No logon shell"},
        // Days no date can show are as good as never.
        {Hash, Today - 10, std::numeric_limits<long>::max(), std::numeric_limits<long>::max(),
         "/bin/sh", "Enabled"},
    };
    for (const auto& c : cases) {
        TShadowFacts entry;
        entry.Password = ClassifyShadowPassword(c.Password);
        entry.LastChange = c.LastChange;
        entry.MaxDays = c.MaxDays;
        entry.Expire = c.Expire;
        const TAccountAudit audit = ShadowAudit(entry, IsNoLogonShell(c.Shell), Now);
        EXPECT_EQ(StatusText(audit), c.Status)
            << c.Password << " " << c.LastChange << " " << c.MaxDays << " " << c.Expire;
        // Both 0 and -1 carry no date and leave the time at 0. Ten days before Today gives 19773 *
        // 86400 = 1708387200.
        EXPECT_EQ(audit.PasswordLastSet, c.LastChange > 0 ? c.LastChange * Day : 0);
        // Expire 0 is a date and gives time 0, while -1 gives Never. The upper bound keeps the row
        // with the largest long out of the multiplication, which would overflow; that row must
        // come back as Never too.
        EXPECT_EQ(audit.AccountExpires,
                  c.Expire >= 0 && c.Expire < 3'000'000 ? c.Expire * Day : TAccountAudit::Never);
    }
}

// An audit that was never filled in must give an empty cell. Showing "Enabled" would claim
// something nobody has read.
TEST(ShadowAudit, UnknownSaysNothingNeverEnabled) {
    const TAccountAudit unknown;
    EXPECT_EQ(StatusText(unknown), "");
    EXPECT_EQ(PrivilegedText(unknown), "");
    TAccountAudit privileged;
    // The Known bit says the rights were looked up, even when none were found. The cell is empty
    // either way; the JSON export tells the two apart.
    privileged.Known = TAccountAudit::KnownPrivileged;
    EXPECT_EQ(PrivilegedText(privileged), "");
    // Rights are bits that combine, and the text lists them in a fixed order with ", " between
    // them.
    privileged.Privileged = PrivilegeUid0 | PrivilegeWheel | PrivilegeDomainAdmins;
    EXPECT_EQ(PrivilegedText(privileged), "uid 0, wheel, Domain Admins");
}

// FILETIME of a day since 1970.
std::int64_t FileTimeOfDay(std::int64_t day) {
    // FILETIME counts steps of 100 nanoseconds from 1601, so the 11644473600 seconds between 1601
    // and 1970 are added before scaling by ten million. Day 0 gives 116444736000000000.
    return (day * Day + 11'644'473'600) * 10'000'000;
}

// Statuses come from two flag words and three times. In Control, 0x2 reads as Disabled and 0x20 as
// Password not required; in Computed, 0x10 reads as Locked out and 0x800000 as Password expired.
TEST(DirectoryAudit, FlagsComputedBitsAndTimes) {
    // As an expiry, the largest value means never, just as 0 does. Max - 1 is no such mark but a
    // date too far off to show.
    constexpr std::int64_t Max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t recent = FileTimeOfDay(Today - 3);
    const struct {
        // Optional, because an absent attribute differs from a zero one: PwdLastSet 0 demands a
        // new password, and an absent Control leaves the whole status empty.
        std::optional<std::int64_t> Control, Computed, PwdLastSet, Expires, Lockout;
        // The domain's lockout duration as a negative count of 100 nanosecond steps. -72000000000
        // is two hours, so a lockout from midnight still holds at 01:00; -36000000000 is one hour,
        // so one from the day before is over. Zero never runs out by itself, which keeps the
        // lockout of 100 days ago in force.
        std::optional<std::int64_t> Duration;
        const char* Status;
    } cases[] = {
        {0x200, 0, recent, 0, 0, {}, "Enabled"},
        {0x202, 0, recent, Max, 0, {}, "Disabled"},
        {0x200, 0x10, recent, 0, recent, {}, "Locked out"},
        {0x200, 0x800000, recent, 0, 0, {}, "Password expired"},
        {0x200, 0, 0, 0, 0, {}, "Password expired"}, // must change at next logon
        {0x10200, 0, 0, 0, 0, {}, "Enabled"},        // but the password never expires
        {0x220, 0, recent, 0, 0, {}, "Password not required"},
        {0x200, 0, recent, FileTimeOfDay(Today - 1), 0, {}, "Account expired"},
        {0x200, 0, recent, FileTimeOfDay(Today + 1), 0, {}, "Enabled"},
        // Without the computed attribute: lockoutTime against the domain's duration.
        {0x200, {}, recent, 0, FileTimeOfDay(Today), -72'000'000'000, "Locked out"},
        {0x200, {}, recent, 0, FileTimeOfDay(Today - 1), -36'000'000'000, "Enabled"},
        {0x200, {}, recent, 0, FileTimeOfDay(Today - 100), 0, "Locked out"},
        {0x200, {}, recent, 0, 0, -36'000'000'000, "Enabled"},
        {0x222,
         0x800010,
         0,
         FileTimeOfDay(Today - 1),
         0,
         {},
         "Disabled, Locked out, Account expired, Password expired, Password not required"},
        // No flags, no status; times out of range are unknown.
        {{}, 0, recent, 0, 0, {}, ""},
        {0x200, 0, -5, Max - 1, 0, {}, "Enabled"},
    };
    for (const auto& c : cases) {
        // A fresh object for each row, so an attribute left absent cannot keep the value of the
        // row before.
        TDirectoryAuditFields fields;
        fields.UserAccountControl = c.Control;
        fields.ComputedAccountControl = c.Computed;
        fields.PwdLastSet = c.PwdLastSet;
        fields.AccountExpires = c.Expires;
        fields.LockoutTime = c.Lockout;
        const TAccountAudit audit = DirectoryAudit(fields, Now, c.Duration);
        EXPECT_EQ(StatusText(audit), c.Status) << c.Control.value_or(-1);
    }
    TDirectoryAuditFields fields;
    fields.UserAccountControl = 0x200;
    fields.PwdLastSet = recent;
    fields.AccountExpires = FileTimeOfDay(Today + 30);
    TAccountAudit audit = DirectoryAudit(fields, Now, std::nullopt);
    // Back in seconds since 1970, the same unit the shadow rules give: (19783 - 3) * 86400 =
    // 1708992000.
    EXPECT_EQ(audit.PasswordLastSet, (Today - 3) * Day);
    EXPECT_EQ(audit.AccountExpires, (Today + 30) * Day);
    fields.PwdLastSet = -5;
    fields.AccountExpires = Max - 1; // past the year 9999
    audit = DirectoryAudit(fields, Now, std::nullopt);
    // A time that cannot be shown loses its Known bit instead of becoming a wrong date, so readers
    // must ask Has before they use the value.
    EXPECT_FALSE(audit.Has(TAccountAudit::KnownPasswordLastSet));
    EXPECT_FALSE(audit.Has(TAccountAudit::KnownAccountExpires));
    fields.AccountExpires = 0;
    audit = DirectoryAudit(fields, Now, std::nullopt);
    EXPECT_EQ(audit.AccountExpires, TAccountAudit::Never);
}

TEST(NetUserAudit, FlagsTimesAndPrivilegeLevel) {
    constexpr std::uint32_t Forever = 0xFFFFFFFF;
    const auto seconds = [](std::int64_t day) { return static_cast<std::uint32_t>(day * Day); };
    const struct {
        std::uint32_t Flags;
        bool PasswordExpired;
        std::uint32_t Expires;
        const char* Status;
    } cases[] = {
        {0x201, false, Forever, "Enabled"},
        {0x203, false, Forever, "Disabled"},
        {0x211, false, Forever, "Locked out"},
        {0x201, true, Forever, "Password expired"},
        {0x221, false, Forever, "Password not required"},
        {0x201, false, seconds(Today - 1), "Account expired"},
        {0x201, false, seconds(Today + 1), "Enabled"},
        {0x233, true, seconds(Today),
         "Disabled, Locked out, Account expired, Password expired, Password not required"},
    };
    for (const auto& c : cases) {
        const TAccountAudit audit =
            NetUserAudit({c.Flags, c.PasswordExpired, 0, c.Expires, 1}, Now);
        EXPECT_EQ(StatusText(audit), c.Status) << c.Flags;
        EXPECT_FALSE(audit.PasswordNeverExpires);
        // A user's privilege level alone says nothing of its groups.
        EXPECT_FALSE(audit.Has(TAccountAudit::KnownPrivileged));
    }

    TAccountAudit audit = NetUserAudit({0x10201, false, 3 * Day, seconds(Today + 30), 2}, Now);
    EXPECT_TRUE(audit.PasswordNeverExpires);
    EXPECT_EQ(audit.PasswordLastSet, Now - 3 * Day);
    EXPECT_EQ(audit.AccountExpires, (Today + 30) * Day);
    EXPECT_EQ(PrivilegedText(audit), "Administrators");
    audit = NetUserAudit({0x201, false, 0, Forever, 0}, Now);
    EXPECT_EQ(audit.AccountExpires, TAccountAudit::Never);
    EXPECT_EQ(audit.PasswordLastSet, Now);
    // An age reaching back before 1970 (a clock set back) is unknown, not a date.
    audit = NetUserAudit({0x201, false, 0xFFFFFFF0, Forever, 0}, 1000);
    EXPECT_FALSE(audit.Has(TAccountAudit::KnownPasswordLastSet));
}

TEST(ParseAccountColumns, CaptionsAndIndexesInTheOrderGiven) {
    std::string error;
    EXPECT_EQ(ParseAccountColumns("Name,status, 12 ,Privileged", error),
              (TColumnChoice{NameColumn, StatusColumn, AccountExpiresColumn, PrivilegedColumn}));
    EXPECT_EQ(error, "");
    EXPECT_EQ(ParseAccountColumns("comment", error), (TColumnChoice{CommentColumn}));
    EXPECT_EQ(DefaultAccountColumns(),
              (TColumnChoice{1, 2, 3, 4, 5, 6, 7, 8, 9})); // the table's nine
    const std::string pastLast = std::to_string(AccountColumnCount);
    const struct {
        std::string List;
        std::string Named;
    } bad[] = {{"", "missing"},        {"Name,", "missing"}, {"Name,,SID", "missing"},
               {"Nope", "'Nope'"},     {"0", "'0'"},         {pastLast, "'" + pastLast + "'"},
               {"Name,NAME", "twice"}, {"1,Name", "twice"}};
    for (const auto& c : bad) {
        EXPECT_TRUE(ParseAccountColumns(c.List, error).empty()) << c.List;
        EXPECT_NE(error.find(c.Named), std::string::npos) << c.List << ": " << error;
    }
}

// Exports three users and a group whose audits are known to different degrees.
class AuditExportTest : public ::testing::Test {
  protected:
    // Midnight UTC shows as a date alone.
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        // Copied into a string because setenv may invalidate the pointer from getenv. An absent
        // value records that TZ was unset, which is not the same as empty.
        savedZone_ = zone ? std::optional<std::string>(zone) : std::nullopt;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    // tzset has to follow the change, or the C library may go on using UTC for later tests in this
    // process.
    void TearDown() override {
        if (savedZone_)
            ::setenv("TZ", savedZone_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

    // Builds the same directory on each call: root with every audit field, ann with known but
    // empty ones, and "unread" and the group staff with none. An empty column list selects the
    // default nine.
    std::string Export(TExportFormat format, std::vector<int> columns = {}) {
        std::vector<TUserEntry> users;
        TUserEntry root = ScriptedAccountService::User("root", "Root", {}, 0, 0);
        root.Facts.Audit = ShadowAudit({TShadowPassword::Locked, 19000, -1, Today - 1}, false, Now);
        // The bit is added with |= so that those set by ShadowAudit stay.
        root.Facts.Audit.Known |= TAccountAudit::KnownPrivileged;
        root.Facts.Audit.Privileged = PrivilegeUid0 | PrivilegeRoot;
        users.push_back(root);
        TUserEntry ann = ScriptedAccountService::User("ann", "Ann", {}, 0, 0);
        ann.Facts.Audit = ShadowAudit({TShadowPassword::Hash, -1, -1, -1}, false, Now);
        ann.Facts.Audit.Known |= TAccountAudit::KnownPrivileged;
        users.push_back(ann);
        users.push_back(ScriptedAccountService::User("unread"));
        auto service = std::make_unique<ScriptedAccountService>();
        service->QueueUsers(ScriptedAccountService::AllIn<TUserEntry>(users));
        service->QueueLocalGroups(
            ScriptedAccountService::AllIn<TGroupEntry>({ScriptedAccountService::Group("staff")}));
        // The answers are queued first because the service is moved away here and the local
        // pointer is null afterwards.
        TAccounts accounts(std::move(service));
        TExportOptions options;
        options.Format = format;
        options.Columns = std::move(columns);
        return ExportAccountTable(accounts, "HOST", options, UnitedStatesFormats(), 2024);
    }

  private:
    std::optional<std::string> savedZone_;
};

TEST_F(AuditExportTest, ChosenColumnsInTheirOrderForSemicolonAndCsv) {
    const std::vector<int> chosen{StatusColumn, NameColumn, AccountExpiresColumn,
                                  PasswordLastSetColumn, PrivilegedColumn};
    // Day 19782 shows as 2/29/2024 and day 19000 as 1/8/2022. The comma inside a status needs no
    // quotes between semicolons, but in CSV it would split the cell, so the same cell is quoted
    // there.
    EXPECT_EQ(Export(TExportFormat::Semicolon, chosen),
              "Status;Name;Account Expires;Password Last Set;Privileged\r\n"
              "Locked out, Account expired;root;2/29/2024;1/8/2022;uid 0, root\r\n"
              "Enabled;ann;;;\r\n"
              ";unread;;;\r\n"
              ";staff;;;\r\n");
    EXPECT_EQ(Export(TExportFormat::Csv, chosen),
              "Status,Name,Account Expires,Password Last Set,Privileged\r\n"
              "\"Locked out, Account expired\",root,2/29/2024,1/8/2022,\"uid 0, root\"\r\n"
              "Enabled,ann,,,\r\n"
              ",unread,,,\r\n"
              ",staff,,,\r\n");
    // Without a choice, the nine columns as before.
    const std::string nine = Export(TExportFormat::Semicolon);
    EXPECT_EQ(nine.substr(0, nine.find('\r')),
              "Name;Domain;SID;SID Type;Last Logon;Logon Count;Membership;Full name;Comment");
    // The audit was filled in for these users, yet nothing of it may reach the default columns.
    EXPECT_EQ(nine.find("Locked"), std::string::npos);
}

TEST_F(AuditExportTest, JsonKeysForUsersLeftOutWhenUnknown) {
    const std::string json = Export(TExportFormat::Json, {NameColumn}); // JSON has every key
    // Cuts from the name to the next closing brace, which works as long as no value in the object
    // contains one.
    const auto objectOf = [&](const std::string& name) {
        const std::size_t at = json.find("\"name\":\"" + name + "\"");
        return at == std::string::npos ? std::string() : json.substr(at, json.find('}', at) - at);
    };
    const std::string root = objectOf("root");
    EXPECT_NE(root.find("\"comment\":\"\",\"status\":[\"lockedOut\",\"accountExpired\"],"
                        "\"passwordLastSet\":\"2022-01-08T00:00:00Z\","
                        "\"accountExpires\":\"2024-02-29T00:00:00Z\","
                        "\"privileged\":[\"uid 0\",\"root\"]"),
              std::string::npos)
        << root;
    // Known but without content: an empty list for status and rights, null for the dates. That
    // differs from the entries below, whose keys are missing altogether.
    EXPECT_NE(objectOf("ann").find("\"status\":[],\"passwordLastSet\":null,"
                                   "\"accountExpires\":null,\"privileged\":[]"),
              std::string::npos)
        << json;
    for (const char* name : {"unread", "staff"})
        for (const char* key : {"status", "passwordLastSet", "accountExpires", "privileged"})
            EXPECT_EQ(objectOf(name).find(key), std::string::npos) << name << " " << key;
}

} // namespace
} // namespace quendry
