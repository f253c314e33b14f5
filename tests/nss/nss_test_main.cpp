// Runs the NSS tests under nss_wrapper: when the process was not started that way, it sets
// the preload and the fixture files and executes itself again. ctest cannot hand a list of
// variables to discovered tests, so the binary carries its own set-up.
//
//   nss_tests [--nss-written] [gtest options]
// Without --nss-written NSS serves the committed fixtures; with it, the files the
// NssWritten tests write.

#include "tests/common/NssWrapperExec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    bool written = false;
    for (auto it = args.begin() + 1; it != args.end(); ++it) {
        if (std::strcmp(*it, "--nss-written") == 0) {
            written = true;
            args.erase(it);
            break;
        }
    }
    // The shadow fixture as the system keeps its own: readable by its owner only, so a
    // child that drops to another uid cannot read it.
    // Tests run side by side: each writes its own copy and renames it into place, so none
    // ever reads a half-written file.
    if (!std::getenv("QUENDRY_NSS_TESTS_WRAPPED")) {
        const std::string copy = std::string(NSS_SHADOW_COPY) + "." + std::to_string(::getpid());
        {
            std::ifstream in(NSS_FIXTURES "/shadow", std::ios::binary);
            std::ofstream out(copy, std::ios::binary | std::ios::trunc);
            out << in.rdbuf();
        }
        ::chmod(copy.c_str(), 0600);
        std::rename(copy.c_str(), NSS_SHADOW_COPY);
    }
    // Not re-executed when the exec fails: the tests run and RunsUnderNssWrapper reports it.
    quendry::testing::RunAgainUnderNssWrapper("QUENDRY_NSS_TESTS_WRAPPED",
                                              written ? NSS_WRITTEN_DIR : NSS_FIXTURES, argc, argv,
                                              NSS_SHADOW_COPY);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr); // gtest expects argv[argc] to be the end marker
    ::testing::InitGoogleTest(&count, args.data());
    return RUN_ALL_TESTS();
}
