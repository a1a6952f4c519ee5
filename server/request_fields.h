// Checks of the fields that hosts, players and dedicated servers send the matchmaker and the
// fleet: one reading of every number, name, address and id for both.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace server {

constexpr size_t kMaxNameBytes = 64;
constexpr int kMaxDomain = 1023;

// An integer field in [lo, hi]; `fallback` when missing; none for anything else.
std::optional<long long> IntField(const nlohmann::json& j, const char* key, long long lo, long long hi,
                                  std::optional<long long> fallback);
// Printable text of at most kMaxNameBytes (UTF-8 allowed, control characters not).
bool GoodName(const std::string& s);
bool IsIpv4(const std::string& s);
// A query value with its %XX escapes and '+' decoded; none for a broken escape.
std::optional<std::string> DecodeQueryValue(std::string_view s);
// Decimal digits only, at most 18 of them (no sign, no overflow), in [lo, hi].
std::optional<long long> ToInt(const std::string& v, long long lo, long long hi);

}  // namespace server
