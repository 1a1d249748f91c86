#include "checks/account_repairs.h"
#include "support/profile_fixture.h"
#include "checks/repair_apply.h"
#include "checks/repair_plan.h"
#include "language/translate.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace corvalent;
using namespace corvalent::test;

namespace {

using V = std::vector<std::string>;
using Prefs = std::vector<std::pair<std::string, std::string>>;  // key, string value; "=raw" written raw

void SetPrefs(ProfileFixture& f, const Prefs& prefs) {
    for (const auto& [k, v] : prefs)
        if (!v.empty() && v[0] == '=')
            f.raw(k, v.substr(1));
        else
            f.str(k, v);
    f.writePrefs();
}

struct Planned {
    TCorrezioni plan;
    V servers;
};

// The account step alone, over a prefs.js made of the given prefs.
Planned PlanAccounts(const Prefs& prefs) {
    ProfileFixture f;
    SetPrefs(f, prefs);
    TPrefs store;
    EXPECT_TRUE(store.LoadFromFile(f / "prefs.js"));
    Planned r;
    CorreggiAccount(store, r.plan, r.servers);
    return r;
}

Prefs With(Prefs a, const Prefs& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Three sound accounts: local folders first, then IMAP and POP3.
const Prefs Three = {
    {"mail.account.local.server", "s0"},     {"mail.server.s0.type", "none"},
    {"mail.account.account1.server", "s1"},  {"mail.server.s1.type", "imap"},
    {"mail.server.s1.hostname", "imap.a.test"}, {"mail.account.account2.server", "s2"},
    {"mail.server.s2.type", "pop3"},         {"mail.server.s2.hostname", "pop.b.test"},
    {"mail.server.s2.name", "Bob"},
};

class AccountRepairs : public ::testing::Test {
protected:
    void TearDown() override { ImpostaLingua(lnItaliano); }
};

}  // namespace

TEST_F(AccountRepairs, AccountList) {
    struct Case {
        const char* what;
        Prefs prefs;
        V changes;
        TImpostazioni set;
        V servers;
    };
    const std::vector<Case> cases = {
        {"sound list", With(Three, {{"mail.accountmanager.accounts", "local,account1,account2"}}), {}, {},
         {"s0", "s1", "s2"}},
        {"repeated account",
         With(Three, {{"mail.accountmanager.accounts", "account1,account2,account1"}}),
         {"account1: tolto dall'elenco account (ripetuto)"},
         {{"mail.accountmanager.accounts", "\"account1,account2\""}},
         {"s1", "s2"}},
        {"repeat in other letter case",
         With(Three, {{"mail.accountmanager.accounts", "account1,ACCOUNT1"}, {"mail.account.ACCOUNT1.server", "s2"}}),
         {"ACCOUNT1: tolto dall'elenco account (ripetuto)"},
         {{"mail.accountmanager.accounts", "\"account1\""}},
         {"s1"}},
        {"trailing comma, nothing dropped", With(Three, {{"mail.accountmanager.accounts", "account1,account2,"}}), {},
         {}, {"s1", "s2"}},
        {"blanks and empty places, nothing dropped",
         With(Three, {{"mail.accountmanager.accounts", " account1 , ,account2"}}), {}, {}, {"s1", "s2"}},
        {"kept entries are trimmed when the list is rewritten",
         With(Three, {{"mail.accountmanager.accounts", " account2 , account1,, account2"}}),
         {"account2: tolto dall'elenco account (ripetuto)"},
         {{"mail.accountmanager.accounts", "\"account2,account1\""}},
         {"s2", "s1"}},
        {"account without server",
         With(Three, {{"mail.accountmanager.accounts", "account1,account3,account2"}}),
         {"account3: tolto dall'elenco account (non ha un server)"},
         {{"mail.accountmanager.accounts", "\"account1,account2\""}},
         {"s1", "s2"}},
        {"empty server key",
         With(Three, {{"mail.accountmanager.accounts", "account3"}, {"mail.account.account3.server", ""}}),
         {"account3: tolto dall'elenco account (non ha un server)"},
         {{"mail.accountmanager.accounts", "\"\""}},
         {}},
        {"server without type",
         With(Three, {{"mail.accountmanager.accounts", "account4,account1"},
                      {"mail.account.account4.server", "s9"},
                      {"mail.server.s9.hostname", "h.test"}}),
         {"account4: tolto dall'elenco account (il server s9 non è definito)"},
         {{"mail.accountmanager.accounts", "\"account1\""}},
         {"s1"}},
        {"a type of any value defines the server",
         With(Three, {{"mail.accountmanager.accounts", "account4"},
                      {"mail.account.account4.server", "s9"},
                      {"mail.server.s9.type", ""}}),
         {}, {}, {"s9"}},
        // A repeated entry that is also broken says why it is broken, each time.
        {"broken and repeated", With(Three, {{"mail.accountmanager.accounts", "account3,account1,account3"}}),
         {"account3: tolto dall'elenco account (non ha un server)",
          "account3: tolto dall'elenco account (non ha un server)"},
         {{"mail.accountmanager.accounts", "\"account1\""}},
         {"s1"}},
        {"two accounts on one server",
         With(Three, {{"mail.accountmanager.accounts", "account1,account5"},
                      {"mail.account.account5.server", "S1"},
                      {"mail.server.S1.type", "imap"}}),
         {}, {}, {"s1"}},
        {"every account dropped",
         With(Three, {{"mail.accountmanager.accounts", "x,y"}}),
         {"x: tolto dall'elenco account (non ha un server)", "y: tolto dall'elenco account (non ha un server)"},
         {{"mail.accountmanager.accounts", "\"\""}},
         {}},
        {"no accounts pref", Three, {}, {}, {}},
        {"only commas", With(Three, {{"mail.accountmanager.accounts", ", ,"}}), {}, {}, {}},
        {"a key needing escapes",
         With(Three, {{"mail.accountmanager.accounts", "account1,account1,a\"b"}, {"mail.account.a\"b.server", "s2"}}),
         {"account1: tolto dall'elenco account (ripetuto)"},
         {{"mail.accountmanager.accounts", "\"account1,a\\\"b\""}},
         {"s1", "s2"}},
    };
    for (const auto& c : cases) {
        const Planned r = PlanAccounts(c.prefs);
        EXPECT_EQ(r.plan.FModifiche, c.changes) << c.what;
        EXPECT_EQ(r.plan.FDaImpostare, c.set) << c.what;
        EXPECT_EQ(r.plan.FDaTogliere, V{}) << c.what;
        EXPECT_EQ(r.servers, c.servers) << c.what;
        EXPECT_TRUE(r.plan.FDaSistemareAMano.empty()) << c.what;
    }
}

TEST_F(AccountRepairs, DefaultAccount) {
    struct Case {
        const char* what;
        Prefs prefs;
        V changes;
        TImpostazioni set;
        V deleted;
    };
    const std::string Accounts = "mail.accountmanager.accounts";
    const std::string Default = "mail.accountmanager.defaultaccount";
    const std::vector<Case> cases = {
        {"listed default", With(Three, {{Accounts, "local,account1"}, {Default, "account1"}}), {}, {}, {}},
        {"listed in other letter case", With(Three, {{Accounts, "local,account1"}, {Default, "ACCOUNT1"}}), {}, {},
         {}},
        {"no default", With(Three, {{Accounts, "local,account1"}}), {}, {}, {}},
        {"empty default", With(Three, {{Accounts, "local,account1"}, {Default, ""}}), {}, {}, {}},
        {"a mail account beats the local folders listed first",
         With(Three, {{Accounts, "local,account2,account1"}, {Default, "account9"}}),
         {"Account predefinito: da account9 a account2 (Bob)"},
         {{Default, "\"account2\""}},
         {}},
        {"the server key names a server without a name",
         With(Three, {{Accounts, "local,account1"}, {Default, "account9"}}),
         {"Account predefinito: da account9 a account1 (s1)"},
         {{Default, "\"account1\""}},
         {}},
        {"only the local folders", With(Three, {{Accounts, "local"}, {Default, "account9"}}),
         {"Account predefinito: da account9 a local (s0)"},
         {{Default, "\"local\""}},
         {}},
        {"the default account is dropped",
         With(Three, {{Accounts, "account3,account1"}, {Default, "account3"}}),
         {"account3: tolto dall'elenco account (non ha un server)", "Account predefinito: da account3 a account1 (s1)"},
         {{Accounts, "\"account1\""}, {Default, "\"account1\""}},
         {}},
        {"no accounts pref", With(Three, {{Default, "account1"}}),
         {"Account predefinito account1 tolto (non resta nessun account)"},
         {},
         {Default}},
        {"no account left", With(Three, {{Accounts, "account3"}, {Default, "account3"}}),
         {"account3: tolto dall'elenco account (non ha un server)",
          "Account predefinito account3 tolto (non resta nessun account)"},
         {{Accounts, "\"\""}},
         {Default}},
    };
    for (const auto& c : cases) {
        const Planned r = PlanAccounts(c.prefs);
        EXPECT_EQ(r.plan.FModifiche, c.changes) << c.what;
        EXPECT_EQ(r.plan.FDaImpostare, c.set) << c.what;
        EXPECT_EQ(r.plan.FDaTogliere, c.deleted) << c.what;
    }
}

// Which outgoing server takes the place of a missing one.
TEST_F(AccountRepairs, FallbackOutgoingServer) {
    const Prefs account = {{"mail.accountmanager.accounts", "account1"},
                           {"mail.account.account1.server", "s1"},
                           {"mail.account.account1.identities", "id1"},
                           {"mail.server.s1.type", "imap"},
                           {"mail.identity.id1.smtpServer", "gone"}};
    struct Case {
        const char* what;
        Prefs prefs;
        std::string fallback;  // "" for none
        std::string host;
    };
    const std::vector<Case> cases = {
        {"the default outgoing server",
         {{"mail.smtpservers", "smtp1,smtp2"},
          {"mail.smtp.defaultserver", "smtp2"},
          {"mail.smtpserver.smtp1.hostname", "one.test"},
          {"mail.smtpserver.smtp2.hostname", "two.test"}},
         "smtp2", "two.test"},
        {"an undefined default gives way to the list",
         {{"mail.smtp.defaultserver", "smtp9"},
          {"mail.smtpservers", " , smtp8 , smtp3 ,smtp2"},
          {"mail.smtpserver.smtp2.hostname", "two.test"},
          {"mail.smtpserver.smtp3.hostname", "three.test"},
          {"mail.smtpserver.smtp8.username", "not a server"}},
         "smtp3", "three.test"},
        {"a host name with an empty value still defines its server",
         {{"mail.smtpservers", "smtp4"}, {"mail.smtpserver.smtp4.hostname", ""}}, "smtp4", ""},
        {"the first key in the store's order",
         {{"mail.smtp.defaultserver", ""},
          {"mail.smtpservers", "smtp9"},
          {"mail.smtpserver.smtpB.hostname", "b.test"},
          {"mail.smtpserver.smtpA.hostname", "a.test"}},
         "smtpA", "a.test"},
        {"keys without an id name no server",
         {{"mail.smtpserver.hostname", "odd.test"},
          {"mail.smtpserver..hostname", "odder.test"},
          {"mail.smtpserver.smtpZ.hostname", "z.test"}},
         "smtpZ", "z.test"},
        {"none at all", {{"mail.smtpserver.hostname", "odd.test"}, {"mail.smtpservers", "smtp1"}}, "", ""},
        {"nothing", {}, "", ""},
    };
    for (const auto& c : cases) {
        const Planned r = PlanAccounts(With(account, c.prefs));
        if (c.fallback.empty()) {
            EXPECT_EQ(r.plan.FModifiche, V{"Identità id1: tolto il riferimento allo SMTP inesistente gone (non ci sono "
                                           "server SMTP: andrà configurato in Thunderbird)"})
                << c.what;
            EXPECT_EQ(r.plan.FDaTogliere, V{"mail.identity.id1.smtpServer"}) << c.what;
            EXPECT_EQ(r.plan.FDaImpostare, TImpostazioni{}) << c.what;
        } else {
            EXPECT_EQ(r.plan.FModifiche,
                      V{"Identità id1: SMTP da gone (inesistente) a " + c.fallback + " (" + c.host + ")"})
                << c.what;
            EXPECT_EQ(r.plan.FDaImpostare, (TImpostazioni{{"mail.identity.id1.smtpServer", QuoteJs(c.fallback)}}))
                << c.what;
            EXPECT_EQ(r.plan.FDaTogliere, V{}) << c.what;
        }
    }
}

TEST_F(AccountRepairs, Identities) {
    const Prefs base = With(Three, {{"mail.smtpserver.smtp1.hostname", "smtp.a.test"},
                                    {"mail.smtp.defaultserver", "smtp1"},
                                    {"mail.identity.id1.smtpServer", "smtp1"},
                                    {"mail.identity.id2.smtpServer", "smtp9"},
                                    {"mail.identity.id3.smtpServer", "smtp8"},
                                    {"mail.identity.id4.smtpServer", ""},
                                    {"mail.identity.id5.fullName", "no outgoing server"}});
    struct Case {
        const char* what;
        Prefs prefs;
        V changes;
        TImpostazioni set;
    };
    const std::vector<Case> cases = {
        {"sound identities",
         {{"mail.accountmanager.accounts", "account1"}, {"mail.account.account1.identities", "id1,id4,id5"}}, {}, {}},
        {"each missing server, in account and identity order",
         {{"mail.accountmanager.accounts", "account2,account1"},
          {"mail.account.account1.identities", " id3 , ,id1"},
          {"mail.account.account2.identities", "id2"}},
         {"Identità id2: SMTP da smtp9 (inesistente) a smtp1 (smtp.a.test)",
          "Identità id3: SMTP da smtp8 (inesistente) a smtp1 (smtp.a.test)"},
         {{"mail.identity.id2.smtpServer", "\"smtp1\""}, {"mail.identity.id3.smtpServer", "\"smtp1\""}}},
        {"an identity of two accounts: a line per account, one pref",
         {{"mail.accountmanager.accounts", "account1,account2"},
          {"mail.account.account1.identities", "id2"},
          {"mail.account.account2.identities", "id2"}},
         {"Identità id2: SMTP da smtp9 (inesistente) a smtp1 (smtp.a.test)",
          "Identità id2: SMTP da smtp9 (inesistente) a smtp1 (smtp.a.test)"},
         {{"mail.identity.id2.smtpServer", "\"smtp1\""}}},
        {"identities of dropped accounts are not looked at",
         {{"mail.accountmanager.accounts", "account1,account3,account1"},
          {"mail.account.account1.identities", "id1"},
          {"mail.account.account3.identities", "id2"}},
         {"account3: tolto dall'elenco account (non ha un server)", "account1: tolto dall'elenco account (ripetuto)"},
         {{"mail.accountmanager.accounts", "\"account1\""}}},
    };
    for (const auto& c : cases) {
        const Planned r = PlanAccounts(With(base, c.prefs));
        EXPECT_EQ(r.plan.FModifiche, c.changes) << c.what;
        EXPECT_EQ(r.plan.FDaImpostare, c.set) << c.what;
        EXPECT_EQ(r.plan.FDaTogliere, V{}) << c.what;
    }

    // Without any outgoing server, the reference goes once per account.
    const Planned r = PlanAccounts(With(Three, {{"mail.accountmanager.accounts", "account1,account2"},
                                            {"mail.account.account1.identities", "id2"},
                                            {"mail.account.account2.identities", "id2"},
                                            {"mail.identity.id2.smtpServer", "smtp9"}}));
    EXPECT_EQ(r.plan.FDaTogliere, (V{"mail.identity.id2.smtpServer", "mail.identity.id2.smtpServer"}));
    EXPECT_EQ(r.plan.FModifiche.size(), 2u);
}

TEST_F(AccountRepairs, ChangeLinesInEnglish) {
    ImpostaLingua(lnInglese);
    const Planned r = PlanAccounts(With(Three, {{"mail.accountmanager.accounts", "account1,account3,account4,account1"},
                                            {"mail.account.account4.server", "s9"},
                                            {"mail.accountmanager.defaultaccount", "account9"},
                                            {"mail.account.account1.identities", "id1"},
                                            {"mail.identity.id1.smtpServer", "smtp9"},
                                            {"mail.smtpserver.smtp1.hostname", "smtp.a.test"}}));
    EXPECT_EQ(r.plan.FModifiche, (V{
                                     "account3: removed from the account list (it has no server)",
                                     "account4: removed from the account list (server s9 is not defined)",
                                     "account1: removed from the account list (listed twice)",
                                     "Default account: from account9 to account1 (s1)",
                                     "Identity id1: SMTP from smtp9 (missing) to smtp1 (smtp.a.test)",
                                 }));
    const Planned none = PlanAccounts(With(Three, {{"mail.accountmanager.defaultaccount", "account9"},
                                               {"mail.accountmanager.accounts", "local"},
                                               {"mail.account.local.identities", "id1"},
                                               {"mail.identity.id1.smtpServer", "smtp9"}}));
    EXPECT_EQ(none.plan.FModifiche,
              (V{"Default account: from account9 to local (s0)",
                 "Identity id1: removed the reference to the missing SMTP smtp9 (there are no SMTP servers: it will "
                 "have to be set up in Thunderbird)"}));
    const Planned gone = PlanAccounts({{"mail.accountmanager.defaultaccount", "account9"}});
    EXPECT_EQ(gone.plan.FModifiche, V{"Default account account9 removed (no account is left)"});
}

// The whole repair of the accounts, down to the bytes of prefs.js: only the
// planned lines change; every other line, comment and line end stays.
TEST_F(AccountRepairs, RewrittenPrefsBytes) {
    struct Case {
        const char* what;
        std::string before, after;
    };
    const std::string head = "# Mozilla User Preferences\r\n\r\n/* Do not edit. */\r\n";
    const std::string servers =
        "user_pref(\"mail.account.account1.server\", \"s1\");\r\n"
        "user_pref(\"mail.account.account2.server\", \"s2\");\r\n"
        "user_pref(\"mail.server.s1.type\", \"imap\");\r\n"
        "user_pref(\"mail.server.s2.type\", \"none\");\r\n";
    const std::vector<Case> cases = {
        {"list, default and identity",
         head + servers +
             "user_pref(\"mail.accountmanager.accounts\", \"account2, account1,account3,ACCOUNT1\");\r\n"
             "user_pref(\"mail.accountmanager.defaultaccount\", \"account3\");\r\n"
             "user_pref(\"mail.account.account1.identities\", \"id1\");\r\n"
             "user_pref(\"mail.identity.id1.smtpServer\", \"smtp9\"); // old\r\n"
             "user_pref(\"mail.identity.id1.smtpServer\", \"smtp9\");\r\n"
             "user_pref(\"mail.smtpserver.smtp1.hostname\", \"smtp.a.test\");\r\n"
             "user_pref(\"mail.smtpservers\", \"smtp1\");\r\n",
         head + servers +
             "user_pref(\"mail.accountmanager.accounts\", \"account2,account1\");\r\n"
             "user_pref(\"mail.accountmanager.defaultaccount\", \"account1\");\r\n"
             "user_pref(\"mail.account.account1.identities\", \"id1\");\r\n"
             "user_pref(\"mail.identity.id1.smtpServer\", \"smtp9\"); // old\r\n"
             "user_pref(\"mail.identity.id1.smtpServer\", \"smtp1\");\r\n"
             "user_pref(\"mail.smtpserver.smtp1.hostname\", \"smtp.a.test\");\r\n"
             "user_pref(\"mail.smtpservers\", \"smtp1\");\r\n"},
        {"no account left, no outgoing server",
         head + servers +
             "user_pref(\"mail.accountmanager.accounts\", \"account3\");\r\n"
             "user_pref(\"mail.accountmanager.defaultaccount\", \"account3\");\r\n"
             "user_pref(\"mail.account.account3.identities\", \"id1\");\r\n"
             "user_pref(\"mail.identity.id1.smtpServer\", \"smtp9\");\r\n",
         head + servers +
             "user_pref(\"mail.accountmanager.accounts\", \"\");\r\n"
             "user_pref(\"mail.account.account3.identities\", \"id1\");\r\n"
             "user_pref(\"mail.identity.id1.smtpServer\", \"smtp9\");\r\n"},
        {"identity reference removed",
         head + servers +
             "user_pref(\"mail.accountmanager.accounts\", \"account1,account2\");\r\n"
             "user_pref(\"mail.account.account1.identities\", \"id1\");\r\n"
             "user_pref(\"mail.identity.id1.smtpServer\", \"smtp9\");\r\n"
             "user_pref(\"mail.identity.id1.fullName\", \"Ann\");\r\n",
         head + servers +
             "user_pref(\"mail.accountmanager.accounts\", \"account1,account2\");\r\n"
             "user_pref(\"mail.account.account1.identities\", \"id1\");\r\n"
             "user_pref(\"mail.identity.id1.fullName\", \"Ann\");\r\n"},
    };
    for (const auto& c : cases) {
        ProfileFixture f;
        f.file("prefs.js", c.before);
        TCorrezioni plan;
        std::string error, backup;
        ASSERT_TRUE(PreparaCorrezioni(f.folder(), plan, error)) << c.what;
        ASSERT_TRUE(ApplicaCorrezioni(f.folder(), plan, backup, error)) << c.what << ": " << error;
        EXPECT_EQ(ReadBytes(f / "prefs.js"), c.after) << c.what;
        EXPECT_EQ(ReadBytes(backup + "prefs.js"), c.before) << c.what;
    }
}
