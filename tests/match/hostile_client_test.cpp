// A hostile client over ENet: it puts crafted poses and commands on the wire for its own
// tank. The host refuses each, keeps the tank where it had it (and puts the client back), and
// the honest player beside it notices nothing.
#include "tests/match/enet_match.h"

#include "platform/networking.h"

namespace tanks::testing {
namespace {

using namespace platform;

// A pose of the client's own tank, in the wire form of the pose stream.
void SendPose(Device& client, const Vec3& position) {
  const NetworkSettings& s = client.net().settings();
  NetWriter& w = client.net().BeginMessage(kMsgPose);
  w.WriteU8(0xFF);  // acknowledges no relay
  w.WritePacked((client.Mine()->netId() << 1) | 1u);
  w.WriteU16(QuantizeToU16(position.x, s.poseBoundsMin.x, s.poseBoundsMax.x));
  w.WriteU16(QuantizeToU16(position.z, s.poseBoundsMin.z, s.poseBoundsMax.z));
  w.WriteU8(0);
  w.WriteU16(QuantizeToU16(position.y, s.poseBoundsMin.y, s.poseBoundsMax.y));
  client.net().SendToServer(NetChannel::Unreliable);
}

template <class Args>
void SendCommand(Device& client, uint32_t command, Args&& args) {
  NetWriter& w = client.net().BeginMessage(kMsgCommand);
  w.WritePacked(command);
  w.WritePacked(client.Mine()->netId());
  args(w);
  client.net().SendToServer(NetChannel::Reliable);
}

TEST_F(EnetMatch, HostileRequestsAreRefusedAndTheHonestPlayerIsUnaffected) {
  StartMatch(/*hostPlays=*/true, {{"Ann", 0}, {"Mal", 0}});
  Device& ann = Client("Ann");
  Device& mal = Client("Mal");
  // Mal's device sends only what the cases below craft.
  mal.Mine()->object().GetComponent<NetworkPose>()->SetEnabled(false);
  PumpFrames(10);
  Player& malOnHost = *host->Tank("Mal");
  const auto at = [](const Player& p) { return p.object().position(); };

  struct Case {
    const char* what;
    std::function<void()> setup;  // before the attack, as an honest match gets there
    std::function<void()> attack;
    // What must hold afterwards, beyond the tank staying where the host had it.
    std::function<void()> check;
  };
  Vec3 before{0.f};
  const Case cases[] = {
      {"many small steps faster than the pose rate", [] {},
       [&] {
         for (int i = 1; i <= 40; ++i) SendPose(mal, before + Vec3(0.5f * static_cast<float>(i), 0.f, 0.f));
       },
       [&] {
         EXPECT_LE(glm::distance(at(malOnHost), before), malOnHost.object().GetComponent<NetworkPose>()->maxSpeed * 0.6f + 1.f)
             << "the steps added up past the top speed";
       }},
      {"a tank in the air", [] {}, [&] { SendPose(mal, before + Vec3(0.f, 20.f, 0.f)); },
       [&] { EXPECT_NEAR(at(malOnHost).y, before.y, 0.3f); }},
      {"a turret heading no stick gives", [] {},
       [&] { SendCommand(mal, Player::kCmdRotateTurret, [](NetWriter& w) { w.WritePackedSigned(2147483647); }); },
       [&] {
         EXPECT_GE(malOnHost.turretRotation, -720);
         EXPECT_LE(malOnHost.turretRotation, 720);
         EXPECT_EQ(ann.Tank("Mal")->turretRotation, malOnHost.turretRotation);
       }},
      {"a respawn right after death",
       [&] {
         malOnHost.SendRpcRespawn(0);  // killed, as a lethal hit does
         ASSERT_TRUE(Pump([&] { return !mal.Mine()->object().activeSelf(); }));
       },
       [&] { SendCommand(mal, Player::kCmdRespawn, [](NetWriter&) {}); },
       [&] {
         EXPECT_FALSE(malOnHost.object().activeSelf()) << "back before the countdown";
         EXPECT_FALSE(ann.Tank("Mal")->object().activeSelf());
       }},
      {"a jump as the first pose of a new life",
       [&] {
         // The countdown on Mal's device ends and it respawns her at her spawn as usual.
         ASSERT_TRUE(Pump([&] { return malOnHost.object().activeSelf() && mal.Mine()->object().activeSelf(); }, 60 * 8));
       },
       [&] { SendPose(mal, at(malOnHost) + Vec3(100.f, 0.f, 100.f)); },
       [&] { EXPECT_TRUE(host->InSpawnArea(malOnHost, 0.f)); }},
  };
  for (const Case& c : cases) {
    c.setup();
    before = at(malOnHost);
    c.attack();
    PumpFrames(20);
    EXPECT_LT(glm::distance(at(malOnHost), before), 6.5f) << c.what << ": the tank went where the client said";
    c.check();
    if (mal.Mine()->object().activeSelf()) {
      EXPECT_LT(glm::distance(at(*mal.Mine()), at(malOnHost)), 0.1f) << c.what << ": the client was not put back";
    }
    // The honest player beside it plays on as before.
    EXPECT_LT(glm::distance(at(*host->Tank("Ann")), at(*ann.Mine())), 0.1f) << c.what;
    EXPECT_EQ(host->Tank("Ann")->object().GetComponent<NetworkPose>()->refusedMoves(), 0) << c.what;
    EXPECT_TRUE(ann.net().clientConnected()) << c.what;
  }

  // A join naming a spawnable template that is no tank (a projectile) gets no player.
  Device& eve = AddClient("Eve", 3);
  PumpFrames(60);
  EXPECT_EQ(host->Tank("Eve"), nullptr) << "a projectile was admitted as a player";
  EXPECT_EQ(host->gm()->size[0] + host->gm()->size[1], 3);
  EXPECT_TRUE(eve.net().clientConnected());
}

}  // namespace
}  // namespace tanks::testing
