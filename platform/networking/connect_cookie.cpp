/*
 * Encodes and decodes the cookie datagrams, and makes and checks the cookies they carry. Start
 * must run first, since it draws the secret and sizes the table. Make and Check derive a cookie
 * the same way, so none is stored. Check records nothing: only Prove fills the entries that Proven
 * reads.
 */
#include "platform/networking/connect_cookie.h"

#include <cmath>
#include <cstring>

#include "platform/crypto.h"
#include "platform/networking/transport_detail.h"

namespace platform::net_detail {
namespace {

constexpr uint8_t kMagic[4] = {0x0F, 0xFE, 'T', 'K'};

// Constant time, so the comparison leaks nothing about how close a guess came.
bool SameCookie(const Cookie& a, const Cookie& b) {
  uint8_t diff = 0;
  for (size_t i = 0; i < kCookieBytes; ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

void WriteCookieDatagram(CookieKind kind, const Cookie& cookie, std::span<uint8_t, kCookieDatagramBytes> out) {
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  out[4] = static_cast<uint8_t>(kind);
  out[5] = kTransportVersion;
  std::memcpy(out.data() + 6, cookie.data(), kCookieBytes);
}

std::optional<CookieKind> ReadCookieDatagram(std::span<const uint8_t> datagram, Cookie& cookie) {
  // The size test comes first, so the fixed offsets read below stay inside the datagram.
  if (datagram.size() != kCookieDatagramBytes || std::memcmp(datagram.data(), kMagic, sizeof kMagic) != 0 ||
      datagram[5] != kTransportVersion) {
    return std::nullopt;
  }
  const auto kind = static_cast<CookieKind>(datagram[4]);
  // The cast accepts any byte, so unknown kinds are refused here, before `cookie` is written.
  if (kind != CookieKind::Challenge && kind != CookieKind::Echo) return std::nullopt;
  std::memcpy(cookie.data(), datagram.data() + 6, kCookieBytes);
  return kind;
}

bool AddressCookies::Start() {
  const std::optional<crypto::Bytes> secret = crypto::RandomBytes(secret_.size());
  proven_.assign(kProvenSlots, Entry{});
  if (!secret) return false;
  std::memcpy(secret_.data(), secret->data(), secret_.size());
  return true;
}

Cookie AddressCookies::MakeForWindow(const NetAddress& from, int64_t window) const {
  // 4 address, 2 port and 8 window bytes, copied one by one so that no struct padding enters the
  // HMAC.
  uint8_t message[14];
  std::memcpy(message, &from.ipv4, 4);
  std::memcpy(message + 4, &from.port, 2);
  std::memcpy(message + 6, &window, 8);
  std::array<uint8_t, crypto::kHmacSha256Bytes> tag{};
  crypto::HmacSha256(secret_, message, tag);
  Cookie cookie{};
  std::memcpy(cookie.data(), tag.data(), kCookieBytes);
  return cookie;
}

Cookie AddressCookies::Make(const NetAddress& from, double now) const {
  return MakeForWindow(from, static_cast<int64_t>(std::floor(now / kWindowSeconds)));
}

bool AddressCookies::Check(const NetAddress& from, const Cookie& cookie, double now) const {
  const auto window = static_cast<int64_t>(std::floor(now / kWindowSeconds));
  // With 8-second windows, a cookie made at 15 (window 1) still passes at 23 (window 2) but fails
  // at 24 (window 3).
  return SameCookie(cookie, MakeForWindow(from, window)) || SameCookie(cookie, MakeForWindow(from, window - 1));
}

size_t AddressCookies::SlotOf(const NetAddress& from) const {
  // Only proven addresses get here, so nobody steers entries without receiving cookies.
  uint64_t h = (static_cast<uint64_t>(from.ipv4) << 16 | from.port) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h >> 32) % proven_.size();
}

void AddressCookies::Prove(const NetAddress& from, double now) {
  // Before Start the table is empty, and SlotOf would take a remainder by zero.
  if (proven_.empty()) return;
  proven_[SlotOf(from)] = Entry{from.ipv4, from.port, now + kProvenSeconds};
}

bool AddressCookies::Proven(const NetAddress& from, double now) const {
  if (proven_.empty()) return false;
  const Entry& entry = proven_[SlotOf(from)];
  // Different addresses can share a slot, so the whole address and port must match, not just the
  // slot.
  return entry.ipv4 == from.ipv4 && entry.port == from.port && entry.until > now;
}

}  // namespace platform::net_detail
