// Which relayed poses a client gets at each tick, over real ENet on 127.0.0.1: objects near
// the client's focus at every tick, far ones less often but at least once a second, the
// important ones at every tick whatever their distance, a per-tick byte budget shared out
// by priority, and poses skipped for some ticks that still decode right against what the
// client acknowledged, on a link that loses datagrams too.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "app/udp_relay.h"
#include "multiplayer_fixture.h"

namespace platform::testing {
namespace {

// The game's side of the test: one client looks from a fixed point; one object matters to it.
struct TestInterest : PoseInterest {
  ConnectionId viewer = kNoConnection;
  Vec3 at{0.f};
  NetObjectId important = 0;
  bool Focus(ConnectionId conn, PoseFocus& out) override {
    if (conn != viewer) return false;
    out.point = at;
    return true;
  }
  float Importance(ConnectionId, const NetworkIdentity& object) override {
    return object.netId() == important ? 1.f : 0.f;
  }
};

class PoseInterestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content = MakeNetContent();
    host = std::make_unique<Device>(content, "Hosty");
    ASSERT_TRUE(host->manager->StartHost(4));
    PumpFrames({host.get()}, 3);
    relay.SetFaults({});
    ASSERT_TRUE(relay.Start(host->net().serverPort()));
    relay.RunInBackground();
    alice = std::make_unique<Device>(content, "Alice");
    alice->manager->networkPort = relay.port();
    ASSERT_TRUE(alice->manager->StartClient());
    ASSERT_TRUE(PumpUntil({host.get(), alice.get()}, [&] { return alice->Tank("Alice") && alice->Tank("Alice")->isLocalPlayer(); }));
    conn = host->Tank("Alice")->connectionToClient();
    interest.viewer = conn;
    SetPoseInterest(host->world, &interest);
    // The host's own tank stands beside Alice's at the origin; move it out of the way.
    host->Tank("Hosty")->object().SetPosition(Vec3(200.f, 0.f, 200.f));
  }
  void TearDown() override { SetPoseInterest(host->world, nullptr); }

  // A bot spawned at `at`, and its copy on Alice's device once it arrived.
  Object* Bot(const Vec3& at) {
    const Template* bot = host->world.content().FindTemplate("Bot");
    Object* o = host->world.Instantiate(*bot, at, IdentityRotation());
    EXPECT_TRUE(host->net().Spawn(*o));
    return o;
  }
  NetworkPose* Copy(Object* hostObject) {
    NetworkIdentity* id = alice->net().FindClientObject(hostObject->GetComponent<NetworkIdentity>()->netId());
    return id ? id->object().GetComponent<NetworkPose>() : nullptr;
  }
  // `frames` frames in which every bot drives on at 6 units a second round a circle 4 units
  // across from where it stood (never standing, never predicted exactly), facing its way.
  void Drive(const std::vector<Object*>& bots, int frames) {
    for (int f = 0; f < frames; ++f, ++clock) {
      for (size_t i = 0; i < bots.size(); ++i) {
        const float heading = static_cast<float>(clock) / 60.f * 1.5f + static_cast<float>(i);
        const Vec3 step = Vec3(std::sin(heading), 0.f, std::cos(heading)) * 0.1f;
        bots[i]->SetPositionAndRotation(bots[i]->position() + step, Euler(0.f, glm::degrees(heading), 0.f));
      }
      PumpFrames({host.get(), alice.get()}, 1);
    }
  }

  // The relay forwards on a thread of its own, which a loaded machine may run late: what it
  // still holds reaches Alice before her copies' relays are counted against the host's ticks.
  void Settle() {
    for (int i = 0; i < 50; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      alice->world.RunFrame(1.0 / 60.0);
    }
  }

  TestInterest interest;  // outlives the host, which holds a pointer to it
  tanks::UdpRelay relay;
  std::shared_ptr<Content> content;
  std::unique_ptr<Device> host, alice;
  ConnectionId conn = kNoConnection;
  int clock = 0;
};

TEST_F(PoseInterestTest, NearAndImportantEveryTickFarOnesLessButAtLeastOnceASecond) {
  PoseRelayLimits& limits = PoseRelayLimitsOf(host->world);
  limits.nearRadius = 10.f;
  limits.unitsPerTick = 2.f;
  limits.maxInterval = 20;
  limits.maxDrift = 1000.f;  // the rates by distance alone (the bots' circles drift off)
  Object* nearBot = Bot(Vec3(1.f, 0.f, 0.f));
  Object* midBot = Bot(Vec3(0.f, 0.f, 24.f));       // 6 to 22 beyond the near circle
  Object* farBot = Bot(Vec3(-150.f, 0.f, -150.f));  // the floor: 1 tick in 20
  Object* importantFar = Bot(Vec3(150.f, 0.f, -150.f));
  interest.important = importantFar->GetComponent<NetworkIdentity>()->netId();
  const std::vector<Object*> bots{nearBot, midBot, farBot, importantFar};
  ASSERT_TRUE(PumpUntil({host.get(), alice.get()}, [&] {
    for (Object* b : bots) {
      if (!Copy(b)) return false;
    }
    return true;
  }));
  Drive(bots, 30);
  Settle();
  int before[4];
  for (size_t i = 0; i < bots.size(); ++i) before[i] = Copy(bots[i])->relaysReceived();
  const uint64_t relaysBefore = PoseRelayStatsOf(host->world, conn).relays;
  Drive(bots, 240);  // four seconds: 80 ticks
  Settle();
  const auto ticks = static_cast<int>(PoseRelayStatsOf(host->world, conn).relays - relaysBefore);
  ASSERT_GE(ticks, 78);
  auto got = [&](size_t i) { return Copy(bots[i])->relaysReceived() - before[i]; };
  EXPECT_GE(got(0), ticks - 2) << "the near bot at every tick";
  EXPECT_GE(got(3), ticks - 2) << "the important bot at every tick, however far";
  // One tick in 4 to 12 as its circle takes it nearer and farther.
  EXPECT_GE(got(1), ticks / 14) << "the bot beyond the near circle less often";
  EXPECT_LE(got(1), ticks / 3);
  EXPECT_GE(got(2), ticks / 20) << "the far bot at least once a second";
  EXPECT_LE(got(2), ticks / 20 + 1);
}

// Twelve bots equally far, each due every other tick, and room for about one pose a tick:
// no relay holds more than the budget, and the priority accumulator serves them in turn.
TEST_F(PoseInterestTest, TheBudgetHoldsAndWaitingPosesTakeTheirTurn) {
  PoseRelayLimits& limits = PoseRelayLimitsOf(host->world);
  limits.nearRadius = 1.f;
  limits.unitsPerTick = 20.f;
  limits.maxInterval = 254;  // nothing is sent whatever the budget
  limits.maxDrift = 1000.f;
  limits.budgetBytes = 10;
  std::vector<Object*> bots;
  for (int i = 0; i < 12; ++i) {
    const float a = static_cast<float>(i) * 0.5236f;
    bots.push_back(Bot(Vec3(std::cos(a), 0.f, std::sin(a)) * 21.f));
  }
  ASSERT_TRUE(PumpUntil({host.get(), alice.get()}, [&] {
    for (Object* b : bots) {
      if (!Copy(b)) return false;
    }
    return true;
  }));
  Drive(bots, 30);
  Settle();
  std::vector<int> before;
  for (Object* b : bots) before.push_back(Copy(b)->relaysReceived());
  // (The first relay held every bot in full, whatever the budget: the client knew none.)
  PoseRelayStatsOf(host->world, conn, /*restart=*/true);
  Drive(bots, 360);  // 120 ticks
  Settle();
  const PoseRelayStats stats = PoseRelayStatsOf(host->world, conn);
  EXPECT_LE(stats.largestPoseBytes, 10u);
  const auto ticks = static_cast<int>(stats.relays);
  EXPECT_GE(ticks, 110) << "a pose goes at almost every tick";
  int least = 1 << 30, most = 0;
  for (size_t i = 0; i < bots.size(); ++i) {
    const int got = Copy(bots[i])->relaysReceived() - before[i];
    least = std::min(least, got);
    most = std::max(most, got);
  }
  EXPECT_GE(least, ticks / 12 - 3) << "no bot starves";
  // About 15 each: what one bot's larger poses hold up stays within half a share.
  EXPECT_LE(most - least, 7) << "each takes its turn";
}

// A far bot driving straight on is sent once a second, and drawn driving on all the same:
// carried on between its poses, with no jump when the next one comes.
TEST_F(PoseInterestTest, AFarTankSentOnceASecondIsDrawnDrivingOn) {
  PoseRelayLimits& limits = PoseRelayLimitsOf(host->world);
  limits.maxInterval = 20;
  Object* far = Bot(Vec3(-60.f, 0.f, 100.f));
  ASSERT_TRUE(PumpUntil({host.get(), alice.get()}, [&] { return Copy(far) != nullptr; }));
  const Vec3 step(0.1f, 0.f, 0.f);  // 6 units a second
  auto frame = [&] {
    far->SetPositionAndRotation(far->position() + step, Euler(0.f, 90.f, 0.f));
    PumpFrames({host.get(), alice.get()}, 1);
  };
  for (int f = 0; f < 150; ++f) frame();  // past its first two poses
  const Object& seen = Copy(far)->object();
  const int before = Copy(far)->relaysReceived();
  Vec3 last = seen.position();
  float largestStep = 0.f, farthestBehind = 0.f;
  for (int f = 0; f < 240; ++f) {
    frame();
    largestStep = std::max(largestStep, glm::distance(seen.position(), last));
    farthestBehind = std::max(farthestBehind, far->position().x - seen.position().x);
    last = seen.position();
  }
  EXPECT_LE(Copy(far)->relaysReceived() - before, 5) << "sent about once a second";
  EXPECT_LT(largestStep, 3.f * step.x) << "no jump when a pose comes";
  EXPECT_LT(farthestBehind, 2.f) << "drawn about as far behind as a near one";

  // It stops: sent at once rather than drawn driving on for up to a second.
  float overshoot = 0.f;
  for (int f = 0; f < 60; ++f) {
    PumpFrames({host.get(), alice.get()}, 1);
    overshoot = std::max(overshoot, seen.position().x - far->position().x);
  }
  EXPECT_LT(overshoot, 1.5f) << "drawn past where it stopped";
  EXPECT_NEAR(seen.position().x, far->position().x, 0.05f) << "drawn where it stopped";
}

// Bots far enough to be skipped for most ticks, curving and turning all the while, on a link
// that loses a fifth of the datagrams each way (relays and the acknowledgements in the
// client's poses): every relay decodes, and once they stop each copy stands where its bot
// does.
TEST_F(PoseInterestTest, SkippedPosesDecodeAgainstWhatTheClientAcknowledged) {
  PoseRelayLimits& limits = PoseRelayLimitsOf(host->world);
  limits.nearRadius = 4.f;
  limits.unitsPerTick = 2.f;
  limits.maxInterval = 20;
  std::vector<Object*> bots;
  for (int i = 0; i < 6; ++i) bots.push_back(Bot(Vec3(6.f + 5.f * static_cast<float>(i), 0.f, 0.f)));
  ASSERT_TRUE(PumpUntil({host.get(), alice.get()}, [&] {
    for (Object* b : bots) {
      if (!Copy(b)) return false;
    }
    return true;
  }));
  LogCapture log;
  relay.SetFaults({0.2, 0.0, 0.0});
  Drive(bots, 600);
  relay.SetFaults({});
  // Standing now: within a second each stopped pose reaches the client.
  PumpFrames({host.get(), alice.get()}, 90);
  Settle();
  for (size_t i = 0; i < bots.size(); ++i) {
    const Object& seen = Copy(bots[i])->object();
    EXPECT_NEAR(seen.position().x, bots[i]->position().x, 0.05f) << "bot " << i;
    EXPECT_NEAR(seen.position().z, bots[i]->position().z, 0.05f) << "bot " << i;
    EXPECT_NEAR(DeltaAngle(YawOf(seen.rotation()), YawOf(bots[i]->rotation())), 0.f, 2.f) << "bot " << i;
  }
  EXPECT_FALSE(log.Contains(LogLevel::Error, "")) << "every relay read well";
  EXPECT_FALSE(log.Contains(LogLevel::Warning, "")) << "nothing refused or malformed";
}

}  // namespace
}  // namespace platform::testing
