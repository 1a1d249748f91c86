#include "app/help_pages.h"

#include <gtest/gtest.h>

using namespace corvalent;

TEST(HelpPages, SixCandidatesInOrder) {
    // The named page comes first in all three places, then the name without its "_EN" in the same
    // three places. A caller that takes the first existing path therefore prefers the named page
    // wherever it lies.
    auto c = CandidatiGuida("/opt/x/bin/", "aiuto_EN.html");
    const std::vector<std::string> expected = {
        "/opt/x/bin/help/aiuto_EN.html",
        "/opt/x/bin/../Resources/help/aiuto_EN.html",
        "/opt/x/bin/../../help/aiuto_EN.html",
        "/opt/x/bin/help/aiuto.html",
        "/opt/x/bin/../Resources/help/aiuto.html",
        "/opt/x/bin/../../help/aiuto.html",
    };
    EXPECT_EQ(c, expected);
    std::vector<std::string> resolved;
    for (const auto& p : c) resolved.push_back(PercorsoAssolutoTestuale(p));
    EXPECT_EQ(resolved[0], "/opt/x/bin/help/aiuto_EN.html");
    EXPECT_EQ(resolved[1], "/opt/x/Resources/help/aiuto_EN.html");
    // Each ".." removes exactly one component of the text. Two of them, counted from /opt/x/bin,
    // leave /opt.
    EXPECT_EQ(resolved[2], "/opt/help/aiuto_EN.html");  // never /opt/x/help/
}

TEST(HelpPages, TextualResolution) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"/a/b/../c/./d", "/a/c/d"},
        {"/../../x", "/x"},
        {"/a//b/", "/a/b/"},
        {"/", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(PercorsoAssolutoTestuale(c.in), c.out) << c.in;
    // A relative input still comes back absolute. Only its first character is checked, because the
    // rest would depend on the working directory.
    EXPECT_EQ(PercorsoAssolutoTestuale("rel/x").front(), '/');
}

TEST(HelpPages, UrlEncodingIsByteByByte) {
    struct Case {
        std::string in;
        const char* out;
    };
    // Letters, digits, "-", ".", "_", "~", ":" and "/" pass through unchanged. Every other byte
    // becomes %XX in upper-case hex: a blank, a literal "%", each byte of a multi-byte character,
    // and bytes such as 0xFF and 0x01.
    const Case cases[] = {
        {"/opt/My Apps/help/aiuto.html", "/opt/My%20Apps/help/aiuto.html"},
        {"/home/u/Perch\xC3\xA8/x", "/home/u/Perch%C3%A8/x"},
        {"/a%b#c?d", "/a%25b%23c%3Fd"},
        {"AZaz09-._~:/", "AZaz09-._~:/"},
        {"+&=,;'\"", "%2B%26%3D%2C%3B%27%22"},
        {std::string("\xFF\x01", 2), "%FF%01"},
    };
    for (const auto& c : cases) EXPECT_EQ(CodificaUrl(c.in), c.out) << c.in;
}
