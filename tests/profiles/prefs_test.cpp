/*
 * These tests check how preference-file text becomes a store of keys and values. The text is split
 * into lines at LF, CRLF or a lone CR, and only lines of the exact `user_pref("key", value);` form
 * are kept, with their value left as raw text. `TPrefs` decodes that raw text on request: as a
 * JavaScript-escaped string when it is quoted, or as a 32-bit integer. `QuoteJs` and `UnescapeJs`
 * are checked as inverses of each other. `PercorsiAssoluti` lists the string prefs that decode to
 * absolute paths, with their profile-relative twins.
 */
#include "os/file_io.h"
#include "profiles/prefs.h"
#include "support/test_support.h"

#include <clocale>
#include <filesystem>
#include <gtest/gtest.h>

using namespace corvalent;
using namespace corvalent::test;

namespace {

// A store loaded from the given prefs.js text.
TPrefs Load(const TempDir& dir, std::string_view text) {
    // Every call in one test writes the same prefs.js, so each load replaces the file the last one
    // read; the symlink check below relies on that file still holding the last text.
    WriteBytes(dir / "prefs.js", text);
    TPrefs p;
    // EXPECT rather than ASSERT, so a failed load still returns the store and the test goes on to
    // its other checks.
    EXPECT_TRUE(p.LoadFromFile(dir / "prefs.js"));
    return p;
}

// The empty default prefix matches every key, so `Keys(p)` lists the whole store.
std::vector<std::string> Keys(const TPrefs& p, std::string_view prefix = "") {
    std::vector<std::string> k;
    p.KeysWithPrefix(prefix, k);
    return k;
}

}  // namespace

TEST(ParsePrefLine, Table) {
    struct Case {
        std::string line;
        bool ok;
        std::string key, raw;
    };
    // The key ends at the first `", ` and the raw value runs up to the last `);`. That is why `x",
    // y", 1` gives key `x`, and `1););` gives raw `1);`. Whitespace and control bytes around the
    // line are trimmed, but the value keeps its own inner spaces. The separator needs its space,
    // and nothing may follow the closing `);`, not even a comment or a second `;`.
    const std::vector<Case> cases = {
        {"user_pref(\"a\", 1);", true, "a", "1"},
        {"  \tuser_pref(\"a\", 1);\t  ", true, "a", "1"},
        {"user_pref(\"a\", 1);\x01\x1f", true, "a", "1"},
        {"user_pref(\"a\",1);", false, "", ""},
        {"user_pref(\"a\", 1); // comment", false, "", ""},
        {"user_pref(\"a\",  1);", true, "a", " 1"},
        {"user_pref(\"a\", 1 );", true, "a", "1 "},
        {"user_pref(\"a\", \"x, y\");", true, "a", "\"x, y\""},
        {"user_pref(\"x\", y\", 1);", true, "x", "y\", 1"},
        {"user_pref(\"\", 1);", true, "", "1"},
        {"user_pref(\"a\", );", true, "a", ""},
        {"user_pref(\"a\\\"b\", 1);", true, "a\\\"b", "1"},
        {"User_pref(\"a\", 1);", false, "", ""},
        {"user_pref (\"a\", 1);", false, "", ""},
        {"pref(\"a\", 1);", false, "", ""},
        {"user_pref(\"a\", 1)", false, "", ""},
        {"user_pref(\"a\", 1););", true, "a", "1);"},
        {"user_pref(\"a\", 1);;", false, "", ""},
        {"user_pref(\");", false, "", ""},
        {"user_pref(\"", false, "", ""},
        {"// user_pref(\"a\", 1);", false, "", ""},
        {"", false, "", ""},
        {"user_pref(\"caf\xC3\xA9\", \"\xE2\x82\xAC\");", true, "caf\xC3\xA9", "\"\xE2\x82\xAC\""},
    };
    for (const auto& c : cases) {
        // Both outputs start as "stale", so the empty expectations show that a failed parse clears
        // them instead of leaving them as they were.
        std::string key = "stale", raw = "stale";
        EXPECT_EQ(ParsePrefLine(c.line, key, raw), c.ok) << c.line;
        EXPECT_EQ(key, c.key) << c.line;
        EXPECT_EQ(raw, c.raw) << c.line;
    }
}

TEST(SplitPrefsLines, EveryKindOfLineEnd) {
    using V = std::vector<std::string>;
    // Empty text gives no lines, and a final line end adds no empty line. A blank line before it
    // does add one, as "a\n\n" shows.
    EXPECT_EQ(SplitPrefsLines(""), V{});
    EXPECT_EQ(SplitPrefsLines("a"), V{"a"});
    EXPECT_EQ(SplitPrefsLines("a\n"), V{"a"});
    EXPECT_EQ(SplitPrefsLines("a\n\n"), (V{"a", ""}));
    EXPECT_EQ(SplitPrefsLines("a\r\nb\rc\nd"), (V{"a", "b", "c", "d"}));
    // "\n\r" is two line ends, an LF and then a lone CR, so an empty line sits between them.
    // "\r\n" is a single line end.
    EXPECT_EQ(SplitPrefsLines("a\n\rb"), (V{"a", "", "b"}));
    EXPECT_EQ(SplitPrefsLines("\r\n"), V{""});
}

TEST(UnescapeJs, Table) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"a\\nb\\rc\\td", "a\nb\rc\td"},
        {"caf\\u00e9", "caf\xC3\xA9"},
        {"caf\\u00E9", "caf\xC3\xA9"},
        {"\\u0041", "A"},
        {"\\u07ff", "\xDF\xBF"},
        {"\\u0800", "\xE0\xA0\x80"},
        {"\\u20AC", "\xE2\x82\xAC"},
        {"\\uFFFF", "\xEF\xBF\xBF"},
        {std::string("\\u0000x"), std::string("\0x", 2)},
        // A surrogate pair is one character outside the BMP.
        {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
        {"\\uD83D\\uDE00!", "\xF0\x9F\x98\x80!"},
        {"\\udbff\\udfff", "\xF4\x8F\xBF\xBF"},
        // The edges of the surrogate range: the first and last pair, the
        // characters just outside it, and lone edges.
        {"\\ud800\\udc00", "\xF0\x90\x80\x80"},
        {"\\uD800\\uDFFF", "\xF0\x90\x8F\xBF"},
        {"\\udbff\\udc00", "\xF4\x8F\xB0\x80"},
        {"\\ud7ff", "\xED\x9F\xBF"},
        {"\\ue000", "\xEE\x80\x80"},
        {"a\\ud800b", "ab"},
        {"a\\uDFFFb", "ab"},
        {"\\udc00\\ud800", ""},
        {"\\ud800\\ue000", "\xEE\x80\x80"},
        // Lone or misordered surrogates give nothing.
        {"a\\ud83db", "ab"},
        {"a\\ude00b", "ab"},
        {"\\ude00\\ud83d", ""},
        {"\\ud83d", ""},
        {"\\ud83d\\u0041", "A"},
        {"\\ud83d\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
        {"\\ud83d\\\\ude00", "\\ude00"},
        {"\\ud83d\\ude0", "ude0"},
        // A \u without four hex digits keeps the u.
        {"\\u12", "u12"},
        {"\\uZZZZ", "uZZZZ"},
        {"\\u12G4", "u12G4"},
        {"\\u", "u"},
        {"x\\q", "xq"},
        {"\\\"", "\""},
        {"\\\\", "\\"},
        {"\\\\n", "\\n"},
        {"ab\\", "ab\\"},
        {"\\", "\\"},
        {"\xC3\xA9\xFF", "\xC3\xA9\xFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(UnescapeJs(c.in), c.out) << c.in;
}

TEST(QuoteJs, EscapesOnlyTheFiveAndRoundTrips) {
    // Only tab, LF, CR, double quote and backslash are escaped. Other control bytes, DEL and high
    // bytes go out raw.
    EXPECT_EQ(QuoteJs("a\tb\"c\\d"), "\"a\\tb\\\"c\\\\d\"");
    EXPECT_EQ(QuoteJs("\n\r"), "\"\\n\\r\"");
    EXPECT_EQ(QuoteJs(""), "\"\"");
    EXPECT_EQ(QuoteJs("\x01\x1f\x7f\xC3\xA9\xFF"), "\"\x01\x1f\x7f\xC3\xA9\xFF\"");
    EXPECT_EQ(QuoteJs("\\u0041"), "\"\\\\u0041\"");

    // The surrounding quotes are stripped before decoding, so the check is that `UnescapeJs`
    // undoes `QuoteJs` exactly.
    auto roundTrip = [](const std::string& s) {
        std::string q = QuoteJs(s);
        ASSERT_GE(q.size(), 2u);
        ASSERT_EQ(q.front(), '"');
        ASSERT_EQ(q.back(), '"');
        EXPECT_EQ(UnescapeJs(std::string_view(q).substr(1, q.size() - 2)), s);
    };
    // Every byte, and every pair of bytes (so every byte after a backslash).
    for (int a = 0; a < 256; ++a) {
        roundTrip(std::string(1, static_cast<char>(a)));
        // Together with the single bytes, this is 256 + 65,536 inputs. Each pair puts every byte
        // after every other one, backslash included.
        for (int b = 0; b < 256; ++b) roundTrip(std::string{static_cast<char>(a), static_cast<char>(b)});
    }
    for (const char* s : {"\\ud83d\\ude00", "C:\\Users\\x\\", "\\u00e9\\n", "\"\"", "end\\"}) roundTrip(s);
}

TEST(TPrefs, GetStringTable) {
    TempDir dir;
    struct Case {
        std::string raw, value;
    };
    // A raw value is decoded only when it is at least two bytes and starts and ends with a quote.
    // A lone `"` or a quoted value with a space outside the quotes comes back raw. Non-string
    // values like `42` or `true` come back as their text.
    const std::vector<Case> cases = {
        {"\"caf\\u00e9\"", "caf\xC3\xA9"},
        {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
        {"\"x\\q\"", "xq"},
        {"\"\\u12\"", "u12"},
        {"\"\"", ""},
        {"\"", "\""},
        {"42", "42"},
        {"true", "true"},
        {"\"a\" ", "\"a\" "},
        {" \"a\"", " \"a\""},
        {"\"a\\\"b\"", "a\"b"},
        {"\"C:\\\\Mail\\\\\"", "C:\\Mail\\"},
    };
    std::string text;
    // The key for case i is "k" followed by i, so each case finds its own line again below.
    for (std::size_t i = 0; i < cases.size(); ++i)
        text += "user_pref(\"k" + std::to_string(i) + "\", " + cases[i].raw + ");\n";
    TPrefs p = Load(dir, text);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string key = "k" + std::to_string(i), raw;
        EXPECT_EQ(p.GetString(key, "default"), cases[i].value) << cases[i].raw;
        EXPECT_TRUE(p.GetRaw(key, raw));
        EXPECT_EQ(raw, cases[i].raw);
    }
    // A missing key makes `GetRaw` return false and clear its output, which was "stale".
    std::string raw = "stale";
    EXPECT_FALSE(p.GetRaw("absent", raw));
    EXPECT_EQ(raw, "");
    EXPECT_EQ(p.GetString("absent", "default"), "default");
    EXPECT_FALSE(p.Has("absent"));
    EXPECT_TRUE(p.Has("k0"));
}

TEST(TPrefs, GetIntTable) {
    TempDir dir;
    struct Case {
        std::string raw;
        std::int32_t value;
    };
    // Only plain decimal text in the int32 range parses. Values out of range, quoted, hex,
    // fractional or with a suffix, and a lone "-", all give the fallback -7. The minimum is
    // written as -2147483647 - 1 because the literal 2147483648 does not fit in an int.
    const std::vector<Case> cases = {
        {"42", 42},          {"-3", -3},          {"0", 0},
        {"2147483647", 2147483647},               {"-2147483648", -2147483647 - 1},
        {"2147483648", -7},  {"-2147483649", -7}, {"99999999999999999999", -7},
        {"\"42\"", -7},      {"true", -7},        {"", -7},
        {"4.2", -7},         {"0x1F", -7},        {"42abc", -7},
        {"-", -7},
    };
    std::string text;
    for (std::size_t i = 0; i < cases.size(); ++i)
        text += "user_pref(\"k" + std::to_string(i) + "\", " + cases[i].raw + ");\n";
    TPrefs p = Load(dir, text);
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(p.GetInt("k" + std::to_string(i), -7), cases[i].value) << cases[i].raw;
    EXPECT_EQ(p.GetInt("absent", 5), 5);
}

TEST(TPrefs, LoadReadsEveryLineEndAndTheLastValueWins) {
    using namespace std::string_literals;
    TempDir dir;
    // Lone CR, CRLF and LF are all mixed in. The `d` line has a trailing comment, the `e` line
    // uses `pref(`, one line is binary junk, and the `f` line has no closing `);`; all four are
    // rejected. `a` is set twice, and 10 wins.
    const std::string text =
        "// Mozilla User Preferences\r\n"
        "\r\n"
        "user_pref(\"a\", 1);\r\n"
        "user_pref(\"b\", \"x\");\r"
        "user_pref(\"c\", true);\n"
        "user_pref(\"d\", 2); // not a pref line\n"
        "pref(\"e\", 3);\n"
        "garbage \x00\xff\x01 more\n"
        "user_pref(\"a\", 10);\r\n"
        "user_pref(\"f\", \"no end"s;
    TPrefs p = Load(dir, text);
    EXPECT_EQ(Keys(p), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(p.GetInt("a", 0), 10);
    EXPECT_EQ(p.GetString("b", ""), "x");
    EXPECT_EQ(p.GetString("c", ""), "true");

    // The same prefs with LF, CRLF or lone CR line ends read alike.
    const std::string body = "user_pref(\"x\", 1);#user_pref(\"y\", \"two\");#user_pref(\"x\", 3);#";
    for (const std::string eol : {"\n", "\r\n", "\r"}) {
        std::string t = body;
        for (std::size_t pos; (pos = t.find('#')) != std::string::npos;) t.replace(pos, 1, eol);
        TPrefs q = Load(dir, t);
        EXPECT_EQ(Keys(q), (std::vector<std::string>{"x", "y"}));
        EXPECT_EQ(q.GetInt("x", 0), 3);
        EXPECT_EQ(q.GetString("y", ""), "two");
    }
}

TEST(TPrefs, LoadStartsEmptyAndTellsMissingFromUnreadable) {
    TempDir dir;
    TPrefs p = Load(dir, "user_pref(\"old\", 1);\n");
    EXPECT_TRUE(p.Has("old"));

    // Missing, and a dangling link: false, empty store.
    EXPECT_FALSE(p.LoadFromFile(dir / "missing.js"));
    EXPECT_EQ(p.Count(), 0u);
    std::filesystem::create_symlink(dir / "nowhere.js", dir / "dangling.js");
    // The store is refilled first, so a count of zero proves the dangling link emptied it.
    p = Load(dir, "user_pref(\"old\", 1);\n");
    EXPECT_FALSE(p.LoadFromFile(dir / "dangling.js"));
    EXPECT_EQ(p.Count(), 0u);

    // A link to a real file is followed.
    std::filesystem::create_symlink(dir / "prefs.js", dir / "link.js");
    // link.js points at the prefs.js that Load wrote at 259, which still holds "old".
    EXPECT_TRUE(p.LoadFromFile(dir / "link.js"));
    EXPECT_TRUE(p.Has("old"));

    // Exists but cannot be read: raises, store empty.
    MakeUnreadable(dir / "unreadable.js");
    // A file that exists but cannot be read raises `EErroreFile`, unlike a missing file, which
    // only returns false.
    EXPECT_THROW(p.LoadFromFile(dir / "unreadable.js"), EErroreFile);
    EXPECT_EQ(p.Count(), 0u);
    p = Load(dir, "user_pref(\"old\", 1);\n");
    MakeDir(dir / "folder.js");
    EXPECT_THROW(p.LoadFromFile(dir / "folder.js"), EErroreFile);
    EXPECT_EQ(p.Count(), 0u);

    // An empty file, and one with binary content, load as an empty store.
    EXPECT_EQ(Load(dir, "").Count(), 0u);
    // No line of the binary text is a pref line, yet loading it succeeds, since Load checks for
    // true.
    EXPECT_EQ(Load(dir, std::string("\x00\xff\xfe\r\r\n\x1b", 7)).Count(), 0u);
}

TEST(TPrefs, KeysWithPrefixIsExactAndInByteOrderUnderC) {
    TempDir dir;
    TPrefs p = Load(dir,
                    "user_pref(\"mail.server.b\", 1);\n"
                    "user_pref(\"Mail.server.a\", 1);\n"
                    "user_pref(\"mail.server.a\", 1);\n"
                    "user_pref(\"mail.serverX\", 1);\n"
                    "user_pref(\"mail.server.\", 1);\n"
                    "user_pref(\"mail.smtpserver.smtp2.hostname\", 1);\n"
                    "user_pref(\"mail.smtpserver.smtp10.hostname\", 1);\n");
    std::vector<std::string> list = {"stale"};
    p.KeysWithPrefix("mail.server.", list);
    // The match is an exact byte prefix: `Mail.` and `mail.serverX` are left out, and a key equal
    // to the prefix counts. The list that held "stale" is replaced, not appended to.
    EXPECT_EQ(list, (std::vector<std::string>{"mail.server.", "mail.server.a", "mail.server.b"}));
    // Byte order, not number order: "smtp10" comes before "smtp2" because '1' is less than '2'.
    EXPECT_EQ(Keys(p, "mail.smtpserver."),
              (std::vector<std::string>{"mail.smtpserver.smtp10.hostname", "mail.smtpserver.smtp2.hostname"}));
    // Under the C locale, uppercase 'M' sorts before every lowercase key.
    EXPECT_EQ(Keys(p),
              (std::vector<std::string>{"Mail.server.a", "mail.server.", "mail.server.a", "mail.server.b",
                                        "mail.serverX", "mail.smtpserver.smtp10.hostname",
                                        "mail.smtpserver.smtp2.hostname"}));
    EXPECT_TRUE(Keys(p, "nothing").empty());
}

TEST(TPrefs, KeysThatDifferAfterANulByteStayApart) {
    TempDir dir;
    using namespace std::string_literals;
    // The `s` literal keeps the embedded NUL bytes, so three separate keys reach the loader.
    const std::string text = "user_pref(\"a\0b\", 1);\nuser_pref(\"a\0c\", 2);\nuser_pref(\"a\", 3);\n"s;
    TPrefs p = Load(dir, text);
    // Three keys, not one, show that keys are compared over their full length and not cut at the
    // NUL.
    EXPECT_EQ(p.Count(), 3u);
    EXPECT_EQ(p.GetInt(std::string("a\0b", 3), 0), 1);
    EXPECT_EQ(p.GetInt(std::string("a\0c", 3), 0), 2);
    EXPECT_EQ(p.GetInt("a", 0), 3);
}

// The order follows the locale's collation, not the bytes: an Italian
// locale sorts letters ignoring their case first.
TEST(TPrefs, KeyOrderFollowsTheLocaleCollation) {
    const auto italian = ItalianLocale();
    ASSERT_TRUE(italian) << "no Italian locale, and localedef could not build one";
    // The current collation name is copied into a std::string, because the next setlocale call may
    // overwrite the buffer it returns.
    std::string old = std::setlocale(LC_COLLATE, nullptr);
    const char* found = std::setlocale(LC_COLLATE, italian->c_str());
    ASSERT_NE(found, nullptr);
    TempDir dir;
    TPrefs p = Load(dir, "user_pref(\"B\", 1);\nuser_pref(\"a\", 2);\nuser_pref(\"c\", 3);\n");
    auto keys = Keys(p);
    const int b = p.GetInt("B", 0);
    // The collation is restored right after the reads and before any check, so later code runs
    // under the previous collation.
    std::setlocale(LC_COLLATE, old.c_str());
    // The Italian order ignores case first, giving a, B, c; byte order would put B first.
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "B", "c"})) << found;
    EXPECT_EQ(b, 1);
}

// Only strings that decode to an absolute path count, and a twin counts only
// when it is "[ProfD]" + a path: what both the copy's rewrite and the
// restore's search for the old folder rely on.
TEST(PercorsiAssoluti, StringPathsWithTheirProfileTwins) {
    TempDir dir;
    const TPrefs p = Load(dir,
                          "user_pref(\"a.dir\", \"/old/p/ImapMail/x\");\n"
                          "user_pref(\"a.dir-rel\", \"[ProfD]ImapMail/x\");\n"
                          "user_pref(\"b.dir\", \"/old/p/Mail\");\n"
                          "user_pref(\"b.dir-rel\", \"[ProfX]Mail\");\n"
                          "user_pref(\"c.root\", \"/\");\n"
                          "user_pref(\"d.dir\", \"\\u002Fescaped\\\\x\");\n"
                          "user_pref(\"d.dir-rel\", \"[ProfD]\");\n"
                          "user_pref(\"e.rel\", \"ImapMail/x\");\n"
                          "user_pref(\"f.num\", 12);\n"
                          "user_pref(\"g.open\", \"/no-closing-quote);\n"
                          "user_pref(\"h.empty\", \"\");\n"
                          "user_pref(\"i.bare\", /bare/);\n");
    struct Expected {
        std::string key, value;
        std::optional<std::string> inProfile;
    };
    const std::vector<Expected> expected = {
        {"a.dir", "/old/p/ImapMail/x", "ImapMail/x"},
        {"b.dir", "/old/p/Mail", std::nullopt},
        {"c.root", "/", std::nullopt},
        {"d.dir", "/escaped\\x", ""},
    };
    const auto found = PercorsiAssoluti(p);
    // ASSERT stops the test here on a size mismatch, so the loop never indexes past either vector.
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(expected[i].key);
        EXPECT_EQ(found[i].FChiave, expected[i].key);
        EXPECT_EQ(found[i].FValore, expected[i].value);
        EXPECT_EQ(found[i].FNelProfilo, expected[i].inProfile);
    }
}

// A twin names a place inside the profile once "." and ".." are resolved by
// their text; one whose ".." climbs above the profile folder names a place
// outside it, wherever the profile lies, and is no twin.
TEST(PercorsiAssoluti, ATwinIsOneOnlyWhileItStaysInsideTheProfile) {
    struct Case {
        const char* twin;
        std::optional<std::string> inProfile;
    };
    // "." and repeated slashes are removed and a trailing slash is dropped. "Mail/.." resolves to
    // "", the profile folder itself. Any ".." that climbs out of the profile gives no twin, even
    // if the path later comes back down. "..." and "..x" are ordinary names.
    const Case cases[] = {
        {"[ProfD]ImapMail/x", "ImapMail/x"},
        {"[ProfD]../../x", std::nullopt},
        {"[ProfD]../other.default/ImapMail", std::nullopt},
        {"[ProfD]Mail/../../x", std::nullopt},
        {"[ProfD]..", std::nullopt},
        {"[ProfD]Mail/../ImapMail/x", "ImapMail/x"},
        {"[ProfD]./Mail//Local Folders/", "Mail/Local Folders"},
        {"[ProfD]Mail/..", ""},
        {"[ProfD]/", ""},
        {"[ProfD]...", "..."},
        {"[ProfD]Mail/..x/y..", "Mail/..x/y.."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.twin);
        // Each case gets a fresh folder and a prefs file holding only that one pair.
        TempDir dir;
        const TPrefs p = Load(dir, "user_pref(\"a.dir\", \"/old/p/x\");\nuser_pref(\"a.dir-rel\", \"" +
                                       std::string(c.twin) + "\");\n");
        const auto found = PercorsiAssoluti(p);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].FNelProfilo, c.inProfile);
    }
}
