#pragma once
// Test binaries that need nss_wrapper set it up themselves and run again: ctest cannot
// hand a list of variables to discovered tests, and the preload must be in place before
// the process starts.

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace quendry::testing {

// Unless `marker` is set, executes this binary again with nss_wrapper (the library is
// given by the build) serving dir/passwd and dir/group (and the shadow file given, if
// any), and the zone and locale pinned. Returns in the second run, or when the exec failed
// (the tests then report it).
inline void RunAgainUnderNssWrapper(const char* marker, const std::string& dir, int argc,
                                    char** argv, const std::string& shadow = {}) {
    if (std::getenv(marker))
        return;
    ::setenv(marker, "1", 1);
    ::setenv("LD_PRELOAD", NSS_WRAPPER_LIBRARY, 1);
    ::setenv("NSS_WRAPPER_PASSWD", (dir + "/passwd").c_str(), 1);
    ::setenv("NSS_WRAPPER_GROUP", (dir + "/group").c_str(), 1);
    if (!shadow.empty())
        ::setenv("NSS_WRAPPER_SHADOW", shadow.c_str(), 1);
    ::setenv("TZ", "UTC", 1);
    ::setenv("LC_ALL", "C", 1);
    // ASan wants to be first among the preloads; here nss_wrapper is, on purpose.
    ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 0);
    std::vector<char*> again(argv, argv + argc);
    again.push_back(nullptr);
    ::execv("/proc/self/exe", again.data());
}

} // namespace quendry::testing
