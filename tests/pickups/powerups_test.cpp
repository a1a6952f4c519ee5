// Power-ups on the host: who may use them and what they change, how a used one leaves and when
// its spawner brings the next, and that only the host decides.
#include "tests/pickups/objectives_fixture.h"

namespace tanks::testing {
namespace {

using namespace platform;

// The four tank fields compared before and after a touch. The defaulted comparison covers them
// all, so one EXPECT_EQ checks that the right field changed and that the others did not.
struct TankState {
  int32_t health, shield, currentBullet, ammo;
  friend bool operator==(const TankState&, const TankState&) = default;
};
TankState StateOf(const Player& p) { return {p.health, p.shield, p.currentBullet, p.ammo}; }

// The field after holds the whole expected state, so a refused row repeats before there. The flag
// used is separate because it drives the checks on the spawner, the object and the network.
struct UseCase {
  const char* name;
  const char* spawner;
  TankState before;
  bool alive;
  bool used;
  TankState after;
};

// The light tank has 7 health points. Health adds 5 up to that; the shield is set to 3; the
// bounce shells (projectile 1) are loaded with 6 rounds.
const UseCase kUseCases[] = {
    {"HealthAddsFive", "HealthSpawner", {1, 0, 0, 0}, true, true, {6, 0, 0, 0}},
    {"HealthStopsAtMax", "HealthSpawner", {5, 0, 0, 0}, true, true, {7, 0, 0, 0}},
    {"HealthRefusedWhenFull", "HealthSpawner", {7, 0, 0, 0}, true, false, {7, 0, 0, 0}},
    {"ShieldSetFromNone", "ShieldOnce", {7, 0, 0, 0}, true, true, {7, 3, 0, 0}},
    {"ShieldSetNotAdded", "ShieldOnce", {7, 1, 0, 0}, true, true, {7, 3, 0, 0}},
    {"ShieldRefusedWhenSame", "ShieldOnce", {7, 3, 0, 0}, true, false, {7, 3, 0, 0}},
    {"AmmoRefillsSameShells", "AmmoSpawner", {7, 0, 1, 2}, true, true, {7, 0, 1, 6}},
    {"AmmoSwitchesShellsSameCount", "AmmoSpawner", {7, 0, 0, 6}, true, true, {7, 0, 1, 6}},
    {"AmmoReplacesOtherSpecialShells", "AmmoSpawner", {7, 0, 2, 3}, true, true, {7, 0, 1, 6}},
    {"AmmoRefusedWhenSame", "AmmoSpawner", {7, 0, 1, 6}, true, false, {7, 0, 1, 6}},
    {"DeadTankTakesNoHealth", "HealthSpawner", {1, 0, 0, 0}, false, false, {1, 0, 0, 0}},
    {"DeadTankTakesNoShield", "ShieldOnce", {7, 0, 0, 0}, false, false, {7, 0, 0, 0}},
    {"DeadTankTakesNoAmmo", "AmmoSpawner", {7, 0, 0, 0}, false, false, {7, 0, 0, 0}},
};

class PowerupUse : public ::testing::TestWithParam<UseCase> {};

TEST_P(PowerupUse, ChangesTheTankOrStaysInPlace) {
  const UseCase& c = GetParam();
  Field f;
  Player* tank = f.AddTank("Ann", 0, Vec3(0, 0, -10));
  tank->SetHealth(c.before.health);
  tank->SetShield(c.before.shield);
  tank->SetCurrentBullet(c.before.currentBullet);
  tank->SetAmmo(c.before.ammo);
  // Dead here means an inactive object with its health untouched. DeadTankTakesNoHealth starts
  // from the same {1, 0, 0, 0} as HealthAddsFive, so the refusal can come only from the inactive
  // object.
  if (!c.alive) tank->object().SetActive(false);
  Collectible* powerup = f.Current(c.spawner);
  ASSERT_NE(powerup, nullptr) << "created at the end of the first frame";
  // Taken before the touch, because a use clears the spawner's obj(). The object goes to the pool
  // instead of being destroyed, so it can still be asked afterwards.
  Object* instance = &powerup->object();

  Field::Touch(*powerup, *tank);
  EXPECT_EQ(StateOf(*tank), c.after);
  EXPECT_EQ(f.Spawner(c.spawner)->obj() == nullptr, c.used);
  EXPECT_EQ(instance->activeInHierarchy(), !c.used) << "a used one goes back to its pool";
  EXPECT_EQ(f.net().FindServerObject(powerup->netId()) == nullptr, c.used) << "and off the network";
}

INSTANTIATE_TEST_SUITE_P(Powerups, PowerupUse, ::testing::ValuesIn(kUseCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Powerups, NoTankNoUse) {
  Field f;
  Collectible* health = f.Current("HealthSpawner");
  ASSERT_NE(health, nullptr);
  Object* rock = f.world.CreateObject("Rock");
  health->OnTriggerEnter(*rock);
  EXPECT_EQ(f.Current("HealthSpawner"), health);
}

TEST(Powerups, ATankDrivingIntoOneUsesIt) {
  Field f;
  Player* tank = f.AddTank("Ann", 0, Vec3(0, 0, -10));
  tank->SetHealth(2);
  // Control run: away from the spawner the health must stay at 2. In the second run the tank
  // stands on the spawner, so the use comes from the running frames and not from Field::Touch; 2 +
  // 5 is exactly the maximum of 7.
  f.Run(0.2);
  EXPECT_EQ(tank->health, 2) << "nothing touched yet";
  tank->object().SetPosition(f.Spawner("HealthSpawner")->object().position());
  f.Run(0.2);
  EXPECT_EQ(tank->health, 7);
  EXPECT_EQ(f.Current("HealthSpawner"), nullptr);
}

TEST(Powerups, NextOneComesRespawnTimeAfterUseOnlyWhenTheSpawnerRespawns) {
  Field f;
  Player* tank = f.AddTank("Ann", 0, Vec3(0, 0, -10));
  tank->SetHealth(1);
  // Using it as late as 100 tells a wait counted from the use from one counted from the start: the
  // spawner waits 10, so nextSpawn has to be 100 + 10 = 110.
  f.RunUntil(100.0);
  Collectible* health = f.Current("HealthSpawner");
  ASSERT_NE(health, nullptr);
  health->SetCarrierId(42);  // whatever it held, it leaves with none
  Field::Touch(*health, *tank);
  EXPECT_EQ(health->carrierId, 0u);
  EXPECT_NEAR(f.Spawner("HealthSpawner")->nextSpawn, 110.0, 0.05) << "the wait starts at the use";

  f.RunUntil(109.9);
  EXPECT_EQ(f.Current("HealthSpawner"), nullptr) << "not before respawnTime";
  f.RunUntil(110.1);
  // This may be the pooled object used before, so the test looks at its place and its network
  // entry instead of comparing it with the earlier pointer.
  Collectible* next = f.Current("HealthSpawner");
  ASSERT_NE(next, nullptr) << "about respawnTime after the use";
  EXPECT_TRUE(PositionsEqual(next->object().position(), f.Spawner("HealthSpawner")->object().position()));
  EXPECT_NE(f.net().FindServerObject(next->netId()), nullptr) << "spawned on the network";

  // Nobody has touched the shield so far, so its spawner still holds the first one. The run to 200
  // then leaves about 90 seconds, far more than the 10 the health spawner needed.
  Collectible* shield = f.Current("ShieldOnce");
  ASSERT_NE(shield, nullptr);
  Field::Touch(*shield, *tank);
  f.RunUntil(200.0);
  EXPECT_EQ(f.Current("ShieldOnce"), nullptr) << "a spawner without respawn creates its collectible once";
}

TEST(Powerups, OnlyTheHostDecides) {
  Field f(Field::Host::None);
  ObjectSpawner* spawner = f.Spawner("HealthSpawner");
  ASSERT_NE(spawner, nullptr);
  EXPECT_EQ(spawner->obj(), nullptr) << "no host: nothing was created";
  {
    LogCapture log;
    spawner->Instantiate();
    spawner->Destroy();
    EXPECT_EQ(log.Count("server-only function"), 2);
    EXPECT_EQ(spawner->obj(), nullptr);
  }
  // A client's copy: its contact handler changes nothing.
  Object* copy = f.world.Instantiate(*f.world.content().FindTemplate("PowerupHealth"), Vec3(0, 0, 10),
                                     IdentityRotation());
  auto* health = copy->GetComponent<PowerupHealth>();
  // Spawner and copy are linked by hand in both directions, since no host did it. The last check
  // needs that link: it shows that the handler did not clear it.
  health->SetSpawner(spawner);
  spawner->SetObj(copy);
  Object* tankObject = f.world.Instantiate(*f.world.content().FindTemplate("TankLight"));
  auto* tank = tankObject->GetComponent<Player>();
  // At 1 the tank has room for health, so a value still at 1 means the contact was ignored; on the
  // host the same touch gives 6.
  tank->health = 1;
  Field::Touch(*health, *tank);
  EXPECT_EQ(tank->health, 1);
  EXPECT_TRUE(copy->activeInHierarchy());
  EXPECT_EQ(spawner->obj(), copy);
}

}  // namespace
}  // namespace tanks::testing
