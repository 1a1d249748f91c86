// Builds a profile of realistic size and checks it.
//
//   check_bench make DIR [ACCOUNTS] [FOLDERS]   writes the profile under DIR
//   check_bench run DIR                         checks it once, prints the counts
//
// Time "run" as a whole process, e.g. against a bare walk of the same tree
// (find DIR -type f) to see what the check adds to reading the listing.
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

int Crea(const fs::path& dir, int account, int cartelle) {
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
    prefs += "user_pref(\"mail.accountmanager.accounts\", \"" + elenco + "\");\n";
    prefs += "user_pref(\"mail.accountmanager.defaultaccount\", \"account1\");\n";
    Scrivi(prof / "prefs.js", prefs);
    std::printf("%s\n", prof.c_str());
    return 0;
}

int Controlla(const fs::path& dir) {
    TListaProblemi lista;
    ControllaProfilo((dir / "profile.default").string() + "/", lista);
    auto c = ContaProblemi(lista);
    std::printf("%d %d %d %d\n", c.Errori, c.Avvisi, c.Informazioni, c.Correggibili);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "make")
        return Crea(argv[2], argc > 3 ? std::atoi(argv[3]) : 10, argc > 4 ? std::atoi(argv[4]) : 2000);
    if (argc == 3 && std::string(argv[1]) == "run") return Controlla(argv[2]);
    std::fprintf(stderr, "usage: check_bench make DIR [ACCOUNTS] [FOLDERS] | run DIR\n");
    return 2;
}
