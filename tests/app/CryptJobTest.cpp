#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "../support/ScreenScript.h"
#include "../support/TestScreen.h"
#include "app/Brevalor.h"
#include "app/JobNames.h"
#include "app/Jobs.h"
#include "passes/Passes.h"
#include "platform/Cp437.h"
#include "platform/Runtime.h"
#include "platform/Video.h"
#include "platform/files/Cleanup.h"
#include "platform/files/Files.h"
#include "platform/files/Results.h"
#include "platform/headless/Headless.h"
#include "toolkit/Startup.h"

namespace {

namespace fs = std::filesystem;
using testscreen::Attr;
using testscreen::ScreenScript;
using testscreen::Text;

constexpr char kTempFile[] = "BvLo_Tmp.Tmp";
const std::string kLetter =
    "Liebe Anna,\r\nanbei die Zahlen f\x81r das dritte Quartal.\r\nViele Gr\x81\xE1" "e\r\n" + std::string(300, '=');

// What one pass through the menu's job does, key by key.
struct JobScript {
    char menuKey = 'V';                     // V encrypts, E decrypts
    std::string source;                     // typed into a cleared field
    std::optional<std::string> target;      // typed into a cleared field; none: the proposal
    char modeKey = 'T';                     // G, T, or Esc (27) to cancel
    std::optional<std::string> password;    // none: the job ends before asking
    bool fails = false;                     // ends in the red "Fehler" dialog
    uint8_t closeKey = 13;                  // closes the last dialog
};

// What the screens showed on the way.
struct Seen {
    std::string sourceField, targetField;  // the fields as the editors started
    std::string error, duration;
    std::vector<std::string> titles;       // progress windows' title rows
    bool passwordAsked = false, resultShown = false;
    size_t titlesBeforeError = 0;          // progress windows seen before the error
    int graphicsBeforeError = 0;           // graphics screens shown before it
};

class CryptJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        char buf[PATH_MAX];
        ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
        home_ = buf;
        char pattern[] = "/tmp/brevalor-jobs-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(::chdir(dir_.c_str()), 0);  // the intermediate file lives in the current directory
        machine.Activate();
        nextKeyMs_ = 0;
        toolkit::ResetToolkit();
        platform::files::ClearFaults();
    }
    void TearDown() override {
        platform::files::ClearFaults();
        EXPECT_EQ(::chdir(home_.c_str()), 0);
        fs::remove_all(dir_);
    }

    static void Put(const std::string& name, const std::string& bytes) {
        std::ofstream(name, std::ios::binary) << bytes;
    }
    static std::string Get(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static bool Has(const std::string& name) { return fs::exists(fs::symlink_status(name)); }
    static unsigned Mode(const std::string& name) {
        struct stat st {};
        return ::lstat(name.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    // Files other than these that the jobs left behind.
    std::vector<std::string> Others(std::vector<std::string> expected) const {
        std::vector<std::string> extra;
        for (auto& e : fs::directory_iterator(dir_)) {
            std::string name = e.path().filename().string();
            if (std::find(expected.begin(), expected.end(), name) == expected.end()) extra.push_back(name);
        }
        return extra;
    }

    // ---- what the screen shows ----
    static bool MenuUp() { return Attr(11, 25) == 0xF1 && Text(11).find("Datei verschluesseln") != std::string::npos; }
    static bool Editing(int row) { return platform::CursorVisible() && platform::CursorRow() == row - 1; }
    static bool ModeButtonsUp() { return Attr(18, 11) == 0xF1 && !platform::CursorVisible(); }
    static bool ErrorUp() { return Text(7).find("Fehler") != std::string::npos && Attr(12, 33) == 0xF1; }
    static bool ResultUp() { return Text(10).find("Brevalor abgeschlossen.") != std::string::npos && Attr(14, 30) == 0xF1; }
    static std::string Field(int row) {
        std::string inside = Text(row, 17, 45);
        return inside.substr(0, inside.find_last_not_of('.') + 1);
    }
    static std::string Trim(const std::string& s) {
        size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
        return a == std::string::npos ? "" : s.substr(a, b - a + 1);
    }

    // Keys go out one a millisecond, after those already on their way.
    void Key(uint8_t k) {
        nextKeyMs_ = std::max(nextKeyMs_, machine.NowMs()) + 1;
        machine.KeyAt(nextKeyMs_, k);
    }
    void Type(const std::string& keys) {
        for (char c : keys) Key(static_cast<uint8_t>(c));
    }

    // Adds the steps of one job; its observations land in seen.
    void AddJob(ScreenScript& script, const JobScript& job, Seen& seen, bool withEnding = true) {
        script.When("main menu", MenuUp, [this, job, &seen] {
            watched_ = &seen;
            Key(static_cast<uint8_t>(job.menuKey));
        });
        script.When("source field", [] { return Editing(13); }, [this, job, &seen] {
            seen.sourceField = Field(13);
            Key(27);
            Type(job.source + "\r");
        });
        script.When("target field", [] { return Editing(15); }, [this, job, &seen] {
            seen.targetField = Field(15);
            if (job.target) {
                Key(27);
                Type(*job.target);
            }
            Type("\r");
        });
        script.When("mode buttons", ModeButtonsUp, [this, job] { Key(static_cast<uint8_t>(job.modeKey)); });
        if (job.password)
            script.When("password field", [] { return Editing(12); }, [this, job, &seen] {
                seen.passwordAsked = true;
                Type(*job.password + "\r");
            });
        if (!withEnding) return;
        if (job.fails)
            script.When("error dialog", ErrorUp, [this, job, &seen] {
                seen.error = Trim(Text(9, 14, 52));
                seen.titlesBeforeError = seen.titles.size();
                seen.graphicsBeforeError = machine.graphicsSessions();
                Key(job.closeKey);
            });
        else if (job.modeKey != 27)
            script.When("result dialog", ResultUp, [this, job, &seen] {
                seen.resultShown = true;
                seen.duration = Trim(Text(12, 21, 39));
                Key(job.closeKey);
            });
    }
    // Watches the running job for what is only on screen for a moment.
    void WatchJobs(ScreenScript& script) {
        script.Watch([this] {
            if (!watched_) return;
            Seen& seen = *watched_;
            if (Text(10).find("operation -") != std::string::npos) {
                std::string row = Text(10);
                size_t from = row.find(row.find("DeCrypt") != std::string::npos ? "DeCrypt" : "Crypt");
                std::string title = row.substr(from, row.find("...") + 3 - from);
                if (seen.titles.empty() || seen.titles.back() != title) seen.titles.push_back(title);
            }
            if (ResultUp()) seen.resultShown = true;
        });
    }
    int RunProgram(ScreenScript& script) {
        WatchJobs(script);
        script.Start();
        static char name[] = "brevalor";
        static char* argv[] = {name, nullptr};
        platform::SetCommandLine(1, argv);
        int code = machine.Run([] { app::BrevalorMain(1, argv); });
        EXPECT_TRUE(script.Finished()) << "never reached: " << script.Pending();
        watched_ = nullptr;
        return code;
    }
    int RunJobs(const std::vector<JobScript>& jobs, std::vector<Seen>& seen) {
        seen.assign(jobs.size(), Seen{});
        ScreenScript script(machine);
        for (size_t i = 0; i < jobs.size(); ++i) AddJob(script, jobs[i], seen[i]);
        script.When("main menu at the end", MenuUp, [this] { Key(27); });
        return RunProgram(script);
    }
    Seen RunJob(const JobScript& job) {
        std::vector<Seen> seen;
        EXPECT_EQ(RunJobs({job}, seen), 0);
        return seen[0];
    }

    // The three passes run directly: what the job must have written.
    static std::string EncryptedDirectly(const std::string& plain, const std::string& password) {
        Put("direct.in", plain);
        int16_t r = 0;
        passes::BitTextEncodePass("direct.in", "direct.bits", passes::ProgressMode::Text, r);
        passes::LzwCompressPass("direct.bits", "direct.codes", passes::ProgressMode::Text, r);
        passes::ShiftEncodePass("direct.codes", "direct.out", app::KeySum(password), passes::ProgressMode::Text, r);
        std::string out = Get("direct.out");
        for (const char* f : {"direct.in", "direct.bits", "direct.codes", "direct.out"}) fs::remove(f);
        return out;
    }

    platform::headless::HeadlessBackend machine;

private:
    std::string home_, dir_;
    Seen* watched_ = nullptr;
    double nextKeyMs_ = 0;
};

TEST_F(CryptJobTest, EncryptsAndDecryptsThroughTheDialogs) {
    Put("brief.txt", kLetter);
    ::chmod("brief.txt", 0640);
    std::vector<Seen> seen;
    ASSERT_EQ(RunJobs({{'V', "brief.txt", std::nullopt, 'T', "Geheim7"},
                       {'E', "brief.tx!", "zurueck.txt", 'T', "Geheim7"}},
                      seen),
              0);
    EXPECT_EQ(Get("brief.tx!"), EncryptedDirectly(kLetter, "Geheim7"));
    EXPECT_EQ(Get("zurueck.txt"), kLetter);
    EXPECT_EQ(Get("brief.txt"), kLetter);
    EXPECT_TRUE(Others({"brief.txt", "brief.tx!", "zurueck.txt"}).empty());
    struct stat st {};
    ASSERT_EQ(::stat("brief.tx!", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the source's permissions, not the private file's

    // The first job: empty source field, the proposal, the three progress windows.
    EXPECT_EQ(seen[0].sourceField, "");
    EXPECT_EQ(seen[0].targetField, "brief.tx!");
    EXPECT_EQ(seen[0].titles, (std::vector<std::string>{"Crypt operation -1- is in progress...",
                                                         "Crypt operation -2- is in progress...",
                                                         "Crypt operation -3- is in progress..."}));
    EXPECT_TRUE(seen[0].resultShown);
    EXPECT_EQ(seen[0].duration.substr(0, 10), "Dauer: 00:");
    // The second job starts with the first one's source and proposes the decryption name.
    EXPECT_EQ(seen[1].sourceField, "brief.txt");
    EXPECT_EQ(seen[1].targetField, "brief.txt");
    EXPECT_EQ(seen[1].titles.size(), 3u);
    EXPECT_EQ(seen[1].titles[0], "DeCrypt operation -1- is in progress...");
}

TEST_F(CryptJobTest, DurationTexts) {
    const struct {
        int32_t seconds;
        const char* text;
    } cases[] = {{0, "Dauer: 00:00"}, {59, "Dauer: 00:59"}, {61, "Dauer: 01:01"}, {6000, "Dauer: 100:00"}};
    for (auto c : cases) EXPECT_EQ(app::DurationText(c.seconds), c.text) << c.seconds;
}

TEST_F(CryptJobTest, AWrongPasswordLeavesTheOriginalAsItWasAndReportsNoSuccess) {
    Put("brief.txt", kLetter);
    Put("brief.tx!", EncryptedDirectly(kLetter, "Geheim7"));
    // Decrypting onto the default proposal, the original itself.
    Seen seen = RunJob({'E', "brief.tx!", std::nullopt, 'T', "Falsch", true});
    EXPECT_EQ(seen.error, "Das Passwort ist möglicherweise nicht korrekt!");
    EXPECT_FALSE(seen.resultShown);
    EXPECT_EQ(Get("brief.txt"), kLetter);
    EXPECT_TRUE(Others({"brief.txt", "brief.tx!"}).empty());
}

struct RefusalCase {
    const char* name;
    std::function<void()> prepare;
    JobScript job;
    const char* message;
    std::vector<std::string> unchanged;  // files that must keep their bytes
};

TEST_F(CryptJobTest, FailuresAndRefusalsShowTheirMessageAndLoseNothing) {
    const std::string other = "eine andere Datei";
    const std::vector<RefusalCase> cases = {
        {"empty source", [] { Put("leer.txt", ""); }, {'V', "leer.txt", std::nullopt, 'T', "abc", true},
         "Die Quelldatei ist leer!", {"leer.txt"}},
        {"same file through ./", [] { Put("brief.txt", kLetter); },
         {'V', "brief.txt", "./brief.txt", 'T', std::nullopt, true}, "Quelle und Ziel sind dieselbe Datei!", {"brief.txt"}},
        {"same file through a hard link", [] { Put("brief.txt", kLetter); ::link("brief.txt", "zweit.txt"); },
         {'V', "brief.txt", "zweit.txt", 'T', std::nullopt, true}, "Quelle und Ziel sind dieselbe Datei!", {"brief.txt"}},
        {"the intermediate file as target", [] { Put("brief.txt", kLetter); },
         {'V', "brief.txt", "BvLo_Tmp.Tmp", 'T', std::nullopt, true}, "BvLo_Tmp.Tmp ist die Zwischendatei des Programms!",
         {"brief.txt"}},
        {"a target that is a link", [other] { Put("brief.txt", kLetter); Put("anders.txt", other); ::symlink("anders.txt", "ziel"); },
         {'V', "brief.txt", "ziel", 'T', std::nullopt, true}, "Das Ziel ist keine gewöhnliche Datei!", {"anders.txt"}},
        {"an empty target", [] { Put("brief.txt", kLetter); },
         {'V', "brief.txt", "", 'T', "abc", true}, "Datei nicht gefunden!", {"brief.txt"}},
        {"a target that is a directory", [] { Put("brief.txt", kLetter); fs::create_directory("ordner"); },
         {'V', "brief.txt", "ordner", 'T', std::nullopt, true}, "Das Ziel ist keine gewöhnliche Datei!", {}},
        {"a source that is a FIFO", [] { ::mkfifo("rohr", 0600); },
         {'V', "rohr", std::nullopt, 'T', std::nullopt, true}, "Die Quelle ist keine gewöhnliche Datei!", {}},
        {"the intermediate file is a link", [other] { Put("brief.txt", kLetter); Put("anders.txt", other); ::symlink("anders.txt", kTempFile); },
         {'V', "brief.txt", std::nullopt, 'T', std::nullopt, true}, "BvLo_Tmp.Tmp ist keine gewöhnliche Datei!", {"anders.txt"}},
        // Writing it would empty the other file and take its rights away.
        {"the intermediate file is a hard link",
         [other] {
             Put("brief.txt", kLetter);
             Put("anders.txt", other);
             ::chmod("anders.txt", 0644);
             ::link("anders.txt", kTempFile);
         },
         {'V', "brief.txt", std::nullopt, 'T', std::nullopt, true}, "BvLo_Tmp.Tmp hat noch weitere Namen (Hardlinks)!",
         {"anders.txt", kTempFile}},
        {"graphics without a graphics screen",
         [this] {
             machine.SetGraphicsResult(-2);
             Put("brief.txt", kLetter);
             Put("brief.tx!", "alt");
         },
         {'V', "brief.txt", std::nullopt, 'G', "abc", true}, "Kein grafikfähiger Adapter vorhanden!", {"brief.tx!"}},
        {"a source too short to decrypt", [] { Put("kurz.bvl", "\x30"); },
         {'E', "kurz.bvl", "kurz.txt", 'T', "~", true}, "Die Quelldatei ist zu kurz!", {}},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        std::vector<std::tuple<std::string, std::string, unsigned>> before;
        for (auto& name : c.unchanged) before.emplace_back(name, Get(name), Mode(name));
        std::vector<std::string> present;
        for (auto& e : fs::directory_iterator(".")) present.push_back(e.path().filename().string());
        Seen seen = RunJob(c.job);
        EXPECT_EQ(seen.error, c.message);
        EXPECT_EQ(seen.passwordAsked, c.job.password.has_value());
        EXPECT_FALSE(seen.resultShown);
        for (auto& [name, bytes, mode] : before) {
            EXPECT_EQ(Get(name), bytes) << name;
            EXPECT_EQ(Mode(name), mode) << name;
        }
        EXPECT_EQ(Others(present), std::vector<std::string>{}) << "left behind";
        TearDown();  // a fresh directory and machine for the next case
        SetUp();
    }
}

TEST_F(CryptJobTest, EscClosesTheErrorAndTheResultDialogs) {
    Put("brief.txt", kLetter);
    std::vector<Seen> seen;
    ASSERT_EQ(RunJobs({{'V', "fehlt.txt", std::nullopt, 'T', "abc", true, 27},
                       {'V', "brief.txt", std::nullopt, 'T', "abc", false, 27}},
                      seen),
              0);
    EXPECT_EQ(seen[0].error, "Datei nicht gefunden!");
    EXPECT_TRUE(seen[1].resultShown);
    EXPECT_EQ(Get("brief.tx!"), EncryptedDirectly(kLetter, "abc"));
}

TEST_F(CryptJobTest, CancellingTouchesNoFile) {
    Put("brief.txt", kLetter);
    Seen seen = RunJob({'V', "brief.txt", std::nullopt, 27, std::nullopt});
    EXPECT_FALSE(seen.passwordAsked);
    EXPECT_TRUE(seen.titles.empty());
    EXPECT_TRUE(Others({"brief.txt"}).empty());
}

// What a run that was killed left: the next job takes it over, wipes it
// and removes it, also when its own first step fails.
TEST_F(CryptJobTest, AFailedFirstStepStillWipesALeftoverIntermediateFile) {
    Put(kTempFile, "Klartext von gestern");
    const int watcher = ::open(kTempFile, O_RDONLY | O_CLOEXEC);  // sees what becomes of the file's contents
    ASSERT_GE(watcher, 0);
    Seen seen = RunJob({'V', "fehlt.txt", std::nullopt, 'T', "abc", true});
    EXPECT_EQ(seen.error, "Datei nicht gefunden!");
    EXPECT_FALSE(Has(kTempFile));
    struct stat st {};
    ASSERT_EQ(::fstat(watcher, &st), 0);
    EXPECT_EQ(st.st_size, 0);  // overwritten, then emptied
    EXPECT_EQ(st.st_nlink, 0u);
    ::close(watcher);
}

// Another run in this directory holds the intermediate file: a job is
// refused before it asks for the password and touches nothing; once the
// other run has let go, the same job runs.
TEST_F(CryptJobTest, AnIntermediateFileHeldByAnotherRunRefusesTheJob) {
    Put("brief.txt", kLetter);
    Put("brief.tx!", "das alte Ergebnis");
    Put(kTempFile, "die Zwischendatei des anderen Laufs");
    // The other run: a lock on the file through a description of its own.
    const int other = ::open(kTempFile, O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &lock), 0);
    std::vector<Seen> seen;
    ASSERT_EQ(RunJobs({{'V', "brief.txt", std::nullopt, 'T', std::nullopt, true}}, seen), 0);
    EXPECT_EQ(seen[0].error, "BvLo_Tmp.Tmp gehört einem anderen Brevalor-Lauf!");
    EXPECT_FALSE(seen[0].passwordAsked);
    EXPECT_TRUE(seen[0].titles.empty());
    EXPECT_EQ(Get("brief.tx!"), "das alte Ergebnis");
    EXPECT_EQ(Get(kTempFile), "die Zwischendatei des anderen Laufs");
    EXPECT_TRUE(Others({"brief.txt", "brief.tx!", kTempFile}).empty());

    ::close(other);  // the other run ends
    ASSERT_EQ(RunJobs({{'V', "brief.txt", std::nullopt, 'T', "abc"}}, seen), 0);
    EXPECT_TRUE(seen[0].resultShown);
    EXPECT_EQ(Get("brief.tx!"), EncryptedDirectly(kLetter, "abc"));
    EXPECT_TRUE(Others({"brief.txt", "brief.tx!"}).empty());
}

// A wrong password whose key differs from the right one by 51 (mod 256)
// shifts every byte of the code stream by 255, that is by -1: a first
// code "1" (31h 00h), which every byte of 80h or more begins with, becomes
// 30h FFh, and its first byte is "0".  The passes' own test passes.
TEST_F(CryptJobTest, AWrongPasswordThatPassesTheFirstCodeStillLeavesTheTargetAsItWas) {
    ASSERT_EQ((app::KeySum("geheim3") - app::KeySum("geheim")) % 256, 51);
    const struct {
        const char* name;
        std::string plain;
        char mode;
    } cases[] = {
        {"a byte order mark, text mode", "\xEF\xBB\xBF" "Liebe Anna, anbei die Zahlen.", 'T'},
        {"an \"\xC3\x84\" in UTF-8, graphics mode", "\xC3\x84pfel und Birnen, " + std::string(200, '.'), 'G'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string encrypted = EncryptedDirectly(c.plain, "geheim3");
        {
            // The fault the job must catch: all three passes succeed.
            Put("probe.bvl", encrypted);
            int16_t r = 0;
            const auto text = passes::ProgressMode::Text;
            passes::ShiftDecodePass("probe.bvl", "probe.codes", app::KeySum("geheim"), text, r);
            passes::LzwExpandPass("probe.codes", "probe.bits", text, r);
            EXPECT_EQ(r, 0) << "the passes alone catch this wrong password";
            for (const char* f : {"probe.bvl", "probe.codes", "probe.bits"}) fs::remove(f);
        }
        Put("brief.bvl", encrypted);
        Put("brief.txt", "das Original");
        Seen seen = RunJob({'E', "brief.bvl", "brief.txt", c.mode, "geheim", true});
        EXPECT_EQ(seen.error, "Das Passwort ist möglicherweise nicht korrekt!");
        EXPECT_FALSE(seen.resultShown);
        EXPECT_EQ(Get("brief.txt"), "das Original");
        EXPECT_TRUE(Others({"brief.bvl", "brief.txt"}).empty());
        // The right password still works.
        seen = RunJob({'E', "brief.bvl", "brief.txt", 'T', "geheim3"});
        EXPECT_TRUE(seen.resultShown);
        EXPECT_EQ(Get("brief.txt"), c.plain);
        TearDown();
        SetUp();
    }
}

struct OrderCase {
    const char* name;
    bool sourceMissing;
    const char* targetDirectory;  // "" : the current one
    bool targetReadOnly;
    const char* message;
};

// Pass 1 opens its source, then creates its target, with its window (the
// text window or the graphics screen) already shown: what is wrong with
// the source is told first, and only after the window.
TEST_F(CryptJobTest, ErrorsComeInTheOrderOfTheFirstPassAfterItsWindow) {
    const OrderCase cases[] = {
        {"the source is missing", true, "", false, "Datei nicht gefunden!"},
        {"the target's directory is missing", false, "weg/", false, "Pfad nicht gefunden!"},
        {"the target's directory is read-only", false, "nurlesen/", true, "Zugriff auf Datei verweigert!"},
        {"source and the target's directory are missing", true, "weg/", false, "Datei nicht gefunden!"},
        {"the source is missing, the directory read-only", true, "nurlesen/", true, "Datei nicht gefunden!"},
    };
    for (const OrderCase& c : cases) {
        for (char mode : {'T', 'G'}) {
            SCOPED_TRACE(std::string(c.name) + (mode == 'G' ? ", graphics" : ", text"));
            if (!c.sourceMissing) Put("brief.txt", kLetter);
            if (c.targetReadOnly) {
                fs::create_directory("nurlesen");
                ::chmod("nurlesen", 0555);
                // Root may write there all the same: the result's creation
                // fails as it would for anybody else.  (With the source
                // missing nothing may be created at all; the wipe at the
                // end would meet the fault.)
                if (::geteuid() == 0 && !c.sourceMissing)
                    platform::files::InjectFault(platform::files::Operation::Create, 1, EACCES);
            }
            std::vector<std::string> present;
            for (auto& e : fs::directory_iterator(".")) present.push_back(e.path().filename().string());
            Seen seen = RunJob({'V', "brief.txt", std::string(c.targetDirectory) + "brief.bvl", mode, "abc", true});
            EXPECT_EQ(seen.error, c.message);
            if (mode == 'T') {
                EXPECT_EQ(seen.titlesBeforeError, 1u);
                EXPECT_EQ(seen.titles, std::vector<std::string>{"Crypt operation -1- is in progress..."});
            } else {
                EXPECT_EQ(seen.graphicsBeforeError, 1);
                EXPECT_EQ(machine.graphicsReturns(), 1);
            }
            EXPECT_EQ(Others(present), std::vector<std::string>{}) << "left behind";
            if (c.targetReadOnly) {
                EXPECT_TRUE(fs::is_empty("nurlesen"));
                ::chmod("nurlesen", 0755);
            }
            TearDown();
            SetUp();
        }
    }
}

// Nothing of the job's stands under a name while the passes run: the
// private result has none until it is whole.
TEST_F(CryptJobTest, ThePrivateResultHasNoNameWhileThePassesRun) {
    Put("brief.txt", kLetter);
    ScreenScript script(machine);
    Seen seen;
    AddJob(script, {'V', "brief.txt", std::nullopt, 'T', "abc"}, seen, false);
    std::vector<std::string> during;
    script.When("the second pass", [] { return Text(10).find("Crypt operation -2-") != std::string::npos; },
                [this, &during] { during = Others({"brief.txt"}); });
    script.When("result dialog", ResultUp, [this] { Key(13); });
    script.When("main menu at the end", MenuUp, [this] { Key(27); });
    EXPECT_EQ(RunProgram(script), 0);
    EXPECT_EQ(during, std::vector<std::string>{kTempFile});
    EXPECT_EQ(Get("brief.tx!"), EncryptedDirectly(kLetter, "abc"));
}

// The result of a job whose target folder is moved, and another folder's
// link put in its place, at the moment the result is put in place: it
// lands in the folder that was checked.  Where the file system cannot set
// modes, the result is kept all the same.
int g_placings = 0;
void MoveTheFolder() {
    // Between the link under a private name and the rename over the target.
    if (++g_placings != 2) return;
    ASSERT_EQ(::rename("ordner", "verschoben"), 0);
    ASSERT_EQ(::symlink("anderswo", "ordner"), 0);
}

TEST_F(CryptJobTest, TheResultIsPutInPlaceWhereverItsFolderWentAndWhateverModesItCanHave) {
    Put("brief.txt", kLetter);
    fs::create_directory("ordner");
    fs::create_directory("anderswo");
    Put("ordner/brief.tx!", "das alte Ergebnis");
    platform::files::SetPublishHook(MoveTheFolder);
    g_placings = 0;
    Seen seen = RunJob({'V', "brief.txt", "ordner/brief.tx!", 'T', "abc"});
    platform::files::SetPublishHook(nullptr);
    EXPECT_TRUE(seen.resultShown);
    EXPECT_EQ(g_placings, 2);
    EXPECT_EQ(Get("verschoben/brief.tx!"), EncryptedDirectly(kLetter, "abc"));
    EXPECT_TRUE(fs::is_empty("anderswo"));
    EXPECT_EQ(std::distance(fs::directory_iterator("verschoben"), fs::directory_iterator{}), 1);

    // FAT through FUSE: every fchmod fails with ENOSYS.
    platform::files::InjectFault(platform::files::Operation::Mode, 1, ENOSYS);
    seen = RunJob({'V', "brief.txt", "fat.bvl", 'T', "abc"});
    EXPECT_TRUE(seen.resultShown);
    EXPECT_EQ(seen.error, "");
    EXPECT_EQ(Get("fat.bvl"), EncryptedDirectly(kLetter, "abc"));
}

TEST_F(CryptJobTest, WipeTempFileWritesItsZerosAndNeverFollowsALink) {
    Put("lang", std::string(1000, 'k'));
    ASSERT_EQ(::link("lang", "lang.sicht"), 0);
    Put("fremd", "bleibt");
    ASSERT_EQ(::symlink("fremd", "verweis"), 0);
    int code = machine.Run([] {
        app::WipeTempFile("lang");
        app::WipeTempFile("verweis");
        app::WipeTempFile("gibtsnicht");
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(Has("lang"));
    EXPECT_EQ(Get("lang.sicht"), "");
    EXPECT_EQ(Get("fremd"), "bleibt");
}

TEST_F(CryptJobTest, AWriteErrorMidPassEndsInTheRunTimeDialogAndLeavesNoFile) {
    Put("brief.txt", kLetter);
    Put("brief.tx!", "das alte Ergebnis");
    ScreenScript script(machine);
    Seen seen;
    AddJob(script, {'V', "brief.txt", std::nullopt, 'T', "abc"}, seen, false);
    std::string dialogCode;
    // The first pass is through (it runs at once on virtual time): the
    // first write of the second one fails, as on a full disk.
    script.When("the chain runs", [] { return Text(10).find("Crypt operation -1-") != std::string::npos; },
                [] { platform::files::InjectFault(platform::files::Operation::Write, 1, ENOSPC); });
    script.When("run-time error dialog", [] { return Text(6).find("The Zorvandel says:") != std::string::npos; },
                [this, &dialogCode] {
                    dialogCode = Text(12);
                    Key(13);
                });
    EXPECT_EQ(RunProgram(script), 101);
    EXPECT_NE(dialogCode.find("Error Code: 101"), std::string::npos) << dialogCode;
    EXPECT_EQ(Get("brief.tx!"), "das alte Ergebnis");
    EXPECT_EQ(Get("brief.txt"), kLetter);
    EXPECT_TRUE(Others({"brief.txt", "brief.tx!"}).empty());
    EXPECT_EQ(platform::files::PendingCleanups(), 0);
}

}  // namespace
