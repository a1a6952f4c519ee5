// Reading and writing the world clock's and the claim's date-time texts.
#include <gtest/gtest.h>

#include "rewards/date_time.h"
#include "rewards_fixture.h"

using namespace rewards_test;

TEST(DateTime, ServiceTextsOnBothSidesOfUtcReadAsTheSameInstant) {
  ScopedTimeZone tz("UTC0");
  const DateTime instant = Utc(2026, 1, 5, 17, 30, 15.25);
  for (int offset : {-300, 0, 345, -570, 840}) {  // -05:00, Z, +05:45, -09:30, +14:00
    std::string text = ServiceText(instant, offset);
    std::optional<DateTime> read = ParseExact(text, CloudClock::kDefaultTimeFormat);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(read->ticks, instant.ticks) << text;
  }
}

TEST(DateTime, ExactParsingRefusesOtherShapes) {
  const char* fmt = "yyyy-MM-dd'T'HH:mm:ss.ffffffzzz";
  const char* bad[] = {
      "2026-01-05T12:30:15.123456",         // no offset
      "2026-01-05T12:30:15.1234567-05:00",  // seven fraction digits
      "2026-01-05T12:30:15-05:00",          // none
      "2026-01-05 12:30:15.123456-05:00",   // space for T
      "01/05/2026 12:30:15",                // another format altogether
      "2026-02-30T12:30:15.123456-05:00",   // no such day
      "2026-01-05T24:00:00.000000-05:00",   // no such hour
      "2026-01-05T12:30:15.123456-05:00x",  // trailing text
      "2026-01-05T12:30:15.123456-0500",    // offset without colon
      "",
  };
  for (const char* text : bad) EXPECT_FALSE(ParseExact(text, fmt)) << text;
  EXPECT_TRUE(ParseExact("2024-02-29T23:59:59.999999+00:00", fmt));
}

TEST(DateTime, RoundTripTextCarriesSevenFractionDigitsAndTheLocalOffset) {
  ScopedTimeZone tz("IST-5:30");  // +05:30 all year
  const DateTime instant = Utc(2026, 1, 5, 17, 30, 15) + TimeSpan{1234567};
  std::string text = Format(instant, "O");
  EXPECT_EQ(text, "2026-01-05T23:00:15.1234567+05:30");
  {
    // Read on a device in another zone: the same instant.
    ScopedTimeZone other("EST5");
    std::optional<DateTime> back = ParseExact(text, "O");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ticks, instant.ticks);
    EXPECT_EQ(Format(*back, "O"), "2026-01-05T12:30:15.1234567-05:00");
  }
  // "O" also reads UTC texts.
  EXPECT_EQ(ParseExact("2026-01-05T17:30:15.1234567Z", "O")->ticks, instant.ticks);
}

TEST(DateTime, DaylightSavingChangesTheOffsetButNotTheElapsedTime) {
  ScopedTimeZone tz("EST5EDT,M3.2.0,M11.1.0");
  // 2026-03-08 01:30 EST, one real hour before 03:30 EDT (02:00 EST became 03:00 EDT).
  DateTime before = *ParseExact("2026-03-08T01:30:00.0000000-05:00", "O");
  DateTime after = before + TimeSpan::FromHours(1);
  EXPECT_EQ(Format(after, "O"), "2026-03-08T03:30:00.0000000-04:00");
  EXPECT_EQ((after - before).TotalSeconds(), 3600.0);
}
