// Whether users' homes exist: the same answer one look-up of each path gives, whether a
// home is looked up alone or answered from a reading of its folder, as root and as a user
// who may not search or read the folder.

#include "accounts/nss/HomeDirectory.h"
#include "tests/common/AsNobody.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quendry {
namespace {

using quendry::testing::AsNobody;

// What stat says of a path: the answer every way of asking must give.
std::optional<bool> Stat(const std::string& path) {
    if (path.empty())
        return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    if (errno == ENOENT || errno == ENOTDIR)
        return false;
    return std::nullopt;
}

std::string Word(std::optional<bool> answer) {
    return !answer ? "unknown" : *answer ? "yes" : "no";
}

// A folder of homes: many that exist (so that the folder is read whole), and one of each
// kind a home may be.
class HomesFolder {
  public:
    HomesFolder() {
        char name[] = "/tmp/quendry-homes-XXXXXX";
        if (!::mkdtemp(name))
            throw std::runtime_error("mkdtemp failed");
        root_ = name;
        folder_ = root_ + "/home";
        Make(::mkdir(folder_.c_str(), 0755));
        for (int i = 0; i < 40; ++i)
            Make(::mkdir(Home("user" + std::to_string(i)).c_str(), 0700));
        Make(::mkdir(Home("dir").c_str(), 0700));
        Make(::close(::open(Home("file").c_str(), O_CREAT | O_WRONLY, 0600)));
        Make(::symlink(Home("dir").c_str(), Home("link-to-dir").c_str()));
        Make(::symlink(Home("file").c_str(), Home("link-to-file").c_str()));
        Make(::symlink(Home("nowhere").c_str(), Home("dangling").c_str()));
        Make(::mkfifo(Home("fifo").c_str(), 0600));
    }
    ~HomesFolder() {
        ::chmod(folder_.c_str(), 0755);
        const std::string remove = "rm -rf '" + root_ + "'";
        if (std::system(remove.c_str()) != 0)
            ADD_FAILURE() << "could not remove " << root_;
    }

    std::string Home(const std::string& name) const { return folder_ + "/" + name; }
    const std::string& Folder() const { return folder_; }
    const std::string& Root() const { return root_; }

    // The homes asked, each kind, and paths the folder's names cannot answer alone.
    std::vector<std::string> Cases() const {
        return {Home("dir"),
                Home("missing"),
                Home("file"),
                Home("link-to-dir"),
                Home("link-to-file"),
                Home("dangling"),
                Home("fifo"),
                Home("dir") + "/",
                Home("file") + "/",
                Home("."),
                Home(".."),
                Home("missing/deeper"),
                Home("file/deeper"),
                folder_ + "//dir",
                root_ + "/missing-folder/user",
                "/",
                "",
                "relative/home"};
    }

  private:
    static void Make(int result) {
        if (result != 0)
            throw std::runtime_error("fixture: " + std::to_string(errno));
    }
    std::string root_, folder_;
};

// Each case asked after enough homes of the folder that it is read whole (or would be),
// one line a case: "path: answer (stat's answer)".
std::string AskAll(const HomesFolder& homes, bool afterMany) {
    THomeDirectories asked;
    if (afterMany)
        for (int i = 0; i < 40; ++i)
            asked.Exists(homes.Home("user" + std::to_string(i)));
    std::string out;
    for (const std::string& path : homes.Cases()) {
        const std::optional<bool> answer = asked.Exists(path);
        // Asked twice in a row: the same answer.
        const std::optional<bool> again = asked.Exists(path);
        if (answer != Stat(path) || again != answer)
            out += path + ": " + Word(answer) + " then " + Word(again) +
                   " (stat: " + Word(Stat(path)) + ")\n";
    }
    return out;
}

TEST(HomeDirectories, EveryKindOfHomeIsAnsweredAsALookUpAnswersIt) {
    const HomesFolder homes;
    for (const bool afterMany : {false, true}) {
        SCOPED_TRACE(afterMany);
        EXPECT_EQ(AskAll(homes, afterMany), "");
    }
    // The answers themselves, read from the folder.
    THomeDirectories asked;
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(asked.Exists(homes.Home("user" + std::to_string(i))), true);
    EXPECT_EQ(asked.Exists(homes.Home("missing")), false);
    EXPECT_EQ(asked.Exists(homes.Home("link-to-dir")), true);
    EXPECT_EQ(asked.Exists(homes.Home("dangling")), false);
    EXPECT_EQ(asked.Exists(homes.Home("fifo")), false);
}

TEST(HomeDirectories, EachListingReadsTheFolderAsItIsThen) {
    const HomesFolder homes;
    const auto afterMany = [&](THomeDirectories& asked) {
        for (int i = 0; i < 40; ++i)
            asked.Exists(homes.Home("user" + std::to_string(i)));
    };
    THomeDirectories first;
    afterMany(first);
    EXPECT_EQ(first.Exists(homes.Home("late")), false);
    ASSERT_EQ(::mkdir(homes.Home("late").c_str(), 0700), 0);
    ASSERT_EQ(::rmdir(homes.Home("user3").c_str()), 0);
    THomeDirectories next;
    afterMany(next);
    EXPECT_EQ(next.Exists(homes.Home("late")), true);
    EXPECT_EQ(next.Exists(homes.Home("user3")), false);
}

// Many homes in a folder that is not there, or is a file: each missing, as stat says.
TEST(HomeDirectories, HomesInAFolderThatIsNotThereAreMissing) {
    const HomesFolder homes;
    for (const std::string& folder : {homes.Root() + "/missing-folder", homes.Home("file")}) {
        SCOPED_TRACE(folder);
        THomeDirectories asked;
        for (int i = 0; i < 40; ++i) {
            const std::string home = folder + "/user" + std::to_string(i);
            EXPECT_EQ(Word(asked.Exists(home)), Word(Stat(home))) << home;
            EXPECT_EQ(asked.Exists(home), false) << home;
        }
    }
}

// The homes checked on a thread of their own: the answers of one look-up each, in the
// order asked, with the homes skipped unknown, whether few or many batches are asked.
TEST(HomeCheck, AnswersInTheOrderAskedAsTheLookUpsDo) {
    const HomesFolder homes;
    for (const int rounds : {1, 300}) {
        SCOPED_TRACE(rounds);
        std::vector<std::string> asked;
        for (int r = 0; r < rounds; ++r)
            for (const std::string& path : homes.Cases())
                asked.push_back(path);
        THomeCheck check;
        for (std::size_t i = 0; i < asked.size(); ++i) {
            if (i % 7 == 3)
                check.Skip();
            else
                check.Ask(asked[i]);
        }
        const std::vector<THomeAnswer> answers = check.Answers();
        ASSERT_EQ(answers.size(), asked.size());
        std::string wrong;
        for (std::size_t i = 0; i < asked.size(); ++i) {
            const std::optional<bool> expected = i % 7 == 3 ? std::nullopt : Stat(asked[i]);
            const THomeAnswer want = !expected   ? THomeAnswer::Unknown
                                     : *expected ? THomeAnswer::Exists
                                                 : THomeAnswer::Missing;
            if (answers[i] != want)
                wrong += asked[i] + " (" + std::to_string(i) + ")\n";
        }
        EXPECT_EQ(wrong, "");
    }
}

// A look-up that does not return (a file server that does not answer) holds the listing up
// no longer than the stall allowed: the batches answered stay, the rest is unknown, and the
// check ends while the look-up still hangs.
TEST(HomeCheck, ALookUpThatHangsLeavesTheRestUnknown) {
    struct TGate {
        std::mutex Mutex;
        std::condition_variable Open;
        bool Opened = false;
    };
    const auto gate = std::make_shared<TGate>();
    const auto lookUp = [gate](const std::string& path) -> std::optional<bool> {
        if (path == "/hangs") {
            std::unique_lock lock(gate->Mutex);
            gate->Open.wait_for(lock, std::chrono::seconds(30), [&] { return gate->Opened; });
        }
        return path == "/exists";
    };
    // Two batches answered whole, then the one that hangs, then enough to fill every batch
    // the thread may be handed and more.
    constexpr std::size_t answered = 2048, asked = 60'000;
    std::vector<THomeAnswer> answers;
    {
        THomeCheck check(lookUp, std::chrono::milliseconds(200));
        for (std::size_t i = 0; i < asked; ++i)
            check.Ask(i == answered ? "/hangs" : i % 2 ? "/gone" : "/exists");
        answers = check.Answers();
    }
    {
        const std::lock_guard lock(gate->Mutex);
        gate->Opened = true;
    }
    gate->Open.notify_all();
    ASSERT_EQ(answers.size(), asked);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < asked; ++i) {
        const THomeAnswer want = i >= answered ? THomeAnswer::Unknown
                                 : i % 2       ? THomeAnswer::Missing
                                               : THomeAnswer::Exists;
        wrong += answers[i] != want;
    }
    EXPECT_EQ(wrong, 0u);
}

// A user who may read the folder's names but not search it cannot tell (stat fails with
// EACCES): the homes in it are unknown, never missing. One who may search but not read it
// still gets every answer.
TEST(HomeDirectories, AFolderAnotherUserCannotSearchLeavesItsHomesUnknown) {
    const HomesFolder homes;
    ASSERT_EQ(::chmod(homes.Root().c_str(), 0755), 0);
    for (const mode_t mode : {mode_t{0755}, mode_t{0744}, mode_t{0711}, mode_t{0700}}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(homes.Folder().c_str(), mode), 0);
        const std::string report = AsNobody([&] {
            std::string out = AskAll(homes, false) + AskAll(homes, true);
            THomeDirectories asked;
            for (int i = 0; i < 40; ++i)
                asked.Exists(homes.Home("user" + std::to_string(i)));
            out += "missing=" + Word(asked.Exists(homes.Home("missing")));
            return out;
        });
        const bool searchable = (mode & 0001) != 0;
        EXPECT_EQ(report, searchable ? "missing=no" : "missing=unknown");
    }
}

} // namespace
} // namespace quendry
