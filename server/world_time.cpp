/*
 * Converts between clock instants and text at a fixed five hours behind UTC, with no daylight
 * saving. Both writers go through Split, which separates seconds from the fraction, and
 * EasternTime, which gives the calendar fields; the parser goes the other way and honours the
 * offset in its text. Nothing is kept between calls.
 */
#include "server/world_time.h"

#include <ctime>
#include <nlohmann/json.hpp>

namespace server {

namespace {

// The texts "-05:00" in both stamps and in utcOffset are written out by hand, so a change here
// must be made there too.
constexpr int kOffsetHours = -5;

// Whole seconds (toward the past) and the fraction below them, in `unitsPerSecond`.
std::pair<int64_t, int64_t> Split(std::chrono::system_clock::time_point now, int64_t unitsPerSecond) {
  using namespace std::chrono;
  int64_t ticks = duration_cast<nanoseconds>(now.time_since_epoch()).count() / (1000000000 / unitsPerSecond);
  // Division truncates toward zero, so an instant before 1970 needs one second less to keep the
  // fraction non-negative: -1 tick at 10000000 per second gives second -1 and fraction 9999999.
  int64_t seconds = ticks / unitsPerSecond - (ticks % unitsPerSecond < 0 ? 1 : 0);
  return {seconds, ticks - seconds * unitsPerSecond};
}

std::tm EasternTime(int64_t seconds) {
  std::time_t local = static_cast<std::time_t>(seconds + kOffsetHours * 3600);
  std::tm tm{};
  // The shift is already in the number, so the UTC conversion yields local fields whatever the
  // machine's time zone; gmtime_r fills the caller's tm and shares no buffer between threads.
  gmtime_r(&local, &tm);
  return tm;
}

}  // namespace

std::string RoundTripTime(std::chrono::system_clock::time_point now) {
  auto [seconds, fraction] = Split(now, 10000000);
  std::tm tm = EasternTime(seconds);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%07lld-05:00", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(fraction));
  return stamp;
}

std::optional<std::chrono::system_clock::time_point> ParseRoundTripTime(std::string_view text) {
  // 2026-12-23T10:00:00.0000000-05:00: every character at its place, digits where digits go.
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.ddddddd+dd:dd";
  if (text.size() != kShape.size()) return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    char want = kShape[i], got = text[i];
    bool ok = want == 'd' ? (got >= '0' && got <= '9') : want == '+' ? (got == '+' || got == '-') : got == want;
    if (!ok) return std::nullopt;
  }
  auto num = [&](size_t at, size_t n) {
    int64_t v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  std::tm tm{};
  tm.tm_year = static_cast<int>(num(0, 4)) - 1900;
  tm.tm_mon = static_cast<int>(num(5, 2)) - 1;
  tm.tm_mday = static_cast<int>(num(8, 2));
  tm.tm_hour = static_cast<int>(num(11, 2));
  tm.tm_min = static_cast<int>(num(14, 2));
  tm.tm_sec = static_cast<int>(num(17, 2));
  if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60)
    return std::nullopt;
  // Local time is UTC plus the offset, hence the subtraction below: 10:00:00-05:00 has offset
  // -18000 and becomes 15:00:00 UTC.
  int64_t offset = (num(28, 2) * 3600 + num(31, 2) * 60) * (text[27] == '-' ? -1 : 1);
  int64_t local = timegm(&tm);
  using namespace std::chrono;
  // Seven digits count 100-nanosecond steps, so 0000001 is 100 ns; the cast drops what the system
  // clock's own tick cannot hold.
  auto at = system_clock::time_point(seconds(local - offset)) +
            duration_cast<system_clock::duration>(nanoseconds(num(20, 7) * 100));
  return at;
}

std::string WorldTimeJson(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  int64_t micros = duration_cast<microseconds>(now.time_since_epoch()).count();
  auto [seconds, fraction] = Split(now, 1000000);
  std::tm tm = EasternTime(seconds);
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06lld-05:00",
                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<long long>(fraction));
  // tm_yday counts from 0, so 1 February (31) is printed as day 032.
  char ordinal[32];
  std::snprintf(ordinal, sizeof ordinal, "%04d-%03d", tm.tm_year + 1900, tm.tm_yday + 1);
  static const char* days[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                               "Thursday", "Friday", "Saturday"};
  // File time: 100-nanosecond intervals since 1601-01-01 UTC.
  double fileTime = static_cast<double>(micros) * 10.0 + 116444736000000000.0;
  nlohmann::json j = {
      {"datetime", stamp},          {"currentDateTime", stamp},
      {"utcOffset", "-05:00:00"},   {"dayOfTheWeek", days[tm.tm_wday]},
      {"timeZoneName", "Eastern Standard Time"},
      {"currentFileTime", fileTime}, {"ordinalDate", ordinal},
      {"serviceResponse", ""},
  };
  return j.dump();
}

}  // namespace server
