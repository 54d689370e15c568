// The path grammar by both systems' rules, on every system: the Windows rows are why it is
// text alone, a network path taken as a folder of the current drive or a name that loses its
// last dot goes to another file.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tresolin/os/PathGrammar.h"

namespace tresolin::testing {
namespace {

using os::path::Style;

// The root name, absoluteness, folder and base name follow from the path alone; the full name also
// needs a current folder, and the long form is made from the full name.
struct Row {
    const char* path;
    const char* rootName;
    bool absolute;
    const char* folder;
    const char* baseName;
    // Made absolute against kCurrent (drive C, drive D's own current folder D:\Projekte).
    const char* full;
    const char* longForm;  // of full
};

// Paths without a drive and paths on drive C both start here: "brief.txt" and "C:brief.txt" give
// the same full name, while "\Daten\brief.txt" takes only the drive from it.
constexpr const char* kCurrent = "C:\\Users\\anna";

// Stands in for the system's record of a current folder per drive, in either letter case. An empty
// answer means the drive has none, so "E:..\x" starts at the root of E, where ".." cannot climb,
// and becomes "E:\x".
std::string DriveFolder(char letter) {
    return letter == 'D' || letter == 'd' ? "D:\\Projekte" : "";
}

// Splitting keeps the text as written; only making a path absolute tidies it.
// "C:/Daten//alt/../brief.txt" keeps "C:/Daten//alt/.." as its folder, yet its full name has
// backslashes, no doubled separator and "alt" cancelled by "..". A root folder keeps its last
// separator, as in "C:\", but the folder of "C:brief.txt" is "C:", because adding a backslash
// would name the drive's root instead.
TEST(PathGrammarTest, WindowsPaths) {
    const std::vector<Row> rows = {
        {"brief.txt", "", false, ".", "brief.txt", "C:\\Users\\anna\\brief.txt",
         "\\\\?\\C:\\Users\\anna\\brief.txt"},
        {"C:\\Daten\\brief.txt", "C:", true, "C:\\Daten", "brief.txt", "C:\\Daten\\brief.txt",
         "\\\\?\\C:\\Daten\\brief.txt"},
        {"C:\\brief.txt", "C:", true, "C:\\", "brief.txt", "C:\\brief.txt", "\\\\?\\C:\\brief.txt"},
        {"C:/Daten//alt/../brief.txt", "C:", true, "C:/Daten//alt/..", "brief.txt",
         "C:\\Daten\\brief.txt", "\\\\?\\C:\\Daten\\brief.txt"},
        {"C:\\", "C:", true, "C:\\", "", "C:\\", "\\\\?\\C:\\"},
        // Drive-relative: the drive's own current folder, its root where it has none.
        {"C:brief.txt", "C:", false, "C:", "brief.txt", "C:\\Users\\anna\\brief.txt",
         "\\\\?\\C:\\Users\\anna\\brief.txt"},
        {"d:plan.txt", "d:", false, "d:", "plan.txt", "D:\\Projekte\\plan.txt",
         "\\\\?\\D:\\Projekte\\plan.txt"},
        {"E:..\\x", "E:", false, "E:..", "x", "E:\\x", "\\\\?\\E:\\x"},
        // Rooted without a drive: the current drive's root.
        {"\\Daten\\brief.txt", "", false, "\\Daten", "brief.txt", "C:\\Daten\\brief.txt",
         "\\\\?\\C:\\Daten\\brief.txt"},
        // A share is a root of its own, never a folder of the current drive.
        {"\\\\nas\\daten\\brief.txt", "\\\\nas\\daten", true, "\\\\nas\\daten\\", "brief.txt",
         "\\\\nas\\daten\\brief.txt", "\\\\?\\UNC\\nas\\daten\\brief.txt"},
        {"//nas/daten/a/../brief.txt", "//nas/daten", true, "//nas/daten/a/..", "brief.txt",
         "\\\\nas\\daten\\brief.txt", "\\\\?\\UNC\\nas\\daten\\brief.txt"},
        {"\\\\nas\\daten\\..\\..\\x", "\\\\nas\\daten", true, "\\\\nas\\daten\\..\\..", "x",
         "\\\\nas\\daten\\x", "\\\\?\\UNC\\nas\\daten\\x"},
        {"\\\\nas\\daten", "\\\\nas\\daten", true, "\\\\nas\\daten", "", "\\\\nas\\daten",
         "\\\\?\\UNC\\nas\\daten"},
        // Extended-length and device names: as written, whatever the current folder.
        {"\\\\?\\C:\\Daten\\..\\dot.", "\\\\?\\C:", true, "\\\\?\\C:\\Daten\\..", "dot.",
         "\\\\?\\C:\\Daten\\..\\dot.", "\\\\?\\C:\\Daten\\..\\dot."},
        {"\\\\?\\UNC\\nas\\daten\\brief.txt", "\\\\?\\UNC\\nas\\daten", true,
         "\\\\?\\UNC\\nas\\daten\\", "brief.txt", "\\\\?\\UNC\\nas\\daten\\brief.txt",
         "\\\\?\\UNC\\nas\\daten\\brief.txt"},
        {"\\\\?\\unc\\nas\\daten\\a", "\\\\?\\unc\\nas\\daten", true, "\\\\?\\unc\\nas\\daten\\",
         "a", "\\\\?\\unc\\nas\\daten\\a", "\\\\?\\unc\\nas\\daten\\a"},
        {"\\\\.\\COM1", "\\\\.\\COM1", true, "\\\\.\\COM1", "", "\\\\.\\COM1", "\\\\.\\COM1"},
        // A last dot or space is part of the name: "dot." is not "dot".
        {"dot.", "", false, ".", "dot.", "C:\\Users\\anna\\dot.", "\\\\?\\C:\\Users\\anna\\dot."},
        {"ordner \\space ", "", false, "ordner ", "space ", "C:\\Users\\anna\\ordner \\space ",
         "\\\\?\\C:\\Users\\anna\\ordner \\space "},
        {".\\a\\.\\b\\", "", false, ".\\a\\.\\b", "", "C:\\Users\\anna\\a\\b\\",
         "\\\\?\\C:\\Users\\anna\\a\\b\\"},
    };
    for (const Row& row : rows) {
        // The checks below go on after a failure, so the trace tells which path each message
        // belongs to.
        SCOPED_TRACE(row.path);
        EXPECT_EQ(os::path::RootName(row.path, Style::Windows), row.rootName);
        // A root name does not settle this: "C:brief.txt" has one but still depends on the drive's
        // current folder, and so does not count as absolute.
        EXPECT_EQ(os::path::IsAbsolute(row.path, Style::Windows), row.absolute);
        EXPECT_EQ(os::path::FolderOf(row.path, Style::Windows), row.folder);
        EXPECT_EQ(os::path::BaseName(row.path, Style::Windows), row.baseName);
        const std::string full =
            os::path::Absolute(row.path, kCurrent, Style::Windows, DriveFolder);
        EXPECT_EQ(full, row.full);
        // The long form is made from the full name, not the path, because Windows does not resolve
        // ".." or forward slashes behind the "\\?\" prefix. A drive path just gets the prefix; a
        // share trades its two leading backslashes for "\\?\UNC\".
        EXPECT_EQ(os::path::LongForm(full, Style::Windows), row.longForm);
        // Taking the prefix off again must give back the full name. A path that was verbatim from
        // the start is the exception: its full name already carries the prefix and loses it here,
        // so the expected text is the path stripped the same way.
        EXPECT_EQ(
            os::path::WithoutLongForm(os::path::LongForm(full, Style::Windows), Style::Windows),
            os::path::IsVerbatim(row.path, Style::Windows)
                ? os::path::WithoutLongForm(row.path, Style::Windows)
                : full);
    }
}

// No drive lookup is passed, as none of these paths names a drive.
TEST(PathGrammarTest, WindowsCurrentFolderOnAShare) {
    // "\x" on a share's current folder is the share's root, not drive C's.
    EXPECT_EQ(os::path::Absolute("\\x", "\\\\nas\\daten\\a", Style::Windows), "\\\\nas\\daten\\x");
    // The first ".." removes "a"; the second finds only the share's root and has no effect, so the
    // path cannot leave the share.
    EXPECT_EQ(os::path::Absolute("..\\..\\x", "\\\\nas\\daten\\a", Style::Windows),
              "\\\\nas\\daten\\x");
    // No absolute current folder: nothing is guessed.
    EXPECT_EQ(os::path::Absolute("x", "Users", Style::Windows), "");
    // An empty path does not mean the current folder. It gives an empty result, the same answer as
    // for a current folder that is not absolute, so callers can test for either in one way.
    EXPECT_EQ(os::path::Absolute("", kCurrent, Style::Windows), "");
}

TEST(PathGrammarTest, PosixPaths) {
    // There are no columns for the root name and the long form, since by these rules the first is
    // empty for every row and the second equals the full name.
    struct PosixRow {
        const char* path;
        bool absolute;
        const char* folder;
        const char* baseName;
        const char* full;  // against /home/anna
    };
    // "C:" and backslashes are plain characters of names there; ".." stays, since after a
    // link it is the link's parent.
    const std::vector<PosixRow> rows = {
        {"brief.txt", false, ".", "brief.txt", "/home/anna/brief.txt"},
        {"/etc/tresolin/storage.key", true, "/etc/tresolin", "storage.key",
         "/etc/tresolin/storage.key"},
        {"/brief.txt", true, "/", "brief.txt", "/brief.txt"},
        {"a/../b", false, "a/..", "b", "/home/anna/a/../b"},
        {"C:\\x\\dot.", false, ".", "C:\\x\\dot.", "/home/anna/C:\\x\\dot."},
        {"//nas/daten", true, "//nas", "daten", "//nas/daten"},
    };
    for (const PosixRow& row : rows) {
        SCOPED_TRACE(row.path);
        // Even "/etc/tresolin/storage.key" has no root name, though it is absolute; here the
        // leading slash alone decides.
        EXPECT_EQ(os::path::RootName(row.path, Style::Posix), "");
        EXPECT_EQ(os::path::IsAbsolute(row.path, Style::Posix), row.absolute);
        EXPECT_EQ(os::path::FolderOf(row.path, Style::Posix), row.folder);
        EXPECT_EQ(os::path::BaseName(row.path, Style::Posix), row.baseName);
        EXPECT_EQ(os::path::Absolute(row.path, "/home/anna", Style::Posix), row.full);
        EXPECT_EQ(os::path::LongForm(row.full, Style::Posix), row.full);
        EXPECT_FALSE(os::path::IsVerbatim(row.path, Style::Posix));
    }
}

// Join has to fit what FolderOf returns, so that folder and base name can be put together again.
TEST(PathGrammarTest, JoinsAsEachSystemWrites) {
    EXPECT_EQ(os::path::Join("C:\\Daten", "a.txt", Style::Windows), "C:\\Daten\\a.txt");
    EXPECT_EQ(os::path::Join("C:\\", "a.txt", Style::Windows), "C:\\a.txt");
    // A separator here would turn a name in the drive's current folder into one in its root.
    EXPECT_EQ(os::path::Join("C:", "a.txt", Style::Windows), "C:a.txt");
    EXPECT_EQ(os::path::Join("C:/Daten/", "a.txt", Style::Windows), "C:/Daten/a.txt");
    // FolderOf gives "." for a bare name, and dropping it brings that bare name back.
    EXPECT_EQ(os::path::Join(".", "a.txt", Style::Windows), "a.txt");
    EXPECT_EQ(os::path::Join("/home", "a.txt", Style::Posix), "/home/a.txt");
    EXPECT_EQ(os::path::Join("/", "a.txt", Style::Posix), "/a.txt");
    // A backslash is an ordinary character by Posix rules, so the folder does not yet end in a
    // separator and a slash is added.
    EXPECT_EQ(os::path::Join("a\\", "b", Style::Posix), "a\\/b");
}

// Windows drops a last dot or space from names in ordinary paths, so such names need the long form
// to reach the right file. Each part of the path counts, not just the last: "ordner." is enough.
// The parts "." and ".." are steps rather than names and do not count, and a closing separator
// adds no name.
TEST(PathGrammarTest, NamesEndingInADotOrASpace) {
    struct Case {
        const char* path;
        bool ends;
    };
    for (const Case& c : std::vector<Case>{{"dot.", true},
                                           {"C:\\a\\space ", true},
                                           {"C:\\ordner.\\a.txt", true},
                                           {"C:\\a\\..\\.\\b.txt", false},
                                           {"C:\\a.txt", false},
                                           {"C:\\a\\", false}}) {
        EXPECT_EQ(os::path::HasNameEndingInDotOrSpace(c.path, Style::Windows), c.ends) << c.path;
    }
}

// The name is judged by the text before its first dot, without regard to case or to spaces before
// that dot. "Prn.tar.gz" is therefore reserved; cutting at the last dot would leave "Prn.tar" and
// miss it.
TEST(PathGrammarTest, ReservedDeviceNames) {
    struct Case {
        const char* name;
        bool reserved;
    };
    // COM and LPT need exactly one digit after them, so "LPT" and "COM10" are free, and 0 does not
    // count. The superscript one does, as Windows treats it like the plain digit. Longer words
    // such as "CONSOLE" show that the whole stem must match, not just its start.
    for (const Case& c : std::vector<Case>{{"CON", true},
                                           {"nul", true},
                                           {"AUX.txt", true},
                                           {"com1.log", true},
                                           {"LPT9", true},
                                           {"Prn.tar.gz", true},
                                           {"CON .txt", true},
                                           {"COM\u00B9", true},
                                           {"COM0", false},
                                           {"COM10", false},
                                           {"LPT", false},
                                           {"CONSOLE", false},
                                           {"nul2.txt", false},
                                           {"xCON", false},
                                           {"", false}}) {
        EXPECT_EQ(os::path::IsReservedDeviceName(c.name), c.reserved) << c.name;
    }
}

}  // namespace
}  // namespace tresolin::testing
