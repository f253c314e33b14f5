// Runs the NSS tests under nss_wrapper: when the process was not started that way, it sets
// the preload and the fixture files and executes itself again. ctest cannot hand a list of
// variables to discovered tests, so the binary carries its own set-up.
//
//   nss_tests [--nss-written] [gtest options]
// Without --nss-written NSS serves the committed fixtures; with it, the files the
// NssWritten tests write.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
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
    if (!std::getenv("QUENDRY_NSS_TESTS_WRAPPED")) {
        const std::string dir = written ? NSS_WRITTEN_DIR : NSS_FIXTURES;
        ::setenv("QUENDRY_NSS_TESTS_WRAPPED", "1", 1);
        ::setenv("LD_PRELOAD", NSS_WRAPPER_LIBRARY, 1);
        ::setenv("NSS_WRAPPER_PASSWD", (dir + "/passwd").c_str(), 1);
        ::setenv("NSS_WRAPPER_GROUP", (dir + "/group").c_str(), 1);
        ::setenv("TZ", "UTC", 1);
        ::setenv("LC_ALL", "C", 1);
        // ASan wants to be first among the preloads; here nss_wrapper is, on purpose.
        ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 0);
        std::vector<char*> again(argv, argv + argc);
        again.push_back(nullptr);
        ::execv("/proc/self/exe", again.data());
        // Not re-executed: the tests run and RunsUnderNssWrapper reports it.
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr); // gtest expects argv[argc] to be the end marker
    ::testing::InitGoogleTest(&count, args.data());
    return RUN_ALL_TESTS();
}
