/*
 * Checks and converts values that arrive in HTTP requests, from JSON bodies and from query
 * strings. The JSON readers for numbers share IntField and add their own range; when a value is
 * unacceptable they fill `refusal` with a 400 reply and return an empty result. The query helpers
 * return nullopt and leave the reply to the caller.
 */
#include "server/request_fields.h"

#include <arpa/inet.h>

#include <cstdint>

#include "server/json_reply.h"

namespace server {

// The fallback covers a missing key only; a wrong type or a value out of range gives nullopt.
std::optional<long long> IntField(const nlohmann::json& j, const char* key, long long lo, long long hi,
                                  std::optional<long long> fallback) {
  if (!j.contains(key)) return fallback;
  const nlohmann::json& v = j[key];
  if (!v.is_number_integer()) return std::nullopt;
  // Checked as unsigned first, because 18446744073709551615 would turn into -1 as a long long. The
  // cast needs hi to be non-negative.
  if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(hi)) return std::nullopt;
  long long n = v.get<long long>();
  if (n < lo || n > hi) return std::nullopt;
  return n;
}

bool GoodName(const std::string& s) {
  if (s.size() > kMaxNameBytes) return false;
  // Unsigned char matters: UTF-8 bytes from 0x80 up would be negative as signed char and be
  // refused as control characters.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

bool IsIpv4(const std::string& s) {
  in_addr a{};
  return s.size() <= 15 && inet_pton(AF_INET, s.c_str(), &a) == 1;
}

// Without a name key it succeeds and leaves `name` as it was.
bool ReadName(const nlohmann::json& j, std::string& name, HttpResponse& refusal) {
  if (!j.contains("name")) return true;
  const nlohmann::json& v = j["name"];
  if (!v.is_string() || !GoodName(v.get<std::string>())) {
    refusal = Error(400, "name: at most 64 bytes of printable text");
    return false;
  }
  name = v.get<std::string>();
  return true;
}

std::optional<int> ReadPort(const nlohmann::json& j, HttpResponse& refusal) {
  auto port = IntField(j, "port", 1, 65535, std::nullopt);
  if (!port) refusal = Error(400, "port must be 1 to 65535");
  return port ? std::optional<int>(static_cast<int>(*port)) : std::nullopt;
}

std::optional<int> ReadDomain(const nlohmann::json& j, HttpResponse& refusal) {
  auto domain = IntField(j, "domain", 0, kMaxDomain, 0);
  if (!domain) refusal = Error(400, "domain must be 0 to 1023");
  return domain ? std::optional<int>(static_cast<int>(*domain)) : std::nullopt;
}

std::optional<long long> ReadVersion(const nlohmann::json& j, HttpResponse& refusal) {
  auto version = IntField(j, "version", 0, kMaxVersion, std::nullopt);
  if (!version) refusal = Error(400, "version must be 0 to 4294967295");
  return version;
}

std::optional<std::string> DecodeQueryValue(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      // Both hex digits must be there: "%41" decodes to "A", "%4" is refused.
      if (i + 2 >= s.size()) return std::nullopt;
      auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
      };
      int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::optional<long long> ToInt(const std::string& v, long long lo, long long hi) {
  // Eighteen digits always fit a long long, so the loop cannot overflow. Signs are refused as
  // non-digits.
  if (v.empty() || v.size() > 18) return std::nullopt;
  long long n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < lo || n > hi) return std::nullopt;
  return n;
}

}  // namespace server
