/*
 * Checks that with SetCacheUpdates(true), writes and deletes stay in memory until UpdateFile
 * writes the file, while reads already see them. After SetCacheUpdates(false), each change reaches
 * the file at once.
 */
#include "profiles/ini_file.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace corvalent;
using namespace corvalent::test;

TEST(IniCacheUpdates, ChangesWaitForUpdateFile) {
    TempDir dir;
    const std::string file = dir / "profiles.ini";
    const std::string before = "[Profile0]\nName=a\nDefault=1\n";
    WriteBytes(file, before);
    TIniFile ini(file);
    ini.SetCacheUpdates(true);
    ini.WriteString("Profile1", "Name", "b");
    ini.DeleteKey("Profile0", "Default");
    EXPECT_EQ(ReadBytes(file), before);
    EXPECT_EQ(ini.ReadString("Profile1", "Name", ""), "b");
    ini.UpdateFile();
    EXPECT_EQ(ReadBytes(file), "[Profile0]\nName=a\n\n[Profile1]\nName=b\n");

    // Back to writing each change at once.
    ini.SetCacheUpdates(false);
    ini.WriteString("Profile1", "Path", "p");
    EXPECT_EQ(ReadBytes(file), "[Profile0]\nName=a\n\n[Profile1]\nName=b\nPath=p\n");
}
