#pragma once
// What the domain tests need from the throw-away DC that tests/domain/dc.sh runs: its
// names and files from the environment, Kerberos logons through kinit, and the DC's own
// database read with ldbsearch to check the service's rows against.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <memory>
#include <spawn.h>
#include <stdio.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quendry::test {

inline std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

struct TDc {
    std::string Host = Env("QUENDRY_DC_HOST");
    std::string Realm = Env("QUENDRY_DC_REALM");
    std::string Domain = Env("QUENDRY_DC_DOMAIN");
    std::string Sam = Env("QUENDRY_DC_SAM");
    std::string Ca = Env("QUENDRY_DC_CA");
    std::string PasswordDir = Env("QUENDRY_DC_PASSWORD_DIR");
    std::string Credentials = Env("QUENDRY_DC_CREDENTIALS");
    std::string Dir = Env("QUENDRY_DC_DIR");
    bool Running() const { return !Host.empty() && !Sam.empty(); }
    std::string PasswordFile(const std::string& account) const {
        return PasswordDir + "/" + account + ".pw";
    }
};

// The second DC that tests/domain/dc.sh --second-dc joins on 127.0.0.2, and how the
// tests stop and start it again (samba-ctl.sh, by its folder).
struct TSecondDc {
    std::string Host = Env("QUENDRY_DC2_HOST");
    std::string Dir = Env("QUENDRY_DC2_DIR");
    std::string Sam = Env("QUENDRY_DC2_SAM");
    std::string Krb5Config = Env("QUENDRY_DC2_KRB5_CONFIG");
    std::string SambaKrb5 = Env("QUENDRY_DC2_SAMBA_KRB5");
    std::string Control = Env("QUENDRY_DC_CTL");
    bool Running() const { return !Host.empty() && !Sam.empty() && !Control.empty(); }
    // The first DC's fixture pointed at this one's database, for LdbSearch.
    TDc AsDc(TDc first) const {
        first.Host = Host;
        first.Sam = Sam;
        return first;
    }
};

// Skips the test when no DC runs (plain ctest, outside tests/domain/dc.sh).
#define QUENDRY_NEED_DC(dc)                                                                        \
    do {                                                                                           \
        if (!(dc).Running())                                                                       \
            GTEST_SKIP() << "no domain controller (run through tests/domain/dc.sh)";               \
    } while (0)

// Runs a program with stdin from `inputFile` (or /dev/null) and stdout and stderr
// discarded; its exit status, or -1.
inline int RunQuiet(const std::vector<std::string>& argv, const std::string& inputFile = "") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(
        &actions, 0, inputFile.empty() ? "/dev/null" : inputFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Runs samba-ctl.sh on the second DC: "stop", or "start" (until it answers again).
inline bool ControlSecondDc(const TSecondDc& dc2, const std::string& command) {
    if (command == "stop")
        return RunQuiet({dc2.Control, "stop", dc2.Dir}) == 0;
    return RunQuiet({dc2.Control, "start", dc2.Dir, "127.0.0.2", dc2.SambaKrb5}) == 0;
}

// A Kerberos logon of `account` with its password from its file, into KRB5CCNAME.
inline bool Kinit(const TDc& dc, const std::string& account) {
    return RunQuiet({"kinit", account + "@" + dc.Realm}, dc.PasswordFile(account)) == 0;
}

inline std::string Base64Decode(const std::string& text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        const std::size_t v = alphabet.find(c);
        if (v == std::string::npos)
            continue;
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    return out;
}

// One LDIF record: attribute (lower case) -> values.
using TLdifRecord = std::map<std::string, std::vector<std::string>>;

inline std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// ldbsearch on the DC's database; records by lower-case sAMAccountName.
inline std::map<std::string, TLdifRecord> LdbSearch(const TDc& dc, const std::string& filter,
                                                    const std::string& attributes) {
    const std::string command =
        "ldbsearch -H '" + dc.Sam + "' '" + filter + "' " + attributes + " 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::map<std::string, TLdifRecord> records;
    if (!pipe)
        return records;
    std::vector<std::string> lines;
    char* line = nullptr;
    std::size_t size = 0;
    ssize_t n = 0;
    while ((n = getline(&line, &size, pipe.get())) >= 0) {
        std::string text(line, static_cast<std::size_t>(n));
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        if (!text.empty() && text.front() == ' ' && !lines.empty())
            lines.back() += text.substr(1);
        else
            lines.push_back(text);
    }
    free(line);
    TLdifRecord record;
    auto flush = [&] {
        if (record.count("samaccountname"))
            records[Lower(record["samaccountname"].front())] = record;
        record.clear();
    };
    for (const std::string& text : lines) {
        if (text.empty() || text.front() == '#') {
            flush();
            continue;
        }
        const std::size_t colon = text.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = Lower(text.substr(0, colon));
        std::string value;
        if (colon + 1 < text.size() && text[colon + 1] == ':')
            value = Base64Decode(text.substr(colon + 2));
        else
            value = text.substr(std::min(text.size(), colon + 2));
        record[name].push_back(value);
    }
    flush();
    return records;
}

inline std::string FirstOf(const TLdifRecord& record, const std::string& name) {
    auto it = record.find(name);
    return it == record.end() || it->second.empty() ? "" : it->second.front();
}

} // namespace quendry::test
