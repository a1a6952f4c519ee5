#include "platform/networking/connect_cookie.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crypto.h"

namespace platform::net_detail {
namespace {

TEST(ConnectCookie, HmacMatchesTheStandardVector) {
  // RFC 4231, test case 2.
  const crypto::Bytes key = crypto::BytesOf("Jefe");
  const crypto::Bytes message = crypto::BytesOf("what do ya want for nothing?");
  std::array<uint8_t, crypto::kHmacSha256Bytes> tag{};
  ASSERT_TRUE(crypto::HmacSha256(key, message, tag));
  std::string hex;
  for (uint8_t b : tag) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
  EXPECT_EQ(hex, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(ConnectCookie, OnlyTheAddressItWasMadeForPassesWhileItIsFresh) {
  AddressCookies host;
  ASSERT_TRUE(host.Start());
  const NetAddress ann{0x7F000002, 40000};
  const double now = 100.0;
  const Cookie cookie = host.Make(ann, now);
  const double window = AddressCookies::kWindowSeconds;
  struct Case {
    const char* name;
    NetAddress from;
    double at;
    bool passes;
  };
  const Case cases[] = {
      {"same address, at once", ann, now, true},
      {"same address, one window later", ann, now + window, true},
      {"another port", {ann.ipv4, 40001}, now, false},
      {"another address", {0x7F000003, ann.port}, now, false},
      {"two windows later", ann, now + 2 * window, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host.Check(c.from, cookie, c.at), c.passes);
  }
  // Another process (another secret) does not take it; a changed byte does not pass.
  AddressCookies other;
  ASSERT_TRUE(other.Start());
  EXPECT_FALSE(other.Check(ann, cookie, now));
  Cookie forged = cookie;
  forged[5] ^= 1;
  EXPECT_FALSE(host.Check(ann, forged, now));
}

TEST(ConnectCookie, AProvenAddressIsRememberedForAWhile) {
  AddressCookies host;
  ASSERT_TRUE(host.Start());
  const NetAddress ann{0x7F000002, 40000};
  EXPECT_FALSE(host.Proven(ann, 10.0));
  host.Prove(ann, 10.0);
  EXPECT_TRUE(host.Proven(ann, 10.0 + AddressCookies::kProvenSeconds - 1.0));
  EXPECT_FALSE(host.Proven(ann, 10.0 + AddressCookies::kProvenSeconds + 1.0));
  EXPECT_FALSE(host.Proven({ann.ipv4, 40001}, 10.0)) << "another port of the address proved nothing";
}

TEST(ConnectCookie, DatagramsRoundTripAndOthersAreNotTakenForThem) {
  Cookie cookie{};
  for (size_t i = 0; i < cookie.size(); ++i) cookie[i] = static_cast<uint8_t>(i * 7);
  uint8_t datagram[kCookieDatagramBytes];
  for (const CookieKind kind : {CookieKind::Challenge, CookieKind::Echo}) {
    WriteCookieDatagram(kind, cookie, datagram);
    Cookie read{};
    ASSERT_EQ(ReadCookieDatagram(datagram, read), kind);
    EXPECT_EQ(read, cookie);
  }
  // No ENet host has peer 0x0FFE, so an ENet that does not know the datagram drops it.
  EXPECT_EQ(datagram[0] << 8 | datagram[1], 0x0FFE);
  std::vector<uint8_t> other(datagram, datagram + sizeof datagram);
  Cookie read{};
  other[4] = 'X';
  EXPECT_FALSE(ReadCookieDatagram(other, read)) << "unknown kind";
  other = std::vector<uint8_t>(datagram, datagram + sizeof datagram - 1);
  EXPECT_FALSE(ReadCookieDatagram(other, read)) << "short";
  other = std::vector<uint8_t>(datagram, datagram + sizeof datagram);
  other[0] = 0x8F;  // an ENet connect request's header
  EXPECT_FALSE(ReadCookieDatagram(other, read));
}

}  // namespace
}  // namespace platform::net_detail
