// Builds a profile of realistic size and checks it.
//
//   check_bench make DIR [ACCOUNTS] [FOLDERS] [MESSAGES]
//       writes the profile under DIR: ACCOUNTS IMAP accounts of FOLDERS
//       mailboxes each (a mailbox and its index), and MESSAGES message files
//       of a maildir account, 1000 to a folder (new/ and tmp/ empty)
//   check_bench run DIR [--list]
//       checks it once, prints the counts (and, with --list, the findings)
//
// Time "run" as a whole process against "du -s DIR", which reads the same
// listings and examines every entry; for instance 20,000 files with
// "make DIR 2 150 19400" and 160,000 with "make DIR 4 72 159424".
#include "checks/check_driver.h"
#include "checks/findings.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace corvalent;
namespace fs = std::filesystem;

namespace {

void Scrivi(const fs::path& p, const std::string& testo) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << testo;
}

int Crea(const fs::path& dir, int account, int cartelle, int messaggi) {
    fs::path prof = dir / "profile.default";
    std::string prefs = "// Mozilla User Preferences\n\n";
    std::string elenco;
    for (int a = 1; a <= account; ++a) {
        std::string n = std::to_string(a), host = "imap" + n + ".example.org";
        elenco += (a > 1 ? "," : "") + std::string("account") + n;
        prefs += "user_pref(\"mail.account.account" + n + ".server\", \"server" + n + "\");\n";
        prefs += "user_pref(\"mail.account.account" + n + ".identities\", \"id" + n + "\");\n";
        prefs += "user_pref(\"mail.identity.id" + n + ".smtpServer\", \"smtp" + n + "\");\n";
        prefs += "user_pref(\"mail.server.server" + n + ".type\", \"imap\");\n";
        prefs += "user_pref(\"mail.server.server" + n + ".hostname\", \"" + host + "\");\n";
        prefs += "user_pref(\"mail.server.server" + n + ".userName\", \"user" + n + "\");\n";
        prefs += "user_pref(\"mail.server.server" + n + ".directory-rel\", \"[ProfD]ImapMail/" + host + "\");\n";
        prefs += "user_pref(\"mail.smtpserver.smtp" + n + ".hostname\", \"smtp" + n + ".example.org\");\n";
        for (int c = 0; c < cartelle; ++c) {
            fs::path base = prof / "ImapMail" / host / "INBOX.sbd" / ("f" + std::to_string(c));
            Scrivi(base, "From - x\n\n");
            Scrivi(base.string() + ".msf", "// index\n");
        }
    }
    if (messaggi > 0) {
        const std::string n = std::to_string(account + 1);
        elenco += ",account" + n;
        prefs += "user_pref(\"mail.account.account" + n + ".server\", \"server" + n + "\");\n";
        prefs += "user_pref(\"mail.server.server" + n + ".type\", \"pop3\");\n";
        prefs += "user_pref(\"mail.server.server" + n + ".hostname\", \"pop.example.org\");\n";
        prefs += "user_pref(\"mail.server.server" + n + ".userName\", \"user" + n + "\");\n";
        prefs += "user_pref(\"mail.server.server" + n + ".store_contract_id\", "
                 "\"@mozilla.org/msgstore/maildirstore;1\");\n";
        prefs += "user_pref(\"mail.server.server" + n + ".directory-rel\", \"[ProfD]Mail/pop.example.org\");\n";
        const std::string testo = "From: a@example.org\nSubject: x\n\n" + std::string(2000, 'x') + "\n";
        for (int m = 0; m < messaggi; ++m) {
            const fs::path cartella = prof / "Mail" / "pop.example.org" / ("Folder" + std::to_string(m / 1000));
            if (m % 1000 == 0) {
                fs::create_directories(cartella / "new");
                fs::create_directories(cartella / "tmp");
                Scrivi(cartella.string() + ".msf", "// index\n");
            }
            Scrivi(cartella / "cur" / (std::to_string(1700000000 + m) + ".eml"), testo);
        }
    }
    prefs += "user_pref(\"mail.accountmanager.accounts\", \"" + elenco + "\");\n";
    prefs += "user_pref(\"mail.accountmanager.defaultaccount\", \"account1\");\n";
    Scrivi(prof / "prefs.js", prefs);
    std::printf("%s\n", prof.c_str());
    return 0;
}

int Controlla(const fs::path& dir, bool elenco) {
    TListaProblemi lista;
    ControllaProfilo((dir / "profile.default").string() + "/", lista);
    auto c = ContaProblemi(lista);
    std::printf("%d %d %d %d\n", c.Errori, c.Avvisi, c.Informazioni, c.Correggibili);
    if (elenco)
        for (const auto& p : lista)
            std::printf("%d|%s|%s|%d\n", static_cast<int>(p.FGravita), p.FDove.c_str(), p.FDescrizione.c_str(),
                        p.FCorreggibile ? 1 : 0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "make")
        return Crea(argv[2], argc > 3 ? std::atoi(argv[3]) : 10, argc > 4 ? std::atoi(argv[4]) : 2000,
                    argc > 5 ? std::atoi(argv[5]) : 0);
    if (argc == 3 && std::string(argv[1]) == "run") return Controlla(argv[2], false);
    if (argc == 4 && std::string(argv[1]) == "run" && std::string(argv[3]) == "--list") return Controlla(argv[2], true);
    std::fprintf(stderr, "usage: check_bench make DIR [ACCOUNTS] [FOLDERS] [MESSAGES] | run DIR [--list]\n");
    return 2;
}
