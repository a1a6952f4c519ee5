// The multiplayer layer over real ENet sockets on 127.0.0.1: joining, replication of
// variables and lists, commands and remote calls with their guards, and hostile input.
#include <gtest/gtest.h>

#include "multiplayer_fixture.h"
#include "platform/networking/network_messages.h"

namespace platform::testing {
namespace {

class Multiplayer : public ::testing::Test {
 protected:
  void SetUp() override {
    content = MakeNetContent();
    host = std::make_unique<Device>(content, "Hosty");
    ASSERT_TRUE(host->manager->StartHost(4));
    PumpFrames({host.get()}, 3);
    port = host->net().serverPort();
    ASSERT_NE(port, 0);
  }

  std::unique_ptr<Device> Join(const std::string& name) {
    auto d = std::make_unique<Device>(content, name);
    d->manager->networkPort = port;
    EXPECT_TRUE(d->manager->StartClient());
    Device* raw = d.get();
    EXPECT_TRUE(PumpUntil({host.get(), raw}, [&] { return raw->Tank(name) && raw->Tank(name)->isLocalPlayer(); }))
        << name << " never got its tank";
    return d;
  }

  std::shared_ptr<Content> content;
  std::unique_ptr<Device> host;
  uint16_t port = 0;
};

TEST_F(Multiplayer, ClientJoinsAndGetsItsNamedPlayer) {
  EXPECT_EQ(host->world.activeSceneName(), "Arena");
  ASSERT_NE(host->Tank("Hosty"), nullptr) << "the host plays too";
  EXPECT_TRUE(host->Tank("Hosty")->isLocalPlayer());
  EXPECT_EQ(host->Tank("Hosty")->startLocalPlayerCalls, 1);

  auto alice = Join("Alice");
  EXPECT_EQ(alice->world.activeSceneName(), "Arena") << "the client loads the host's scene";
  TestPlayer* mine = alice->Tank("Alice");
  EXPECT_EQ(mine->startLocalPlayerCalls, 1);
  ASSERT_NE(alice->Tank("Hosty"), nullptr) << "objects spawned before the join arrive too";
  EXPECT_FALSE(alice->Tank("Hosty")->isLocalPlayer());
  ASSERT_NE(host->Tank("Alice"), nullptr);
  EXPECT_EQ(host->Tank("Alice")->connectionToClient(), alice->net().clientConnection());
  EXPECT_EQ(host->Tank("Alice")->netId(), mine->netId());
  ASSERT_NE(alice->match(), nullptr);
  EXPECT_TRUE(alice->match()->object().activeInHierarchy()) << "the host switched the scene object on";
}

TEST_F(Multiplayer, ReplicatedVariablesAndHandlers) {
  auto alice = Join("Alice");
  TestPlayer* onHost = host->Tank("Alice");
  TestPlayer* onClient = alice->Tank("Alice");
  TestPlayer* hostsOwn = host->Tank("Hosty");

  struct Case {
    const char* what;
    std::function<void()> change;
    std::function<bool()> arrived;
    int clientHandlerCalls;
  };
  const Case cases[] = {
      {"health through its handler", [&] { onHost->SetHealth(7); }, [&] { return onClient->health == 7; }, 1},
      {"ammo stored directly", [&] { onHost->SetAmmo(3); }, [&] { return onClient->ammo == 3; }, 0},
      {"negative health keeps its bits", [&] { onHost->SetHealth(-5); }, [&] { return onClient->health == -5; }, 1},
  };
  for (const Case& c : cases) {
    const int before = onClient->healthHandlerCalls;
    c.change();
    EXPECT_TRUE(PumpUntil({host.get(), alice.get()}, c.arrived)) << c.what;
    EXPECT_EQ(onClient->healthHandlerCalls - before, c.clientHandlerCalls) << c.what;
  }
  // Setting the value it already has sends nothing and runs nothing.
  onHost->ClearAllDirtyBits();
  onHost->SetAmmo(3);
  EXPECT_EQ(onHost->dirtyBits(), 0u);

  // A host that also plays runs the handler itself, once, when it sets the variable.
  const int hostCalls = hostsOwn->healthHandlerCalls;
  hostsOwn->SetHealth(4);
  EXPECT_EQ(hostsOwn->healthHandlerCalls, hostCalls + 1);
  EXPECT_EQ(hostsOwn->health, 4);
  EXPECT_TRUE(PumpUntil({host.get(), alice.get()}, [&] { return alice->Tank("Hosty")->health == 4; }));
  EXPECT_EQ(host->net().StateHash(true), alice->net().StateHash(false)) << "no desync";
}

TEST_F(Multiplayer, ListsReachClientsAndLateJoinersGetTheFullForm) {
  auto alice = Join("Alice");
  TestMatch* hostMatch = host->match();
  hostMatch->score.Add(0);
  hostMatch->score.Add(0);
  hostMatch->score.Set(1, 3);
  ASSERT_TRUE(PumpUntil({host.get(), alice.get()}, [&] {
    return alice->match()->score.size() == 2 && alice->match()->score[1] == 3;
  }));
  using Change = std::pair<SyncListOp, int>;
  EXPECT_EQ(alice->match()->scoreChanges,
            (std::vector<Change>{{SyncListOp::Add, 0}, {SyncListOp::Add, 1}, {SyncListOp::Set, 1}}));
  EXPECT_EQ(hostMatch->scoreChanges.size(), 3u) << "the host's own client hears each change once";

  auto bob = Join("Bob");
  ASSERT_EQ(bob->match()->score.size(), 2u);
  EXPECT_EQ(bob->match()->score[1], 3);
  EXPECT_TRUE(bob->match()->scoreChanges.empty()) << "the full form runs no callback";
  EXPECT_EQ(host->net().StateHash(true), bob->net().StateHash(false));
}

TEST_F(Multiplayer, LateJoinerSeesSwitchedOffObjectsAndLaterChanges) {
  auto alice = Join("Alice");
  // Alice's tank is dead and the flag is off the field when Bob arrives.
  host->Tank("Alice")->object().SetActive(false);
  host->SceneObject("Flag")->SetActive(false);
  ASSERT_TRUE(PumpUntil({host.get(), alice.get()}, [&] {
    return !alice->Tank("Alice")->object().activeSelf() && !alice->SceneObject("Flag")->activeSelf();
  })) << "activity changes reach clients already there";

  auto bob = Join("Bob");
  ASSERT_NE(bob->Tank("Alice"), nullptr) << "a switched-off object is spawned for a late joiner";
  EXPECT_FALSE(bob->Tank("Alice")->object().activeSelf());
  EXPECT_FALSE(bob->SceneObject("Flag")->activeSelf()) << "a scene object is on only when it is on at the host";
  EXPECT_TRUE(bob->SceneObject("Match")->activeSelf());
  EXPECT_EQ(host->net().StateHash(true), bob->net().StateHash(false)) << "the late joiner sees the host's world";

  host->Tank("Alice")->object().SetActive(true);
  host->SceneObject("Flag")->SetActive(true);
  ASSERT_TRUE(PumpUntil({host.get(), alice.get(), bob.get()}, [&] {
    for (Device* d : {alice.get(), bob.get()}) {
      if (!d->Tank("Alice")->object().activeSelf() || !d->SceneObject("Flag")->activeSelf()) return false;
    }
    return true;
  })) << "later changes reach everyone";
  EXPECT_EQ(host->net().StateHash(true), alice->net().StateHash(false));
  EXPECT_EQ(host->net().StateHash(true), bob->net().StateHash(false));
}

TEST_F(Multiplayer, ListChangeSentToTheHostIsRefusedNamingTheList) {
  auto alice = Join("Alice");
  TestMatch* hostMatch = host->match();
  hostMatch->score.Add(4);
  hostMatch->size.Add(2);
  ASSERT_TRUE(PumpUntil({host.get(), alice.get()}, [&] { return alice->match()->size.size() == 1; }));
  const ConnectionId conn = host->Tank("Alice")->connectionToClient();
  for (SyncListInt* list : {&alice->match()->score, &alice->match()->size}) {
    LogCapture log;
    const int faults = host->net().ReceiveFaults(conn);
    NetWriter& w = alice->net().BeginMessage(kMsgListChange);
    w.WritePacked(alice->match()->netId());
    w.WritePacked(static_cast<uint32_t>(list->listId()));
    w.WriteU8(static_cast<uint8_t>(SyncListOp::Set));
    w.WritePacked(0);
    w.WritePackedSigned(99);
    alice->net().SendToServer(NetChannel::Reliable);
    const std::string expected = "SyncList " + list->name() + " called on server.";
    EXPECT_TRUE(PumpUntil({host.get(), alice.get()}, [&] { return log.Contains(LogLevel::Error, expected); }))
        << list->name();
    EXPECT_EQ(host->net().ReceiveFaults(conn), faults + 1) << list->name() << ": counted as a fault";
  }
  EXPECT_EQ(hostMatch->score[0], 4);
  EXPECT_EQ(hostMatch->size[0], 2);
}

TEST_F(Multiplayer, MalformedStateIsTakenWholeOrNotAtAll) {
  auto alice = Join("Alice");
  TestMatch* hostMatch = host->match();
  hostMatch->score.Add(4);
  hostMatch->size.Add(2);
  ASSERT_TRUE(PumpUntil({host.get(), alice.get()}, [&] { return alice->match()->size.size() == 1; }));
  const NetObjectId matchId = alice->match()->netId();
  const AssetId tankAsset = host->Tank("Alice")->identity()->assetId();
  auto message = [](MessageType type, const std::function<void(NetWriter&)>& body) {
    NetWriter w;
    WriteMessageHeader(w, type);
    body(w);
    return std::vector<uint8_t>(w.bytes().begin(), w.bytes().end());
  };
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"a delta whose second list is cut short", message(kMsgState, [&](NetWriter& w) {
         NetWriter delta;
         delta.WritePacked(0x03u);  // score and size
         delta.WriteU16(1);
         delta.WritePackedSigned(70);
         delta.WriteU16(3);
         delta.WritePackedSigned(80);
         uint32_t last = 0;
         w.WritePacked(1);
         net_messages::WriteStateEntry(w, matchId, last, delta.bytes());
       })},
      {"a spawn whose initial form is cut short", message(kMsgSpawn, [&](NetWriter& w) {
         w.WritePacked(4000);
         w.WritePacked(0);  // the asset in full, not a number from earlier spawns
         w.WriteId128({tankAsset.lo, tankAsset.hi});
         w.WriteU8(0x02);  // switched on; no slot, no owner; the pose in full
         w.WriteVec3(Vec3(0.f));
         w.WriteFloat(1.f);
         w.WriteFloat(0.f);
         w.WriteFloat(0.f);
         w.WriteFloat(0.f);
         w.WriteU8(5);  // a name of five bytes, one of which came
         w.WriteU8('E');
       })},
  };
  std::vector<TestPlayer*> before;
  alice->world.FindComponents(before, /*includeInactive=*/true);
  for (const auto& [what, bytes] : cases) {
    LogCapture log;
    alice->net().ReceiveAsClient(bytes);
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "malformed")) << what << ": counted as a fault";
    if (bytes[0] == kMsgSpawn) {
      EXPECT_TRUE(log.Contains(LogLevel::Warning, "unreadable state; refused")) << what;
    }
  }
  EXPECT_EQ(alice->match()->score.items(), std::vector<int32_t>{4}) << "no list of the object changed";
  EXPECT_EQ(alice->match()->size.items(), std::vector<int32_t>{2});
  std::vector<TestPlayer*> after;
  alice->world.FindComponents(after, /*includeInactive=*/true);
  EXPECT_EQ(after.size(), before.size()) << "the unreadable spawn made no object";
}

TEST_F(Multiplayer, AValueTheWriterRefusesIsNotSentAsAPlaceholder) {
  auto alice = Join("Alice");
  LogCapture log;
  TestPlayer* onHost = host->Tank("Alice");
  onHost->SetName(std::string(2000, 'x'));  // longer than any wire string
  onHost->SetAmmo(9);
  PumpFrames({host.get(), alice.get()}, 10);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "not sent"));
  ASSERT_NE(alice->Tank("Alice"), nullptr) << "the client keeps the name it had instead of an empty one";
  EXPECT_EQ(alice->Tank("Alice")->ammo, 0);
}

TEST_F(Multiplayer, CommandsRemoteCallsAndTheirGuards) {
  auto alice = Join("Alice");
  TestPlayer* mine = alice->Tank("Alice");
  mine->CmdShout(42);
  EXPECT_EQ(mine->shouted, 0) << "a client's copy does not run the command itself";
  ASSERT_TRUE(PumpUntil({host.get(), alice.get()}, [&] { return host->Tank("Alice")->shouted == 42; }));

  host->Tank("Hosty")->CmdShout(7);
  EXPECT_EQ(host->Tank("Hosty")->shouted, 7) << "a host-side object runs the command at once";

  host->Tank("Alice")->RpcPing(9);
  ASSERT_TRUE(PumpUntil({host.get(), alice.get()}, [&] {
    return alice->Tank("Alice")->pinged == 9 && host->Tank("Alice")->pinged == 9;
  })) << "remote calls run on every client, the host's own included";

  LogCapture log;
  alice->Tank("Alice")->RpcPing(1);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "RPC Function RpcPing called on client."));

  // The receiving guards: a remote call arriving at a host, a command arriving at a client.
  auto message = [](MessageType type, uint32_t id, NetObjectId target) {
    NetWriter w;
    WriteMessageHeader(w, type);
    w.WritePacked(id);
    w.WritePacked(target);
    w.WritePackedSigned(5);
    return std::vector<uint8_t>(w.bytes().begin(), w.bytes().end());
  };
  host->net().ReceiveAsServer(kLocalConnection, message(kMsgRpc, kRpcPing, mine->netId()));
  EXPECT_TRUE(log.Contains(LogLevel::Error, "RPC RpcPing called on server."));
  alice->net().ReceiveAsClient(message(kMsgCommand, kCmdShout, mine->netId()));
  EXPECT_TRUE(log.Contains(LogLevel::Error, "Command CmdShout called on client."));
  EXPECT_EQ(mine->shouted, 0);

  // A device that runs no client drops a command with the sending guard's text.
  alice->manager->StopClient();
  ASSERT_FALSE(alice->net().clientActive());
  mine->CmdShout(1);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "Command function CmdShout called on server."));
}

// What a host sends a client between two network ticks leaves together at the tick, in the
// order it was sent: a second of remote calls and state changes every frame reaches the
// client in about one datagram per tick, each call after the change made before it.
TEST_F(Multiplayer, ChangesOfATickLeaveTogetherInOrder) {
  auto alice = Join("Alice");
  PumpFrames({host.get(), alice.get()}, 10);
  TestPlayer* atHost = host->Tank("Alice");
  TestPlayer* atAlice = alice->Tank("Alice");
  const uint64_t before = alice->net().SocketTraffic().datagramsReceived;
  const int frames = 60;
  int outOfOrder = 0;
  for (int i = 1; i <= frames; ++i) {
    atHost->SetAmmo(i);
    atHost->RpcPing(i);
    for (Device* d : {host.get(), alice.get()}) d->world.RunFrame(1.0 / 60.0);
    // Alice runs each call after the state it follows: the ammo is never behind the ping.
    if (atAlice->ammo < atAlice->pinged) ++outOfOrder;
  }
  const double ticks = frames / 60.0 * host->net().settings().networkRate;
  const uint64_t datagrams = alice->net().SocketTraffic().datagramsReceived - before;
  ASSERT_TRUE(PumpUntil({host.get(), alice.get()}, [&] { return atAlice->pinged == frames; }));
  EXPECT_EQ(atAlice->ammo, frames);
  EXPECT_EQ(outOfOrder, 0);
  EXPECT_LE(datagrams, static_cast<uint64_t>(ticks) + 4) << "one datagram per tick, not one per message";
}

// A remote call names its id in full on a connection once, then by a number of that
// connection's own: a client that joins later starts from the full id, and every client
// runs each call with its own arguments either way.
TEST_F(Multiplayer, RemoteCallIdsAreNumberedPerConnection) {
  auto alice = Join("Alice");
  TestPlayer* atHost = host->Tank("Alice");
  auto pingedEverywhere = [&](std::initializer_list<Device*> clients, int v) {
    std::vector<Device*> all{host.get()};
    all.insert(all.end(), clients.begin(), clients.end());
    return PumpUntil(all, [&] {
      for (Device* d : clients) {
        if (d->Tank("Alice")->pinged != v) return false;
      }
      return true;
    });
  };
  atHost->RpcPing(3);
  ASSERT_TRUE(pingedEverywhere({alice.get()}, 3));
  atHost->RpcPing(4);
  ASSERT_TRUE(pingedEverywhere({alice.get()}, 4)) << "the call named by its number";

  auto bob = Join("Bob");
  atHost->RpcPing(5);
  ASSERT_TRUE(pingedEverywhere({alice.get(), bob.get()}, 5)) << "Bob is told the full id, Alice its number";
  atHost->RpcPing(6);
  ASSERT_TRUE(pingedEverywhere({alice.get(), bob.get()}, 6));
  EXPECT_TRUE(alice->net().clientConnected());
  EXPECT_TRUE(bob->net().clientConnected());

  // A number the host never gave is refused, not run as some other call.
  NetWriter w;
  WriteMessageHeader(w, kMsgRpc);
  w.WritePacked(7);
  w.WritePacked(alice->Tank("Alice")->netId());
  w.WritePackedSigned(8);
  alice->net().ReceiveAsClient(std::vector<uint8_t>(w.bytes().begin(), w.bytes().end()));
  EXPECT_EQ(alice->Tank("Alice")->pinged, 6);
}

TEST_F(Multiplayer, CommandForAnObjectTheSenderDoesNotOwnIsRefused) {
  auto alice = Join("Alice");
  auto bob = Join("Bob");
  // Bob forges a command for Alice's tank.
  TestPlayer* aliceOnBob = bob->Tank("Alice");
  ASSERT_NE(aliceOnBob, nullptr);
  LogCapture log;
  NetWriter& w = bob->net().BeginMessage(kMsgCommand);
  w.WritePacked(kCmdShout);
  w.WritePacked(aliceOnBob->netId());
  w.WritePackedSigned(666);
  bob->net().SendToServer(NetChannel::Reliable);
  ASSERT_TRUE(PumpUntil({host.get(), alice.get(), bob.get()}, [&] { return log.Contains("refused"); }));
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "Command CmdShout refused"));
  EXPECT_EQ(host->Tank("Alice")->shouted, 0);
}

TEST_F(Multiplayer, LeavingClientTakesItsObjectsAlong) {
  auto alice = Join("Alice");
  const NetObjectId id = host->Tank("Alice")->netId();
  alice->manager->StopClient();
  ASSERT_TRUE(PumpUntil({host.get(), alice.get()}, [&] { return host->Tank("Alice") == nullptr; }));
  EXPECT_EQ(host->net().FindServerObject(id), nullptr);
}

// Nothing happens in this match, yet the host keeps the link busy enough that its client,
// listening for a short silence, never takes it for broken.
TEST_F(Multiplayer, AnIdleLinkOutlivesTheClientsSilenceTimeout) {
  auto alice = Join("Alice");
  for (Device* d : {host.get(), alice.get()}) d->net().settings().silenceTimeout = 0.1;
  alice->manager->StopClient();
  alice->manager->StartClient();
  ASSERT_TRUE(PumpUntil({host.get(), alice.get()}, [&] { return alice->Tank("Alice") && alice->net().clientReady(); }));
  const ConnectionId conn = alice->net().clientConnection();
  for (int i = 0; i < 40; ++i) {  // frames at their real pace, several silences long
    for (Device* d : {host.get(), alice.get()}) d->world.RunFrame(1.0 / 60.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  EXPECT_TRUE(alice->net().clientConnected());
  EXPECT_EQ(alice->net().clientConnection(), conn);
}

TEST_F(Multiplayer, PosesStreamAndImpossibleMovesAreRefused) {
  auto alice = Join("Alice");
  Object& mine = alice->Tank("Alice")->object();
  // Drive at 5 units per second for two seconds.
  for (int i = 0; i < 120; ++i) {
    mine.SetPosition(mine.position() + Vec3(5.f / 60.f, 0.f, 0.f));
    PumpFrames({host.get(), alice.get()}, 1);
  }
  PumpFrames({host.get(), alice.get()}, 20);
  EXPECT_NEAR(host->Tank("Alice")->object().position().x, 10.f, 0.3f);

  // A teleport far beyond the speed limit is refused and the owner is put back.
  LogCapture log;
  mine.SetPosition(Vec3(100.f, 0.f, 0.f));
  PumpFrames({host.get(), alice.get()}, 20);
  EXPECT_NEAR(host->Tank("Alice")->object().position().x, 10.f, 0.3f);
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "refused"));
  EXPECT_NEAR(mine.position().x, 10.f, 0.3f) << "the owner was corrected";

  // The host's own tank moves on Alice's screen, drawn with a short delay.
  Object& hostsOwn = host->Tank("Hosty")->object();
  hostsOwn.SetPosition(Vec3(-3.f, 0.f, 4.f));
  hostsOwn.SetRotation(Euler(0, 90, 0));
  PumpFrames({host.get(), alice.get()}, 30);
  const Object& seen = alice->Tank("Hosty")->object();
  EXPECT_NEAR(seen.position().x, -3.f, 0.05f);
  EXPECT_NEAR(seen.position().z, 4.f, 0.05f);
  EXPECT_NEAR(YawOf(seen.rotation()), 90.f, 2.f);
}

// The host's views of what a client knows, and the client's own, name only objects still in
// play: bots come and go in waves (as a match's tanks do from one match to the next), some
// moving, some standing (left out of relays and carried on from view to view), and the views
// never hold more than the objects streamed now, while the relays keep decoding.
TEST_F(Multiplayer, PoseViewsForgetObjectsThatLeft) {
  auto alice = Join("Alice");
  const Template* bot = host->world.content().FindTemplate("Bot");
  const ConnectionId conn = host->Tank("Alice")->connectionToClient();
  LogCapture log;
  std::vector<Object*> wave;
  for (int round = 0; round < 4; ++round) {
    for (Object* b : wave) host->net().Destroy(*b);
    wave.clear();
    for (int i = 0; i < 5; ++i) {
      wave.push_back(host->world.Instantiate(*bot, Vec3(static_cast<float>(i), 0.f, static_cast<float>(round)), IdentityRotation()));
      ASSERT_TRUE(host->net().Spawn(*wave.back()));
    }
    for (int frame = 0; frame < 40; ++frame) {
      wave[0]->SetPosition(wave[0]->position() + Vec3(0.05f, 0.f, 0.f));
      PumpFrames({host.get(), alice.get()}, 1);
    }
    PumpFrames({host.get(), alice.get()}, 20);
    // The five bots and the host's tank (Alice's own is not relayed to her).
    EXPECT_EQ(PoseViewEntries(host->world, conn), 6u) << "round " << round;
    EXPECT_EQ(PoseViewEntries(alice->world), 6u) << "round " << round;
    for (Object* b : wave) {
      NetworkIdentity* copy = alice->net().FindClientObject(b->GetComponent<NetworkIdentity>()->netId());
      ASSERT_NE(copy, nullptr);
      EXPECT_NEAR(copy->object().position().x, b->position().x, 0.05f) << "round " << round;
      EXPECT_NEAR(copy->object().position().z, b->position().z, 0.05f) << "round " << round;
    }
  }
  EXPECT_FALSE(log.Contains(LogLevel::Error, "")) << "every relay read well";
}

}  // namespace
}  // namespace platform::testing

namespace platform::testing {
namespace {

// A peer that speaks the transport but sends whatever bytes it likes.
struct RawPeer {
  NetClient client;
  bool connected = false;
  bool dropped = false;
  DisconnectReason reason = DisconnectReason::Normal;
  explicit RawPeer(uint16_t port) {
    NetEvents e;
    e.onConnect = [this](ConnectionId) { connected = true; };
    e.onDisconnect = [this](ConnectionId, DisconnectReason r) {
      dropped = true;
      reason = r;
    };
    client.SetEvents(std::move(e));
    NetClientConfig c;
    c.protocolId = NetworkProtocolId();
    client.SetConfig(c);
    client.Connect("127.0.0.1", port);
  }
  void Send(std::vector<uint8_t> bytes) { client.Send(NetChannel::Reliable, bytes); }
};

std::vector<uint8_t> Message(MessageType type, const std::function<void(NetWriter&)>& body) {
  NetWriter w;
  WriteMessageHeader(w, type);
  body(w);
  return {w.bytes().begin(), w.bytes().end()};
}

TEST_F(Multiplayer, HostSurvivesMalformedMessagesAndCutsOffAPersistentSender) {
  auto alice = Join("Alice");
  RawPeer raw(port);
  ASSERT_TRUE(PumpUntil({host.get(), alice.get()}, [&] {
    raw.client.Service();
    return raw.connected;
  }));
  const NetObjectId aliceTank = host->Tank("Alice")->netId();
  const std::vector<std::vector<uint8_t>> hostile = {
      {},                                                                // empty (refused by Send)
      {0x00},                                                            // type 0
      {0xF0, 0x01},                                                      // unknown type
      Message(kMsgCommand, [](NetWriter& w) { w.WritePacked(12345); }),  // unknown command
      Message(kMsgCommand, [&](NetWriter& w) { w.WritePacked(kCmdShout); w.WritePacked(aliceTank); }),  // not its own, no args
      Message(kMsgCommand, [&](NetWriter& w) { w.WritePacked(kCmdShout); }),     // truncated
      Message(kMsgAddPlayer, [](NetWriter& w) { w.WriteU8(0); w.WritePacked(1u << 30); }),  // huge extra
      Message(kMsgAddPlayer, [](NetWriter& w) { w.WriteU8(200); w.WritePacked(0); }),       // bad slot
      Message(kMsgPose, [](NetWriter& w) { w.WriteU8(0xFF); w.WritePacked(999 << 1); }),          // truncated pose
      Message(kMsgPose, [&](NetWriter& w) { w.WriteU8(0xFF); w.WritePacked(aliceTank << 1); w.WriteU16(1); w.WriteU16(1); w.WriteU8(0); }),  // not its tank
      Message(kMsgReady, [](NetWriter& w) { w.WriteU32(0xDEADBEEF); }),          // trailing bytes
      Message(kMsgSpawn, [](NetWriter& w) { w.WritePacked(1); }),                // a host-only message
      std::vector<uint8_t>(70000, 0xAB),                                         // oversized
  };
  LogCapture log;
  for (int round = 0; round < 3; ++round) {
    for (const auto& bytes : hostile) raw.Send(bytes);
  }
  PumpUntil({host.get(), alice.get()}, [&] {
    raw.client.Service();
    return raw.dropped;
  });
  EXPECT_TRUE(raw.dropped) << "a peer that keeps sending malformed messages is disconnected";
  EXPECT_EQ(raw.reason, DisconnectReason::Kicked);
  EXPECT_TRUE(log.Contains("unknown")) << "drops are logged with their reason";
  EXPECT_EQ(host->Tank("Alice")->shouted, 0);
  // The host is still serving the honest client.
  alice->Tank("Alice")->CmdShout(5);
  EXPECT_TRUE(PumpUntil({host.get(), alice.get()}, [&] { return host->Tank("Alice")->shouted == 5; }));
}

}  // namespace
}  // namespace platform::testing

namespace platform::testing {
namespace {

// The host leaves a standing tank's pose out of its relays: a watcher must keep it exactly
// where it stopped (no drifting on at its last speed), and follow it without a jump when it
// drives off again after the gap.
TEST_F(Multiplayer, AWatcherHoldsAStandingTankAndFollowsItOffWithoutAJump) {
  auto alice = Join("Alice");
  TestPlayer* mine = host->Tank("Hosty");
  ASSERT_NE(mine, nullptr);
  TestPlayer* seen = nullptr;
  ASSERT_TRUE(PumpUntil({host.get(), alice.get()}, [&] { return (seen = alice->Tank("Hosty")) != nullptr; }));
  const float speed = 10.f;  // units a second
  const float frameStep = speed / 60.f;
  Vec3 at = mine->object().position();
  auto frame = [&](bool moving) {
    if (moving) at.x += frameStep;
    mine->object().SetPositionAndRotation(at, Euler(0.f, 90.f, 0.f));
    PumpFrames({host.get(), alice.get()}, 1);
  };
  for (int f = 0; f < 30; ++f) frame(true);
  // Stands of different lengths, so stops and starts fall on every phase of the network tick
  // and of the once-a-second keyframe.
  float drift = 0.f, largestStep = 0.f;
  for (int standFrames : {61, 62, 64, 95}) {
    for (int f = 0; f < standFrames; ++f) {
      frame(false);
      // Past the interpolation delay and two ticks, the watcher shows the tank where it stopped.
      if (f >= 15) drift = std::max(drift, std::fabs(seen->object().position().x - at.x));
    }
    Vec3 last = seen->object().position();
    for (int f = 0; f < 30; ++f) {
      frame(true);
      largestStep = std::max(largestStep, glm::distance(seen->object().position(), last));
      last = seen->object().position();
    }
    EXPECT_GT(last.x, at.x - 2.f) << "the watcher follows the tank off";
  }
  EXPECT_LT(drift, 0.02f) << "a standing tank stands still on the watcher, where it stopped";
  EXPECT_LT(largestStep, 1.5f * frameStep) << "no jump when the tank drives off after standing";
}

}  // namespace
}  // namespace platform::testing
