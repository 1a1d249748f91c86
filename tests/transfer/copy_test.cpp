#include "language/error_text.h"
#include "language/translate.h"
#include "os/file_io.h"
#include "os/posix_util.h"
#include "support/file_state.h"
#include "support/seams.h"
#include "support/test_support.h"
#include "transfer/add_mail.h"
#include "transfer/copy.h"
#include "support/fake_clock.h"
#include "support/language_words.h"
#include "support/file_state.h"
#include "support/progress_log.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/resource.h>
#include <thread>
#include <tuple>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvalent;
using namespace corvalent::test;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t MiB4 = 4194304;

std::string Pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
    return s;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> v;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

TEST(CopiaFileConAvanzamento, BlocksProgressContentTimesAndPermissions) {
    struct Case {
        std::int64_t size;
        std::vector<std::int64_t> done;  // after a start of 100
        unsigned mode;
    };
    const Case cases[] = {
        {0, {}, 0640},
        {1, {101}, 0600},
        {MiB4 - 1, {100 + MiB4 - 1}, 0644},
        {MiB4, {100 + MiB4}, 0755},
        {MiB4 + 1, {100 + MiB4, 100 + MiB4 + 1}, 0400},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string src = dir / "src", dst = dir / "dst";
        const std::string data = Pattern(static_cast<std::size_t>(c.size));
        fs::remove(src);
        fs::remove(dst);
        WriteBytes(src, data);
        ::chmod(src.c_str(), c.mode);
        SetMtime(src, 1700000000, 123456789);
        ProgressLog log;
        std::int64_t done = 100;
        bool cancel = false;
        CopiaFileConAvanzamento(src, dst, done, 999, log.Callback(), cancel);
        EXPECT_EQ(log.Done(), c.done);
        for (const auto& call : log.calls) {
            EXPECT_EQ(call.file, src);
            EXPECT_EQ(call.total, 999);
        }
        EXPECT_EQ(done, 100 + c.size);
        EXPECT_FALSE(cancel);
        EXPECT_TRUE(ReadBytes(dst) == data);
        EXPECT_EQ(MtimeOf(dst).tv_sec, 1700000000);
        EXPECT_EQ(MtimeOf(dst).tv_nsec, 123456789);
        EXPECT_EQ(ModeOf(dst), c.mode);
    }
}

TEST(CopiaFileConAvanzamento, CancelStopsAfterTheBlockAndKeepsTheTime) {
    TempDir dir;
    const std::string src = dir / "src", dst = dir / "dst";
    WriteBytes(src, Pattern(3 * MiB4));
    SetMtime(src, 1600000000, 5);
    ProgressLog log;
    log.cancelAt = 1;
    std::int64_t done = 0;
    bool cancel = false;
    CopiaFileConAvanzamento(src, dst, done, 0, log.Callback(), cancel);
    EXPECT_TRUE(cancel);
    EXPECT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(done, MiB4);
    EXPECT_EQ(fs::file_size(dst), static_cast<std::uintmax_t>(MiB4));  // partial: the caller removes it
    EXPECT_EQ(MtimeOf(dst).tv_sec, 1600000000);
}

TEST(CopiaFileConAvanzamento, AFileThatGrowsIsCopiedToItsNewEnd) {
    TempDir dir;
    const std::string src = dir / "src", dst = dir / "dst";
    WriteBytes(src, Pattern(static_cast<std::size_t>(MiB4 + 5)));
    bool appended = false;
    TAvanzamento grow = [&](const std::string&, std::int64_t, std::int64_t, bool&) {
        if (appended) return;
        appended = true;
        std::FILE* f = std::fopen(src.c_str(), "ab");
        std::fputs("appended while copying", f);
        std::fclose(f);
    };
    std::int64_t done = 0;
    bool cancel = false;
    CopiaFileConAvanzamento(src, dst, done, 0, grow, cancel);
    EXPECT_TRUE(ReadBytes(dst) == ReadBytes(src));
    EXPECT_EQ(done, static_cast<std::int64_t>(fs::file_size(src)));
    EXPECT_EQ(MtimeOf(dst).tv_nsec, MtimeOf(src).tv_nsec);
}

TEST(CopiaFileConAvanzamento, ErrorsRaise) {
    TempDir dir;
    WriteBytes(dir / "src", "data");
    std::int64_t done = 0;
    bool cancel = false;
    // A read error never passes for the end of the file.
    MakeDir(dir / "folder");
    EXPECT_THROW(CopiaFileConAvanzamento(dir / "folder", dir / "a", done, 0, {}, cancel), EErroreFile);
    MakeUnreadable(dir / "unreadable");
    EXPECT_THROW(CopiaFileConAvanzamento(dir / "unreadable", dir / "b", done, 0, {}, cancel), EErroreFile);
    EXPECT_THROW(CopiaFileConAvanzamento(dir / "missing", dir / "c", done, 0, {}, cancel), EErroreFile);
    EXPECT_THROW(CopiaFileConAvanzamento(dir / "src", dir / "no/such/folder/d", done, 0, {}, cancel), EErroreFile);
    // A full disk.
    const unsigned devMode = ModeOf("/dev/full");
    EXPECT_THROW(CopiaFileConAvanzamento(dir / "src", "/dev/full", done, 0, {}, cancel), EErroreFile);
    EXPECT_EQ(ModeOf("/dev/full"), devMode);
    {
        FileSizeLimit limit(2);
        EXPECT_THROW(CopiaFileConAvanzamento(dir / "src", dir / "f", done, 0, {}, cancel), EErroreFile);
    }
    EXPECT_FALSE(Exists(dir / "f"));
    // A FIFO is not read (it would block).
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_THROW(CopiaFileConAvanzamento(dir / "fifo", dir / "e", done, 0, {}, cancel), EErroreFile);
}

TEST(CopiaFileConAvanzamento, NewFileNeverWritesThroughALink) {
    TempDir dir;
    WriteBytes(dir / "src", "new content");
    WriteBytes(dir / "victim", "precious");
    fs::create_symlink(dir / "victim", dir / "target.corvalent-tmp");
    std::int64_t done = 0;
    bool cancel = false;
    CopiaFileConAvanzamento(dir / "src", dir / "target.corvalent-tmp", done, 0, {}, cancel,
                            {.FSostituisci = true, .FSincronizza = true});
    EXPECT_EQ(ReadBytes(dir / "victim"), "precious");
    EXPECT_FALSE(fs::is_symlink(dir / "target.corvalent-tmp"));
    EXPECT_EQ(ReadBytes(dir / "target.corvalent-tmp"), "new content");
}

TEST(NomeCartellaLibero, SkipsFoldersAndFiles) {
    TempDir dir;
    const std::string parent = dir.path() + "/";
    EXPECT_EQ(NomeCartellaLibero(parent, "abc"), "abc");
    MakeDir(dir / "abc");
    EXPECT_EQ(NomeCartellaLibero(parent, "abc"), "abc-2");
    WriteBytes(dir / "abc-2", "");
    EXPECT_EQ(NomeCartellaLibero(parent, "abc"), "abc-3");
    fs::create_symlink(dir / "abc", dir / "abc-3");  // a link counts as its target
    EXPECT_EQ(NomeCartellaLibero(parent, "abc"), "abc-4");
    fs::create_symlink(dir / "nothing", dir / "abc-4");  // a dangling link names nothing
    EXPECT_EQ(NomeCartellaLibero(parent, "abc"), "abc-4");
    // Creating never reuses what exists: the dangling link is skipped.
    std::optional<TMarcaCopia> marker;
    EXPECT_EQ(CreaCartellaProfilo(parent, "abc", marker), "abc-5");
    EXPECT_TRUE(fs::is_directory(dir / "abc-5"));
    EXPECT_TRUE(Exists(dir / "abc-5/corvalent-copia-incompleta"));
    EXPECT_TRUE(fs::is_symlink(dir / "abc-4"));
}

namespace {

struct Transfer : ::testing::Test {
    FakeHome home;
    TempDir dir;
    std::string source = dir / "profiles/abc.default/";
    std::string root = dir / "dest/";
    TPianoTrasferimento plan;

    void SetUp() override {
        WriteBytes(source + "prefs.js", "user_pref(\"a\", 1);\n");
        WriteBytes(source + "key4.db", Pattern(5000));
        WriteBytes(source + "empty", "");
        WriteBytes(source + "Mail/Local Folders/Inbox", Pattern(static_cast<std::size_t>(MiB4 + 10)));
        ::chmod((source + "key4.db").c_str(), 0600);
        ::chmod((source + "prefs.js").c_str(), 0644);
        SetMtime(source + "key4.db", 1500000000, 42);
        MakeDir(root);
        PreparaPiano(source, mtCompleto, plan);
    }

    bool Run(const TAvanzamento& cb, std::string& folder, std::string& err, const std::string& r = "") {
        return TrasferisciProfilo(plan, r.empty() ? root : r, "Lavoro", true, cb, folder, err);
    }
};

}  // namespace

TEST_F(Transfer, CopiesRegistersAndReportsEachBlockAndFile) {
    ProgressLog log;
    std::string folder, err;
    ASSERT_TRUE(Run(log.Callback(), folder, err)) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(folder, root + "abc.default/");
    for (const auto& v : plan.FVoci)
        EXPECT_TRUE(ReadBytes(folder + v.FRelativo) == ReadBytes(source + v.FRelativo)) << v.FRelativo;
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(folder + "key4.db"), 0600u);
    EXPECT_EQ(ModeOf(folder + "prefs.js"), 0644u);
    EXPECT_EQ(MtimeOf(folder + "key4.db").tv_nsec, 42);

    // One call per block and one per file; the empty file gets the file's call only.
    std::size_t expectedCalls = 0;
    for (const auto& v : plan.FVoci) expectedCalls += 1 + static_cast<std::size_t>((v.FDimensione + MiB4 - 1) / MiB4);
    EXPECT_EQ(log.calls.size(), expectedCalls);
    EXPECT_EQ(log.calls.back().done, plan.FTotaleByte);
    for (const auto& c : log.calls) EXPECT_EQ(c.total, plan.FTotaleByte);
    const auto done = log.Done();
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));

    EXPECT_EQ(ReadBytes(root + "profiles.ini"),
              "[General]\nStartWithLastProfile=1\nVersion=2\n\n"
              "[Profile0]\nName=Lavoro\nIsRelative=1\nPath=abc.default\nDefault=1\n");
}

TEST_F(Transfer, CancelAtAnyCallLeavesNothing) {
    WriteBytes(root + "profiles.ini", "[Profile0]\nName=x\nIsRelative=1\nPath=x\n");
    const std::string iniBefore = ReadBytes(root + "profiles.ini");
    ProgressLog all;
    std::string folder, err;
    ASSERT_TRUE(Run(all.Callback(), folder, err, dir / "probe/"));
    const int calls = static_cast<int>(all.calls.size());
    for (int n : {1, 2, calls - 2, calls - 1, calls}) {
        SCOPED_TRACE(n);
        ProgressLog log;
        log.cancelAt = n;
        EXPECT_FALSE(Run(log.Callback(), folder, err));
        EXPECT_EQ(err, "Trasferimento annullato.");
        EXPECT_EQ(folder, "");
        // The copy stops at the n-th call; while the new folder goes, that
        // call comes again after every entry removed.
        EXPECT_TRUE(log.OnlyRepeatsAfter(static_cast<std::size_t>(n)));
        EXPECT_EQ(Entries(root), std::vector<std::string>{"profiles.ini"});
        EXPECT_EQ(ReadBytes(root + "profiles.ini"), iniBefore);
    }
}

TEST_F(Transfer, DestinationTable) {
    std::string folder, err;
    // Refused before anything is created: the source itself, a folder inside
    // it, and a folder that reaches it through a link or "..".
    fs::create_symlink(source, dir / "alias");
    for (const std::string& r : {source, source + "sub/", dir / "profiles/./abc.default", dir / "alias/inner"}) {
        SCOPED_TRACE(r);
        EXPECT_FALSE(Run({}, folder, err, r));
        EXPECT_EQ(err, "La destinazione non può stare dentro il profilo da trasferire.");
        EXPECT_FALSE(Exists(source + "sub"));
        EXPECT_FALSE(Exists(source + "abc.default"));
        EXPECT_FALSE(Exists(source + "inner"));
        EXPECT_FALSE(Exists(source + "profiles.ini"));
    }
    // A sibling whose name begins with the source's is accepted.
    const std::string sibling = dir / "profiles/abc.default-old/";
    ASSERT_TRUE(Run({}, folder, err, sibling)) << err;
    EXPECT_EQ(folder, sibling + "abc.default/");

    // Taken names: a folder, then a file with "-2", then a dangling link with "-3".
    MakeDir(root + "abc.default");
    WriteBytes(root + "abc.default/mine", "keep");
    ASSERT_TRUE(Run({}, folder, err));
    EXPECT_EQ(folder, root + "abc.default-2/");
    WriteBytes(root + "abc.default-3", "a file");
    fs::create_symlink(root + "nowhere", root + "abc.default-4");
    ASSERT_TRUE(Run({}, folder, err));
    EXPECT_EQ(folder, root + "abc.default-5/");
    EXPECT_EQ(ReadBytes(root + "abc.default/mine"), "keep");
    EXPECT_EQ(ReadBytes(root + "abc.default-3"), "a file");
    EXPECT_TRUE(fs::is_symlink(root + "abc.default-4"));

    // A relative root is taken from the current folder; a missing root is created.
    const auto cwd = fs::current_path();
    fs::current_path(dir.path());
    EXPECT_TRUE(Run({}, folder, err, "relative/root"));
    fs::current_path(cwd);
    EXPECT_EQ(folder, dir / "relative/root/abc.default/");
}

TEST_F(Transfer, FailuresRemoveOnlyTheNewFolder) {
    MakeDir(root + "abc.default");
    WriteBytes(root + "abc.default/mine", "keep");
    std::string folder, err;

    // A file that vanished since planning.
    fs::remove(source + "key4.db");
    EXPECT_FALSE(Run({}, folder, err));
    EXPECT_NE(err.find("key4.db"), std::string::npos) << err;
    EXPECT_EQ(folder, "");
    EXPECT_EQ(Entries(root), std::vector<std::string>{"abc.default"});
    EXPECT_EQ(ReadBytes(root + "abc.default/mine"), "keep");

    // A read error: no truncated copy remains.
    MakeUnreadable(source + "key4.db");
    EXPECT_FALSE(Run({}, folder, err));
    EXPECT_EQ(Entries(root), std::vector<std::string>{"abc.default"});

    // Registration fails (profiles.ini is a folder).
    WriteBytes(source + "key4.db", "ok");
    PreparaPiano(source, mtCompleto, plan);
    MakeDir(root + "profiles.ini");
    EXPECT_FALSE(Run({}, folder, err));
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(Entries(root), (std::vector<std::string>{"abc.default", "profiles.ini"}));
}

// Each failure reaches the user in Italian with the system's reason, naming
// the user's file or folder.
TEST_F(Transfer, FailuresGiveTheirReasonInItalianNamingTheUsersPath) {
    ImpostaLingua(lnItaliano);
    WriteBytes(dir / "file", "x");
    struct Case {
        const char* what;
        std::function<void(std::string& folder, std::string& err)> run;
        std::string path;    // the user's file or folder named
        std::string reason;  // after "<what failed> <path>: "
        std::string failed;
    };
    const std::vector<Case> cases = {
        {"a root whose files cannot be replaced (a folder this process may not write)",
         [&](std::string& folder, std::string& err) {
             FailingRename readOnly(0, EACCES);
             EXPECT_FALSE(Run({}, folder, err));
         },
         root + "profiles.ini", "Permesso negato", "Impossibile rinominare "},
        {"a file where the root's folder should be",
         [&](std::string& folder, std::string& err) { EXPECT_FALSE(Run({}, folder, err, dir / "file/sub/")); },
         dir / "file/sub/abc.default/", "Una parte del percorso non è una cartella", "Impossibile creare "},
        {"a source folder gone since planning",
         [&](std::string& folder, std::string& err) {
             fs::rename(source + "Mail", dir / "Mail elsewhere");
             EXPECT_FALSE(Run({}, folder, err));
             fs::rename(dir / "Mail elsewhere", source + "Mail");
         },
         source + "Mail/Local Folders/Inbox", "File o cartella inesistente", "Impossibile aprire "},
        {"a full disk",
         [&](std::string& folder, std::string& err) {
             FileSizeLimit full(1 << 20);
             EXPECT_FALSE(Run({}, folder, err));
         },
         root + "abc.default/Mail/Local Folders/Inbox", "File troppo grande", "Impossibile scrivere "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string folder, err;
        c.run(folder, err);
        EXPECT_EQ(err, c.failed + c.path + ": " + c.reason);
        EXPECT_EQ(err.find(".corvalent-tmp"), std::string::npos);
        EXPECT_EQ(ParoleDellAltraLingua(err, lnItaliano, {c.path}), std::vector<std::string>{}) << err;
        EXPECT_EQ(folder, "");
        EXPECT_TRUE(Entries(root).empty());
    }
}

TEST_F(Transfer, EmptyPlanAndOddNames) {
    std::string folder, err;
    // A folder without prefs.js is no profile: nothing is made or registered.
    TPianoTrasferimento empty;
    PreparaPiano(dir / "profiles/nothing", mtCompleto, empty);
    EXPECT_FALSE(TrasferisciProfilo(empty, root, "Vuoto", false, {}, folder, err));
    EXPECT_EQ(err, "Il prefs.js del profilo di origine manca o non è un file normale: " + dir / "profiles/nothing/prefs.js");
    EXPECT_TRUE(Entries(root).empty());

    // Names are bytes: blanks, accents and bytes that are not UTF-8.
    const std::string odd = dir / "profiles/caf\xc3\xa9 \xff/";
    WriteBytes(odd + "prefs.js", "");
    WriteBytes(odd + "f\xe9.txt", "latin-1 name");
    WriteBytes(odd + "Mail/Local Folders/Posta in arrivo", "mail");
    PreparaPiano(odd, mtCompleto, plan);
    ASSERT_TRUE(Run({}, folder, err)) << err;
    EXPECT_EQ(folder, root + "caf\xc3\xa9 \xff/");
    EXPECT_EQ(ReadBytes(folder + "f\xe9.txt"), "latin-1 name");
    EXPECT_EQ(ReadBytes(folder + "Mail/Local Folders/Posta in arrivo"), "mail");
}

TEST_F(Transfer, FullDiskLeavesNothing) {
    // Writes past a small file-size limit fail with EFBIG as on a full disk.
    std::string folder, err;
    {
        FileSizeLimit limit(1 << 20);
        EXPECT_FALSE(Run({}, folder, err));
    }
    EXPECT_EQ(folder, "");
    // The file being written, in the new profile, with the reason.
    EXPECT_EQ(err.rfind("Impossibile scrivere " + root + "abc.default/", 0), 0u) << err;
    EXPECT_EQ(err.substr(err.size() - std::string(": File troppo grande").size()), ": File troppo grande") << err;
    EXPECT_TRUE(Entries(root).empty());
}

TEST(NomeCartellaLibero, TheSearchHasABound) {
    TempDir dir;
    const std::string parent = dir.path() + "/";
    WriteBytes(parent + "abc", "");
    for (int n = 2; n <= MassimoNomiLiberi; ++n) WriteBytes(parent + "abc-" + std::to_string(n), "");
    for (auto search : {+[](const std::string& p) { return NomeCartellaLibero(p, "abc"); },
                        +[](const std::string& p) {
                            std::optional<TMarcaCopia> marker;
                            return CreaCartellaProfilo(p, "abc", marker);
                        }}) {
        try {
            search(parent);
            ADD_FAILURE() << "no error";
        } catch (const EErroreFile& e) {
            EXPECT_EQ(MessaggioErrore(e), "Nessun nome libero per " + parent + "abc");
        }
    }
}

// Users move mail to another disk and leave a link in its place: a link to
// a folder at a mail place is followed (once per folder) in the plans, the
// estimates, the add-mail listing and the copy, which makes a real folder.
// Other links stay skipped.
TEST(LinkedMailFolders, AreWalkedAndCopiedAsFolders) {
    FakeHome home;
    TempDir dir;
    const std::string profile = dir / "profiles/p.default/";
    const std::string data = dir / "data/";
    WriteBytes(profile + "prefs.js",
               "user_pref(\"mail.server.server1.directory-rel\", \"[ProfD]Mail/Local Folders\");\n"
               "user_pref(\"mail.server.server2.directory-rel\", \"[ProfD]ImapMail/imap.moved.com/\");\n"
               "user_pref(\"mail.server.server3.directory-rel\", \"[ProfD]Mail/pop.self\");\n");
    WriteBytes(data + "mail/Local Folders/Inbox", std::string(500, 'l'));
    WriteBytes(data + "mail/Local Folders/Inbox.msf", std::string(40, 'm'));
    WriteBytes(data + "imap/INBOX", std::string(1000, 'i'));
    WriteBytes(data + "elsewhere/notmail", std::string(77, 'e'));
    fs::create_symlink(data + "mail", profile + "Mail");
    MakeDir(profile + "ImapMail");
    fs::create_symlink(data + "imap", profile + "ImapMail/imap.moved.com");
    fs::create_symlink(data + "elsewhere", profile + "ImapMail/other");  // not a mail place
    fs::create_symlink(profile, data + "mail/pop.self");                  // a place, back into the profile
    fs::create_symlink("..", data + "mail/Local Folders/up");             // not a place

    const std::map<std::string, std::int64_t> mail = {
        {"Mail/Local Folders/Inbox", 500}, {"Mail/Local Folders/Inbox.msf", 40}, {"ImapMail/imap.moved.com/INBOX", 1000}};
    auto Items = [](const TPianoTrasferimento& p) {
        std::map<std::string, std::int64_t> m;
        for (const auto& v : p.FVoci) m[v.FRelativo] = v.FDimensione;
        return m;
    };

    const auto prefsSize = static_cast<std::int64_t>(fs::file_size(profile + "prefs.js"));
    TPianoTrasferimento settings;
    PreparaPiano(profile, mtSoloImpostazioni, settings);
    EXPECT_EQ(Items(settings), (std::map<std::string, std::int64_t>{{"prefs.js", prefsSize}}));
    EXPECT_EQ(settings.FImapEscluso, 1000);
    EXPECT_EQ(settings.FLocaleEscluso, 540);

    TPianoTrasferimento complete;
    PreparaPiano(profile, mtCompleto, complete);
    auto expected = mail;
    expected["prefs.js"] = prefsSize;
    EXPECT_EQ(Items(complete), expected);

    TElencoFile list;
    ElencaFilePosta(profile, "ImapMail/", list);
    ElencaFilePosta(profile, "Mail/", list);
    std::map<std::string, std::int64_t> listed;
    for (int i = 0; i < list.Conta(); ++i) listed[list.NomeVoce(i)] = list.DimensioneVoce(i);
    EXPECT_EQ(listed, mail);
    TPianoTrasferimento add;
    PreparaCompletamento(profile, MakeProfileFolder(dir / "target"), add);
    EXPECT_EQ(Items(add), mail);
    EXPECT_EQ(add.FDaAggiungere, 2);

    std::string folder, err;
    ASSERT_TRUE(TrasferisciProfilo(complete, dir / "root", "Copia", false, {}, folder, err)) << err;
    for (const char* real : {"Mail", "Mail/Local Folders", "ImapMail", "ImapMail/imap.moved.com"}) {
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder + real))) << real;
    }
    for (const auto& [rel, size] : mail) EXPECT_EQ(ReadBytes(folder + rel), ReadBytes(profile + rel)) << rel;
    EXPECT_FALSE(Exists(folder + "ImapMail/other"));
    EXPECT_FALSE(Exists(folder + "Mail/pop.self"));
}

// Only a usable profile is registered: a prefs.js that is a link to a file
// is copied as a file with the target's bytes; any other prefs.js that is
// not a regular file refuses the transfer before anything is made.
TEST_F(Transfer, OnlyAUsableProfileIsRegistered) {
    const std::string prefs = source + "prefs.js";
    const std::string kept = dir / "dotfiles/prefs.js";
    WriteBytes(kept, "user_pref(\"kept\", \"elsewhere\");\n");
    SetMtime(kept, 1400000000, 7);
    struct Row {
        const char* what;
        std::function<void()> make;
        bool copied;
        bool planned = true;  // false: the plan refuses it, and the copy of a plan made before it came
    };
    const Row rows[] = {
        {"a link to a regular file", [&] { fs::create_symlink(kept, prefs); }, true},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(prefs.c_str(), 0600), 0); }, false},
        {"a link to a FIFO", [&] {
             ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
             fs::create_symlink(dir / "fifo", prefs);
         }, false},
        {"a dangling link", [&] { fs::create_symlink(dir / "nothing", prefs); }, false, false},
        {"a folder", [&] { MakeDir(prefs); }, false},
        {"missing", [] {}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(root);
        fs::remove(dir / "fifo");
        fs::remove_all(prefs);
        MakeDir(root);
        if (row.planned) {
            row.make();
            PreparaPiano(source, mtCompleto, plan);
        } else {
            row.make();
            EXPECT_THROW(PreparaPiano(source, mtCompleto, plan), EErroreFile);
            fs::remove(prefs);
            PreparaPiano(source, mtCompleto, plan);
            row.make();
        }
        std::string folder, err;
        EXPECT_EQ(Run({}, folder, err), row.copied) << err;
        if (row.copied) {
            EXPECT_FALSE(fs::is_symlink(folder + "prefs.js"));
            EXPECT_EQ(ReadBytes(folder + "prefs.js"), ReadBytes(kept));
            EXPECT_EQ(MtimeOf(folder + "prefs.js").tv_sec, 1400000000);
            EXPECT_TRUE(Exists(root + "profiles.ini"));
        } else {
            EXPECT_EQ(err, "Il prefs.js del profilo di origine manca o non è un file normale: " + prefs);
            EXPECT_TRUE(Entries(root).empty());
        }
    }

    // A plan made before prefs.js was there: the copy has none and is not
    // registered.
    fs::remove_all(prefs);
    fs::remove_all(root);
    PreparaPiano(source, mtCompleto, plan);
    WriteBytes(prefs, "user_pref(\"a\", 1);\n");
    std::string folder, err;
    EXPECT_FALSE(Run({}, folder, err));
    EXPECT_EQ(err, "La copia in " + root + "abc.default/ non contiene prefs.js: il profilo non viene registrato.");
    EXPECT_TRUE(Entries(root).empty());
}

// A copied profile never points into its source: Thunderbird writes every
// mail folder twice, as an absolute path and as "[ProfD]...". The absolute
// ones that name the source go (a relative twin exists) or are moved into
// the new folder; every other line stays byte for byte.
TEST(CopiedPrefs, NeverNameTheSourceFolder) {
    FakeHome home;
    TempDir dir;
    const std::string source = dir / "profiles/abc.default/";
    fs::create_symlink(dir / "profiles", dir / "alias");
    const std::string S = dir / "profiles/abc.default";
    auto Prefs = [&](const std::string& S, const std::string& N) {
        // N empty: the source's file; otherwise the copy's, N its folder.
        const bool copy = !N.empty();
        std::string p = "// Mozilla User Preferences\n\n";
        if (!copy) p += "user_pref(\"mail.root.none\", \"" + S + "/Mail\");\n";
        p += "user_pref(\"mail.root.none-rel\", \"[ProfD]Mail\");\n";
        if (!copy) p += "user_pref(\"mail.server.server1.directory\", \"" + S + "/Mail/Local Folders\");\n";
        p += "user_pref(\"mail.server.server1.directory-rel\", \"[ProfD]Mail/Local Folders\");\n";
        if (!copy) p += "user_pref(\"mail.server.server2.directory\", \"" + S + "/ImapMail/imap.example.com\");\n";
        p += "user_pref(\"mail.server.server2.directory-rel\", \"[ProfD]ImapMail/imap.example.com\");\n";
        p += "user_pref(\"mail.server.server3.directory\", \"" + (copy ? N : S) + "/Mail/pop.example.com\");\n";
        p += "user_pref(\"mail.server.server3.directory-rel\", \"../Mail/pop.example.com\");\n";
        p += "user_pref(\"mail.identity.id1.sig_file\", \"" + (copy ? N : S) + "/firma \\\"1\\\".txt\");\n";
        p += "user_pref(\"browser.cache.disk.parent_directory\", \"" + (copy ? N : S) + "\");\n";
        p += "user_pref(\"mail.identity.id2.sig_file\", \"/home/u/firma.txt\");\n";
        p += "user_pref(\"mail.server.server4.directory\", \"" + S + "-old/Mail/x\");\n";
        p += "user_pref(\"mail.server.server4.directory-rel\", \"[ProfD]Mail/x\");\n";
        p += "user_pref(\"mail.server.server5.directory\", \"" + S + "\"); // a comment: no preference line\n";
        p += "user_pref(\"some.number\", 5);\n";
        return p;
    };
    WriteBytes(source + "prefs.js", Prefs(S, ""));
    ::chmod((source + "prefs.js").c_str(), 0640);
    WriteBytes(source + "Mail/Local Folders/Inbox", "mail");

    struct Row {
        const char* what;
        std::string planned;  // the folder the plan is made from
        TModoTrasferimento mode;
    };
    const Row rows[] = {
        {"settings only", source, mtSoloImpostazioni},
        {"complete", source, mtCompleto},
        {"planned through a link to its parent", dir / "alias/abc.default/", mtCompleto},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TPianoTrasferimento plan;
        PreparaPiano(row.planned, row.mode, plan);
        std::string folder, err;
        ASSERT_TRUE(TrasferisciProfilo(plan, dir / "root", "Copia", false, {}, folder, err)) << err;
        const std::string after = ReadBytes(folder + "prefs.js");
        EXPECT_EQ(after, Prefs(S, folder.substr(0, folder.size() - 1)));
        EXPECT_EQ(ModeOf(folder + "prefs.js"), 0640u);
        EXPECT_EQ(TemporaryFiles(folder), std::vector<std::string>{});
        // What stays naming the source folder is the line the comment made no
        // preference, and a folder that only begins with the same name.
        std::size_t named = 0;
        for (std::size_t at = after.find(S); at != std::string::npos; at = after.find(S, at + 1)) ++named;
        EXPECT_EQ(named, 2u);
    }
    EXPECT_EQ(ReadBytes(source + "prefs.js"), Prefs(S, ""));
}


// A value is in the source folder only once "." and ".." are resolved by
// their text: one that climbs out of it names another place, which the copy
// leaves as it is, and a twin that climbs out of the profile is no twin.
TEST(CopiedPrefs, AValueThatClimbsOutOfTheSourceKeepsItsPath) {
    FakeHome home;
    TempDir dir;
    const std::string source = dir / "profiles/abc.default/";
    const std::string S = dir / "profiles/abc.default";
    auto Line = [](const std::string& key, const std::string& value) {
        return "user_pref(\"" + key + "\", \"" + value + "\");\n";
    };
    const std::string kept = Line("mail.server.server1.directory", S + "/../other.default/ImapMail") +
                             Line("mail.server.server2.directory", S + "/../../../../etc") +
                             Line("mail.server.server3.directory-rel", "[ProfD]../other.default/Mail");
    WriteBytes(source + "prefs.js", kept + Line("mail.server.server3.directory", S + "/Mail/x") +
                                        Line("mail.identity.id1.sig_file", S + "/./sig/../firma.txt"));
    TPianoTrasferimento plan;
    PreparaPiano(source, mtSoloImpostazioni, plan);
    std::string folder, err;
    ASSERT_TRUE(TrasferisciProfilo(plan, dir / "root", "Copia", false, {}, folder, err)) << err;
    const std::string N = folder.substr(0, folder.size() - 1);
    EXPECT_EQ(ReadBytes(folder + "prefs.js"), kept + Line("mail.server.server3.directory", N + "/Mail/x") +
                                                  Line("mail.identity.id1.sig_file", N + "/firma.txt"));
}

// Everything the copy wrote reaches the disk before profiles.ini names the
// new folder; a failed flush fails the transfer and registers nothing.
TEST_F(Transfer, CopiedFilesReachTheDiskBeforeTheRegistration) {
    bool checked = false;
    {
        SyncProbe probe([&](int) {
            checked = true;
            const std::string folder = root + "abc.default/";
            for (const auto& v : plan.FVoci)
                EXPECT_TRUE(ReadBytes(folder + v.FRelativo) == ReadBytes(source + v.FRelativo)) << v.FRelativo;
            EXPECT_TRUE(Exists(folder + "corvalent-copia-incompleta"));
            EXPECT_FALSE(Exists(root + "profiles.ini"));
        });
        std::string folder, err;
        ASSERT_TRUE(Run({}, folder, err)) << err;
        EXPECT_EQ(SyncProbe::calls(), 1);
        EXPECT_FALSE(Exists(folder + "corvalent-copia-incompleta"));
        EXPECT_NE(ReadBytes(root + "profiles.ini").find("Path=abc.default\n"), std::string::npos);
    }
    EXPECT_TRUE(checked);

    fs::remove_all(root);
    SyncProbe failing(nullptr, EIO);
    std::string folder, err;
    EXPECT_FALSE(Run({}, folder, err));
    EXPECT_EQ(err, "Impossibile completare la scrittura sul disco di " + root +
                       "abc.default/: Errore di lettura o scrittura sul disco");
    EXPECT_TRUE(Entries(root).empty());
}

// A killed copy leaves a folder with the marker; the next transfer into that
// root removes it, and only such a folder.
TEST_F(Transfer, AKilledCopyIsRemovedByTheNextOne) {
    FixedClock clock{{LocalTime(2024, 3, 5, 7, 8, 9)}};
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int calls = 0;
        std::string folder, err;
        Run([&](const std::string&, std::int64_t, std::int64_t, bool&) {
            if (++calls == 2) ::_exit(0);
        }, folder, err);
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(Entries(root), std::vector<std::string>{"abc.default"});
    ASSERT_TRUE(Exists(root + "abc.default/corvalent-copia-incompleta"));

    // What must stay: a registered folder (with a marker), a folder without
    // one, a link to a folder with one, a marker that is a link, and the
    // folder of a copy still running.
    WriteBytes(root + "profiles.ini", "[Profile0]\nName=Reg\nIsRelative=1\nPath=registered\n");
    WriteBytes(root + "registered/corvalent-copia-incompleta", "");
    WriteBytes(root + "plain/prefs.js", "");
    WriteBytes(dir / "outside/corvalent-copia-incompleta", "");
    fs::create_symlink(dir / "outside", root + "link");
    WriteBytes(dir / "victim", "precious");
    MakeDir(root + "fake");
    fs::create_symlink(dir / "victim", root + "fake/corvalent-copia-incompleta");
    MakeDir(root + "running");
    TMarcaCopia running(root + "running/");
    // And what a job of a process still running (this one) is making: a
    // folder not yet under its name, a temporary file beside profiles.ini.
    const std::string mark = std::to_string(::getpid()) + "-999999";
    MakeDir(root + std::string(PrefissoCartellaIncompleta) + mark);
    WriteBytes(root + "profiles.ini." + mark + ".corvalent-tmp", "being written");

    std::string folder, err;
    ASSERT_TRUE(Run({}, folder, err)) << err;
    EXPECT_EQ(folder, root + "abc.default/");
    EXPECT_EQ(Entries(root), (std::vector<std::string>{std::string(PrefissoCartellaIncompleta) + mark,
                                                       "abc.default", "fake", "link", "plain", "profiles.ini",
                                                       "profiles.ini." + mark + ".corvalent-tmp",
                                                       "profiles.ini.corvalent-20240305-070809",
                                                       "registered", "running"}));
    // A registered folder stays; a marker left in it (a copy stopped right
    // after its registration) goes.
    EXPECT_FALSE(Exists(root + "registered/corvalent-copia-incompleta"));
    EXPECT_TRUE(Exists(dir / "outside/corvalent-copia-incompleta"));
    EXPECT_EQ(ReadBytes(dir / "victim"), "precious");
    EXPECT_TRUE(Exists(root + "running/corvalent-copia-incompleta"));
    for (const auto& v : plan.FVoci) EXPECT_TRUE(ReadBytes(folder + v.FRelativo) == ReadBytes(source + v.FRelativo));

    // A source chosen by hand that is itself such a leftover is never removed.
    running.Togli();
    WriteBytes(root + "running/prefs.js", "user_pref(\"a\", 1);\n");
    WriteBytes(root + "running/corvalent-copia-incompleta", "");
    PreparaPiano(root + "running", mtCompleto, plan);
    ASSERT_TRUE(Run({}, folder, err)) << err;
    EXPECT_EQ(folder, root + "running-2/");
    EXPECT_TRUE(Exists(root + "running/prefs.js"));
    EXPECT_FALSE(Exists(folder + "corvalent-copia-incompleta"));
}

// The removal of leftovers waits for a registration under way: a copy
// registered meanwhile and stopped before its marker went is a profile.
TEST_F(Transfer, LeftoversAreNotLookedForWhileAProfileIsBeingRegistered) {
    WriteBytes(root + "late/prefs.js", "");
    WriteBytes(root + "late/corvalent-copia-incompleta", "");
    std::thread cleaner;
    {
        const posix::TBloccoCartella registering(root);
        cleaner = std::thread([&] { RimuoviCopieIncomplete(root, ""); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        WriteBytes(root + "profiles.ini", "[Profile0]\nName=Late\nIsRelative=1\nPath=late\n");
    }
    cleaner.join();
    EXPECT_TRUE(Exists(root + "late/prefs.js"));
    EXPECT_FALSE(Exists(root + "late/corvalent-copia-incompleta"));
}

namespace {

// Runs the job in a child process that stops at the moment the job itself
// chooses (an ExitAt seam, or _exit(0) from its progress call), and waits
// for it: what a kill -9 at that moment leaves.
void StoppedInAChild(const std::function<void()>& job) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        job();
        ::_exit(1);  // the moment never came
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the job was not stopped where the test stops it";
}

// While alive, a copy's marker follows it every `step` ms, and a stopped
// copy's folder counts as written into since when a file of it changed more
// than `margin` ms after that: short times, so that a test can wait for them.
struct MarkerTimes {
    MarkerTimes(std::int64_t step, std::int64_t margin)
        : oldStep(detail::PassoMarcaMs), oldMargin(detail::MargineMarcaMs) {
        detail::PassoMarcaMs = step;
        detail::MargineMarcaMs = margin;
    }
    ~MarkerTimes() {
        detail::PassoMarcaMs = oldStep;
        detail::MargineMarcaMs = oldMargin;
    }
    std::int64_t oldStep, oldMargin;
};

}  // namespace

// A copy stopped once profiles.ini named its folder is a profile, whatever
// becomes of it: taken off the list (its section or the whole profiles.ini
// gone, keeping its files), before or after mail was added to it, it is
// never removed as a leftover, nor its name reused; only its marker goes.
TEST_F(Transfer, AProfileTakenOffTheListIsNeverTakenForALeftover) {
    const std::string other = "[Profile0]\nName=Old\nIsRelative=1\nPath=old\n";
    const struct {
        const char* what;
        bool mailFirst;
        bool wholeIni;  // profiles.ini removed, not only the section
    } cases[] = {
        {"taken off the list, then mail added", false, false},
        {"mail added, then taken off the list", true, false},
        {"profiles.ini removed, then mail added", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        MakeDir(root);
        WriteBytes(root + "profiles.ini", other);
        StoppedInAChild([&] {
            ExitAt registered(ExitAt::Rename, "/profiles.ini", true);
            std::string folder, err;
            Run({}, folder, err);
        });
        const std::string folder = root + "abc.default/";
        ASSERT_NE(ReadBytes(root + "profiles.ini").find("Path=abc.default\n"), std::string::npos);
        auto AddMail = [&] { WriteBytes(folder + "Mail/Local Folders/Ricevuta", "From a\n\nposta nuova\n"); };
        auto TakeOff = [&] {
            if (c.wholeIni)
                fs::remove(root + "profiles.ini");
            else
                WriteBytes(root + "profiles.ini", other);
        };
        if (c.mailFirst) AddMail();
        TakeOff();
        if (!c.mailFirst) AddMail();
        const auto kept = TreeSnapshot(folder, [](const std::string& p) {
            return p.size() >= MarcaCopiaIncompleta.size() &&
                   p.compare(p.size() - MarcaCopiaIncompleta.size(), MarcaCopiaIncompleta.size(),
                             MarcaCopiaIncompleta) == 0;
        });

        std::string again, err;
        ASSERT_TRUE(Run({}, again, err)) << err;
        EXPECT_EQ(again, root + "abc.default-2/");
        EXPECT_EQ(TreeSnapshot(folder), kept);
        EXPECT_EQ(ReadBytes(folder + "Mail/Local Folders/Ricevuta"), "From a\n\nposta nuova\n");
        EXPECT_FALSE(Exists(folder + std::string(MarcaCopiaIncompleta)));
    }
}

// A copy stopped before its registration leaves a folder that the next one
// removes only while it is as the copy left it: not once anything was
// written into it after the copy stopped, not once the mail program opened
// it, not a copy of it made by hand (its marker names another folder), not a
// folder of the user's that holds a file of the marker's name.
TEST_F(Transfer, AStoppedCopyIsRemovedOnlyAsTheCopyLeftIt) {
    const MarkerTimes times(20, 400);
    const std::string folder = root + "abc.default/";
    const std::string marker(MarcaCopiaIncompleta);
    const struct {
        const char* what;
        int slowCall;  // this progress call of the stopped copy waits well past the margin
        std::function<void()> after;
        std::vector<std::string> stay;  // besides the new copy and profiles.ini
    } cases[] = {
        {"as the copy left it", 0, [] {}, {}},
        {"as a copy that ran long left it", 1, [] {}, {}},
        {"mail written into it after the copy stopped", 0,
         [&] {
             std::this_thread::sleep_for(std::chrono::milliseconds(600));
             WriteBytes(folder + "Mail/Local Folders/Ricevuta", "From a\n\nposta nuova\n");
         },
         {"abc.default"}},
        {"opened by the mail program", 0, [&] { WriteBytes(folder + ".parentlock", ""); }, {"abc.default"}},
        {"copied by hand", 0,
         [&] { fs::copy(folder, root + "copia", fs::copy_options::recursive | fs::copy_options::copy_symlinks); },
         {"copia"}},
        {"a folder of the user's holding a file of the marker's name", 0,
         [&] {
             WriteBytes(root + "mio/prefs.js", "user_pref(\"a\", 1);\n");
             WriteBytes(root + "mio/" + marker, ReadBytes(folder + marker));
         },
         {"mio"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        MakeDir(root);
        StoppedInAChild([&] {
            int calls = 0;
            std::string f, err;
            Run([&](const std::string&, std::int64_t, std::int64_t, bool&) {
                if (++calls == c.slowCall) std::this_thread::sleep_for(std::chrono::milliseconds(800));
                if (calls == 3) ::_exit(0);
            }, f, err);
        });
        ASSERT_TRUE(Exists(folder + marker));
        c.after();
        std::map<std::string, std::map<std::string, std::string>> before;
        for (const std::string& s : c.stay) before[s] = TreeSnapshot(root + s);

        std::string again, err;
        ASSERT_TRUE(Run({}, again, err)) << err;
        std::vector<std::string> expected = c.stay;
        expected.push_back(again.substr(root.size(), again.size() - root.size() - 1));
        expected.push_back("profiles.ini");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Entries(root), expected);
        for (const std::string& s : c.stay) EXPECT_EQ(TreeSnapshot(root + s), before[s]) << s;
    }
}

// Where a leftover carries a lock, the lock says whether a job still holds
// it, not its process id: a job of another process namespace has an id that
// means nothing here. A hidden folder whose marker a running job holds stays
// whatever its name's id says; one whose marker nobody holds goes, even when
// its name's id is that of a running process.
TEST_F(Transfer, AHiddenFolderIsJudgedByItsMarkersLockNotByItsProcessId) {
    FixedClock clock{{LocalTime(2024, 3, 5, 7, 8, 9)}};
    const std::string marker(MarcaCopiaIncompleta);
    const pid_t dead = ProcessoFinito();
    const std::string held = std::string(PrefissoCartellaIncompleta) + std::to_string(dead) + "-1";
    const std::string free = std::string(PrefissoCartellaIncompleta) + "1-1";  // the id of init
    for (const std::string& n : {held, free}) {
        MakeDir(root + n);
        TMarcaCopia made(root + n + "/");  // let go without being removed
        WriteBytes(root + n + "/prefs.js", "user_pref(\"a\", 1);\n");
    }
    {
        FlockHolder job(root + held + "/" + marker);
        ASSERT_TRUE(job.held());
        std::string folder, err;
        ASSERT_TRUE(Run({}, folder, err)) << err;
        EXPECT_EQ(folder, root + "abc.default/");
        EXPECT_EQ(Entries(root), (std::vector<std::string>{held, "abc.default", "profiles.ini"}));
        EXPECT_TRUE(Exists(root + held + "/prefs.js"));
    }
    // Once the job has let go, the next copy removes it.
    std::string folder, err;
    ASSERT_TRUE(Run({}, folder, err)) << err;
    EXPECT_EQ(Entries(root), (std::vector<std::string>{"abc.default", "abc.default-2", "profiles.ini",
                                                       "profiles.ini.corvalent-20240305-070809"}));
}

// The removal of a stopped copy's many files keeps the window answering and
// says what it removes, and lets another job register in the root meanwhile:
// the root's lock is held only while the leftover is chosen.
TEST_F(Transfer, ALeftoverIsRemovedWithProgressAndWithoutTheRootsLock) {
    for (int i = 0; i < 300; ++i) WriteBytes(source + "Mail/Local Folders/f" + std::to_string(i), "x");
    PreparaPiano(source, mtCompleto, plan);
    StoppedInAChild([&] {
        int calls = 0;
        std::string folder, err;
        Run([&](const std::string&, std::int64_t, std::int64_t, bool&) {
            if (++calls == 250) ::_exit(0);
        }, folder, err);
    });
    ASSERT_EQ(Entries(root), std::vector<std::string>{"abc.default"});

    const std::string line = root + "Rimozione di abc.default, lasciato da un lavoro interrotto";
    std::vector<std::string> order;  // "progress" and "removed", as they came
    int lockFree = 0, lockHeld = 0;
    ProgressLog log;
    RemovalProbe probe([&](const std::string&, bool) {
        order.push_back("removed");
        // What a registration in another process or window does.
        posix::Descrittore other(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (::flock(other.get(), LOCK_EX | LOCK_NB) == 0)
            ++lockFree;
        else
            ++lockHeld;
    });
    std::string folder, err;
    ASSERT_TRUE(Run([&](const std::string& f, std::int64_t done, std::int64_t total, bool& cancel) {
        if (f == line) order.push_back("progress");
        log.Callback()(f, done, total, cancel);
    }, folder, err)) << err;
    EXPECT_EQ(folder, root + "abc.default/");
    EXPECT_GT(lockFree, 100);
    EXPECT_EQ(lockHeld, 0);
    // Called first, then after every entry removed, with nothing done yet
    // of the job's own total.
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), "progress");
    const auto removed = std::count(order.begin(), order.end(), "removed");
    EXPECT_GE(std::count(std::find(order.begin(), order.end(), "removed"), order.end(), "progress"), removed);
    for (const auto& c : log.calls) {
        if (c.file != line) continue;
        EXPECT_EQ(c.done, 0);
        EXPECT_EQ(c.total, plan.FTotaleByte);
    }
    const auto firstOwn = std::find_if(log.calls.begin(), log.calls.end(), [&](const auto& c) { return c.file != line; });
    EXPECT_TRUE(std::all_of(firstOwn, log.calls.end(), [&](const auto& c) { return c.file != line; }));
}

// A marker that cannot be removed once the folder is registered leaves the
// copy done, but the user is told, in the interface language; the marker
// left in the profile never makes it a leftover, even taken off the list
// with mail added, and the next copy into the root removes it alone.
TEST_F(Transfer, AMarkerThatCannotBeRemovedIsReported) {
    const std::string other = "[Profile0]\nName=Old\nIsRelative=1\nPath=old\n";
    const struct {
        TLingua language;
        std::string warning;
    } cases[] = {
        {lnItaliano, "Profilo registrato, ma non si è potuto togliere il file che lo segnava come copia non finita: "
                     "Impossibile cancellare " + root + "abc.default/corvalent-copia-incompleta: Permesso negato"},
        {lnInglese, "Profile registered, but the file that marked it as an unfinished copy could not be removed: "
                    "Cannot delete " + root + "abc.default/corvalent-copia-incompleta: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        ImpostaLingua(c.language);
        fs::remove_all(root);
        MakeDir(root);
        WriteBytes(root + "profiles.ini", other);
        std::string folder, err, warning = "before";
        {
            FailingMarkerRemoval failing(EACCES);
            ASSERT_TRUE(TrasferisciProfilo(plan, root, "Lavoro", false, {}, folder, err, &warning)) << err;
        }
        EXPECT_EQ(err, "");
        EXPECT_EQ(warning, c.warning);
        EXPECT_EQ(folder, root + "abc.default/");
        EXPECT_NE(ReadBytes(root + "profiles.ini").find("Path=abc.default\n"), std::string::npos);
        EXPECT_TRUE(Exists(folder + "corvalent-copia-incompleta"));

        WriteBytes(root + "profiles.ini", other);
        WriteBytes(folder + "Mail/Local Folders/Ricevuta", "From a\n\nposta nuova\n");
        std::string again;
        ASSERT_TRUE(TrasferisciProfilo(plan, root, "Lavoro", false, {}, again, err, &warning)) << err;
        EXPECT_EQ(warning, "");
        EXPECT_EQ(again, root + "abc.default-2/");
        EXPECT_EQ(ReadBytes(folder + "Mail/Local Folders/Ricevuta"), "From a\n\nposta nuova\n");
        EXPECT_FALSE(Exists(folder + "corvalent-copia-incompleta"));
    }
    ImpostaLingua(lnItaliano);
}

// A name that profiles.ini registers is taken even when its folder is gone:
// two sections never name one folder.
TEST_F(Transfer, NamesRegisteredInProfilesIniAreTaken) {
    WriteBytes(root + "profiles.ini", "[Profile0]\nName=Gone\nIsRelative=1\nPath=abc.default/\n\n"
                                      "[Profile1]\nName=Abs\nIsRelative=0\nPath=" + root + "abc.default-2\n");
    EXPECT_EQ(NomeCartellaLibero(root, "abc.default"), "abc.default-3");
    std::string folder, err;
    ASSERT_TRUE(Run({}, folder, err)) << err;
    EXPECT_EQ(folder, root + "abc.default-3/");
    EXPECT_NE(ReadBytes(root + "profiles.ini").find("Path=abc.default-3\n"), std::string::npos);
    EXPECT_EQ(NomeCartellaLibero(dir / "profiles/", "abc.default"), "abc.default-2");  // no profiles.ini there
}

// Run as root, a copy into a user's profile root belongs to that user: the
// new folder and everything in it, profiles.ini and installs.ini with their
// dated copies, and a root folder that had to be made.
TEST(TransferAsRoot, TheCopyBelongsToTheOwnerOfTheRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    FakeHome home;
    FixedClock clock{{LocalTime(2024, 3, 5, 7, 8, 9)}};
    TempDir dir;
    constexpr uid_t User = 54321;
    constexpr gid_t Group = 54322;
    const std::string source = dir / "profiles/abc.default/";
    WriteBytes(source + "prefs.js", "user_pref(\"mail.root.none\", \"" + source + "Mail\");\n");
    WriteBytes(source + "Mail/Local Folders/Inbox", "mail");
    WriteBytes(source + "key4.db", "keys");
    MakeDir(source + "Mail/Local Folders/Inbox.sbd");  // an empty mail folder
    TPianoTrasferimento plan;
    PreparaPiano(source, mtCompleto, plan);

    const std::string user = dir / "user/";
    MakeDir(user);
    ASSERT_EQ(::chown(user.c_str(), User, Group), 0);
    struct Row {
        const char* what;
        std::string root;
        bool withInis;
    };
    const Row rows[] = {
        {"a root that exists, with profiles.ini and installs.ini", user + "existing/", true},
        {"a root that has to be made", user + "made/.thunderbird/", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.withInis) {
            WriteBytes(row.root + "profiles.ini", "[Profile0]\nName=Old\nIsRelative=1\nPath=old\n\n[InstallX]\nDefault=old\n");
            WriteBytes(row.root + "installs.ini", "[X]\nDefault=old\n");
            for (const char* rel : {"", "profiles.ini", "installs.ini"})
                ASSERT_EQ(::chown((row.root + rel).c_str(), User, Group), 0);
        }
        std::string folder, err;
        ASSERT_TRUE(TrasferisciProfilo(plan, row.root, "Copia", true, {}, folder, err)) << err;
        EXPECT_EQ(OtherOwners(user, User, Group), (std::map<std::string, std::string>{}));
        EXPECT_TRUE(Exists(folder + "Mail/Local Folders/Inbox"));
        EXPECT_TRUE(fs::is_directory(folder + "Mail/Local Folders/Inbox.sbd"));
        if (row.withInis) {
            EXPECT_TRUE(Exists(row.root + "profiles.ini.corvalent-20240305-070809"));
            EXPECT_TRUE(Exists(row.root + "installs.ini.corvalent-20240305-070809"));
        }
    }
}

namespace {

// A maildir account whose folder has an empty "new" and "tmp", an empty
// ".sbd" folder of a local mailbox and an empty IMAP subfolder, each with its
// own bits and time; and an empty folder outside the mail stores.
struct EmptyFolders {
    struct Folder {
        std::string rel;
        unsigned mode;
        std::int64_t sec;
    };
    std::vector<Folder> folders = {
        {"Mail/pop.example.com/Inbox/new", 0750, 1500000001},
        {"Mail/pop.example.com/Inbox/tmp", 0700, 1500000002},
        {"Mail/Local Folders/Archives.sbd", 0755, 1500000003},
        {"ImapMail/imap.example.com/INBOX.sbd", 0711, 1500000004},
    };
    void Make(const std::string& profile) {
        WriteBytes(profile + "Mail/pop.example.com/Inbox/cur/1.eml", "Subject: x\n\nbody\n");
        WriteBytes(profile + "Mail/pop.example.com/Inbox.msf", "index");
        WriteBytes(profile + "Mail/Local Folders/Archives", "From - x\n\n");
        WriteBytes(profile + "ImapMail/imap.example.com/INBOX", "From - y\n\n");
        MakeDir(profile + "extensions");
        for (const auto& f : folders) {
            MakeDir(profile + f.rel);
            ::chmod((profile + f.rel).c_str(), f.mode);
            SetMtime(profile + f.rel, f.sec, 7);
        }
    }
    // Each empty folder is in the copy, with its source's bits and time.
    void ExpectKept(const std::string& copy) const {
        for (const auto& f : folders) {
            SCOPED_TRACE(f.rel);
            ASSERT_TRUE(fs::is_directory(copy + f.rel));
            EXPECT_TRUE(fs::is_empty(copy + f.rel));
            EXPECT_EQ(ModeOf(copy + f.rel), f.mode);
            EXPECT_EQ(MtimeOf(copy + f.rel).tv_sec, f.sec);
            EXPECT_EQ(MtimeOf(copy + f.rel).tv_nsec, 7);
        }
    }
};

}  // namespace

// The copy into a new profile makes the mail stores' empty folders too;
// settings alone take none of them, and no folder outside the mail stores
// is made without a file.
TEST_F(Transfer, EmptyMailFoldersAreKept) {
    EmptyFolders empty;
    empty.Make(source);
    PreparaPiano(source, mtCompleto, plan);
    std::string folder, err;
    ASSERT_TRUE(Run({}, folder, err)) << err;
    empty.ExpectKept(folder);
    EXPECT_FALSE(Exists(folder + "extensions"));
    EXPECT_EQ(ReadBytes(folder + "Mail/pop.example.com/Inbox/cur/1.eml"), "Subject: x\n\nbody\n");

    PreparaPiano(source, mtSoloImpostazioni, plan);
    EXPECT_TRUE(plan.FCartelle.empty());
    ASSERT_TRUE(Run({}, folder, err)) << err;
    EXPECT_FALSE(Exists(folder + "Mail/pop.example.com"));
    EXPECT_FALSE(Exists(folder + "ImapMail"));
}

namespace {

// Folders with bits and times of their own, mail stores' and settings',
// holding files and folders (one maildir folder's "new" is empty); the
// times are set once everything is made, as a mail program leaves them.
struct FullFolders {
    struct Folder {
        std::string rel;
        unsigned mode;
        std::int64_t sec;
    };
    std::vector<Folder> folders = {
        {"Mail", 0700, 1300000001},
        {"Mail/Local Folders", 0750, 1300000002},
        {"Mail/Local Folders/Inbox.sbd", 0700, 1300000003},
        {"Mail/Local Folders/Inbox.sbd/Work.sbd", 0750, 1300000004},
        {"Mail/pop.example.com", 0700, 1300000005},
        {"Mail/pop.example.com/Inbox", 0750, 1300000006},
        {"Mail/pop.example.com/Inbox/cur", 0700, 1300000007},
        {"Mail/pop.example.com/Inbox/new", 0750, 1300000008},
        {"ImapMail", 0750, 1300000009},
        {"ImapMail/imap.example.com", 0700, 1300000010},
        {"ImapMail/imap.example.com/INBOX.sbd", 0750, 1300000011},
        {"extensions", 0750, 1300000012},
        {"storage", 0700, 1300000013},
        {"storage/default", 0750, 1300000014},
    };
    std::vector<std::string> files = {
        "Mail/Local Folders/Inbox.sbd/Sub",
        "Mail/Local Folders/Inbox.sbd/Sub.msf",
        "Mail/Local Folders/Inbox.sbd/Work.sbd/Deep",
        "Mail/pop.example.com/Inbox/cur/1.eml",
        "Mail/pop.example.com/Inbox/cur/2.eml",
        "ImapMail/imap.example.com/INBOX",
        "ImapMail/imap.example.com/msgFilterRules.dat",
        "ImapMail/imap.example.com/INBOX.sbd/Sent",
        "extensions/addon.xpi",
        "storage/default/ls-archive.sqlite",
    };
    void Make(const std::string& profile) {
        for (const auto& f : files) WriteBytes(profile + f, "bytes of " + f + "\n");
        for (const auto& f : folders) {
            MakeDir(profile + f.rel);
            ::chmod((profile + f.rel).c_str(), f.mode);
        }
        for (std::size_t i = 0; i < folders.size(); ++i)
            SetMtime(profile + folders[i].rel, folders[i].sec, static_cast<long>(i + 1));
    }
    // Every folder in the copy that keep says to look at has the source's
    // bits and time; every file its bytes.
    void ExpectKept(const std::string& copy, const std::function<bool(const std::string&)>& keep) const {
        for (std::size_t i = 0; i < folders.size(); ++i) {
            const Folder& f = folders[i];
            if (!keep(f.rel)) continue;
            SCOPED_TRACE(f.rel);
            ASSERT_TRUE(fs::is_directory(copy + f.rel));
            EXPECT_EQ(ModeOf(copy + f.rel), f.mode);
            EXPECT_EQ(MtimeOf(copy + f.rel).tv_sec, f.sec);
            EXPECT_EQ(MtimeOf(copy + f.rel).tv_nsec, static_cast<long>(i + 1));
        }
        for (const auto& f : files) {
            if (!keep(f)) continue;
            EXPECT_EQ(ReadBytes(copy + f), "bytes of " + f + "\n") << f;
        }
    }
};

}  // namespace

// Every folder that the copy makes, for its files or empty, mail stores' or
// settings', has the bits and time of its source once the copy is done; the
// new profile folder stays private. Settings alone take the folders of the
// files they copy, and make no mail folder.
TEST_F(Transfer, FoldersKeepTheirBitsAndTimes) {
    FullFolders full;
    full.Make(source);
    ::chmod(source.c_str(), 0755);
    PreparaPiano(source, mtCompleto, plan);
    std::string folder, err;
    ASSERT_TRUE(Run({}, folder, err)) << err;
    full.ExpectKept(folder, [](const std::string&) { return true; });
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ReadBytes(folder + "Mail/Local Folders/Inbox"), ReadBytes(source + "Mail/Local Folders/Inbox"));

    PreparaPiano(source, mtSoloImpostazioni, plan);
    ASSERT_TRUE(Run({}, folder, err)) << err;
    // The filter rules bring their IMAP folders.
    const auto settings = [](const std::string& rel) {
        return rel.rfind("Mail", 0) != 0 && rel.find("INBOX") == std::string::npos;
    };
    full.ExpectKept(folder, settings);
    EXPECT_FALSE(Exists(folder + "Mail"));
    EXPECT_FALSE(Exists(folder + "ImapMail/imap.example.com/INBOX"));
    EXPECT_FALSE(Exists(folder + "ImapMail/imap.example.com/INBOX.sbd"));
}

// CreaCartellePosta makes only what is missing: a folder already there keeps
// its bits and time, a file of a folder's name stays a file; a folder whose
// parent is missing gets it.
TEST(CreaCartellePosta, MakesOnlyWhatIsMissing) {
    TempDir dir;
    const std::string dest = dir / "dest/";
    MakeDir(dest + "Mail/a");
    ::chmod((dest + "Mail/a").c_str(), 0700);
    SetMtime(dest + "Mail/a", 1400000000);
    WriteBytes(dest + "Mail/file", "x");
    const struct timespec t {1500000000, 0};
    const std::vector<TCartellaPosta> list = {
        {"Mail", 0755, t, ""}, {"Mail/a", 0755, t, ""}, {"Mail/file", 0755, t, ""}, {"Mail/b", 0500, t, ""},
        {"Mail/b/c", 0750, t, ""}, {"ImapMail/x/y", 0705, t, ""},
    };
    EXPECT_EQ(CreaCartellePosta(list, dest), 3);
    EXPECT_EQ(ModeOf(dest + "Mail/a"), 0700u);
    EXPECT_EQ(MtimeOf(dest + "Mail/a").tv_sec, 1400000000);
    EXPECT_EQ(ReadBytes(dest + "Mail/file"), "x");
    EXPECT_EQ(ModeOf(dest + "Mail/b"), 0500u);  // its bits come after what it holds was made
    EXPECT_EQ(ModeOf(dest + "Mail/b/c"), 0750u);
    EXPECT_EQ(MtimeOf(dest + "Mail/b").tv_sec, 1500000000);
    EXPECT_EQ(ModeOf(dest + "ImapMail/x/y"), 0705u);
    EXPECT_EQ(CreaCartellePosta(list, dest), 0);
    ::chmod((dest + "Mail/b").c_str(), 0700);

    // A folder with a model takes the model's bits and time as the model is
    // once everything is made, here after the model itself was made; without
    // a model there, its own.
    const std::vector<TCartellaPosta> modelled = {
        {"M/new", 0700, t, "M/cur"}, {"M/cur", 0751, {1600000000, 5}, ""}, {"M/tmp", 0705, {1400000000, 0}, "M/gone"}};
    EXPECT_EQ(CreaCartellePosta(modelled, dest), 3);
    EXPECT_EQ(ModeOf(dest + "M/new"), 0751u);
    EXPECT_EQ(MtimeOf(dest + "M/new").tv_sec, 1600000000);
    EXPECT_EQ(MtimeOf(dest + "M/new").tv_nsec, 5);
    EXPECT_EQ(ModeOf(dest + "M/tmp"), 0705u);
    EXPECT_EQ(MtimeOf(dest + "M/tmp").tv_sec, 1400000000);

    // A folder that cannot be made names itself.
    WriteBytes(dir / "blocker", "");
    try {
        CreaCartellePosta({{"sub", 0700, t, ""}}, dir / "blocker/");
        ADD_FAILURE() << "no error";
    } catch (const EErroreFile& e) {
        EXPECT_EQ(MessaggioErrore(e),
                  "Impossibile creare " + (dir / "blocker/sub/") + ": Una parte del percorso non è una cartella");
    }
}

// The folders that the caller's run made for its files (giaFatte) take their
// source's bits and time as well, deepest first, and keep the owner their
// making gave them; a maildir sibling made for files is no longer one to
// model. A folder that was there before is left as it is.
TEST(CreaCartellePosta, FinishesTheFoldersTheRunMadeForItsFiles) {
    TempDir dir;
    const std::string dest = dir / "dest/";
    MakeDir(dest + "Mail/old");
    ::chmod((dest + "Mail/old").c_str(), 0755);
    SetMtime(dest + "Mail/old", 1400000000, 1);
    std::vector<std::string> made;
    CreaCartelle(dest + "Mail/box/cur", &made);
    CreaCartelle(dest + "Mail/box/new", &made);
    ASSERT_EQ(made, (std::vector<std::string>{dest + "Mail/box", dest + "Mail/box/cur", dest + "Mail/box/new"}));
    WriteBytes(dest + "Mail/box/cur/1.eml", "one");
    WriteBytes(dest + "Mail/box/new/2.eml", "two");
    const bool root = ::geteuid() == 0;
    constexpr uid_t User = 54321, Profile = 54322;
    if (root) {
        ASSERT_EQ(::chown((dest + "Mail/box/cur").c_str(), User, User), 0);
    }
    const auto newBefore = MtimeOf(dest + "Mail/box/new");

    const struct timespec t {1500000000, 0};
    const std::vector<TCartellaPosta> list = {
        {"Mail", 0711, t, ""},
        {"Mail/old", 0700, t, ""},
        {"Mail/box", 0750, {1500000001, 2}, ""},
        {"Mail/box/cur", 0711, {1500000002, 3}, ""},
        {"Mail/box/new", 0700, t, "Mail/box/cur"},
        {"Mail/box/tmp", 0700, t, "Mail/box/cur"},
    };
    const posix::TProprietario owner = root ? posix::TProprietario{Profile, Profile} : posix::TProprietario{};
    EXPECT_EQ(CreaCartellePosta(list, dest, owner, made), 1);
    for (const auto& [rel, mode, sec, nsec] : {std::tuple<std::string, unsigned, std::int64_t, long>{
                                                   "Mail/box", 0750, 1500000001, 2},
                                               {"Mail/box/cur", 0711, 1500000002, 3},
                                               {"Mail/box/tmp", 0711, 1500000002, 3},
                                               {"Mail/old", 0755, 1400000000, 1}}) {
        SCOPED_TRACE(rel);
        EXPECT_EQ(ModeOf(dest + rel), mode);
        EXPECT_EQ(MtimeOf(dest + rel).tv_sec, sec);
        EXPECT_EQ(MtimeOf(dest + rel).tv_nsec, nsec);
    }
    EXPECT_NE(ModeOf(dest + "Mail"), 0711u);
    EXPECT_NE(MtimeOf(dest + "Mail").tv_sec, 1500000000);
    EXPECT_EQ(MtimeOf(dest + "Mail/box/new").tv_sec, newBefore.tv_sec);
    EXPECT_EQ(MtimeOf(dest + "Mail/box/new").tv_nsec, newBefore.tv_nsec);
    EXPECT_EQ(ReadBytes(dest + "Mail/box/cur/1.eml"), "one");
    if (root) {
        EXPECT_EQ(StatOf(dest + "Mail/box/cur").st_uid, User);
        EXPECT_EQ(StatOf(dest + "Mail/box/tmp").st_uid, Profile);
    }
}
