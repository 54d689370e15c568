// Against Debian's age and age-keygen programs, both ways: files and identities made here work
// there, and theirs here, binary, armoured and with a passphrase (age asks for that on a
// terminal, so it gets a pseudo-terminal).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "AgeRecipientCheck.h"
#include "AgeTestSupport.h"
#include "tresolin/age/AgeError.h"
#include "tresolin/age/AgeFile.h"
#include "tresolin/age/AgeKeys.h"

namespace tresolin::age {
namespace {

using testing::Bytes;
using testing::Collector;
using testing::RandomPlaintext;
using testing::ToBytes;
using testing::ToText;

bool HaveProgram(const char* name) {
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

#define REQUIRE_AGE()                                                                            \
    do {                                                                                         \
        if (!HaveProgram("age") || !HaveProgram("age-keygen"))                                   \
            GTEST_SKIP() << "Debian's age program is not installed (scripts/setup installs it)"; \
    } while (false)

class Folder {
public:
    Folder() {
        std::string pattern = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                              std::string("/tresolin-age-XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

int Shell(const std::string& command) {
    const int status = std::system((command + " 2>/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[256];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// Runs a program on a new pseudo-terminal and answers each passphrase prompt it shows there;
// its exit status.
int RunOnTerminal(std::vector<std::string> argv, const std::string& passphrase) {
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return -1;
    if (pid == 0) {
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    std::string shown;
    std::size_t answered = 0;
    while (true) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) break;
        char buffer[512];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the program has ended
        shown.append(buffer, static_cast<std::size_t>(n));
        // One answer per prompt shown so far.
        std::size_t prompts = 0;
        for (std::size_t at = shown.find("assphrase"); at != std::string::npos;
             at = shown.find("assphrase", at + 1)) {
            ++prompts;
        }
        for (; answered < prompts; ++answered) {
            const std::string line = passphrase + "\r";
            if (write(master, line.data(), line.size()) < 0) break;
        }
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Bytes EncryptHere(const Bytes& plain, std::vector<const Recipient*> recipients, bool armor,
                  unsigned threads = 1) {
    Collector out;
    AgeEncryptor encryptor(recipients, armor, out.Sink(), threads);
    encryptor.Write(plain);
    encryptor.Finish();
    return out.bytes;
}

Bytes DecryptHere(const Bytes& file, std::vector<const Identity*> identities) {
    Collector out;
    AgeDecryptor decryptor(identities, out.Sink());
    decryptor.Write(file);
    decryptor.Finish();
    return out.bytes;
}

const std::size_t kSizes[] = {0,     1, kChunkSize - 1, kChunkSize, kChunkSize + 1, 2 * kChunkSize,
                              300000};

TEST(AgeInterop, OurFilesOpenInAge) {
    REQUIRE_AGE();
    Folder folder;
    const X25519Identity identity = X25519Identity::Generate();
    WriteFile(folder / "key.txt",
              FormatIdentityFile(identity, Rfc3339LocalTime(std::time(nullptr))).span());
    const X25519Recipient recipient = identity.ToRecipient();
    const X25519Recipient other = X25519Identity::Generate().ToRecipient();
    for (const bool armor : {false, true}) {
        for (const std::size_t size : kSizes) {
            // Sealed on the caller's thread and on several.
            for (const unsigned threads : {1u, 4u}) {
                const Bytes plain = RandomPlaintext(size, static_cast<unsigned>(size) + 1);
                WriteFile(folder / "file.age",
                          EncryptHere(plain, {&other, &recipient}, armor, threads));
                std::filesystem::remove(folder / "out");
                ASSERT_EQ(Shell("age -d -i " + folder / "key.txt" + " -o " + folder / "out" + " " +
                                folder / "file.age"),
                          0)
                    << size << (armor ? " armoured" : "") << ", " << threads << " threads";
                // age opens its output at the first byte it writes: nothing for an empty plaintext.
                EXPECT_EQ(
                    std::filesystem::exists(folder / "out") ? ReadFile(folder / "out") : Bytes{},
                    plain)
                    << size;
            }
        }
    }
}

TEST(AgeInterop, AgesFilesOpenHereBinaryAndArmoured) {
    REQUIRE_AGE();
    Folder folder;
    const X25519Identity identity = X25519Identity::Generate();
    const X25519Identity other = X25519Identity::Generate();
    const std::string recipients =
        " -r " + identity.ToRecipient().ToString() + " -r " + other.ToRecipient().ToString();
    for (const bool armor : {false, true}) {
        for (const std::size_t size : kSizes) {
            const Bytes plain = RandomPlaintext(size, static_cast<unsigned>(size) + 2);
            WriteFile(folder / "in", plain);
            ASSERT_EQ(Shell("age" + std::string(armor ? " -a" : "") + recipients + " -o " +
                            folder / "file.age " + folder / "in"),
                      0);
            const Bytes file = ReadFile(folder / "file.age");
            EXPECT_EQ(LooksArmored(file), armor);
            EXPECT_EQ(DecryptHere(file, {&identity}), plain) << size;
            EXPECT_EQ(DecryptHere(file, {&other}), plain) << size;
        }
    }
}

TEST(AgeInterop, AgesDamagedOrCutFilesAreRefusedHere) {
    REQUIRE_AGE();
    Folder folder;
    const X25519Identity identity = X25519Identity::Generate();
    WriteFile(folder / "in", RandomPlaintext(100000, 3));
    ASSERT_EQ(Shell("age -r " + identity.ToRecipient().ToString() + " -o " + folder / "file.age " +
                    folder / "in"),
              0);
    const Bytes file = ReadFile(folder / "file.age");
    Bytes changed = file;
    changed[changed.size() - 100] ^= 1;
    const Bytes cut(file.begin(), file.end() - 20);
    const X25519Identity stranger = X25519Identity::Generate();
    const std::pair<Bytes, std::vector<const Identity*>> cases[] = {
        {changed, {&identity}}, {cut, {&identity}}, {file, {&stranger}}};
    for (const auto& [bytes, identities] : cases) {
        EXPECT_THROW(DecryptHere(bytes, identities), AgeError);
    }
}

TEST(AgeInterop, IdentitiesOfAgeKeygenWorkHereAndOursThere) {
    REQUIRE_AGE();
    Folder folder;
    // age-keygen's identity: read here, its recipient as age-keygen -y gives it.
    ASSERT_EQ(Shell("age-keygen -o " + folder / "theirs.txt"), 0);
    const std::string text = ToText(ReadFile(folder / "theirs.txt"));
    const std::vector<X25519Identity> theirs = ParseIdentityFile(text);
    ASSERT_EQ(theirs.size(), 1u);
    const std::string theirRecipient = Output("age-keygen -y " + folder / "theirs.txt");
    EXPECT_EQ(theirs[0].ToRecipient().ToString() + "\n", theirRecipient);
    EXPECT_NE(text.find("# public key: " + theirs[0].ToRecipient().ToString() + "\n"),
              std::string::npos);

    // Encrypted here to it, opened by age with age-keygen's file.
    const Bytes plain = RandomPlaintext(70000, 4);
    const X25519Recipient recipient = theirs[0].ToRecipient();
    WriteFile(folder / "file.age", EncryptHere(plain, {&recipient}, false));
    ASSERT_EQ(Shell("age -d -i " + folder / "theirs.txt" + " -o " + folder / "out " +
                    folder / "file.age"),
              0);
    EXPECT_EQ(ReadFile(folder / "out"), plain);

    // Our identity file: age-keygen -y names the same recipient, age encrypts to it with -R.
    const X25519Identity ours = X25519Identity::Generate();
    WriteFile(folder / "ours.txt",
              FormatIdentityFile(ours, Rfc3339LocalTime(std::time(nullptr))).span());
    EXPECT_EQ(Output("age-keygen -y " + folder / "ours.txt"), ours.ToRecipient().ToString() + "\n");
    WriteFile(folder / "recipients.txt",
              ToBytes("# ours\n" + ours.ToRecipient().ToString() + "\n"));
    WriteFile(folder / "in", plain);
    ASSERT_EQ(Shell("age -R " + folder / "recipients.txt" + " -o " + folder / "file2.age " +
                    folder / "in"),
              0);
    const std::vector<X25519Identity> read =
        ParseIdentityFile(ToText(ReadFile(folder / "ours.txt")));
    EXPECT_EQ(DecryptHere(ReadFile(folder / "file2.age"), {&read[0]}), plain);
}

TEST(AgeInterop, PassphraseFilesBothWays) {
    REQUIRE_AGE();
    Folder folder;
    const std::string passphrase = "a passphrase with spaces";
    const Bytes plain = RandomPlaintext(kChunkSize + 10, 5);
    WriteFile(folder / "in", plain);
    for (const bool armor : {false, true}) {
        // age -p: opened here with the passphrase, and only with it.
        std::vector<std::string> argv = {"age", "-p", "-o", folder / "theirs.age", folder / "in"};
        if (armor) argv.insert(argv.begin() + 1, "-a");
        ASSERT_EQ(RunOnTerminal(argv, passphrase), 0);
        const Bytes theirs = ReadFile(folder / "theirs.age");
        const ScryptIdentity right{SecretBytes(passphrase)};
        EXPECT_EQ(DecryptHere(theirs, {&right}), plain);
        const ScryptIdentity wrong{SecretBytes(passphrase + "!")};
        EXPECT_THROW(DecryptHere(theirs, {&wrong}), AgeError);

        // Ours, with age's own work factor: opened by age -d.
        const ScryptRecipient recipient{SecretBytes(passphrase)};
        WriteFile(folder / "ours.age", EncryptHere(plain, {&recipient}, armor));
        std::filesystem::remove(folder / "out");
        ASSERT_EQ(
            RunOnTerminal({"age", "-d", "-o", folder / "out", folder / "ours.age"}, passphrase), 0);
        EXPECT_EQ(ReadFile(folder / "out"), plain);
    }
}

// The first line age prints for a call, without its "age: error: ".
std::string AgesLine(const std::string& arguments) {
    std::string line = Output("age " + arguments + " </dev/null 2>&1 >/dev/null");
    line = line.substr(0, line.find('\n'));
    const std::string prefix = "age: error: ";
    return line.starts_with(prefix) ? line.substr(prefix.size()) : line;
}

TEST(AgeInterop, RecipientsAreRefusedWithAgesLines) {
    REQUIRE_AGE();
    Folder folder;
    std::string badChecksum = X25519Identity::Generate().ToRecipient().ToString();
    badChecksum.back() = badChecksum.back() == 'q' ? 'p' : 'q';
    // The reason after the last ": " is each program's own (their Bech32 decoders differ).
    for (const std::string text : {"foo", "", "AGE1QQQQ", "Age1qqqq", "age1qqqq", "age1 x"}) {
        const std::optional<std::string> ours = RecipientProblem(std::vector{std::string(text)});
        ASSERT_TRUE(ours) << text;
        const std::string theirs = AgesLine("-r '" + std::string(text) + "'");
        const std::size_t reason = theirs.starts_with("malformed") ? theirs.find("\": ") + 3 : 0;
        if (reason == 0) {
            EXPECT_EQ(*ours, theirs);
        } else {
            EXPECT_EQ(ours->substr(0, reason), theirs.substr(0, reason));
        }
    }
    const std::string good = X25519Identity::Generate().ToRecipient().ToString();
    for (const std::string& text : {"# c\n\n" + good + "\nfoo\n", std::string(), " " + good}) {
        const std::string file = folder / "team.txt";
        WriteFile(file, ToBytes(text));
        EXPECT_EQ(RecipientsFileProblem(file, text), AgesLine("-R " + file)) << text;
    }
}

}  // namespace
}  // namespace tresolin::age
