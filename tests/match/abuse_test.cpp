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

// Clients that hold seats without playing: two ask for a player with an empty request (no
// join message: no tank), one gets its tank and never drives it. They fill a server, and
// soon give their seats back to honest players.
TEST_F(Abuse, SeatsAreTakenOnlyByTanksInPlay) {
  content = ShippedContent();
  host = std::make_unique<Device>(content, "Host", 1);
  host->manager->maxConnections = 4;
  ASSERT_TRUE(host->manager->StartServer());
  ASSERT_TRUE(Pump([&] { return host->gm() != nullptr; }));
  host->net().settings().joinTimeout = 2.0;
  host->net().settings().driveTimeout = 2.0;
  Device& ann = AddClient("Ann", 1, "127.0.0.2");
  ASSERT_TRUE(Pump([&] { return Joined(ann); }));

  struct Squatter {
    const char* what;
    const char* bind;
    const char* cutOff;  // what the host logs when it frees the seat
  };
  // Three squatters fill the server beside Ann.
  const Squatter squatters[] = {
      {"an empty player request", "127.0.0.4", "did not put a tank in play"},
      {"another empty player request", "127.0.0.4", "did not put a tank in play"},
      {"a tank it never drives", "127.0.0.5", "did not drive its tank"},
  };
  LogCapture log;
  std::vector<Device*> seated;
  for (const Squatter& k : squatters) {
    Device& sq = AddClient(k.what, 0, k.bind);
    sq.manager->autoCreatePlayer = false;
    seated.push_back(&sq);
  }
  ASSERT_TRUE(Pump([&] {
    for (Device* d : seated) {
      if (!d->net().clientReady()) return false;
    }
    return true;
  })) << "the squatters are in";
  EXPECT_EQ(host->net().connections().size(), 4u) << "the server is full";
  for (Device* d : seated) {
    const bool drives = d->name().starts_with("a tank");
    if (drives) {
      // Its tank's own pose stream is what driving it looks like: this one never sends it.
      const Template* tank = d->manager->spawnableTemplates[0];
      World* world = &d->world;
      d->net().RegisterSpawnHandler(
          tank->assetId(),
          [world, tank](const Vec3& position, const Quat& rotation, const AssetId&) {
            Object* o = world->Instantiate(*tank, position, rotation);
            if (o) o->GetComponent<NetworkPose>()->SetEnabled(false);
            return o;
          },
          [world](Object& o) { world->Destroy(&o); });
    }
    NetWriter& w = d->net().BeginMessage(kMsgAddPlayer);
    w.WriteU8(0);
    if (drives) {
      const auto join = JoinMessage{0, "Squat"}.Encode();
      w.WritePacked(static_cast<uint32_t>(join.size()));
      w.WriteBytes(join);
    } else {
      w.WritePacked(0u);  // 3 bytes in all: type, slot, no join message
    }
    d->net().SendToServer(NetChannel::Reliable);
  }
  ASSERT_TRUE(Pump([&] { return host->Tank("Squat") != nullptr; })) << "the idle tank was spawned";

  // The drive deadline follows the real clock, as the transport's timers do.
  const auto paced = [&](const std::function<bool()>& done) {
    for (int frame = 0; frame < 60 * 8; ++frame) {
      for (Device* d : All()) d->world.RunFrame(1.0 / 60.0);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    return false;
  };
  ASSERT_TRUE(paced([&] {
    for (Device* d : seated) {
      if (d->net().clientActive()) return false;
    }
    return host->net().connections().size() == 1 && host->Tank("Squat") == nullptr;
  })) << "a squatter kept its seat, or the undriven tank stayed";
  for (const Squatter& k : squatters) EXPECT_TRUE(log.Contains(LogLevel::Warning, k.cutOff)) << k.what;
  // Honest players get the seats.
  Device& bob = AddClient("Bob", 0, "127.0.0.3");
  Device& cy = AddClient("Cy", 2, "127.0.0.3");
  Device& dee = AddClient("Dee", 1, "127.0.0.6");
  EXPECT_TRUE(Pump([&] { return Joined(bob) && Joined(cy) && Joined(dee); })) << "honest players got the seats";
  EXPECT_TRUE(Joined(ann));
  EXPECT_FALSE(host->net().IsAddressRefused(0x7F000004)) << "one address's few squatters do not get it refused";
}

// Tanks held for players whose link broke count against the caps: one address that breaks
// its links on purpose cannot fill the match with driverless tanks. The oldest held tank of
// that address gives way to its next connection, and the oldest held one of the match to a
// new player when the match is full. Team sizes follow the tanks there.
TEST_F(Abuse, HeldTanksCountAgainstTheMatchsAndTheAddresssCaps) {
  content = ShippedContent();
  host = std::make_unique<Device>(content, "Host", 1);
  host->manager->maxConnections = 4;
  host->manager->maxConnectionsPerAddress = 2;
  host->net().settings().timeoutMs = 400;
  host->net().settings().reconnectWindow = 1000.0;
  ASSERT_TRUE(host->manager->StartServer());
  ASSERT_TRUE(Pump([&] { return host->gm() != nullptr; }));
  Device& ann = AddClient("Ann", 1, "127.0.0.2");
  ASSERT_TRUE(Pump([&] { return Joined(ann); }));

  // Two players from 127.0.0.4 whose devices then fall silent: the host holds both tanks.
  std::vector<std::unique_ptr<Device>> silent;
  for (const char* name : {"Mo", "Mia"}) {
    Device& d = AddClient(name, 0, "127.0.0.4");
    ASSERT_TRUE(Pump([&] { return Joined(d); })) << name;
  }
  const NetObjectId mo = host->Tank("Mo")->netId(), mia = host->Tank("Mia")->netId();
  for (auto it = clients.begin(); it != clients.end();) {
    if ((*it)->name() == "Mo" || (*it)->name() == "Mia") {
      silent.push_back(std::move(*it));
      it = clients.erase(it);
    } else {
      ++it;
    }
  }
  ASSERT_TRUE(Pump([&] { return host->net().ObjectsAwaitingOwner().size() == 2; }, 40000)) << "both tanks held";
  ASSERT_NE(host->Tank("Mo"), nullptr);

  // The address's next connection: its oldest held tank (the first whose link the host found
  // broken) gives way, though the match has room.
  LogCapture log;
  Device& max = AddClient("Max", 2, "127.0.0.4");
  ASSERT_TRUE(Pump([&] { return Joined(max); }));
  const std::vector<NetObjectId> left = host->net().ObjectsAwaitingOwner();
  ASSERT_EQ(left.size(), 1u);
  ASSERT_TRUE(left[0] == mo || left[0] == mia);
  const NetObjectId kept = left[0];
  EXPECT_EQ(host->net().FindServerObject(kept == mo ? mia : mo), nullptr);
  EXPECT_TRUE(log.Contains("its address has no seat left"));

  // The match: Ann, Max, Bob and Mia's held seat fill its four. A new player from elsewhere
  // gets Mia's seat.
  Device& bob = AddClient("Bob", 0, "127.0.0.3");
  ASSERT_TRUE(Pump([&] { return Joined(bob); }));
  EXPECT_EQ(host->net().ObjectsAwaitingOwner(), std::vector<NetObjectId>{kept}) << "the match had room for Bob";
  Device& cy = AddClient("Cy", 1, "127.0.0.5");
  ASSERT_TRUE(Pump([&] { return Joined(cy); }));
  EXPECT_TRUE(host->net().ObjectsAwaitingOwner().empty());
  EXPECT_EQ(host->net().FindServerObject(kept), nullptr);
  EXPECT_TRUE(log.Contains("the match has no seat left"));
  std::vector<Player*> tanks;
  host->world.FindComponents(tanks, /*includeInactive=*/true);
  EXPECT_EQ(tanks.size(), 4u) << "Ann, Max, Bob and Cy";
  int counted = 0;
  for (size_t team = 0; team < host->gm()->size.size(); ++team) counted += host->gm()->size[team];
  EXPECT_EQ(counted, 4) << "team sizes follow the tanks";
  EXPECT_TRUE(Joined(ann));
}

// Players behind one NAT share an address. One of them misbehaving costs only its own
// connection; the address is refused only once several of its connections were cut off,
// and the players from it still in the match stay. An address at its connection limit is
// told so, not that the host is full.
TEST_F(Abuse, OneBadConnectionDoesNotLockOutItsNeighbours) {
  content = ShippedContent();
  host = std::make_unique<Device>(content, "Host", 1);
  host->manager->maxConnectionsPerAddress = 3;
  ASSERT_TRUE(host->manager->StartServer());
  ASSERT_TRUE(Pump([&] { return host->gm() != nullptr; }));
  const int strikes = host->net().settings().addressStrikes;
  Device& ann = AddClient("Ann", 1, "127.0.0.8");
  ASSERT_TRUE(Pump([&] { return Joined(ann); }));

  LogCapture log;
  for (int i = 0; i < strikes; ++i) {
    EXPECT_FALSE(host->net().IsAddressRefused(0x7F000008)) << "after " << i << " cut off";
    Device& mal = AddClient("Mal " + std::to_string(i), 0, "127.0.0.8");
    ASSERT_TRUE(Pump([&] { return Joined(mal); })) << "a neighbour joins while its address is not refused";
    for (int frame = 0; frame < 20 && mal.net().clientConnected(); ++frame) {
      for (int k = 0; k < 10; ++k) {
        NetWriter& w = mal.net().BeginMessage(kMsgRpc);
        w.WritePacked(static_cast<uint32_t>(-1815614608));  // RpcOnShot, which only a host sends
        w.WritePacked(mal.Mine()->netId());
        mal.net().SendToServer(NetChannel::Reliable);
      }
      PumpFrames(1);
    }
    ASSERT_TRUE(Pump([&] { return !mal.net().clientActive(); })) << "Mal " << i << " stayed";
    EXPECT_TRUE(Joined(ann)) << "Ann, behind the same address, plays on";
  }
  EXPECT_TRUE(host->net().IsAddressRefused(0x7F000008)) << strikes << " connections cut off refuse the address";
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "keep misbehaving"));
  EXPECT_TRUE(ann.net().clientConnected());

  // The per-address limit: 127.0.0.9 has room for three connections.
  std::vector<Device*> family;
  for (const char* name : {"Dan", "Eve", "Fay"}) family.push_back(&AddClient(name, 0, "127.0.0.9"));
  ASSERT_TRUE(Pump([&] { return Joined(*family[0]) && Joined(*family[1]) && Joined(*family[2]); }));
  Device& gus = AddClient("Gus", 0, "127.0.0.9");
  ASSERT_TRUE(Pump([&] { return !gus.net().clientActive(); })) << "a fourth from one address got in";
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "no more players from this network address"));
  EXPECT_FALSE(log.Contains(LogLevel::Warning, "The host is full"));
}

// An attack from a client with a tank of its own, as it puts messages on the wire.
struct Flood {
  const char* what;
  const char* bind;
  const char* refusal;  // what the host logs for one of them
  std::function<void(Device& mal, Device& victim)> send;
};

TEST_F(Abuse, AClientThatFloodsRefusedRequestsIsCutOffAlone) {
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
      // Rule refusals count toward the fault window like every other refusal.
      {"shots faster than the fire rate", "127.0.0.10", "faster than its fire rate",
       [](Device& mal, Device&) {
         const Vec3 muzzle = mal.Mine()->shotPos->position();
         mal.Mine()->CmdShoot(static_cast<int16_t>(muzzle.x * 10.f), static_cast<int16_t>(muzzle.z * 10.f));
       }},
      {"poses the tank cannot drive", "127.0.0.11", "refused: ",
       [](Device& mal, Device&) {
         static uint16_t x = 0;
         x = static_cast<uint16_t>(x + 20000);  // a hundred units and more at a time
         NetWriter& w = mal.net().BeginMessage(kMsgPose);
         w.WriteU8(0xFF);
         w.WritePacked(mal.Mine()->netId() << 1);
         w.WriteU16(x);
         w.WriteU16(x);
         w.WriteU8(0);
         mal.net().SendToServer(NetChannel::Unreliable);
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

    // Cut off alone: a neighbour behind the same address still gets in.
    Device& neighbour = AddClient(mal.name() + " neighbour", 0, flood.bind);
    EXPECT_TRUE(Pump([&] { return Joined(neighbour); })) << flood.what << ": one connection got its address refused";
    EXPECT_TRUE(Joined(ann)) << flood.what;
    EXPECT_TRUE(ann.net().clientConnected()) << flood.what;
  }
  Device& cy = AddClient("Cy", 2, "127.0.0.3");
  EXPECT_TRUE(Pump([&] { return Joined(cy); })) << "a player can still join";
}

}  // namespace
}  // namespace tanks::testing
