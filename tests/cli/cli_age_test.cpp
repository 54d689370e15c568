// age files made and opened by tresolin-cli, black-box: age-keygen, encrypt and decrypt with
// --stdout, -o and -, against Debian's age and age-keygen both ways (those run on this machine
// also when the program under test is the Windows build), damaged files that release nothing
// unauthenticated, probe's code 5, and the wrong calls.

#include "AgeCliFixture.h"

namespace cli_test {
namespace {

// Runs the program with real arguments and judges it by exit status, error text, output bytes and
// the folder's listing. Tests that compare with age begin with REQUIRE_AGE; there one side makes a
// file and the other opens it, so a mistake shared by the program's own two directions cannot
// hide. The rest build their input with the program itself. Refusals mostly run through tables:
// the folder and the target are read first, the call is made, then both are compared again. Exit
// status 1 means that a file or key was refused, 2 that the call itself was wrong.
TEST_F(AgeCliTest, KeygenWritesAnOwnerOnlyIdentityOnceAndNamesItsPublicKey) {
    const Result r = Run({"age-keygen", "-o", "key.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(UnixLineEnds(ReadText(PathOf("key.txt"))));
    ASSERT_EQ(lines.size(), 3u);
    // The date changes from run to run, so no more than its century is compared.
    EXPECT_EQ(lines[0].rfind("# created: 20", 0), 0u) << lines[0];
    ASSERT_EQ(lines[1].rfind("# public key: age1", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("AGE-SECRET-KEY-1", 0), 0u);
    // What follows the label is the key itself. The label has 14 characters, which is the 14 used
    // for the run to standard output further down.
    const std::string publicKey = lines[1].substr(std::string("# public key: ").size());
    EXPECT_EQ(r.err, "Public key: " + publicKey + "\n");
    EXPECT_TRUE(r.out.empty());
    if (!WindowsProgram()) {
        // The mask keeps the nine rwx bits, and they must come to exactly 0600: the owner reads
        // and writes, nobody else has a right.
        EXPECT_EQ(fs::status(PathOf("key.txt")).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    // Works the public key out again from the written file, so the comment line in it and its
    // secret key are shown to belong together.
    const Result y = Run({"age-keygen", "-y", "key.txt"});
    ASSERT_EQ(y.status, 0) << y.err;
    EXPECT_EQ(y.out, publicKey + "\n");

    // Never over an existing file: the identity there may be the only key to some files.
    const Bytes before = Read("key.txt");
    Write("other.txt", {'x'});
    // One target is an identity and the other a file of a single byte, so the refusal cannot
    // depend on what the existing file holds.
    for (const std::string target : {"key.txt", "other.txt"}) {
        const Result again = Run({"age-keygen", "-o", target});
        EXPECT_EQ(again.status, 1) << target;
        ExpectOneErrorLine(again, target, "gibt es schon");
    }
    EXPECT_EQ(Read("key.txt"), before);
    EXPECT_EQ(Read("other.txt"), Bytes{'x'});
    EXPECT_EQ(Listing(), (std::set<std::string>{"key.txt", "other.txt"}));

    // Without -o the identity goes to standard output, its public key to standard error.
    const Result toOut = Run({"age-keygen"});
    ASSERT_EQ(toOut.status, 0) << toOut.err;
    const auto outLines = Lines(toOut.out);
    ASSERT_EQ(outLines.size(), 3u);
    EXPECT_EQ(toOut.err, "Public key: " + outLines[1].substr(14) + "\n");
    // A second run must draw a new secret; equal lines would mean that two users got the same key.
    EXPECT_NE(outLines[2], lines[2]);
}

TEST_F(AgeCliTest, OurFilesOpenInAgeBinaryAndArmouredWithOurIdentities) {
    REQUIRE_AGE();
    const std::string ours = OurIdentity("ours.txt");
    const std::string theirs = AgesIdentity("theirs.txt");
    for (const bool armor : {false, true}) {
        // Zero bytes, one byte, one full chunk and one byte beyond it are where the handling of
        // the final chunk could go wrong; 200000 bytes run over several chunks.
        for (const std::size_t size :
             {std::size_t{0}, std::size_t{1}, kChunk, kChunk + 1, std::size_t{200000}}) {
            SCOPED_TRACE(std::to_string(size) + (armor ? " armoured" : ""));
            const Bytes plain = RandomBytes(size, static_cast<unsigned>(size) + 7);
            Write("plain", plain);
            // The program refuses an -o name that exists unless --force is given, so the file of
            // the round before has to go.
            fs::remove(PathOf("file.age"));
            std::vector<std::string> args = {"encrypt", "--recipient", ours,      "--recipient",
                                             theirs,    "-o",          "file.age"};
            if (armor) args.push_back("--armor");
            args.push_back("plain");
            const Result r = Run(args);
            ASSERT_EQ(r.status, 0) << r.err;
            // Searching backwards from position 0 can match only at the start, so this asks
            // whether the file begins with the text, without looking through the rest.
            EXPECT_EQ(ReadText(PathOf("file.age"))
                          .rfind(armor ? "-----BEGIN AGE ENCRYPTED FILE-----\n"
                                       : "age-encryption.org/v1\n",
                                 0),
                      0u);
            // The file was made for both recipients in one call, and either identity has to open
            // it without the other.
            for (const std::string identity : {"ours.txt", "theirs.txt"}) {
                fs::remove(PathOf("out"));
                ASSERT_EQ(Shell("age -d -i " + identity + " file.age > out"), 0) << identity;
                EXPECT_EQ(Read("out"), plain) << identity;
            }
        }
    }
    // --stdout and a recipients file give a file age opens too.
    Write("plain", RandomBytes(100000, 3));
    // The recipients file holds the public key of theirs.txt alone, so opening s.age with that
    // identity shows that the file was read and used.
    ASSERT_EQ(Shell("age-keygen -y theirs.txt > recipients"), 0);
    ASSERT_EQ(Shell(Program() + " encrypt --recipients-file recipients --stdout plain > s.age"), 0);
    ASSERT_EQ(Shell("age -d -i theirs.txt -o out s.age"), 0);
    EXPECT_EQ(Read("out"), Read("plain"));
}

TEST_F(AgeCliTest, AgesFilesOpenHereBinaryAndArmouredAlsoFromStandardInput) {
    REQUIRE_AGE();
    const std::string ours = OurIdentity("ours.txt");
    const std::string theirs = AgesIdentity("theirs.txt");
    for (const bool armor : {false, true}) {
        // At 2 * kChunk the plaintext ends on a chunk border, so the final chunk is a full one; at
        // kChunk - 1 it is one byte short of full.
        for (const std::size_t size :
             {std::size_t{0}, kChunk - 1, 2 * kChunk, std::size_t{150001}}) {
            SCOPED_TRACE(std::to_string(size) + (armor ? " armoured" : ""));
            Write("plain", RandomBytes(size, static_cast<unsigned>(size) + 11));
            ASSERT_EQ(Shell(std::string("age") + (armor ? " -a" : "") + " -r " + ours + " -r " +
                            theirs + " -o file.age plain"),
                      0);
            for (const std::string identity : {"ours.txt", "theirs.txt"}) {
                fs::remove(PathOf("out"));
                const Result r = Run({"decrypt", "--identity", identity, "-o", "out", "file.age"});
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(Read("out"), Read("plain"));
            }
            // Both identities fit this file. Giving them together checks that a second match does
            // no harm, and the raw bytes of standard output are compared, not text.
            const Result s = Run({"decrypt", "--identity", "ours.txt", "--identity", "theirs.txt",
                                  "--stdout", "file.age"});
            ASSERT_EQ(s.status, 0) << s.err;
            EXPECT_EQ(RawOut(), Read("plain"));
            fs::remove(PathOf("out"));
            // With - the file comes from standard input and the plaintext goes to standard output,
            // which the shell puts into out.
            ASSERT_EQ(Shell(Program() + " decrypt --identity theirs.txt - < file.age > out"), 0);
            EXPECT_EQ(Read("out"), Read("plain"));
        }
    }
}

TEST_F(AgeCliTest, PassphraseFilesBothWaysWithAgeOnATerminal) {
    REQUIRE_AGE();
    const std::string passphrase = "korrekt Pferd Batterie Heftklammer";
    Write("pass", Bytes(passphrase.begin(), passphrase.end()));
    // The first line only, without its end (CR LF too).
    const std::string lines = passphrase + "\r\nsecond line\n";
    Write("pass-lines", Bytes(lines.begin(), lines.end()));
    // The runs below must leave standard error empty, and a passphrase file that others may read
    // would put a warning there.
    ASSERT_EQ(::chmod(PathOf("pass").c_str(), 0600), 0);
    ASSERT_EQ(::chmod(PathOf("pass-lines").c_str(), 0600), 0);
    Write("plain", RandomBytes(3 * kChunk + 5, 5));

    for (const std::string file : {"pass", "pass-lines"}) {
        fs::remove(PathOf("ours.age"));
        const Result r = Run({"encrypt", "--passphrase-file", file, "-o", "ours.age", "plain"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.err.empty()) << r.err;
        // In an age header a passphrase shows as a scrypt stanza on a line of its own; finding it
        // tells that the file was not made for a key.
        EXPECT_NE(ReadText(PathOf("ours.age")).find("\n-> scrypt "), std::string::npos);
        fs::remove(PathOf("out"));
        // The passphrase typed at age's prompt is the bare text. For pass-lines this opens the
        // file only if the CR LF and the second line were left out.
        ASSERT_EQ(
            RunAnsweringPassphrases(work_, {"age", "-d", "-o", "out", "ours.age"}, passphrase), 0);
        EXPECT_EQ(Read("out"), Read("plain"));
    }

    ASSERT_EQ(RunAnsweringPassphrases(work_, {"age", "-p", "-a", "-o", "theirs.age", "plain"},
                                      passphrase),
              0);
    // The other direction: age took the passphrase from its prompt, and here it is read from the
    // file with the longer content.
    const Result d =
        Run({"decrypt", "--passphrase-file", "pass-lines", "-o", "out2", "theirs.age"});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(Read("out2"), Read("plain"));

    const std::string other = "not the passphrase";
    Write("wrong", Bytes(other.begin(), other.end()));
    ASSERT_EQ(::chmod(PathOf("wrong").c_str(), 0600), 0);
    const Result w = Run({"decrypt", "--passphrase-file", "wrong", "-o", "out3", "theirs.age"});
    EXPECT_EQ(w.status, 1);
    ExpectOneErrorLine(w, "theirs.age", "falsche Passphrase");
    // The error line names the file and the cause but must not repeat the passphrase that was
    // tried.
    EXPECT_EQ(w.err.find(other), std::string::npos);
    EXPECT_FALSE(fs::exists(PathOf("out3")));

    // A passphrase file others may read is used, and said.
    if (!WindowsProgram()) {
        ASSERT_EQ(::chmod(PathOf("pass").c_str(), 0644), 0);
        // The ours.age left by the loop was made with pass-lines, but both files give the same
        // passphrase, so pass opens it. The warning comes with exit status 0, as the work is done
        // all the same.
        const Result open = Run({"decrypt", "--passphrase-file", "pass", "--stdout", "ours.age"});
        EXPECT_EQ(open.status, 0);
        ExpectOneErrorLine(open, "pass", "Warnung");
        EXPECT_EQ(open.err.find(passphrase), std::string::npos);
    }
}

TEST_F(AgeCliTest, PassphrasePromptsOnTheTerminalWithoutEcho) {
    REQUIRE_AGE();
    REQUIRE_TERMINAL();
    const std::string passphrase = "zwei Mal ohne Echo";
    Write("plain", RandomBytes(70000, 9));
    // The file made through the program's own prompt is then opened by age with the same answer,
    // so the prompt must have passed on exactly what was typed. The second half goes the other way
    // round.
    ASSERT_EQ(RunAnsweringPassphrases(
                  work_, {ProgramUnderTest(), "encrypt", "--passphrase", "-o", "ours.age", "plain"},
                  passphrase),
              0);
    ASSERT_EQ(RunAnsweringPassphrases(work_, {"age", "-d", "-o", "out", "ours.age"}, passphrase),
              0);
    EXPECT_EQ(Read("out"), Read("plain"));

    ASSERT_EQ(
        RunAnsweringPassphrases(work_, {"age", "-p", "-o", "theirs.age", "plain"}, passphrase), 0);
    ASSERT_EQ(
        RunAnsweringPassphrases(
            work_, {ProgramUnderTest(), "decrypt", "--passphrase", "-o", "out2", "theirs.age"},
            passphrase),
        0);
    EXPECT_EQ(Read("out2"), Read("plain"));

    // Without a terminal there is nobody to ask: refused, nothing written.
    const Result r = Run({"encrypt", "--passphrase", "-o", "none.age", "plain"});
    // The call is well formed but cannot be carried out here, hence 1 and not 2. The message has
    // to name --passphrase-file, the way that works without a terminal.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--passphrase-file"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(PathOf("none.age")));
}

// Each damage exits 1 with its own line: -o creates nothing, and standard output holds only
// whole chunks that authenticated before the damage.
TEST_F(AgeCliTest, DamagedCutOrForeignFilesReleaseNothingUnauthenticated) {
    REQUIRE_AGE();
    const std::string ours = OurIdentity("ours.txt");
    OurIdentity("stranger.txt");
    const Bytes plain = RandomBytes(3 * kChunk + 100, 21);
    Write("plain", plain);
    ASSERT_EQ(Shell("age -r " + ours + " -o good.age plain"), 0);
    const Bytes good = Read("good.age");
    const auto [macLine, payload, chunkOne] = LayoutOf(good);
    ASSERT_NE(macLine, std::string::npos);

    struct Case {
        const char* name;
        // Builds the bytes when the case runs. The lambdas hold references to good and the
        // offsets, and change a copy, so one damage does not carry over into the next.
        std::function<Bytes()> make;
        const char* identity;
        const char* fragment;
        std::size_t releasedOnStdout;  // plaintext bytes that may reach standard output
    };
    // The last number is the most that may have come out. The damaged chunk is the second, so one
    // chunk may precede it; cuts and a trailing byte touch the end, so three may; a bad header or
    // a foreign key allows nothing.
    const std::vector<Case> cases = {
        {"header-mac",
         [&] {
             Bytes b = good;
             b[macLine + 6] ^= 0x01;
             return b;
         },
         "ours.txt", "beschädigter Kopf", 0},
        {"stanza",
         [&] {
             Bytes b = good;
             // Turns A into B and any other letter into A, so the character surely changes and is
             // still one of base64's.
             b[macLine - 3] = b[macLine - 3] == 'A' ? 'B' : 'A';
             return b;
         },
         "ours.txt", "", 0},
        {"chunk",
         [&] {
             Bytes b = good;
             b[chunkOne + 10] ^= 0x80;
             return b;
         },
         "ours.txt", "beschädigter Inhalt", kChunk},
        {"cut-after-a-chunk", [&] { return Bytes(good.begin(), good.end() - (100 + 16)); },
         "ours.txt", "abgeschnittener Inhalt", 3 * kChunk},
        {"cut-inside-a-chunk", [&] { return Bytes(good.begin(), good.end() - 50); }, "ours.txt",
         "Inhalt", 3 * kChunk},
        {"trailing",
         [&] {
             Bytes b = good;
             b.push_back(0);
             return b;
         },
         "ours.txt", "beschädigter Inhalt", 3 * kChunk},
        {"stranger", [&] { return good; }, "stranger.txt", "keine Identität passt", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("file.age", c.make());
        const std::set<std::string> before = Listing();
        // The same file is tried twice. With -o the plaintext can be held back until the whole
        // file has checked, so not even a partial out may appear; standard output cannot be taken
        // back, so whole chunks are allowed there.
        const Result o = Run({"decrypt", "--identity", c.identity, "-o", "out", "file.age"});
        EXPECT_EQ(o.status, 1);
        ExpectOneErrorLine(o, "file.age", c.fragment);
        EXPECT_EQ(Listing(), before);
        const Result s = Run({"decrypt", "--identity", c.identity, "--stdout", "file.age"});
        EXPECT_EQ(s.status, 1);
        ExpectOneErrorLine(s, "file.age", c.fragment);
        // Released, then, only what checked: whole chunks from the start, none after the damage.
        const Bytes released = RawOut();
        // An upper bound, since releasing less is no error. In the chunk case 0 bytes and kChunk
        // bytes both pass, while half a chunk fails the remainder test and two chunks fail this
        // one.
        EXPECT_LE(released.size(), c.releasedOnStdout);
        EXPECT_EQ(released.size() % kChunk, 0u);
        EXPECT_EQ(released, Bytes(plain.begin(),
                                  plain.begin() + static_cast<std::ptrdiff_t>(released.size())));
        // age itself agrees that the file is bad.
        EXPECT_NE(Shell(std::string("age -d -i ") + c.identity + " file.age > /dev/null"), 0);
    }

    // A legacy or plain file is no age file.
    const Result n = Run({"decrypt", "--identity", "ours.txt", "-o", "out", "plain"});
    EXPECT_EQ(n.status, 1);
    ExpectOneErrorLine(n, "plain", "keine age-Datei");
    EXPECT_FALSE(fs::exists(PathOf("out")));
}

TEST_F(AgeCliTest, OutputIsNeverAnExistingFileUnaskedNorAKeyOfTheCall) {
    const std::string ours = OurIdentity("ours.txt");
    Write("plain", RandomBytes(1000, 1));
    Write("taken", {'t'});
    // No --force here, so the one byte in taken must survive the refusal.
    const Result taken = Run({"encrypt", "--recipient", ours, "-o", "taken", "plain"});
    EXPECT_EQ(taken.status, 1);
    EXPECT_EQ(Read("taken"), Bytes{'t'});
    ASSERT_EQ(Run({"encrypt", "--recipient", ours, "-o", "f.age", "plain"}).status, 0);
    const Bytes identity = Read("ours.txt");
    // With --force an existing output would be replaced, but this one is the identity the call
    // reads. Losing it would lose every file encrypted to that key alone.
    const Result key =
        Run({"decrypt", "--identity", "ours.txt", "--force", "-o", "ours.txt", "f.age"});
    EXPECT_EQ(key.status, 1);
    EXPECT_EQ(Read("ours.txt"), identity);
    // The same call on an ordinary file succeeds, which shows that --force works and that the
    // refusal before it was about the key.
    const Result forced =
        Run({"decrypt", "--identity", "ours.txt", "--force", "-o", "taken", "f.age"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(Read("taken"), Read("plain"));
}

// No output, age or legacy, replaces the storage key or a key file of the call, --force or not,
// by its own name or through a link: written over, every key file it opened would be lost.
TEST_F(AgeCliTest, NoOutputReplacesTheStorageKeyOrAKeyFileOfTheCall) {
    const std::string ours = OurIdentity("id.txt");
    Write("recipients.txt", Bytes(ours.begin(), ours.end()));
    Write("pass.txt", {'s', 'e', 'c', 'r', 'e', 't', '\n'});
    // Keeps the warning about readable passphrase files away; it would be a second line where the
    // cases expect one.
    fs::permissions(PathOf("pass.txt"), fs::perms::owner_read | fs::perms::owner_write);
    // The storage key is copied into the work folder, and the runs are pointed at the copy, so the
    // cases aim their output at that and not at the source tree.
    const std::string storageKeyText =
        ReadText(fs::path(TRESOLIN_SOURCE_DIR) / "resources" / "storage.key");
    const Bytes storageKey(storageKeyText.begin(), storageKeyText.end());
    Write("sk.key", storageKey);
    Write("key.cpr", PlainKeyFile(3));
    Write("p.txt", RandomBytes(3000, 7));
    ASSERT_EQ(Run({"encrypt", "--recipient", ours, "-o", "e.age", "p.txt"}).status, 0);
    ASSERT_EQ(Run({"encrypt", "--passphrase-file", "pass.txt", "-o", "s.age", "p.txt"}).status, 0);
    ASSERT_EQ(
        Run({"encrypt", "-k", "key.cpr", "--plain-key", "-o", "e.cpr", "p.txt"}, "sk.key").status,
        0);
    if (!WindowsProgram()) fs::create_symlink("sk.key", PathOf("to-sk"));
    struct Case {
        std::vector<std::string> args;
        const char* target;
    };
    // The inputs fit the keys given with them, so the output name is the one thing in the way. The
    // first case has no --force and must still be told that the target is a key, not merely that
    // it exists.
    const std::vector<Case> cases = {
        {{"decrypt", "--identity", "id.txt", "-o", "sk.key", "e.age"}, "sk.key"},
        {{"decrypt", "--identity", "id.txt", "--force", "-o", "sk.key", "e.age"}, "sk.key"},
        {{"encrypt", "--recipient", ours, "--force", "-o", "sk.key", "p.txt"}, "sk.key"},
        {{"encrypt", "--recipients-file", "recipients.txt", "--force", "-o", "recipients.txt",
          "p.txt"},
         "recipients.txt"},
        {{"decrypt", "--passphrase-file", "pass.txt", "--force", "-o", "pass.txt", "s.age"},
         "pass.txt"},
        {{"encrypt", "-k", "key.cpr", "--plain-key", "--force", "-o", "sk.key", "p.txt"}, "sk.key"},
        {{"decrypt", "-k", "key.cpr", "--plain-key", "--force", "-o", "key.cpr", "e.cpr"},
         "key.cpr"},
        {{"decrypt", "--identity", "id.txt", "--force", "-o", "to-sk", "e.age"}, "to-sk"},
    };
    for (const Case& c : cases) {
        if (WindowsProgram() && std::string(c.target) == "to-sk") continue;
        const auto before = Listing();
        // For to-sk this reads through the link, so the comparison after the run catches both a
        // storage key written over and a link replaced by a new file.
        const Bytes target = Read(c.target);
        const Result r = Run(c.args, "sk.key");
        EXPECT_EQ(r.status, 1) << c.args.back() << " -o " << c.target << ": " << r.err;
        // The error line begins with the input file, which is the last argument, not with the
        // output that caused the refusal. A new case must keep its input last.
        ExpectOneErrorLine(r, c.args.back(), "ist ein Schlüssel dieses Aufrufs");
        EXPECT_EQ(Read(c.target), target) << c.target;
        EXPECT_EQ(Listing(), before) << c.target;
    }
    // Checked once more over the whole table, against the bytes first copied in.
    EXPECT_EQ(Read("sk.key"), storageKey);
}

// An age file is encrypted already: a legacy encryption refuses it, in place, in a batch and to
// an output, as it refuses a legacy file, and takes it only with --again.
TEST_F(AgeCliTest, LegacyEncryptionRefusesAgeFilesUnlessAgain) {
    const std::string ours = OurIdentity("id.txt");
    Write("key.cpr", PlainKeyFile(3));
    Write("p.txt", RandomBytes(3000, 8));
    ASSERT_EQ(Run({"encrypt", "--recipient", ours, "-o", "b.age", "p.txt"}).status, 0);
    ASSERT_EQ(Run({"encrypt", "--recipient", ours, "--armor", "-o", "a.age", "p.txt"}).status, 0);
    const Bytes binary = Read("b.age");
    const Bytes armoured = Read("a.age");
    // Both forms of age file have to be recognised, the binary and the armoured, and the refusal
    // must come before a byte goes to standard output or out.cpr is made.
    const std::vector<std::vector<std::string>> calls = {
        {"encrypt", "-k", "key.cpr", "--plain-key", "b.age"},
        {"encrypt", "-k", "key.cpr", "--plain-key", "a.age"},
        {"encrypt", "-k", "key.cpr", "--plain-key", "--stdout", "b.age"},
        {"encrypt", "-k", "key.cpr", "--plain-key", "-o", "out.cpr", "a.age"},
    };
    for (const auto& call : calls) {
        const Result r = Run(call);
        EXPECT_EQ(r.status, 1) << call.back() << ": " << r.err;
        ExpectOneErrorLine(r, call.back(), "ist schon verschlüsselt (probe: 5)");
        EXPECT_TRUE(r.out.empty());
    }
    // A refusal does not end the batch: two files give two lines, and both keep their bytes.
    const Result both = Run({"encrypt", "-k", "key.cpr", "--plain-key", "b.age", "a.age"});
    EXPECT_EQ(both.status, 1);
    EXPECT_EQ(Lines(both.err).size(), 2u) << both.err;
    EXPECT_EQ(Read("b.age"), binary);
    EXPECT_EQ(Read("a.age"), armoured);
    EXPECT_FALSE(fs::exists(PathOf("out.cpr")));
    // With --again the file is encrypted once more, so its bytes must differ from the age file it
    // was.
    const Result again = Run({"encrypt", "-k", "key.cpr", "--plain-key", "--again", "b.age"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(Read("b.age"), binary);
}

// In place, an age file takes the name only once it was read back and opened with its file key,
// and a plaintext only once the whole file authenticated; the file's rights stay, and nothing
// is left beside it.
TEST_F(AgeCliTest, InPlaceRunsReplaceTheFileOnlyWithWhatChecked) {
    const std::string ours = OurIdentity("id.txt");
    const Bytes plain = RandomBytes(3 * kChunk + 11, 21);
    for (const bool armor : {false, true}) {
        Write("f.bin", plain);
        if (!WindowsProgram()) fs::permissions(PathOf("f.bin"), fs::perms(0640));
        std::vector<std::string> encrypt = {"encrypt", "--recipient", ours, "f.bin"};
        // Put right after the command, which gives encrypt --armor --recipient, the key and the
        // file, with the file still last.
        if (armor) encrypt.insert(encrypt.begin() + 1, "--armor");
        const Result e = Run(encrypt);
        ASSERT_EQ(e.status, 0) << e.err;
        const Bytes sealed = Read("f.bin");
        // Both expected texts are 22 characters long. The first is the whole version line with its
        // line end; the second stops inside the armour's first line.
        const std::string start(sealed.begin(), sealed.begin() + 22);
        EXPECT_EQ(start, armor ? "-----BEGIN AGE ENCRYPT" : "age-encryption.org/v1\n");
        if (!WindowsProgram()) {
            EXPECT_EQ(fs::status(PathOf("f.bin")).permissions() & fs::perms::all, fs::perms(0640));
        }
        // Opening with age is an extra here. Without it the test still runs the program's own
        // round trip. The file from-age is removed again because the listing below allows two
        // names.
        if (HaveAge()) {
            EXPECT_EQ(Shell("age -d -i id.txt -o from-age f.bin"), 0);
            EXPECT_EQ(Read("from-age"), plain);
            fs::remove(PathOf("from-age"));
        }
        EXPECT_EQ(Listing(), (std::set<std::string>{"f.bin", "id.txt"}));
        const Result d = Run({"decrypt", "--identity", "id.txt", "f.bin"});
        ASSERT_EQ(d.status, 0) << d.err;
        EXPECT_EQ(Read("f.bin"), plain);
        EXPECT_EQ(Listing(), (std::set<std::string>{"f.bin", "id.txt"}));
    }
    // -r: every file of the folder, each an age file that opens to its own bytes.
    fs::create_directories(PathOf("dir/sub"));
    Write("dir/a", RandomBytes(100, 1));
    Write("dir/sub/b", {});
    ASSERT_EQ(Run({"encrypt", "--recipient", ours, "-r", "dir"}).status, 0);
    EXPECT_NE(Read("dir/a"), RandomBytes(100, 1));
    // Decrypting refuses a file that is not an age file, so exit status 0 also shows that the
    // empty dir/sub/b had really been encrypted.
    const Result back = Run({"decrypt", "--identity", "id.txt", "-r", "dir"});
    ASSERT_EQ(back.status, 0) << back.err;
    // The same size and seed give the same bytes again, so the plaintext did not have to be kept.
    EXPECT_EQ(Read("dir/a"), RandomBytes(100, 1));
    EXPECT_TRUE(Read("dir/sub/b").empty());
}

// Every refusal in place leaves the file as it was, byte for byte, and says which.
TEST_F(AgeCliTest, InPlaceRefusalsChangeNothingAndSayWhich) {
    const std::string ours = OurIdentity("id.txt");
    const std::string other = OurIdentity("other.txt");
    Write("key.cpr", PlainKeyFile(3));
    const Bytes plain = RandomBytes(2 * kChunk + 5, 22);
    Write("p.txt", plain);
    ASSERT_EQ(Run({"encrypt", "--recipient", ours, "-o", "good.age", "p.txt"}).status, 0);
    const Bytes good = Read("good.age");
    Bytes header = good;
    const std::string text(good.begin(), good.end());
    // The text found is a line end, three dashes and a space, five characters, so 6 further on is
    // the second character of the MAC.
    header[text.find("\n--- ") + 6] ^= 1;  // the header's MAC no longer holds
    Write("header.age", header);
    Bytes payload = good;
    // The last chunk takes 21 bytes, 5 of text and 16 of tag. A byte 100 from the end therefore
    // lies in the second chunk, 79 before its end, and the first chunk still opens before the
    // damage is met.
    payload[payload.size() - 100] ^= 1;
    Write("payload.age", payload);
    // Without its last chunk (5 bytes and the tag): it ends on a chunk that is not the final one.
    Write("cut.age", Bytes(good.begin(), good.end() - 21));
    Write("legacy.cpr", plain);
    ASSERT_EQ(Run({"encrypt", "-k", "key.cpr", "--plain-key", "legacy.cpr"}).status, 0);
    Write("r.txt", Bytes(ours.begin(), ours.end()));
    Write("pass.txt", {'s', 'e', 'c', 'r', 'e', 't', '\n'});
    // Without this a warning about the file's rights would join the refusal, and one line is
    // expected.
    fs::permissions(PathOf("pass.txt"), fs::perms::owner_read | fs::perms::owner_write);
    struct Case {
        std::vector<std::string> args;
        const char* fragment;
        // Off for the two cases whose input is a key file of the same call; their line is not
        // asked to say that nothing was changed.
        bool saysNothingChanged = true;
    };
    const std::vector<Case> cases = {
        {{"encrypt", "--recipient", ours, "good.age"}, "ist schon verschlüsselt (probe: 5)"},
        {{"encrypt", "--recipient", ours, "legacy.cpr"}, "ist schon verschlüsselt (probe: 2)"},
        {{"encrypt", "--recipients-file", "r.txt", "r.txt"}, "Schlüsseldatei", false},
        {{"encrypt", "--passphrase-file", "pass.txt", "pass.txt"}, "Schlüsseldatei", false},
        {{"decrypt", "--identity", "id.txt", "p.txt"}, "ist keine age-Datei"},
        {{"decrypt", "--identity", "id.txt", "legacy.cpr"}, "ist keine age-Datei"},
        {{"decrypt", "--identity", "other.txt", "good.age"}, "keine Identität passt"},
        {{"decrypt", "--identity", "id.txt", "header.age"}, "beschädigter Kopf"},
        {{"decrypt", "--identity", "id.txt", "payload.age"}, "beschädigter Inhalt"},
        {{"decrypt", "--identity", "id.txt", "cut.age"}, "abgeschnittener Inhalt"},
    };
    for (const Case& c : cases) {
        const auto before = Listing();
        // The file under test is the last argument of each case, and it is read before and after
        // the run by that position.
        const Bytes bytes = Read(c.args.back());
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, 1) << c.args.back() << ": " << r.err;
        ExpectOneErrorLine(r, c.args.back(), c.fragment);
        if (c.saysNothingChanged) {
            EXPECT_NE(r.err.find("nichts geändert"), std::string::npos) << r.err;
        }
        EXPECT_EQ(Read(c.args.back()), bytes) << c.args.back();
        EXPECT_EQ(Listing(), before) << c.args.back();
    }
}

// A passphrase from a pipe (<(pass show x), /dev/stdin) is its first line, and a failure before
// anything reached standard output says that nothing was written there.
TEST_F(AgeCliTest, PassphraseFromAPipeAndNothingWrittenSaidAsSuch) {
    if (WindowsProgram()) GTEST_SKIP() << "needs /dev/stdin";
    Write("plain", RandomBytes(2000, 5));
    // The doubled backslashes leave \n for printf, which makes the line ends, so the pipe carries
    // two lines and the first is the passphrase.
    ASSERT_EQ(Shell("printf 'pipe secret\\nnext\\n' | " + Program() +
                    " encrypt --passphrase-file /dev/stdin -o p.age plain"),
              0);
    // This pipe ends its line with CR LF. The file opens only if both runs arrive at the same
    // passphrase, without the line end.
    ASSERT_EQ(Shell("printf 'pipe secret\\r\\n' | " + Program() +
                    " decrypt --passphrase-file /dev/stdin -o back p.age"),
              0);
    EXPECT_EQ(Read("back"), Read("plain"));
    const std::string ours = OurIdentity("ours.txt");
    // p.age was made with a passphrase, so an identity cannot open it, and the failure comes at
    // the header before there is any plaintext to write.
    const Result wrong = Run({"decrypt", "--identity", "ours.txt", "--stdout", "p.age"});
    EXPECT_EQ(wrong.status, 1);
    ExpectOneErrorLine(wrong, "p.age", "nichts geschrieben");
    EXPECT_TRUE(wrong.out.empty());
    // Armour is text: it goes to a terminal as age -a sends it; binary still needs --force.
    const TerminalResult armour =
        RunOnTerminal({"encrypt", "--recipient", ours, "--armor", "--stdout", "plain"}, 80, false);
    EXPECT_EQ(armour.status, 0) << armour.shown;
    EXPECT_NE(armour.shown.find("-----BEGIN AGE ENCRYPTED FILE-----"), std::string::npos);
    // The same call without --armor. Exit status 2 marks it as a wrong call, not as a file that
    // failed.
    const TerminalResult binary =
        RunOnTerminal({"encrypt", "--recipient", ours, "--stdout", "plain"}, 80, false);
    EXPECT_EQ(binary.status, 2) << binary.shown;
}

// A key file that is none is named, and nothing of what it holds is shown: a damaged line may
// be a secret.
TEST_F(AgeCliTest, KeyFilesThatAreNoneAreNamedWithoutTheirContent) {
    const std::string ours = OurIdentity("ours.txt");
    Write("plain", RandomBytes(100, 4));
    ASSERT_EQ(Run({"encrypt", "--recipient", ours, "-o", "f.age", "plain"}).status, 0);
    const std::string damaged = "AGE-SECRET-KEY-1QQQQVERSCHRIEBENQQQQ\n";
    Write("damaged.txt", Bytes(damaged.begin(), damaged.end()));
    // The first line counts as the passphrase and is blank here. The word on the second line must
    // not get into the message either.
    const std::string late = "\nGeheimnis\n";
    Write("empty-line", Bytes(late.begin(), late.end()));
    const std::string recipient = "age1kaputt\n";
    Write("recipients", Bytes(recipient.begin(), recipient.end()));
    struct Case {
        std::vector<std::string> call;
        std::string keyFile;
        std::string hidden;
    };
    // In the second case a good identity comes before the missing one. It does not excuse the
    // other, and its secret must not be shown along with the error.
    const std::vector<Case> cases = {
        {{"decrypt", "--identity", "damaged.txt", "-o", "out", "f.age"},
         "damaged.txt",
         "VERSCHRIEBEN"},
        {{"decrypt", "--identity", "ours.txt", "--identity", "missing.txt", "-o", "out", "f.age"},
         "missing.txt",
         "AGE-SECRET"},
        {{"decrypt", "--passphrase-file", "empty-line", "-o", "out", "f.age"},
         "empty-line",
         "Geheimnis"},
        {{"encrypt", "--recipients-file", "recipients", "-o", "out", "plain"},
         "recipients",
         "kaputt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyFile);
        const Result r = Run(c.call);
        EXPECT_EQ(r.status, 1);
        ExpectOneErrorLine(r, c.keyFile, "");
        // The search begins behind the program's name, the key file's name and the colon and space
        // after it: for recipients at 14 + 10 + 2 = 26. A file name that resembles the content is
        // thus not taken for a leak.
        EXPECT_EQ(r.err.find(c.hidden, std::string("tresolin-cli: ").size() + c.keyFile.size() + 2),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(PathOf("out")));
    }
}

TEST_F(AgeCliTest, ProbeNamesAgeFilesAsCodeFiveWithTheirRecipientTypes) {
    const std::string ours = OurIdentity("ours.txt");
    Write("plain", RandomBytes(5000, 2));
    const std::string pass = "probe";
    Write("pass", Bytes(pass.begin(), pass.end()));
    ASSERT_EQ(Run({"encrypt", "--recipient", ours, "-o", "x.age", "plain"}).status, 0);
    ASSERT_EQ(Run({"encrypt", "--recipient", ours, "--armor", "-o", "x.asc", "plain"}).status, 0);
    ASSERT_EQ(Run({"encrypt", "--passphrase-file", "pass", "-o", "p.age", "plain"}).status, 0);
    const Result r = Run({"probe", "x.age", "x.asc", "p.age", "plain"});
    ASSERT_EQ(r.status, 0) << r.err;
    // One line for each file in the order given: code, tab, name. Armour does not change the code,
    // and the plain file gets 0 without making the run fail.
    EXPECT_EQ(r.out, "5\tx.age\n5\tx.asc\n5\tp.age\n0\tplain\n");
    // The long form names the recipient type in its third column: X25519 for the files made for a
    // key, scrypt for the one made with a passphrase.
    const Result l = Run({"probe", "-l", "x.age", "x.asc", "p.age", "plain"});
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(l.out,
              "5\t-\tX25519\tx.age\n5\t-\tX25519\tx.asc\n5\t-\tscrypt\tp.age\n0\t-\t-\tplain\n");
}

TEST_F(AgeCliTest, WrongCallsExitTwoAndTouchNothing) {
    const std::string ours = OurIdentity("ours.txt");
    Write("plain", {'p'});
    // The word secret is what the loop looks for in the error text; the call with
    // --passphrase=secret uses it too, so neither the file's content nor the argument may be
    // echoed.
    Write("pass", {'s', 'e', 'c', 'r', 'e', 't'});
    fs::create_directory(PathOf("dir"));
    // The calls are wrong in their form: a malformed recipient, options that exclude each other,
    // two inputs for one output, a value missing. KEY.cpr does not exist, and a missing key file
    // would give 1, so the 2 shows that the options were judged first.
    const std::vector<std::vector<std::string>> calls = {
        {"encrypt", "--recipient", "age1nichtsda", "-o", "o", "plain"},
        {"encrypt", "--recipient", ours, "--passphrase-file", "pass", "-o", "o", "plain"},
        {"encrypt", "--passphrase", "--passphrase-file", "pass", "-o", "o", "plain"},
        {"encrypt", "--armor", "-o", "o", "plain"},
        {"encrypt", "--recipient", ours, "-k", "KEY.cpr", "-o", "o", "plain"},
        {"encrypt", "--recipient", ours, "--zero-positions", "-o", "o", "plain"},
        {"decrypt", "--identity", "ours.txt", "--passphrase-file", "pass", "-o", "o", "plain"},
        {"decrypt", "--identity", "ours.txt", "--check", "-o", "o", "plain"},
        {"decrypt", "--identity", "", "-o", "o", "plain"},
        {"encrypt", "--recipient", ours, "-o", "o", "plain", "ours.txt"},
        {"encrypt", "--recipient", ours, "--stdout", "-o", "o", "plain"},
        {"encrypt", "--passphrase=secret", "-o", "o", "plain"},  // never from the command line
        {"age-keygen", "-y"},
        {"age-keygen", "-y", "-o", "o", "ours.txt"},
        {"age-keygen", "extra"},
        {"age-keygen", "-o", ""},
    };
    const std::set<std::string> before = Listing();
    for (const auto& call : calls) {
        std::string shown;
        for (const std::string& a : call) shown += a + ' ';
        const Result r = Run(call);
        EXPECT_EQ(r.status, 2) << shown << r.err;
        EXPECT_TRUE(r.out.empty()) << shown;
        EXPECT_EQ(r.err.find("secret"), std::string::npos) << shown << r.err;
        EXPECT_EQ(r.err.rfind("tresolin-cli: ", 0), 0u) << shown << r.err;
    }
    // Compared once after the loop, so an output o made by one of the calls would still be found
    // here.
    EXPECT_EQ(Listing(), before);
}

}  // namespace
}  // namespace cli_test
