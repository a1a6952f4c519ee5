/*
 * Turns a slash-separated path into one of four fixed shapes and checks values against the type of
 * that shape. ParseCloudPath splits the text, matches its keys exactly and has PlayerPath build
 * the canonical text anew from the user id. PlayerPath itself does not check the id, so a direct
 * caller must do so first. CheckValue looks at the kind alone.
 */
#include "server/cloud_path.h"

#include <vector>

namespace server {

namespace {

// Empty keys are kept: "a//b" gives three keys and "a/" gives two, so ParseCloudPath sees stray
// slashes and refuses them. The views point into the caller's text and must not outlive it.
std::vector<std::string_view> Split(std::string_view path) {
  std::vector<std::string_view> keys;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    keys.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return keys;
}

}  // namespace

bool IsValidUserId(std::string_view id) {
  if (id.empty() || id.size() > kMaxUserIdBytes) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

CloudPath PlayerPath(std::string_view userId, PathKind kind) {
  std::string base = "players/" + std::string(userId) + "/";
  switch (kind) {
    case PathKind::Gold: return {kind, std::string(userId), base + "wallets/gold/amount"};
    case PathKind::Battles: return {kind, std::string(userId), base + "battle/amount"};
    case PathKind::BattleTimestamp: return {kind, std::string(userId), base + "battle/timestamp"};
    case PathKind::PublishedVersion: break;
  }
  return {PathKind::PublishedVersion, "", "options/versionAndroidKR"};
}

std::optional<CloudPath> ParseCloudPath(std::string_view path) {
  // The longest path that can match has 156 bytes: 8 for "players/", 128 for the id and 20 for
  // "/wallets/gold/amount".
  if (path.size() > 256) return std::nullopt;
  std::vector<std::string_view> k = Split(path);
  if (k.size() == 2 && k[0] == "options" && k[1] == "versionAndroidKR")
    return CloudPath{PathKind::PublishedVersion, "", "options/versionAndroidKR"};
  // The size test comes first because it keeps the indexing here and below in range.
  if (k.size() < 4 || k[0] != "players" || !IsValidUserId(k[1])) return std::nullopt;
  if (k.size() == 5 && k[2] == "wallets" && k[3] == "gold" && k[4] == "amount")
    return PlayerPath(k[1], PathKind::Gold);
  if (k.size() == 4 && k[2] == "battle" && k[3] == "amount")
    return PlayerPath(k[1], PathKind::Battles);
  if (k.size() == 4 && k[2] == "battle" && k[3] == "timestamp")
    return PlayerPath(k[1], PathKind::BattleTimestamp);
  return std::nullopt;
}

std::optional<std::string> CheckValue(const CloudPath& path, const DbValue& value) {
  bool isText = std::holds_alternative<std::string>(value);
  switch (path.kind) {
    case PathKind::Gold:
    case PathKind::Battles:
      if (isText) return "this value is a 32-bit integer";
      return std::nullopt;
    case PathKind::BattleTimestamp:
    case PathKind::PublishedVersion:
      if (!isText) return "this value is a text";
      if (std::get<std::string>(value).size() > kMaxTextBytes)
        return "text longer than " + std::to_string(kMaxTextBytes) + " bytes";
      return std::nullopt;
  }
  return "unknown path";
}

}  // namespace server
