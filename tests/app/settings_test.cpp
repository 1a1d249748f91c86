/*
 * Checks the interface-language setting: where its ini file lives and how the starting language is
 * chosen and stored. The file lies in the config folder under a name that NomeProgramma derives
 * from the path of the running program. LinguaIniziale prefers a stored value and otherwise reads
 * the locale variables. SalvaLingua rewrites only its own line and keeps the rest of the file.
 */
#include "app/settings.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace corvalent;
using namespace corvalent::test;

namespace {

// Each test gets a fake home. file is computed after it, because members are initialized in
// declaration order, so the path points into the fake config folder.
struct LanguageSetting : ::testing::Test {
    FakeHome fake;
    std::string file = PercorsoImpostazioni();
};

// Values for LC_ALL, LC_MESSAGES and LANG. nullopt and an empty string are kept as separate cases.
struct Locale {
    std::optional<std::string> lcAll, lcMessages, lang;
};

}  // namespace

TEST_F(LanguageSetting, FileLivesInTheConfigFolderUnderTheProgramName) {
    EXPECT_EQ(file, fake.config() + "/corvalent_core_tests/corvalent.ini");
    // With XDG_CONFIG_HOME empty, the path falls back to .config under home.
    EnvGuard xdg("XDG_CONFIG_HOME", "");
    EXPECT_EQ(PercorsoImpostazioni(), fake.home() + ".config/corvalent_core_tests/corvalent.ini");
}

// The folder is named after the program, also once its file was replaced
// while it runs (an update): the next start must find the choice again.
TEST(NomeProgramma, FromThePathOfTheRunningProgram) {
    // One trailing " (deleted)" is removed, then the last extension; a leading dot is not an
    // extension. " (deleted)" elsewhere in the path is kept. A name that comes out empty gives
    // "corvalent".
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/usr/bin/corvalent", "corvalent"},
        {"/usr/bin/corvalent (deleted)", "corvalent"},
        {"/opt/x/corvalent.bin (deleted)", "corvalent"},
        {"/opt/x/corvalent-0.4.AppImage", "corvalent-0.4"},
        {"/opt/my (deleted) dir/prog", "prog"},
        {"/opt/prog (deleted) (deleted)", "prog (deleted)"},
        {"/home/u/.hidden", ".hidden"},
        {"/", "corvalent"},
        {"", "corvalent"},
        {" (deleted)", "corvalent"},
    };
    for (const auto& c : cases) EXPECT_EQ(NomeProgramma(c.path), c.name) << c.path;
}

TEST_F(LanguageSetting, LocaleDecidesWithoutAStoredChoice) {
    struct Case {
        Locale env;
        TLingua expected;
    };
    // The first non-empty variable among LC_ALL, LC_MESSAGES and LANG decides. Its language part,
    // compared without case, must be "it" or "ita" for Italian. "C", no variable at all, or
    // another language gives English. "fr_IT" shows that the territory does not count.
    const Case cases[] = {
        {{"", "", "it_IT.UTF-8"}, lnItaliano},
        {{std::nullopt, std::nullopt, "it"}, lnItaliano},
        {{"C", std::nullopt, "it_IT.UTF-8"}, lnInglese},
        {{std::nullopt, std::nullopt, std::nullopt}, lnInglese},
        {{"", "en_GB.UTF-8", "it_IT.UTF-8"}, lnInglese},
        {{"IT_IT", std::nullopt, std::nullopt}, lnItaliano},
        {{"it@euro", std::nullopt, std::nullopt}, lnItaliano},
        {{"ita.UTF-8", std::nullopt, std::nullopt}, lnItaliano},
        {{"fr_IT", std::nullopt, std::nullopt}, lnInglese},
    };
    for (const auto& c : cases) {
        EnvGuard a("LC_ALL", c.env.lcAll), m("LC_MESSAGES", c.env.lcMessages), l("LANG", c.env.lang);
        EXPECT_EQ(LinguaIniziale(), c.expected) << c.env.lcAll.value_or("-") << " "
                                                << c.env.lcMessages.value_or("-") << " "
                                                << c.env.lang.value_or("-");
    }
}

TEST_F(LanguageSetting, StoredValueIsComparedAsWritten) {
    EnvGuard a("LC_ALL", "it_IT.UTF-8");
    struct Case {
        const char* content;
        TLingua expected;
    };
    // Only Lingua in [Interfaccia] is read. "italiano" and "en" are recognised. "IT" gives English
    // even though the locale is Italian. An empty value, or the key in another section, leaves the
    // choice to the locale.
    const Case cases[] = {
        {"[Interfaccia]\nLingua=IT\n", lnInglese},
        {"[Interfaccia]\nLingua=italiano\n", lnItaliano},
        {"[Interfaccia]\nLingua=en\n", lnInglese},
        {"[Interfaccia]\nLingua=\n", lnItaliano},  // empty: the locale decides
        {"[Altro]\nLingua=en\n", lnItaliano},
    };
    for (const auto& c : cases) {
        WriteBytes(file, c.content);
        EXPECT_EQ(LinguaIniziale(), c.expected) << c.content;
    }
    MakeUnreadable(file);
    EXPECT_EQ(LinguaIniziale(), lnItaliano);  // an unreadable file counts as none
}

TEST_F(LanguageSetting, SavedChoiceWinsAtTheNextStart) {
    EnvGuard a("LC_ALL", "it_IT.UTF-8");
    // The config folder does not exist yet, so saving must create it.
    EXPECT_FALSE(Exists(fake.config()));
    SalvaLingua(lnInglese);
    EXPECT_EQ(ReadBytes(file), "[Interfaccia]\nLingua=en\n");
    EXPECT_EQ(LinguaIniziale(), lnInglese);

    // Comments, other sections and blank lines survive; only the value of Lingua changes.
    WriteBytes(file, "; mine\n[Window]\nWidth=3\n\n[Interfaccia]\nLingua=en\n");
    SalvaLingua(lnItaliano);
    EXPECT_EQ(ReadBytes(file), "; mine\n[Window]\nWidth=3\n\n[Interfaccia]\nLingua=it\n");
}

TEST_F(LanguageSetting, SaveFailureIsSilent) {
    MakeDir(file);  // a folder where the file should be
    // A failed write raises nothing.
    EXPECT_NO_THROW(SalvaLingua(lnInglese));
}
