// Paths of the player database that tanks-server serves, and the rules of their values.
//
// A path is written as keys separated by slashes from the root. Only the leaves of the
// cloud data layout exist: a player's gold, battle count and recharge time, and the
// published version. Each key is checked on its own; anything else (extra or empty keys,
// dots, escapes, unknown names) is refused, so no outside text ever reaches storage as
// anything but one of these four shapes.
// Plain functions and values; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace server {

// A stored value: a 32-bit integer or a bounded text.
using DbValue = std::variant<int32_t, std::string>;

enum class PathKind { Gold, Battles, BattleTimestamp, PublishedVersion };

struct CloudPath {
  PathKind kind;
  std::string owner;  // user id for players/<id>/...; empty for options
  std::string text;   // the canonical path, used as the storage key
};

// Longest text value accepted anywhere (bytes).
constexpr size_t kMaxTextBytes = 64;
// Longest user id (bytes).
constexpr size_t kMaxUserIdBytes = 128;

// True for a user id made of letters, digits, '-' and '_', 1 to kMaxUserIdBytes long.
bool IsValidUserId(std::string_view id);

std::optional<CloudPath> ParseCloudPath(std::string_view path);
CloudPath PlayerPath(std::string_view userId, PathKind kind);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(std::string_view text);
// The longest prefix of well-formed UTF-8 `text` that is at most `maxBytes` long and ends
// between two characters, so a cut name stays valid text for JSON and for storage.
std::string_view Utf8Prefix(std::string_view text, size_t maxBytes);

// Whether `value` has the type and size the path stores; an empty optional means yes,
// otherwise the reason it is refused.
std::optional<std::string> CheckValue(const CloudPath& path, const DbValue& value);

}  // namespace server
