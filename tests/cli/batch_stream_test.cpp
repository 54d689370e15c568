// A batch made while it runs: the walk hands its files over one by one, each file once however
// often it is met, and the lanes take no more items than the window allows, reporting them in
// order.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Batch.h"
#include "FileWalk.h"
#include "support/ScratchFolder.h"

namespace tresolin::testing {
namespace {

namespace fs = std::filesystem;

// --- The walk ---

// tree/a.txt, tree/b/{c.txt, d.txt}, tree/z.txt, with links inside the tree to files the walk
// meets before them (back) and after them (ahead), in another folder and in their own, and a
// second hard link to tree/z.txt.
class WalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(Path("tree/b"));
        for (const char* name : {"tree/a.txt", "tree/b/c.txt", "tree/b/d.txt", "tree/z.txt"}) {
            WriteFileBytes(Path(name), {1, 2, 3});
        }
        fs::create_symlink("../a.txt", Path("tree/b/back"));            // to a file walked before
        fs::create_symlink("../z.txt", Path("tree/b/ahead"));           // to a file walked later
        fs::create_symlink("d.txt", Path("tree/b/a-first"));            // its own folder, ahead
        fs::create_symlink("c.txt", Path("tree/b/x-after"));            // its own folder, back
        fs::create_hard_link(Path("tree/z.txt"), Path("tree/b/hard"));  // z.txt by another name
        // The names are given as a user types them, relative to the folder of the call.
        before_ = fs::current_path();
        fs::current_path(dir_.Path());
    }
    void TearDown() override { fs::current_path(before_); }

    std::string Path(const std::string& name) const { return dir_.Path() + "/" + name; }

    ScratchFolder dir_;
    fs::path before_;
};

TEST_F(WalkTest, EachFileOnceUnderTheFirstNameItIsMetBy) {
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> files;
    };
    // Sorted in each folder: "a-first" < "ahead" < "back" < "c.txt" < "d.txt" < "hard" <
    // "x-after".
    const std::vector<std::string> tree = {"tree/a.txt", "tree/b/a-first", "tree/b/ahead",
                                           "tree/b/c.txt"};
    const std::vector<Case> cases = {
        {{"tree"}, tree},
        // A folder given twice, or inside another one given, is walked once.
        {{"tree", "tree"}, tree},
        {{"tree", "tree/b"}, tree},
        // From tree/b, the links to tree/a.txt and tree/z.txt lead out of the folder given.
        // And tree/z.txt was met as tree/b/hard.
        {{"tree/b", "tree"}, {"tree/b/a-first", "tree/b/c.txt", "tree/b/hard", "tree/a.txt"}},
        // A name given after the walk met its file, and before.
        {{"tree", "tree/z.txt", "tree/b/d.txt"}, tree},
        {{"tree/b/d.txt", "tree"}, {"tree/b/d.txt", "tree/a.txt", "tree/b/ahead", "tree/b/c.txt"}},
        // Names given: the same file by a link and by its name, and twice.
        {{"tree/b/back", "tree/a.txt", "tree/z.txt", "tree/z.txt"}, {"tree/b/back", "tree/z.txt"}},
    };
    for (const Case& c : cases) {
        std::string call;
        for (const std::string& name : c.names) call += name + " ";
        SCOPED_TRACE(call);
        const cli::WalkRules rules{true, std::nullopt, std::nullopt};
        const cli::FileList list = cli::CollectFiles(c.names, rules);
        std::vector<std::string> names;
        for (const cli::ListedFile& file : list.files) names.push_back(file.name);
        EXPECT_EQ(names, c.files);
        EXPECT_TRUE(list.failures.empty());

        // The survey counts them; the walk after it gives the same files.
        const cli::WalkSurvey survey = cli::SurveyFiles(c.names, rules);
        EXPECT_EQ(survey.files, c.files.size());
        std::vector<std::string> walked;
        cli::WalkFiles(
            c.names, rules, survey,
            [&](cli::ListedFile&& file) {
                walked.push_back(file.name);
                return true;
            },
            [](const io::IoError& error) { ADD_FAILURE() << error.what(); });
        EXPECT_EQ(walked, c.files);
    }
}

// The walk after a survey goes only where the survey went: a folder made in between is no
// folder of the call. And it ends when asked.
TEST_F(WalkTest, TheWalkAfterTheSurveyEntersOnlyItsFoldersAndStopsWhenAsked) {
    const cli::WalkRules rules{true, std::nullopt, std::nullopt};
    const cli::WalkSurvey survey = cli::SurveyFiles({"tree"}, rules);
    fs::create_directory(Path("tree/new"));
    WriteFileBytes(Path("tree/new/e.txt"), {4});
    std::vector<std::string> walked;
    const auto collect = [&](std::size_t upTo) {
        walked.clear();
        cli::WalkFiles(
            {"tree"}, rules, survey,
            [&](cli::ListedFile&& file) {
                walked.push_back(file.name);
                return walked.size() < upTo;
            },
            [](const io::IoError&) {});
    };
    collect(100);
    EXPECT_EQ(walked, (std::vector<std::string>{"tree/a.txt", "tree/b/a-first", "tree/b/ahead",
                                                "tree/b/c.txt"}));
    collect(2);
    EXPECT_EQ(walked, (std::vector<std::string>{"tree/a.txt", "tree/b/a-first"}));
}

// --- The lanes ---

// Items made one by one with a window of 8: none is made while 8 wait to be reported, each is
// worked once and reported in order with its own outcome, a slow one holding up none but the
// reports after it.
TEST(StreamedLanesTest, NoMoreItemsOnTheirWayThanTheWindowAndEachReportedInOrder) {
    constexpr std::size_t kItems = 300;
    constexpr std::size_t kAhead = 8;
    std::vector<int> worked(kItems, 0);
    std::vector<std::size_t> reported;
    std::size_t mostAhead = 0;
    cli::RunInLanes(
        4, kAhead,
        [&](cli::BatchFeed& feed) {
            for (std::size_t i = 0; i < kItems; ++i) {
                const std::optional<std::size_t> room = feed.Room();
                ASSERT_TRUE(room);
                ASSERT_EQ(*room, i);
                mostAhead = std::max(mostAhead, i - reported.size() + 1);
                feed.Add();
            }
        },
        [&](std::size_t, std::size_t item) {
            ++worked[item];  // each item on one lane only: no two lanes write one element
            if (item % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            cli::ItemOutcome outcome;
            outcome.done = true;
            outcome.lines = std::to_string(item);
            return outcome;
        },
        [&](std::size_t item, const cli::ItemOutcome& outcome) {
            EXPECT_EQ(outcome.lines, std::to_string(item));
            reported.push_back(item);
        });
    std::vector<std::size_t> inOrder(kItems);
    for (std::size_t i = 0; i < kItems; ++i) inOrder[i] = i;
    EXPECT_EQ(reported, inOrder);
    EXPECT_EQ(worked, std::vector<int>(kItems, 1));
    EXPECT_LE(mostAhead, kAhead);
}

// An item that stops the call: the feed gives no more room, no item is started after it, every
// one started is finished and reported, and the stop is thrown again.
TEST(StreamedLanesTest, AStopEndsTheFeedAndReportsWhatWasStarted) {
    constexpr std::size_t kStopAt = 20;
    std::size_t made = 0;
    bool refused = false;
    std::vector<int> worked(1000, 0);
    std::vector<std::size_t> reported;
    EXPECT_THROW(cli::RunInLanes(
                     4, 16,
                     [&](cli::BatchFeed& feed) {
                         while (made < worked.size()) {
                             if (!feed.Room()) {
                                 refused = true;
                                 return;
                             }
                             feed.Add();
                             ++made;
                         }
                     },
                     [&](std::size_t, std::size_t item) {
                         ++worked[item];
                         cli::ItemOutcome outcome;
                         if (item == kStopAt) {
                             outcome.stop = std::make_exception_ptr(std::runtime_error("stop"));
                         }
                         return outcome;
                     },
                     [&](std::size_t item, const cli::ItemOutcome&) { reported.push_back(item); }),
                 std::runtime_error);
    EXPECT_TRUE(refused);
    EXPECT_LT(made, worked.size());
    std::vector<std::size_t> started;
    for (std::size_t i = 0; i < worked.size(); ++i) {
        EXPECT_LE(worked[i], 1) << i;
        if (worked[i] == 1) started.push_back(i);
    }
    EXPECT_EQ(reported, started);
    ASSERT_FALSE(reported.empty());
    EXPECT_GE(reported.back(), kStopAt);
}

}  // namespace
}  // namespace tresolin::testing
