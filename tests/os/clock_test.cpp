/*
 * Tests the clock functions: the pattern letters of FormattaMomento, OraLocale as a calendar
 * moment matching the system's local time in several zones, and LeggiCronometro's steady readings
 * and its replacement by test::FakeStopwatch while one exists.
 */
#include "os/clock.h"
#include "support/fake_clock.h"
#include "support/test_support.h"

#include <ctime>
#include <gtest/gtest.h>

using namespace corvalent;

TEST(FormattaMomento, Patterns) {
    const TMomento m{2026, 3, 5, 14, 7, 9};
    EXPECT_EQ(FormattaMomento(m, "yyyymmdd-hhnnss"), "20260305-140709");
    EXPECT_EQ(FormattaMomento(m, "dd-mm-yyyy hh:nn:ss"), "05-03-2026 14:07:09");
    EXPECT_EQ(FormattaMomento(m, "yyyymmdd"), "20260305");
    // Fields are zero-padded: a three-digit year takes four digits, and midnight gives 000000.
    EXPECT_EQ(FormattaMomento(TMomento{987, 12, 31, 0, 0, 0}, "yyyymmdd-hhnnss"), "09871231-000000");
    // Characters that are not pattern letters pass through unchanged.
    EXPECT_EQ(FormattaMomento(m, "x.y"), "x.y");
}

TEST(OraLocale, IsACalendarMoment) {
    const TMomento m = OraLocale();
    EXPECT_GE(m.Anno, 2020);
    EXPECT_TRUE(m.Mese >= 1 && m.Mese <= 12);
    EXPECT_TRUE(m.Giorno >= 1 && m.Giorno <= 31);
    EXPECT_TRUE(m.Ora >= 0 && m.Ora <= 23);
    EXPECT_TRUE(m.Minuto >= 0 && m.Minuto <= 59);
    // 60 is allowed for a leap second.
    EXPECT_TRUE(m.Secondo >= 0 && m.Secondo <= 60);
}

// The same calendar moment as the system's local time, field by field (a
// month counted from 0 would pass the range checks above).
TEST(OraLocale, IsTheSystemsLocalTime) {
    auto Moment = [](std::time_t t) {
        std::tm tm {};
        ::localtime_r(&t, &tm);
        return TMomento{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    };
    auto Text = [](const TMomento& m) { return FormattaMomento(m, "yyyy-mm-dd hh:nn:ss"); };
    // UTC, a zone far ahead of UTC and one with a half-hour offset, so a wrong offset or a missed
    // half hour would show.
    for (const char* zone : {"UTC", "Pacific/Kiritimati", "America/St_Johns"}) {
        SCOPED_TRACE(zone);
        // EnvGuard restores TZ afterwards; tzset makes the C library reread it each time.
        test::EnvGuard tz("TZ", std::string(zone));
        ::tzset();
        const std::time_t before = std::time(nullptr);
        const TMomento m = OraLocale();
        const std::time_t after = std::time(nullptr);
        // The call may cross a second boundary, so it must match the time read just before or just
        // after.
        EXPECT_TRUE(Text(m) == Text(Moment(before)) || Text(m) == Text(Moment(after))) << Text(m);
    }
    ::tzset();
}

// The steady clock never goes back, and a stand-in replaces it until it goes.
TEST(LeggiCronometro, SteadyAndReplaceable) {
    const std::int64_t a = LeggiCronometro();
    const std::int64_t b = LeggiCronometro();
    EXPECT_LE(a, b);
    {
        test::FakeStopwatch fake(5000);
        EXPECT_EQ(LeggiCronometro(), 5000);
        fake.Advance(40);
        EXPECT_EQ(LeggiCronometro(), 5040);
        EXPECT_EQ(fake.readings(), 2u);
    }
    EXPECT_GE(LeggiCronometro(), b);
}
