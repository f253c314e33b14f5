// Runs the NSS tests under nss_wrapper: when the process was not started that way, it sets
// the preload and the fixture files and executes itself again. ctest cannot hand a list of
// variables to discovered tests, so the binary carries its own set-up.
//
//   nss_tests [--nss-written | --nss-findings] [gtest options]
// Without --nss-written NSS serves the committed fixtures; with it, the files the
// NssWritten tests write; with --nss-findings, the machine of fixtures/findings.

#include "tests/common/NssWrapperExec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    bool written = false;
    bool findings = false;
    for (auto it = args.begin() + 1; it != args.end(); ++it) {
        if (std::strcmp(*it, "--nss-written") == 0 || std::strcmp(*it, "--nss-findings") == 0) {
            (std::strcmp(*it, "--nss-written") == 0 ? written : findings) = true;
            args.erase(it);
            break;
        }
    }
    // The shadow fixture as the system keeps its own: readable by its owner only, so a
    // child that drops to another uid cannot read it.
    // Tests run side by side: each writes its own copy and renames it into place, so none
    // ever reads a half-written file.
    // The findings' machine has a shadow file of its own, its "@TODAY-N@" days made from
    // today's date.
    const std::string fixtures = findings ? NSS_FIXTURES "/findings" : NSS_FIXTURES;
    const std::string shadow = std::string(NSS_SHADOW_COPY) + (findings ? ".findings" : "");
    if (!std::getenv("QUENDRY_NSS_TESTS_WRAPPED")) {
        const std::string copy = shadow + "." + std::to_string(::getpid());
        {
            std::ifstream in(fixtures + "/shadow", std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            std::string bytes = text.str();
            const long today = static_cast<long>(std::time(nullptr) / 86400);
            for (std::size_t at; (at = bytes.find("@TODAY-")) != std::string::npos;) {
                const std::size_t end = bytes.find('@', at + 1);
                const long back = std::stol(bytes.substr(at + 7, end - at - 7));
                bytes.replace(at, end - at + 1, std::to_string(today - back));
            }
            std::ofstream out(copy, std::ios::binary | std::ios::trunc);
            out << bytes;
        }
        ::chmod(copy.c_str(), 0600);
        std::rename(copy.c_str(), shadow.c_str());
    }
    // Not re-executed when the exec fails: the tests run and RunsUnderNssWrapper reports it.
    quendry::testing::RunAgainUnderNssWrapper(
        "QUENDRY_NSS_TESTS_WRAPPED", written ? NSS_WRITTEN_DIR : fixtures, argc, argv, shadow);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr); // gtest expects argv[argc] to be the end marker
    ::testing::InitGoogleTest(&count, args.data());
    return RUN_ALL_TESTS();
}
