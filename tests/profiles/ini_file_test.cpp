/*
 * Tests TIniFile, the reader and writer for profiles.ini-style files. Reads match section and key
 * names ignoring letter case, take the first match, trim blanks and strip one matching pair of
 * quotes. A missing file reads as empty, while an unreadable one throws from the constructor.
 * Every write or delete rewrites the whole file at once, with a replacement that keeps the mode
 * bits, leaves no temporary file and keeps the old file whole on failure.
 */
#include "os/file_io.h"
#include "profiles/ini_file.h"
#include "support/file_state.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace corvalent;
using namespace corvalent::test;

namespace {

struct IniFixture : ::testing::Test {
    TempDir dir;
    std::string file = dir / "profiles.ini";
    // The constructor reads the file, as the throwing constructors in UnreadableFileRaises show,
    // so the bytes must be written first.
    TIniFile Open(std::string_view bytes) {
        WriteBytes(file, bytes);
        return TIniFile(file);
    }
};

using IniRead = IniFixture;
using IniWrite = IniFixture;

}  // namespace

TEST_F(IniRead, ValuesKeysAndSections) {
    auto ini = Open(
        "[General]\r\nStartWithLastProfile=1\r\n\r\n"
        "[Profile0]\nName = First \nname=second\nPath=\"quoted\"\nSingle='x'\nOne=\"\n"
        "Mixed=\"x'\nEmpty=\"\"\nNum=42\nNeg=-3\nBig=2147483648\nWord=yes\nBlank=\n"
        "[profile0]\nName=duplicate section\n"
        "[Only comments]\n; nothing here\n");
    std::vector<std::string> sections{"stale"};
    ini.ReadSections(sections);
    // ReadSections empties the vector first and lists sections in file order, keeping both
    // spellings of a repeated name and a section that holds only comments.
    EXPECT_EQ(sections, (std::vector<std::string>{"General", "Profile0", "profile0", "Only comments"}));

    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    };
    // Quotes are stripped only as a matching pair of at least two characters; a lone quote and a
    // mixed pair stay as written.
    const Case cases[] = {
        {"general", "STARTWITHLASTPROFILE", "1"},  // names ignore letter case
        {"Profile0", "Name", "First"},              // trimmed, first key wins
        {"PROFILE0", "NAME", "First"},              // first section wins
        {"Profile0", "Path", "quoted"},
        {"Profile0", "Single", "x"},
        {"Profile0", "One", "\""},
        {"Profile0", "Mixed", "\"x'"},
        {"Profile0", "Empty", ""},
        {"Profile0", "Missing", "default"},
        {"Nowhere", "Name", "default"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "default"), c.expected) << c.section << "." << c.key;

    EXPECT_EQ(ini.ReadInteger("Profile0", "Num", 7), 42);
    EXPECT_EQ(ini.ReadInteger("Profile0", "Neg", 7), -3);
    // An out-of-range number, a word and a blank all give the default, just as an absent key does.
    EXPECT_EQ(ini.ReadInteger("Profile0", "Big", 7), 7);
    EXPECT_EQ(ini.ReadInteger("Profile0", "Word", 7), 7);
    EXPECT_EQ(ini.ReadInteger("Profile0", "Blank", 7), 7);
    EXPECT_EQ(ini.ReadInteger("Profile0", "Absent", 7), 7);

    EXPECT_TRUE(ini.SectionExists("GENERAL"));
    // SectionExists needs a key in the section, so a section of only comments fails even though
    // ReadSections lists it.
    EXPECT_FALSE(ini.SectionExists("Only comments"));
    EXPECT_FALSE(ini.SectionExists("Nowhere"));
}

TEST_F(IniRead, SectionWithoutEntriesFailsTheSectionTest) {
    auto ini = Open("[General]\n\n[Profile0]\nPath=x\n");
    EXPECT_FALSE(ini.SectionExists("General"));
    EXPECT_TRUE(ini.SectionExists("Profile0"));
}

TEST_F(IniRead, MissingFileIsAnEmptyDocument) {
    TIniFile ini(dir / "nothing/profiles.ini");
    std::vector<std::string> sections;
    ini.ReadSections(sections);
    EXPECT_TRUE(sections.empty());
    EXPECT_FALSE(Exists(dir / "nothing"));  // opening creates nothing
}

TEST_F(IniRead, UnreadableFileRaises) {
    MakeDir(file);  // a folder where the file should be
    // A folder in the file's place throws just as an unreadable file does, unlike a missing file.
    EXPECT_THROW(TIniFile{file}, EErroreFile);
    std::string other = dir / "installs.ini";
    MakeUnreadable(other);
    EXPECT_THROW(TIniFile{other}, EErroreFile);
}

TEST_F(IniWrite, RewriteKeepsCommentsBomAndUnknownLines) {
    const std::string before =
        "\xEF\xBB\xBF; written by hand\r\n"
        "junk before any section\r\n"
        "[General]\r\n"
        "  StartWithLastProfile = 1  \r\n"
        "; inside\r\n"
        "a line without an equals sign\r\n"
        "\r\n\r\n"
        "[Profile0]\r\n"
        "Name=default\r\n"
        "Path=Profiles/abc.default\r\n";
    auto ini = Open(before);
    EXPECT_EQ(ReadBytes(file), before);  // reading changes nothing
    ini.WriteString("Profile0", "name", "renamed");
    // One write rewrites the whole file. Line ends become LF, and the junk line before the first
    // section, the extra blank line and the blanks around keys and values go. Comments, the
    // leading bytes and the line without an equals sign stay, and the key keeps the file's
    // spelling, Name.
    EXPECT_EQ(ReadBytes(file),
              "\xEF\xBB\xBF; written by hand\n"
              "[General]\n"
              "StartWithLastProfile=1\n"
              "; inside\n"
              "a line without an equals sign\n"
              "\n"
              "[Profile0]\n"
              "Name=renamed\n"
              "Path=Profiles/abc.default\n");
}

TEST_F(IniWrite, WritesAndDeletesReachTheDiskAtOnce) {
    auto ini = Open("[General]\nVersion=2\n\n[Profile0]\nName=a\nDefault=1\nDefault=1\n");
    struct Step {
        const char* what;
        std::function<void()> act;
        const char* after;
    };
    const std::string base = "[General]\nVersion=2\n\n[Profile0]\nName=a\nDefault=1\nDefault=1\n";
    // The steps run in order on one TIniFile and each is checked against the file on disk; the
    // first three must leave it byte for byte as it was.
    const Step steps[] = {
        {"empty section name changes nothing", [&] { ini.WriteString("", "x", "1"); }, base.c_str()},
        {"empty key changes nothing", [&] { ini.WriteString("General", "", "1"); }, base.c_str()},
        {"deleting an absent key changes nothing", [&] { ini.DeleteKey("General", "Nope"); }, base.c_str()},
        {"replace in place", [&] { ini.WriteInteger("general", "version", 3); },
         "[General]\nVersion=3\n\n[Profile0]\nName=a\nDefault=1\nDefault=1\n"},
        {"append at the end of the section", [&] { ini.WriteString("General", "StartWithLastProfile", "1"); },
         "[General]\nVersion=3\nStartWithLastProfile=1\n\n[Profile0]\nName=a\nDefault=1\nDefault=1\n"},
        {"delete removes every entry of the key", [&] { ini.DeleteKey("Profile0", "DEFAULT"); },
         "[General]\nVersion=3\nStartWithLastProfile=1\n\n[Profile0]\nName=a\n"},
        {"a new section goes at the end", [&] { ini.WriteInteger("Install4F96", "Locked", 1); },
         "[General]\nVersion=3\nStartWithLastProfile=1\n\n[Profile0]\nName=a\n\n[Install4F96]\nLocked=1\n"},
    };
    for (const auto& s : steps) {
        s.act();
        EXPECT_EQ(ReadBytes(file), s.after) << s.what;
    }
    // With nothing cached, UpdateFile leaves the file as the last step wrote it.
    ini.UpdateFile();
    EXPECT_EQ(ReadBytes(file), steps[6].after);
}

TEST_F(IniWrite, MissingFileIsCreatedWithItsFolder) {
    std::string path = dir / "config/corvalent/corvalent.ini";
    TIniFile ini(path);
    ini.WriteString("Interfaccia", "Lingua", "en");
    // The folders above the file are created as well.
    EXPECT_EQ(ReadBytes(path), "[Interfaccia]\nLingua=en\n");
}

TEST_F(IniWrite, ReplacementIsAtomicAndKeepsPermissions) {
    auto ini = Open("[General]\nA=1\n");
    ::chmod(file.c_str(), 0640);
    ini.WriteString("General", "A", "2");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(TemporaryFiles(dir.path()), std::vector<std::string>{});

    // When the new file cannot be written the old one stays whole.
    {
        // A four-byte size limit makes the next write fail part way through; the limit ends with
        // the block, before the checks run.
        FileSizeLimit full(4);
        EXPECT_THROW(ini.WriteString("General", "A", "3"), EErroreFile);
    }
    EXPECT_EQ(ReadBytes(file), "[General]\nA=2\n");
    EXPECT_EQ(TemporaryFiles(dir.path()), std::vector<std::string>{});
}

TEST_F(IniWrite, RefusesTextThatWouldChangeTheStructure) {
    auto ini = Open("[Profile0]\nName=a\n");
    // A line break in a value, an equals sign in a key, a bracket in a section name or a lone CR
    // would each change how the file reads back, so each one throws before the file is touched.
    EXPECT_THROW(ini.WriteString("Profile0", "Name", "x\n[Profile1]\nPath=/"), std::invalid_argument);
    EXPECT_THROW(ini.WriteString("Profile0", "Na=me", "x"), std::invalid_argument);
    EXPECT_THROW(ini.WriteString("Profile]0", "Name", "x"), std::invalid_argument);
    EXPECT_THROW(ini.WriteString("Profile0", "Name", "x\ry"), std::invalid_argument);
    EXPECT_EQ(ReadBytes(file), "[Profile0]\nName=a\n");
}
