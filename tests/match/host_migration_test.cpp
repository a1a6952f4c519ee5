// A host that leaves mid-match, over ENet on 127.0.0.1: one client takes over as host and
// the other reconnects to it. The new host keeps every object under its id, starts each as a
// host object (so the match's team-size recount runs there), hands each player its own tank
// back once it proves who it was, and its team sizes equal the tanks on each team.
#include <map>

#include "match_fixture.h"
#include "tests/match/enet_match.h"

namespace tanks::testing {
namespace {

using namespace platform;

std::shared_ptr<Content> MigrationContent() {
  auto content = MatchContent();
  content->AddTemplateJson(R"({"name": "Tank", "components": [
      {"type": "NetworkIdentity", "localPlayerAuthority": true}, {"type": "Player"}]})");
  return content;
}

// A device of the networking layer alone, without the game's connection manager.
struct Device : NetDevice {
  explicit Device(std::shared_ptr<Content> content) : NetDevice(std::move(content)) {
    // The networking layer exists before the battlefield loads, as the connection manager
    // of the menu makes it.
    net().RegisterTemplate(*world.content().FindTemplate("Tank"));
    world.LoadScene(0);
    NetworkSystem::Listener l;
    l.clientHostLost = [this](ConnectionId previous, DisconnectReason) {
      hostLostAt = previous;
      return true;  // keep the scene: migrate
    };
    net().SetListener(std::move(l));
  }
  bool Host(uint16_t port = 0) {
    NetServerConfig config;
    config.bindAddress = "127.0.0.1";
    config.port = port;
    config.maxConnections = 4;
    return net().StartServer(config, "TDM_Test") && net().StartLocalClient();
  }
  bool Join(uint16_t port) {
    auto address = NetAddress::Parse("127.0.0.1", port);
    return address && net().StartClient(*address);
  }
  ConnectionId hostLostAt = kNoConnection;
};

// Runs the devices' frames until `done` holds; a client that has loaded the scene says it is
// ready, as the match's connection manager does.
bool Pump(const std::vector<Device*>& devices, const std::function<bool()>& done) {
  return PumpDevices<Device>(devices, done, 1500, [](Device& d) {
    if (d.net().clientLoadedScene() && !d.net().clientReady()) d.net().ClientReady();
  });
}

// The host's admission, as the match's connection manager does it.
void Admit(Device& host, ConnectionId conn, const std::string& name) {
  GameManager* gm = host.gm();
  Object* tank = host.world.Instantiate(*host.world.content().FindTemplate("Tank"), Vec3(0.f), IdentityRotation());
  const int team = gm->GetTeamFill();
  tank->GetComponent<Player>()->SetMyName(name);
  tank->GetComponent<Player>()->SetTeamIndex(team);
  gm->size.Set(static_cast<size_t>(team), gm->size[static_cast<size_t>(team)] + 1);
  ASSERT_TRUE(host.net().AddPlayerForConnection(conn, *tank, 0));
}

TEST(HostMigration, APromotedClientKeepsEveryObjectStartsItAsHostAndCountsTheTeams) {
  auto content = MigrationContent();
  Device old(content), ann(content), bob(content);
  ASSERT_TRUE(old.Host());
  const uint16_t oldPort = old.net().serverPort();
  ASSERT_TRUE(ann.Join(oldPort));
  ASSERT_TRUE(bob.Join(oldPort));
  std::vector<Device*> all{&old, &ann, &bob};
  ASSERT_TRUE(Pump(all, [&] {
    for (ConnectionId c : old.net().connections()) {
      if (!old.net().IsReady(c)) return false;
    }
    return old.net().connections().size() == 3;
  }));
  // Old host RED, Ann BLUE, Bob RED; the replicated sizes are made wrong on purpose, so
  // that only a recount on the new host can set them right.
  Admit(old, kLocalConnection, "Old");
  Admit(old, ann.net().clientConnection(), "Ann");
  Admit(old, bob.net().clientConnection(), "Bob");
  old.gm()->size.Set(0, 7);
  ASSERT_TRUE(Pump(all, [&] {
    for (Device* d : {&ann, &bob}) {
      if (!d->Tank("Old") || !d->Tank("Ann") || !d->Tank("Bob") || d->gm()->size[0] != 7) return false;
    }
    return ann.Tank("Ann")->isLocalPlayer() && bob.Tank("Bob")->isLocalPlayer();
  }));
  // Every client knows who owns what.
  EXPECT_EQ(ann.Tank("Bob")->connectionToClient(), bob.net().clientConnection());
  EXPECT_EQ(bob.Tank("Old")->connectionToClient(), kLocalConnection);
  const ConnectionId annAtOldHost = ann.net().clientConnection();
  std::map<NetObjectId, Object*> annSaw;
  for (const char* name : {"Old", "Ann", "Bob"}) annSaw[ann.Tank(name)->netId()] = &ann.Tank(name)->object();
  annSaw[ann.gm()->netId()] = &ann.gm()->object();

  // The host leaves. Both clients hear of it before anything is cleaned up.
  old.net().StopClient();
  old.net().StopServer();
  ASSERT_TRUE(Pump({&ann, &bob}, [&] { return !ann.net().clientActive() && !bob.net().clientActive(); }));
  EXPECT_EQ(ann.hostLostAt, annAtOldHost);
  ASSERT_NE(ann.Tank("Bob"), nullptr) << "the scene and its objects are kept";

  // Ann takes over; Bob reconnects to her.
  ASSERT_TRUE(ann.Host());
  ASSERT_TRUE(bob.Join(ann.net().serverPort()));
  ASSERT_TRUE(Pump({&ann, &bob}, [&] {
    return bob.net().clientReady() && ann.Tank("Bob")->connectionToClient() == bob.net().clientConnection() &&
           ann.Tank("Ann")->connectionToClient() == kLocalConnection && ann.gm()->size[0] != 7;
  })) << "each player gets its own tank back";

  for (auto [netId, object] : annSaw) {
    NetworkIdentity* id = ann.net().FindServerObject(netId);
    ASSERT_NE(id, nullptr) << "object " << netId << " kept its id";
    EXPECT_EQ(&id->object(), object);
    EXPECT_TRUE(id->serverStarted()) << object->name() << " started as a host object";
  }
  EXPECT_EQ(ann.net().ObjectsAwaitingOwner(), std::vector<NetObjectId>{ann.Tank("Old")->netId()})
      << "the old host's tank waits for its owner";
  EXPECT_EQ(ann.gm()->size.items(), (std::vector<int32_t>{2, 1})) << "team sizes equal the tanks on each team";
  EXPECT_TRUE(ann.Tank("Ann")->isLocalPlayer());
  EXPECT_TRUE(bob.Tank("Bob")->isLocalPlayer()) << "Bob drives the same tank as before";
  ASSERT_TRUE(Pump({&ann, &bob}, [&] { return bob.gm()->size[0] == 2; }));
  EXPECT_EQ(ann.net().StateHash(true), bob.net().StateHash(false));
}

TEST(HostMigration, AReconnectingPlayerCannotClaimAnotherPlayersObjects) {
  auto content = MigrationContent();
  Device old(content), ann(content), eve(content);
  ASSERT_TRUE(old.Host());
  ASSERT_TRUE(ann.Join(old.net().serverPort()));
  ASSERT_TRUE(eve.Join(old.net().serverPort()));
  std::vector<Device*> all{&old, &ann, &eve};
  ASSERT_TRUE(Pump(all, [&] { return old.net().connections().size() == 3 && ann.net().clientReady() && eve.net().clientReady(); }));
  Admit(old, kLocalConnection, "Old");
  ASSERT_TRUE(Pump(all, [&] { return ann.Tank("Old") && eve.Tank("Old"); }));
  old.net().StopClient();
  old.net().StopServer();
  ASSERT_TRUE(Pump({&ann, &eve}, [&] { return !ann.net().clientActive() && !eve.net().clientActive(); }));
  ASSERT_TRUE(ann.Host());
  ASSERT_TRUE(eve.Join(ann.net().serverPort()));
  ASSERT_TRUE(Pump({&ann, &eve}, [&] { return eve.net().clientReady(); }));

  // Eve claims the old host's tank (connection 0 there), signed with her own device key.
  LogCapture log;
  eve.net().SignClaim(eve.net().clientChallenge(), kLocalConnection).Write(eve.net().BeginMessage(kMsgClaim));
  eve.net().SendToServer(NetChannel::Reliable);
  ASSERT_TRUE(Pump({&ann, &eve}, [&] { return log.Contains(LogLevel::Warning, "wrong key"); }));
  EXPECT_EQ(ann.Tank("Old")->connectionToClient(), kNoConnection);
  EXPECT_EQ(ann.net().ObjectsAwaitingOwner().size(), 1u);
}

}  // namespace
}  // namespace tanks::testing
