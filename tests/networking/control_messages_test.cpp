// The control messages read back what they wrote, and refuse what no honest peer sends.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/networking/control_messages.h"

namespace platform::net_messages {
namespace {

template <class M>
M RoundTrip(const M& sent) {
  NetWriter w;
  sent.Write(w);
  NetReader r(w.bytes());
  M got;
  EXPECT_TRUE(got.Read(r));
  EXPECT_TRUE(r.Complete());
  return got;
}

TEST(ControlMessages, ReadBackWhatWasWritten) {
  const SceneMessage scene = RoundTrip(SceneMessage{"CTF_Fort", 0x0123456789ABCDEFull});
  EXPECT_EQ(scene.name, "CTF_Fort");
  EXPECT_EQ(scene.challenge, 0x0123456789ABCDEFull);

  const std::vector<uint8_t> join = {1, 2, 3};
  NetWriter w;
  AddPlayerMessage{3, join}.Write(w);
  NetReader r(w.bytes());
  AddPlayerMessage add;
  ASSERT_TRUE(add.Read(r));
  EXPECT_EQ(add.slot, 3);
  EXPECT_EQ(std::vector<uint8_t>(add.extra.begin(), add.extra.end()), join);

  const ReconnectMessage claim = RoundTrip(ReconnectMessage{0xFFFF, 77});
  EXPECT_EQ(claim.previousConnection, 0xFFFFu);
  EXPECT_EQ(claim.key, 77u);

  ClaimMessage signedClaim{0xFFFF, {}, {}};
  signedClaim.key[0] = 7;
  signedClaim.key[31] = 8;
  signedClaim.signature[63] = 9;
  const ClaimMessage claimBack = RoundTrip(signedClaim);
  EXPECT_EQ(claimBack.previousConnection, 0xFFFFu);
  EXPECT_EQ(claimBack.key, signedClaim.key);
  EXPECT_EQ(claimBack.signature, signedClaim.signature);
  DeviceKeyMessage deviceKey;
  deviceKey.key[5] = 1;
  EXPECT_EQ(RoundTrip(deviceKey).key, deviceKey.key);

  const PeersMessage peers = RoundTrip(PeersMessage{{{1, 0x7F000001u}, {300, 0x7F000002u}}, 7778});
  EXPECT_EQ(peers.peers, (std::vector<MigrationPeer>{{1, 0x7F000001u}, {300, 0x7F000002u}}));
  EXPECT_EQ(peers.hostWebSocketPort, 7778);
}

TEST(ControlMessages, RefuseWhatNoHonestPeerSends) {
  struct Case {
    const char* what;
    std::function<void(NetWriter&)> write;
    std::function<bool(NetReader&)> read;
  };
  auto addPlayer = [](NetReader& r) { return AddPlayerMessage{}.Read(r); };
  auto reconnect = [](NetReader& r) { return ReconnectMessage{}.Read(r); };
  auto peers = [](NetReader& r) { return PeersMessage{}.Read(r); };
  auto scene = [](NetReader& r) { return SceneMessage{}.Read(r); };
  auto signedClaim = [](NetReader& r) { return ClaimMessage{}.Read(r); };
  auto deviceKey = [](NetReader& r) { return DeviceKeyMessage{}.Read(r); };
  const std::vector<uint8_t> key(32, 1), signature(64, 2);
  const std::vector<Case> cases = {
      {"a join message past its cap", [](NetWriter& w) { w.WriteU8(0); w.WritePacked(kMaxExtraMessage + 1); }, addPlayer},
      {"a join message shorter than its length", [](NetWriter& w) { w.WriteU8(0); w.WritePacked(4); w.WriteU8(9); }, addPlayer},
      {"a join message with bytes left over", [](NetWriter& w) { w.WriteU8(0); w.WritePacked(0); w.WriteU8(9); }, addPlayer},
      {"a claim of a connection id no host gives", [](NetWriter& w) { w.WritePacked(0x10000); w.WriteU64(1); }, reconnect},
      {"a claim without its key", [](NetWriter& w) { w.WritePacked(3); }, reconnect},
      {"more peers than any match has", [](NetWriter& w) { w.WritePacked(kMaxPeers + 1); }, peers},
      {"fewer peers than counted", [](NetWriter& w) { w.WritePacked(2); w.WritePacked(1); w.WriteU32(1); }, peers},
      {"the host's own connection as a peer", [](NetWriter& w) { w.WritePacked(1); w.WritePacked(kLocalConnection); w.WriteU32(1); }, peers},
      {"a WebSocket port past 65535", [](NetWriter& w) { w.WritePacked(0); w.WritePacked(65536); }, peers},
      {"a scene without its challenge", [](NetWriter& w) { w.WriteString("Arena"); }, scene},
      {"a signed claim of a connection id no host gives",
       [&](NetWriter& w) { w.WritePacked(0x10000); w.WriteBytes(key); w.WriteBytes(signature); }, signedClaim},
      {"a signed claim cut short", [&](NetWriter& w) { w.WritePacked(3); w.WriteBytes(key); w.WriteU8(1); }, signedClaim},
      {"a signed claim with bytes left over",
       [&](NetWriter& w) { w.WritePacked(3); w.WriteBytes(key); w.WriteBytes(signature); w.WriteU8(0); }, signedClaim},
      {"a device key cut short", [&](NetWriter& w) { w.WriteBytes(std::span(key).first(31)); }, deviceKey},
      {"a device key with bytes left over", [&](NetWriter& w) { w.WriteBytes(key); w.WriteU8(0); }, deviceKey},
  };
  for (const Case& c : cases) {
    NetWriter w;
    c.write(w);
    NetReader r(w.bytes());
    EXPECT_FALSE(c.read(r)) << c.what;
  }
}

}  // namespace
}  // namespace platform::net_messages
