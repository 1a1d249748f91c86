#include "os/folder_walk.h"
#include "support/file_state.h"
#include "support/test_support.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

using namespace corvalent;
using namespace corvalent::test;
namespace fs = std::filesystem;

namespace {

using V = std::vector<std::string>;

// The entries a walk reports, in order, as "path type", with "@" for an
// entry reached through a followed link.
struct Recorder {
    V seen;
    std::map<std::string, struct stat> stats;
    std::function<bool(const TVoceCartella&)> enter;  // empty: enter every folder
    void Attach(TPercorsoCartelle& walk) {
        walk.FVoce = [this](const TVoceCartella& v) {
            static const char* const types[] = {"file", "folder", "link", "other"};
            seen.push_back(v.FRelativo + " " + types[v.FTipo] + (v.FCollegamento ? "@" : ""));
            stats[v.FRelativo] = v.FStato;
            EXPECT_EQ(v.FNome, v.FRelativo.substr(v.FRelativo.rfind('/') + 1));
            return enter ? enter(v) : true;
        };
    }
};

V Sorted(V v) {
    std::sort(v.begin(), v.end());
    return v;
}

// A profile with mail moved to another disk: a linked account folder, a link
// back into the profile, links that lead nowhere or to files, a FIFO.
struct Walk : ::testing::Test {
    TempDir dir;
    std::string profile = dir / "p/";
    std::string elsewhere = dir / "disk/";
    void SetUp() override {
        WriteBytes(profile + "prefs.js", "prefs");
        WriteBytes(profile + "Mail/Local/Inbox", "12345");
        WriteBytes(elsewhere + "acct/INBOX", "123");
        WriteBytes(elsewhere + "notes.txt", "1");
        fs::create_symlink(elsewhere + "acct", profile + "Mail/moved");
        fs::create_symlink(profile, profile + "Mail/back");
        fs::create_symlink(elsewhere + "notes.txt", profile + "Mail/note");
        fs::create_symlink(dir / "none", profile + "Mail/dangling");
        ASSERT_EQ(::mkfifo((profile + "Mail/fifo").c_str(), 0600), 0);
    }
};

}  // namespace

TEST_F(Walk, LinksAreNotFollowedUnlessAsked) {
    TPercorsoCartelle walk;
    Recorder r;
    r.Attach(walk);
    ASSERT_TRUE(walk.Percorri(profile));
    EXPECT_EQ(Sorted(r.seen), Sorted({"prefs.js file", "Mail folder", "Mail/Local folder", "Mail/Local/Inbox file",
                                      "Mail/moved link", "Mail/back link", "Mail/note link", "Mail/dangling link",
                                      "Mail/fifo other"}));
    // A folder comes before what it holds.
    const auto at = [&](const std::string& s) { return std::find(r.seen.begin(), r.seen.end(), s) - r.seen.begin(); };
    EXPECT_LT(at("Mail folder"), at("Mail/Local folder"));
    EXPECT_LT(at("Mail/Local folder"), at("Mail/Local/Inbox file"));
    // What the walk says of an entry is what lstat says.
    for (const char* rel : {"Mail/Local/Inbox", "Mail/Local", "Mail/moved"}) {
        const struct stat st = StatOf(profile + rel);
        EXPECT_EQ(r.stats[rel].st_size, st.st_size) << rel;
        EXPECT_EQ(r.stats[rel].st_ino, st.st_ino) << rel;
        EXPECT_EQ(r.stats[rel].st_dev, st.st_dev) << rel;
        EXPECT_EQ(r.stats[rel].st_mtim.tv_nsec, st.st_mtim.tv_nsec) << rel;
    }
}

TEST_F(Walk, FollowedLinksAreWhatTheyNameAndNoFolderIsEnteredTwice) {
    TPercorsoCartelle walk;
    Recorder r;
    r.Attach(walk);
    V errors;
    walk.FSegui = [](const std::string& rel) { return rel.rfind("Mail/", 0) == 0; };
    walk.FErrore = [&](const std::string& rel, int code) { errors.push_back(rel + " " + std::to_string(code)); };
    ASSERT_TRUE(walk.Percorri(profile));
    // The link back into the profile leads to a folder entered already; the
    // dangling link is an error the walk goes past.
    EXPECT_EQ(Sorted(r.seen), Sorted({"prefs.js file", "Mail folder", "Mail/Local folder", "Mail/Local/Inbox file",
                                      "Mail/moved folder@", "Mail/moved/INBOX file", "Mail/note file@",
                                      "Mail/fifo other"}));
    EXPECT_EQ(r.stats["Mail/moved/INBOX"].st_size, 3);
    EXPECT_EQ(r.stats["Mail/note"].st_size, 1);
    EXPECT_EQ(errors, V{"Mail/dangling " + std::to_string(ENOENT)});

    // The same object walking again: everything was entered.
    EXPECT_FALSE(walk.Percorri(profile));
    EXPECT_FALSE(walk.Percorri(elsewhere, "acct/"));
}

TEST_F(Walk, OneWalkOverSeveralPlaces) {
    TPercorsoCartelle walk;
    Recorder r;
    r.Attach(walk);
    walk.FSegui = [](const std::string&) { return true; };
    // The profile counts as entered: the link back to it is not walked.
    walk.SegnaEntrata(profile);
    ASSERT_TRUE(walk.Percorri(profile, "Mail/"));
    EXPECT_EQ(std::count(r.seen.begin(), r.seen.end(), "Mail/back folder@"), 0);
    EXPECT_NE(std::find(r.seen.begin(), r.seen.end(), "Mail/moved/INBOX file"), r.seen.end());
    // The linked folder was entered by the first walk: not again.
    EXPECT_FALSE(walk.Percorri(elsewhere, "acct/"));
    EXPECT_FALSE(walk.Percorri(profile, "Missing/"));
}

TEST_F(Walk, TheCallerChoosesWhatIsExaminedAndEntered) {
    TPercorsoCartelle walk;
    Recorder r;
    r.Attach(walk);
    V asked;
    walk.FPrendi = [&](const std::string& rel) {
        asked.push_back(rel);
        return rel != "prefs.js";
    };
    r.enter = [](const TVoceCartella& v) { return v.FRelativo != "Mail/Local"; };
    ASSERT_TRUE(walk.Percorri(profile));
    EXPECT_EQ(std::count(r.seen.begin(), r.seen.end(), "prefs.js file"), 0);
    EXPECT_NE(std::find(r.seen.begin(), r.seen.end(), "Mail/Local folder"), r.seen.end());
    EXPECT_EQ(std::count(r.seen.begin(), r.seen.end(), "Mail/Local/Inbox file"), 0);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "Mail/Local/Inbox"), 0);
}

// Each folder is walked through the descriptor opened when it was listed: a
// folder replaced by a link meanwhile does not lead the walk elsewhere.
TEST_F(Walk, AFolderReplacedByALinkIsNotFollowed) {
    WriteBytes(elsewhere + "secret/key", "k");
    TPercorsoCartelle walk;
    Recorder r;
    r.Attach(walk);
    r.enter = [&](const TVoceCartella& v) {
        if (v.FRelativo == "Mail/Local") {
            fs::rename(profile + "Mail/Local", profile + "Mail/Local.old");
            fs::create_symlink(elsewhere + "secret", profile + "Mail/Local");
        }
        return true;
    };
    walk.FPrendi = [](const std::string& rel) { return rel.rfind("Mail", 0) == 0; };
    ASSERT_TRUE(walk.Percorri(profile));
    EXPECT_NE(std::find(r.seen.begin(), r.seen.end(), "Mail/Local/Inbox file"), r.seen.end());
    EXPECT_EQ(std::count(r.seen.begin(), r.seen.end(), "Mail/Local/key file"), 0);
}

TEST(TPercorsoCartelle, WhatCannotBeWalked) {
    TempDir dir;
    WriteBytes(dir / "file", "x");
    TPercorsoCartelle walk;
    V errors;
    walk.FErrore = [&](const std::string& rel, int code) { errors.push_back(rel + " " + std::to_string(code)); };
    EXPECT_FALSE(walk.Percorri(dir.path() + "/", "missing/"));
    EXPECT_FALSE(walk.Percorri(dir.path() + "/", "file/"));
    EXPECT_EQ(errors, V{"file " + std::to_string(ENOTDIR)});
}
