// Every Italian text that the program passes through the translation, or
// that a window is designed with, has its English row: the English interface
// never shows Italian.
#include "language/translate.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace corvalent {
namespace {

namespace fs = std::filesystem;

struct Testo {
    std::string file;
    std::string testo;
};

// The string literals that follow position i (adjacent literals joined), with
// their escapes resolved; i ends after the last one. Empty when none follows.
std::string Letterali(const std::string& s, std::size_t& i) {
    std::string out;
    for (;;) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        if (i >= s.size() || s[i] != '"') return out;
        for (++i; i < s.size() && s[i] != '"'; ++i) {
            if (s[i] != '\\' || i + 1 >= s.size()) {
                out += s[i];
                continue;
            }
            const char c = s[++i];
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        }
        ++i;
    }
}

std::string SenzaEntita(std::string s) {
    const std::pair<const char*, const char*> entita[] = {
        {"&apos;", "'"}, {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
    for (const auto& [da, a] : entita)
        for (std::size_t p = 0; (p = s.find(da, p)) != std::string::npos; p += std::string(a).size())
            s.replace(p, std::string(da).size(), a);
    return s;
}

// The texts of the program's sources: the literals handed to Traduci,
// TraduciFormato or the windows' T(), and the design texts of the forms
// (captions, tool tips, titles; not the items of drop-down lists, which stay
// as they are).
std::vector<Testo> TestiDelProgramma() {
    const fs::path radice = CORVALENT_SOURCE_DIR;
    const std::regex chiamata(R"re(\b(Traduci|TraduciFormato|T)\()re");
    const std::regex voce(R"re(<item>\s*<property name="text">\s*<string[^>]*>[^<]*</string>\s*</property>\s*</item>)re");
    const std::regex progetto(R"re(<property name="(text|toolTip|title|windowTitle)">\s*<string[^>]*>([^<]*)</string>)re");
    std::vector<Testo> testi;
    for (const char* cartella : {"os", "ui", "app", "language", "profiles", "checks", "transfer", "archive", "export"}) {
        if (!fs::exists(radice / cartella)) continue;
        for (const auto& e : fs::recursive_directory_iterator(radice / cartella)) {
            const std::string est = e.path().extension().string();
            if (!e.is_regular_file() || (est != ".cpp" && est != ".h" && est != ".ui")) continue;
            if (e.path().filename() == "dictionary.cpp") continue;
            const std::string nome = fs::relative(e.path(), radice).string();
            const std::string s = test::ReadBytes(e.path().string());
            if (est == ".ui") {
                const std::string senzaVoci = std::regex_replace(s, voce, "");
                for (std::sregex_iterator m(senzaVoci.begin(), senzaVoci.end(), progetto), fine; m != fine; ++m)
                    if (!(*m)[2].str().empty()) testi.push_back({nome, SenzaEntita((*m)[2].str())});
                continue;
            }
            for (std::sregex_iterator m(s.begin(), s.end(), chiamata), fine; m != fine; ++m) {
                std::size_t i = static_cast<std::size_t>(m->position() + m->length());
                const std::string testo = Letterali(s, i);
                if (!testo.empty()) testi.push_back({nome, testo});
            }
        }
    }
    return testi;
}

TEST(EveryText, HasItsEnglishRow) {
    std::set<std::string> chiavi;
    for (const TCoppia& riga : Traduzioni) chiavi.insert(riga.TestoItaliano);
    const std::vector<Testo> testi = TestiDelProgramma();
    // The reading of the sources works: it finds texts of the main window.
    ASSERT_GT(testi.size(), 100u);
    std::vector<std::string> senzaInglese;
    for (const Testo& t : testi)
        if (!chiavi.count(t.testo)) senzaInglese.push_back(t.file + ": \"" + t.testo + "\"");
    EXPECT_EQ(senzaInglese, std::vector<std::string>{});
}

}  // namespace
}  // namespace corvalent
