/*
 * Tests how profile archives are read. The name checks PercorsoSicuro, NomeVoceValido and
 * CartellaValida are tried on their own. LeggiTestoManifesto parses the manifest text,
 * LeggiArchivio accepts or refuses ZIP archives built in memory or written to a TempDir,
 * NomeProposto cleans profile names, and PianoDaArchivio rebuilds a transfer plan from an archive.
 * Many tests are tables of cases, each run under SCOPED_TRACE so a failure names its row. A
 * successful reading keeps a TLettoreZip in TInfoArchivio::FLettore, and ExtractListed goes back
 * through it to check the bytes of listed entries. The Info-ZIP tests skip themselves when
 * /usr/bin/zip is absent, and one test switches the global language to English and back.
 */
#include "archive/archive_format.h"
#include "archive/archive_reader.h"
#include "archive/zip_test_helpers.h"
#include "language/translate.h"
#include "support/fake_clock.h"
#include "support/test_support.h"
#include "support/zip_support.h"
#include "transfer/plan.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <tuple>
#include <map>

using namespace corvalent;
using namespace corvalent::test;
namespace fs = std::filesystem;

// A name counts as safe only when it is not empty, is relative, holds no backslash and no NUL, and
// has no component that is exactly "." or "..". Empty components such as "a//b" or "Mail/" still
// pass here; NomeVoceValido is the check that refuses them.
TEST(PercorsoSicuro, RefusesNamesThatCouldLeaveTheRestoreFolder) {
    struct Case {
        std::string name;
        bool safe;
    };
    // Dots matter only as a whole component: "..a/b.." and ".hidden/..." pass, while "a/.." and
    // "./a" do not.
    const Case cases[] = {
        {"prefs.js", true},
        {"Mail/Local Folders/Inbox", true},
        {"Mail/Local Folders/Posta è", true},
        {"a//b", true},
        {"Mail/", true},
        {"..a/b..", true},
        {".hidden/...", true},
        {"", false},
        {"/etc/x", false},
        {"../prefs.js", false},
        {"a/../b", false},
        {"a/./b", false},
        {"./a", false},
        {"a/..", false},
        {"..", false},
        {"a\\b", false},
        {"c:x", true},  // ":" is an ordinary character of a file name here
        {"Mail/Re: auguri", true},
        {"Mail/pop.example.com/Inbox/cur/1600000000.1.host:2,S", true},
        {"a\\b:c", false},
        {std::string("a\0b", 3), false},
        {"\"a/..\"/b", true},   // quotes group nothing: no component is ".." here
        {"\"a/../b\"", false},  // but here one is
    };
    for (const Case& c : cases) {
        // The trace prints the raw name, which is enough to tell these rows apart.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PercorsoSicuro(c.name), c.safe);
    }
}

// NomeVoceValido is PercorsoSicuro plus well-formed UTF-8 and no empty component. The rows refuse
// overlong forms, surrogates, code points past U+10FFFF, cut sequences, lone continuation bytes
// and five-byte forms. An overlong "/" is refused because a looser decoder would read
// "a\xC0\xAF..\xC0\xAFx" as "a/../x".
TEST(NomeVoceValido, AddsWellFormedUtf8AndNoEmptyComponent) {
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {"prefs.js", true},
        {"Mail/Local Folders/Posta è", true},
        {"Mail/\xF0\x9F\x93\xAC box", true},  // four bytes
        {"..a/b..", true},
        {"a//b", false},
        {"Mail//Inbox", false},
        {"Mail/", false},
        {"../x", false},
        {"", false},
        {std::string("prefs.js\0", 9), false},
        {"a\xC0\xAF..\xC0\xAFx", false},  // overlong "/": a second way to write "a/../x"
        {"\xE0\x80\xAF", false},          // overlong "/" in three bytes
        {"\xC1\xBF", false},              // overlong ASCII
        {"\xED\xA0\x80", false},          // a surrogate
        {"\xF4\x90\x80\x80", false},      // past U+10FFFF
        {"caf\xE9", false},               // Latin-1
        {"\xE2\x82", false},              // cut short
        {"\x80x", false},                 // a continuation byte alone
        {"\xF8\x88\x80\x80\x80", false},  // five bytes
    };
    for (const Case& c : cases) {
        // These rows hold NUL and bytes that are not UTF-8, so the trace goes through
        // NomeLeggibile rather than printing the raw name.
        SCOPED_TRACE(NomeLeggibile(c.name));
        EXPECT_EQ(NomeVoceValido(c.name), c.valid);
    }
}

// The rows show a folder name as one component of 1 to 255 bytes. It may not be "." or "..", and
// may hold no slash, no backslash, no NUL and no tab or DEL byte. Spaces, inner dots and non-ASCII
// letters are allowed, and the 255 and 256 rows pin the length limit.
TEST(CartellaValida, OnePlainComponent) {
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {"abcd.default-release", true},
        {"profilo", true},
        {"Posta è", true},
        {" spazi ", true},
        {"...", true},
        {std::string(255, 'a'), true},
        {std::string(256, 'a'), false},
        {"", false},
        {".", false},
        {"..", false},
        {"../..", false},
        {"a/b", false},
        {"/x", false},
        {"x/", false},
        {"a\\b", false},
        {std::string("a\0b", 3), false},
        {"a\tb", false},
        {"a\x7f", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(NomeLeggibile(c.name));
        EXPECT_EQ(CartellaValida(c.name), c.valid);
    }
}

namespace {

// The six fields that LeggiTestoManifesto fills, gathered so that one defaulted == compares a
// whole row. The member order has to match Fields() and the brace-initialised expectations.
struct Manifest {
    bool recognised = false;
    std::string program, date, system, profile, folder;
    bool operator==(const Manifest&) const = default;
};

// The printer that gtest uses to show a Manifest when an EXPECT_EQ fails. The profile and folder
// go through NomeLeggibile because rows put control bytes in them.
std::ostream& operator<<(std::ostream& o, const Manifest& m) {
    return o << m.recognised << " [" << m.program << "] [" << m.date << "] [" << m.system << "] ["
             << NomeLeggibile(m.profile) << "] [" << NomeLeggibile(m.folder) << "]";
}

// This aggregate init relies on the member order recognised, program, date, system, profile,
// folder.
Manifest Fields(const TInfoArchivio& info) {
    return {info.FRiconosciuto, info.FProgramma, info.FData, info.FSistema, info.FProfilo, info.FCartella};
}

// The manifest as the export writes it. Later tests search for and replace its substrings
// "File=2", "Byte=30" and the 20-byte "abcd.default-release", and padded() sizes itself from its
// length, so editing this text affects those tests too.
const std::string OurManifest =
    "[Corvalent]\nFormato=1\nProgramma=Corvalent 0.4\nData=2026-12-10 23:05\nSistema=Linux\nProfilo=Posta Casa\n"
    "Cartella=abcd.default-release\nModo=completo\nFile=2\nByte=30\n";

}  // namespace

// What the rows show: keys match regardless of case, and a line ends at \n, \r or \r\n. The first
// line of a key wins even when it is empty or bad, and blanks around "=" stay part of the key or
// value. FRiconosciuto follows the first Formato line: it is true for a nonempty value ("1", or
// "x" in the row "the first line of a key wins") and false when that value is empty or the key is
// missing. A Cartella that fails CartellaValida leaves the default "profilo", and a later good
// Cartella does not replace it.
TEST(LeggiTestoManifesto, KeysIgnoreCaseValuesStayAsWrittenAndCartellaMustBeOnePlainName) {
    // These are the six fields expected from OurManifest.
    const Manifest ours{true, "Corvalent 0.4", "2026-12-10 23:05", "Linux", "Posta Casa", "abcd.default-release"};
    struct Case {
        const char* what;
        std::string text;
        Manifest expected;
    };
    const Case cases[] = {
        {"as the export writes it", OurManifest, ours},
        {"carriage returns alone", "Formato=1\rProfilo=p\rCartella=c\r", {true, "", "", "", "p", "c"}},
        {"carriage return and line feed", "Formato=1\r\nProfilo=p\r\nCartella=c\r\n", {true, "", "", "", "p", "c"}},
        {"no line end at the end", "formato=1\nPROFILO=p", {true, "", "", "", "p", "profilo"}},
        {"blanks around the = belong to key and value",
         "Formato = 1\nProfilo= p \n",
         {false, "", "", "", " p ", "profilo"}},
        {"Formato missing, Profilo present", "[Corvalent]\nProfilo=p\n", {false, "", "", "", "p", "profilo"}},
        {"Formato empty", "Formato=\nData=d\n", {false, "", "d", "", "", "profilo"}},
        {"the first line of a key wins",
         "Profilo=a\nProfilo=b\nformato=x\nFormato=\n",
         {true, "", "", "", "a", "profilo"}},
        {"a value holding =", "Profilo=a=b\n", {false, "", "", "", "a=b", "profilo"}},
        {"lines without =", "Formato\nProfilo\n=x\n", {false, "", "", "", "", "profilo"}},
        {"Cartella empty", "Cartella=\n", {false, "", "", "", "", "profilo"}},
        {"Cartella ../..", "Cartella=../..\n", {false, "", "", "", "", "profilo"}},
        {"Cartella ..", "Cartella=..\n", {false, "", "", "", "", "profilo"}},
        {"Cartella a/b", "Cartella=a/b\n", {false, "", "", "", "", "profilo"}},
        {"Cartella /tmp/x", "Cartella=/tmp/x\n", {false, "", "", "", "", "profilo"}},
        {"Cartella a\\b", "Cartella=a\\b\n", {false, "", "", "", "", "profilo"}},
        {"Cartella with a NUL", std::string("Cartella=a\0/../b\n", 17), {false, "", "", "", "", "profilo"}},
        {"Cartella with a tab", "Cartella=a\tb\n", {false, "", "", "", "", "profilo"}},
        {"Cartella of 256 bytes", "Cartella=" + std::string(256, 'c') + "\n", {false, "", "", "", "", "profilo"}},
        {"a bad first Cartella is not passed over",
         "Cartella=../x\nCartella=good\n",
         {false, "", "", "", "", "profilo"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh info for each row, so no field from an earlier row can satisfy the expectation.
        TInfoArchivio info;
        LeggiTestoManifesto(c.text, info);
        EXPECT_EQ(Fields(info), c.expected);
    }
}

namespace {

// The listed entries in FElenco's own order as name and size pairs; the tests compare them as
// vectors, so the order counts.
std::vector<std::pair<std::string, std::int64_t>> Listed(const TInfoArchivio& info) {
    std::vector<std::pair<std::string, std::int64_t>> v;
    for (std::int32_t i = 0; i < info.FElenco.Conta(); ++i)
        v.emplace_back(info.FElenco.NomeVoce(i), info.FElenco.DimensioneVoce(i));
    return v;
}

// The bytes that the recorded entry of a listed name gives through the open
// archive.
std::string ExtractListed(const TInfoArchivio& info, const std::string& name) {
    // IndiceVoce gives the entry's position in the whole archive, which can differ from its place
    // in the list (see the test with twins), or -1 when the name is not listed.
    const std::int64_t index = info.IndiceVoce(name);
    if (index < 0 || !info.FLettore) throw std::runtime_error("not listed: " + name);
    std::string got;
    // The callback sends the one extracted entry's bytes into the local string. It is cleared
    // again after the extraction so that the shared reader keeps no lambda pointing at `got` once
    // this function returns.
    info.FLettore->OnCreaFlusso = [&](const TVoceZip&) { return Into(got); };
    info.FLettore->EstraiIndici({static_cast<std::uint64_t>(index)});
    info.FLettore->OnCreaFlusso = nullptr;
    return got;
}

// The default content is 19 bytes long, which is why most listings expect {"prefs.js", 19}.
ZipEntry Prefs(const std::string& content = "user_pref(\"a\", 1);\n") { return Deflated("prefs.js", content); }

}  // namespace

// What LeggiArchivio accepts and lists, and what it refuses with which text:
// the cases of a profile archive, and the hostile ones.
TEST(LeggiArchivio, AcceptsProfilesAndRefusesWhatCannotBeRestoredSafely) {
    // The refusal texts are compared in full. `unsafe` is a prefix that each row completes with
    // the name and "): non viene usato.".
    const std::string unsafe = "L'archivio contiene un percorso non sicuro (";
    const std::string unreadable =
        "Archivio non leggibile: test.zip: il file non è un archivio ZIP oppure è danneggiato";
    const std::string noProfile = "L'archivio non contiene un profilo (manca prefs.js nella cartella principale).";
    using Listing = std::vector<std::pair<std::string, std::int64_t>>;
    struct Case {
        const char* what;
        std::string bytes;
        std::string error;        // empty: accepted
        std::string detail{};     // a part the reader's English detail (what()) must hold
        Listing listed{};         // when accepted
        // The default -1 means the expected FTotaleByte is the sum of the listed sizes.
        std::int64_t total = -1;  // when it differs from the listed sizes' sum
    };
    std::vector<Case> cases;
    // `add` builds the ZIP straight away from its entries. The rows pushed directly are those
    // whose bytes are not a plain BuildZip, or whose text depends on a loop variable.
    auto add = [&](const char* what, std::vector<ZipEntry> entries, std::string error, std::string detail = "",
                   Listing listed = {}, std::int64_t total = -1) {
        cases.push_back({what, BuildZip(entries), std::move(error), std::move(detail), std::move(listed), total});
    };

    // The manifest is read but not listed, so only prefs.js with its 19 bytes appears.
    add("prefs.js and the manifest alone", {Stored("corvalent.ini", OurManifest), Prefs()}, "", "", {{"prefs.js", 19}});
    // Folder and link entries are not listed. Files under Mail and ImapMail are listed in archive
    // order: "From a\n" is 7 bytes and "From b\n\n" is 8.
    add("a profile with mail, folders and a link",
        {Prefs(), FolderEntry("Mail/"), Deflated("Mail/Local Folders/Inbox", "From a\n"),
         LinkEntry("lock", "127.0.0.1:+1234"), Deflated("ImapMail/imap.example.com/INBOX", "From b\n\n")},
        "", "", {{"prefs.js", 19}, {"Mail/Local Folders/Inbox", 7}, {"ImapMail/imap.example.com/INBOX", 8}});
    // An unsafe folder entry is passed over, unlike an unsafe file name, which refuses the whole
    // archive.
    add("a folder entry ../ is skipped", {FolderEntry("../"), Prefs()}, "", "", {{"prefs.js", 19}});
    add("links are skipped whatever they are called",
        {LinkEntry("../../etc/cron.d/x", "y"), LinkEntry("/etc/passwd", "z"), Prefs()}, "", "", {{"prefs.js", 19}});
    // The name is listed once with the first entry's size, 5, while FTotaleByte counts both
    // entries: 5 + 9 = 14.
    add("a name twice: listed once with its first size, counted twice",
        {Prefs("12345"), Stored("prefs.js", "123456789")}, "", "", {{"prefs.js", 5}}, 14);
    // prefs.js counts only at the archive's root. Under a top folder it leaves the archive without
    // a profile.
    add("the profile zipped with its top folder",
        {FolderEntry("abcd.default/"), Deflated("abcd.default/prefs.js", "x")}, noProfile);
    add("prefs.js only as a link", {LinkEntry("prefs.js", "/etc/passwd"), Deflated("a", "x")}, noProfile);
    add("no entries at all", {}, noProfile);
    add("a maildir name with its flags after a colon",
        {Prefs(), Deflated("Mail/pop.example.com/Inbox/cur/1600000000.1.host:2,S", "x")}, "", "",
        {{"prefs.js", 19}, {"Mail/pop.example.com/Inbox/cur/1600000000.1.host:2,S", 1}});
    // Any one of these names after a good prefs.js refuses the archive. "Mail//Inbox" passes
    // PercorsoSicuro, so the reader's test of a file name is stricter than that check alone.
    for (const std::string name : {"../prefs.js", "/etc/x", "a\\b", "a/./b", "Mail//Inbox"})
        cases.push_back({"an unsafe name after prefs.js", BuildZip({Prefs(), Deflated(name, "x")}),
                         unsafe + name + "): non viene usato."});
    // The expected text shows the NUL as \x00. The length of 18 keeps the bytes that follow the
    // NUL in the name.
    cases.push_back({"a NUL inside a name", BuildZip({Prefs(), Deflated(std::string("Mail/x\0/../../../y", 18), "x")}),
                     unsafe + "Mail/x\\x00/../../../y): non viene usato."});
    // Non-UTF-8 bytes appear in the error text as \xC0 style escapes rather than raw.
    cases.push_back({"an overlong /", BuildZip({Prefs(), Deflated("Mail\xC0\xAF..\xC0\xAF..\xC0\xAFx", "x")}),
                     unsafe + "Mail\\xC0\\xAF..\\xC0\\xAF..\\xC0\\xAFx): non viene usato."});
    cases.push_back({"a name that is not UTF-8", BuildZip({Prefs(), Deflated("caf\xE9", "x")}),
                     unsafe + "caf\\xE9): non viene usato."});
    // The manifest's name is checked like any other: a name that only starts with "corvalent.ini"
    // is refused.
    cases.push_back({"an unsafe manifest name", BuildZip({Stored("corvalent.ini/..", "x"), Prefs()}),
                     unsafe + "corvalent.ini/..): non viene usato."});
    {
        ZipEntry e = Deflated("Mail/Inbox", "secret");
        // Bit 0 of the ZIP general purpose flags marks an entry as encrypted. Such an entry
        // refuses the archive and is named in the message, even when it is the manifest.
        e.flags |= 1;
        add("an encrypted file", {Prefs(), e},
            "L'archivio contiene un file cifrato (Mail/Inbox): non si può ripristinare.");
        ZipEntry m = Stored("corvalent.ini", OurManifest);
        m.flags |= 1;
        add("an encrypted manifest", {m, Prefs()},
            "L'archivio contiene un file cifrato (corvalent.ini): non si può ripristinare.");
    }
    {
        ZipEntry e = Deflated("Mail/Inbox", "x");
        // The message names both the entry and its method number.
        e.method = 9;  // Deflate64
        add("an unsupported method", {Prefs(), e},
            "L'archivio contiene un file compresso con un metodo non supportato (Mail/Inbox, metodo 9): non si può "
            "ripristinare.");
    }
    {
        // Only the central directory's name counts.
        ZipEntry fake = Deflated("x", "x");
        // The extra field is built as its id, its length, a version byte, the CRC-32 of the header
        // name "x" and a replacement name. The reader does not take the name from it, so the entry
        // stays "x" and the archive has no profile.
        fake.centralExtra = Bytes().u16(0x7075).u16(1 + 4 + 8).u8(1).u32(BitwiseCrc("x")).raw("prefs.js").str();
        add("a Unicode Path field does not make prefs.js", {fake}, noProfile);
        ZipEntry p = Prefs();
        p.centralExtra = Bytes().u16(0x7075).u16(1 + 4 + 9).u8(1).u32(BitwiseCrc("prefs.js")).raw("../../x.js").str();
        // The same field with an unsafe name on prefs.js neither renames the entry nor refuses the
        // archive.
        add("nor a way out", {p}, "", "", {{"prefs.js", 19}});
    }
    {
        ZipEntry twin = Prefs();
        // The second central record points at entry 0's local header. The reader's English detail
        // says "overlap", and LeggiArchivio reports it only as unreadable.
        twin.sharesHeaderOf = 0;
        add("two entries for one local header", {Prefs(), twin}, unreadable, "overlap");
        ZipEntry a = Prefs();
        // The central and local names differ. The message names the central "prefs.js", and the
        // reader's detail quotes the local one.
        a.localName = "prefs.jsx";
        add("another name in the local header", {a},
            "Archivio non leggibile: test.zip: il file prefs.js dentro l'archivio è danneggiato",
            "is named \"prefs.jsx\"");
        ZipEntry big = Deflated("Mail/Inbox", "x");
        big.zip64 = true;
        // With zip64, a declared size of all ones is refused as an overflow rather than taken as a
        // size.
        big.size = ~std::uint64_t{0};
        add("a size of 2^64-1", {Prefs(), big}, unreadable, "overflow 64 bits");
    }
    {
        const std::string whole = BuildZip({Prefs(), Deflated("Mail/Inbox", MailLikeText(3000))});
        // Cutting the last 40 bytes removes the end of the archive, where a ZIP reader looks for
        // its directory.
        cases.push_back({"a truncated archive", whole.substr(0, whole.size() - 40), unreadable});
        cases.push_back({"a file that is no ZIP archive", "user_pref(\"a\", 1);\n", unreadable});
        cases.push_back({"an empty file", "", unreadable});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TInfoArchivio info;
        // The error starts as "left over" so that the success branch can check it comes back empty
        // and not untouched.
        std::string error = "left over";
        const bool ok = LeggiArchivio(SorgenteDaMemoria(c.bytes), "test.zip", info, error);
        if (c.error.empty()) {
            ASSERT_TRUE(ok) << error;
            EXPECT_EQ(error, "");
            EXPECT_EQ(Listed(info), c.listed);
            std::int64_t sum = 0;
            for (const auto& l : c.listed) sum += l.second;
            EXPECT_EQ(info.FTotaleByte, c.total >= 0 ? c.total : sum);
            // An accepted archive keeps its reader so that files can be extracted later without
            // reopening the archive.
            EXPECT_TRUE(info.FLettore);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, c.error);
            EXPECT_FALSE(info.FLettore) << "a refused archive is not kept";
            // LeggiArchivio turns the reader's exception into its own text. To check the English
            // detail, the reader is built directly on the same bytes, and its constructor must
            // throw EErroreZip.
            if (!c.detail.empty()) {
                try {
                    TLettoreZip lettore(SorgenteDaMemoria(c.bytes), "test.zip");
                    ADD_FAILURE() << "the reader took it";
                } catch (const EErroreZip& e) {
                    EXPECT_NE(std::string(e.what()).find(c.detail), std::string::npos) << e.what();
                }
            }
        }
    }
}

namespace {

// A control character in a name: a C0 byte, DEL, or U+0080 to U+009F in
// UTF-8 (0xC2 followed by 0x80 to 0x9F).
bool HoldsAControlCharacter(const std::string& s) {
    // This is the test's own reference for what a control character is, checked against
    // NomeProposto's output. A 0xC2 at the end, or followed by a byte outside 0x80 to 0x9F, is not
    // counted.
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(s[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

// The info has only FProfilo set, so the name that NomeProposto builds can come only from that
// field.
std::string Proposed(const std::string& profilo) {
    TInfoArchivio info;
    info.FProfilo = profilo;
    return NomeProposto(info);
}

}  // namespace

// Removing a control byte can bring a 0xC2 next to a byte from 0x80 to 0x9F and so form a new C1
// control. The rows show that such joined pairs are removed as well, that bytes which are not
// UTF-8 stay, and that "Corvalent" is given when nothing is left.
TEST(NomeProposto, LeavesNoControlCharacterEvenWhereTakingOneOutJoinsOthers) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"Posta Casa", "Posta Casa"},
        {"Posta \xC3\xA8 \xF0\x9F\x98\x80", "Posta \xC3\xA8 \xF0\x9F\x98\x80"},
        {"A\x01" "B\x7F\xC2\x85" "C\t" + std::string(1, '\0') + "D", "ABCD"},
        {"Posta\xC2\x90" "Casa", "PostaCasa"},                 // U+0090
        {"Posta\xC2\x01\x90" "Casa", "PostaCasa"},             // joined once the C0 byte is out
        {"Posta\xC2\x7F\x9F" "Casa", "PostaCasa"},             // once DEL is out
        {"Posta\xC2\xC2\x90\x90" "Casa", "PostaCasa"},         // once the inner C1 is out
        {"\xC2\xC2\x01\x85\x01\x80", "Corvalent"},
        {"\xC2\xA0" "a\xC3\x85" "b\xE2\x80\x8B", "\xC2\xA0" "a\xC3\x85" "b\xE2\x80\x8B"},  // not controls
        {"caf\xE9 \x90", "caf\xE9 \x90"},  // bytes that are not UTF-8 form no character
        {"\x01\x02", "Corvalent"},
        {"", "Corvalent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.in));
        EXPECT_EQ(Proposed(c.in), c.out);
    }

    // Names made of the bytes that matter here, in any order: the result
    // holds no control character, is the input with bytes taken out, and is
    // the input itself when that held none.
    const unsigned char bytes[] = {0x00, 0x01, 0x09, 0x1F, 0x7F, 0xC2, 0xC2, 0xC3, 0x80,
                                   0x85, 0x90, 0x9F, 0xA0, 0xE2, 'a', ' '};
    // A fixed seed makes every run draw the same 20000 names, so a failure can be repeated.
    std::mt19937 rng(20260305);
    for (int round = 0; round < 20000; ++round) {
        std::string in;
        // Each name is 0 to 23 bytes long.
        for (std::size_t n = rng() % 24; n > 0; --n) in += static_cast<char>(bytes[rng() % sizeof bytes]);
        SCOPED_TRACE(::testing::PrintToString(in));
        const std::string out = Proposed(in);
        ASSERT_FALSE(HoldsAControlCharacter(out));
        // Unless the fallback was given, a greedy walk checks that the output is a subsequence of
        // the input. `at` advances on each matching input byte and must reach the output's end. No
        // input drawn from these bytes can spell "Corvalent", so skipping that value hides no
        // case.
        if (out != "Corvalent") {
            ASSERT_FALSE(out.empty());
            std::size_t at = 0;
            for (char c : in)
                if (at < out.size() && out[at] == c) ++at;
            ASSERT_EQ(at, out.size()) << "only bytes taken out";
        }
        // A name with no control character comes back unchanged, except that an empty one becomes
        // "Corvalent".
        if (!HoldsAControlCharacter(in)) {
            ASSERT_EQ(out, in.empty() ? "Corvalent" : in);
        }
    }
}

// For a name held by several entries, the listing and IndiceVoce use the first regular file, here
// archive entries 2 and 3. A link or folder of the same name that comes earlier does not count.
// FTotaleByte counts every regular file of the name: 5 + 10 + 14.
TEST(LeggiArchivio, EachNameHasOneEntryToExtractTheFirstRegularFile) {
    ZipEntry linkTwin = LinkEntry("prefs.js", "/etc/passwd");
    ZipEntry folderTwin = Stored("Mail/Inbox", "");
    // This entry is a folder only through the MS-DOS attribute 0x10, since its name has no
    // trailing "/".
    folderTwin.attributes = 0x10;  // an MS-DOS folder, without a final "/"
    const std::string bytes =
        BuildZip({linkTwin, folderTwin, Stored("Mail/Inbox", "first"), Stored("prefs.js", "real prefs"),
                  Stored("Mail/Inbox", "second, longer"), LinkEntry("Mail/Inbox", "/etc/shadow")});
    TInfoArchivio info;
    std::string error;
    ASSERT_TRUE(LeggiArchivio(SorgenteDaMemoria(bytes), "test.zip", info, error)) << error;
    EXPECT_EQ(Listed(info), (std::vector<std::pair<std::string, std::int64_t>>{{"Mail/Inbox", 5}, {"prefs.js", 10}}));
    EXPECT_EQ(info.FTotaleByte, 5 + 10 + 14);
    EXPECT_EQ(info.IndiceVoce("Mail/Inbox"), 2);
    EXPECT_EQ(info.IndiceVoce("prefs.js"), 3);
    EXPECT_EQ(info.IndiceVoce("missing"), -1);
    EXPECT_EQ(ExtractListed(info, "Mail/Inbox"), "first");
    EXPECT_EQ(ExtractListed(info, "prefs.js"), "real prefs");
}

// Archives of other ZIP tools hold folder entries: those whose name passes
// the test of a file's are noted with their bits and time, each path once;
// the others are skipped and refuse nothing.
TEST(LeggiArchivio, FolderEntriesAreNotedWhenTheirNamesPassTheTestOfAFile) {
    // System 3 puts the Unix mode in the high 16 bits of the external attributes together with
    // 0x10, while other systems get 0x10 alone. The extra field carries the time that the
    // expectation later reads back as FModifica.tv_sec.
    auto Folder = [](const std::string& name, std::uint32_t mode, std::uint32_t time, std::uint8_t system = 3) {
        ZipEntry e = FolderEntry(name);
        e.system = system;
        e.attributes = system == 3 ? (mode << 16) | 0x10 : 0x10;
        e.centralExtra = Bytes().u16(0x5455).u16(5).u8(1).u32(time).str();
        return e;
    };
    ZipEntry unixNoSlash = Folder("Mail/d", 040711, 1500000004);
    // Only the Unix type bits mark this entry as a folder: there is no 0x10 and no trailing "/".
    unixNoSlash.attributes = 040711u << 16;  // a folder by its Unix type alone
    // Expected results: 042750 gives 0750; 040500 gives 0700 because owner read, write and enter
    // are always added; the MS-DOS folder gets 0700. The second "Mail/a/" leaves the first one's
    // mode and time in place. The link entry is not noted as a folder.
    std::vector<ZipEntry> entries = {
        Folder("Mail/", 040755, 1500000000),
        Folder("Mail/a/", 042750, 1500000001),  // the set-group-id bit is dropped
        Folder("Mail/b/", 040500, 1500000002),  // the owner may always write and enter
        Folder("Mail/c/", 0, 1500000003, 0),    // made on MS-DOS
        unixNoSlash,
        Folder("Mail/a/", 040700, 1600000000),  // a second entry of a path
        Folder("Mail/e:2,S/", 040700, 1500000005),
        LinkEntry("Mail/link/", "/etc"),
        Prefs(),
    };
    // Each of these names would fail as a file name, so these folder entries are skipped without
    // refusing the archive.
    const std::vector<std::string> bad = {"../",      "/",        "/abs/",     "Mail/../x/",     "./",
                                          "Mail/./x/", "a\\b/",    "Mail//x/",  "Mail/x//",
                                          "caf\xE9/",  "Mail\xC0\xAFx/", std::string("a\0b/", 4)};
    for (const std::string& name : bad)
        entries.push_back(Folder(name, 040755, 1700000000));
    TInfoArchivio info;
    std::string error;
    ASSERT_TRUE(LeggiArchivio(SorgenteDaMemoria(BuildZip(entries)), "test.zip", info, error)) << error;
    EXPECT_EQ(Listed(info), (std::vector<std::pair<std::string, std::int64_t>>{{"prefs.js", 19}}));
    std::vector<std::tuple<std::string, unsigned, std::int64_t, long>> got;
    for (const TCartellaPosta& c : info.FCartelle)
        got.emplace_back(c.FRelativo, c.FPermessi, c.FModifica.tv_sec, c.FModifica.tv_nsec);
    // Paths are noted without their trailing "/", in the order they first appear, with no
    // nanoseconds.
    EXPECT_EQ(got, (std::vector<std::tuple<std::string, unsigned, std::int64_t, long>>{
                       {"Mail", 0755, 1500000000, 0},
                       {"Mail/a", 0750, 1500000001, 0},
                       {"Mail/b", 0700, 1500000002, 0},
                       {"Mail/c", 0700, 1500000003, 0},
                       {"Mail/d", 0711, 1500000004, 0},
                       {"Mail/e:2,S", 0700, 1500000005, 0},
                   }));
    // A new reading starts afresh.
    ASSERT_TRUE(LeggiArchivio(SorgenteDaMemoria(BuildZip({Prefs()})), "test.zip", info, error)) << error;
    // After a second reading, FCartelle holds nothing from the first.
    EXPECT_TRUE(info.FCartelle.empty());
}

// The manifest is parsed only when it is no bigger than 65536 bytes, is not flagged as a folder,
// and its declared size is within that cap. Otherwise its fields stay at their defaults and the
// archive is still accepted. Wherever it sits, it is never listed.
TEST(LeggiArchivio, TheManifestIsReadWithinItsCapAndNeverTrusted) {
    const Manifest ours{true, "Corvalent 0.4", "2026-12-10 23:05", "Linux", "Posta Casa", "abcd.default-release"};
    const Manifest none{false, "", "", "", "", "profilo"};
    // A manifest of exactly `size` bytes: ours, padded with a comment line.
    auto padded = [&](std::size_t size) {
        // The result is OurManifest.size() + 1 + (size - OurManifest.size() - 2) + 1 = size bytes,
        // so `size` must be at least OurManifest.size() + 2.
        return OurManifest + "#" + std::string(size - OurManifest.size() - 2, 'x') + "\n";
    };
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        Manifest expected;
    };
    std::vector<Case> cases;
    cases.push_back({"ours", {Deflated("corvalent.ini", OurManifest), Prefs()}, ours});
    cases.push_back({"none", {Prefs()}, none});
    cases.push_back({"after the files", {Prefs(), Deflated("corvalent.ini", OurManifest)}, ours});
    cases.push_back({"exactly 64 KiB", {Deflated("corvalent.ini", padded(65536)), Prefs()}, ours});
    cases.push_back({"one byte more", {Deflated("corvalent.ini", padded(65537)), Prefs()}, none});
    {
        ZipEntry huge = Deflated("corvalent.ini", OurManifest);
        huge.zip64 = true;
        huge.size = std::uint64_t{1} << 40;  // never inflated, let alone held
        cases.push_back({"declared at a terabyte", {huge, Prefs()}, none});
    }
    {
        ZipEntry folder = FolderEntry("corvalent.ini");
        // FolderEntry sets a folder name and flag. Here the name, data, sizes and CRC-32 are those
        // of a real manifest, so the folder flag is the only thing that differs.
        folder.name = "corvalent.ini";
        folder.data = OurManifest;
        folder.compressed = folder.size = OurManifest.size();
        folder.crc = BitwiseCrc(OurManifest);
        cases.push_back({"flagged as a folder", {folder, Prefs()}, none});
    }
    // The first copy is parsed even though it lacks Formato, which leaves FRiconosciuto false.
    cases.push_back({"twice: the first one counts",
                     {Stored("corvalent.ini", "Profilo=first\n"), Stored("corvalent.ini", OurManifest), Prefs()},
                     {false, "", "", "", "first", "profilo"}});
    for (const char* folder : {"../..", "a/b", "/tmp/x", "..", "."}) {
        std::string text = OurManifest;
        // 20 is the length of "abcd.default-release". Only Cartella falls back to "profilo"; every
        // other field stays as ours.
        text.replace(text.find("abcd.default-release"), 20, folder);
        Manifest m = ours;
        m.folder = "profilo";
        cases.push_back({"a Cartella that would leave the root", {Stored("corvalent.ini", text), Prefs()}, m});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TInfoArchivio info;
        std::string error;
        ASSERT_TRUE(LeggiArchivio(SorgenteDaMemoria(BuildZip(c.entries)), "test.zip", info, error)) << error;
        EXPECT_EQ(Fields(info), c.expected);
        EXPECT_EQ(Listed(info), (std::vector<std::pair<std::string, std::int64_t>>{{"prefs.js", 19}}))
            << "the manifest is never listed";
    }
}

// A manifest that is there and cannot be read is a damaged entry like any
// other: the archive is refused, never restored under the default folder
// name as if it had none.
TEST(LeggiArchivio, AManifestThatCannotBeReadRefusesTheArchive) {
    // These refusals come from damaged data, unlike the cases in the previous test, where an
    // oversized or folder manifest is only ignored. The bomb's declared size is exceeded, a
    // flipped CRC-32 bit no longer matches, and a declared size longer than the data cuts the read
    // short.
    const std::string damaged = "Archivio non leggibile: test.zip: il file corvalent.ini dentro l'archivio è danneggiato";
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        std::string error;
        bool failingRead = false;  // the disk fails while the manifest's data is read
    };
    std::vector<Case> cases;
    {
        ZipEntry bomb = Deflated("corvalent.ini", OurManifest + std::string(10 * 1048576, '\n'));
        bomb.size = OurManifest.size();  // declared small, inflates to 10 MiB
        cases.push_back({"a bomb declared small", {bomb, Prefs()}, damaged});
        ZipEntry crc = Deflated("corvalent.ini", OurManifest);
        crc.crc ^= 1;
        cases.push_back({"a wrong CRC-32", {crc, Prefs()}, damaged});
        ZipEntry cut = Deflated("corvalent.ini", OurManifest);
        cut.size = OurManifest.size() + 5;  // declared longer than its data
        cases.push_back({"shorter than declared", {cut, Prefs()}, damaged});
    }
    cases.push_back({"an I/O error", {Stored("corvalent.ini", OurManifest), Prefs()},
                     "Archivio non leggibile: Impossibile leggere test.zip: Errore di lettura o scrittura sul disco",
                     true});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = BuildZip(c.entries);
        // The source is a value whose LeggiDa member can be swapped for a wrapper.
        TSorgenteZip source = SorgenteDaMemoria(bytes);
        if (c.failingRead) {
            // The directory and the headers read well; the manifest's data,
            // which only its extraction reads from its start, does not.
            const std::uint64_t data = bytes.find(OurManifest);
            ASSERT_NE(data, std::string::npos);
            // The old reader is copied into the lambda by value, so the wrapper calls it rather
            // than itself.
            auto read = source.LeggiDa;
            source.LeggiDa = [read, data](std::uint64_t at, char* buffer, std::size_t n) {
                // Only a read that starts exactly at the manifest's data fails. The error text
                // comes from EIO and the file name.
                if (at == data) throw EErroreFile(ofLeggi, "test.zip", EIO);
                return read(at, buffer, n);
            };
        }
        TInfoArchivio info;
        std::string error;
        EXPECT_FALSE(LeggiArchivio(source, "test.zip", info, error));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(info.FLettore) << "a refused archive is not kept";
    }
}

// File and Byte in the manifest are not used: the listing and the total, 19 + 3 = 22, come from
// the entries alone.
TEST(LeggiArchivio, AManifestThatLiesAboutFilesAndBytesChangesNothing) {
    std::string text = OurManifest;
    text.replace(text.find("File=2"), 6, "File=99");
    text.replace(text.find("Byte=30"), 7, "Byte=123456789");
    TInfoArchivio info;
    std::string error;
    ASSERT_TRUE(LeggiArchivio(SorgenteDaMemoria(BuildZip({Stored("corvalent.ini", text), Prefs(), Stored("a", "abc")})),
                              "test.zip", info, error));
    EXPECT_TRUE(info.FRiconosciuto);
    EXPECT_EQ(Listed(info), (std::vector<std::pair<std::string, std::int64_t>>{{"prefs.js", 19}, {"a", 3}}));
    EXPECT_EQ(info.FTotaleByte, 22);
}

// What a reading keeps of an archive grows with its files by little more
// than their names, held once for the reader and the list of files.
TEST(LeggiArchivio, EachFileTakesLittleMoreThanItsNameInMemory) {
    std::vector<ZipEntry> entries{Stored("prefs.js", "p")};
    const int n = 20000;
    for (int i = 0; i < n; ++i)
        entries.push_back(Stored("Mail/Local Folders/Box/cur/" + std::to_string(1000000 + i) + ".eml", ""));
    // The source takes the archive bytes, and the entry vector is freed before the first
    // measurement, so the difference counts only what the reading keeps.
    TSorgenteZip sorgente = SorgenteDaMemoria(BuildZip(entries));
    entries.clear();
    entries.shrink_to_fit();
    TInfoArchivio info;
    std::string error;
    const std::size_t prima = HeapInUso();
    // The source is moved in, so its buffer was allocated before `prima` and does not add to the
    // difference.
    ASSERT_TRUE(LeggiArchivio(std::move(sorgente), "t.zip", info, error)) << error;
    const std::size_t dopo = HeapInUso();
    ASSERT_EQ(info.FElenco.Conta(), n + 1);
    // prefs.js is index 0 and file i is index i + 1, so the name made from 1000000 + 12345 is at
    // 12346.
    EXPECT_EQ(info.IndiceVoce("Mail/Local Folders/Box/cur/1012345.eml"), 12346);
    // The reader's entry (56 bytes) and the name (about 40), the list's
    // handle, size, time and CRC-32, its index and the entry's position.
    EXPECT_LT((dopo - prima) / n, 192u) << (dopo - prima) / n << " bytes per file";
}

// A failed reading clears every field that an earlier success had set, and drops the info's
// reference to the earlier reader.
TEST(LeggiArchivio, ARefusalOrANewReadingLeavesNothingOfThePreviousArchive) {
    TInfoArchivio info;
    std::string error;
    ASSERT_TRUE(LeggiArchivio(SorgenteDaMemoria(BuildZip({Stored("corvalent.ini", OurManifest), Prefs()})), "a.zip",
                              info, error));
    const std::shared_ptr<TLettoreZip> first = info.FLettore;
    ASSERT_TRUE(first);
    EXPECT_FALSE(LeggiArchivio(SorgenteDaMemoria("no archive"), "b.zip", info, error));
    EXPECT_FALSE(info.FLettore);
    EXPECT_EQ(Fields(info), (Manifest{false, "", "", "", "", "profilo"}));
    EXPECT_EQ(info.FElenco.Conta(), 0);
    EXPECT_EQ(info.FIndiceManifesto, -1);
    EXPECT_TRUE(info.FIndici.empty());
    // A use count of 1 means that only `first` still holds the earlier reader.
    EXPECT_EQ(first.use_count(), 1) << "the earlier archive is no longer held by the info";

    TempDir dir;
    EXPECT_FALSE(LeggiArchivio(dir / "missing.zip", info, error));
    EXPECT_EQ(error,
              "Archivio non leggibile: Impossibile aprire " + dir / "missing.zip" + ": File o cartella inesistente");
    // A folder given as the archive path is refused; only the message's prefix is checked.
    EXPECT_FALSE(LeggiArchivio(dir.path(), info, error));
    EXPECT_EQ(error.rfind("Archivio non leggibile: ", 0), 0u) << error;

    // The language is a global setting, so it is set back to Italian because the other tests
    // compare Italian texts.
    ImpostaLingua(lnInglese);
    EXPECT_FALSE(LeggiArchivio(SorgenteDaMemoria(BuildZip({Prefs(), Deflated("../x", "x")})), "c.zip", info, error));
    EXPECT_EQ(error, "The archive contains an unsafe path (../x): it is not used.");
    ImpostaLingua(lnItaliano);
}

// Extraction goes through the file opened at reading time. After another archive is renamed onto
// the path, the examined bytes still come back, while FArchivio keeps the path as given.
TEST(LeggiArchivio, ExtractsFromTheFileThatWasReadEvenWhenThePathChanges) {
    TempDir dir;
    const std::string path = dir / "p.zip";
    WriteBytes(path, BuildZip({Prefs("the examined prefs"), Stored("Mail/Inbox", "examined mail")}));
    TInfoArchivio info;
    std::string error;
    ASSERT_TRUE(LeggiArchivio(path, info, error)) << error;
    EXPECT_EQ(info.FArchivio, path);
    // Another archive takes the name in the meantime.
    WriteBytes(dir / "other.zip", BuildZip({Prefs("another prefs"), Stored("Mail/Inbox", "other mail")}));
    ASSERT_EQ(std::rename((dir / "other.zip").c_str(), path.c_str()), 0);
    EXPECT_EQ(ExtractListed(info, "prefs.js"), "the examined prefs");
    EXPECT_EQ(ExtractListed(info, "Mail/Inbox"), "examined mail");
}

namespace {

// A profile with settings, both kinds of mail, files a plan leaves out and a
// link; the archive of it is made by the program or by Info-ZIP.
class ArchiveOfAProfile : public ::testing::Test {
protected:
    // `profile` is joined to relative names with plain +, so it is used as a path ending in a
    // separator.
    void SetUp() override {
        profile = MakeProfileFolder(dir / "Profiles/abcd.default-release", "user_pref(\"mail.a\", 1);\n");
        WriteBytes(profile + "Mail/Local Folders/Inbox", MailLikeText(300000, 3));
        WriteBytes(profile + "Mail/Local Folders/Inbox.msf", MailLikeText(4000, 4));
        WriteBytes(profile + "Mail/Local Folders/msgFilterRules.dat", "name=\"x\"\n");
        WriteBytes(profile + "Mail/Local Folders/Posta è", "From x\n");
        WriteBytes(profile + "ImapMail/imap.example.com/INBOX", MailLikeText(50000, 5));
        WriteBytes(profile + "global-messages-db.sqlite", "sqlite");
        WriteBytes(profile + "empty.txt", "");
        WriteBytes(profile + "lock", "");
        WriteBytes(profile + "x.corvalent-tmp", "half");
        WriteBytes(profile + "corvalent-backup/20260101-000000/prefs.js", "old");
        MakeDir(profile + "extensions");
        fs::create_symlink("/etc/hostname", profile + "link");
    }

    // The plan of the source profile and the plan rebuilt from the archive
    // agree item by item and in every total.
    void SamePlans(const TInfoArchivio& info, TModoTrasferimento mode) {
        // The plan built directly from the profile is compared with the plan that PianoDaArchivio
        // builds from the archive for the same mode.
        SCOPED_TRACE(mode);
        TPianoTrasferimento fromProfile, fromArchive;
        PreparaPiano(profile, mode, fromProfile);
        // The target plan starts out with a stale source, destination and item. This shows that
        // PianoDaArchivio clears the source and rebuilds the items, but leaves FDestinazione as it
        // was.
        fromArchive.FSorgente = "stale";
        fromArchive.FDestinazione = "kept/";
        fromArchive.FVoci.push_back(TVoceFile{"stale", "stale", 1});
        PianoDaArchivio(info, mode, fromArchive);
        EXPECT_EQ(fromArchive.FSorgente, "");
        EXPECT_EQ(fromArchive.FDestinazione, "kept/");
        EXPECT_EQ(fromArchive.FModo, mode);
        // The items are compared as maps from relative path to size, so their order does not
        // matter; each item's destination path must equal its source path.
        std::map<std::string, std::int64_t> a, b;
        for (const TVoceFile& v : fromProfile.FVoci) a[v.FRelativo] = v.FDimensione;
        for (const TVoceFile& v : fromArchive.FVoci) {
            EXPECT_EQ(v.FRelativoDest, v.FRelativo);
            b[v.FRelativo] = v.FDimensione;
        }
        EXPECT_EQ(b, a);
        EXPECT_EQ(fromArchive.FTotaleByte, fromProfile.FTotaleByte);
        EXPECT_EQ(fromArchive.FImapEscluso, fromProfile.FImapEscluso);
        EXPECT_EQ(fromArchive.FLocaleEscluso, fromProfile.FLocaleEscluso);
    }

    TempDir dir;
    std::string profile;
};

// Only this fixed path is checked for the Info-ZIP program.
bool HaveInfoZip() { return fs::exists("/usr/bin/zip"); }

// Info-ZIP's zip run in a folder: `cd folder && zip <options> archive what`.
void InfoZip(const std::string& folder, const std::string& options, const std::string& archive,
             const std::string& what) {
    int status = 0;
    // The command goes through a shell: the paths are quoted, the options are not so they split
    // into words, and stderr is merged into the output shown on failure.
    const std::string out = RunCommand("cd " + Quoted(folder) + " && /usr/bin/zip -q " + options + " " +
                                           Quoted(archive) + " " + Quoted(what) + " 2>&1",
                                       status);
    // A failure here is recorded and returns from this helper only.
    ASSERT_EQ(status, 0) << out;
}

}  // namespace

TEST_F(ArchiveOfAProfile, OurOwnArchiveReadsBackWithItsManifestAndPlans) {
    // The clock stays fixed while the loop runs, so the export writes the Data value expected
    // below, to the minute.
    const FixedClock clock{{LocalTime(2026, 12, 10, 23, 5, 42)}};
    // Only the complete mode's archive holds mail, which is why ArchivioConPosta is expected true
    // only for it.
    for (TModoTrasferimento mode : {mtCompleto, mtSoloImpostazioni}) {
        SCOPED_TRACE(mode);
        TPianoTrasferimento plan;
        PreparaPiano(profile, mode, plan);
        const std::string archive = dir / "profile.zip";
        std::string error;
        ASSERT_TRUE(EsportaArchivio(plan, "Posta Casa", "0.4", archive, {}, error)) << error;

        TInfoArchivio info;
        ASSERT_TRUE(LeggiArchivio(archive, info, error)) << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(Fields(info),
                  (Manifest{true, "Corvalent 0.4", "2026-12-10 23:05", "Linux", "Posta Casa", "abcd.default-release"}));
        std::vector<std::pair<std::string, std::int64_t>> items;
        for (const TVoceFile& v : plan.FVoci) items.emplace_back(v.FRelativo, v.FDimensione);
        EXPECT_EQ(Listed(info), items) << "every file in the plan's order, the manifest not among them";
        EXPECT_EQ(info.FTotaleByte, plan.FTotaleByte);
        EXPECT_EQ(ArchivioConPosta(info), mode == mtCompleto);
        // Each file in the plan extracts to exactly the bytes it has in the profile.
        for (const auto& [rel, size] : items) EXPECT_TRUE(ExtractListed(info, rel) == ReadBytes(profile + rel)) << rel;
        // Only a complete archive holds everything that both plans need, so the plans are compared
        // only then.
        if (mode == mtCompleto) {
            SamePlans(info, mtCompleto);
            SamePlans(info, mtSoloImpostazioni);
        }
    }
}

TEST_F(ArchiveOfAProfile, InfoZipArchivesOfTheProfileFolderAreAccepted) {
    if (!HaveInfoZip()) GTEST_SKIP() << "Info-ZIP zip is not installed";
    // As users make them, from inside the folder: with folder entries or
    // without (-D); with -y the link is stored as a link, without it the
    // file it names is stored under its name.
    for (const std::string options : {"-r -y", "-r -y -D", "-r"}) {
        SCOPED_TRACE(options);
        const std::string archive = dir / "info-zip.zip";
        fs::remove(archive);
        // Running zip on "." from inside the profile puts every name at the archive's root, next
        // to prefs.js.
        InfoZip(profile, options, archive, ".");
        TInfoArchivio info;
        std::string error;
        ASSERT_TRUE(LeggiArchivio(archive, info, error)) << error;
        // These archives have no manifest, so every field keeps its default.
        EXPECT_EQ(Fields(info), (Manifest{false, "", "", "", "", "profilo"}));
        EXPECT_TRUE(ArchivioConPosta(info));

        // Every regular file of the folder is listed once, with its size,
        // and the recorded entry gives its bytes.
        std::map<std::string, std::int64_t> files, listed;
        // is_regular_file follows links, so !is_symlink is needed to keep the link out. The empty
        // extensions folder adds nothing.
        for (const auto& e : fs::recursive_directory_iterator(profile))
            if (e.is_regular_file() && !e.is_symlink())
                files[fs::relative(e.path(), profile).string()] = static_cast<std::int64_t>(e.file_size());
        // Without -y, zip stores the linked file's contents under the name "link".
        if (options == "-r") files["link"] = static_cast<std::int64_t>(fs::file_size("/etc/hostname"));  // followed
        for (const auto& [name, size] : Listed(info)) listed[name] = size;
        EXPECT_EQ(listed, files);
        for (const auto& [name, size] : files)
            EXPECT_TRUE(ExtractListed(info, name) == ReadBytes(profile + name)) << name;
        // With -r the archive holds "link" as a regular file, while the profile holds it as a
        // link, so the two plans are not compared.
        if (options != "-r") {
            SamePlans(info, mtCompleto);
            SamePlans(info, mtSoloImpostazioni);
        }
    }
}

TEST_F(ArchiveOfAProfile, AnInfoZipArchiveOfTheFolderItselfHoldsNoProfile) {
    if (!HaveInfoZip()) GTEST_SKIP() << "Info-ZIP zip is not installed";
    const std::string archive = dir / "with-folder.zip";
    // Zipping the folder itself puts prefs.js under "abcd.default-release/" rather than at the
    // root.
    InfoZip(dir / "Profiles", "-r", archive, "abcd.default-release");
    TInfoArchivio info;
    std::string error;
    EXPECT_FALSE(LeggiArchivio(archive, info, error));
    EXPECT_EQ(error, "L'archivio non contiene un profilo (manca prefs.js nella cartella principale).");
}
