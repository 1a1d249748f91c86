// The layout of the sources, as the includes show it: the folders on floors,
// each including only those below it, with the file layer os/ at the ground
// floor; no window code in the core, and no subsystem's windows reaching
// into another subsystem's windows.
#include "support/test_support.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Include {
    std::string file;    // relative to the source folder
    std::string target;  // as written between the quotes or the angle brackets
    bool system;         // <...>
};

// The floors of the program's folders, from the ground up. A folder stands
// on one floor with its windows (its ui/); ui/, the window pieces that
// several subsystems' windows share, stands below every subsystem with
// windows of its own. Folders on one floor know nothing of each other.
const std::vector<std::vector<std::string>> Floors = {
    {"os"}, {"language"}, {"profiles"}, {"checks", "ui"}, {"transfer"}, {"archive", "export"}, {"app"},
};

// The floor of a folder of the program, -1 for anything else (a generated
// form header, a library's header between quotes).
int Floor(const std::string& folder) {
    for (std::size_t p = 0; p < Floors.size(); ++p)
        if (std::find(Floors[p].begin(), Floors[p].end(), folder) != Floors[p].end()) return static_cast<int>(p);
    return -1;
}

// Every #include of the program's sources (not the tests, the benchmarks or
// the fuzz targets).
std::vector<Include> Includes() {
    const fs::path root = CORVALENT_SOURCE_DIR;
    const std::regex line(R"re(^\s*#\s*include\s*([<"])([^>"]+)[>"])re");
    std::vector<Include> all;
    std::vector<std::string> folders;
    for (const auto& floor : Floors) folders.insert(folders.end(), floor.begin(), floor.end());
    for (const std::string& folder : folders) {
        if (!fs::exists(root / folder)) continue;
        for (const auto& e : fs::recursive_directory_iterator(root / folder)) {
            const std::string ext = e.path().extension().string();
            if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            const std::string file = fs::relative(e.path(), root).string();
            const std::string text = corvalent::test::ReadBytes(e.path().string());
            std::size_t start = 0;
            while (start < text.size()) {
                const std::size_t end = std::min(text.find('\n', start), text.size());
                std::smatch m;
                const std::string l = text.substr(start, end - start);
                if (std::regex_search(l, m, line)) all.push_back({file, m[2].str(), m[1].str() == "<"});
                start = end + 1;
            }
        }
    }
    return all;
}

std::string Top(const std::string& path) { return path.substr(0, path.find('/')); }

// "X/ui" for a file in a subsystem's windows, "ui" for the shared window
// pieces, "" for core code.
std::string WindowFolder(const std::string& path) {
    if (Top(path) == "ui") return "ui";
    const auto second = path.find('/');
    if (second != std::string::npos && path.compare(second, 4, "/ui/") == 0) return path.substr(0, second + 3);
    return "";
}

}  // namespace

TEST(Layout, TheProgramsSourcesAreRead) { EXPECT_GT(Includes().size(), 300u); }

// No include runs back up: a folder includes itself and the folders of lower floors, never one of its
// own floor or above it.
TEST(Layout, NoIncludeRunsBackUp) {
    std::vector<std::string> upward;
    for (const auto& i : Includes()) {
        const std::string from = Top(i.file), to = Top(i.target);
        if (i.system || from == to || Floor(to) < 0) continue;
        if (Floor(to) >= Floor(from)) upward.push_back(i.file + " -> " + i.target);
    }
    EXPECT_EQ(upward, std::vector<std::string>{});
}

// os/ is what everything stands on: it includes nothing of the program
// outside itself.
TEST(Layout, TheFileLayerIncludesNothingAboveIt) {
    std::vector<std::string> upward;
    for (const auto& i : Includes())
        if (Top(i.file) == "os" && !i.system && Top(i.target) != "os") upward.push_back(i.file + " -> " + i.target);
    EXPECT_EQ(upward, std::vector<std::string>{});
}

// The core library is standard C++ and POSIX: no Qt and no window header.
TEST(Layout, TheCoreHasNoWindowCode) {
    std::vector<std::string> found;
    for (const auto& i : Includes()) {
        if (!WindowFolder(i.file).empty()) continue;
        const bool qt = i.system && i.target.size() > 1 && i.target[0] == 'Q' && std::isupper(i.target[1]);
        const bool window = !i.system && (!WindowFolder(i.target).empty() || i.target.rfind("ui_", 0) == 0);
        if (qt || window) found.push_back(i.file + " -> " + i.target);
    }
    EXPECT_EQ(found, std::vector<std::string>{});
}

// A subsystem's windows use their own pieces, the shared ones in ui/, and the
// translation and message boxes of language/ui that every window stands on;
// never another subsystem's windows. The shared pieces use no subsystem's
// windows but language/ui, and language/ui no other windows at all: a shared
// piece serves only the windows above it. Only the main window (app/ui)
// opens the windows of the others.
TEST(Layout, NoSubsystemsWindowsIncludeAnothersWindows) {
    std::vector<std::string> sideways;
    for (const auto& i : Includes()) {
        if (i.system) continue;
        const std::string from = WindowFolder(i.file), to = WindowFolder(i.target);
        if (from.empty() || to.empty() || from == to || from == "app/ui") continue;
        const bool shared = to == "ui" || to == "language/ui";
        if (shared && Floor(Top(to)) < Floor(Top(from))) continue;
        sideways.push_back(i.file + " -> " + i.target);
    }
    EXPECT_EQ(sideways, std::vector<std::string>{});
}
