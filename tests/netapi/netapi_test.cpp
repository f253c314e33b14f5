#include "accounts/windows/Tovrek_NetAPI32.h"

#include <cinttypes>
#include <cstdio>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <set>
#include <stdexcept>
#include <string>

// The binding releases libraries through dlclose; this definition stands in front of the C
// library's so a test can make the next releases fail. Everything else passes through.
namespace {
int failingReleases = 0;
}

extern "C" int dlclose(void* handle) noexcept {
    using Release = int (*)(void*);
    // RTLD_NEXT skips this definition and finds the C library's; calling dlclose by name would
    // recurse.
    static const auto real = reinterpret_cast<Release>(dlsym(RTLD_NEXT, "dlclose"));
    if (failingReleases > 0) {
        --failingReleases;
        // The real release is not called, so the library keeps its reference and a later attempt
        // can succeed.
        return -1;
    }
    return real(handle);
}

namespace quendry {
namespace {

// RTLD_NOLOAD yields a handle only for a library already loaded, but adds a reference that must be
// given back. That release goes through the dlclose above, so calling this while failingReleases
// is positive would use up a failure and leak the reference.
bool IsLoaded(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

int Call(void* entry) {
    return reinterpret_cast<int (*)()>(entry)();
}

bool NoEntrySet() {
    for (std::size_t i = 0; i < NetAPIEntryCount; ++i)
        if (NetAPIEntry(i) != nullptr)
            return false;
    return true;
}

class NetAPITest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(IsLoaded(FAKE_FULL));
        ASSERT_FALSE(IsLoaded(FAKE_NO_WKSTA));
    }
    void TearDown() override {
        // Must come before the unload, or a leftover failure would make the cleanup itself throw.
        failingReleases = 0;
        UnloadNetAPI();
    }
};

TEST_F(NetAPITest, LibraryLoadedHereIsReleasedAtUnload) {
    ASSERT_TRUE(LoadNetAPI(FAKE_FULL));
    EXPECT_TRUE(NetAPIBound());
    EXPECT_TRUE(NetAPILoadedHere());
    EXPECT_TRUE(IsLoaded(FAKE_FULL));

    UnloadNetAPI();
    // Our presence checks took no lasting reference, so this really releases it.
    EXPECT_FALSE(IsLoaded(FAKE_FULL));
    EXPECT_FALSE(NetAPIBound());
    EXPECT_TRUE(NoEntrySet());
}

TEST_F(NetAPITest, LibraryAlreadyPresentIsNotReleased) {
    void* own = dlopen(FAKE_FULL, RTLD_NOW);
    ASSERT_NE(own, nullptr);

    ASSERT_TRUE(LoadNetAPI(FAKE_FULL));
    EXPECT_FALSE(NetAPILoadedHere());
    EXPECT_EQ(Call(NetAPIEntry("NetUserEnum")), 5);

    UnloadNetAPI();
    EXPECT_TRUE(IsLoaded(FAKE_FULL));

    // Only the test's own reference is left: one release unloads it.
    dlclose(own);
    EXPECT_FALSE(IsLoaded(FAKE_FULL));
}

TEST_F(NetAPITest, MissingLibraryBindsNothing) {
    EXPECT_FALSE(LoadNetAPI(FAKE_MISSING));
    EXPECT_FALSE(NetAPIBound());
    EXPECT_TRUE(NoEntrySet());
}

TEST_F(NetAPITest, MissingLibraryAfterAnotherLeavesNoStaleEntry) {
    ASSERT_TRUE(LoadNetAPI(FAKE_FULL));
    // A failed load still drops the earlier binding first, so no entry is left pointing into an
    // unloaded library.
    EXPECT_FALSE(LoadNetAPI(FAKE_MISSING));
    EXPECT_TRUE(NoEntrySet());
    EXPECT_FALSE(IsLoaded(FAKE_FULL));
}

TEST_F(NetAPITest, WithoutNetWkstaGetInfoFalseButOtherNamesResolved) {
    // False does not mean nothing was bound: the library stays held and still needs UnloadNetAPI.
    EXPECT_FALSE(LoadNetAPI(FAKE_NO_WKSTA));
    EXPECT_TRUE(NetAPIBound());
    EXPECT_EQ(NetAPIEntry("NetWkstaGetInfo"), nullptr);
    ASSERT_NE(NetAPIEntry("NetUserEnum"), nullptr);
    EXPECT_EQ(Call(NetAPIEntry("NetUserEnum")), 5);
    EXPECT_EQ(Call(NetAPIEntry("NetApiBufferFree")), 24);

    UnloadNetAPI();
    EXPECT_FALSE(IsLoaded(FAKE_NO_WKSTA));
}

TEST_F(NetAPITest, NamesResolvedInTableOrder) {
    ASSERT_TRUE(LoadNetAPI(FAKE_FULL));
    const std::set<std::string> notExported = {"NetStatisticsGet", "NetShareDel"};
    for (std::size_t i = 0; i < NetAPIEntryCount; ++i) {
        const char* name = NetAPIEntryNames[i];
        SCOPED_TRACE(name);
        EXPECT_EQ(NetAPIEntry(name), NetAPIEntry(i));
        if (notExported.count(name) != 0) {
            // A missing export leaves its own entry null without moving the others: index 1 is
            // null, and index 2 still returns 3.
            EXPECT_EQ(NetAPIEntry(i), nullptr);
            continue;
        }
        ASSERT_NE(NetAPIEntry(i), nullptr);
        // Each fake returns its 1-based place in the table.
        EXPECT_EQ(Call(NetAPIEntry(i)), static_cast<int>(i + 1));
    }
    EXPECT_EQ(NetAPIEntry(NetAPIEntryCount), nullptr);
    EXPECT_EQ(NetAPIEntry("NetNoSuchCall"), nullptr);
}

TEST_F(NetAPITest, BindingTheSameLibraryAgainStillReleasesIt) {
    ASSERT_TRUE(LoadNetAPI(FAKE_FULL));
    // The second load must not mistake the library held by the first for one loaded elsewhere, or
    // the unload would leave it in memory.
    ASSERT_TRUE(LoadNetAPI(FAKE_FULL));
    EXPECT_TRUE(NetAPILoadedHere());
    UnloadNetAPI();
    EXPECT_FALSE(IsLoaded(FAKE_FULL));
}

TEST_F(NetAPITest, NoLibraryNameBindsNothing) {
    EXPECT_FALSE(LoadNetAPI(""));
    EXPECT_FALSE(NetAPIBound());
    // This OS has no default library to bind.
    EXPECT_EQ(DefaultNetAPILibrary(), "");
    EXPECT_FALSE(LoadNetAPI());
    EXPECT_FALSE(NetAPIBound());
    EXPECT_TRUE(NoEntrySet());
    EXPECT_NO_THROW(UnloadNetAPI());
}

TEST_F(NetAPITest, FailedReleaseRaisesWithNameAndCurrentHandle) {
    ASSERT_TRUE(LoadNetAPI(FAKE_FULL));
    // dlopen returns the same handle for a library already loaded, which gives the value expected
    // in the error text. The extra reference is returned at once so the final unload can really
    // release the library.
    void* handle = dlopen(FAKE_FULL, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    dlclose(handle);
    char hex[32];
    std::snprintf(hex, sizeof hex, "%" PRIxPTR, reinterpret_cast<std::uintptr_t>(handle));

    // Set after the dlclose above, which would otherwise use up the single failure meant for
    // UnloadNetAPI.
    failingReleases = 1;
    try {
        UnloadNetAPI();
        ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), std::string("Unload Error: ") + FAKE_FULL + " - 0x" + hex);
    }
    // The handle stays recorded, so a later release can still succeed.
    EXPECT_TRUE(NetAPIBound());
    EXPECT_TRUE(IsLoaded(FAKE_FULL));
    UnloadNetAPI();
    EXPECT_FALSE(IsLoaded(FAKE_FULL));
}

} // namespace
} // namespace quendry
