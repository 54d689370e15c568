// The registered commands, in-process: what a new command must bring along for the parser, the
// help and the dispatcher to take it up without a line of their own.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "CommandLine.h"
#include "commands/Command.h"

namespace {

using namespace tresolin::cli;

TEST(CommandRegistryTest, EveryCommandIsNamedOnceAndInEveryHelp) {
    const std::string help = HelpText();
    std::set<std::string> names;
    std::set<Command> kinds;
    for (const auto& command : MakeCommands()) {
        const std::string name = command->Name();
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_TRUE(kinds.insert(command->Kind()).second) << name;
        EXPECT_EQ(command->Synopsis().rfind(name + ' ', 0), 0u) << command->Synopsis();
        EXPECT_EQ(command->Help().rfind("Usage: tresolin-cli " + name + ' ', 0), 0u) << name;
        EXPECT_NE(help.find("\n  tresolin-cli " + name + ' '), std::string::npos) << name;
        EXPECT_NE(help.find("\n  " + name + ' '), std::string::npos) << name;
    }
}

// Each call reads its command's own options: a command's run is given what it was called with,
// and nothing of another command's options.
TEST(CommandRegistryTest, TheParsedCallIsTheChosenCommandsOwn) {
    const char* encrypt[] = {"tresolin-cli",     "encrypt", "-k",   "k.cpr",
                             "--zero-positions", "-v",      "a.txt"};
    const ParseResult run = ParseCommandLine(7, encrypt);
    ASSERT_EQ(run.kind, ParseResult::Kind::Run) << run.error;
    EXPECT_EQ(run.options.command, Command::Encrypt);
    EXPECT_EQ(run.options.keyFile, "k.cpr");
    EXPECT_EQ(run.options.positionSource, PositionSource::Zero);
    EXPECT_TRUE(run.options.verbose);
    EXPECT_EQ(run.options.files, std::vector<std::string>{"a.txt"});
    EXPECT_TRUE(run.expandsWildcards);

    const char* genkey[] = {"tresolin-cli", "genkey", "--key-version", "120", "k.cpr"};
    const ParseResult written = ParseCommandLine(5, genkey);
    ASSERT_EQ(written.kind, ParseResult::Kind::Run) << written.error;
    EXPECT_EQ(written.options.command, Command::GenKey);
    EXPECT_EQ(written.options.keyVersion, tresolin::TKeyVersion::Ver120_129);
    EXPECT_TRUE(written.options.keyFile.empty());
    EXPECT_FALSE(written.expandsWildcards);
}

}  // namespace
