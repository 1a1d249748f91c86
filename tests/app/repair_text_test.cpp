/*
 * Checks the text that presents a repair plan to the user. TestoPianoCorrezioni lists the
 * automatic changes and the items left to do by hand, shortens a long list, fills the patterns of
 * the current language and escapes control characters in values. DomandaCorrezioni adds the
 * closing question about the backup.
 */
#include "app/repair_text.h"
#include "language/translate.h"

#include <gtest/gtest.h>

using namespace corvalent;

namespace {

// Builds a plan whose changes read "change 1" up to "change <changes>", followed by the items to
// do by hand. The cases with no changes pass false for work.
TCorrezioni Plan(int changes, std::vector<std::string> byHand, bool work = true) {
    TCorrezioni p;
    for (int i = 1; i <= changes; ++i) p.FModifiche.push_back("change " + std::to_string(i));
    p.FDaSistemareAMano = std::move(byHand);
    p.FSpostaDbRicerca = work;
    return p;
}

// Gives one bullet line for each change from "from" to "to", each preceded by a newline, in the
// same form as the plan text joins its items.
std::string Bullets(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += "\n• change " + std::to_string(i);
    return s;
}

// The fixed ending that DomandaCorrezioni appends to the plan text: the note about the backup and
// the question.
const std::string kTail =
    "\n\nPrima di modificare, i file originali vengono copiati in \"corvalent-backup\" dentro il profilo.\nProcedere?";

}  // namespace

TEST(RepairText, PlanShownToTheUser) {
    struct Case {
        const char* what;
        TCorrezioni plan;
        std::string text;
    };
    // Exactly 25 changes are listed in full. With 30, the first 25 are listed and the other 30 -
    // 25 = 5 are summed up in one line. When there are changes, the heading's own "\n" plus the
    // first bullet's newline leave a blank line.
    const Case cases[] = {
        {"nothing at all", Plan(0, {}, false), "Non c'è niente da correggere automaticamente."},
        {"nothing to apply, two items by hand", Plan(0, {"a", "b"}, false),
         "Non c'è niente da correggere automaticamente.\n\nDa sistemare a mano:\n• a\n• b"},
        {"exactly 25 changes", Plan(25, {}), "Verranno fatte queste modifiche:\n" + Bullets(1, 25)},
        {"30 changes", Plan(30, {}), "Verranno fatte queste modifiche:\n" + Bullets(1, 25) + "\n… e altre 5"},
        {"changes and items by hand", Plan(2, {"x"}),
         "Verranno fatte queste modifiche:\n" + Bullets(1, 2) + "\n\nDa sistemare a mano:\n• x"},
    };
    for (const auto& c : cases) EXPECT_EQ(TestoPianoCorrezioni(c.plan), c.text) << c.what;
    EXPECT_EQ(DomandaCorrezioni(cases[4].plan), cases[4].text + kTail);
}

TEST(RepairText, EnglishPatternsAreFilled) {
    ImpostaLingua(lnInglese);
    const std::string text = TestoPianoCorrezioni(Plan(27, {"y"}));
    ImpostaLingua(lnItaliano);
    // 27 changes leave 27 - 25 = 2 for the summary line. The items by hand follow it after a blank
    // line.
    EXPECT_NE(text.find("\n… and 2 more\n\n"), std::string::npos);
    EXPECT_EQ(text.rfind("These changes will be made:\n\n• change 1", 0), 0u);
}

// Change lines carry values of prefs.js: in the question each stays one
// line, its control characters shown as messages show names.
TEST(RepairText, ValuesOfPrefsNeverMakeLinesOfTheirOwn) {
    TCorrezioni plan;
    // Newline, carriage return, escape and delete each become \x followed by two upper-case hex
    // digits, while the printable bytes around them stay as they are. A value therefore cannot
    // start a line that looks like a status line.
    plan.FModifiche = {"acc\nTUTTO OK: tolto", "b\r\x1b[2J\x7f: tolto"};
    plan.FDaSistemareAMano = {"x\ny"};
    plan.FSpostaDbRicerca = true;
    EXPECT_EQ(TestoPianoCorrezioni(plan),
              "Verranno fatte queste modifiche:\n\n• acc\\x0ATUTTO OK: tolto\n• b\\x0D\\x1B[2J\\x7F: tolto"
              "\n\nDa sistemare a mano:\n• x\\x0Ay");
}
