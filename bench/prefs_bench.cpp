// Times the restore of an archive whose prefs.js names a great many paths, as
// a hostile or a very old profile may: the search for the folders the
// archived profile lay in (CartelleArchiviate), the scan of the path values
// and the rewrite of prefs.js (AggiornaPercorsiPrefs, ApplyPrefsChanges).
//
//   prefs_bench make <folder> <values>
//       builds <folder>/old.default and its archive <folder>/hostile.zip.
//       prefs.js holds <values> absolute path values, in thirds: signature
//       files inside the old folder without a twin (moved into the new
//       folder), the folders of as many IMAP servers inside it with their
//       "[ProfD]" twins (removed; each twin a mail place of the restored
//       profile), and folders of other profiles with a twin that names the
//       archive's IMAP mailbox, every one a folder the profile may have lain
//       in (removed too); plus one line of another kind for every ten. The
//       profile holds that mailbox and one maildir folder, with one message,
//       for every ten values.
//   prefs_bench restore <archive> <work-folder>
//       restores the archive as a new profile under a new profile root in
//       the work folder (RipristinaInNuovoProfilo, as the restore window
//       does), prints the time and the size of the restored prefs.js, and
//       removes the root again: for timing from outside (farm-bench).

#include "archive/archive_format.h"
#include "archive/archive_reader.h"
#include "archive/archive_restore.h"
#include "transfer/plan.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace corvalent;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

void Write(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream f(path, std::ios::binary);
    f << bytes;
    if (!f) Fail("cannot write " + path);
}

std::string Pref(const std::string& key, const std::string& value) {
    return "user_pref(\"" + key + "\", \"" + value + "\");\n";
}

int Make(const std::string& folder, long values) {
    const std::string profile = folder + "/old.default/";
    const std::string old = "/home/u/.thunderbird/old.default";
    std::string prefs = "// Mozilla User Preferences\n\n";
    for (long i = 0; i < values; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 3) {
            case 0: prefs += Pref("mail.identity.id" + n + ".sig_file", old + "/sig/" + n + ".txt"); break;
            case 1:
                prefs += Pref("mail.server.server" + n + ".directory", old + "/ImapMail/s" + n);
                prefs += Pref("mail.server.server" + n + ".directory-rel", "[ProfD]ImapMail/s" + n);
                break;
            default:
                prefs += Pref("ldap_2.servers.s" + n + ".dir", "/home/u" + n + "/p/ImapMail/imap.example.com");
                prefs += Pref("ldap_2.servers.s" + n + ".dir-rel", "[ProfD]ImapMail/imap.example.com");
                break;
        }
        if (i % 10 == 0) {
            prefs += "user_pref(\"mail.server.server" + n + ".check_time\", 10);\n";
            Write(profile + "Mail/Local Folders/f" + n + "/cur/1.eml", "Subject: " + n + "\n\nbody\n");
        }
    }
    Write(profile + "prefs.js", prefs);
    Write(profile + "ImapMail/imap.example.com/INBOX", "From a@example.com\nSubject: x\n\nbody\n");

    TPianoTrasferimento plan;
    PreparaPiano(profile, mtCompleto, plan);
    std::string error;
    const std::string archive = folder + "/hostile.zip";
    if (!EsportaArchivio(plan, "Bench", "0.4", archive, {}, error)) Fail(error);
    std::printf("%s: prefs.js %zu bytes, archive %jd bytes\n", archive.c_str(), prefs.size(),
                static_cast<intmax_t>(fs::file_size(archive)));
    return 0;
}

int Restore(const std::string& archive, const std::string& work) {
    const std::string root = work + "/root-" + std::to_string(::getpid()) + "/";
    const auto start = Clock::now();
    TInfoArchivio info;
    std::string error, folder;
    if (!LeggiArchivio(archive, info, error)) Fail(error);
    TPianoTrasferimento plan;
    PianoDaArchivio(info, mtCompleto, plan);
    if (!RipristinaInNuovoProfilo(info, plan, root, info.FCartella, "Bench", false, {}, folder, error)) Fail(error);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("restored in %.3f s, prefs.js %jd bytes\n", seconds,
                static_cast<intmax_t>(fs::file_size(folder + "prefs.js")));
    fs::remove_all(root);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 4) return Make(argv[2], std::atol(argv[3]));
    if (mode == "restore" && argc == 4) return Restore(argv[2], argv[3]);
    std::fprintf(stderr, "usage: prefs_bench make <folder> <values> | restore <archive> <work-folder>\n");
    return 2;
}
