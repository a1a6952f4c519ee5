// A host that leaves mid-match, with the game's connection manager and migration manager on
// every device, over ENet on 127.0.0.1: the remaining devices elect the same new host, which
// takes over on the lost host's port with the objects it kept; the other rejoins and drives
// its own tank again, with every tank's id, team and health and the teams' scores intact.
#include "net/network_discovery_custom.h"
#include "net/network_migration_manager_custom.h"
#include "platform/log.h"
#include <unistd.h>

#include <map>

#include "tests/match/enet_match.h"

namespace tanks::testing {
namespace {

using namespace platform;

TEST(HostElection, EveryDeviceElectsTheLowestRemainingConnection) {
  const uint32_t ip = 0x7F000001;
  struct Case {
    std::vector<MigrationPeer> peers;
    ConnectionId self;
    std::optional<ConnectionId> elected;
  };
  const std::vector<Case> cases{
      {{{3, ip}, {1, ip + 1}, {2, ip}}, 2, ConnectionId{1}},  // order of the list does not matter
      {{{3, ip}, {1, ip + 1}, {2, ip}}, 1, ConnectionId{1}},  // the elected device itself
      {{{0, ip}, {4, ip}, {5, ip}}, 5, ConnectionId{4}},      // the lost host's own client never is
      {{{4, ip}}, 4, std::nullopt},                           // left alone: nobody to play with
      {{}, 1, std::nullopt},
      // a device listed without an address (a page) is a player left, never the host
      {{{1, 0}, {2, ip}}, 2, ConnectionId{2}},
      {{{1, 0}, {2, ip}}, 1, ConnectionId{2}},
      {{{1, 0}, {3, 0}}, 1, std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto got = NetworkMigrationManager::Elect(cases[i].peers, cases[i].self, 7777);
    ASSERT_EQ(got.has_value(), cases[i].elected.has_value()) << "case " << i;
    if (!got) continue;
    EXPECT_EQ(got->connection, *cases[i].elected) << "case " << i;
    EXPECT_EQ(got->address.port, 7777) << "the new host listens on the lost host's port";
  }
  EXPECT_EQ(NetworkMigrationManager::Elect(cases[0].peers, 3, 7777)->address.ipv4, ip + 1);
}

class LanMigration : public EnetMatch {
 protected:
  std::vector<Device*> Clients() {
    std::vector<Device*> out;
    for (auto& c : clients) out.push_back(c.get());
    return out;
  }
  bool PumpClients(const std::function<bool()>& done, int maxFrames = kUntilFrames) {
    return PumpDevices(Clients(), done, maxFrames);
  }
  // Frames at the pace of a real device (1/60 s each, in wall-clock time too), for waits that
  // mix the transport's clock with the game's, for at most `seconds`.
  static bool PumpInRealTime(const std::vector<Device*>& devices, const std::function<bool()>& done, double seconds) {
    const auto start = std::chrono::steady_clock::now();
    for (int frame = 1; frame <= static_cast<int>(seconds * 60.0); ++frame) {
      for (Device* d : devices) d->world.RunFrame(1.0 / 60.0);
      if (done()) return true;
      std::this_thread::sleep_until(start + std::chrono::microseconds(frame * 1000000 / 60));
    }
    return false;
  }
  bool EveryoneKnowsThePeers(size_t count) {
    for (Device* d : Clients()) {
      if (d->net().migrationPeers().size() != count) return false;
    }
    return true;
  }
};

TEST_F(LanMigration, TheMatchGoesOnUnderTheElectedPeerWithTheSameTanks) {
  StartMatch(true, {{"Ann", 0}, {"Bob", 2}});
  ASSERT_TRUE(Pump([&] { return EveryoneKnowsThePeers(2); }));
  const uint16_t port = host->net().serverPort();
  host->gm()->score.Set(0, 2);
  host->gm()->score.Set(1, 1);
  host->Tank("Bob")->SetHealth(4);
  Device& ann = Client("Ann");
  Device& bob = Client("Bob");
  ASSERT_TRUE(Pump([&] { return bob.Tank("Bob")->health == 4 && ann.gm()->score[0] == 2; }));
  struct Seen {
    NetObjectId id;
    int32_t team;
    int32_t health;
  };
  std::map<std::string, Seen> before;
  for (const char* name : {"Host", "Ann", "Bob"}) {
    const Player* p = host->Tank(name);
    before[name] = {p->netId(), p->teamIndex, p->health};
  }

  LogCapture log;
  host->manager->StopHost();
  host->world.RunFrame(1.0 / 60.0);  // the goodbye leaves
  ASSERT_TRUE(PumpClients([&] {
    return ann.net().serverActive() && bob.net().clientReady() && ann.Tank("Bob") &&
           ann.Tank("Bob")->connectionToClient() == bob.net().clientConnection();
  })) << "Ann, first to join, hosts; Bob rejoins her and gets his tank back";
  EXPECT_TRUE(log.Contains(LogLevel::Info, "Host migration: become new host True, reconnect to new host False."));
  EXPECT_TRUE(log.Contains(LogLevel::Info, "Host migration: become new host False, reconnect to new host True."));
  EXPECT_EQ(ann.net().serverPort(), port) << "on the lost host's port";
  EXPECT_EQ(ann.world.activeSceneName(), host->world.activeSceneName()) << "the battlefield stays";

  for (const auto& [name, seen] : before) {
    for (Device* d : {&ann, &bob}) {
      const Player* p = d->Tank(name);
      ASSERT_NE(p, nullptr) << name << " on " << d->name();
      EXPECT_EQ(p->netId(), seen.id) << name;
      EXPECT_EQ(p->teamIndex, seen.team) << name;
      EXPECT_EQ(p->health, seen.health) << name;
    }
  }
  EXPECT_TRUE(ann.Tank("Ann")->isLocalPlayer());
  EXPECT_TRUE(bob.Tank("Bob")->isLocalPlayer()) << "Bob drives the same tank as before";
  EXPECT_EQ(ann.gm()->score.items(), (std::vector<int32_t>{2, 1}));
  ASSERT_TRUE(PumpClients([&] { return bob.gm()->size.items() == ann.gm()->size.items(); }));
  PumpClients([] { return false; }, 30);
  EXPECT_EQ(ann.net().StateHash(true), bob.net().StateHash(false)) << "host and client agree";
  EXPECT_EQ(bob.gm()->score.items(), (std::vector<int32_t>{2, 1}));
}

// Two hosts quit one after the other. After the first migration every device must hold the
// owner proofs of the new host's connections, or the device elected next could not hand a
// player its tank back; and a player who never comes back after a migration has its tank
// leave the match after the reconnect window, its team one smaller.
TEST_F(LanMigration, ASecondMigrationHandsEachPlayerItsOwnTankAndTheMissingOnesLeave) {
  StartMatch(true, {{"Ann", 0}, {"Bob", 2}, {"Cid", 1}});
  ASSERT_TRUE(Pump([&] { return EveryoneKnowsThePeers(3); }));
  Device& ann = Client("Ann");
  Device& bob = Client("Bob");
  Device& cid = Client("Cid");
  std::map<std::string, NetObjectId> ids;
  for (const char* name : {"Host", "Ann", "Bob", "Cid"}) ids[name] = host->Tank(name)->netId();
  // Each new host lets the missing wait this long (simulated seconds: frames of 1/60 s).
  for (Device* d : Clients()) d->net().settings().reconnectWindow = 10.0;
  auto ownsItsTank = [&](Device& at, Device& player) {
    const Player* t = at.Tank(player.name());
    return t && t->netId() == ids[player.name()] && player.net().clientReady() && player.Mine() &&
           player.Mine()->netId() == ids[player.name()] &&
           t->connectionToClient() == (&at == &player ? kLocalConnection : player.net().clientConnection());
  };

  host->manager->StopHost();
  host->world.RunFrame(1.0 / 60.0);
  ASSERT_TRUE(PumpClients([&] { return ann.net().serverActive() && ownsItsTank(ann, bob) && ownsItsTank(ann, cid); }));
  ASSERT_TRUE(PumpClients([&] {
    return bob.net().migrationPeers().size() == 2 && cid.net().migrationPeers().size() == 2 && bob.Tank("Cid") &&
           cid.Tank("Bob");
  }));
  PumpClients([] { return false; }, 30);  // the new owners reach everyone

  ann.manager->StopHost();
  ann.world.RunFrame(1.0 / 60.0);
  clients.erase(clients.begin());  // Ann is gone; Bob and Cid go on
  ASSERT_TRUE(PumpClients([&] {
    Device* next = bob.net().serverActive() ? &bob : cid.net().serverActive() ? &cid : nullptr;
    Device* other = next == &bob ? &cid : &bob;
    return next && ownsItsTank(*next, *next) && ownsItsTank(*next, *other);
  })) << "the second new host hands the other player its own tank";
  Device& next = bob.net().serverActive() ? bob : cid;
  Device& other = &next == &bob ? cid : bob;
  EXPECT_EQ(next.Tank("Ann")->netId(), ids["Ann"]) << "Ann's tank waits for her";
  EXPECT_EQ(next.Tank("Host")->netId(), ids["Host"]);

  ASSERT_TRUE(PumpClients([&] { return !next.Tank("Ann") && !next.Tank("Host") && !other.Tank("Ann"); }, 1200))
      << "tanks whose players never came back leave after the window";
  EXPECT_TRUE(ownsItsTank(next, other));
  std::vector<Player*> tanks;
  next.world.FindComponents(tanks, /*includeInactive=*/true);
  std::vector<int32_t> counted(next.gm()->size.size(), 0);
  for (Player* p : tanks) ++counted.at(static_cast<size_t>(p->teamIndex));
  EXPECT_EQ(next.gm()->size.items(), counted) << "the teams shrank with them";
}

// The elected device vanishes together with the host (its device is gone at that moment):
// the survivors give it a few seconds, then elect the next device the same way, and the
// match goes on there with their own tanks.
TEST_F(LanMigration, WhenTheElectedPeerVanishesTooTheSurvivorsElectTheNext) {
  StartMatch(true, {{"Ann", 0}, {"Bob", 2}, {"Cy", 1}});
  ASSERT_TRUE(Pump([&] { return EveryoneKnowsThePeers(3); }));
  Device& bob = Client("Bob");
  Device& cy = Client("Cy");
  const NetObjectId bobTank = host->Tank("Bob")->netId(), cyTank = host->Tank("Cy")->netId();
  // Ann, first to join and so everyone's choice, is gone with the host: never run again.
  std::unique_ptr<Device> ann;
  for (auto it = clients.begin(); it != clients.end(); ++it) {
    if ((*it)->name() == "Ann") {
      ann = std::move(*it);
      clients.erase(it);
      break;
    }
  }
  LogCapture log;
  host->manager->StopHost();
  host->world.RunFrame(1.0 / 60.0);  // the goodbye leaves
  ASSERT_TRUE(PumpClients([&] {
    return bob.net().serverActive() && cy.net().clientReady() && bob.Tank("Cy") &&
           bob.Tank("Cy")->connectionToClient() == cy.net().clientConnection();
  }, 60 * 30)) << "Bob, next to join, hosts; Cy rejoins him and gets his tank back";
  EXPECT_TRUE(log.Contains(LogLevel::Info, "electing the next device"));
  EXPECT_EQ(bob.Mine()->netId(), bobTank);
  EXPECT_EQ(cy.Mine()->netId(), cyTank);
  EXPECT_TRUE(cy.Mine()->isLocalPlayer());
}

// The host stalls (its frames stop, as when its machine freezes) for longer than its players
// wait for it: they elect Ann, first to join, and play on at her device. When the host runs
// again it still holds their tanks, and whoever can reach it goes back to it with its own:
// Bob whether or not Ann hands the match back, and Ann when she does. (A device whose window
// is 0 keeps every tank it took over for good and never hands a match back: it stands for an
// elected device that would keep the players on a match of its own.)
TEST_F(LanMigration, PlayersGoBackToTheirHostWhenItRunsAgainAfterAStall) {
  for (const bool annHandsBack : {true, false}) {
    SCOPED_TRACE(annHandsBack ? "Ann hands the match back" : "Ann keeps hosting");
    clients.clear();
    host.reset();
    StartMatch(true, {});
    host->net().settings().reconnectWindow = 1000.0;
    // Each player plays from an address of its own, as on a real network: the one elected
    // listens there while the stalled host still holds its socket.
    Device& ann = AddClient("Ann", 0, "127.0.0.2");
    ann.net().settings().reconnectWindow = annHandsBack ? 1000.0 : 0.0;
    ASSERT_TRUE(Pump([&] { return ann.Mine() != nullptr; }));
    Device& bob = AddClient("Bob", 2, "127.0.0.3");
    bob.net().settings().reconnectWindow = 1000.0;
    ASSERT_TRUE(Pump([&] { return bob.Mine() && ann.Tank("Bob") && bob.Tank("Ann") && EveryoneKnowsThePeers(2); }));
    const NetObjectId annTank = host->Tank("Ann")->netId(), bobTank = host->Tank("Bob")->netId();

    LogCapture log;
    ASSERT_TRUE(PumpInRealTime(Clients(), [&] {
      return ann.net().serverActive() && bob.net().clientReady() && !bob.net().clientRejoining() && ann.Tank("Bob") &&
             ann.Tank("Bob")->connectionToClient() == bob.net().clientConnection();
    }, 20.0)) << "while the host stalls, Ann hosts and Bob plays at her device";

    const auto backWithItsTank = [&](Device& player, NetObjectId tank) {
      const Player* atHost = host->Tank(player.name());
      return atHost && atHost->netId() == tank && player.net().clientReady() && !player.net().serverActive() &&
             atHost->connectionToClient() == player.net().clientConnection() && player.Mine() &&
             player.Mine()->netId() == tank;
    };
    // Bob keeps turning his turret and firing all the way back.
    UIJoystick* fire = bob.gm()->ui->controls[1];
    fire->SetScriptedInput(Vec2(0.6f, 0.8f));
    ASSERT_TRUE(PumpInRealTime(All(), [&] {
      return backWithItsTank(bob, bobTank) && (!annHandsBack || backWithItsTank(ann, annTank));
    }, 20.0)) << "the players who can are back at the host with their own tanks";
    fire->ClearScriptedInput();
    EXPECT_TRUE(log.Contains(LogLevel::Info, annHandsBack ? "answered: handing the match back to it" : "to go back to it"));
    EXPECT_TRUE(bob.Mine()->isLocalPlayer());
    EXPECT_EQ(ann.net().serverActive(), !annHandsBack);
    // On its way back a device sends nothing for its tank before the host has handed it back:
    // each such message would count against it as a refusal.
    EXPECT_FALSE(log.Contains("does not drive it")) << "poses sent before the tank was handed back";
    EXPECT_FALSE(log.Contains("does not own object")) << "commands sent before the tank was handed back";
    PumpFrames(30);
    EXPECT_EQ(bob.net().StateHash(false), host->net().StateHash(true)) << "Bob's world is the host's again";
  }
}

// Announcements are easily forged. Beside the real host, one fake announces a host where
// nothing listens and another one that answers but never sends a world, both many times a
// second: a joining device hears them all, drops each fake after a few seconds, and plays in
// the real host's match.
TEST_F(LanMigration, ForgedAnnouncementsDoNotKeepAPlayerFromTheRealHost) {
  StartMatch(true, {});
  const int port = 21000 + static_cast<int>(getpid() % 2900) * 4 + 3;  // below the ephemeral range
  const auto listen = [&](NetworkDiscovery& d, float interval) {
    d.broadcastAddress = "127.255.255.255";
    d.broadcastPort = port;
    d.broadcastInterval = interval;
    return d.Initialize();
  };
  auto* real = host->manager->object().GetComponent<NetworkDiscoveryCustom>();
  ASSERT_TRUE(real && listen(*real, 1.0f));
  ASSERT_TRUE(real->StartAsServer(host->net().serverPort()));
  // A host that answers the handshake and then says nothing.
  NetServer silent;
  NetServerConfig config;
  config.bindAddress = "127.0.0.1";
  config.protocolId = NetworkProtocolId();
  ASSERT_TRUE(silent.Start(config));
  NetDevice fakes(content);
  std::vector<NetworkDiscovery*> forged;
  for (uint16_t gamePort : {uint16_t{9}, silent.port()}) {
    auto* d = fakes.world.CreateObject("Fake")->AddComponent<NetworkDiscovery>();
    ASSERT_TRUE(listen(*d, 0.1f));
    ASSERT_TRUE(d->StartAsServer(gamePort));
    forged.push_back(d);
  }
  fakes.world.RunFrame(1.0 / 60.0);  // the forgeries go out first

  Device& joiner = *clients.emplace_back(std::make_unique<Device>(content, "Joy", 1));
  auto* discovery = joiner.manager->object().GetComponent<NetworkDiscoveryCustom>();
  discovery->broadcastAddress = "127.255.255.255";
  discovery->broadcastPort = port;
  LogCapture log;
  ASSERT_TRUE(joiner.manager->DiscoverNetwork());
  const bool joined = PumpDevices<Device>(All(), [&] { return joiner.Mine() && host->Tank("Joy"); }, 60 * 40,
                                          [&](Device& d) {
                                            if (&d == host.get()) {
                                              fakes.world.RunFrame(1.0 / 60.0);
                                              silent.Service();
                                            }
                                          });
  ASSERT_TRUE(joined) << "the player never reached the real host";
  EXPECT_FALSE(joiner.net().serverActive()) << "it did not host a match of its own";
  EXPECT_GE(log.Count("did not take this player into its match"), 1);
  silent.Stop();
}

TEST_F(LanMigration, AClientLeftAloneFindsNoHostAndGoesBackToTheMenu) {
  StartMatch(true, {{"Ann", 0}});
  ASSERT_TRUE(Pump([&] { return EveryoneKnowsThePeers(1); }));
  Device& ann = Client("Ann");
  LogCapture log;
  host->manager->StopHost();
  host->world.RunFrame(1.0 / 60.0);
  // The player keeps pressing fire while the link is down: nothing is sent, nothing is logged.
  PumpClients([&] {
    if (Player* mine = ann.Mine()) {
      mine->nextFire = 0.0;
      mine->Shoot(Vec2(0.f, 1.f));
      mine->RotateTurret(Vec2(1.f, 0.f));
    }
    return !ann.net().clientConnected();
  }, 240);
  for (int i = 0; i < 10; ++i) {
    if (Player* mine = ann.Mine()) {
      mine->nextFire = 0.0;
      mine->Shoot(Vec2(0.f, 1.f));
    }
    ann.world.RunFrame(1.0 / 60.0);
  }
  EXPECT_FALSE(log.Contains("called on server")) << "no command is sent to a host that is gone";
  ASSERT_TRUE(PumpClients([&] { return log.Contains(LogLevel::Error, "No Host found."); }));
  PumpClients([] { return false; }, 30);
  EXPECT_FALSE(ann.net().clientActive());
  EXPECT_FALSE(ann.net().serverActive());
  ASSERT_NE(ann.gm(), nullptr) << "the battle stays a moment, for the player to read why";
  EXPECT_EQ(ann.gm()->ui->message(), "The host has left the match.");
  ASSERT_TRUE(PumpClients([&] { return ann.world.activeScene() == 0; }, 60 * 4)) << "no battle left to stay in";
}

}  // namespace
}  // namespace tanks::testing

namespace tanks::testing {
namespace {

// A host whose player leaves on purpose ends the match: its clients read why, nobody takes the
// match over, and every device is back in the menu.
TEST_F(LanMigration, AHostThatLeavesEndsTheMatchForItsClientsWithAMessage) {
  StartMatch(true, {{"Ann", 0}, {"Bob", 1}});
  ASSERT_TRUE(Pump([&] { return EveryoneKnowsThePeers(2); }));
  Device& ann = Client("Ann");
  Device& bob = Client("Bob");
  LogCapture log;
  host->gm()->ui->AskLeave();
  host->gm()->ui->Leave();  // yes, leave
  ASSERT_TRUE(Pump([&] { return !host->net().serverActive(); }, 120)) << "the host stops";
  EXPECT_EQ(host->world.activeScene(), 0);
  ASSERT_TRUE(PumpClients([&] { return ann.gm() && ann.gm()->hostGone() && bob.gm() && bob.gm()->hostGone(); }, 120));
  EXPECT_EQ(ann.gm()->ui->message(), "The host has left the match.");
  PumpClients([] { return false; }, 30);
  for (Device* d : Clients()) {
    EXPECT_FALSE(d->net().serverActive()) << d->name() << " took no match over";
    EXPECT_FALSE(d->net().clientActive()) << d->name();
  }
  EXPECT_FALSE(log.Contains(LogLevel::Error, "No Host found.")) << "no election was held";
  ASSERT_TRUE(PumpClients([&] { return ann.world.activeScene() == 0 && bob.world.activeScene() == 0; }, 60 * 4));
}

}  // namespace
}  // namespace tanks::testing

namespace tanks::testing {
namespace {

// The game's dedicated server (tanks --server) shares no peers: it tells nobody where the
// others are, so when it is gone its players hold no election and go back to the menu.
TEST_F(LanMigration, ADedicatedServersPlayersTakeNoMatchOverWhenItIsGone) {
  StartMatch(false, {});
  host->net().settings().sharePeers = false;  // as app/start_network.cpp sets it for --server
  AddClient("Ann", 0);
  AddClient("Bob", 1);
  Device& ann = Client("Ann");
  Device& bob = Client("Bob");
  ASSERT_TRUE(Pump([&] { return ann.Tank("Bob") && bob.Tank("Ann"); }));
  Pump([] { return false; }, 30);
  EXPECT_TRUE(EveryoneKnowsThePeers(0)) << "the peers list of a dedicated server is empty";
  LogCapture log;
  host->manager->StopServer();
  host->world.RunFrame(1.0 / 60.0);
  ASSERT_TRUE(PumpClients([&] { return ann.gm() && ann.gm()->hostGone() && bob.gm() && bob.gm()->hostGone(); }, 240));
  PumpClients([] { return false; }, 30);
  for (Device* d : Clients()) {
    EXPECT_FALSE(d->net().serverActive()) << d->name() << " took no match over";
    EXPECT_FALSE(d->net().clientActive()) << d->name();
  }
  EXPECT_FALSE(log.Contains(LogLevel::Info, "Host migration: become new host True"));
  ASSERT_TRUE(PumpClients([&] { return ann.world.activeScene() == 0 && bob.world.activeScene() == 0; }, 60 * 4));
}

// A player on WebSocket (a page) cannot listen for players: it plays beside the others but is
// left out of the peers every device elects from, so a migration never hands it the match,
// even when it joined first and would have the smallest connection id.
TEST_F(LanMigration, APlayerOnWebSocketIsNeverElectedHost) {
  content = ShippedContent();
  host = std::make_unique<Device>(content, "Host", hostTank, scene);
  host->manager->webSocketPort = 0;
  ASSERT_TRUE(host->manager->StartHost(4));
  ASSERT_TRUE(Pump([&] { return host->Mine() != nullptr; }));
  ASSERT_NE(host->net().serverWebSocketPort(), 0);
  auto page = std::make_unique<Device>(content, "Web", 0, scene);
  page->manager->networkPort = host->net().serverWebSocketPort();
  page->manager->clientWebSocket = true;
  ASSERT_TRUE(page->manager->StartClient());
  clients.push_back(std::move(page));
  Device& web = Client("Web");
  ASSERT_TRUE(Pump([&] { return web.Mine() != nullptr; }));
  Device& ann = AddClient("Ann", 2);
  ASSERT_TRUE(Pump([&] { return ann.Mine() != nullptr && host->Tank("Web") && ann.Tank("Web") && web.Tank("Ann"); }));
  EXPECT_EQ(host->net().serverLink(web.net().clientConnection()), platform::NetLink::WebSocket);
  EXPECT_LT(web.net().clientConnection(), ann.net().clientConnection());
  ASSERT_TRUE(Pump([&] { return EveryoneKnowsThePeers(2); }));
  for (Device* d : Clients()) {
    for (const MigrationPeer& p : d->net().migrationPeers()) {
      EXPECT_EQ(p.ipv4 == 0, p.connection == web.net().clientConnection()) << d->name() << ": the page has no address";
    }
  }

  host->manager->StopHost();
  host->world.RunFrame(1.0 / 60.0);
  ASSERT_TRUE(PumpClients([&] { return ann.net().serverActive(); })) << "Ann, not the page, hosts";
  EXPECT_FALSE(web.net().serverActive());
}

}  // namespace
}  // namespace tanks::testing
