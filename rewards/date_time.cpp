/*
 * Converts instants, held as 100 ns ticks since 1970 in UTC, to calendar fields and text and back.
 * ForEachToken splits a format string once for both directions: Format fills each token from the
 * fields of ToLocal, while ParseExact consumes the text token by token, checks the ranges and
 * subtracts the UTC offset. Day arithmetic goes through DaysFromCivil and CivilFromDays, and
 * divisions of instants round down, so times before 1970 work as well.
 */
#include "rewards/date_time.h"

#include <chrono>
#include <ctime>

namespace tanks {
namespace {

constexpr int64_t kTicksPerSecond = TimeSpan::kTicksPerSecond;
constexpr std::string_view kRoundTripPattern = "yyyy'-'MM'-'dd'T'HH':'mm':'ss'.'fffffffK";

// Days since 1970-01-01 of a proleptic Gregorian date, and back (Howard Hinnant's algorithms).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, which puts the leap day at the very end; January and February
  // therefore belong to the year before. For 1970-01-01 this gives y 1969, era 4, yoe 369, doy 306
  // and doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // The integer division yields the days before each month counted from March: 0 for March, 31 for
  // April, 61 for May.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365, so that the last day of a leap year does not
  // spill into the next year. Day 0 gives doe 135080 and (135080 - 92 + 3 - 0) / 365 = 369.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// C++ division truncates toward zero; this rounds down. One second before 1970 is -1, and -1 /
// 86400 must be day -1, not day 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The month must be 1 to 12, as it indexes the table; ParseExact tests it first.
int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

std::string_view Expand(std::string_view format) {
  return format == "O" || format == "o" ? kRoundTripPattern : format;
}

// Runs of one pattern letter, quoted literals and escapes, in order.
struct Token {
  enum Kind { Literal, Field } kind;
  char letter = 0;
  int count = 0;
  std::string literal;
};

// Calls f for each token in order: "yyyy'-'MM" gives a field of four y, the literal "-" and a
// field of two M. A quote without its partner runs to the end of the format, a lone backslash at
// the end is an ordinary literal, and so is each character that is not a pattern letter.
template <class F>
void ForEachToken(std::string_view format, F&& f) {
  size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    if (c == '\'' || c == '"') {
      size_t end = format.find(c, i + 1);
      if (end == std::string_view::npos) end = format.size();
      f(Token{Token::Literal, 0, 0, std::string(format.substr(i + 1, end - i - 1))});
      i = end + 1;
    } else if (c == '\\' && i + 1 < format.size()) {
      f(Token{Token::Literal, 0, 0, std::string(1, format[i + 1])});
      i += 2;
    } else if (c == 'y' || c == 'M' || c == 'd' || c == 'H' || c == 'm' || c == 's' || c == 'f' || c == 'z' ||
               c == 'K') {
      size_t j = i;
      while (j < format.size() && format[j] == c) ++j;
      f(Token{Token::Field, c, static_cast<int>(j - i), {}});
      i = j;
    } else {
      f(Token{Token::Literal, 0, 0, std::string(1, c)});
      ++i;
    }
  }
}

// Moves pos only when all digits were read; out may already be changed on failure.
bool ReadDigits(std::string_view text, size_t& pos, int count, int64_t& out) {
  if (pos + count > text.size()) return false;
  out = 0;
  for (int k = 0; k < count; ++k) {
    char c = text[pos + k];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += count;
  return true;
}

// "+hh:mm" / "-hh:mm" into minutes.
bool ReadOffset(std::string_view text, size_t& pos, int& minutes) {
  if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return false;
  int sign = text[pos] == '-' ? -1 : 1;
  ++pos;
  int64_t h, m;
  if (!ReadDigits(text, pos, 2, h)) return false;
  if (pos >= text.size() || text[pos] != ':') return false;
  ++pos;
  if (!ReadDigits(text, pos, 2, m)) return false;
  // Accepts hours up to 14 and minutes up to 59. "-05:30" gives -330.
  if (h > 14 || m > 59) return false;
  minutes = sign * static_cast<int>(h * 60 + m);
  return true;
}

// Adds leading zeros up to width but never cuts a longer number.
void Pad(std::string& out, int64_t value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

void AppendOffset(std::string& out, int minutes) {
  out += minutes < 0 ? '-' : '+';
  // The sign is written separately because dividing would lose it for offsets under an hour: -30
  // must become "-00:30".
  int a = minutes < 0 ? -minutes : minutes;
  Pad(out, a / 60, 2);
  out += ':';
  Pad(out, a % 60, 2);
}

}  // namespace

DateTime DateTime::MinValue() { return {DaysFromCivil(1, 1, 1) * 86400 * kTicksPerSecond}; }

DateTime DateTime::SystemNow() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // Casting to nanoseconds first makes the result independent of the clock's own unit; 100 ns are
  // one tick.
  return {std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100};
}

int LocalOffsetMinutes(DateTime instant) {
  std::time_t seconds = static_cast<std::time_t>(FloorDiv(instant.ticks, kTicksPerSecond));
  std::tm tm{};
  // If the system cannot convert the time, the offset counts as 0, so the instant is treated as
  // UTC.
  if (!localtime_r(&seconds, &tm)) return 0;
  return static_cast<int>(tm.tm_gmtoff / 60);
}

LocalDateTime ToLocal(DateTime instant) {
  LocalDateTime out;
  out.offsetMinutes = LocalOffsetMinutes(instant);
  // Shifting by the offset first lets plain division give local fields. Rounding down keeps
  // fractionTicks and inDay from going negative: tick -1 at offset 0 becomes 1969-12-31 23:59:59
  // with 9'999'999 fraction ticks.
  int64_t local = instant.ticks + static_cast<int64_t>(out.offsetMinutes) * 60 * kTicksPerSecond;
  int64_t seconds = FloorDiv(local, kTicksPerSecond);
  out.fractionTicks = local - seconds * kTicksPerSecond;
  int64_t days = FloorDiv(seconds, 86400);
  int64_t inDay = seconds - days * 86400;
  CivilFromDays(days, out.year, out.month, out.day);
  out.hour = static_cast<int>(inDay / 3600);
  out.minute = static_cast<int>(inDay / 60 % 60);
  out.second = static_cast<int>(inDay % 60);
  return out;
}

std::optional<DateTime> ParseExact(std::string_view text, std::string_view format) {
  // Fields that the format does not mention keep these defaults, so a time without a date falls on
  // 0001-01-01.
  int64_t year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0, fraction = 0;
  std::optional<int> offset;
  size_t pos = 0;
  bool ok = true;
  ForEachToken(Expand(format), [&](const Token& t) {
    if (!ok) return;
    if (t.kind == Token::Literal) {
      ok = text.substr(pos, t.literal.size()) == t.literal;
      // A mismatch can push pos past the end, but ok is then false and no later token reads the
      // text.
      pos += t.literal.size();
      return;
    }
    switch (t.letter) {
      case 'y': ok = t.count == 4 && ReadDigits(text, pos, 4, year); break;
      case 'M': ok = t.count == 2 && ReadDigits(text, pos, 2, month); break;
      case 'd': ok = t.count == 2 && ReadDigits(text, pos, 2, day); break;
      case 'H': ok = t.count == 2 && ReadDigits(text, pos, 2, hour); break;
      case 'm': ok = t.count == 2 && ReadDigits(text, pos, 2, minute); break;
      case 's': ok = t.count == 2 && ReadDigits(text, pos, 2, second); break;
      case 'f': {
        ok = t.count <= 7 && ReadDigits(text, pos, t.count, fraction);
        // Scales the digits to ticks: with "fff", the text 250 becomes 2'500'000.
        for (int k = t.count; k < 7; ++k) fraction *= 10;
        break;
      }
      case 'z': {
        int minutes = 0;
        ok = t.count == 3 && ReadOffset(text, pos, minutes);
        offset = minutes;
        break;
      }
      case 'K': {
        if (t.count != 1) {
          ok = false;
        } else if (pos < text.size() && text[pos] == 'Z') {
          offset = 0;
          ++pos;
        } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
          // When neither Z nor a sign follows, K matches nothing, offset stays empty and the text
          // is read as local time.
          int minutes = 0;
          ok = ReadOffset(text, pos, minutes);
          offset = minutes;
        }
        break;
      }
      default: ok = false;
    }
  });
  // Text left over after the last token is a failure too.
  if (!ok || pos != text.size()) return std::nullopt;
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(static_cast<int>(year), static_cast<int>(month)) ||
      hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  int64_t wall = ((DaysFromCivil(year, static_cast<int>(month), static_cast<int>(day)) * 86400) + hour * 3600 +
                  minute * 60 + second) * kTicksPerSecond + fraction;
  // Local time is ahead of UTC by the offset, so it is subtracted: 01:59:59 at -05:00 is 06:59:59
  // UTC.
  if (offset) return DateTime{wall - static_cast<int64_t>(*offset) * 60 * kTicksPerSecond};
  // A local wall time: take the offset in force then (a second look settles a DST edge).
  DateTime guess{wall - static_cast<int64_t>(LocalOffsetMinutes(DateTime{wall})) * 60 * kTicksPerSecond};
  // Take a zone that goes from -5 to -4 hours at 07:00 UTC and a wall time of 03:30 that day. The
  // first look uses -5 and guesses 08:30 UTC; the offset there is -4, which gives the right 07:30
  // UTC.
  return DateTime{wall - static_cast<int64_t>(LocalOffsetMinutes(guess)) * 60 * kTicksPerSecond};
}

std::string Format(DateTime instant, std::string_view format) {
  LocalDateTime l = ToLocal(instant);
  std::string out;
  ForEachToken(Expand(format), [&](const Token& t) {
    if (t.kind == Token::Literal) {
      out += t.literal;
      return;
    }
    switch (t.letter) {
      case 'y': Pad(out, l.year, t.count); break;
      case 'M': Pad(out, l.month, t.count); break;
      case 'd': Pad(out, l.day, t.count); break;
      case 'H': Pad(out, l.hour, t.count); break;
      case 'm': Pad(out, l.minute, t.count); break;
      case 's': Pad(out, l.second, t.count); break;
      case 'f': {
        int64_t f = l.fractionTicks;
        // Drops the digits not asked for instead of rounding: 5'678'901 with "fff" writes 567.
        for (int k = t.count; k < 7; ++k) f /= 10;
        Pad(out, f, t.count);
        break;
      }
      case 'z':
      // Both letters write a signed offset; even at UTC the result is "+00:00", not "Z".
      case 'K': AppendOffset(out, l.offsetMinutes); break;
    }
  });
  return out;
}

}  // namespace tanks
