// bvl on many files worked on side by side: every good file exact, every
// failure reported once, naming its file, everything said in the order the
// files were named, and signals that leave only whole results.
#include <sys/stat.h>

#include <map>
#include <sstream>

#include "tests/bvl/BvlFixture.h"

namespace {

using namespace bvltest;

class BvlMany : public Bvl {
protected:
    // The lines bvl wrote, each with the file it names: for "-v" lines the
    // name before ": ", for messages the one in parentheses.
    static std::vector<std::string> NamesInOrder(const std::string& err) {
        std::vector<std::string> names;
        std::istringstream lines(err);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("bvl: ", 0) == 0) {
                const size_t open = line.rfind(" ("), close = line.rfind(')');
                if (open == std::string::npos || close == std::string::npos || close < open) continue;
                std::string detail = line.substr(open + 2, close - open - 2);
                names.push_back(detail.substr(0, detail.find(": ")));
            } else if (size_t colon = line.find(": "); colon != std::string::npos) {
                names.push_back(line.substr(0, colon));
            }
        }
        return names;
    }
    // Runs as nobody where the test runs as root, so that a file of mode
    // 0 is one bvl cannot read; empty when that cannot be.
    std::optional<Options> AsSomebody() {
        Options o;
        if (::geteuid() == 0) {
            o.binary = CopyForNobody(BVL_PATH);
            if (o.binary.empty()) return std::nullopt;
            o.asNobody = true;
        }
        ::chmod(dir.c_str(), 0777);
        return o;
    }
};

struct Planned {
    std::string name;
    enum Kind { Good, Damaged, WrongPassword, Unreadable, Missing, TargetTaken } kind;
    std::string data;  // what it holds, plain
};

// Decryption of a few hundred files with failures of every kind between
// good ones, and a large file among them that every core works on.
TEST_F(BvlMany, FailuresInTheMiddleAreReportedOnceInOrderAndTheRestIsExact) {
    std::optional<Options> o = AsSomebody();
    if (!o) GTEST_SKIP() << "cannot copy bvl";
    std::vector<Planned> plan;
    std::mt19937 rng(17);
    for (int i = 0; i < 240; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%03d.bvl", i);
        const int pick = static_cast<int>(rng() % 12);
        Planned::Kind kind = pick == 0   ? Planned::Damaged
                             : pick == 1 ? Planned::WrongPassword
                             : pick == 2 ? Planned::Unreadable
                             : pick == 3 && i % 2 ? Planned::Missing
                             : pick == 3          ? Planned::TargetTaken
                                                  : Planned::Good;
        const size_t size = i == 120 ? (1u << 20) + 3 : 1 + rng() % 9000;
        plan.push_back({name, kind, Random(size, static_cast<unsigned>(i)) + std::string(i % 7 * 600, '\0')});
    }
    std::vector<std::string> args{"decrypt", "-v"};
    for (const Planned& p : plan) {
        const std::string plainName = p.name.substr(0, p.name.size() - 4);
        std::string enc = p.kind == Planned::WrongPassword ? Enc(p.data, "anders") : Enc(p.data);
        if (p.kind == Planned::Damaged) enc.pop_back();  // an odd trailing byte
        if (p.kind != Planned::Missing) Put(p.name, enc);
        ::chmod(P(p.name).c_str(), p.kind == Planned::Unreadable ? 0 : 0644);
        if (p.kind == Planned::TargetTaken) Put(plainName, "schon da");
        args.push_back(p.name);
    }
    Outcome out = Run(args, *o);
    if (out.code == 97) GTEST_SKIP() << "nobody cannot run " << o->binary;
    EXPECT_EQ(out.code, 3) << out.err;

    std::vector<std::string> expected;
    for (const Planned& p : plan) {
        const std::string plainName = p.name.substr(0, p.name.size() - 4);
        switch (p.kind) {
            case Planned::Good:
                EXPECT_TRUE(Get(plainName) == p.data) << p.name;
                EXPECT_NE(out.err.find(p.name + ": "), std::string::npos) << p.name << ": no -v line";
                break;
            case Planned::TargetTaken:
                EXPECT_EQ(Get(plainName), "schon da") << p.name;
                break;
            default:
                EXPECT_FALSE(Has(plainName)) << p.name;
        }
        // Refused before the password, in their order, then the rest in theirs.
        if (p.kind == Planned::Missing || p.kind == Planned::Unreadable || p.kind == Planned::TargetTaken)
            expected.push_back(p.kind == Planned::TargetTaken ? plainName : p.name);
    }
    for (const Planned& p : plan)
        if (p.kind == Planned::Good || p.kind == Planned::Damaged || p.kind == Planned::WrongPassword)
            expected.push_back(p.name);
    EXPECT_EQ(NamesInOrder(out.err), expected) << out.err;
    // Each failure once.
    const std::map<Planned::Kind, std::string> messages = {
        {Planned::Damaged, "Falsches Passwort oder beschädigte Datei"},
        {Planned::Unreadable, "Zugriff auf Datei verweigert!"},
        {Planned::Missing, "Datei nicht gefunden!"},
        {Planned::TargetTaken, "Das Ziel existiert bereits"},
    };
    for (const auto& [kind, message] : messages) {
        size_t seen = 0, planned = 0;
        for (size_t at = out.err.find(message); at != std::string::npos; at = out.err.find(message, at + 1)) ++seen;
        for (const Planned& p : plan)
            planned += p.kind == kind || (kind == Planned::Damaged && p.kind == Planned::WrongPassword);
        EXPECT_EQ(seen, planned) << message;
    }
    EXPECT_TRUE(Leftovers().empty());

    // Only damage and wrong passwords: exit 2; test and rekey say the same.
    std::vector<std::string> tested{"test", "-v"}, rekeyed{"rekey"};
    for (const Planned& p : plan)
        if (p.kind == Planned::Good || p.kind == Planned::Damaged || p.kind == Planned::WrongPassword) {
            tested.push_back(p.name);
            rekeyed.push_back(p.name);
        }
    Outcome test = Run(tested, *o);
    EXPECT_EQ(test.code, 2) << test.err;
    std::vector<std::string> testedNames(tested.begin() + 2, tested.end());
    EXPECT_EQ(NamesInOrder(test.err), testedNames) << test.err;
    Options rekey = *o;
    rekey.password = "geheim\nneu";
    Outcome re = Run(rekeyed, rekey);
    EXPECT_EQ(re.code, 2) << re.err;
    for (const Planned& p : plan) {
        if (p.kind == Planned::Good) {
            EXPECT_TRUE(Get(p.name) == Enc(p.data, "neu")) << p.name;
        }
        if (p.kind == Planned::WrongPassword) {
            EXPECT_TRUE(Get(p.name) == Enc(p.data, "anders")) << p.name;
        }
    }
    EXPECT_TRUE(Leftovers().empty());
}

// A signal at any moment of a run over many files, results replacing old
// targets or sources removed after them: no private file is left, every
// result there is whole with its source's mode, a source is gone only with
// its result in place, and exit 0 means every result is there.
TEST_F(BvlMany, ASignalAtAnyMomentLeavesOnlyWholeResults) {
    constexpr int kFiles = 300;
    std::vector<std::string> plain(kFiles), enc(kFiles);
    for (int i = 0; i < kFiles; ++i) {
        plain[i] = Random(1 + static_cast<size_t>(i) * 37 % 12000, static_cast<unsigned>(i));
        enc[i] = Enc(plain[i]);
    }
    auto name = [](int i) { return "p" + std::to_string(i); };
    auto lay = [&](bool withOldTargets) {
        for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
        for (int i = 0; i < kFiles; ++i) {
            Put(name(i), plain[i]);
            ::chmod(P(name(i)).c_str(), i % 2 ? 0640 : 0604);
            if (withOldTargets) Put(name(i) + ".bvl", "alt");
        }
    };
    auto argsFor = [&](bool replace) {
        std::vector<std::string> args{"encrypt", replace ? "-f" : "--remove-source"};
        for (int i = 0; i < kFiles; ++i) args.push_back(name(i));
        return args;
    };
    lay(true);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Run(argsFor(true)).code, 0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    std::mt19937 rng(23);
    int ended = 0;
    for (int round = 0; round < 24; ++round) {
        const bool replace = round % 2 == 0;
        lay(replace);
        Options o;
        o.input = std::string();  // only to get the pid early
        o.midway = [&](pid_t pid) {
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % (span.count() + 1)));
            ::kill(pid, round % 4 < 2 ? SIGTERM : SIGINT);
        };
        Outcome out = Run(argsFor(replace), o);
        if (out.code != 0) ++ended;
        const std::string what = "round " + std::to_string(round) + " (exit " + std::to_string(out.code) + ")";
        for (int i = 0; i < kFiles; ++i) {
            const std::string target = name(i) + ".bvl";
            const bool placed = Has(target) && Get(target) != "alt";
            if (placed) {
                EXPECT_TRUE(Get(target) == enc[i]) << what << ": " << target << " is not whole";
                EXPECT_EQ(static_cast<int>(fs::status(P(target)).permissions() & fs::perms::all),
                          i % 2 ? 0640 : 0604)
                    << what << ": " << target;
            } else {
                EXPECT_TRUE(replace ? Get(target) == "alt" : !Has(target)) << what << ": " << target;
                EXPECT_TRUE(Has(name(i))) << what << ": " << name(i) << " went without its result";
            }
            if (Has(name(i))) {
                EXPECT_TRUE(Get(name(i)) == plain[i]) << what << ": " << name(i);
            }
            if (out.code == 0) {
                EXPECT_TRUE(placed) << what << ": " << target << " missing";
            }
        }
        EXPECT_TRUE(Leftovers().empty()) << what << ": " << Leftovers().front();
    }
    EXPECT_GT(ended, 0);
}

}  // namespace
