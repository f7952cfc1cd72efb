// bvl on many files at once: command lines against a scratch folder whose
// every file is checked afterwards, re-keying, removal of the source, and
// files that change under bvl while it works.
#include <sys/time.h>

#include <map>
#include <set>

#include "passes/Shift.h"
#include "tests/bvl/BvlFixture.h"

namespace {

using namespace bvltest;

using Files = std::map<std::string, std::optional<std::string>>;  // nullopt: must not exist

// Adds whole-folder checks to the Bvl fixture. A test empties the scratch folder with Clear, lays
// out its files, runs bvl and hands ExpectFiles a map of what must be there. The comparison runs
// both ways, so a stray temporary file fails a test just as a missing result does.
class BvlFiles : public Bvl {
protected:
    // Every regular file under the folder, by its relative name.
    Files Everything() const {
        Files found;
        // The iterator does not descend into folders reached through symbolic links, so a link
        // cannot make a file show up twice.
        for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
            // The link test is needed because is_regular_file follows links: link.bvl pointing at
            // memo.bvl would otherwise count as a file of its own. FIFOs drop out here too, before
            // Get could try to read one.
            if (it->is_symlink() || !it->is_regular_file()) continue;
            found[fs::relative(it->path(), dir).string()] = Get(fs::relative(it->path(), dir).string());
        }
        return found;
    }
    // Exactly these files, with these bytes, and nothing else.
    void ExpectFiles(const Files& expected, const std::string& what) const {
        const Files found = Everything();
        for (const auto& [name, bytes] : expected) {
            auto f = found.find(name);
            // A nullopt entry turns the check round. If such a file does exist, the second loop
            // reports it as well, because its expected value is empty.
            if (!bytes) {
                EXPECT_TRUE(f == found.end()) << what << ": " << name << " should not exist";
            } else if (f == found.end()) {
                ADD_FAILURE() << what << ": " << name << " is missing";
            } else {
                // Compared inside EXPECT_TRUE rather than with EXPECT_EQ, so that a failure prints
                // two sizes and not tens of thousands of binary bytes.
                EXPECT_TRUE(f->second == *bytes) << what << ": " << name << " has other bytes (" << f->second->size()
                                                 << " instead of " << bytes->size() << ")";
            }
        }
        // count has to come before at, which throws for a name that is not in the map.
        for (const auto& [name, bytes] : found)
            EXPECT_TRUE(expected.count(name) && expected.at(name)) << what << ": unexpected file " << name;
    }
    // Empties the folder but keeps the folder itself. remove_all deletes a symbolic link and not
    // its target, so links in the layout do no harm here.
    void Clear() const {
        for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    }
};

// A password other than "geheim" that opens the same files.
std::string Equivalent() {
    const std::string other = "~~s";
    // The literal above only works as long as both passwords lead to the same shift, so this fails
    // visibly if the derivation changes. It is not an ASSERT because those cannot be used in a
    // function that returns a value.
    EXPECT_EQ(passes::ShiftAmount(app::KeySum(other)), passes::ShiftAmount(app::KeySum("geheim")));
    return other;
}

// Each row starts from the same freshly written layout, runs one command line and names only what
// differs from the layout afterwards. A row therefore also proves that all the other files kept
// their bytes.
TEST_F(BvlFiles, CommandLinesLeaveEveryFileAsTheySay) {
    // C ends in 9000 zero bytes after 5000 random ones, so long runs of one value are covered as
    // well as random data and very short texts.
    const std::string A = Random(30000, 21), B = "Notizen\n", C = Random(5000, 22) + std::string(9000, '\0'),
                      D = "eins", E = Random(700, 23);
    const std::string EA = Enc(A), EB = Enc(B), EC = Enc(C), ED = Enc(D), EE = Enc(E);
    const std::string bad = EA.substr(0, EA.size() - 1);  // an odd trailing byte
    const std::string NA = Enc(A, "neu"), NB = Enc(B, "neu");
    // The folder tree mixes two plain files with two encrypted ones, and the loop below adds a
    // link and a FIFO. That is where "4 Dateien nicht angerührt" comes from: encrypting skips the
    // two encrypted files, the link and the FIFO, while decrypting skips the two plain ones, the
    // link and the FIFO.
    const Files layout = {
        {"brief.txt", A},      {"notes", B},           {"photo.jpeg", C},      {"letter.tx!", EA},
        {"memo.bvl", EB},      {"bad.bvl", bad},       {"tree/a.txt", D},      {"tree/sub/b", E},
        {"tree/sub/c.bvl", EE}, {"tree/sub/x.tx!", ED},
    };
    struct Row {
        const char* what;
        std::vector<std::string> args;
        // In these rows 1 stands for a command line that is refused and changes nothing, 2 for a
        // wrong password or damaged data, and 3 for files or passwords that cannot be read or
        // results that cannot be written. When a damaged and a missing file meet in one run, 3
        // wins.
        int code;
        // Searched for as a substring; an empty text means that the messages are not checked at
        // all.
        std::string message;  // in what bvl says
        // A name with bytes is a new or rewritten file, a name with nullopt one that must be gone.
        // An empty map demands that the layout is untouched.
        Files changes;        // against the layout
        // nullopt leaves standard output unchecked, whereas an empty string demands that nothing
        // was written to it.
        std::optional<std::string> out = std::nullopt;
        // The rekey rows put two lines in here, the old password and then the new one.
        std::string password = "geheim";
        std::optional<std::string> input = std::nullopt;
        // False for the row whose own arguments say where the password comes from.
        bool passwordOnFd = true;
    };
    const std::string equivalent = Equivalent();
    // Fields left out at the end of a row take the defaults above. For example, the row "-c" gives
    // {} and EB: no file may change, and the encrypted notes must appear on standard output.
    const Row rows[] = {
        // Encryption
        {"many files", {"encrypt", "brief.txt", "notes", "photo.jpeg"}, 0, "",
         {{"brief.tx!", EA}, {"notes.bvl", EB}, {"photo.jpeg.bvl", EC}}},
        {"one missing, the others go on", {"encrypt", "brief.txt", "missing", "notes"}, 3, "Datei nicht gefunden!",
         {{"brief.tx!", EA}, {"notes.bvl", EB}}},
        {"-o", {"encrypt", "notes", "-o", "out"}, 0, "", {{"out", EB}}},
        {"--output=", {"encrypt", "--output=out", "notes"}, 0, "", {{"out", EB}}},
        {"-c", {"encrypt", "-c", "notes"}, 0, "", {}, EB},
        {"-c with two files", {"encrypt", "-c", "notes", "brief.txt"}, 1, "nicht mehr entschlüsseln", {}, ""},
        {"-o with two files", {"encrypt", "notes", "brief.txt", "-o", "x"}, 1, "nur für eine einzige DATEI", {}},
        {"standard input", {"encrypt", "-"}, 0, "", {}, EB, "geheim", B},
        {"no file is standard input", {"encrypt"}, 0, "", {}, EB, "geheim", B},
        {"standard input to -o", {"encrypt", "-", "-o", "out"}, 0, "", {{"out", EB}}, "", "geheim", B},
        {"names of encrypted files", {"encrypt", "memo.bvl", "letter.tx!"}, 3, "schon der einer verschlüsselten",
         {}},
        {"an encrypted name with -o", {"encrypt", "memo.bvl", "-o", "twice"}, 0, "", {{"twice", Enc(EB)}}},
        {"a folder without -r", {"encrypt", "tree"}, 3, "Verzeichnis", {}},
        {"-r", {"encrypt", "-r", "tree"}, 0, "4 Dateien nicht angerührt",
         {{"tree/a.tx!", ED}, {"tree/sub/b.bvl", EE}}},
        {"--remove-source", {"encrypt", "--remove-source", "brief.txt", "notes"}, 0, "",
         {{"brief.txt", std::nullopt}, {"brief.tx!", EA}, {"notes", std::nullopt}, {"notes.bvl", EB}}},
        {"--remove-source, target taken", {"encrypt", "--remove-source", "notes", "-o", "brief.txt"}, 3,
         "existiert bereits", {}},
        {"--remove-source, one missing", {"encrypt", "--remove-source", "missing", "notes"}, 3,
         "Datei nicht gefunden!", {{"notes", std::nullopt}, {"notes.bvl", EB}}},
        {"--remove-source with -c", {"encrypt", "--remove-source", "-c", "notes"}, 1, "--remove-source", {}, ""},
        {"--remove-source with -", {"encrypt", "--remove-source", "-"}, 1, "--remove-source", {}, "", "geheim", B},
        {"- twice", {"encrypt", "-", "-"}, 1, "nur einmal", {}, ""},
        {"password from the data", {"encrypt", "--password-fd", "0", "-"}, 1, "Standardeingabe", {}, "", "",
         "geheim\n" + B, false},
        {"unknown option", {"encrypt", "--password", "geheim", "notes"}, 1, "Unbekannte Option", {}},
        {"bundled options", {"encrypt", "-qo", "brief.txt", "notes"}, 3, "existiert bereits", {}},
        {"bundled options, -f", {"encrypt", "-fqo", "brief.txt", "--", "notes"}, 0, "", {{"brief.txt", EB}}},
        // Decryption
        {"decrypt many", {"decrypt", "letter.tx!", "memo.bvl"}, 0, "", {{"letter.txt", A}, {"memo", B}}},
        {"a name that tells no result", {"decrypt", "brief.txt"}, 3, "kein Name für das Ergebnis", {}},
        {"decrypt -c", {"decrypt", "-c", "letter.tx!", "memo.bvl"}, 0, "", {}, A + B},
        {"decrypt standard input", {"decrypt"}, 0, "", {}, B, "geheim", EB},
        {"decrypt -r", {"decrypt", "-r", "tree"}, 0, "4 Dateien nicht angerührt",
         {{"tree/sub/c", E}, {"tree/sub/x.txt", D}}},
        {"wrong password", {"decrypt", "letter.tx!", "memo.bvl"}, 2, "Falsches Passwort", {}, std::nullopt, "falsch"},
        {"equivalent password", {"decrypt", "memo.bvl"}, 0, "", {{"memo", B}}, std::nullopt, equivalent},
        {"damaged and sound", {"decrypt", "bad.bvl", "memo.bvl"}, 2, "(bad.bvl)", {{"memo", B}}},
        {"damaged and missing", {"decrypt", "bad.bvl", "missing.bvl"}, 3, "Falsches Passwort", {}},
        {"decrypt --remove-source", {"decrypt", "--remove-source", "memo.bvl"}, 0, "",
         {{"memo.bvl", std::nullopt}, {"memo", B}}},
        {"--remove-source, wrong password", {"decrypt", "--remove-source", "memo.bvl"}, 2, "Falsches Passwort", {},
         std::nullopt, "falsch"},
        {"--remove-source, damaged", {"decrypt", "--remove-source", "bad.bvl", "memo.bvl"}, 2, "(bad.bvl)",
         {{"memo.bvl", std::nullopt}, {"memo", B}}},
        // Test
        {"test", {"test", "-v", "letter.tx!", "memo.bvl"}, 0, "memo.bvl: in Ordnung", {}, ""},
        {"test, wrong password", {"test", "letter.tx!"}, 2, "Falsches Passwort oder beschädigte Datei (letter.tx!)",
         {}, "", "falsch"},
        {"test, equivalent password", {"test", "letter.tx!", "memo.bvl"}, 0, "", {}, "", equivalent},
        {"test, damaged", {"test", "memo.bvl", "bad.bvl"}, 2, "(bad.bvl)", {}, ""},
        {"test standard input", {"test"}, 0, "", {}, "", "geheim", EA},
        {"test -r", {"test", "-r", "tree"}, 0, "", {}, ""},
        {"test writes nothing", {"test", "-o", "x", "memo.bvl"}, 1, "schreibt kein Ergebnis", {}},
        // Re-keying: the old password, then the new one
        {"rekey", {"rekey", "letter.tx!", "memo.bvl"}, 0, "", {{"letter.tx!", NA}, {"memo.bvl", NB}}, std::nullopt,
         "geheim\nneu"},
        {"rekey, wrong old password", {"rekey", "letter.tx!", "memo.bvl"}, 2, "Falsches Passwort", {}, std::nullopt,
         "falsch\nneu"},
        {"rekey, an equivalent old password", {"rekey", "memo.bvl"}, 0, "", {{"memo.bvl", NB}}, std::nullopt,
         equivalent + "\nneu"},
        {"rekey to an equivalent password", {"rekey", "memo.bvl"}, 0, "", {}, std::nullopt, "geheim\n" + equivalent},
        {"rekey, damaged", {"rekey", "bad.bvl", "memo.bvl"}, 2, "(bad.bvl)", {{"memo.bvl", NB}}, std::nullopt,
         "geheim\nneu"},
        {"rekey, no new password", {"rekey", "memo.bvl"}, 3, "nicht gelesen", {}, std::nullopt, "geheim"},
        {"rekey a link", {"rekey", "link.bvl"}, 3, "symbolischer Verweis", {}, std::nullopt, "geheim\nneu"},
        {"rekey -r", {"rekey", "-r", "tree"}, 0, "", {{"tree/sub/c.bvl", Enc(E, "neu")}, {"tree/sub/x.tx!", Enc(D, "neu")}},
         std::nullopt, "geheim\nneu"},
        {"rekey -", {"rekey", "-"}, 1, "keine", {}},
    };
    for (const Row& row : rows) {
        // Without this, results of the row before would count as unexpected files or block a
        // target name that has to be free.
        Clear();
        for (const auto& [name, bytes] : layout) {
            // For a name without a folder the parent is the scratch folder itself, which exists
            // already; create_directories does not treat that as an error.
            fs::create_directories(fs::path(P(name)).parent_path());
            // The dereference relies on every layout entry having bytes; nullopt belongs in a
            // row's changes only.
            Put(name, *bytes);
        }
        // The target is resolved from the folder of the link, so this points at notes in the
        // scratch folder. Its target is a readable plain file, so a run with -r that followed
        // links would show up as a change.
        ASSERT_EQ(::symlink("../notes", P("tree/link").c_str()), 0);
        ASSERT_EQ(::symlink("memo.bvl", P("link.bvl").c_str()), 0);
        // A plain open for reading blocks on a FIFO without a writer, so a run with -r that opened
        // it would hang instead of skipping it.
        ASSERT_EQ(::mkfifo(P("tree/fifo").c_str(), 0644), 0);
        Options o;
        o.password = row.password;
        o.input = row.input;
        o.passwordOnFd = row.passwordOnFd;
        Outcome out = Run(row.args, o);
        // Not fatal, so one failing row does not hide the others; the row's description in each
        // message tells them apart.
        EXPECT_EQ(out.code, row.code) << row.what << ": " << out.err;
        if (!row.message.empty()) {
            EXPECT_NE(out.err.find(row.message), std::string::npos) << row.what << ": " << out.err;
        }
        if (row.out) {
            EXPECT_TRUE(out.out == *row.out) << row.what << ": " << out.out.size() << " bytes out";
        }
        Files expected = layout;
        // Assignment through [] both adds new names and overwrites old ones. For "--remove-source"
        // it turns brief.txt into nullopt and adds brief.tx! with EA.
        for (const auto& [name, bytes] : row.changes) expected[name] = bytes;
        ExpectFiles(expected, row.what);
        // symlink_status looks at the link itself where status would follow it. ExpectFiles passes
        // over links, so only these two lines notice one that was removed.
        EXPECT_EQ(fs::symlink_status(P("tree/link")).type(), fs::file_type::symlink) << row.what;
        EXPECT_EQ(fs::symlink_status(P("link.bvl")).type(), fs::file_type::symlink) << row.what;
    }
}

// Files that cannot be read are reported and the others go on; a folder
// that cannot be read likewise.
TEST_F(BvlFiles, UnreadableFilesInAFolderAreReportedAndSkipped) {
    Options o;
    // Permission bits do not stop root, so the modes set below would have no effect. Under root
    // bvl therefore runs as nobody, from a copy made for that user.
    if (::geteuid() == 0) {
        o.binary = CopyForNobody(BVL_PATH);
        if (o.binary.empty()) GTEST_SKIP() << "cannot copy bvl";
        o.asNobody = true;
    }
    fs::create_directories(P("tree/closed"));
    Put("tree/open", "offen");
    Put("tree/secret", "geheim");
    // All contents have to be written before the modes are taken away, since afterwards an
    // ordinary user could no longer create this one.
    Put("tree/closed/inner", "innen");
    ::chmod(P("tree/secret").c_str(), 0);
    ::chmod(P("tree/closed").c_str(), 0);
    ::chmod(P("tree").c_str(), 0777);
    // The folder tree was opened to everybody just before, because a bvl running as nobody has to
    // create open.bvl in it.
    Outcome out = Run({"encrypt", "-r", "tree"}, o);
    ::chmod(P("tree/closed").c_str(), 0755);
    // The closed folder got its mode back before this line, so that it can be looked into and
    // cleaned up even when the test is skipped here.
    if (out.code == 97) GTEST_SKIP() << "nobody cannot run " << o.binary;
    // One unreadable entry is enough for 3, although tree/open is encrypted all the same.
    EXPECT_EQ(out.code, 3) << out.err;
    EXPECT_NE(out.err.find("Zugriff auf Datei verweigert! (tree/secret)"), std::string::npos) << out.err;
    EXPECT_NE(out.err.find("tree/closed"), std::string::npos) << out.err;
    EXPECT_EQ(Get("tree/open.bvl"), Enc("offen"));
    EXPECT_FALSE(Has("tree/secret.bvl"));
    EXPECT_FALSE(Has("tree/closed/inner.bvl"));
}

TEST_F(BvlFiles, RekeyKeepsModeAndTimes) {
    const std::string data = Random(50000, 31);
    Put("f.bvl", Enc(data));
    ::chmod(P("f.bvl").c_str(), 0640);
    // The first entry is the access time, the second the modification time, each in seconds and
    // microseconds. The two differ so that swapping them would be noticed, and 500000 microseconds
    // come back below as 500000000 nanoseconds.
    const struct timeval past[2] = {{1000000000, 250000}, {1100000000, 500000}};
    ASSERT_EQ(::utimes(P("f.bvl").c_str(), past), 0);
    Options o;
    o.password = "geheim\nneu";
    Outcome out = Run({"rekey", "-v", "f.bvl"}, o);
    ASSERT_EQ(out.code, 0) << out.err;
    EXPECT_NE(out.err.find("neu verschlüsselt"), std::string::npos) << out.err;
    struct stat st {};
    // The times are taken before Get reads the file, because reading may itself move the access
    // time.
    ASSERT_EQ(::stat(P("f.bvl").c_str(), &st), 0);
    EXPECT_EQ(Get("f.bvl"), Enc(data, "neu"));
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500000000);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
}

// Every way a result is made takes the source's times: files side by
// side, a large one written behind by a helper, the three passes, and a
// synchronous one.
TEST_F(BvlFiles, ResultsTakeTheSourcesTimes) {
    const struct timeval past[2] = {{1000000000, 250000}, {1100000000, 500000}};
    struct Case {
        std::vector<std::string> args;
        std::string source, result;
    };
    // The order matters: the last case decrypts large.bvl, which the second one creates.
    const std::vector<Case> cases = {
        {{"encrypt", "-r", "tree"}, "tree/small", "tree/small.bvl"},
        {{"encrypt", "large"}, "large", "large.bvl"},
        {{"encrypt", "--three-pass", "three"}, "three", "three.bvl"},
        {{"encrypt", "--synchronous", "sync"}, "sync", "sync.bvl"},
        {{"decrypt", "large.bvl", "-o", "back"}, "large.bvl", "back"},
    };
    ::mkdir(P("tree").c_str(), 0755);
    Put("tree/small", Random(3000, 41));
    // 3 << 20 is 3145728 bytes, the large file among otherwise small ones.
    Put("large", Random(3 << 20, 42));
    Put("three", Random(20000, 43));
    Put("sync", Random(9000, 44));
    for (const Case& c : cases) {
        // Set right before each run and not once for all, since large.bvl does not exist at the
        // start and carries its own times once written.
        ASSERT_EQ(::utimes(P(c.source).c_str(), past), 0) << c.source;
        Outcome out = Run(c.args, Options{});
        ASSERT_EQ(out.code, 0) << c.result << ": " << out.err;
        struct stat st {};
        ASSERT_EQ(::stat(P(c.result).c_str(), &st), 0) << c.result;
        EXPECT_EQ(st.st_mtim.tv_sec, 1100000000) << c.result;
        EXPECT_EQ(st.st_mtim.tv_nsec, 500000000) << c.result;
        EXPECT_EQ(st.st_atim.tv_sec, 1000000000) << c.result;
    }
    // Comes after the loop because reading the files could change the access times checked there.
    // It also shows that the large file survives the way there and back.
    EXPECT_EQ(Get("back"), Get("large"));
}

// A signal at any moment: the old file or the new one, never neither, and
// exit 0 only with the new one.
TEST_F(BvlFiles, RekeyAndRemoveSourceUnderSignalsAtRandomMoments) {
    const std::string data = Random(2 << 20, 41);
    const std::string oldFile = Enc(data), newFile = Enc(data, "neu");
    Options timing;
    timing.password = "geheim\nneu";
    Put("f.bvl", oldFile);
    // Times one rekey and one encryption together, so half of the span is roughly the length of a
    // single run on this machine.
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Run({"rekey", "f.bvl"}, timing).code, 0);
    Put("plain", data);
    ASSERT_EQ(Run({"encrypt", "--remove-source", "plain"}).code, 0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    // The fixed seed repeats the same sequence of random numbers, but the moment a signal really
    // hits still depends on the scheduler.
    std::mt19937 rng(43);
    int ended = 0;
    for (int round = 0; round < 32; ++round) {
        // Even rounds rekey, odd ones encrypt. The signal changes every two rounds, so rounds 0 to
        // 3 are rekey with SIGTERM, encrypt with SIGTERM, rekey with SIGINT and encrypt with
        // SIGINT; 32 rounds give each pair eight tries.
        const bool rekey = round % 2 == 0;
        Clear();
        if (rekey)
            Put("f.bvl", oldFile);
        else
            Put("plain", data);
        Options o;
        o.password = rekey ? "geheim\nneu" : "geheim";
        o.input = std::string();  // only to get the pid early
        o.midway = [&](pid_t pid) {
            // Waits between zero and half the span. With a span of 40000 microseconds the
            // remainder is taken by 20001, giving 0 to 20000; the added one also keeps the divisor
            // from being zero.
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % (span.count() / 2 + 1)));
            ::kill(pid, round % 4 < 2 ? SIGTERM : SIGINT);
        };
        Outcome out = Run(rekey ? std::vector<std::string>{"rekey", "f.bvl"}
                                : std::vector<std::string>{"encrypt", "--remove-source", "plain"},
                          o);
        if (out.code != 0) ++ended;
        if (rekey) {
            const std::string now = Get("f.bvl");
            if (out.code == 0) {
                EXPECT_TRUE(now == newFile) << "round " << round;
            } else {
                // After a failing exit both versions are allowed, because the signal may arrive
                // just after the new file took the name. A mixture or a shortened file is not.
                EXPECT_TRUE(now == oldFile || now == newFile) << "round " << round << ": " << now.size() << " bytes";
            }
            // The bytes were judged above, so passing them back in leaves one question: whether
            // any other file was left in the folder.
            ExpectFiles({{"f.bvl", now}}, "rekey round " + std::to_string(round));
        } else {
            // The source goes only after its whole result is in place.
            if (out.code == 0 || !Has("plain")) {
                // Says something only for exit 0, where the source must be gone. When the block is
                // entered because the source is missing, the next line is the one that counts.
                EXPECT_FALSE(Has("plain")) << "round " << round;
                // oldFile is data encrypted with "geheim", which is just what this command has to
                // produce.
                EXPECT_TRUE(Get("plain.bvl") == oldFile) << "round " << round;
            }
            if (Has("plain")) {
                EXPECT_TRUE(Get("plain") == data) << "round " << round;
            }
            // Even a run that was ended may leave the result next to its source, but only a
            // complete one: no partial file may ever stand under the final name.
            if (Has("plain.bvl")) {
                EXPECT_TRUE(Get("plain.bvl") == oldFile) << "round " << round;
            }
            EXPECT_TRUE(Leftovers().empty()) << "round " << round;
        }
    }
    // If every signal came too late the rounds would prove nothing, so at least one run must have
    // ended without success.
    EXPECT_GT(ended, 0);
}

// The three passes read the file that was checked, whatever is put under
// its name in the meantime.
TEST_F(BvlFiles, ThreePassesDecryptTheCheckedFileNotOneSwappedIn) {
    const std::string data = Random(40000, 51);
    Put("f.bvl", Enc(data));
    // Damaged past its first code, which is all the passes look at.
    std::string other = Enc(Random(90000, 52));
    // The swapped-in file differs in length as well, 90000 bytes of data against 40000, so reading
    // it by mistake could not give the expected result.
    other[other.size() / 2] ^= 0x10;
    Put("other", other);
    Options o;
    o.pauseAt = "three-pass";
    // rename replaces the name in one step while the file bvl has already opened lives on without
    // it. Passes that went by the name would read the damaged file from here on.
    o.whenPaused = [&](pid_t) { fs::rename(P("other"), P("f.bvl")); };
    Outcome out = Run({"decrypt", "--three-pass", "f.bvl"}, o);
    ASSERT_EQ(out.code, 0) << out.err;
    EXPECT_TRUE(Get("f") == data);
    EXPECT_TRUE(Leftovers().empty());
}

// A pass that fails leaves neither its result nor its intermediate file.
TEST_F(BvlFiles, AFailedThreePassRunLeavesNothing) {
    Options o;
    if (::geteuid() == 0) {
        // The copy is of the binary that can pause, as the test depends on stopping at
        // "three-pass".
        o.binary = CopyForNobody(BVL_PAUSED_PATH);
        if (o.binary.empty()) GTEST_SKIP() << "cannot copy bvl";
        o.asNobody = true;
    }
    ::chmod(dir.c_str(), 0777);
    // The folder was opened to everybody above, so a failure comes from the source's mode and not
    // from being unable to create results.
    for (const char* command : {"encrypt", "decrypt"}) {
        const std::string source = command[0] == 'e' ? "plain" : "plain.bvl";
        Put(source, command[0] == 'e' ? Random(30000, 61) : Enc(Random(30000, 61)));
        ::chmod(P(source).c_str(), 0644);
        o.pauseAt = "three-pass";
        // The passes open the source anew, and now may not.
        o.whenPaused = [&](pid_t) { ::chmod(P(source).c_str(), 0); };
        // The mode changes only during the pause, so bvl gets past its own first look at the
        // source and fails later, when an intermediate file may already exist.
        Outcome out = Run({command, "--three-pass", source}, o);
        if (out.code == 97) GTEST_SKIP() << "nobody cannot run " << o.binary;
        EXPECT_EQ(out.code, 3) << command << ": " << out.err;
        EXPECT_NE(out.err.find("Zugriff auf Datei verweigert!"), std::string::npos) << out.err;
        // front() on an empty list would be undefined, but the text after << is evaluated only
        // when the check fails, and then the list has an entry.
        EXPECT_TRUE(Leftovers().empty()) << command << ": " << Leftovers().front();
        // Leftovers looks for temporary files; this also catches a result under its final name.
        // The source and bin are expected to be there.
        EXPECT_EQ(Others({source, "bin"}), std::vector<std::string>{}) << command;
        // Keeps the source of the encrypt round from being listed as a stray file in the decrypt
        // round.
        fs::remove(P(source));
    }
}

// A source that shrinks or grows while it is read is a read error that
// names it; the next file goes on.  The result's mode is the one of the
// file that was opened, not of whatever has its name by then.
TEST_F(BvlFiles, ASourceThatChangesItsSizeFailsAndTheModeIsTheOpenFiles) {
    const std::string data = Random(300000, 71);
    const std::string enc = Enc(data);
    const struct {
        const char* what;
        const char* command;
        bool threePass;
        bool grow;
    } cases[] = {
        {"encrypt, shrinks", "encrypt", false, false},        {"encrypt, grows", "encrypt", false, true},
        {"decrypt, shrinks", "decrypt", false, false},        {"three passes, shrinks", "encrypt", true, false},
        {"three passes decrypting, grows", "decrypt", true, true},
    };
    for (const auto& c : cases) {
        Clear();
        const bool encrypting = c.command[0] == 'e';
        // The pair a.txt and a.tx! swap roles with the direction, so the result of one command has
        // the name of the other's source.
        const std::string first = encrypting ? "a.txt" : "a.tx!", second = encrypting ? "b.txt" : "b.tx!";
        Put(first, encrypting ? data : enc);
        Put(second, encrypting ? data : enc);
        Options o;
        o.pauseAt = "opened";
        int paused = 0;
        o.whenPaused = [&](pid_t) {
            // The hook can be called again, for instance when the second file is opened. Only the
            // first call changes anything, so b stays intact and has to succeed.
            if (paused++ != 0) return;
            if (c.grow) {
                std::ofstream(P(first), std::ios::binary | std::ios::app) << "mehr";
            } else {
                // Cuts the source to half, for encryption from 300000 to 150000 bytes, after bvl
                // has opened it.
                fs::resize_file(P(first), (encrypting ? data : enc).size() / 2);
            }
        };
        std::vector<std::string> args{c.command, first, second};
        // Goes in right after the command, giving for example encrypt, --three-pass, a.txt, b.txt.
        if (c.threePass) args.insert(args.begin() + 1, "--three-pass");
        Outcome out = Run(args, o);
        EXPECT_EQ(out.code, 3) << c.what << ": " << out.err;
        EXPECT_NE(out.err.find("Dateigröße hat sich beim Lesen geändert"), std::string::npos) << c.what << ": " << out.err;
        EXPECT_NE(out.err.find(first), std::string::npos) << c.what << ": " << out.err;
        EXPECT_FALSE(Has(encrypting ? "a.tx!.bvl" : "a.txt")) << c.what;
        if (encrypting) {
            // Checked only when encrypting, since a.tx! is the source itself when decrypting.
            EXPECT_FALSE(Has("a.tx!")) << c.what;
        }
        EXPECT_TRUE(Get(encrypting ? "b.tx!" : "b.txt") == (encrypting ? enc : data)) << c.what;
        EXPECT_TRUE(Leftovers().empty()) << c.what;
    }

    Clear();
    Put("a.txt", data);
    ::chmod(P("a.txt").c_str(), 0640);
    Put("other", "another file");
    ::chmod(P("other").c_str(), 0604);
    Options o;
    o.pauseAt = "opened";
    // The file put in place has mode 0604 and other contents, so both the bytes and the mode of
    // the result show which file was used.
    o.whenPaused = [&](pid_t) { fs::rename(P("other"), P("a.txt")); };
    Outcome out = Run({"encrypt", "a.txt"}, o);
    ASSERT_EQ(out.code, 0) << out.err;
    EXPECT_TRUE(Get("a.tx!") == enc);
    // Owner read and write plus group read is 0640, the mode of the opened file. Taking it from
    // the name would give 0604, with read permission for others.
    EXPECT_EQ(fs::status(P("a.tx!")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A password source without a line break is "too long" after the longest
// line a password can have, however much more it holds.
TEST_F(BvlFiles, APasswordSourceWithoutALineBreakIsTooLongAtOnce) {
    Put("data", "abc");
    {
        int fd = ::open(P("huge").c_str(), O_WRONLY | O_CREAT, 0600);
        // Extending an empty file this way leaves a hole that reads as zeros, so 104857600 bytes
        // cost next to no space.
        ASSERT_EQ(::ftruncate(fd, 100 << 20), 0);  // 100 MB of zeros, no disk
        ::close(fd);
    }
    Put("long", std::string(100 << 10, 'a'));
    int endless[2];
    ASSERT_EQ(::pipe(endless), 0);
    // Only the writing end becomes non-blocking, so the loop below stops with an error once the
    // pipe is full. The reading end that bvl gets still blocks.
    ASSERT_EQ(::fcntl(endless[1], F_SETFL, O_NONBLOCK), 0);
    const std::string fill(1 << 16, 'x');
    // The writing end stays open until the end of the test, so a reader never sees the end of the
    // data: one that waits for it, or for a line break, would hang.
    while (::write(endless[1], fill.data(), fill.size()) > 0) {
    }
    const struct {
        const char* what;
        std::vector<std::string> args;
        // The reading end of the pipe for the cases with --password-fd, or -1 where a file is
        // named instead.
        int fd;
    } cases[] = {
        {"/dev/zero", {"encrypt", "--password-file", "/dev/zero", "data"}, -1},
        {"100 MB of zeros", {"encrypt", "--password-file", "huge", "data"}, -1},
        {"100 KB of letters", {"encrypt", "--password-file", "long", "data"}, -1},
        {"an endless pipe", {"encrypt", "--password-fd", "3", "data"}, endless[0]},
        {"rekey, the new one endless", {"rekey", "--password-fd", "3", "data"}, endless[0]},
    };
    // Two cases share the pipe and nothing refills it, so the second depends on the first having
    // taken only a small part of its contents.
    for (const auto& c : cases) {
        Options o;
        o.passwordOnFd = false;
        o.passwordFd = c.fd;
        Outcome out = Run(c.args, o);
        EXPECT_EQ(out.code, 3) << c.what << ": " << out.err;
        EXPECT_NE(out.err.find("länger als 16"), std::string::npos) << c.what << ": " << out.err;
        // A password that is too long must stop the run before any result is made, rather than
        // being cut to a length that fits.
        EXPECT_FALSE(Has("data.bvl")) << c.what;
    }
    ::close(endless[0]);
    ::close(endless[1]);
}

}  // namespace
