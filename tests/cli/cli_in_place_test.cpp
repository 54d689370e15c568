// Black-box runs of the built tresolin-cli: encrypt and decrypt in place: single files, batches,
// -r, refusals, interrupts and removable media.

#include "CliFixture.h"

namespace {

using namespace cli_test;

struct RoundTripCase {
    const char* name;
    std::vector<std::string> encryptOptions;
    std::vector<std::string> decryptOptions;
    bool extended;
    std::optional<std::array<std::uint8_t, 8>> positions;  // nullopt: drawn at random
    std::size_t headerLength;
};
void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name;
}

class RoundTripTest : public CliTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTripTest, EncryptsInPlaceAndDecryptsBack) {
    const RoundTripCase& c = GetParam();
    GenerateKey("key.cpr");
    const std::vector<std::size_t> sizes = {0, 1, 5, 65548, 65549, 200003};
    std::vector<std::string> names;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        names.push_back("file" + std::to_string(i) + ".dat");
        Write(names.back(), RandomBytes(sizes[i], static_cast<unsigned>(100 + i)));
    }
    const auto before = Listing();

    std::vector<std::string> args = {"encrypt", "-k", "key.cpr"};
    args.insert(args.end(), c.encryptOptions.begin(), c.encryptOptions.end());
    args.insert(args.end(), names.begin(), names.end());
    const Result encrypted = Run(args);
    ASSERT_EQ(encrypted.status, 0) << encrypted.err;
    EXPECT_TRUE(encrypted.err.empty()) << encrypted.err;
    EXPECT_EQ(Listing(), before);

    std::string expectedProbe;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const Bytes plain = RandomBytes(sizes[i], static_cast<unsigned>(100 + i));
        const Bytes file = Read(names[i]);
        SCOPED_TRACE(names[i]);
        ASSERT_EQ(file.size(), c.headerLength + BodySize(sizes[i], c.extended));
        if (sizes[i] > 64 && !c.extended) {
            EXPECT_FALSE(std::equal(plain.begin(), plain.end(), file.begin() + c.headerLength));
        }
        if (c.headerLength == 0) continue;
        EXPECT_EQ(file[0], 'C');
        EXPECT_EQ(file[1], 'P');
        EXPECT_EQ(file[2], c.extended ? 'M' : 'A');
        EXPECT_EQ(file[11], 0xFF);
        const std::array<std::uint8_t, 8> written = {file[3], file[4], file[5], file[6],
                                                     file[7], file[8], file[9], file[10]};
        if (c.positions) {
            EXPECT_EQ(written, *c.positions);
        } else {
            // Drawn 0..254 per file; all eight 0 would mean nothing was drawn.
            EXPECT_TRUE(std::none_of(written.begin(), written.end(),
                                     [](std::uint8_t p) { return p == 255; }));
            EXPECT_FALSE(
                std::all_of(written.begin(), written.end(), [](std::uint8_t p) { return p == 0; }));
        }
        int code = c.extended ? 2 : 1;
        // The command line's probe reads the header a decryption reads: 3 and 4 only for a
        // whole 36-byte one (a short header's body byte 20 may be 0xFF by chance).
        if (c.headerLength == 36) code += 2;
        expectedProbe += std::to_string(code) + "\t" + names[i] + "\n";
    }

    if (c.headerLength > 0) {
        std::vector<std::string> probe = {"probe"};
        probe.insert(probe.end(), names.begin(), names.end());
        const Result probed = Run(probe);
        EXPECT_EQ(probed.status, 0) << probed.err;
        EXPECT_EQ(probed.out, expectedProbe);
    }

    args = {"decrypt", "-k", "key.cpr"};
    args.insert(args.end(), c.decryptOptions.begin(), c.decryptOptions.end());
    args.insert(args.end(), names.begin(), names.end());
    const Result decrypted = Run(args);
    ASSERT_EQ(decrypted.status, 0) << decrypted.err;
    EXPECT_TRUE(decrypted.err.empty()) << decrypted.err;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(Read(names[i]), RandomBytes(sizes[i], static_cast<unsigned>(100 + i)))
            << names[i];
    }
    EXPECT_EQ(Listing(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoundTripTest,
    ::testing::Values(RoundTripCase{"ExtendedRandomPositions", {}, {}, true, std::nullopt, 12},
                      RoundTripCase{"ModeAFixedPositions",
                                    {"--no-extended", "--positions", "1,2,3,250,0,77,128,255"},
                                    {},
                                    false,
                                    std::array<std::uint8_t, 8>{1, 2, 3, 250, 0, 77, 128, 255},
                                    12},
                      RoundTripCase{"ModeMFixedPositions",
                                    {"--positions", "9,8,7,6,5,4,3,2"},
                                    {},
                                    true,
                                    std::array<std::uint8_t, 8>{9, 8, 7, 6, 5, 4, 3, 2},
                                    12},
                      RoundTripCase{"ModeAZeroPositions",
                                    {"--no-extended", "--zero-positions"},
                                    {},
                                    false,
                                    std::array<std::uint8_t, 8>{},
                                    12},
                      RoundTripCase{
                          "KeyVersion111",
                          {"--key-version", "111", "--positions", "5,50,100,150,200,250,1,2"},
                          {"--key-version", "111"},
                          true,
                          std::array<std::uint8_t, 8>{5, 50, 100, 150, 200, 250, 1, 2},
                          36},
                      RoundTripCase{"KeyVersion130",
                                    {"--key-version", "130", "--zero-positions"},
                                    {"--key-version", "130"},
                                    true,
                                    std::array<std::uint8_t, 8>{},
                                    0},
                      RoundTripCase{"KeyVersion130ModeA",
                                    {"--key-version", "130", "--zero-positions", "--no-extended"},
                                    {"--key-version", "130", "--no-extended"},
                                    false,
                                    std::array<std::uint8_t, 8>{},
                                    0}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(CliTest, DateHeaderCarriesKeyFileDateOrGivenDate) {
    GenerateKey("KEY20261215.cpr");
    Write("a.txt", RandomBytes(300, 3));
    Write("b.txt", RandomBytes(300, 4));

    Result r = Run({"encrypt", "-k", "KEY20261215.cpr", "--key-version", "120", "a.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = Run({"encrypt", "-k", "KEY20261215.cpr", "--key-version", "120", "--key-date", "19991231",
             "b.txt"});
    ASSERT_EQ(r.status, 0) << r.err;

    const Bytes a = Read("a.txt");
    const Bytes b = Read("b.txt");
    EXPECT_EQ(std::string(a.begin() + 12, a.begin() + 20), "20261215");
    EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 20), "19991231");
    EXPECT_EQ(a[20], 0xFF);
    r = Run({"probe", "a.txt", "b.txt"});
    EXPECT_EQ(r.out, "4\ta.txt\n4\tb.txt\n");
}

// A name given in other letter case. Where names ignore case (Windows) it names the stored
// file, which keeps its spelling through encryption and decryption; where case counts it names
// nothing, and no file that differs from it only in case is taken instead.
TEST_F(CliTest, NameInOtherLetterCase) {
    GenerateKey("key.cpr");
    const Bytes plain = RandomBytes(5000, 61);
    Write("Brief.txt", plain);
    // Each letter in the other case: the name a case-ignoring lookup would find first.
    const Result r = Run({"encrypt", "-k", "key.cpr", "bRIEF.TXT"});
    if (WindowsProgram()) {
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(Read("Brief.txt"), plain);
        ASSERT_EQ(Run({"decrypt", "-k", "key.cpr", "brief.txt"}).status, 0);
    } else {
        EXPECT_EQ(r.status, 1);
        ExpectOneErrorLine(r, "bRIEF.TXT", "nicht gefunden");
    }
    EXPECT_EQ(Read("Brief.txt"), plain);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(work_)) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"Brief.txt", "key.cpr"}));
}

TEST_F(CliTest, EncryptReportsFailedFilesAndGoesOn) {
    GenerateKey("key.cpr");
    const Bytes a = RandomBytes(5000, 5);
    const Bytes b = RandomBytes(7000, 6);
    Write("a.txt", a);
    Write("b.txt", b);
    fs::create_directory(PathOf("folder"));
    Write("linked.txt", RandomBytes(100, 7));
    fs::create_hard_link(PathOf("linked.txt"), PathOf("second-name.txt"));
    const auto before = Listing();

    const Result r =
        Run({"encrypt", "-k", "key.cpr", "a.txt", "missing.txt", "folder", "linked.txt", "b.txt"});

    EXPECT_EQ(r.status, 1);
    const auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 3u) << r.err;
    EXPECT_EQ(lines[0].rfind("tresolin-cli: missing.txt: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("nicht gefunden"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("tresolin-cli: folder: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("tresolin-cli: linked.txt: ", 0), 0u) << lines[2];
    EXPECT_EQ(Read("linked.txt"), RandomBytes(100, 7));
    EXPECT_TRUE(fs::is_empty(PathOf("folder")));
    EXPECT_EQ(Listing(), before);  // no temporary file left behind
    for (const char* name : {"a.txt", "b.txt"}) {
        const Bytes encrypted = Read(name);
        ASSERT_GE(encrypted.size(), 3u);
        EXPECT_EQ(std::string(encrypted.begin(), encrypted.begin() + 3), "CPM") << name;
    }
    ASSERT_EQ(Run({"decrypt", "-k", "key.cpr", "a.txt", "b.txt"}).status, 0);
    EXPECT_EQ(Read("a.txt"), a);
    EXPECT_EQ(Read("b.txt"), b);
}

// Many files run side by side; what goes wrong is still reported in the order of the
// arguments, and every other file is done.
TEST_F(CliTest, BatchReportsInArgumentOrderAndDoesTheRest) {
    GenerateKey("key.cpr");
    std::vector<std::string> args = {"encrypt", "-k", "key.cpr"};
    std::vector<std::string> expectedFailures;
    std::map<std::string, Bytes> plain;
    for (int i = 0; i < 60; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        if (i % 9 == 4) {
            expectedFailures.push_back(name);  // never created: missing
        } else if (i % 9 == 7) {
            fs::create_directory(PathOf(name));
            expectedFailures.push_back(name);
        } else {
            plain[name] = RandomBytes(20000 + 997 * static_cast<std::size_t>(i), 100 + i);
            Write(name, plain[name]);
        }
        args.push_back(name);
    }
    const auto before = Listing();

    const Result r = Run(args);

    EXPECT_EQ(r.status, 1);
    const auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), expectedFailures.size()) << r.err;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind("tresolin-cli: " + expectedFailures[i] + ": ", 0), 0u) << lines[i];
    }
    EXPECT_EQ(Listing(), before);
    std::vector<std::string> decrypt = {"decrypt", "-k", "key.cpr"};
    for (const auto& [name, bytes] : plain) {
        const Bytes encrypted = Read(name);
        ASSERT_EQ(encrypted.size(), 12 + BodySize(bytes.size(), true)) << name;
        decrypt.push_back(name);
    }
    const Result back = Run(decrypt);
    ASSERT_EQ(back.status, 0) << back.err;
    for (const auto& [name, bytes] : plain) EXPECT_EQ(Read(name), bytes) << name;
}

// A batch ended from outside at any moment: each file is either as it was or finished.
class StoppedBatchTest : public CliTest, public ::testing::WithParamInterface<int> {};

TEST_P(StoppedBatchTest, EveryFileIsAsItWasOrFinished) {
    const int signal = GetParam();
    GenerateKey("key.cpr");
    std::map<std::string, Bytes> plain;
    std::vector<std::string> args = {"encrypt", "-k", "key.cpr"};
    for (int i = 0; i < 300; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        plain[name] = RandomBytes(100000, 500 + i);
        Write(name, plain[name]);
        args.push_back(name);
    }
    const auto before = Listing();
    std::mt19937 random(static_cast<unsigned>(signal));
    const pid_t pid = Start(args);
    // Somewhere in the run: the first file is finished and others are in flight. A fixed
    // time would miss a fast batch; Wine needs a while to start a program, and Ctrl-C reaches
    // it only once it runs.
    for (int i = 0; i < 60000 && Read("f0.bin") == plain["f0.bin"]; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
    ::kill(pid, signal);
    const Result r = Finish(pid);
    ASSERT_TRUE(EndedBySignal(r.status, signal))
        << r.status << ": the batch ended before the signal; make it longer";

    std::vector<std::string> finished;
    for (const auto& [name, bytes] : plain) {
        const Bytes now = Read(name);
        if (now == bytes) continue;
        ASSERT_EQ(now.size(), 12 + BodySize(bytes.size(), true)) << name;
        ASSERT_EQ(std::string(now.begin(), now.begin() + 3), "CPM") << name;
        finished.push_back(name);
    }
    if (signal == SIGINT) {
        // Stopped at the next block: no file is left half done, no new file beside it.
        EXPECT_EQ(Listing(), before);
        for (const std::string& line : Lines(r.err)) {
            EXPECT_NE(line.find("abgebrochen"), std::string::npos) << line;
        }
    }
    std::vector<std::string> decrypt = {"decrypt", "-k", "key.cpr"};
    decrypt.insert(decrypt.end(), finished.begin(), finished.end());
    if (!finished.empty()) {
        ASSERT_EQ(Run(decrypt).status, 0);
    }
    for (const auto& [name, bytes] : plain) EXPECT_EQ(Read(name), bytes) << name;
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedBatchTest, ::testing::Values(SIGINT, SIGKILL),
                         [](const auto& info) {
                             return info.param == SIGINT ? std::string("Interrupt")
                                                         : std::string("Kill");
                         });

// Ctrl-C in a batch: the files never begun are named, the first few one by one and the
// others counted, so that the user knows what is left to do.
TEST_F(CliTest, AnInterruptedBatchNamesTheFilesNeverBegun) {
    GenerateKey("key.cpr");
    std::vector<std::string> names;
    std::vector<std::string> args = {"encrypt", "-k", "key.cpr"};
    for (int i = 0; i < 300; ++i) {
        names.push_back("f" + std::to_string(1000 + i) + ".bin");
        Write(names.back(), RandomBytes(100000, 700 + i));
        args.push_back(names.back());
    }
    const Bytes first = Read(names.front());
    locale_ = {{"LANG", "C"}};

    const pid_t pid = Start(args);
    for (int i = 0; i < 60000 && Read(names.front()) == first; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(pid, SIGINT);
    const Result r = Finish(pid);
    ASSERT_TRUE(EndedBySignal(r.status, SIGINT)) << r.status << ": ended before the signal";

    // The files left as they were: each interrupted in its run, or never begun.
    std::vector<std::string> unchanged;
    for (const std::string& name : names) {
        if (Read(name).size() == 100000) unchanged.push_back(name);
    }
    std::set<std::string> interrupted;
    std::vector<std::string> notBegun;
    std::size_t counted = 0;
    for (const std::string& line : Lines(r.err)) {
        const std::string prefix = "tresolin-cli: ";
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        const std::string rest = line.substr(prefix.size());
        if (rest.ends_with(": interrupted; the file is unchanged")) {
            interrupted.insert(rest.substr(0, rest.find(':')));
        } else if (rest.ends_with(": not begun (interrupted); unchanged")) {
            notBegun.push_back(rest.substr(0, rest.find(':')));
        } else {
            ASSERT_TRUE(rest.ends_with(" more files not begun (interrupted); unchanged")) << line;
            counted = std::stoul(rest);
        }
    }
    std::vector<std::string> expected;
    for (const std::string& name : unchanged) {
        if (interrupted.count(name) == 0) expected.push_back(name);
    }
    ASSERT_FALSE(expected.empty()) << r.err;
    const std::size_t named = std::min<std::size_t>(expected.size(), 3);
    EXPECT_EQ(notBegun, std::vector<std::string>(expected.begin(), expected.begin() + named))
        << r.err;
    EXPECT_EQ(counted, expected.size() - named) << r.err;
}

// A wildcard over the key's own folder must not lock the key away with itself.
TEST_F(CliTest, EncryptLeavesTheLoadedKeyFileAlone) {
    GenerateKey("key.cpr");
    const Bytes key = Read("key.cpr");
    fs::create_symlink("key.cpr", PathOf("alias.cpr"));
    const Bytes data = RandomBytes(100, 22);
    Write("a.txt", data);

    const Result r = Run({"encrypt", "-k", "key.cpr", "a.txt", "key.cpr", "alias.cpr"});

    EXPECT_EQ(r.status, 1);
    // alias.cpr names the same file as key.cpr, so it is not worked on a second time.
    const auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines[0].rfind("tresolin-cli: key.cpr: ist die Schlüsseldatei", 0), 0u) << lines[0];
    EXPECT_EQ(Read("key.cpr"), key);
    ASSERT_EQ(Run({"encrypt", "-k", "key.cpr", "alias.cpr"}).status, 1);
    EXPECT_EQ(Read("key.cpr"), key);
    ASSERT_EQ(Run({"decrypt", "-k", "key.cpr", "a.txt"}).status, 0);
    EXPECT_EQ(Read("a.txt"), data);
}

// A wildcard over the folder of the key files: the byte-identical backups kept beside the key
// file and the storage key are refused like the files themselves, whatever their names; a
// backup made useless would fail exactly when it is needed.
TEST_F(CliTest, EncryptLeavesByteIdenticalCopiesOfTheKeysAlone) {
    GenerateKey("key.cpr");
    const Bytes key = Read("key.cpr");
    Write("key-backup.cpr", key);
    Write("storage.key", RandomBytes(1028, 23));
    const Bytes storage = Read("storage.key");
    Write("storage-backup.bin", storage);
    // As large as a key file, one byte apart: an ordinary file.
    Bytes almost = key;
    almost[65539] ^= 1;
    Write("almost.cpr", almost);
    const Bytes data = RandomBytes(100, 24);
    Write("a.txt", data);

    const Result r =
        Run({"encrypt", "--storage-key", "storage.key", "--unchecked-key", "-k", "key.cpr", "a.txt",
             "almost.cpr", "key-backup.cpr", "storage-backup.bin"});

    EXPECT_EQ(r.status, 1);
    const auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_EQ(lines[0],
              "tresolin-cli: key-backup.cpr: ist eine Kopie der Schlüsseldatei; sie wird nicht "
              "verschlüsselt (eine unbrauchbar gemachte Sicherung fehlt, wenn man sie braucht)");
    EXPECT_EQ(lines[1],
              "tresolin-cli: storage-backup.bin: ist eine Kopie des Speicherschlüssels; sie wird "
              "nicht verschlüsselt (eine unbrauchbar gemachte Sicherung fehlt, wenn man sie "
              "braucht)");
    EXPECT_EQ(Read("key-backup.cpr"), key);
    EXPECT_EQ(Read("storage-backup.bin"), storage);
    EXPECT_NE(Read("a.txt"), data);
    EXPECT_NE(Read("almost.cpr"), almost);
}

TEST_F(CliTest, DecryptRefusesPlainFileAndDecryptsTheOthers) {
    GenerateKey("key.cpr");
    const Bytes one = RandomBytes(3000, 8);
    const Bytes plain = RandomBytes(3000, 9);
    const Bytes two = RandomBytes(10, 10);
    Write("one.bin", one);
    Write("plain.bin", plain);
    Write("two.bin", two);
    ASSERT_EQ(Run({"encrypt", "-k", "key.cpr", "one.bin", "two.bin"}).status, 0);

    const Result r = Run({"decrypt", "-k", "key.cpr", "one.bin", "plain.bin", "two.bin"});

    EXPECT_EQ(r.status, 1);
    ExpectOneErrorLine(r, "plain.bin", "Keine verschlüsselte Datei");
    EXPECT_EQ(Read("plain.bin"), plain);
    EXPECT_EQ(Read("one.bin"), one);
    EXPECT_EQ(Read("two.bin"), two);
    EXPECT_EQ(Listing(), (std::set<std::string>{"key.cpr", "one.bin", "plain.bin", "two.bin"}));
}

TEST_F(CliTest, SymbolicLinkIsFollowedAndStays) {
    GenerateKey("key.cpr");
    const Bytes target = RandomBytes(999, 11);
    Write("target.txt", target);
    fs::create_symlink("target.txt", PathOf("link.txt"));

    ASSERT_EQ(Run({"encrypt", "-k", "key.cpr", "link.txt"}).status, 0);
    EXPECT_TRUE(fs::is_symlink(PathOf("link.txt")));
    EXPECT_EQ(Read("target.txt").size(), 12 + BodySize(999, true));
    ASSERT_EQ(Run({"decrypt", "-k", "key.cpr", "link.txt"}).status, 0);
    EXPECT_TRUE(fs::is_symlink(PathOf("link.txt")));
    EXPECT_EQ(Read("target.txt"), target);
}

struct KeyFailureCase {
    const char* name;
    std::vector<std::string> args;
    const char* reportedName;
    const char* message;
};
void PrintTo(const KeyFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class KeyFailureTest : public CliTest, public ::testing::WithParamInterface<KeyFailureCase> {};

// A key that cannot be loaded stops the run before any file is touched.
TEST_P(KeyFailureTest, NoFileIsTouched) {
    const KeyFailureCase& c = GetParam();
    GenerateKey("key.cpr");
    fs::copy_file(PathOf("key.cpr"), PathOf("A:key.cpr"));
    const Bytes plain = RandomBytes(2000, 12);
    Write("a.txt", plain);
    const auto before = Listing();

    const Result r = Run(c.args);

    EXPECT_EQ(r.status, 1);
    ExpectOneErrorLine(r, c.reportedName, c.message);
    EXPECT_EQ(Read("a.txt"), plain);
    EXPECT_EQ(Listing(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyFailureTest,
    ::testing::Values(KeyFailureCase{"MissingKeyFile",
                                     {"encrypt", "-k", "missing.cpr", "a.txt"},
                                     "missing.cpr",
                                     "die Schlüsseldatei gibt es nicht"},
                      KeyFailureCase{"KeyFileIsAFolder", {"encrypt", "-k", ".", "a.txt"}, ".", ""},
                      // An encrypted key is never read from drive A.
                      KeyFailureCase{"EncryptedKeyOnDriveA",
                                     {"encrypt", "-k", "A:key.cpr", "a.txt"},
                                     "A:key.cpr",
                                     kDriveRuleLine},
                      KeyFailureCase{"DecryptWithKeyOnDriveA",
                                     {"decrypt", "-k", "A:key.cpr", "a.txt"},
                                     "A:key.cpr",
                                     kDriveRuleLine}),
    [](const ::testing::TestParamInfo<KeyFailureCase>& info) {
        return std::string(info.param.name);
    });

// Ctrl-C in the middle of a large file: the file stays as it was, no new file is left, and
// the program ends by the signal.
TEST_F(CliTest, InterruptLeavesTheFileAsItWas) {
    GenerateKey("key.cpr");
    Bytes big(96u << 20);
    std::uint32_t x = 12345;
    for (auto& b : big) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    Write("big.bin", big);
    const auto before = Listing();

    const pid_t pid = Start({"encrypt", "-k", "key.cpr", "big.bin"});
    // The run has begun once it holds its lock on the source (its new file has no name).
    // Read-only: a program that has the file open for writing is refused.
    const int probe = ::open(PathOf("big.bin").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    bool started = false;
    for (int i = 0; i < 20000 && !started; ++i) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        started = ::fcntl(probe, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
        if (!started) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::close(probe);
    ASSERT_TRUE(started);
    ::kill(pid, SIGINT);
    const Result r = Finish(pid);

    EXPECT_TRUE(EndedBySignal(r.status, SIGINT)) << r.status;
    ExpectOneErrorLine(r, "big.bin", "abgebrochen");
    EXPECT_EQ(Listing(), before);
    EXPECT_TRUE(Read("big.bin") == big);
}

// A file with a 36-byte header decrypted without --key-version: the header's length is read
// from the file. A --key-version that contradicts the file is refused and names the fitting
// one; the file keeps its bytes.
TEST_F(CliTest, DecryptTakesTheHeaderLengthFromTheFile) {
    GenerateKey("KEY20261215.cpr");
    struct Case {
        const char* written;               // --key-version of the encryption
        std::vector<std::string> decrypt;  // the options of the decryption
        const char* refusal;               // nullptr: decrypted
    };
    const Case cases[] = {
        {"111", {}, nullptr},
        {"120", {"--no-extended"}, nullptr},
        {"100", {"--key-version", "120"}, "passend: --key-version 100"},
        {"111", {"--key-version", "100"}, "passend: --key-version 111 oder 120"},
        {"120", {"--key-version", "111"}, nullptr},
        {"100", {"--key-version", "100"}, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.written) + (k.decrypt.empty() ? "" : " " + k.decrypt.back()));
        const Bytes plain = KnownTypeFile("txt");
        Write("a.txt", plain);
        ASSERT_EQ(
            Run({"encrypt", "-k", "KEY20261215.cpr", "--key-version", k.written, "a.txt"}).status,
            0);
        const Bytes encrypted = Read("a.txt");
        std::vector<std::string> args = {"decrypt", "-k", "KEY20261215.cpr"};
        args.insert(args.end(), k.decrypt.begin(), k.decrypt.end());
        args.push_back("a.txt");
        const Result r = Run(args);
        if (k.refusal) {
            EXPECT_EQ(r.status, 1);
            ExpectOneErrorLine(r, "a.txt", k.refusal);
            EXPECT_EQ(Read("a.txt"), encrypted);
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(Read("a.txt"), plain);
        }
    }
}

// decrypt -K takes the run's key version from the header it reads, but a --key-version the
// user gave that does not write that header is refused as with -k; the file keeps its bytes.
TEST_F(CliTest, DecryptWithAKeyFolderRefusesAGivenKeyVersionOfTheOtherHeader) {
    fs::create_directory(PathOf("keys"));
    GenerateKey("keys/KEY20261215.cpr");
    Write("a.txt", KnownTypeFile("txt"));
    ASSERT_EQ(
        Run({"encrypt", "-k", "keys/KEY20261215.cpr", "--key-version", "111", "a.txt"}).status, 0);
    const Bytes encrypted = Read("a.txt");
    const Result r = Run({"decrypt", "-K", "keys", "--key-version", "100", "a.txt"});
    EXPECT_EQ(r.status, 1);
    // The last line (a build without libmagic says so first).
    const auto lines = Lines(r.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("tresolin-cli: a.txt: ", 0), 0u) << r.err;
    EXPECT_NE(lines.back().find("passend: --key-version 111 oder 120"), std::string::npos) << r.err;
    EXPECT_EQ(Read("a.txt"), encrypted);
}

// A key file read with the other storage-key setting, or a file that is no key, gives a key of
// noise: refused before any file is touched (--unchecked-key goes on). A wrong key that is a
// real key is caught by --check when the result is no known file type.
TEST_F(CliTest, AKeyOfNoiseOrAWrongKeyIsRefused) {
    GenerateKey("key.cpr");
    GenerateKey("other.cpr");
    Write("plain.cpr", PlainKeyFile(5));
    Write("noise.cpr", RandomBytes(kKeyFileSize, 6));
    const Bytes plain = KnownTypeFile("pdf");
    struct Case {
        const char* encryptKey;
        std::vector<std::string> decrypt;
        const char* refusal;  // nullptr: decrypted
    };
    const Case cases[] = {
        {"key.cpr", {"-k", "key.cpr", "--plain-key"}, "enthält keinen erzeugten Schlüssel"},
        {"plain.cpr", {"--plain-key", "-k", "plain.cpr"}, nullptr},
        {"plain.cpr", {"-k", "plain.cpr"}, "enthält keinen erzeugten Schlüssel"},
        {"key.cpr", {"-k", "noise.cpr"}, "enthält keinen erzeugten Schlüssel"},
        {"key.cpr", {"-k", "other.cpr", "--check"}, "--check"},
        {"key.cpr", {"-k", "key.cpr", "--check"}, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.decrypt[1] + " " + k.decrypt.back());
        if (k.decrypt.back() == "--check" && WindowsProgram()) continue;  // no libmagic there
        Write("a.pdf", plain);
        std::vector<std::string> encrypt = {"encrypt", "-k", k.encryptKey, "a.pdf"};
        if (std::string(k.encryptKey) == "plain.cpr")
            encrypt.insert(encrypt.begin() + 1, "--plain-key");
        ASSERT_EQ(Run(encrypt).status, 0);
        const Bytes encrypted = Read("a.pdf");
        std::vector<std::string> args = {"decrypt"};
        args.insert(args.end(), k.decrypt.begin(), k.decrypt.end());
        args.push_back("a.pdf");
        const Result r = Run(args);
        if (k.refusal) {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(k.refusal), std::string::npos) << r.err;
            EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
            EXPECT_EQ(Read("a.pdf"), encrypted);
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(Read("a.pdf"), plain);
        }
    }
    // Told to go on, the tool does what it was told.
    Write("a.pdf", plain);
    ASSERT_EQ(Run({"encrypt", "-k", "key.cpr", "a.pdf"}).status, 0);
    const Result r = Run({"decrypt", "-k", "key.cpr", "--plain-key", "--unchecked-key", "a.pdf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(Read("a.pdf"), plain);
}

// Everything in the work folder, links and special files included, with the bytes of the
// regular files: what a refused call must leave exactly as it was.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path& path = it->path();
        const std::string name = fs::relative(path, root).string();
        const fs::file_status status = fs::symlink_status(path);
        if (fs::is_symlink(status)) {
            entries[name] = "link to " + fs::read_symlink(path).string();
        } else if (fs::is_regular_file(status)) {
            entries[name] = ReadText(path);
        } else if (fs::is_directory(status)) {
            entries[name] = "folder";
        } else {
            entries[name] = "special";
        }
    }
    return entries;
}

struct RefusalCase {
    const char* name;
    std::vector<std::string> args;
    const char* reportedName;
    const char* message;
    // Where names ignore letter case (Windows) the file is there under the name given.
    const char* reportedNameIgnoringCase = nullptr;
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusalTest : public CliTest, public ::testing::WithParamInterface<RefusalCase> {
protected:
    // key.cpr, plain.txt, enc.txt (version 100), dated.txt (version 111), a hard link and a
    // case variant of the key, key files of the wrong size, a storage key of our own, a
    // folder, and files in the way of outputs.
    void MakeFiles() {
        GenerateKey("key.cpr");
        Write("plain.txt", RandomBytes(3000, 31));
        Write("enc.txt", RandomBytes(3000, 32));
        Write("dated.txt", RandomBytes(3000, 33));
        ASSERT_EQ(Run({"encrypt", "-k", "key.cpr", "enc.txt"}).status, 0);
        ASSERT_EQ(Run({"encrypt", "-k", "key.cpr", "--key-version", "111", "dated.txt"}).status, 0);
        fs::create_hard_link(PathOf("key.cpr"), PathOf("key-link.cpr"));
        Write("empty.cpr", {});
        const Bytes key = Read("key.cpr");
        Write("short.cpr", Bytes(key.begin(), key.begin() + 40000));
        Bytes longer = key;
        longer.push_back(0);
        Write("long.cpr", longer);
        Write("own-storage.key", RandomBytes(1028, 34));
        Write("UPPER.CPR", RandomBytes(99, 35));
        Write("taken.txt", RandomBytes(77, 36));
        fs::create_directory(PathOf("folder"));
    }
};

TEST_P(RefusalTest, OneLineAndEveryFileAsItWas) {
    const RefusalCase& c = GetParam();
    MakeFiles();
    const auto before = Snapshot(work_);

    const Result r = Run(c.args);

    EXPECT_EQ(r.status, 1);
    const bool ignoringCase = WindowsProgram() && c.reportedNameIgnoringCase != nullptr;
    ExpectOneErrorLine(r, ignoringCase ? c.reportedNameIgnoringCase : c.reportedName, c.message);
    EXPECT_TRUE(r.out.empty()) << r.out.size() << " bytes on stdout";
    EXPECT_TRUE(Snapshot(work_) == before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    ::testing::Values(
        RefusalCase{"EncryptTwice",
                    {"encrypt", "-k", "key.cpr", "enc.txt"},
                    "enc.txt",
                    "ist schon verschlüsselt (probe: "},
        RefusalCase{"EncryptTwiceToStdout",
                    {"encrypt", "-k", "key.cpr", "--stdout", "enc.txt"},
                    "enc.txt",
                    "--again verschlüsselt sie noch einmal"},
        RefusalCase{"DecryptShortHeaderAsVersion130",
                    {"decrypt", "-k", "key.cpr", "--key-version", "130", "enc.txt"},
                    "enc.txt",
                    "passend: --key-version 100)"},
        RefusalCase{"DecryptDatedHeaderAsVersion130",
                    {"decrypt", "-k", "key.cpr", "--key-version", "130", "dated.txt"},
                    "dated.txt",
                    "passend: --key-version 111 oder 120)"},
        RefusalCase{
            "DecryptHeaderAsVersion130ToOutput",
            {"decrypt", "-k", "key.cpr", "--key-version", "130", "-o", "new.txt", "enc.txt"},
            "enc.txt",
            "passt nicht zu --key-version 130"},
        RefusalCase{"KeyFileByHardLink",
                    {"encrypt", "-k", "key.cpr", "key-link.cpr"},
                    "key-link.cpr",
                    "ist die Schlüsseldatei"},
        RefusalCase{"KeyFileByOtherCase",
                    {"encrypt", "-k", "KEY.CPR", "key.cpr"},
                    "key.cpr",
                    "ist die Schlüsseldatei"},
        RefusalCase{"StorageKey",
                    // key.cpr was saved under the default storage key: read under this one it is
                    // noise, which only --unchecked-key accepts.
                    {"encrypt", "--storage-key", "own-storage.key", "--unchecked-key", "-k",
                     "key.cpr", "own-storage.key"},
                    "own-storage.key",
                    "ist der Speicherschlüssel"},
        RefusalCase{"EmptyKeyFile",
                    {"encrypt", "-k", "empty.cpr", "plain.txt"},
                    "empty.cpr",
                    "keine vollständige Schlüsseldatei (0 Bytes statt 65540, leer)"},
        RefusalCase{"CutKeyFile",
                    {"decrypt", "-k", "short.cpr", "enc.txt"},
                    "short.cpr",
                    "keine vollständige Schlüsseldatei (40000 Bytes statt 65540)"},
        RefusalCase{"LongKeyFile",
                    {"encrypt", "-k", "long.cpr", "--stdout", "plain.txt"},
                    "long.cpr",
                    "65541 Bytes statt 65540"},
        RefusalCase{"GenkeyOverOtherCase",
                    {"genkey", "upper.cpr"},
                    "UPPER.CPR",
                    "existiert bereits",
                    "upper.cpr"},
        RefusalCase{"CopykeyOverOtherCase",
                    {"copykey", "key.cpr", "Upper.Cpr"},
                    "UPPER.CPR",
                    "existiert bereits; nichts geschrieben (--force ersetzt sie)",
                    "Upper.Cpr"},
        RefusalCase{"OutputExists",
                    {"decrypt", "-k", "key.cpr", "-o", "taken.txt", "enc.txt"},
                    "enc.txt",
                    "-o taken.txt: die Datei existiert bereits"},
        // A name ending in a slash names a folder, also one that does not exist yet.
        RefusalCase{"OutputIsAFolderBySlash",
                    {"decrypt", "-k", "key.cpr", "-o", "folder/", "enc.txt"},
                    "enc.txt",
                    "-o folder/: ist ein Ordner, keine Datei; nichts geschrieben"},
        RefusalCase{"OutputIsAMissingFolderBySlash",
                    {"encrypt", "-k", "key.cpr", "-o", "new-folder/", "plain.txt"},
                    "plain.txt",
                    "-o new-folder/: ist ein Ordner, keine Datei; nichts geschrieben"},
        RefusalCase{"OutputIsTheFile",
                    {"decrypt", "-k", "key.cpr", "--force", "-o", "./enc.txt", "enc.txt"},
                    "enc.txt",
                    "ist die DATEI selbst"},
        RefusalCase{"OutputIsTheKeyFile",
                    {"encrypt", "-k", "key.cpr", "--force", "-o", "key-link.cpr", "plain.txt"},
                    "plain.txt",
                    "ist ein Schlüssel dieses Aufrufs"},
        RefusalCase{"PlainFileToStdout",
                    {"decrypt", "-k", "key.cpr", "--stdout", "plain.txt"},
                    "plain.txt",
                    "Keine verschlüsselte Datei"},
        RefusalCase{"FolderWithoutRecursive",
                    {"encrypt", "-k", "key.cpr", "folder"},
                    "folder",
                    "-r bearbeitet ganze Ordner"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// --again encrypts once more on purpose; two decryptions give the plain bytes back.
TEST_F(CliTest, AgainEncryptsAnEncryptedFileOnceMore) {
    GenerateKey("key.cpr");
    const Bytes plain = RandomBytes(5000, 37);
    Write("a.txt", plain);
    ASSERT_EQ(Run({"encrypt", "-k", "key.cpr", "a.txt"}).status, 0);
    const Bytes once = Read("a.txt");
    const Result r = Run({"encrypt", "-k", "key.cpr", "--again", "a.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("a.txt").size(), 12 + BodySize(once.size(), true));
    ASSERT_EQ(Run({"decrypt", "-k", "key.cpr", "a.txt"}).status, 0);
    EXPECT_EQ(Read("a.txt"), once);
    ASSERT_EQ(Run({"decrypt", "-k", "key.cpr", "a.txt"}).status, 0);
    EXPECT_EQ(Read("a.txt"), plain);
}

// One file by several names in one call, alone or among others, is worked on once.
TEST_F(CliTest, OneFileNamedSeveralTimesIsWorkedOnOnce) {
    GenerateKey("key.cpr");
    const Bytes plain = RandomBytes(4000, 38);
    Write("a.txt", plain);
    fs::create_symlink("a.txt", PathOf("link.txt"));
    for (const std::vector<std::string>& names :
         {std::vector<std::string>{"a.txt", "./a.txt", "link.txt"},
          std::vector<std::string>{"a.txt", "key.cpr", "link.txt", "a.txt"}}) {
        std::vector<std::string> args = {"encrypt", "-k", "key.cpr"};
        args.insert(args.end(), names.begin(), names.end());
        Run(args);
        const Bytes encrypted = Read("a.txt");
        ASSERT_EQ(encrypted.size(), 12 + BodySize(plain.size(), true)) << names.size();
        ASSERT_EQ(Run({"decrypt", "-k", "key.cpr", "link.txt"}).status, 0);
        EXPECT_EQ(Read("a.txt"), plain);
    }
}

TEST_F(CliTest, RecursiveWalksSortedAndSkipsWhatIsNotAUsersFile) {
    fs::create_directory(PathOf("tree"));
    GenerateKey("tree/key.cpr");
    const std::map<std::string, Bytes> plain = {
        {"tree/b.txt", RandomBytes(100, 43)},
        {"tree/a/z.txt", RandomBytes(70000, 44)},
        {"tree/a/y/x.txt", RandomBytes(5, 45)},
        {"tree/C.txt", RandomBytes(0, 46)},
    };
    for (const auto& [name, bytes] : plain) {
        fs::create_directories(PathOf(name).parent_path());
        Write(name, bytes);
    }
    // Outside the tree, reached only through a link to its folder.
    fs::create_directory(PathOf("elsewhere"));
    Write("elsewhere/keep.txt", RandomBytes(300, 47));
    fs::create_directory_symlink("../../elsewhere", PathOf("tree/a/linked"));
    fs::create_directory_symlink("../elsewhere", PathOf("tree/linked-too"));
    // Links to a file outside the tree, absolute (as in a copy of /usr/share/locale, whose
    // locale.alias leads to /etc) and relative: the walk must not change what nobody named.
    // Wine shows a POSIX link to a file as that file, with no reparse point to tell it by, so
    // the Windows program is not asked this here.
    if (!WindowsProgram()) {
        fs::create_symlink(PathOf("elsewhere/keep.txt"), PathOf("tree/a/abs.txt"));
        fs::create_symlink("../elsewhere/keep.txt", PathOf("tree/rel.txt"));
    }
    ASSERT_EQ(::mkfifo(PathOf("tree/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(PathOf("tree/a/fifo").c_str(), 0600), 0);
    fs::copy_file(fs::path(TRESOLIN_CLI_BINARY).parent_path() / "storage.key",
                  PathOf("tree/storage.key"));
    const Bytes key = Read("tree/key.cpr");
    const Bytes storageKey = Read("tree/storage.key");

    const Result r = Run(
        {"encrypt", "-r", "-v", "-k", "tree/key.cpr", "--storage-key", "tree/storage.key", "tree"});

    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::pair<std::string, std::string>> expected = {
        {"tree/a/linked", "übersprungen: Verknüpfung auf einen Ordner; dazu 1 weitere dieser Art"},
        {"tree/a/abs.txt",
         "übersprungen: Verknüpfung auf eine Datei außerhalb des Ordners; dazu 1 weitere dieser "
         "Art"},
        {"tree/a/fifo",
         "übersprungen: keine gewöhnliche Datei (Gerät, FIFO oder Socket); dazu 1 weitere dieser "
         "Art"},
        {"tree/key.cpr", "übersprungen: die Schlüsseldatei"},
        {"tree/storage.key", "übersprungen: der Speicherschlüssel"},
        // Sorted by name in each folder, capitals first.
        {"tree/C.txt", "verschlüsselt"},
        {"tree/a/y/x.txt", "verschlüsselt"},
        {"tree/a/z.txt", "verschlüsselt"},
        {"tree/b.txt", "verschlüsselt"},
    };
    // The Windows program is not given links to files (above); a FIFO, which Wine shows as a
    // pipe, is skipped as elsewhere.
    if (WindowsProgram()) expected.erase(expected.begin() + 1);
    std::vector<std::string> lines;
    for (const auto& [name, text] : expected) {
        lines.push_back("tresolin-cli: " + ProgramPath(name) + ": " + text);
    }
    EXPECT_EQ(Lines(r.err), lines);
    for (const auto& [name, bytes] : plain) {
        EXPECT_EQ(Read(name).size(), 12 + BodySize(bytes.size(), true)) << name;
    }
    EXPECT_EQ(Read("elsewhere/keep.txt"), RandomBytes(300, 47));
    EXPECT_EQ(Read("tree/key.cpr"), key);
    EXPECT_EQ(Read("tree/storage.key"), storageKey);
    EXPECT_TRUE(fs::is_fifo(PathOf("tree/fifo")));
    EXPECT_TRUE(fs::is_symlink(PathOf("tree/a/linked")));
    if (!WindowsProgram()) {
        EXPECT_TRUE(fs::is_symlink(PathOf("tree/a/abs.txt")));
    }

    // Without -v the skipped kinds are not mentioned.
    const Result back =
        Run({"decrypt", "-r", "-k", "tree/key.cpr", "--storage-key", "tree/storage.key", "tree"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(back.err.empty()) << back.err;
    for (const auto& [name, bytes] : plain) EXPECT_EQ(Read(name), bytes) << name;
}

// On a terminal a call with many files says which file of how many it is at.
TEST_F(CliTest, ProgressCountsFilesOnATerminal) {
    GenerateKey("key.cpr");
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) Write(name, RandomBytes(1000, 48));

    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::chdir(work_.c_str()) != 0) ::_exit(126);
        ::setenv("LC_ALL", "de_DE.UTF-8", 1);
        ::execl(TRESOLIN_CLI_BINARY, TRESOLIN_CLI_BINARY, "encrypt", "-k", "key.cpr", "a.txt",
                "b.txt", "c.txt", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string shown;
    char buffer[4096];
    for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, n);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(terminal);

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    for (const char* count : {"Datei 1 von 3", "Datei 2 von 3", "Datei 3 von 3"}) {
        EXPECT_NE(shown.find(count), std::string::npos) << shown;
    }
    // The line is taken off the terminal at the end.
    EXPECT_TRUE(shown.ends_with("\r\033[K")) << shown;
}

// A path longer than the terminal is wide would wrap, and every redraw would start a new
// screen line: on a terminal of 40 columns each progress line stays within it, the path
// shortened in its middle and the percentage whole.
TEST_F(CliTest, ProgressLineFitsANarrowTerminal) {
    GenerateKey("key.cpr");
    const std::string folder = "ein-ordner-mit-einem-langen-namen/und-noch-einer-darunter";
    fs::create_directories(PathOf(folder));
    const std::string name = folder + "/grosse-datei.bin";
    Write(name, RandomBytes(33 * 1024 * 1024, 49));  // large enough for a progress line

    const TerminalResult r = RunOnTerminal({"encrypt", "-k", "key.cpr", name}, 40, false);
    EXPECT_EQ(r.status, 0) << r.shown;
    const std::string& shown = r.shown;

    // What each redraw puts on the screen, without the erasing sequence.
    std::vector<std::string> drawn;
    std::string piece;
    for (const char c : shown + '\r') {
        if (c != '\r' && c != '\n') {
            piece += c;
            continue;
        }
        if (const auto at = piece.find("\033[K"); at != std::string::npos) piece.erase(at, 3);
        if (!piece.empty()) drawn.push_back(piece);
        piece.clear();
    }
    const std::string ellipsis = "\xe2\x80\xa6";
    std::size_t progressLines = 0;
    for (const std::string& line : drawn) {
        // Columns: every character here is one wide; continuation bytes take none.
        const auto columns =
            std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; });
        EXPECT_LT(columns, 40) << line;
        if (!line.ends_with(" %")) continue;
        ++progressLines;
        const auto cut = line.find(ellipsis);
        ASSERT_NE(cut, std::string::npos) << line;
        ASSERT_EQ(line.rfind("tresolin-cli: ", 0), 0u) << line;
        const std::string start = line.substr(14, cut - 14);
        const std::string rest = line.substr(cut + ellipsis.size());
        const std::string end = rest.substr(0, rest.rfind(": "));
        EXPECT_FALSE(start.empty() || end.empty()) << line;
        EXPECT_EQ(name.rfind(start, 0), 0u) << line;
        EXPECT_TRUE(name.ends_with(end)) << line;
    }
    EXPECT_GT(progressLines, 0u) << shown;
}

// The last step of a run fails (here in a folder that takes new entries but lets none go):
// the line gives the system's reason after the component's own words.
TEST_F(CliTest, FailedLastStepNamesTheSystemsReason) {
    GenerateKey("key.cpr");
    fs::create_directory(PathOf("append-only"));
    const Bytes plain = RandomBytes(3000, 52);
    Write("append-only/a.txt", plain);
    const std::string folder = PathOf("append-only").string();
    if (std::system(("chattr +a " + folder + " 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "the file system takes no append-only flag";
    }
    const Result r = Run({"encrypt", "-k", "key.cpr", "append-only/a.txt"});
    ASSERT_EQ(std::system(("chattr -a " + folder).c_str()), 0);

    EXPECT_EQ(r.status, 1);
    ExpectOneErrorLine(r, "append-only/a.txt",
                       "ACHTUNG ein IO-Fehler wurde verursacht! Fehler beim schließen oder "
                       "umbennenen der neuen verschlüsselten Originaldatei.");
    EXPECT_NE(r.err.find("Grund: "), std::string::npos) << r.err;
    // Windows calls every refused rename a denied access.
    const char* reason = WindowsProgram() ? "Keine Berechtigung" : "Vorgang nicht zulässig";
    EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    EXPECT_EQ(Read("append-only/a.txt"), plain);
}

// A file that cannot be opened to be replaced (immutable here) but is of the wrong kind for
// the run anyway is refused as that, as a writable one is, not as a denied open.
TEST_F(CliTest, AnUnwritableFileOfTheWrongKindIsRefusedAsThat) {
    GenerateKey("key.cpr");
    Write("e.txt", RandomBytes(3000, 53));
    ASSERT_EQ(Run({"encrypt", "-k", "key.cpr", "e.txt"}).status, 0);
    const Bytes encrypted = Read("e.txt");
    const Bytes plain = RandomBytes(3000, 54);
    Write("p.txt", plain);
    const std::string files = PathOf("e.txt").string() + " " + PathOf("p.txt").string();
    if (std::system(("chattr +i " + files + " 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "the file system takes no immutable flag";
    }
    const Result again = Run({"encrypt", "-k", "key.cpr", "e.txt"});
    const Result plainOne = Run({"decrypt", "-k", "key.cpr", "p.txt"});
    const Result denied = Run({"encrypt", "-k", "key.cpr", "p.txt"});
    ASSERT_EQ(std::system(("chattr -i " + files).c_str()), 0);

    EXPECT_EQ(again.status, 1);
    ExpectOneErrorLine(again, "e.txt", "ist schon verschlüsselt");
    EXPECT_EQ(plainOne.status, 1);
    ExpectOneErrorLine(plainOne, "p.txt", "Keine verschlüsselte Datei");
    // Of the right kind, the open's own reason stands.
    EXPECT_EQ(denied.status, 1);
    EXPECT_EQ(denied.err.find("schon verschlüsselt"), std::string::npos) << denied.err;
    EXPECT_EQ(Read("e.txt"), encrypted);
    EXPECT_EQ(Read("p.txt"), plain);
}

using tresolin::testing::ExFatVolume;

class ExFatTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        volume_.emplace(base_.string());
        if (!volume_->Mounted()) GTEST_SKIP() << volume_->Why();
        work_ = volume_->Path();
    }
    void TearDown() override {
        volume_.reset();
        CliTest::TearDown();
    }
    std::optional<ExFatVolume> volume_;
};

// exFAT has no unnamed files: a run killed while it writes leaves its new file, marked and
// named after its target. The next run in the folder removes it, says so with -v, and leaves
// the source as it was; nothing but the sources remains.
TEST_F(ExFatTest, ARunAfterAKilledOneRemovesWhatItLeft) {
    if (WindowsProgram()) GTEST_SKIP() << "a FUSE volume of this machine";
    GenerateKey("key.cpr");
    const Bytes plain = RandomBytes(4 << 20, 60);
    Write("gross.bin", plain);
    Write("klein.txt", RandomBytes(3000, 61));
    const fs::path left = PathOf(".~tresolin.gross.bin.TMP");
    const pid_t run = Start({"encrypt", "-q", "-k", "key.cpr", "gross.bin"});
    bool seen = false;
    for (int i = 0; i < 20000 && !seen; ++i) {
        seen = fs::exists(left);
        if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ::kill(run, SIGKILL);
    const Result killed = Finish(run);
    ASSERT_TRUE(seen) << "the run's new file never showed; ended with " << killed.status;
    ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
    ASSERT_TRUE(fs::exists(left));
    EXPECT_EQ(Read("gross.bin"), plain);

    const Result next = Run({"encrypt", "-v", "-k", "key.cpr", "klein.txt"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_NE(next.err.find(".~tresolin.gross.bin.TMP: "), std::string::npos) << next.err;
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(work_)) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"gross.bin", "key.cpr", "klein.txt"}));
    EXPECT_EQ(Read("gross.bin"), plain);
}

TEST_F(ExFatTest, OtherLetterCaseNamesTheSameFile) {
    GenerateKey("key.cpr");
    const Bytes key = Read("key.cpr");
    const Bytes plain = RandomBytes(20000, 50);
    Write("Brief.txt", plain);
    fs::create_directories(PathOf("tree/sub"));
    Write("tree/sub/a.txt", RandomBytes(100, 51));
    fs::copy_file(PathOf("key.cpr"), PathOf("tree/Key.cpr"));
    const Bytes treeKey = Read("tree/Key.cpr");

    struct Case {
        std::vector<std::string> args;
        const char* reportedName;
        const char* message;
    };
    const std::vector<Case> refused = {
        {{"encrypt", "-k", "KEY.CPR", "Key.cpr"}, "Key.cpr", "ist die Schlüsseldatei"},
        {{"decrypt", "-k", "key.cpr", "--force", "-o", "BRIEF.TXT", "Brief.txt"},
         "Brief.txt",
         "ist die DATEI selbst"},
        {{"encrypt", "-k", "key.cpr", "--force", "-o", "KEY.cpr", "Brief.txt"},
         "Brief.txt",
         "ist ein Schlüssel dieses Aufrufs"},
        {{"genkey", "KEY.cpr"}, "KEY.cpr", "existiert bereits"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.args.back());
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, 1);
        ExpectOneErrorLine(r, c.reportedName, c.message);
        EXPECT_EQ(Read("key.cpr"), key);
        EXPECT_EQ(Read("Brief.txt"), plain);
    }

    // Three spellings of one file: encrypted once, so one decryption gives it back.
    Result r = Run({"encrypt", "-k", "key.cpr", "Brief.txt", "BRIEF.TXT", "./brief.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("Brief.txt").size(), 12 + BodySize(plain.size(), true));
    ASSERT_EQ(Run({"decrypt", "-k", "key.cpr", "Brief.txt"}).status, 0);
    EXPECT_EQ(Read("Brief.txt"), plain);

    // Named in other letter case, the file keeps its stored spelling; so does a target of -o.
    ASSERT_EQ(Run({"encrypt", "-k", "key.cpr", "BRIEF.TXT"}).status, 0);
    ASSERT_EQ(Run({"decrypt", "-k", "key.cpr", "brief.txt"}).status, 0);
    EXPECT_EQ(Read("Brief.txt"), plain);
    ASSERT_EQ(
        Run({"encrypt", "-k", "key.cpr", "--force", "-o", "kopie.TXT", "tree/sub/a.txt"}).status,
        0);
    ASSERT_EQ(Run({"encrypt", "-k", "key.cpr", "--force", "-o", "KOPIE.txt", "Brief.txt"}).status,
              0);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(work_)) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"Brief.txt", "key.cpr", "kopie.TXT", "tree"}));

    // The key file inside a walked folder, named in other case.
    r = Run({"encrypt", "-r", "-v", "-k", "TREE/KEY.CPR", "tree"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.err), (std::vector<std::string>{
                                "tresolin-cli: tree/Key.cpr: übersprungen: die Schlüsseldatei",
                                "tresolin-cli: tree/sub/a.txt: verschlüsselt"}));
    EXPECT_EQ(Read("tree/Key.cpr"), treeKey);
}

}  // namespace
