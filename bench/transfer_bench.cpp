// Times the copy of a complete plan into a new profile against
// "cp -a --reflink=never" of the same folder, on a synthetic profile made of
// a few large mbox files, thousands of small files and a maildir; the adding
// of that profile's mail to an empty existing profile against "cp -a" of its
// ImapMail and Mail folders; and the two ways of making a copy durable: one
// flush of each file and folder, or one syncfs of the file system.
//
//   transfer_bench [size-MiB [small-files [work-folder]]] [--cold]
//
// size-MiB (default 1024) goes to the large mbox files; small-files (default
// 20000) are split between an IMAP cache and a maildir; 0 leaves out that
// part of the comparison. With --cold the
// source files are dropped from the page cache before each timed run.
// Prints the time of each run, the ratio to cp, the planning times and the
// peak memory of the process.
//
// Single runs, for timing the whole process from outside (for instance
// against "cp -a" and "cp -a --reflink=never" of the same folder into a new
// one, with /usr/bin/time or hyperfine; with and without a "sync" after each):
//   transfer_bench --build folder [size-MiB [small-files]]
//       makes folder/large.default and folder/small.default and stops;
//   transfer_bench --build-tiny folder count
//       makes folder/tiny.default: prefs.js and count files of 1 KiB, 1000
//       to a folder;
//   transfer_bench --build-mailbox folder size-MiB
//       makes folder/mailbox.default: prefs.js and one mailbox of that size;
//   transfer_bench --compare source work-folder [rounds]
//       the complete copy of the source into a new profile (without its own
//       final flush) against "cp -a --reflink=never" and "cp -a", in turn,
//       rounds times (default 7): each run times the copy, then a sync;
//       before each run the disk is synced and the copy before is removed,
//       neither timed. Prints the medians and the ratios to each cp, without
//       and with the final sync, and the peak memory of this process;
//   transfer_bench --copy-nosync source root
//       the copy of --copy without its final flush of the file system
//       (registration included), to compare with a cp not followed by sync;
//   transfer_bench --add-mail source work-folder
//       adds the source's mail to a new empty profile made in work-folder;
//   transfer_bench --copy source root
//       copies the source into a new profile under root, as the window does;
//   transfer_bench --copy-fsync source root / --copy-syncfs source root
//       copies the source's complete plan into a new folder under root and
//       makes it durable by a flush per file and folder, or by one syncfs.

#include "transfer/add_mail.h"
#include "transfer/copy.h"
#include "transfer/plan.h"
#include "os/file_io.h"
#include "os/text.h"
#include "os/posix_util.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace corvalent;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void WriteFile(const std::string& path, std::size_t size, std::mt19937_64& rng) {
    fs::create_directories(fs::path(path).parent_path());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    while (size > 0) {
        for (auto& w : block) w = rng();
        std::size_t n = std::min(size, block.size() * sizeof(std::uint64_t));
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
            std::perror("write");
            std::exit(1);
        }
        size -= n;
    }
    ::close(fd);
}

void MakeLarge(const std::string& profile, std::size_t mib, std::mt19937_64& rng) {
    WriteFile(profile + "prefs.js", 20000, rng);
    const std::size_t each = (mib << 20) / 4;
    for (const char* name : {"Inbox", "Sent", "Archives", "Trash"})
        WriteFile(profile + "Mail/Local Folders/" + name, each + 12345, rng);
}

void MakeSmall(const std::string& profile, int count, std::mt19937_64& rng) {
    WriteFile(profile + "prefs.js", 20000, rng);
    std::uniform_int_distribution<std::size_t> size(2048, 8192);
    for (int i = 0; i < count / 2; ++i)
        WriteFile(profile + "ImapMail/imap.example.com/Folder" + std::to_string(i % 200) + "/msg" + std::to_string(i),
                  size(rng), rng);
    for (int i = count / 2; i < count; ++i)
        WriteFile(profile + "Mail/Local Folders/Box/cur/" + std::to_string(i) + ".eml", size(rng), rng);
    fs::create_directories(profile + "Mail/Local Folders/Box/new");
    fs::create_directories(profile + "Mail/Local Folders/Box/tmp");
}

void DropFromCache(const std::string& folder) {
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file()) continue;
        int fd = ::open(e.path().c_str(), O_RDONLY);
        if (fd < 0) continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

long PeakKiB() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

struct Timing {
    double copy = 0;  // until the copy returns (the data may still be in the page cache)
    double synced = 0;  // until it is on the disk
};

Timing TimeCp(const std::string& src, const std::string& dst) {
    const std::string cmd = "cp -a --reflink=never '" + src + "' '" + dst + "'";
    auto t = Clock::now();
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "cp failed\n");
        std::exit(1);
    }
    Timing r;
    r.copy = Seconds(t);
    ::sync();
    r.synced = Seconds(t);
    return r;
}

Timing TimeTransfer(const std::string& src, const std::string& root, long& calls, bool thenSync = true) {
    TPianoTrasferimento plan;
    PreparaPiano(src, mtCompleto, plan);
    calls = 0;
    // What a window's handler does besides repainting: two size texts and
    // the file name.
    TAvanzamento handler = [&](const std::string& file, std::int64_t done, std::int64_t total, bool&) {
        ++calls;
        std::string line = FormattaDimensione(done) + " / " + FormattaDimensione(total) + " " +
                           file.substr(file.find_last_of('/') + 1);
        if (line.empty()) std::abort();
    };
    std::string folder, err;
    auto t = Clock::now();
    if (!TrasferisciProfilo(plan, root, "Bench", false, handler, folder, err)) {
        std::fprintf(stderr, "transfer failed: %s\n", err.c_str());
        std::exit(1);
    }
    Timing r;
    r.copy = Seconds(t);
    if (!thenSync) return r;
    ::sync();
    r.synced = Seconds(t);
    return r;
}

// A new empty profile (prefs.js only) in the work folder.
std::string NewEmptyProfile(const std::string& work) {
    std::string folder = work + "target-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    folder += "/";
    std::mt19937_64 rng(7);
    WriteFile(folder + "prefs.js", 2000, rng);
    return folder;
}

double AddMailOnce(const std::string& src, const std::string& target) {
    auto t = Clock::now();
    TPianoTrasferimento plan;
    PreparaCompletamento(src, target, plan);
    std::string err;
    if (!EseguiCompletamento(plan, {}, err, [](const std::string&) { return false; })) {
        std::fprintf(stderr, "add-mail failed: %s\n", err.c_str());
        std::exit(1);
    }
    return Seconds(t);
}

// The complete plan copied into a new folder under root, made durable by a
// flush of every file and folder (perFile) or by one syncfs.
double CopyAndFlush(const std::string& src, const std::string& root, bool perFile) {
    TPianoTrasferimento plan;
    PreparaPiano(src, mtCompleto, plan);
    auto t = Clock::now();
    fs::create_directories(root);
    const std::string folder = root + CreaCartellaLibera(root, "copy", 0700) + "/";
    std::vector<std::string> folders{folder};
    std::int64_t done = 0;
    bool cancel = false;
    for (const auto& v : plan.FVoci) {
        const std::string target = folder + v.FRelativo;
        const std::string above = CartellaDi(target);
        if (!fs::exists(above)) {
            fs::create_directories(above);
            folders.push_back(above);
        }
        CopiaFileConAvanzamento(plan.FSorgente + v.FRelativo, target, done, plan.FTotaleByte, {}, cancel,
                                {.FSostituisci = true, .FSincronizza = perFile});
    }
    if (perFile) {
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) posix::SincronizzaCartella(*it);
        posix::SincronizzaCartella(root);
    } else {
        posix::SincronizzaFileSystem(folder);
    }
    return Seconds(t);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Compare(const char* what, const std::string& src, const std::string& work, bool cold, int rounds) {
    std::vector<double> cpCopy, cpSynced, ourCopy, ourSynced;
    long calls = 0;
    for (int r = 0; r < rounds; ++r) {
        const std::string cpDst = work + "cp-" + std::to_string(r);
        const std::string root = work + "root-" + std::to_string(r) + "/";
        // Alternate the order so that neither always runs second.
        for (int k = 0; k < 2; ++k) {
            ::sync();
            if (cold) DropFromCache(src);
            if ((k == 0) == (r % 2 == 0)) {
                Timing t = TimeCp(src, cpDst);
                fs::remove_all(cpDst);  // each run starts from the same state
                cpCopy.push_back(t.copy);
                cpSynced.push_back(t.synced);
                std::printf("  %-6s cp -a    %7.3f s, with sync %7.3f s\n", what, t.copy, t.synced);
            } else {
                Timing t = TimeTransfer(src, root, calls);
                fs::remove_all(root);
                ourCopy.push_back(t.copy);
                ourSynced.push_back(t.synced);
                std::printf("  %-6s transfer %7.3f s, with sync %7.3f s (%ld progress calls)\n", what, t.copy,
                            t.synced, calls);
            }
        }
    }
    std::printf("%s, medians of %d runs: cp %.3f s (with sync %.3f s), transfer %.3f s (with sync %.3f s); "
                "transfer/cp time %.2f (with sync %.2f)\n\n",
                what, rounds, Median(cpCopy), Median(cpSynced), Median(ourCopy), Median(ourSynced),
                Median(ourCopy) / Median(cpCopy), Median(ourSynced) / Median(cpSynced));
}

void CompareAddMail(const std::string& src, const std::string& work, bool cold, int rounds) {
    std::vector<double> cpCopy, cpSynced, ours;
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 2; ++k) {
            ::sync();
            if (cold) DropFromCache(src);
            if ((k == 0) == (r % 2 == 0)) {
                const std::string cpDst = work + "cp-mail-" + std::to_string(r);
                fs::create_directories(cpDst);
                const std::string cmd =
                    "cp -a --reflink=never '" + src + "ImapMail' '" + src + "Mail' '" + cpDst + "/'";
                auto t = Clock::now();
                if (std::system(cmd.c_str()) != 0) std::exit(1);
                const double copy = Seconds(t);
                posix::SincronizzaFileSystem(cpDst);
                const double synced = Seconds(t);
                fs::remove_all(cpDst);
                cpCopy.push_back(copy);
                cpSynced.push_back(synced);
                std::printf("  mail   cp -a    %7.3f s, with syncfs %7.3f s\n", copy, synced);
            } else {
                const std::string target = NewEmptyProfile(work);
                ::sync();
                const double t = AddMailOnce(src, target);
                fs::remove_all(target);
                ours.push_back(t);
                std::printf("  mail   add-mail %7.3f s (its own flushes included)\n", t);
            }
        }
    }
    std::printf("add-mail, medians of %d runs: cp -a %.3f s (with syncfs %.3f s), add-mail %.3f s; "
                "add-mail/cp %.2f, add-mail/(cp + syncfs) %.2f\n\n",
                rounds, Median(cpCopy), Median(cpSynced), Median(ours), Median(ours) / Median(cpCopy),
                Median(ours) / Median(cpSynced));
}

void CompareFlush(const char* what, const std::string& src, const std::string& work, int rounds) {
    std::vector<double> perFile, once;
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 2; ++k) {
            const bool each = (k == 0) == (r % 2 == 0);
            const std::string root = work + "flush-" + std::to_string(r) + "-" + std::to_string(k) + "/";
            ::sync();
            const double t = CopyAndFlush(src, root, each);
            fs::remove_all(root);
            (each ? perFile : once).push_back(t);
            std::printf("  %-6s copy + %-20s %7.3f s\n", what, each ? "flush of each file" : "one syncfs", t);
        }
    }
    std::printf("%s, medians of %d runs: flush of each file and folder %.3f s, one syncfs %.3f s; "
                "per-file/syncfs %.2f\n\n",
                what, rounds, Median(perFile), Median(once), Median(perFile) / Median(once));
}

void MakeTiny(const std::string& profile, int count, std::mt19937_64& rng) {
    WriteFile(profile + "prefs.js", 20000, rng);
    for (int i = 0; i < count; ++i)
        WriteFile(profile + "Mail/pop.example.com/Inbox" + std::to_string(i / 1000) + "/cur/" + std::to_string(i) +
                      ".eml",
                  1024, rng);
}

// The complete copy against both forms of cp, without and with a final sync.
void CompareWithCp(const std::string& src, const std::string& work, int rounds) {
    // The final flush is timed as the sync after each run, as for cp.
    posix::detail::SincronizzaDisco = [](int) { return 0; };
    const char* names[] = {"cp -a --reflink=never", "cp -a", "transfer"};
    std::vector<double> copy[3], synced[3];
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 3; ++k) {
            const int which = (k + r) % 3;  // each goes first in turn
            const std::string dst = work + "run-" + std::to_string(r) + "-" + std::to_string(which);
            ::sync();
            Timing t;
            if (which == 2) {
                long calls = 0;
                t = TimeTransfer(src, dst + "/", calls);
            } else {
                const std::string cmd =
                    std::string("cp -a ") + (which == 0 ? "--reflink=never " : "") + "'" + src + "' '" + dst + "'";
                auto start = Clock::now();
                if (std::system(cmd.c_str()) != 0) std::exit(1);
                t.copy = Seconds(start);
                ::sync();
                t.synced = Seconds(start);
            }
            copy[which].push_back(t.copy);
            synced[which].push_back(t.synced);
            fs::remove_all(dst);
            std::printf("  %-22s %7.3f s, with sync %7.3f s\n", names[which], t.copy, t.synced);
        }
    }
    for (int i = 0; i < 3; ++i)
        std::printf("%-22s median %7.3f s, with sync %7.3f s\n", names[i], Median(copy[i]), Median(synced[i]));
    for (int i = 0; i < 2; ++i)
        std::printf("transfer / %-22s %.2f, with sync %.2f\n", names[i], Median(copy[2]) / Median(copy[i]),
                    Median(synced[2]) / Median(synced[i]));
    std::printf("peak memory of this process: %ld KiB\n", PeakKiB());
}

int SingleRun(const std::vector<std::string>& args) {
    const std::string& mode = args[0];
    if ((mode == "--build-tiny" || mode == "--build-mailbox") && args.size() == 3) {
        const std::string work = ConBarraFinale(args[1]);
        std::mt19937_64 rng(42);
        if (mode == "--build-tiny") {
            MakeTiny(work + "tiny.default/", std::stoi(args[2]), rng);
        } else {
            WriteFile(work + "mailbox.default/prefs.js", 20000, rng);
            WriteFile(work + "mailbox.default/Mail/Local Folders/Inbox", std::stoul(args[2]) << 20, rng);
        }
        ::sync();
        return 0;
    }
    if (mode == "--build" && args.size() >= 2) {
        const std::string work = ConBarraFinale(args[1]);
        const std::size_t mib = args.size() > 2 ? std::stoul(args[2]) : 1024;
        const int small = args.size() > 3 ? std::stoi(args[3]) : 20000;
        std::mt19937_64 rng(42);
        if (mib > 0) MakeLarge(work + "large.default/", mib, rng);
        if (small > 0) MakeSmall(work + "small.default/", small, rng);
        ::sync();
        return 0;
    }
    if (args.size() < 3) return 2;
    const std::string src = ConBarraFinale(args[1]);
    const std::string work = ConBarraFinale(args[2]);
    fs::create_directories(work);
    if (mode == "--add-mail") {
        AddMailOnce(src, NewEmptyProfile(work));
    } else if (mode == "--compare") {
        CompareWithCp(args[1], work, args.size() > 3 ? std::stoi(args[3]) : 7);
    } else if (mode == "--copy" || mode == "--copy-nosync") {
        if (mode == "--copy-nosync") posix::detail::SincronizzaDisco = [](int) { return 0; };
        long calls = 0;
        TimeTransfer(src, work, calls, false);
    } else if (mode == "--copy-fsync" || mode == "--copy-syncfs") {
        CopyAndFlush(src, work, mode == "--copy-fsync");
    } else {
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // BENCH_NO_KERNEL_COPY=1: the block copy by read and write only, as on a
    // file system that refuses copy_file_range.
    if (const char* v = std::getenv("BENCH_NO_KERNEL_COPY"); v && *v == '1')
        posix::detail::CopiaIntervallo = [](int, off64_t*, int, off64_t*, std::size_t, unsigned) -> ssize_t {
            errno = ENOSYS;
            return -1;
        };
    if (argc > 1 && std::strncmp(argv[1], "--", 2) == 0 && std::strcmp(argv[1], "--cold") != 0) {
        const int r = SingleRun(std::vector<std::string>(argv + 1, argv + argc));
        if (r == 2) std::fprintf(stderr, "usage: see the comment at the top of transfer_bench.cpp\n");
        return r;
    }
    std::vector<std::string> args;
    bool cold = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cold") == 0)
            cold = true;
        else
            args.push_back(argv[i]);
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

    std::mt19937_64 rng(42);
    const std::string large = work + "large.default";
    const std::string many = work + "small.default";
    std::printf("building %zu MiB of mbox files and %d small files in %s ...\n", mib, small, work.c_str());
    MakeLarge(large + "/", mib, rng);
    MakeSmall(many + "/", small, rng);
    ::sync();
    const long startKiB = PeakKiB();

    auto t = Clock::now();
    TPianoTrasferimento plan;
    PreparaPiano(many, mtCompleto, plan);
    std::printf("PreparaPiano of %zu files: %.3f s\n", plan.FVoci.size(), Seconds(t));
    t = Clock::now();
    TPianoTrasferimento mail;
    PreparaCompletamento(many, work + "empty.default", mail);
    std::printf("PreparaCompletamento of %zu files: %.3f s\n\n", mail.FVoci.size(), Seconds(t));

    std::printf("%s page cache for the sources\n", cold ? "cold" : "warm");
    const int rounds = 5;
    if (mib > 0) Compare("large", large, work, cold, rounds);
    if (small > 0) Compare("small", many, work, cold, rounds);
    if (small > 0) CompareAddMail(many + "/", work, cold, rounds);
    if (small > 0) CompareFlush("small", many, work, rounds);
    if (mib > 0) CompareFlush("large", large, work, rounds);
    std::printf("peak memory: %ld KiB after building the sources, %ld KiB at the end\n", startKiB, PeakKiB());

    if (args.size() <= 2) fs::remove_all(work);
    return 0;
}
