#include "archive/archive_reader.h"

#include <gtest/gtest.h>

using namespace corvalent;

TEST(PercorsoSicuro, RefusesNamesThatCouldLeaveTheRestoreFolder) {
    struct Case {
        std::string name;
        bool safe;
    };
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
        {"c:x", false},
        {"Mail/Re: auguri", false},
        {std::string("a\0b", 3), false},
        {"\"a/..\"/b", true},   // quotes group nothing: no component is ".." here
        {"\"a/../b\"", false},  // but here one is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PercorsoSicuro(c.name), c.safe);
    }
}
