// A dedicated server under abuse from 127.0.0.1 while honest players come from other loopback
// addresses: idle connections that never ask for a tank, and clients that flood it with
// requests it refuses. The honest players stay and can still join, the attacker is cut off and
// then refused for a while, and the log stays small. Every attack is bounded in count.
#include "tests/match/enet_match.h"

#include <chrono>
#include <thread>

#include "platform/log.h"
#include "platform/networking.h"

namespace tanks::testing {
namespace {

using namespace platform;

class Abuse : public EnetMatch {
 protected:
  void StartServer() {
    content = ShippedContent();
    host = std::make_unique<Device>(content, "Host", 1);
    ASSERT_TRUE(host->manager->StartServer());
    ASSERT_TRUE(Pump([&] { return host->gm() != nullptr; }));
  }
  bool Joined(Device& d) { return d.Mine() != nullptr && host->Tank(d.name()) != nullptr; }
};

TEST_F(Abuse, IdleConnectionsAreCutOffAndPlayersStillJoin) {
  StartServer();
  Device& ann = AddClient("Ann", 1, "127.0.0.2");
  ASSERT_TRUE(Pump([&] { return Joined(ann); }));

  // A dozen connections from 127.0.0.1, one every few frames, that complete the handshake and
  // then say nothing. The frames follow the real clock here: the transport's timers do.
  host->net().settings().joinTimeout = 2.0;
  LogCapture log;
  std::vector<std::unique_ptr<NetClient>> idle;
  int idleOpen = 0, idleRefused = 0, idleClosed = 0;
  auto paced = [&](const std::function<bool()>& done, int maxFrames) {
    for (int frame = 0; frame < maxFrames; ++frame) {
      for (Device* d : All()) d->world.RunFrame(1.0 / 60.0);
      for (auto& c : idle) c->Service();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    return false;
  };
  for (int i = 0; i < 12; ++i) {
    auto c = std::make_unique<NetClient>();
    NetClientConfig config;
    config.bindAddress = "127.0.0.1";
    config.protocolId = NetworkProtocolId();
    c->SetConfig(config);
    NetEvents events;
    events.onConnect = [&](ConnectionId) { ++idleOpen; };
    events.onConnectFailed = [&](DisconnectReason) { ++idleRefused; };
    events.onDisconnect = [&](ConnectionId, DisconnectReason) { ++idleClosed; };
    c->SetEvents(std::move(events));
    ASSERT_TRUE(c->Connect("127.0.0.1", host->net().serverPort()));
    idle.push_back(std::move(c));
    paced([] { return false; }, 3);
  }
  ASSERT_TRUE(paced([&] { return idleOpen + idleRefused == 12; }, 60));
  EXPECT_EQ(idleOpen, 8) << "one address takes its share of the slots and no more";
  // While they hold their slots, a player still gets in.
  Device& bob = AddClient("Bob", 0, "127.0.0.3");
  ASSERT_TRUE(paced([&] { return Joined(bob); }, 60));
  // Soon after, every idle connection is gone, and its address refused for a while.
  ASSERT_TRUE(paced([&] { return idleClosed == idleOpen; }, 60 * 4)) << "idle connections kept their slots";
  EXPECT_EQ(host->net().connections().size(), 2u) << idleOpen << " idle opened, " << idleRefused << " refused, " << idleClosed << " closed";
  NetClient again;
  NetClientConfig config;
  config.bindAddress = "127.0.0.1";
  config.protocolId = NetworkProtocolId();
  again.SetConfig(config);
  bool refused = false;
  NetEvents events;
  events.onConnectFailed = [&](DisconnectReason) { refused = true; };
  again.SetEvents(std::move(events));
  ASSERT_TRUE(again.Connect("127.0.0.1", host->net().serverPort()));
  EXPECT_TRUE(paced([&] {
    again.Service();
    return refused;
  }, 60 * 2)) << "the idle connections' address came straight back";
  EXPECT_TRUE(Joined(ann) && Joined(bob));
  EXPECT_LT(log.Lines().size(), 80u);
}

// An attack from a client with a tank of its own, as it puts messages on the wire.
struct Flood {
  const char* what;
  const char* bind;
  const char* refusal;  // what the host logs for one of them
  std::function<void(Device& mal, Device& victim)> send;
};

TEST_F(Abuse, AClientThatFloodsRefusedRequestsIsCutOffAndKeptOut) {
  StartServer();
  Device& ann = AddClient("Ann", 1, "127.0.0.2");
  ASSERT_TRUE(Pump([&] { return Joined(ann); }));
  const Flood floods[] = {
      {"commands for another player's tank", "127.0.0.4", "does not own object",
       [](Device& mal, Device& victim) {
         NetWriter& w = mal.net().BeginMessage(kMsgCommand);
         w.WritePacked(2049210380u);  // CmdRotateTurret
         w.WritePacked(victim.Mine()->netId());
         w.WritePacked(90u);
         mal.net().SendToServer(NetChannel::Reliable);
       }},
      {"requests for a second tank", "127.0.0.5", "already has a player in slot 0",
       [](Device& mal, Device&) {
         const auto join = JoinMessage{0, "Mal"}.Encode();
         NetWriter& w = mal.net().BeginMessage(kMsgAddPlayer);
         w.WriteU8(0);
         w.WritePacked(static_cast<uint32_t>(join.size()));
         w.WriteBytes(join);
         mal.net().SendToServer(NetChannel::Reliable);
       }},
      {"remote calls sent to the host", "127.0.0.6", "called on server",
       [](Device& mal, Device& victim) {
         NetWriter& w = mal.net().BeginMessage(kMsgRpc);
         w.WritePacked(static_cast<uint32_t>(-1815614608));  // RpcOnShot
         w.WritePacked(victim.Mine()->netId());
         mal.net().SendToServer(NetChannel::Reliable);
       }},
  };
  for (const Flood& flood : floods) {
    Device& mal = AddClient(std::string("Mal ") + flood.bind, 0, flood.bind);
    ASSERT_TRUE(Pump([&] { return Joined(mal); })) << flood.what;
    LogCapture log;
    for (int frame = 0; frame < 20 && mal.net().clientConnected(); ++frame) {
      for (int i = 0; i < 10; ++i) flood.send(mal, ann);
      PumpFrames(1);
    }
    EXPECT_TRUE(Pump([&] { return !mal.net().clientActive() && host->Tank(mal.name()) == nullptr; }))
        << flood.what << ": the attacker stayed";
    // The lines allowed per window, and the line that cuts the attacker off names the last one.
    EXPECT_LE(log.Count(flood.refusal), kLoggedFaultsPerWindow + 1) << flood.what;
    EXPECT_LT(log.Lines().size(), 40u) << flood.what;

    Device& back = AddClient(mal.name() + " again", 0, flood.bind);
    EXPECT_TRUE(Pump([&] { return !back.net().clientActive(); })) << flood.what << ": came straight back";
    EXPECT_EQ(back.Mine(), nullptr);
    EXPECT_TRUE(Joined(ann)) << flood.what;
    EXPECT_TRUE(ann.net().clientConnected()) << flood.what;
  }
  Device& cy = AddClient("Cy", 2, "127.0.0.3");
  EXPECT_TRUE(Pump([&] { return Joined(cy); })) << "a player can still join";
}

}  // namespace
}  // namespace tanks::testing
