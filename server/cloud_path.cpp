/*
 * Turns request paths into one of four known storage keys and checks the values and text that go
 * with them. ParseCloudPath splits the text into keys, matches them one by one and rebuilds the
 * path through PlayerPath, so the storage key comes from the literals here plus a checked user id.
 * CheckValue then uses the resulting kind to decide which type a value must have. The UTF-8
 * helpers stand apart and work on plain bytes. Nothing here keeps state between calls.
 */
#include "server/cloud_path.h"

#include <vector>

namespace server {

namespace {

// Keeps empty keys: "a//b" gives "a", "", "b", and an empty path gives one empty key, so stray
// slashes change the count or fail a comparison in ParseCloudPath. The views point into `path` and
// must not outlive its text.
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

// Does not check `userId`, which goes into the key as it stands; ParseCloudPath runs IsValidUserId
// first, and a direct caller needs an id that passes it too. For PublishedVersion the id is
// ignored and the owner stays empty.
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
  // Bounds the work of splitting; the longest valid path, with a 128-byte id and the gold keys,
  // has 156 bytes.
  if (path.size() > 256) return std::nullopt;
  std::vector<std::string_view> k = Split(path);
  if (k.size() == 2 && k[0] == "options" && k[1] == "versionAndroidKR")
    return CloudPath{PathKind::PublishedVersion, "", "options/versionAndroidKR"};
  // The size test must come first: it makes k[1] to k[3] exist for this line and the matches
  // below.
  if (k.size() < 4 || k[0] != "players" || !IsValidUserId(k[1])) return std::nullopt;
  if (k.size() == 5 && k[2] == "wallets" && k[3] == "gold" && k[4] == "amount")
    return PlayerPath(k[1], PathKind::Gold);
  if (k.size() == 4 && k[2] == "battle" && k[3] == "amount")
    return PlayerPath(k[1], PathKind::Battles);
  if (k.size() == 4 && k[2] == "battle" && k[3] == "timestamp")
    return PlayerPath(k[1], PathKind::BattleTimestamp);
  return std::nullopt;
}

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte give the length; a stray continuation byte such as 0x80 fits
    // no pattern and gets 0.
    size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
    if (len == 0 || i + len > text.size()) return false;
    // The mask keeps the payload bits of the lead byte. For E2 82 AC the length is 3 and the mask
    // 0x0f, leaving 2; the two continuation bytes then make it 130 and 8364, which is U+20AC.
    uint32_t cp = len == 1 ? b : b & (0x7f >> len);
    for (size_t k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(text[i + k]);
      if ((c >> 6) != 0x2) return false;
      cp = (cp << 6) | (c & 0x3f);
    }
    // The smallest code point that needs each length, indexed by `len`. C0 80 decodes to 0, below
    // 0x80, and is refused as overlong.
    static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += len;
  }
  return true;
}

std::string_view Utf8Prefix(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[end] is the first byte dropped. Cutting the four bytes 61 E2 82 AC at 2 lands on 82,
  // steps back to E2 and returns just the 61.
  size_t end = maxBytes;
  // Back over continuation bytes to the first byte of the character the cut would split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return text.substr(0, end);
}

// Checks type and length only; whether the caller may store the value, or whether the number makes
// sense, is not decided here.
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
