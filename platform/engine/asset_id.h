// The 128-bit identifier of a template on the network: a stable hash of the template's name,
// so every device computes the same value without exchanging a table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

struct AssetId {
  uint64_t hi = 0;
  uint64_t lo = 0;

  bool IsValid() const { return hi != 0 || lo != 0; }
  friend bool operator==(const AssetId&, const AssetId&) = default;
  // 32 lower-case hexadecimal digits, high half first.
  std::string ToString() const;

  // FNV-1a, 128-bit, over the UTF-8 bytes of `name`.
  static AssetId FromName(std::string_view name);
};

}  // namespace platform

template <>
struct std::hash<platform::AssetId> {
  size_t operator()(const platform::AssetId& id) const noexcept {
    return static_cast<size_t>(id.hi ^ (id.lo * 0x9E3779B97F4A7C15ull));
  }
};
