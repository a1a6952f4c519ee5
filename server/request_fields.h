// Checks of the fields that hosts, players and dedicated servers send the matchmaker and the
// fleet: one reading of every number, name, address and id for both.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "server/http_server.h"

namespace server {

constexpr size_t kMaxNameBytes = 64;
constexpr int kMaxDomain = 1023;
constexpr long long kMaxVersion = 4294967295LL;  // the game's protocol id is 32 bits

// An integer field in [lo, hi]; `fallback` when missing; none for anything else.
std::optional<long long> IntField(const nlohmann::json& j, const char* key, long long lo, long long hi,
                                  std::optional<long long> fallback);
// Printable text of at most kMaxNameBytes (UTF-8 allowed, control characters not).
bool GoodName(const std::string& s);
bool IsIpv4(const std::string& s);
// The body fields that hosts and dedicated servers both send, each read with the one 400
// refusal that states its limits: on a wrong field the reader answers false or none and fills
// `refusal`.
// "name": printable text (GoodName); `name` is left as it is when the field is missing.
bool ReadName(const nlohmann::json& j, std::string& name, HttpResponse& refusal);
// "port": required, 1 to 65535.
std::optional<int> ReadPort(const nlohmann::json& j, HttpResponse& refusal);
// "domain": 0 to kMaxDomain, 0 when missing.
std::optional<int> ReadDomain(const nlohmann::json& j, HttpResponse& refusal);
// "version": required, 0 to kMaxVersion.
std::optional<long long> ReadVersion(const nlohmann::json& j, HttpResponse& refusal);
// A query value with its %XX escapes and '+' decoded; none for a broken escape.
std::optional<std::string> DecodeQueryValue(std::string_view s);
// Decimal digits only, at most 18 of them (no sign, no overflow), in [lo, hi].
std::optional<long long> ToInt(const std::string& v, long long lo, long long hi);

}  // namespace server
