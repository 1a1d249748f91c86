// Times the copy of a complete plan into a new profile against
// "cp -a --reflink=never" of the same folder, on a synthetic profile made of
// a few large mbox files, thousands of small files and a maildir.
//
//   transfer_bench [size-MiB [small-files [work-folder]]] [--cold]
//
// size-MiB (default 1024) goes to the large mbox files; small-files (default
// 20000) are split between an IMAP cache and a maildir; 0 leaves out that
// part of the comparison. With --cold the
// source files are dropped from the page cache before each timed run.
// Prints the time of each run, the ratio to cp, the planning times and the
// peak memory of the process.

#include "transfer/add_mail.h"
#include "transfer/copy.h"
#include "transfer/plan.h"

#include <algorithm>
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

Timing TimeTransfer(const std::string& src, const std::string& root, long& calls) {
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
    ::sync();
    r.synced = Seconds(t);
    return r;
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

}  // namespace

int main(int argc, char** argv) {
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
    std::printf("peak memory: %ld KiB after building the sources, %ld KiB at the end\n", startKiB, PeakKiB());

    if (args.size() <= 2) fs::remove_all(work);
    return 0;
}
