// Seeded fuzzing of the multiplayer layer's message handlers on both sides: random bytes and
// mutations of valid messages go into a host (as if from a client) and into a client (as if
// from its host). Neither may crash, hang or stop serving the honest peer.
#include <gtest/gtest.h>

#include <random>

#include "multiplayer_fixture.h"
#include "platform/networking/network_messages.h"

namespace platform::testing {
namespace {

std::vector<std::vector<uint8_t>> Seeds(NetObjectId tank, NetObjectId match) {
  auto msg = [](MessageType type, auto body) {
    NetWriter w;
    WriteMessageHeader(w, type);
    body(w);
    return std::vector<uint8_t>(w.bytes().begin(), w.bytes().end());
  };
  return {
      msg(kMsgCommand, [&](NetWriter& w) { w.WritePacked(kCmdShout); w.WritePacked(tank); w.WritePackedSigned(3); }),
      msg(kMsgAddPlayer, [](NetWriter& w) { w.WriteU8(0); w.WritePacked(5); w.WriteString("Eve"); }),
      msg(kMsgPose, [&](NetWriter& w) { w.WriteU8(0xFF); w.WritePacked(tank << 1 | 1); w.WriteU16(1); w.WriteU16(2); w.WriteU8(3); w.WriteU16(4); }),
      msg(kMsgSpawn, [&](NetWriter& w) {
        w.WritePacked(900); w.WritePacked(0); w.WriteId128({1, 2}); w.WriteU8(0); w.WriteU8(0xFF);
        w.WriteVec3({1, 2, 3}); w.WriteFloat(1); w.WriteFloat(0); w.WriteFloat(0); w.WriteFloat(0);
        w.WritePacked(3); w.WriteU8(0); w.WriteU8(1); w.WriteU8(2);
      }),
      msg(kMsgState, [&](NetWriter& w) {
        NetWriter delta;
        delta.WritePacked(0x07); delta.WriteString("x"); delta.WritePacked(4); delta.WritePacked(5);
        uint32_t last = 0;
        w.WritePacked(2);
        net_messages::WriteStateEntry(w, match, last, std::vector<uint8_t>{0});
        net_messages::WriteStateEntry(w, tank, last, delta.bytes());
      }),
      msg(kMsgListChange, [&](NetWriter& w) { w.WritePacked(match); w.WritePacked(116039285u); w.WriteU8(0); w.WritePacked(0); w.WritePacked(9); }),
      msg(kMsgRpc, [&](NetWriter& w) { w.WritePacked(0); w.WritePacked(kRpcPing); w.WritePacked(tank); w.WritePackedSigned(1); }),
      msg(kMsgUnspawn, [&](NetWriter& w) { w.WritePacked(tank); }),
      msg(kMsgScene, [](NetWriter& w) { w.WriteString("Arena"); }),
  };
}

std::vector<uint8_t> Mutate(std::vector<uint8_t> m, std::mt19937& rng) {
  std::uniform_int_distribution<int> kind(0, 5), byte(0, 255);
  switch (kind(rng)) {
    case 0: if (!m.empty()) m[rng() % m.size()] = static_cast<uint8_t>(byte(rng)); break;
    case 1: if (!m.empty()) m.resize(rng() % m.size()); break;
    case 2: m.push_back(static_cast<uint8_t>(byte(rng))); break;
    case 3: for (auto& b : m) if (rng() % 4 == 0) b ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
    case 4: m.assign(1 + rng() % 48, 0), std::generate(m.begin(), m.end(), [&] { return static_cast<uint8_t>(byte(rng)); }); break;
    default: if (m.size() > 1) m.insert(m.begin() + 1 + static_cast<long>(rng() % (m.size() - 1)), 0xFF); break;
  }
  return m;
}

TEST(MultiplayerFuzz, HostAndClientSurviveMutatedMessages) {
  auto content = MakeNetContent();
  Device host(content, "Host");
  ASSERT_TRUE(host.manager->StartHost(4));
  PumpFrames({&host}, 3);
  Device alice(content, "Alice");
  alice.manager->networkPort = host.net().serverPort();
  ASSERT_TRUE(alice.manager->StartClient());
  ASSERT_TRUE(PumpUntil({&host, &alice}, [&] { return alice.Tank("Alice") && alice.Tank("Alice")->isLocalPlayer(); }));
  const NetObjectId tank = host.Tank("Alice")->netId();
  const NetObjectId match = host.match()->netId();
  const auto seeds = Seeds(tank, match);

  std::mt19937 rng(20261223);
  {
  LogCapture quiet;  // thousands of drops are logged; keep them out of the test output
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < 250; ++i) {
      const auto m = Mutate(seeds[rng() % seeds.size()], rng);
      // As the host's own local client, which the host cannot kick: every input is handled.
      host.net().ReceiveAsServer(kLocalConnection, m);
      alice.net().ReceiveAsClient(Mutate(seeds[rng() % seeds.size()], rng));
    }
    PumpFrames({&host, &alice}, 1);
  }
  }
  // The host still serves: a newcomer joins, gets its tank and its command arrives.
  ASSERT_TRUE(host.net().serverActive());
  Device bob(content, "Bob");
  bob.manager->networkPort = host.net().serverPort();
  ASSERT_TRUE(bob.manager->StartClient());
  ASSERT_TRUE(PumpUntil({&host, &alice, &bob}, [&] { return bob.Tank("Bob") && bob.Tank("Bob")->isLocalPlayer(); }));
  bob.Tank("Bob")->CmdShout(77);
  EXPECT_TRUE(PumpUntil({&host, &alice, &bob}, [&] { return host.Tank("Bob") && host.Tank("Bob")->shouted == 77; }));
}

}  // namespace
}  // namespace platform::testing
