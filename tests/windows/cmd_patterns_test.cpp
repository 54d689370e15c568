// cmd hands * and ? to the program: the names a pattern stands for, matched as cmd matches
// them, in the order Windows lists names (letter case ignored).

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Console.h"
#include "commands/Command.h"
#include "support/ScratchFolder.h"
#include "tresolin/os/Utf16.h"
#include "win32/CmdConsole.h"

namespace tresolin::testing {
namespace {

using cli::ExpandFileName;
using cli::MatchesCmdPattern;

TEST(CmdPatternTest, MatchesAsCmdDoes) {
    struct Case {
        const wchar_t* pattern;
        const wchar_t* name;
        bool matches;
    };
    const std::vector<Case> cases = {
        // "*.*" is every name, with an extension or without.
        {L"*.*", L"Makefile", true},
        {L"*.*", L"a.txt", true},
        {L"*.*", L"archiv.tar.gz", true},
        // "*." is the names without an extension.
        {L"*.", L"Makefile", true},
        {L"*.", L"a.txt", false},
        {L"M*.", L"Makefile", true},
        // A last ".*" also finds the name without an extension.
        {L"bericht.*", L"bericht", true},
        {L"bericht.*", L"bericht.doc", true},
        {L"bericht.*", L"berichte", false},
        // ? is exactly one character.
        {L"?.txt", L"a.txt", true},
        {L"?.txt", L"ab.txt", false},
        {L"?.txt", L".txt", false},
        // Letter case is ignored, also outside ASCII.
        {L"*.BIN", L"x.bin", true},
        {L"ÜBER*", L"übersicht.doc", true},
        // The extension is compared whole, not as the short 8.3 name would be.
        {L"*.bin", L"x.binary", false},
        {L"*.bin", L"x.bin", true},
        {L"a*b*c", L"aXbYc", true},
        {L"a*b*c", L"aXbYcZ", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchesCmdPattern(c.pattern, c.name), c.matches)
            << os::Utf8FromWide(c.pattern) << " / " << os::Utf8FromWide(c.name);
    }
}

TEST(CmdPatternTest, ExpandsToTheMatchingNamesSortedWithoutLetterCase) {
    ScratchFolder dir;
    for (const char* name : {"b.txt", "A.txt", "C.TXT", "Makefile", "x.binary", "Übersicht.txt"}) {
        WriteFileBytes(dir / name, PatternBytes(10));
    }
    std::filesystem::create_directory(os::PathFromUtf8(dir / "unter"));
    WriteFileBytes(dir / "unter\\d.txt", PatternBytes(10));
    const std::string folder = dir.Path() + "\\";

    struct Case {
        std::string pattern;
        std::vector<std::string> names;  // in the folder of the pattern
    };
    const std::vector<Case> cases = {
        {"*.txt", {"A.txt", "b.txt", "C.TXT", "Übersicht.txt"}},
        {"*.", {"Makefile", "unter"}},
        {"*.*", {"A.txt", "b.txt", "C.TXT", "Makefile", "unter", "x.binary", "Übersicht.txt"}},
        {"?.txt", {"A.txt", "b.txt", "C.TXT"}},
        {"unter\\*", {"unter\\d.txt"}},
        {"*.nix", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> expected;
        for (const std::string& name : c.names) expected.push_back(folder + name);
        EXPECT_EQ(ExpandFileName(folder + c.pattern), expected) << c.pattern;
    }
    // A name without wildcards stands for itself, there or not; so does a pattern in a
    // folder's name, which cmd does not expand either.
    for (const std::string& name :
         {folder + "A.txt", folder + "fehlt.txt", folder + "unt*\\d.txt"}) {
        EXPECT_EQ(ExpandFileName(name), std::vector<std::string>{name});
    }
}

// Redirected in a console of code page 850 (cmd's for /f reads it so): a line whose every
// character is there is written in 850, any other stays UTF-8, line by line.
TEST(CmdPatternTest, RedirectedLinesInTheConsolesCodePage) {
    struct Case {
        std::string written;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"0\tplain.txt\n", "0\tplain.txt\n"},
        {"0\t\xC3\x9C"
         "bersicht.txt\n",
         "0\t\x9A"
         "bersicht.txt\n"},                                                          // Ü
        {"1\t\xE6\x95\xB0\xE6\x8D\xAE.txt\n", "1\t\xE6\x95\xB0\xE6\x8D\xAE.txt\n"},  // 数据
        // One name of the line without a place in 850: the whole line stays UTF-8.
        {"Gr\xC3\xBC\xC3\x9F"
         "e \xF0\x9F\x94\x91\n",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xF0\x9F\x94\x91\n"},
        // No best fit: the euro sign is not in 850 and is not made a letter like it.
        {"\xE2\x82\xAC\n", "\xE2\x82\xAC\n"},
    };
    std::string expected;
    std::ostringstream out;
    {
        cli::CodePageBuffer buffer(out, 850);
        for (const Case& c : cases) {
            out << c.written;
            expected += c.expected;
        }
        // A line not ended yet waits, and is written when the stream is flushed.
        out << "\xC3\xA4";
        const std::ostream& stream = out;
        EXPECT_EQ(stream.rdbuf(), static_cast<std::streambuf*>(&buffer));
    }
    EXPECT_EQ(out.str(), expected + "\x84");  // ä
}

// The help of the Windows build names only what it has, with examples as cmd writes them.
TEST(CmdPatternTest, HelpShowsWhatThisBuildHas) {
    std::vector<std::string> texts = {cli::HelpText()};
    std::string encryptHelp;
    std::string decryptHelp;
    for (const auto& command : cli::MakeCommands()) {
        texts.push_back(command->Help());
        if (command->Kind() == cli::Command::Encrypt) encryptHelp = command->Help();
        if (command->Kind() == cli::Command::Decrypt) decryptHelp = command->Help();
    }
    for (const std::string& text : texts) {
        const std::string help = cli::HelpForThisSystem(text);
        const std::string first = text.substr(0, text.find('\n'));
        for (const char* missing :
             {"--check", "libmagic", "bilder/", "tar c", "tar x", "~/", "/media/"}) {
            EXPECT_EQ(help.find(missing), std::string::npos) << first << ": " << missing;
        }
        // Only the option and the examples changed: every other line is still there.
        EXPECT_NE(help.find(first), std::string::npos);
        EXPECT_GE(help.size(), text.size() * 8 / 10) << first;
    }
    const std::string encrypt = cli::HelpForThisSystem(encryptHelp);
    EXPECT_NE(encrypt.find("brief.txt bilder\\*.png"), std::string::npos);
    EXPECT_NE(encrypt.find("- < brief.txt > brief.txt.cpr"), std::string::npos);
    const std::string decrypt = cli::HelpForThisSystem(decryptHelp);
    EXPECT_NE(decrypt.find("  -r, --recursive"), std::string::npos);  // the line after --check
}

}  // namespace
}  // namespace tresolin::testing
