#include "language/error_text.h"
#include "language/translate.h"
#include "support/seams.h"
#include "support/test_support.h"
#include "transfer/plan.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvalent;
using namespace corvalent::test;
namespace fs = std::filesystem;

TEST(ClassificaFile, CaseTable) {
    struct Case {
        const char* rel;
        TEsitoFile settingsOnly;
        TEsitoFile complete;
    };
    const Case cases[] = {
        {"prefs.js", efCopia, efCopia},
        {"ImapMail/imap.example.com/INBOX", efPostaImap, efCopia},
        {"ImapMail/imap.example.com/INBOX.msf", efPostaImap, efCopia},
        {"Mail/Local Folders/Inbox", efPostaLocale, efCopia},
        {"Mail/pop.example.com/Inbox.sbd/Sub", efPostaLocale, efCopia},
        // The filter rules travel with the settings.
        {"ImapMail/imap.example.com/msgFilterRules.dat", efCopia, efCopia},
        {"Mail/Local Folders/msgFilterRules.dat", efCopia, efCopia},
        {"Mail/Local Folders/MSGFILTERRULES.DAT", efPostaLocale, efCopia},
        // The mail folders themselves are entered.
        {"ImapMail", efCopia, efCopia},
        {"Mail", efCopia, efCopia},
        {"ImapMail/imap.example.com", efPostaImap, efCopia},
        {"imapmail/x/INBOX", efCopia, efCopia},
        {"MailBox/x", efCopia, efCopia},
        // Left out of settings-only plans at the top level only.
        {"panacea.dat", efEscluso, efCopia},
        {"sub/panacea.dat", efCopia, efCopia},
        {"global-messages-db.sqlite", efEscluso, efCopia},
        {"global-messages-db.sqlite-wal", efEscluso, efCopia},
        {"global-messages-db.sqlite-journal", efEscluso, efCopia},
        {"Global-messages-db.sqlite", efCopia, efCopia},
        // Never copied: the first element only, letter case counts.
        {"lock", efEscluso, efEscluso},
        {"Lock", efCopia, efCopia},
        {".parentlock", efEscluso, efEscluso},
        {"parent.lock", efEscluso, efEscluso},
        {"corvalent-backup", efEscluso, efEscluso},
        {"corvalent-backup/20240101-000000/prefs.js", efEscluso, efEscluso},
        {"cache2/entries/ABC", efEscluso, efEscluso},
        {"startupCache", efEscluso, efEscluso},
        {"crashes/events/x", efEscluso, efEscluso},
        {"CRASHES", efCopia, efCopia},
        {"minidumps", efEscluso, efEscluso},
        {"saved-telemetry-pings/x", efEscluso, efEscluso},
        {"datareporting/state.json", efEscluso, efEscluso},
        {"Crash Reports/InstallTime", efEscluso, efEscluso},
        {"compatibility.ini", efEscluso, efEscluso},
        {"Mail/x/lock", efPostaLocale, efCopia},
        {"sub/cache2", efCopia, efCopia},
        // Leftover temporary files, in any letter case and at any depth.
        {"prefs.js.corvalent-tmp", efEscluso, efEscluso},
        {"prefs.js.CORVALENT-TMP", efEscluso, efEscluso},
        {"ImapMail/x/INBOX.Corvalent-Tmp", efEscluso, efEscluso},
        {"Mail/x/msgFilterRules.dat.corvalent-tmp", efEscluso, efEscluso},
        {"corvalent-tmp", efCopia, efCopia},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClassificaFile(c.rel, mtSoloImpostazioni), c.settingsOnly) << c.rel;
        EXPECT_EQ(ClassificaFile(c.rel, mtCompleto), c.complete) << c.rel;
        EXPECT_EQ(ClassificaFile(c.rel, mtCompletaPosta), c.complete) << c.rel;
    }
}

TEST(TElencoFile, NamesSizesAndLookups) {
    TElencoFile l;
    l.Aggiungi("Mail/Inbox", 10);
    l.Aggiungi("Mail/inbox", 20);
    l.Aggiungi("Mail/Inbox", 99);  // already present: the first size stays
    l.Aggiungi("", 0);
    ASSERT_EQ(l.Conta(), 3);
    EXPECT_EQ(l.NomeVoce(0), "Mail/Inbox");
    EXPECT_EQ(l.DimensioneVoce(0), 10);
    EXPECT_EQ(l.NomeVoce(1), "Mail/inbox");
    EXPECT_EQ(l.DimensioneDi("Mail/inbox"), 20);
    EXPECT_EQ(l.DimensioneDi("Mail/INBOX"), -1);
    EXPECT_TRUE(l.Contiene(""));
    EXPECT_FALSE(l.Contiene("Mail"));
    l.Svuota();
    EXPECT_EQ(l.Conta(), 0);
    EXPECT_EQ(l.DimensioneDi("Mail/Inbox"), -1);
    l.Aggiungi("Mail/Inbox", 5);
    EXPECT_EQ(l.DimensioneDi("Mail/Inbox"), 5);
}

// A list of an archive's size: every name found at its place through the
// index (grown many times over, or made at its size at once), names that
// differ in one byte or only in length told apart, the times and CRC-32s
// kept for the names that came with them.
TEST(TElencoFile, LargeListsFindEveryNameAndKeepWhatCameWithIt) {
    for (const bool reserved : {false, true}) {
        SCOPED_TRACE(reserved);
        TElencoFile l;
        const int n = 100000;
        if (reserved) l.Riserva(n);
        for (int i = 0; i < n; ++i) {
            TImprontaFile impronta;
            if (i % 3 != 0) impronta.FModifica = std::int64_t{i} * 1000000000;
            if (i % 5 != 0) impronta.FCrc = static_cast<std::uint32_t>(i) * 2654435761u;
            // The first names come with nothing: the list takes them in all the same.
            l.Aggiungi("Mail/Box/cur/" + std::to_string(i), i, i < 10 ? TImprontaFile{} : impronta);
        }
        l.Aggiungi("Mail/Box/cur/7", 99);  // present already
        ASSERT_EQ(l.Conta(), n);
        for (int i = 0; i < n; i += 7) {
            const std::string nome = "Mail/Box/cur/" + std::to_string(i);
            ASSERT_EQ(l.Posizione(nome), i);
            EXPECT_EQ(l.DimensioneDi(nome), i);
            const TImprontaFile impronta = l.ImprontaDi(nome);
            EXPECT_EQ(impronta.FModifica.has_value(), i >= 10 && i % 3 != 0);
            EXPECT_EQ(impronta.FCrc.has_value(), i >= 10 && i % 5 != 0);
            if (impronta.FCrc) {
                EXPECT_EQ(*impronta.FCrc, static_cast<std::uint32_t>(i) * 2654435761u);
            }
        }
        EXPECT_EQ(l.Posizione("Mail/Box/cur/"), -1);
        EXPECT_EQ(l.Posizione("Mail/Box/cur/1000000"), -1);
        EXPECT_FALSE(l.ImprontaDi("Mail/Box/cur/x").FModifica);
    }
}

// Names shared from another store (an archive's) are not copied, and stay
// valid in a copy of the list after the store's other owner is gone.
TEST(TElencoFile, SharedNamesOutliveTheirOtherOwnerAndCopiesHoldTheirOwn) {
    TElencoFile copia;
    {
        auto store = std::make_shared<TDepositoNomi>();
        const char* inbox = store->Aggiungi("Mail/Inbox");
        const char* trash = store->Aggiungi("Mail/Trash");
        TElencoFile l;
        l.Condividi(store);
        l.AggiungiCondiviso(inbox, 10, TImprontaFile{std::int64_t{5}, 7u});
        l.AggiungiCondiviso(store->Aggiungi("Mail/Inbox"), 20);  // the same name again: the first stays
        l.Aggiungi("prefs.js", 3);
        l.AggiungiCondiviso(trash, 4);
        store.reset();
        ASSERT_EQ(l.Conta(), 3);
        EXPECT_EQ(l.Nome(0).data(), TDepositoNomi::Testo(inbox).data());  // not a copy
        EXPECT_EQ(l.DimensioneDi("Mail/Inbox"), 10);
        copia = l;
    }
    ASSERT_EQ(copia.Conta(), 3);
    EXPECT_EQ(copia.NomeVoce(0), "Mail/Inbox");
    EXPECT_EQ(copia.NomeVoce(1), "prefs.js");
    EXPECT_EQ(copia.NomeVoce(2), "Mail/Trash");
    EXPECT_EQ(copia.ImprontaDi("Mail/Inbox").FCrc, 7u);
    EXPECT_EQ(copia.DimensioneDi("Mail/Trash"), 4);
}

namespace {

// A small profile with something of every kind the walk must tell apart.
struct PlanTree : ::testing::Test {
    TempDir dir;
    std::string profile = dir / "abc.default/";
    const std::string notUtf8 = "caf\xe9.txt";

    void SetUp() override {
        const std::map<std::string, std::size_t> files = {
            {"prefs.js", 10},
            {".hidden", 3},
            {"panacea.dat", 7},
            {"global-messages-db.sqlite", 11},
            {"Lock", 2},
            {"lock", 1},
            {"cache2/entries/a", 100},
            {"corvalent-backup/20240101-000000/prefs.js", 50},
            {"crashes/x", 20},
            {"ImapMail/imap.example.com/INBOX", 1000},
            {"ImapMail/imap.example.com/INBOX.msf", 200},
            {"ImapMail/imap.example.com/msgFilterRules.dat", 30},
            {"Mail/Local Folders/Inbox", 500},
            {"Mail/Local Folders/Inbox.msf", 40},
            {"Mail/Local Folders/Trash", 0},
            {"Mail/Local Folders/Inbox.corvalent-tmp", 9},
            {"extensions/a/b.xpi", 60},
            {notUtf8, 5},
        };
        for (const auto& [rel, size] : files) WriteBytes(profile + rel, std::string(size, 'x'));
        fs::create_symlink(profile + "prefs.js", profile + "link-file");
        fs::create_symlink(profile + "extensions", profile + "link-dir");  // back into the profile
        fs::create_symlink(profile, profile + "Mail/Local Folders/loop");
        fs::create_symlink("/nonexistent/elsewhere", profile + "ImapMail/dangling");
        ASSERT_EQ(::mkfifo((profile + "fifo").c_str(), 0600), 0);
    }

    static std::map<std::string, std::int64_t> Items(const TPianoTrasferimento& p) {
        std::map<std::string, std::int64_t> m;
        for (const auto& v : p.FVoci) {
            EXPECT_EQ(v.FRelativo, v.FRelativoDest);
            m[v.FRelativo] = v.FDimensione;
        }
        return m;
    }

    // A folder's files come at the folder's place: the items under each
    // top-level folder are contiguous.
    static void ExpectDepthFirst(const TPianoTrasferimento& p) {
        std::map<std::string, std::pair<std::size_t, std::size_t>> span;
        std::map<std::string, std::size_t> count;
        for (std::size_t i = 0; i < p.FVoci.size(); ++i) {
            const auto& rel = p.FVoci[i].FRelativo;
            auto slash = rel.find('/');
            if (slash == std::string::npos) continue;
            std::string top = rel.substr(0, slash);
            if (!span.count(top)) span[top] = {i, i};
            span[top].second = i;
            ++count[top];
        }
        for (const auto& [top, s] : span) EXPECT_EQ(s.second - s.first + 1, count[top]) << top;
    }
};

}  // namespace

TEST_F(PlanTree, SettingsOnly) {
    TPianoTrasferimento p;
    PreparaPiano(dir / "abc.default", mtSoloImpostazioni, p);
    EXPECT_EQ(p.FSorgente, profile);
    EXPECT_EQ(p.FModo, mtSoloImpostazioni);
    const std::map<std::string, std::int64_t> expected = {
        {"prefs.js", 10}, {".hidden", 3}, {"Lock", 2},
        {"ImapMail/imap.example.com/msgFilterRules.dat", 30}, {"extensions/a/b.xpi", 60}, {notUtf8, 5},
    };
    EXPECT_EQ(Items(p), expected);
    EXPECT_EQ(p.FTotaleByte, 110);
    EXPECT_EQ(p.FImapEscluso, 1200);
    EXPECT_EQ(p.FLocaleEscluso, 540);
    ExpectDepthFirst(p);
}

TEST_F(PlanTree, CompleteAndRebuiltInPlace) {
    TPianoTrasferimento p;
    p.FDestinazione = "/kept/";
    p.FDaAggiungere = 4;
    p.FRinominate = {"kept"};
    PreparaPiano(profile, mtSoloImpostazioni, p);
    PreparaPiano(profile, mtCompleto, p);
    const std::map<std::string, std::int64_t> expected = {
        {"prefs.js", 10},
        {".hidden", 3},
        {"Lock", 2},
        {"panacea.dat", 7},
        {"global-messages-db.sqlite", 11},
        {"ImapMail/imap.example.com/INBOX", 1000},
        {"ImapMail/imap.example.com/INBOX.msf", 200},
        {"ImapMail/imap.example.com/msgFilterRules.dat", 30},
        {"Mail/Local Folders/Inbox", 500},
        {"Mail/Local Folders/Inbox.msf", 40},
        {"Mail/Local Folders/Trash", 0},
        {"extensions/a/b.xpi", 60},
        {notUtf8, 5},
    };
    EXPECT_EQ(Items(p), expected);
    EXPECT_EQ(p.FVoci.size(), expected.size());
    EXPECT_EQ(p.FTotaleByte, 1868);
    EXPECT_EQ(p.FImapEscluso, 0);
    EXPECT_EQ(p.FLocaleEscluso, 0);
    ExpectDepthFirst(p);
    // Planning leaves the add-mail fields alone.
    EXPECT_EQ(p.FDestinazione, "/kept/");
    EXPECT_EQ(p.FDaAggiungere, 4);
    EXPECT_EQ(p.FRinominate, std::vector<std::string>{"kept"});
}

// A folder the plan would walk that cannot be opened or listed stops the
// plan with its name and the reason: a copy or an archive made without it
// would pass for complete. Folders the plan leaves out count for nothing.
TEST_F(PlanTree, AFolderThatCannotBeSeenStopsThePlan) {
    ImpostaLingua(lnItaliano);
    struct Case {
        const char* what;
        FailingFolder::Step step;
        std::string folder;  // the end of its path
        TModoTrasferimento mode;
        std::string message;  // empty: the plan is made as usual
    };
    const std::string denied = ": Permesso negato";
    const std::string io = ": Errore di lettura o scrittura sul disco";
    const Case cases[] = {
        {"local mail cannot be opened", FailingFolder::Open, "/Mail", mtCompleto,
         "Impossibile aprire " + profile + "Mail/" + denied},
        {"an account's folder cannot be listed", FailingFolder::List, "/Mail/Local Folders", mtCompleto,
         "Impossibile leggere " + profile + "Mail/Local Folders/" + io},
        {"the profile folder cannot be opened", FailingFolder::Open, "/abc.default", mtCompleto,
         "Impossibile aprire " + profile + denied},
        {"the profile folder cannot be listed", FailingFolder::List, "/abc.default", mtSoloImpostazioni,
         "Impossibile leggere " + profile + io},
        {"a settings folder cannot be listed", FailingFolder::List, "/extensions/a", mtSoloImpostazioni,
         "Impossibile leggere " + profile + "extensions/a/" + io},
        // Its filter rules go with the settings.
        {"an IMAP account's folder, settings only", FailingFolder::Open, "/ImapMail/imap.example.com",
         mtSoloImpostazioni, "Impossibile aprire " + profile + "ImapMail/imap.example.com/" + denied},
        {"a folder never copied", FailingFolder::Open, "/cache2", mtCompleto, ""},
        {"a backup folder", FailingFolder::List, "/corvalent-backup", mtCompleto, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TPianoTrasferimento expected;
        PreparaPiano(profile, c.mode, expected);
        TPianoTrasferimento p;
        FailingFolder failing(c.step, c.folder, c.step == FailingFolder::Open ? EACCES : EIO);
        if (c.message.empty()) {
            PreparaPiano(profile, c.mode, p);
            EXPECT_EQ(Items(p), Items(expected));
            EXPECT_EQ(p.FTotaleByte, expected.FTotaleByte);
            continue;
        }
        try {
            PreparaPiano(profile, c.mode, p);
            ADD_FAILURE() << "the plan was made";
        } catch (const EErroreFile& e) {
            EXPECT_EQ(MessaggioErrore(e), c.message);
        }
    }
}

// The same as a user (root reads everything): a folder or a file that the
// plan would take and that the user may not read stops it, naming it; a
// mail file that a settings-only plan leaves out does not.
TEST_F(PlanTree, WhatTheUserMayNotReadStopsThePlan) {
    struct Case {
        const char* what;
        std::function<void()> make;
        TModoTrasferimento mode;
        std::string message;  // empty: the plan is made
    };
    const uid_t user = OtherUser();
    const auto Own = [&](const std::string& rel, mode_t mode) {
        ASSERT_EQ(::chown((profile + rel).c_str(), user, user), 0);
        ASSERT_EQ(::chmod((profile + rel).c_str(), mode), 0);
    };
    const Case cases[] = {
        {"a folder without permission", [&] { WriteBytes(profile + "locked/inside", "12345");
                                               ::chmod((profile + "locked").c_str(), 0); },
         mtCompleto, "Impossibile aprire " + profile + "locked/: Permesso negato"},
        {"a folder that can be listed and not entered", [&] { WriteBytes(profile + "locked/inside", "12345");
                                                               ::chmod((profile + "locked").c_str(), 0444); },
         mtCompleto, "Impossibile esaminare " + profile + "locked/inside: Permesso negato"},
        {"the user's own file without read permission", [&] { Own("Mail/Local Folders/Inbox", 0200); },
         mtCompleto, "Impossibile aprire " + profile + "Mail/Local Folders/Inbox: Permesso negato"},
        {"another's file without read permission", [&] { ::chmod((profile + "extensions/a/b.xpi").c_str(), 0600); },
         mtSoloImpostazioni, "Impossibile aprire " + profile + "extensions/a/b.xpi: Permesso negato"},
        {"mail left out of a settings-only plan", [&] { Own("Mail/Local Folders/Inbox", 0200); },
         mtSoloImpostazioni, ""},
    };
    // Root lists and reads everything: the plan is made as another user.
    ::chmod(dir.path().c_str(), 0755);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(profile + "locked");
        for (const char* rel : {"Mail/Local Folders/Inbox", "extensions/a/b.xpi"}) {
            fs::remove(profile + rel);
            WriteBytes(profile + rel, "x");
        }
        c.make();
        EXPECT_EQ(AsUser([&] {
                      try {
                          TPianoTrasferimento p;
                          PreparaPiano(profile, c.mode, p);
                          return std::string();
                      } catch (const EErroreFile& e) {
                          return MessaggioErrore(e);
                      }
                  }),
                  c.message);
        ::chmod((profile + "locked").c_str(), 0700);
    }
}

// A prefs.js that a link names where nothing is stops the plan too.
TEST_F(PlanTree, ALinkedPrefsJsThatLeadsNowhereStopsThePlan) {
    fs::remove(profile + "prefs.js");
    fs::create_symlink(dir / "nothing", profile + "prefs.js");
    TPianoTrasferimento p;
    try {
        PreparaPiano(profile, mtSoloImpostazioni, p);
        ADD_FAILURE() << "the plan was made";
    } catch (const EErroreFile& e) {
        EXPECT_EQ(e.Operazione(), ofEsamina);
        EXPECT_EQ(e.Percorso(), profile + "prefs.js");
        EXPECT_EQ(e.Codice(), ENOENT);
    }
}

TEST(PreparaPiano, MissingFolderGivesAnEmptyPlan) {
    TempDir dir;
    TPianoTrasferimento p;
    p.FVoci.push_back({"stale", "stale", 5});
    p.FTotaleByte = p.FImapEscluso = p.FLocaleEscluso = 5;
    PreparaPiano(dir / "missing", mtCompleto, p);
    EXPECT_TRUE(p.FVoci.empty());
    EXPECT_EQ(p.FTotaleByte, 0);
    EXPECT_EQ(p.FImapEscluso, 0);
    EXPECT_EQ(p.FLocaleEscluso, 0);
    EXPECT_EQ(p.FSorgente, dir / "missing/");
}

// The mail places are "ImapMail", "Mail" and what the servers' "-rel"
// paths name, each by its exact text; a path is inside one when it goes on
// from it after a "/". However many servers prefs.js lists, each answer is
// the same.
TEST(TLuoghiPosta, PlacesAreTheMailStoresAndWhatTheServersName) {
    TempDir dir;
    std::string prefs = "user_pref(\"mail.server.s1.directory-rel\", \"[ProfD]Accounts/a/\");\n"
                        "user_pref(\"mail.server.s2.directory-rel\", \"[ProfD]../out\");\n"
                        "user_pref(\"mail.server.s3.directory-rel\", \"[ProfD]Other/./x\");\n"
                        "user_pref(\"mail.server.s4.directory-rel\", \"[ProfD]Odd//y\");\n"
                        "user_pref(\"mail.server.s5.directory-rel\", \"[ProfD]/Abs\");\n"
                        "user_pref(\"mail.server.s6.directory-rel\", \"Plain\");\n"
                        "user_pref(\"mail.server.s7.directory\", \"[ProfD]Absolute\");\n"
                        "user_pref(\"mail.server.s8.directory-rel\", \"[ProfD]\");\n";
    for (int i = 0; i < 3000; ++i)
        prefs += "user_pref(\"mail.server.m" + std::to_string(i) + ".directory-rel\", \"[ProfD]Many/" +
                 std::to_string(i) + "\");\n";
    WriteBytes(dir / "p/prefs.js", prefs);
    const TLuoghiPosta luoghi(dir / "p/");
    struct Case {
        const char* rel;
        bool place, inside;
    };
    const Case cases[] = {
        {"Mail", true, true},
        {"ImapMail", true, true},
        {"Mail/Local Folders/Inbox.sbd", false, true},
        {"Mailbox", false, false},
        {"mail", false, false},
        {"Accounts/a", true, true},
        {"Accounts/a/", false, true},
        {"Accounts/a/b", false, true},
        {"Accounts", false, false},
        {"Accounts/ab", false, false},
        {"../out", true, true},
        {"../out/z", false, true},
        {"Other/./x", true, true},
        {"Other/x", false, false},
        {"Odd/y", false, false},
        {"Abs", false, false},
        {"Plain", false, false},
        {"Absolute", false, false},
        {"", false, false},
        {"Many/2999", true, true},
        {"Many/2999/cur", false, true},
        {"Many/3000", false, false},
        {"Many", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rel);
        EXPECT_EQ(luoghi.Luogo(c.rel), c.place);
        EXPECT_EQ(luoghi.Dentro(c.rel), c.inside);
    }
}
