/*
 * Hashes a template name with 128-bit FNV-1a and prints the result as hex.
 */
#include "platform/engine/asset_id.h"

#include <cstdio>

namespace platform {

AssetId AssetId::FromName(std::string_view name) {
  using u128 = unsigned __int128;
  const u128 prime = (u128{0x0000000001000000ull} << 64) | 0x000000000000013Bull;
  u128 hash = (u128{0x6C62272E07BB0142ull} << 64) | 0x62B821756295C58Dull;
  // Reading bytes as unsigned char keeps those above 0x7F from being sign-extended into the hash's
  // upper bits.
  for (unsigned char c : name) {
    hash ^= c;
    hash *= prime;
  }
  return {static_cast<uint64_t>(hash >> 64), static_cast<uint64_t>(hash)};
}

std::string AssetId::ToString() const {
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(hi),
                static_cast<unsigned long long>(lo));
  return text;
}

}  // namespace platform
