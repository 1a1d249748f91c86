/*
 * Checks FormattaDimensione's text for byte counts: whole KB up to 1 MiB, whole MB up to 1 GiB,
 * then GB with one decimal, and always a decimal point, even under a locale that writes a comma.
 */
#include "os/text.h"
#include "support/test_support.h"

#include <clocale>
#include <cstdio>
#include <gtest/gtest.h>

using namespace corvalent;
using namespace corvalent::test;

// KB rounds up, so 1025 gives 2 KB, while MB and GB round to the nearest value with halves to
// even.
TEST(FormattaDimensione, Boundaries) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 KB"},
        {1, "1 KB"},
        {1024, "1 KB"},
        {1025, "2 KB"},
        {1048575, "1024 KB"},
        {1048576, "1 MB"},
        {1073741823, "1024 MB"},
        {1073741824, "1.0 GB"},
        {1610612736, "1.5 GB"},
        {std::int64_t{1} << 40, "1024.0 GB"},
        // Exact halves go to the even neighbour.
        {2621440, "2 MB"},              // 2.5 MiB
        {3670016, "4 MB"},              // 3.5 MiB
        {1342177280, "1.2 GB"},         // 1.25 GiB
        {1879048192, "1.8 GB"},         // 1.75 GiB
        {1572864 + 1, "2 MB"},          // just above 1.5 MiB
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(FormattaDimensione(n), text) << n;
}

TEST(FormattaDimensione, PointWhateverTheLocale) {
    const auto italian = ItalianLocale();
    ASSERT_TRUE(italian) << "no Italian locale, and localedef could not build one";
    ASSERT_NE(std::setlocale(LC_ALL, italian->c_str()), nullptr);
    // The locale itself writes a comma.
    char text[16];
    // This proves the Italian locale is really in force before the GB check below.
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    EXPECT_STREQ(text, "1,5");
    EXPECT_EQ(FormattaDimensione(1610612736), "1.5 GB");
    std::setlocale(LC_ALL, "C");
}
