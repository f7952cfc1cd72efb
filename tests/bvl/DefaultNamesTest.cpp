/*
 * Pins down the default output names of bvl. Fixed tables give the exact spelling in both
 * directions, then a generated set checks that EncryptedName, LooksEncrypted and DecryptedName
 * agree with one another. The last test takes LooksEncrypted alone, on names a directory walk may
 * meet.
 */
#include <gtest/gtest.h>

#include "app/JobNames.h"
#include "app/bvl/DefaultNames.h"

namespace {

TEST(DefaultNames, FromTheFilesOwnNameOnly) {
    const struct {
        const char* source;
        // A known lower-case extension has its last character replaced, so brief.txt gives
        // brief.tx!. The other names get .bvl added, even x.bvl and x.tx!. The dot in d.d/notes
        // belongs to the directory and does not count.
        const char* encrypted;
    } cases[] = {{"brief.txt", "brief.tx!"},        {"notes", "notes.bvl"},         {"./one", "./one.bvl"},
                 {"d.d/notes", "d.d/notes.bvl"},    {"d.d/brief.txt", "d.d/brief.tx!"}, {"photo.jpeg", "photo.jpeg.bvl"},
                 {"a.tar.gz", "a.tar.gz.bvl"},     {"x.bvl", "x.bvl.bvl"},         {"x.tx!", "x.tx!.bvl"},
                 {"BRIEF.TXT", "BRIEF.TXT.bvl"},   {"archiv.", "archiv..bvl"},     {".bashrc", ".bashrc.bvl"},
                 {"daten.zip", "daten.zi!"},       {"x.386", "x.38!"}};
    for (auto c : cases) EXPECT_EQ(bvl::EncryptedName(c.source), c.encrypted) << c.source;
    const struct {
        const char* source;
        const char* decrypted;  // null: none
    } back[] = {{"brief.tx!", "brief.txt"}, {"notes.bvl", "notes"}, {"d.d/notes.bvl", "d.d/notes"},
                {".bvl", nullptr},          {"notes", nullptr},     {"archiv", nullptr},
                {"x.zz!", nullptr},         {"x.BVL", nullptr},     {"d.tx!/notes", nullptr}};
    for (auto c : back) {
        auto got = bvl::DecryptedName(c.source);
        // value_or makes a missing name an ordinary mismatch. In the other branch *got is
        // evaluated only when the expectation fails, and then there is a value.
        if (c.decrypted)
            EXPECT_EQ(got.value_or("(none)"), c.decrypted) << c.source;
        else
            EXPECT_FALSE(got.has_value()) << c.source << " -> " << *got;
    }
}

// Whatever encryption names by default, decryption turns back: names of
// every shape around the extension table.
TEST(DefaultNames, EveryEncryptedNameTurnsBack) {
    std::vector<std::string> names = {"", "a", ".", "..x", "a.", "a.b", "a.bv", "a.bvl", "a.b.c", "x!", "a.tx!", "!"};
    for (std::string_view e : app::kKnownExtensions) {
        for (const char* stem : {"f", "f.g", ".", "dir.d/f"}) {
            names.push_back(std::string(stem) + "." + std::string(e));
            names.push_back(std::string(stem) + "." + std::string(e.substr(0, 2)));
            names.push_back(std::string(stem) + "." + std::string(e) + "x");
            // With txt this gives f.tx!, which must become f.tx!.bvl: left as it is, it would
            // decrypt to f.txt.
            names.push_back(std::string(stem) + "." + std::string(e.substr(0, 2)) + "!");
        }
    }
    for (const std::string& n : names) {
        if (n.empty() || n.back() == '/') continue;
        const std::string enc = bvl::EncryptedName(n);
        EXPECT_TRUE(bvl::LooksEncrypted(enc)) << n << " -> " << enc;
        EXPECT_EQ(bvl::DecryptedName(enc).value_or("(none)"), n) << n << " -> " << enc;
    }
}

TEST(DefaultNames, WhatAWalkLeavesAloneWhenEncrypting) {
    for (const char* n : {"a.bvl", "d/a.tx!", "x!", ".bvl-0123456789abcdef0123456789abcdef",
                          "d/.bvl-0123456789abcdef0123456789abcdef.tmp"})
        EXPECT_TRUE(bvl::LooksEncrypted(n)) << n;
    // Only the end of the last path component counts, and .bvl- needs more than a plain word after
    // it.
    for (const char* n : {"a.txt", "a.bvl.txt", "d.bvl/a", ".bvl-notes", "a!b"}) EXPECT_FALSE(bvl::LooksEncrypted(n)) << n;
}

}  // namespace
