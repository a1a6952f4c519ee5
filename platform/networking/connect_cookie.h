// Address cookies: how a host that is flooded with connection attempts tells a client that
// really receives at its address from one that only writes the address into its datagrams,
// without keeping anything per attempt (the idea of DTLS HelloVerify and QUIC Retry).
//
// Under pressure the host answers a connect from an address it does not know with a
// challenge datagram carrying a cookie, an HMAC of the address, the port and the current
// time window under a secret of this process, instead of giving it an ENet peer. A client
// echoes the cookie back; the host recomputes it, remembers the address as proven for a
// short while, and lets that address's next connect request (ENet resends it) through.
// A forged source never sees its cookie, so it never gets a peer; a proven address costs one
// small table entry, and the table is bounded (a new entry replaces the one in its place).
//
// The two datagrams start with an ENet peer id that no ENet host hands out (0x0FFE), so an
// ENet that does not know them, a host or a client of an older build, drops them unread.
// Threading: main thread only, like the transport.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/networking/transport.h"

namespace platform::net_detail {

inline constexpr size_t kCookieBytes = 16;
using Cookie = std::array<uint8_t, kCookieBytes>;

// [0x0F 0xFE] 'T' 'K' kind kTransportVersion, then the cookie.
inline constexpr size_t kCookieDatagramBytes = 6 + kCookieBytes;
enum class CookieKind : uint8_t {
  Challenge = 'C',  // host to client: echo this to prove the address
  Echo = 'E',       // client to host: the cookie it was given
};
void WriteCookieDatagram(CookieKind kind, const Cookie& cookie, std::span<uint8_t, kCookieDatagramBytes> out);
// The kind and cookie of a cookie datagram; nothing for any other datagram.
std::optional<CookieKind> ReadCookieDatagram(std::span<const uint8_t> datagram, Cookie& cookie);

class AddressCookies {
 public:
  // A cookie stays good for one to two windows of this length.
  static constexpr double kWindowSeconds = 8.0;
  // How long an address that echoed its cookie may connect without another.
  static constexpr double kProvenSeconds = 10.0;
  static constexpr size_t kProvenSlots = 1024;

  // Draws a fresh secret and forgets every proven address. False when the system's random
  // generator fails (the host then cannot challenge anyone).
  bool Start();
  Cookie Make(const NetAddress& from, double now) const;
  // Whether `cookie` is the one this host made for `from` in this window or the last.
  bool Check(const NetAddress& from, const Cookie& cookie, double now) const;
  void Prove(const NetAddress& from, double now);
  bool Proven(const NetAddress& from, double now) const;

 private:
  Cookie MakeForWindow(const NetAddress& from, int64_t window) const;
  size_t SlotOf(const NetAddress& from) const;

  struct Entry {
    uint32_t ipv4 = 0;
    uint16_t port = 0;
    double until = -1.0;
  };
  std::array<uint8_t, 32> secret_{};
  std::vector<Entry> proven_;
};

}  // namespace platform::net_detail
