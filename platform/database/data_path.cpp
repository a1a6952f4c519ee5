/*
 * Validates the slash-separated paths that values are stored under, and converts a snapshot's
 * integer-or-text value on request. AsInt32 parses what Text returns, so a stored integer 42 and a
 * stored text "42" read alike.
 */
#include <charconv>
#include <limits>

#include "platform/database.h"

namespace platform {

bool IsValidDataPath(std::string_view path) {
  if (path.empty() || path.size() > 512) return false;
  size_t keyLength = 0;
  for (char c : path) {
    // Unsigned, because UTF-8 bytes from 0x80 up may be negative as plain char and would fail the
    // control-character test.
    const auto u = static_cast<unsigned char>(c);
    if (c == '/') {
      if (keyLength == 0) return false;
      keyLength = 0;
      continue;
    }
    if (u < 0x20 || u == 0x7f || c == '.' || c == '#' || c == '$' || c == '[' || c == ']') return false;
    ++keyLength;
  }
  return keyLength > 0;
}

void Database::Operate(std::string_view, std::string_view operation, DataHandler done) {
  if (!done) return;
  DataResult r;
  r.completed = true;
  r.faulted = true;
  r.error = "this database offers no operation '" + std::string(operation) + "'";
  done(r);
}

std::string DataSnapshot::Text() const {
  if (!exists) return {};
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  return std::get<std::string>(value);
}

std::optional<std::int32_t> DataSnapshot::AsInt32() const {
  const std::string text = Text();
  std::int32_t number = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, number);
  // "12x" stops before the end, 2147483648 overflows and a missing value's empty text has no
  // digits: all give nullopt.
  if (error != std::errc() || ptr != end) return std::nullopt;
  return number;
}

}  // namespace platform
