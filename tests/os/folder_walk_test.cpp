#include "os/folder_walk.h"
#include "support/file_state.h"
#include "support/seams.h"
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

// What the walk cannot open, list or examine: a walk that reports goes past
// it and names it to FErrore; a walk that must see everything raises,
// naming the full path with the operation and the system's reason.
TEST_F(Walk, WhatCannotBeSeenIsReportedOrRaised) {
    struct Case {
        const char* what;
        std::function<void(std::function<void()> walk)> fault;  // runs the walk under it
        std::string reported;  // FErrore's "<rel> <code>"
        TOperazioneFile operation;
        std::string path;  // of the error raised
        int code;
        bool follow = false;  // the links in Mail are followed
    };
    const auto folder = [](FailingFolder::Step step, std::string suffix, int code) {
        return [=](std::function<void()> walk) {
            FailingFolder failing(step, suffix, code);
            walk();
        };
    };
    const Case cases[] = {
        {"a folder inside cannot be opened", folder(FailingFolder::Open, "/p/Mail/Local", EACCES),
         "Mail/Local " + std::to_string(EACCES), ofApriCartella, profile + "Mail/Local", EACCES},
        {"a folder inside cannot be listed", folder(FailingFolder::List, "/p/Mail/Local", EIO),
         "Mail/Local " + std::to_string(EIO), ofLeggiCartella, profile + "Mail/Local", EIO},
        {"the folder walked cannot be opened", folder(FailingFolder::Open, "/p", EACCES),
         " " + std::to_string(EACCES), ofApriCartella, dir / "p", EACCES},
        {"the folder walked cannot be listed", folder(FailingFolder::List, "/p", EIO),
         " " + std::to_string(EIO), ofLeggiCartella, dir / "p", EIO},
        {"a followed link leads nowhere", [](std::function<void()> walk) { walk(); },
         "Mail/dangling " + std::to_string(ENOENT), ofEsamina, profile + "Mail/dangling", ENOENT, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto follow = [&c](const std::string& rel) { return c.follow && rel == "Mail/dangling"; };
        {
            TPercorsoCartelle walk;
            Recorder r;
            r.Attach(walk);
            walk.FSegui = follow;
            V errors;
            walk.FErrore = [&](const std::string& rel, int code) { errors.push_back(rel + " " + std::to_string(code)); };
            c.fault([&] { walk.Percorri(profile); });
            EXPECT_EQ(errors, V{c.reported});
        }
        TPercorsoCartelle walk;
        Recorder r;
        r.Attach(walk);
        walk.FSegui = follow;
        walk.FSollevaErrori = true;
        try {
            c.fault([&] { walk.Percorri(profile); });
            ADD_FAILURE() << "nothing raised";
        } catch (const EErroreFile& e) {
            EXPECT_EQ(e.Operazione(), c.operation);
            EXPECT_EQ(e.Percorso(), c.path);
            EXPECT_EQ(e.Codice(), c.code);
        }
    }
}

// A walk that must see everything still passes over what is not there: a
// folder it is given that does not exist, an entry gone since its folder was
// listed. A link that stands where the folder should be and leads nowhere is
// no absence.
TEST_F(Walk, WhatIsNotThereRaisesNothing) {
    TPercorsoCartelle walk;
    Recorder r;
    r.Attach(walk);
    walk.FSollevaErrori = true;
    EXPECT_FALSE(walk.Percorri(profile, "Missing/"));
    // Asked about an entry, the walk has listed it and examined nothing of it yet.
    walk.FPrendi = [&](const std::string& rel) {
        if (rel == "prefs.js") fs::remove(profile + rel);
        if (rel == "Mail/Local") fs::rename(profile + rel, dir / "gone");
        return true;
    };
    EXPECT_TRUE(walk.Percorri(profile));
    EXPECT_EQ(Sorted(r.seen), Sorted({"Mail folder", "Mail/moved link", "Mail/back link", "Mail/note link",
                                      "Mail/dangling link", "Mail/fifo other"}));

    TPercorsoCartelle other;
    other.FSollevaErrori = true;
    try {
        other.Percorri(profile, "Mail/dangling/");
        ADD_FAILURE() << "nothing raised";
    } catch (const EErroreFile& e) {
        EXPECT_EQ(e.Operazione(), ofApriCartella);
        EXPECT_EQ(e.Percorso(), profile + "Mail/dangling");
        EXPECT_EQ(e.Codice(), ENOENT);
    }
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

// An ordered walk: each folder's entries by name, its folders entered only
// after all of them, by rank and then by name, each closed after its content.
TEST(TPercorsoCartelle, OrderedWalkSeesAFoldersEntriesBeforeItsFolders) {
    TempDir dir;
    const std::string base = dir.path() + "/";
    for (const char* f : {"b", "a", "c.sbd/z", "c.sbd/y", "md/cur/2", "md/cur/1", "md/new/3", "A/x"})
        WriteBytes(base + f, "m");
    MakeDir(base + "c.sbd/empty");
    TPercorsoCartelle walk;
    walk.FOrdinato = true;
    V seen;
    walk.FVoce = [&](const TVoceCartella& v) {
        seen.push_back(v.FRelativo);
        return true;
    };
    walk.FFineCartella = [&](const std::string& rel) { seen.push_back("end " + rel); };
    // "md" first among the folders of the top level.
    walk.FRango = [](const TVoceCartella& v) { return v.FRelativo == "md" ? 0 : 1; };
    ASSERT_TRUE(walk.Percorri(base));
    EXPECT_EQ(seen, (V{"A", "a", "b", "c.sbd", "md",                              // the top level, by name
                       "md/cur", "md/new", "md/cur/1", "md/cur/2", "end md/cur",  // rank 0 first
                       "md/new/3", "end md/new", "end md",                        //
                       "A/x", "end A",                                            // then by name
                       "c.sbd/empty", "c.sbd/y", "c.sbd/z", "end c.sbd/empty", "end c.sbd"}));
}

// Between a folder's examination and its entering, what is there may change:
// a folder replaced by a link, or by another folder, is not entered, and two
// followed links to one folder lead into it once.
TEST(TPercorsoCartelle, OrderedWalkEntersOnlyWhatItExamined) {
    TempDir dir;
    const std::string base = dir.path() + "/";
    WriteBytes(base + "store/a/m", "1");
    WriteBytes(base + "store/b/m", "2");
    WriteBytes(base + "elsewhere/secret/key", "k");
    WriteBytes(base + "elsewhere/shared/m", "3");
    fs::create_symlink(base + "elsewhere/shared", base + "store/l1");
    fs::create_symlink(base + "elsewhere/shared", base + "store/l2");
    TPercorsoCartelle walk;
    walk.FOrdinato = true;
    walk.FSegui = [](const std::string& rel) { return rel == "store/l1" || rel == "store/l2"; };
    V seen, errors;
    walk.FVoce = [&](const TVoceCartella& v) {
        seen.push_back(v.FRelativo);
        if (v.FRelativo == "store/b") {
            // "a" was examined already: it becomes a link elsewhere; "b"
            // itself becomes another folder.
            fs::rename(base + "store/a", base + "store/a.old");
            fs::create_symlink(base + "elsewhere/secret", base + "store/a");
            fs::rename(base + "store/b", base + "store/b.old");
            MakeDir(base + "store/b");
        }
        return true;
    };
    walk.FErrore = [&](const std::string& rel, int code) { errors.push_back(rel + " " + std::to_string(code)); };
    ASSERT_TRUE(walk.Percorri(base, "store/"));
    EXPECT_EQ(seen, (V{"store/a", "store/b", "store/l1", "store/l2", "store/l1/m"}));
    EXPECT_EQ(errors, (V{"store/a " + std::to_string(ENOTDIR), "store/b " + std::to_string(ESTALE)}));
}
