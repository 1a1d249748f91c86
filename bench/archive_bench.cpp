// Times the archive of a complete plan (EsportaArchivio) against Info-ZIP's
// "zip -1 -r -q" of the same folder, on a synthetic profile made of a few
// large mbox files of text mail and many small files.
//
//   archive_bench [size-MiB [small-files [work-folder]]] [--rounds N]
//       builds the profile (default 1024 MiB of mbox, 20000 small files),
//       then times zip and the export with every core and with one worker,
//       in turn, and prints the medians, the ratios, both archive sizes and
//       the peak memory of the export (each export runs in a child process).
//   archive_bench make <folder> [size-MiB [small-files]]
//       only builds the profile.
//   archive_bench export <folder> <archive> [workers]
//       one export, for timing from outside.
//   archive_bench restore <archive> <root> [workers]
//       restores the archive as a new profile under root (RipristinaInNuovoProfilo:
//       the reading, every entry through its temporary file, the flush of the
//       file system, the registration), for timing from outside.
//   archive_bench restore-vs-unzip [size-MiB [small-files [work-folder]]] [--rounds N]
//       builds the profile and its archive, then times "unzip -q" of the
//       archive into an empty folder and the restore as a new profile, with
//       every core and with one worker, in turn, and prints the medians, the
//       ratios and the peak memory of the restore (each runs in a child process).
//   archive_bench memory <files> [work-folder] [--empty]
//       builds a profile of that many small files (2 to 8 KiB, or empty with
//       --empty; no mbox), then, each in a child process, archives it,
//       reads the archive (LeggiArchivio alone) and restores it as a new
//       profile, and prints the peak memory of each: the memory that grows
//       with the number of files.
//   archive_bench read <archive>
//       reads the archive as a restore does (LeggiArchivio: the directory,
//       every local header, the names, the manifest) and inflates every
//       listed file, checking sizes and CRC-32s, into nothing; for timing
//       from outside against "unzip -tqq", which tests the same entries.

#include "archive/archive_format.h"
#include "archive/archive_reader.h"
#include "archive/archive_restore.h"
#include "os/file_io.h"
#include "os/text.h"
#include "transfer/plan.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace corvalent;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const Words[] = {
    "the",     "and",      "you",     "that",    "was",      "for",       "are",     "with",    "his",
    "they",    "this",     "have",    "from",    "one",      "had",       "word",    "but",     "not",
    "what",    "all",      "were",    "when",    "your",     "can",       "said",    "there",   "use",
    "each",    "which",    "she",     "how",     "their",    "will",      "other",   "about",   "out",
    "many",    "then",     "them",    "these",   "some",     "her",       "would",   "make",    "like",
    "meeting", "tomorrow", "invoice", "attached", "regards", "please",    "project", "account", "thanks",
    "report",  "schedule", "order",   "delivery", "payment", "customer",  "update",  "review",  "draft",
    "Monday",  "Friday",   "office",  "team",     "budget",  "contract",  "message", "reply",   "question",
    "grazie",  "saluti",   "domani",  "riunione", "fattura", "allegato",  "ciao",    "cordiali", "progetto",
};
constexpr std::size_t NumWords = sizeof Words / sizeof Words[0];

class Writer {
public:
    explicit Writer(const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        f_ = std::fopen(path.c_str(), "wb");
        if (!f_) {
            std::perror(path.c_str());
            std::exit(1);
        }
    }
    ~Writer() { std::fclose(f_); }
    void put(const std::string& s) {
        std::fwrite(s.data(), 1, s.size(), f_);
        size_ += s.size();
    }
    std::size_t size() const { return size_; }

private:
    std::FILE* f_;
    std::size_t size_ = 0;
};

std::string Sentence(std::mt19937_64& rng, std::size_t width) {
    std::string line;
    while (line.size() < width) {
        if (!line.empty()) line += ' ';
        line += Words[rng() % NumWords];
    }
    return line + "\n";
}

std::string Base64Lines(std::mt19937_64& rng, std::size_t bytes) {
    static const char* const digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    for (std::size_t i = 0; i < bytes * 4 / 3; ++i) {
        s += digits[rng() & 63];
        if (i % 76 == 75) s += '\n';
    }
    return s + "\n";
}

// One message of an mbox: headers, a text body and, now and then, an attachment.
std::string Message(std::mt19937_64& rng, long n) {
    std::string m = "From - Mon Jan  1 00:00:00 2024\n";
    m += "Return-Path: <user" + std::to_string(rng() % 500) + "@example.com>\n";
    m += "Received: from mail" + std::to_string(rng() % 9) + ".example.com (mail.example.com [192.0.2." +
         std::to_string(rng() % 250) + "])\n\tby mx.example.net with ESMTPS id " + std::to_string(rng()) + "\n";
    m += "Message-ID: <" + std::to_string(rng()) + "." + std::to_string(n) + "@example.com>\n";
    m += "Date: Mon, " + std::to_string(1 + rng() % 28) + " Jan 2024 10:" + std::to_string(10 + rng() % 50) +
         ":00 +0100\n";
    m += "From: Person " + std::to_string(rng() % 500) + " <user" + std::to_string(rng() % 500) + "@example.com>\n";
    m += "To: me@example.net\nSubject: " + Sentence(rng, 30);
    m += "MIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\n\n";
    const std::size_t lines = 5 + rng() % 60;
    for (std::size_t i = 0; i < lines; ++i) m += Sentence(rng, 50 + rng() % 25);
    if (rng() % 8 == 0) m += "\n--boundary\nContent-Transfer-Encoding: base64\n\n" + Base64Lines(rng, 2048 + rng() % 40000);
    return m + "\n";
}

void MakeProfile(const std::string& profile, std::size_t mib, int small, bool empty = false) {
    std::mt19937_64 rng(42);
    Writer(profile + "prefs.js").put("user_pref(\"mail.account.account1.server\", \"server1\");\n");
    const char* const boxes[] = {"Inbox", "Sent", "Archives", "Trash"};
    const std::size_t each = (mib << 20) / 4;
    long n = 0;
    for (const char* box : boxes) {
        Writer w(profile + "Mail/Local Folders/" + box);
        while (w.size() < each) w.put(Message(rng, n++));
    }
    for (int i = 0; i < small; ++i) {
        const std::string path = i % 2 == 0 ? profile + "ImapMail/imap.example.com/Folder" + std::to_string(i % 200) +
                                                  "/msg" + std::to_string(i)
                                            : profile + "Mail/Local Folders/Box/cur/" + std::to_string(i) + ".eml";
        Writer w(path);
        if (empty) continue;
        const std::size_t size = 2048 + rng() % 6144;
        while (w.size() < size) w.put(Message(rng, n++).substr(0, size - w.size()));
    }
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::uintmax_t SizeOf(const std::string& path) {
    std::error_code ec;
    return fs::file_size(path, ec);
}

// What a window's handler does besides repainting: two size texts.
TAvanzamento SizeTextsHandler() {
    return [](const std::string&, std::int64_t done, std::int64_t total, bool&) {
        std::string line = FormattaDimensione(done) + " / " + FormattaDimensione(total);
        if (line.empty()) std::abort();
    };
}

// One job in a child process, which must succeed: its time and its peak memory.
double TimeInChild(const std::function<bool()>& job, long& peakKiB) {
    auto t = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(job() ? 0 : 1);
    int status = 0;
    struct rusage ru {};
    ::wait4(pid, &status, 0, &ru);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
    peakKiB = ru.ru_maxrss;
    return Seconds(t);
}

// A command's time until it returns, and until what it wrote is on the disk;
// the command must succeed.
double TimeCommand(const std::string& cmd, const char* name, double& synced) {
    auto t = Clock::now();
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "%s failed\n", name);
        std::exit(1);
    }
    const double s = Seconds(t);
    ::sync();
    synced = Seconds(t);
    return s;
}

// One export in a child process: its time and its peak memory.
double TimeExport(const std::string& profile, const std::string& dest, int workers, long& peakKiB) {
    return TimeInChild(
        [&] {
            TPianoTrasferimento plan;
            PreparaPiano(profile, mtCompleto, plan);
            TOpzioniEsportazione options;
            options.FLavoratori = workers;
            std::string error;
            if (!EsportaArchivio(plan, "Bench", "0.4", dest, SizeTextsHandler(), error, options)) {
                std::fprintf(stderr, "export failed: %s\n", error.c_str());
                return false;
            }
            return true;
        },
        peakKiB);
}

// zip's time until it returns, and until its archive is on the disk as the
// export's is when it returns (the export flushes its archive before the rename).
double TimeZip(const std::string& profile, const std::string& dest, double& synced) {
    return TimeCommand("cd '" + profile + "' && zip -1 -r -q '" + dest + "' .", "zip", synced);
}

void Compare(const char* what, const std::string& profile, const std::string& work, int workers, int rounds) {
    std::vector<double> zipTimes, zipSynced, ourTimes;
    long peak = 0, peakMax = 0;
    const std::string ours = work + "ours.zip", theirs = work + "theirs.zip";
    std::uintmax_t ourSize = 0, theirSize = 0;
    for (int r = 0; r < rounds; ++r) {
        // Alternate the order so that neither always runs second.
        for (int k = 0; k < 2; ++k) {
            fs::remove(ours);
            fs::remove(theirs);
            ::sync();
            if ((k == 0) == (r % 2 == 0)) {
                double synced = 0;
                const double s = TimeZip(profile, theirs, synced);
                theirSize = SizeOf(theirs);
                zipTimes.push_back(s);
                zipSynced.push_back(synced);
                std::printf("  %-10s zip -1   %7.3f s, with sync %7.3f s\n", what, s, synced);
            } else {
                const double s = TimeExport(profile, ours, workers, peak);
                ourSize = SizeOf(ours);
                peakMax = std::max(peakMax, peak);
                ourTimes.push_back(s);
                std::printf("  %-10s export   %7.3f s, peak %ld KiB\n", what, s, peak);
            }
        }
    }
    std::printf("%s, medians of %d runs: zip -1 %.3f s (with sync %.3f s), export %.3f s; export/zip time %.2f "
                "(against zip with sync %.2f); archive %ju bytes, zip's %ju bytes, size ratio %.4f; "
                "export peak memory %ld KiB\n\n",
                what, rounds, Median(zipTimes), Median(zipSynced), Median(ourTimes),
                Median(ourTimes) / Median(zipTimes), Median(ourTimes) / Median(zipSynced), ourSize, theirSize,
                static_cast<double>(ourSize) / static_cast<double>(theirSize), peakMax);
    fs::remove(ours);
    fs::remove(theirs);
}

bool Restore(const std::string& archive, const std::string& root, int workers) {
    TInfoArchivio info;
    std::string error;
    if (!LeggiArchivio(archive, info, error)) {
        std::fprintf(stderr, "refused: %s\n", error.c_str());
        return false;
    }
    TPianoTrasferimento plan;
    PianoDaArchivio(info, mtCompleto, plan);
    std::string folder;
    TOpzioniEstrazione options;
    options.FLavoratori = workers;
    if (!RipristinaInNuovoProfilo(info, plan, root, info.FCartella, "Bench", false, SizeTextsHandler(), folder, error,
                                  options)) {
        std::fprintf(stderr, "restore failed: %s\n", error.c_str());
        return false;
    }
    return true;
}

// One restore in a child process: its time and its peak memory.
double TimeRestore(const std::string& archive, const std::string& root, int workers, long& peakKiB) {
    return TimeInChild([&] { return Restore(archive, root, workers); }, peakKiB);
}

// unzip's time until it returns, and until what it wrote is on the disk as
// the restore's is when it returns (the restore flushes before it registers).
double TimeUnzip(const std::string& archive, const std::string& dest, double& synced) {
    fs::create_directories(dest);
    return TimeCommand("unzip -q '" + archive + "' -d '" + dest + "'", "unzip", synced);
}

void CompareRestore(const char* what, const std::string& archive, const std::string& work, int workers, int rounds) {
    std::vector<double> unzipTimes, unzipSynced, ourTimes;
    long peak = 0, peakMax = 0;
    const std::string ours = work + "restored/", theirs = work + "unzipped/";
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 2; ++k) {
            fs::remove_all(ours);
            fs::remove_all(theirs);
            ::sync();
            if ((k == 0) == (r % 2 == 0)) {
                double synced = 0;
                const double s = TimeUnzip(archive, theirs, synced);
                unzipTimes.push_back(s);
                unzipSynced.push_back(synced);
                std::printf("  %-10s unzip    %7.3f s, with sync %7.3f s\n", what, s, synced);
            } else {
                fs::create_directories(ours);
                const double s = TimeRestore(archive, ours, workers, peak);
                peakMax = std::max(peakMax, peak);
                ourTimes.push_back(s);
                std::printf("  %-10s restore  %7.3f s, peak %ld KiB\n", what, s, peak);
            }
        }
    }
    std::printf("%s, medians of %d runs: unzip -q %.3f s (with sync %.3f s), restore %.3f s; restore/unzip time "
                "%.2f (against unzip with sync %.2f); restore peak memory %ld KiB\n\n",
                what, rounds, Median(unzipTimes), Median(unzipSynced), Median(ourTimes),
                Median(ourTimes) / Median(unzipTimes), Median(ourTimes) / Median(unzipSynced), peakMax);
    fs::remove_all(ours);
    fs::remove_all(theirs);
}

// The peak memory of an archive, a reading and a restore of a profile of
// that many files, each in a child process.
int Memory(int files, std::string work, bool empty) {
    const bool own = work.empty();
    if (own) {
        work = (fs::temp_directory_path() / "corvalent-bench-XXXXXX").string();
        if (!::mkdtemp(work.data())) {
            std::perror("mkdtemp");
            return 1;
        }
    }
    work = ConBarraFinale(work);
    fs::create_directories(work);
    const std::string profile = work + "profile.default/";
    const std::string archive = work + "profile.zip";
    const std::string root = work + "restored/";
    std::printf("building %d %s files in %s ...\n", files, empty ? "empty" : "small", profile.c_str());
    MakeProfile(profile, 0, files, empty);
    ::sync();
    long archived = 0, read = 0, restored = 0;
    const double ta = TimeExport(profile, archive, 0, archived);
    const double tr = TimeInChild(
        [&] {
            TInfoArchivio info;
            std::string error;
            return LeggiArchivio(archive, info, error);
        },
        read);
    fs::create_directories(root);
    const double tt = TimeRestore(archive, root, 0, restored);
    auto MiB = [](long kib) { return static_cast<double>(kib) / 1024.0; };
    std::printf("%d files: peak memory of the archive %.1f MiB (%.2f s), the reading %.1f MiB (%.2f s), the restore "
                "%.1f MiB (%.2f s); per file %.0f, %.0f, %.0f bytes\n",
                files, MiB(archived), ta, MiB(read), tr, MiB(restored), tt, archived * 1024.0 / files,
                read * 1024.0 / files, restored * 1024.0 / files);
    if (own) fs::remove_all(work);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            args.push_back(argv[i]);
    }
    if (!args.empty() && args[0] == "make" && args.size() >= 2) {
        MakeProfile(ConBarraFinale(args[1]), args.size() > 2 ? std::stoul(args[2]) : 1024,
                    args.size() > 3 ? std::stoi(args[3]) : 20000);
        return 0;
    }
    if (!args.empty() && args[0] == "export" && args.size() >= 3) {
        TPianoTrasferimento plan;
        PreparaPiano(args[1], mtCompleto, plan);
        TOpzioniEsportazione options;
        options.FLavoratori = args.size() > 3 ? std::stoi(args[3]) : 0;
        std::string error;
        if (!EsportaArchivio(plan, "Bench", "0.4", args[2], {}, error, options)) {
            std::fprintf(stderr, "export failed: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }

    if (!args.empty() && args[0] == "memory" && args.size() >= 2) {
        bool empty = false;
        std::string work;
        for (std::size_t i = 2; i < args.size(); ++i) {
            if (args[i] == "--empty")
                empty = true;
            else
                work = args[i];
        }
        return Memory(std::stoi(args[1]), work, empty);
    }

    if (!args.empty() && args[0] == "restore" && args.size() >= 3)
        return Restore(args[1], ConBarraFinale(args[2]), args.size() > 3 ? std::stoi(args[3]) : 0) ? 0 : 1;

    const bool restore = !args.empty() && args[0] == "restore-vs-unzip";
    if (restore) args.erase(args.begin());

    if (!args.empty() && args[0] == "read" && args.size() >= 2) {
        TInfoArchivio info;
        std::string error;
        if (!LeggiArchivio(args[1], info, error)) {
            std::fprintf(stderr, "refused: %s\n", error.c_str());
            return 1;
        }
        std::vector<std::uint64_t> entries;
        for (std::int32_t i = 0; i < info.FElenco.Conta(); ++i)
            entries.push_back(static_cast<std::uint64_t>(info.IndiceVoce(info.FElenco.NomeVoce(i))));
        std::uint64_t bytes = 0;
        info.FLettore->OnCreaFlusso = [&](const TVoceZip&) {
            return TUscitaByte{[&](std::string_view d) { bytes += d.size(); }};
        };
        info.FLettore->EstraiIndici(entries);
        if (bytes != static_cast<std::uint64_t>(info.FTotaleByte)) return 1;
        return 0;
    }

    const std::size_t mib = args.size() > 0 ? std::stoul(args[0]) : 1024;
    const int small = args.size() > 1 ? std::stoi(args[1]) : 20000;
    std::string work = args.size() > 2 ? args[2] : (fs::temp_directory_path() / "corvalent-bench-XXXXXX").string();
    if (args.size() <= 2 && !::mkdtemp(work.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    work = ConBarraFinale(work);
    fs::create_directories(work);
    const std::string profile = work + "profile.default/";
    std::printf("building %zu MiB of mbox files and %d small files in %s ...\n", mib, small, profile.c_str());
    MakeProfile(profile, mib, small);
    ::sync();

    if (restore) {
        const std::string archive = work + "profile.zip";
        TPianoTrasferimento plan;
        PreparaPiano(profile, mtCompleto, plan);
        std::string error;
        if (!EsportaArchivio(plan, "Bench", "0.4", archive, {}, error)) {
            std::fprintf(stderr, "export failed: %s\n", error.c_str());
            return 1;
        }
        fs::remove_all(profile);
        ::sync();
        std::printf("archive of %ju bytes\n", SizeOf(archive));
        CompareRestore("all cores", archive, work, 0, rounds);
        CompareRestore("one worker", archive, work, 1, rounds);
    } else {
        Compare("all cores", profile, work, 0, rounds);
        Compare("one worker", profile, work, 1, rounds);
    }

    if (args.size() <= 2) fs::remove_all(work);
    return 0;
}
