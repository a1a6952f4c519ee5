// DateTime and TimeSpan: instants and durations at a resolution of 100 ns (one tick), the
// resolution of the seven fraction digits of the round-trip "O" text.
//
// A DateTime is an instant (ticks since 1970-01-01 00:00 UTC), shown in the device's local
// time zone when formatted. Differences of two DateTimes are true elapsed time, so a
// daylight-saving change between a claim and a check neither opens nor closes a claim an hour
// early, and a text written in one UTC offset reads back as the same instant in another.
// Texts are read and written with .NET-style custom formats: yyyy MM dd HH mm ss, f..fffffff
// (fraction digits), zzz (+hh:mm), K (+hh:mm, Z or nothing), 'quoted' and \escaped literals;
// "O" stands for "yyyy'-'MM'-'dd'T'HH':'mm':'ss'.'fffffffK". Parsing is exact: every field
// has exactly its digits and every literal must match. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tanks {

struct TimeSpan {
  static constexpr int64_t kTicksPerSecond = 10'000'000;
  int64_t ticks = 0;

  static TimeSpan FromSeconds(double seconds) { return {static_cast<int64_t>(seconds * kTicksPerSecond)}; }
  static TimeSpan FromHours(double hours) { return FromSeconds(hours * 3600.0); }
  double TotalSeconds() const { return static_cast<double>(ticks) / kTicksPerSecond; }
  double TotalHours() const { return TotalSeconds() / 3600.0; }
  friend TimeSpan operator+(TimeSpan a, TimeSpan b) { return {a.ticks + b.ticks}; }
  friend TimeSpan operator-(TimeSpan a, TimeSpan b) { return {a.ticks - b.ticks}; }
  friend auto operator<=>(TimeSpan, TimeSpan) = default;
};

struct DateTime {
  int64_t ticks = 0;  // since 1970-01-01T00:00:00Z

  // The earliest representable date-time (0001-01-01T00:00:00Z).
  static DateTime MinValue();
  // The device clock now.
  static DateTime SystemNow();
  friend DateTime operator+(DateTime t, TimeSpan s) { return {t.ticks + s.ticks}; }
  friend DateTime operator-(DateTime t, TimeSpan s) { return {t.ticks - s.ticks}; }
  friend TimeSpan operator-(DateTime a, DateTime b) { return {a.ticks - b.ticks}; }
  friend auto operator<=>(DateTime, DateTime) = default;
};

// The civil fields of an instant as the device's local clock shows it.
struct LocalDateTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int64_t fractionTicks = 0;  // 0 .. 9'999'999
  int offsetMinutes = 0;      // local time minus UTC
};

// The device's UTC offset at `instant` (local time zone rules, daylight saving included).
int LocalOffsetMinutes(DateTime instant);
LocalDateTime ToLocal(DateTime instant);

// Reads `text` exactly in `format`. A text with an offset is that instant; one without (K
// matched nothing) is read as the device's local time. None when the text does not match.
std::optional<DateTime> ParseExact(std::string_view text, std::string_view format);
// Writes `instant` in the device's local time with `format` (zzz and K give its local offset).
std::string Format(DateTime instant, std::string_view format);

// The round-trip form, e.g. "2026-03-08T01:59:59.5000000-05:00".
constexpr std::string_view kRoundTripFormat = "O";

}  // namespace tanks
