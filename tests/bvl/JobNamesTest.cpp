/*
 * Pins down the target names proposed for a job and the number a password is turned into. The
 * proposals follow simpler rules than the bvl defaults and look at the whole path.
 */
#include <gtest/gtest.h>

#include "BuildSettings.h"

#include "app/JobNames.h"

namespace {

TEST(JobNames, EncryptionProposals) {
    const struct {
        const char* source;
        // A dot anywhere in the path makes the last character a !, so NOTES below ALT.DIR becomes
        // NOTE!.
        const char* proposal;
    } cases[] = {{"BRIEF.TXT", "BRIEF.TX!"}, {"NOTES", "NOTES.bvl"}, {"C:\\ALT.DIR\\NOTES", "C:\\ALT.DIR\\NOTE!"},
                 {"", ".bvl"}, {"a/b.c/d", "a/b.c/!"}};
    for (auto c : cases) EXPECT_EQ(app::EncryptTargetProposal(c.source), c.proposal) << c.source;
}

TEST(JobNames, DecryptionProposals) {
    const struct {
        const char* source;
        // Case matters, and a second dot leaves the name unchanged.
        const char* proposal;
    } cases[] = {{"brief.tx!", "brief.txt"}, {"daten.zi!", "daten.zip"}, {"BRIEF.TX!", "BRIEF.TX!"},
                 {"archiv.", "archiv.org"}, {"archiv", "archiv.org"},    {"NOTES.bvl", "NOTES.bvl"},
                 {"x.38!", "x.386"},        {"x.zo!", "x.zoo"},          {"x.tx", "x.tx"},
                 {"a.b.tx!", "a.b.tx!"},    {"a.tx!.b", "a.tx!.b"},      {"", ".org"}};
    for (auto c : cases) EXPECT_EQ(app::DecryptTargetProposal(c.source), c.proposal) << c.source;
}

TEST(JobNames, KeySum) {
    EXPECT_EQ(app::KeySum("A"), 65);
    EXPECT_EQ(app::KeySum("AB"), 65 + 66);
    // Each character must count as 0 to 255: taken as signed, \xFF would add -1 instead of 255.
    EXPECT_EQ(app::KeySum(std::string(16, '\xFF')), 16 * 255);  // no wrap with 16 characters
    EXPECT_EQ(app::KeySum(settings::kReservedPassword), 0);
    EXPECT_NE(app::KeySum(std::string(2, settings::kReservedPassword[0])), 0);
    EXPECT_EQ(app::KeySum(""), settings::kDefaultKeyValue);
}

}  // namespace
