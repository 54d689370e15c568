// The component's boxes at the end of a run, in-process through the file seam: outside German
// (no catalogue is loaded here) the line is worded by the box's reason, and its cause by the
// error the component noted, a full disk with the sizes included; the file stays as it was.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "System.h"
#include "support/FaultyFileOps.h"
#include "support/ScratchFolder.h"

namespace tresolin::testing {
namespace {

using Call = FaultyFileOps::Call;

struct BoxCase {
    const char* name;
    Call call;
    int error;
    const char* cause;  // what the reason says
};
void PrintTo(const BoxCase& c, std::ostream* os) {
    *os << c.name;
}

class BoxReasonTest : public ::testing::TestWithParam<BoxCase> {};

TEST_P(BoxReasonTest, TheLineIsWordedByTheBoxAndTheErrorNotByTheirGermanText) {
    const BoxCase& c = GetParam();
    ScratchFolder dir;
    const std::string key = dir / "KEY.cpr";
    const std::string file = dir / "brief.txt";
    cli::Options genkey;
    genkey.command = cli::Command::GenKey;
    genkey.storageKeyFile = TRESOLIN_STORAGE_KEY_FILE;
    genkey.quiet = true;
    genkey.files = {key};
    std::ostringstream out, err;
    ASSERT_EQ(cli::RunCommand(genkey, out, err), cli::kExitOk) << err.str();
    const Bytes plain = PatternBytes(20000, 3);
    WriteFileBytes(file, plain, 0640);

    cli::Options encrypt;
    encrypt.command = cli::Command::Encrypt;
    encrypt.storageKeyFile = TRESOLIN_STORAGE_KEY_FILE;
    encrypt.keyFile = key;
    encrypt.quiet = true;
    encrypt.files = {file};
    FaultyFileOps ops;
    ops.FailAt(c.call, 1, c.error);
    int status = 0;
    {
        io::ScopedSystem scope(ops);
        status = cli::RunCommand(encrypt, out, err);
    }

    EXPECT_EQ(status, cli::kExitFailed);
    const std::string line = err.str();
    EXPECT_EQ(line.rfind("tresolin-cli: " + file +
                             ": input/output error: the new file could not be closed or renamed "
                             "over the original, which is unchanged; check whether another "
                             "program still uses it Reason: ",
                         0),
              0u)
        << line;
    // The cause may name the new file's path first.
    const auto reason = line.find("Reason: ");
    ASSERT_NE(reason, std::string::npos) << line;
    EXPECT_NE(line.find(c.cause, reason), std::string::npos) << line;
    EXPECT_EQ(line.find("ACHTUNG"), std::string::npos) << line;
    EXPECT_EQ(line.find("fehlgeschlagen"), std::string::npos) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    EXPECT_EQ(ReadFileBytes(file), plain);
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"KEY.cpr", "brief.txt"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoxReasonTest,
    ::testing::Values(BoxCase{"RenameFails", Call::Rename, EIO,
                              "input/output error (the device may be failing)"},
                      // The sync of the new file finds the disk full: the sizes come with it.
                      BoxCase{"DiskFullAtTheSync", Call::Fsync, ENOSPC,
                              "no space left on the device; the new file needs 29 KiB there, "}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tresolin::testing
