/*
 * Formats one instant as a JSON object, taking the calendar fields from a fixed UTC-5 clock and
 * the file time from the unshifted UTC count.
 */
#include "server/world_time.h"

#include <ctime>
#include <nlohmann/json.hpp>

namespace server {

std::string WorldTimeJson(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  constexpr int kOffsetHours = -5;
  int64_t micros = duration_cast<microseconds>(now.time_since_epoch()).count();
  // Division truncates toward zero, so an instant before 1970 is moved down a second to keep the
  // fraction in 0..999999: -1 microsecond gives second -1 and fraction 999999.
  int64_t seconds = micros / 1000000 - (micros % 1000000 < 0 ? 1 : 0);
  int64_t fraction = micros - seconds * 1000000;
  // Shifting the count first lets gmtime_r yield Eastern fields without the host's time zone;
  // 02:00 UTC becomes 21:00 of the day before, and the weekday and ordinal date follow.
  std::time_t local = static_cast<std::time_t>(seconds + kOffsetHours * 3600);
  std::tm tm{};
  gmtime_r(&local, &tm);
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06lld-05:00",
                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<long long>(fraction));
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
