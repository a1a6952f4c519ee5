// A player whose link breaks mid-match, over ENet on 127.0.0.1 through a relay that can drop
// every datagram: back within the host's reconnect window it gets its own tank again (same
// object, team, health and kills); back later it gets a new tank; nobody else can claim the
// held tank; a clean leave still takes the tank out at once. Team sizes follow throughout.
#include <gtest/gtest.h>

#include "app/udp_relay.h"
#include "enet_match.h"
#include "platform/log.h"

namespace tanks::testing {
namespace {

using namespace platform;

class Rejoin : public EnetMatch {
 protected:
  // A host playing as "Host", "Ann" joining through the relay and then "Bob" directly. Every
  // device notices a silent link within a fraction of a second; `hostWindow` is how long the
  // host holds a broken player's tank (simulated seconds: frames of 1/60 s).
  void Start(double hostWindow, uint32_t hostTimeoutMs = 400) {
    content = ShippedContent();
    host = std::make_unique<Device>(content, "Host", 1);
    Quick(*host, hostWindow);
    host->net().settings().timeoutMs = hostTimeoutMs;
    ASSERT_TRUE(host->manager->StartHost(4));
    ASSERT_TRUE(Pump([&] { return host->Mine() != nullptr; }));
    ASSERT_TRUE(relay.Start(host->net().serverPort()));
    relay.RunInBackground();
    auto ann = std::make_unique<Device>(content, "Ann", 0);
    Quick(*ann, 1000.0);
    if (!sharedDeviceKey.empty()) {
      ASSERT_TRUE(ann->net().SetDeviceKey(sharedDeviceKey));
    }
    ann->manager->networkPort = relay.port();
    ASSERT_TRUE(ann->manager->StartClient());
    clients.push_back(std::move(ann));
    // Ann is connection 1 and Bob 2: should a break start an election, Ann is elected.
    ASSERT_TRUE(Pump([&] { return host->net().connections().size() == 2; }, 20000));
    Device& bob = AddClient("Bob", 2);
    Quick(bob, 1000.0);
    if (!sharedDeviceKey.empty()) {
      ASSERT_TRUE(bob.net().SetDeviceKey(sharedDeviceKey));
    }
    ASSERT_TRUE(Pump([&] {
      for (Device* d : All()) {
        if (!d->Tank("Host") || !d->Tank("Ann") || !d->Tank("Bob")) return false;
      }
      return Client("Ann").Mine() && Client("Bob").Mine();
    }, 20000));
  }
  static void Quick(Device& d, double window) {
    d.net().settings().timeoutMs = 400;
    d.net().settings().reconnectWindow = window;
  }
  // Team sizes on the host equal the tanks on each team there.
  void ExpectTeamSizesMatchTanks() {
    GameManager* gm = host->gm();
    std::vector<Player*> tanks;
    host->world.FindComponents(tanks, /*includeInactive=*/true);
    for (size_t team = 0; team < gm->size.size(); ++team) {
      int count = 0;
      for (Player* p : tanks) count += p->teamIndex == static_cast<int>(team) ? 1 : 0;
      EXPECT_EQ(gm->size[team], count) << "team " << team;
    }
  }
  std::vector<int32_t> Sizes() {
    std::vector<int32_t> out;
    for (size_t i = 0; i < host->gm()->size.size(); ++i) out.push_back(host->gm()->size[i]);
    return out;
  }
  // Drops everything between Ann and the host until the host holds her tank.
  // A device `name` that joins the host directly without asking for a tank (a connection with
  // a tank of its own is refused any claim): the device once it is ready, else null.
  Device* JoinWithoutATank(const std::string& name) {
    auto device = std::make_unique<Device>(content, name, 0);
    Quick(*device, 1000.0);
    device->manager->autoCreatePlayer = false;
    device->manager->networkPort = host->net().serverPort();
    if (!device->manager->StartClient()) return nullptr;
    clients.push_back(std::move(device));
    Device& joined = Client(name);
    return Pump([&] { return joined.net().clientReady(); }, 20000) ? &joined : nullptr;
  }
  void BreakAnnsLink() {
    relay.SetFaults({1.0, 0.0, 0.0});
    ASSERT_TRUE(Pump([&] { return !host->net().ObjectsAwaitingOwner().empty(); }, 40000))
        << "the host noticed the broken link";
  }

  tanks::UdpRelay relay;
  std::vector<uint8_t> sharedDeviceKey;  // when set, Ann's and Bob's devices are one device
};

TEST_F(Rejoin, BackWithinTheWindowKeepsItsTankAndCounters) {
  Start(1000.0);
  Player* held = host->Tank("Ann");
  const NetObjectId id = held->netId();
  const int team = held->teamIndex;
  held->SetHealth(4);
  held->kills = 2;
  const std::vector<int32_t> sizes = Sizes();

  BreakAnnsLink();
  EXPECT_EQ(host->net().ObjectsAwaitingOwner(), std::vector<NetObjectId>{id});
  EXPECT_EQ(held->connectionToClient(), kNoConnection) << "the held tank obeys nobody";
  EXPECT_EQ(Sizes(), sizes) << "a held player still counts on its team";

  relay.SetFaults({});
  Device& ann = Client("Ann");
  ASSERT_TRUE(Pump([&] {
    // Her device has the host's world again once her copy shows the health the host set.
    return host->net().ObjectsAwaitingOwner().empty() && held->connectionToClient() != kNoConnection &&
           ann.Mine() && ann.Mine()->health == 4;
  }, 40000)) << "Ann came back and took her tank";
  EXPECT_EQ(host->Tank("Ann"), held);
  EXPECT_EQ(ann.Mine()->netId(), id);
  EXPECT_EQ(held->teamIndex, team);
  EXPECT_EQ(held->health, 4);
  EXPECT_EQ(held->kills, 2);
  EXPECT_EQ(Sizes(), sizes);
  ExpectTeamSizesMatchTanks();
  // Her tank answers to her new connection: she can drive it again.
  EXPECT_EQ(host->net().OwnedObjects(held->connectionToClient()), std::vector<NetObjectId>{id});
}

// Ann's device notices the silence long before her host's own timeout would: she is back
// while her old connection still looks open there, and still gets her own tank.
TEST_F(Rejoin, BackBeforeTheHostNoticedTheBreakKeepsItsTank) {
  Start(1000.0, /*hostTimeoutMs=*/120000);
  Player* held = host->Tank("Ann");
  const ConnectionId annAtHost = held->connectionToClient();
  held->SetHealth(4);
  const std::vector<int32_t> sizes = Sizes();
  LogCapture log;
  relay.SetFaults({1.0, 0.0, 0.0});
  ASSERT_TRUE(Pump([&] { return log.Contains(LogLevel::Info, "Lost the link to the host"); }, 40000));
  EXPECT_EQ(held->connectionToClient(), annAtHost) << "the host has not noticed";

  relay.SetFaults({});
  Device& ann = Client("Ann");
  ASSERT_TRUE(Pump([&] {
    const ConnectionId now = held->connectionToClient();
    return now != annAtHost && now != kNoConnection && ann.Mine() && ann.Mine()->health == 4;
  }, 40000)) << "Ann came back and took her tank";
  EXPECT_EQ(host->Tank("Ann"), held);
  EXPECT_EQ(ann.Mine()->netId(), held->netId());
  EXPECT_EQ(host->net().OwnedObjects(held->connectionToClient()), std::vector<NetObjectId>{held->netId()});
  EXPECT_FALSE(host->net().connections().size() > 3) << "her old connection is closed";
  EXPECT_EQ(Sizes(), sizes);
  ExpectTeamSizesMatchTanks();
}

// Ann's own link blips and she, elected by the others' rules, takes the match over at once.
// Her host is there all along: within her (short) reconnect window she finds it, stops
// hosting and goes back to it as a client, with her own tank; the match is not split.
TEST_F(Rejoin, AnElectedDeviceWhoseOwnLinkBlippedHandsTheMatchBackToItsHost) {
  Start(1000.0, /*hostTimeoutMs=*/120000);
  Device& ann = Client("Ann");
  Device& bob = Client("Bob");
  ann.net().settings().reconnectWindow = 5.0;
  // The relay holds the host's port on this machine: she takes over on any free one.
  ann.manager->networkPort = 0;
  Player* held = host->Tank("Ann");
  const ConnectionId annAtHost = held->connectionToClient();
  const ConnectionId bobAtHost = host->Tank("Bob")->connectionToClient();
  held->SetHealth(4);
  const std::vector<int32_t> sizes = Sizes();

  LogCapture log;
  relay.SetFaults({1.0, 0.0, 0.0});
  ASSERT_TRUE(Pump([&] { return ann.net().serverActive(); }, 40000)) << "Ann, first to join, took over";
  EXPECT_TRUE(log.Contains(LogLevel::Info, "Host migration: become new host True, reconnect to new host False."));
  relay.SetFaults({});
  ASSERT_TRUE(Pump([&] {
    const ConnectionId now = held->connectionToClient();
    return !ann.net().serverActive() && now != annAtHost && now != kNoConnection && ann.Mine() &&
           ann.Mine()->health == 4;
  }, 40000)) << "Ann went back to her host and took her tank";
  EXPECT_TRUE(log.Contains(LogLevel::Info, "answered: handing the match back to it"));
  EXPECT_EQ(ann.Mine()->netId(), held->netId());
  EXPECT_TRUE(ann.Mine()->isLocalPlayer());
  EXPECT_EQ(host->net().OwnedObjects(held->connectionToClient()), std::vector<NetObjectId>{held->netId()});
  EXPECT_EQ(host->Tank("Bob")->connectionToClient(), bobAtHost) << "Bob never left";
  EXPECT_TRUE(bob.net().clientConnected());
  EXPECT_EQ(Sizes(), sizes);
  ExpectTeamSizesMatchTanks();
  PumpFrames(30);
  EXPECT_EQ(ann.net().StateHash(false), host->net().StateHash(true)) << "Ann's world is her host's again";
}

TEST_F(Rejoin, BackAfterTheWindowGetsANewTank) {
  Start(0.5);
  const NetObjectId old = host->Tank("Ann")->netId();
  relay.SetFaults({1.0, 0.0, 0.0});
  ASSERT_TRUE(Pump([&] { return host->Tank("Ann") == nullptr; }, 40000)) << "the held tank left the match";
  ExpectTeamSizesMatchTanks();

  relay.SetFaults({});
  Device& ann = Client("Ann");
  ASSERT_TRUE(Pump([&] { return host->Tank("Ann") && ann.Mine() && ann.Mine()->netId() != old; }, 40000))
      << "Ann came back with a new tank";
  EXPECT_EQ(host->net().FindServerObject(old), nullptr);
  ExpectTeamSizesMatchTanks();
}

TEST_F(Rejoin, AnotherPlayerCannotClaimAHeldTank) {
  Start(1000.0);
  Player* held = host->Tank("Ann");
  const ConnectionId annAtHost = held->connectionToClient();
  BreakAnnsLink();

  // Cy joins without asking for a tank (one with a tank is refused any claim: see below)
  // and claims Ann's, signed with his own device key.
  Device* joined = JoinWithoutATank("Cy");
  ASSERT_NE(joined, nullptr) << "Cy joined and is ready";
  Device& claimer = *joined;
  LogCapture log;
  claimer.net().SignClaim(claimer.net().clientChallenge(), annAtHost).Write(claimer.net().BeginMessage(kMsgClaim));
  claimer.net().SendToServer(NetChannel::Reliable);
  ASSERT_TRUE(Pump([&] { return log.Contains(LogLevel::Warning, "wrong key"); }, 20000));
  EXPECT_EQ(held->connectionToClient(), kNoConnection);
  EXPECT_EQ(host->net().ObjectsAwaitingOwner(), std::vector<NetObjectId>{held->netId()});
}

// One device with several connections (Ann and Bob share a device key here) still drives one
// tank: a connection that has a tank is refused any claim, even a rightly signed one for its
// own device's held tank, which keeps waiting; when that connection leaves, the team sizes
// still equal the tanks there.
TEST_F(Rejoin, AConnectionWithATankCannotClaimASecondOne) {
  sharedDeviceKey = std::vector<uint8_t>(32, 0x5A);
  Start(1000.0);
  Player* held = host->Tank("Ann");
  const ConnectionId annAtHost = held->connectionToClient();
  BreakAnnsLink();

  LogCapture log;
  Device& bob = Client("Bob");
  const ConnectionId bobAtHost = host->Tank("Bob")->connectionToClient();
  bob.net().SignClaim(bob.net().clientChallenge(), annAtHost).Write(bob.net().BeginMessage(kMsgClaim));
  bob.net().SendToServer(NetChannel::Reliable);
  ASSERT_TRUE(Pump([&] { return log.Contains(LogLevel::Warning, "has a tank of its own"); }, 20000));
  EXPECT_EQ(held->connectionToClient(), kNoConnection) << "Ann's tank obeys nobody but Ann";
  EXPECT_EQ(host->net().ObjectsAwaitingOwner(), std::vector<NetObjectId>{held->netId()});
  EXPECT_EQ(host->net().OwnedObjects(bobAtHost), std::vector<NetObjectId>{host->Tank("Bob")->netId()});
  EXPECT_GE(host->net().ReceiveFaults(bobAtHost), 1) << "the refusal counts against the claimer";

  Leave("Bob");
  ASSERT_TRUE(Pump([&] { return host->Tank("Bob") == nullptr; }, 20000));
  ExpectTeamSizesMatchTanks();
}

// What a device shows a host to claim its tank is worthless to anyone who sees it: a device
// elected host (or a fake one) that collected Ann's claim, signed for its own challenge,
// replays it at her real host and is refused; so is the owner key every client knows. Ann,
// back, still gets her tank.
TEST_F(Rejoin, AClaimCollectedByAnotherHostCannotBeReplayed) {
  Start(1000.0);
  Player* held = host->Tank("Ann");
  const ConnectionId annAtHost = held->connectionToClient();
  Device& ann = Client("Ann");
  // What Ann's device would send a host that gave it this challenge.
  const net_messages::ClaimMessage collected = ann.net().SignClaim(0x1122334455667788ull, annAtHost);
  BreakAnnsLink();

  Device* joined = JoinWithoutATank("Cy");
  ASSERT_NE(joined, nullptr) << "Cy joined and is ready";
  Device& thief = *joined;
  LogCapture log;
  collected.Write(thief.net().BeginMessage(kMsgClaim));
  thief.net().SendToServer(NetChannel::Reliable);
  ASSERT_TRUE(Pump([&] { return log.Contains(LogLevel::Warning, "signature that does not check out"); }, 20000));
  // The owner key alone, with a signature of the thief's own for this host's challenge.
  net_messages::ClaimMessage forged = thief.net().SignClaim(thief.net().clientChallenge(), annAtHost);
  forged.key = ann.net().deviceOwnerKey();
  forged.Write(thief.net().BeginMessage(kMsgClaim));
  thief.net().SendToServer(NetChannel::Reliable);
  ASSERT_TRUE(Pump([&] { return log.Count("signature that does not check out") >= 2; }, 20000));
  EXPECT_EQ(held->connectionToClient(), kNoConnection);
  EXPECT_EQ(host->net().ObjectsAwaitingOwner(), std::vector<NetObjectId>{held->netId()});
  EXPECT_TRUE(host->net().OwnedObjects(host->net().connections().back()).empty()) << "the thief owns nothing";

  relay.SetFaults({});
  ASSERT_TRUE(Pump([&] { return held->connectionToClient() != kNoConnection && ann.Mine() == ann.Tank("Ann"); }, 40000))
      << "Ann came back and took her tank";
  EXPECT_EQ(ann.Mine()->netId(), held->netId());
}

TEST_F(Rejoin, ACleanLeaveRemovesTheTankAtOnce) {
  Start(1000.0);
  Client("Bob").manager->StopClient();
  ASSERT_TRUE(Pump([&] { return host->Tank("Bob") == nullptr; }, 20000));
  EXPECT_TRUE(host->net().ObjectsAwaitingOwner().empty());
  ExpectTeamSizesMatchTanks();
}

}  // namespace
}  // namespace tanks::testing
