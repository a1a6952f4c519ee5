// Capture the flag over ENet on 127.0.0.1: a host that plays, a client, and a client that joins
// late while one flag is carried and the other lies dropped. Every device sees the flags where
// the host has them, the next capture, a used power-up go, and a leaving carrier's flag fall.
#include "tests/match/enet_match.h"
#include "tests/pickups/objectives_fixture.h"

namespace tanks::testing {
namespace {

using namespace platform;

class CtfOverNetwork : public EnetMatch {
 protected:
  // A host that plays and Ann, both with tank 0, on the flag field.
  void SetUp() override {
    content = ObjectivesContent();
    scene = "CTF_Test";
    hostTank = 0;
    StartMatch(true, {{"Ann", 0}});
  }

  // A flag's pose on a device matches the host's: same carrier (by id), same place.
  bool SameAsHost(Device& d, CollectibleTeam& hostFlag) {
    auto* copy = d.Copy<CollectibleTeam>(hostFlag);
    if (!copy || !copy->object().activeInHierarchy() || copy->carrierId != hostFlag.carrierId) return false;
    const Object* parent = copy->object().parent();
    if (hostFlag.carrierId != 0 && (!parent || !parent->GetComponent<Player>() ||
                                    parent->GetComponent<Player>()->netId() != hostFlag.carrierId)) {
      return false;
    }
    return glm::distance(copy->object().position(), hostFlag.object().position()) < 0.02f;
  }
};

TEST_F(CtfOverNetwork, LateJoinerSeesCarriedAndDroppedFlagsThenTheCapture) {
  CollectibleTeam* redFlag = host->Find<ObjectSpawner>("RedFlagSpawner")->obj()->GetComponent<CollectibleTeam>();
  CollectibleTeam* blueFlag = host->Find<ObjectSpawner>("BlueFlagSpawner")->obj()->GetComponent<CollectibleTeam>();
  Player* annTank = host->Tank("Ann");
  ASSERT_EQ(annTank->teamIndex, 1) << "Ann plays BLUE";

  // A red host-owned tank takes the blue flag and dies away from home; Ann takes the red flag.
  Object* botObject = host->world.Instantiate(*host->world.content().FindTemplate("TankLight"), Vec3(6, 0, -4),
                                              IdentityRotation());
  Player* bot = botObject->GetComponent<Player>();
  bot->spawnProtection = 0.f;  // shot at the moment it appears
  bot->SetMyName("Bot");
  bot->SetTeamIndex(0);
  ASSERT_TRUE(host->net().Spawn(*botObject));
  PumpFrames(5);
  Field::Touch(*blueFlag, *bot);
  Object* shell = host->world.Instantiate(*host->world.content().FindTemplate("BulletStandard"));
  shell->GetComponent<Bullet>()->SetOwner(&annTank->object());
  bot->SetHealth(1);
  bot->TakeDamage(*shell->GetComponent<Bullet>());
  host->world.Destroy(shell);
  Field::Touch(*redFlag, *annTank);
  ASSERT_EQ(redFlag->carrierId, annTank->netId());
  ASSERT_EQ(blueFlag->carrierId, 0u);
  ASSERT_LT(glm::distance(blueFlag->object().position(), Vec3(6, 0, -4)), 1e-4f);

  Device& ann = Client("Ann");
  Device& cat = AddClient("Cat", 0);
  ASSERT_TRUE(Pump([&] { return cat.gm() && cat.gm()->localPlayer && cat.Tank("Ann") && cat.Tank("Bot"); }));
  PumpFrames(30);
  for (Device* d : {&ann, &cat}) {
    EXPECT_TRUE(SameAsHost(*d, *redFlag)) << d->name() << ": the carried flag";
    EXPECT_TRUE(SameAsHost(*d, *blueFlag)) << d->name() << ": the dropped flag";
    EXPECT_EQ(d->net().StateHash(false), host->net().StateHash(true)) << d->name() << ": desync";
  }
  EXPECT_EQ(cat.Copy<CollectibleTeam>(*redFlag)->object().localPosition(), Vec3(0, 2, 0));

  // Ann returns her own flag and captures; the red flag goes and comes back on every device.
  host->Find<ObjectSpawner>("RedFlagSpawner")->respawnTime = 2;
  Field::Touch(*blueFlag, *annTank);
  ASSERT_TRUE(blueFlag->AtHome());
  Object* captured = &redFlag->object();
  CollectibleZone* blueZone = host->world.FindByName("BlueZone")->GetComponent<CollectibleZone>();
  const int32_t before = host->gm()->score[1];  // the kill scored 1
  LogCapture log;
  Field::Enter(*blueZone, *annTank);
  ASSERT_EQ(host->gm()->score[1], before + 10);
  ASSERT_FALSE(captured->activeInHierarchy());
  ASSERT_TRUE(Pump([&] {
    for (Device* d : {&ann, &cat}) {
      if (d->gm()->score[1] != before + 10) return false;
      Object* theirs = d->Find<ObjectSpawner>("RedFlagSpawner")->obj();
      if (theirs && theirs->activeInHierarchy()) return false;
    }
    return true;
  }, 60)) << "every device sees the capture and the flag gone";
  EXPECT_EQ(log.Count("Ann captured the flag for BLUE."), 3) << "the host, Ann and Cat each say who captured";
  ASSERT_TRUE(Pump([&] { return host->Find<ObjectSpawner>("RedFlagSpawner")->obj() != nullptr; }, 240));
  redFlag = host->Find<ObjectSpawner>("RedFlagSpawner")->obj()->GetComponent<CollectibleTeam>();
  ASSERT_TRUE(Pump([&] { return SameAsHost(ann, *redFlag) && SameAsHost(cat, *redFlag); }, 60))
      << "the new red flag is home everywhere";
}

TEST_F(CtfOverNetwork, UsedPowerupGoesEverywhereAndALeavingCarrierDropsTheFlag) {
  Device& ann = Client("Ann");
  Device& cat = AddClient("Cat", 0);
  ASSERT_TRUE(Pump([&] { return cat.gm() && cat.gm()->localPlayer && cat.Tank("Ann"); }));
  Player* annTank = host->Tank("Ann");
  Collectible* health = host->Find<ObjectSpawner>("HealthSpawner")->obj()->GetComponent<Collectible>();
  annTank->SetHealth(2);
  PumpFrames(10);
  Field::Touch(*health, *annTank);
  ASSERT_FALSE(health->object().activeInHierarchy());
  EXPECT_TRUE(Pump([&] {
    for (Device* d : {&ann, &cat}) {
      // The spawner lets go of the used instance on every device.
      auto* copy = d->Find<ObjectSpawner>("HealthSpawner")->obj();
      if (copy || d->Tank("Ann")->health != 7) return false;
    }
    return true;
  }, 6)) << "gone on every device within a network tick, the health with it";

  CollectibleTeam* redFlag = host->Find<ObjectSpawner>("RedFlagSpawner")->obj()->GetComponent<CollectibleTeam>();
  Field::Touch(*redFlag, *annTank);
  ASSERT_TRUE(Pump([&] { return SameAsHost(cat, *redFlag); }, 60));
  const Vec3 last = annTank->object().position();
  const int blueBefore = host->gm()->size[1];
  Leave("Ann");
  ASSERT_TRUE(Pump([&] { return host->Tank("Ann") == nullptr; }, 300)) << "the host lets Ann go";
  EXPECT_EQ(redFlag->carrierId, 0u);
  EXPECT_LT(glm::distance(redFlag->object().position(), last), 1e-3f) << "lying where the carrier left";
  EXPECT_EQ(host->gm()->size[1], blueBefore - 1);
  EXPECT_TRUE(Pump([&] { return SameAsHost(cat, *redFlag) && cat.gm()->size[1] == blueBefore - 1; }, 60));
}

}  // namespace
}  // namespace tanks::testing
