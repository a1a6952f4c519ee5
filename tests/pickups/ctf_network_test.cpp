// Capture the flag over ENet on 127.0.0.1: a host that plays, a client, and a client that joins
// late while one flag is carried and the other lies dropped. Every device sees the flags where
// the host has them, the next capture, a used power-up go, and a leaving carrier's flag fall.
#include <chrono>
#include <thread>

#include "net/network_manager_custom.h"
#include "tests/pickups/objectives_fixture.h"

namespace tanks::testing {
namespace {

using namespace platform;

struct Device {
  Device(std::shared_ptr<const Content> content, std::string name) : world(std::move(content)) {
    world.LoadScene(0);
    manager = dynamic_cast<NetworkManagerCustom*>(NetworkManager::Singleton(world));
    manager->joinPlayerName = std::move(name);
    manager->joinTankId = 0;
    manager->networkPort = 0;
    manager->onlineScene = "CTF_Test";
  }
  NetworkSystem& net() { return NetworkSystem::Of(world); }
  GameManager* gm() { return GameManager::GetInstance(world); }
  Player* Tank(const std::string& name) {
    std::vector<Player*> all;
    world.FindComponents(all, /*includeInactive=*/true);
    for (Player* p : all) {
      if (p->myName == name) return p;
    }
    return nullptr;
  }
  // This device's copy of a networked object of the host.
  template <class T>
  T* Copy(const NetworkBehaviour& onHost) {
    NetworkIdentity* id = net().FindObject(onHost.netId());
    return id ? id->object().GetComponent<T>() : nullptr;
  }
  ObjectSpawner* Spawner(std::string_view name) { return world.FindByName(name)->GetComponent<ObjectSpawner>(); }
  World world;
  NetworkManagerCustom* manager = nullptr;
};

class CtfOverNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    host = std::make_unique<Device>(ObjectivesContent(), "Host");
    ASSERT_TRUE(host->manager->StartHost(4));
    ASSERT_TRUE(Pump([&] { return host->gm() && host->gm()->localPlayer; }));
    ann = Join("Ann");
    ASSERT_TRUE(Pump([&] { return ann->gm() && ann->gm()->localPlayer && ann->Tank("Host"); }));
  }

  std::unique_ptr<Device> Join(const std::string& name) {
    auto d = std::make_unique<Device>(ObjectivesContent(), name);
    d->manager->networkPort = host->net().serverPort();
    EXPECT_TRUE(d->manager->StartClient());
    return d;
  }

  std::vector<Device*> All() {
    std::vector<Device*> all{host.get()};
    for (Device* d : {ann.get(), cat.get()}) {
      if (d) all.push_back(d);
    }
    return all;
  }

  bool Pump(const std::function<bool()>& done, int maxFrames = 1200) {
    for (int i = 0; i < maxFrames; ++i) {
      for (Device* d : All()) d->world.RunFrame(1.0 / 60.0);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }
  void Settle(int frames) {
    Pump([] { return false; }, frames);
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

  std::unique_ptr<Device> host, ann, cat;
};

TEST_F(CtfOverNetwork, LateJoinerSeesCarriedAndDroppedFlagsThenTheCapture) {
  CollectibleTeam* redFlag = host->Spawner("RedFlagSpawner")->obj()->GetComponent<CollectibleTeam>();
  CollectibleTeam* blueFlag = host->Spawner("BlueFlagSpawner")->obj()->GetComponent<CollectibleTeam>();
  Player* annTank = host->Tank("Ann");
  ASSERT_EQ(annTank->teamIndex, 1) << "Ann plays BLUE";

  // A red host-owned tank takes the blue flag and dies away from home; Ann takes the red flag.
  Object* botObject = host->world.Instantiate(*host->world.content().FindTemplate("TankLight"), Vec3(6, 0, -4),
                                              IdentityRotation());
  Player* bot = botObject->GetComponent<Player>();
  bot->SetMyName("Bot");
  bot->SetTeamIndex(0);
  ASSERT_TRUE(host->net().Spawn(*botObject));
  Settle(5);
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

  cat = Join("Cat");
  ASSERT_TRUE(Pump([&] { return cat->gm() && cat->gm()->localPlayer && cat->Tank("Ann") && cat->Tank("Bot"); }));
  Settle(30);
  for (Device* d : {ann.get(), cat.get()}) {
    EXPECT_TRUE(SameAsHost(*d, *redFlag)) << d->manager->joinPlayerName << ": the carried flag";
    EXPECT_TRUE(SameAsHost(*d, *blueFlag)) << d->manager->joinPlayerName << ": the dropped flag";
    EXPECT_EQ(d->net().StateHash(false), host->net().StateHash(true)) << d->manager->joinPlayerName << ": desync";
  }
  EXPECT_EQ(cat->Copy<CollectibleTeam>(*redFlag)->object().localPosition(), Vec3(0, 2, 0));

  // Ann returns her own flag and captures; the red flag goes and comes back on every device.
  host->Spawner("RedFlagSpawner")->respawnTime = 2;
  Field::Touch(*blueFlag, *annTank);
  ASSERT_TRUE(blueFlag->AtHome());
  Object* captured = &redFlag->object();
  CollectibleZone* blueZone = host->world.FindByName("BlueZone")->GetComponent<CollectibleZone>();
  const int32_t before = host->gm()->score[1];  // the kill scored 1
  Field::Enter(*blueZone, *annTank);
  ASSERT_EQ(host->gm()->score[1], before + 10);
  ASSERT_FALSE(captured->activeInHierarchy());
  ASSERT_TRUE(Pump([&] {
    for (Device* d : {ann.get(), cat.get()}) {
      if (d->gm()->score[1] != before + 10) return false;
      Object* theirs = d->Spawner("RedFlagSpawner")->obj();
      if (theirs && theirs->activeInHierarchy()) return false;
    }
    return true;
  }, 60)) << "every device sees the capture and the flag gone";
  ASSERT_TRUE(Pump([&] { return host->Spawner("RedFlagSpawner")->obj() != nullptr; }, 240));
  redFlag = host->Spawner("RedFlagSpawner")->obj()->GetComponent<CollectibleTeam>();
  ASSERT_TRUE(Pump([&] { return SameAsHost(*ann, *redFlag) && SameAsHost(*cat, *redFlag); }, 60))
      << "the new red flag is home everywhere";
}

TEST_F(CtfOverNetwork, UsedPowerupGoesEverywhereAndALeavingCarrierDropsTheFlag) {
  cat = Join("Cat");
  ASSERT_TRUE(Pump([&] { return cat->gm() && cat->gm()->localPlayer && cat->Tank("Ann"); }));
  Player* annTank = host->Tank("Ann");
  Collectible* health = host->Spawner("HealthSpawner")->obj()->GetComponent<Collectible>();
  annTank->SetHealth(2);
  Settle(10);
  Field::Touch(*health, *annTank);
  ASSERT_FALSE(health->object().activeInHierarchy());
  EXPECT_TRUE(Pump([&] {
    for (Device* d : {ann.get(), cat.get()}) {
      auto* copy = d->Spawner("HealthSpawner")->obj();
      if (!copy || copy->activeInHierarchy() || d->Tank("Ann")->health != 7) return false;
    }
    return true;
  }, 6)) << "gone on every device within a network tick, the health with it";

  CollectibleTeam* redFlag = host->Spawner("RedFlagSpawner")->obj()->GetComponent<CollectibleTeam>();
  Field::Touch(*redFlag, *annTank);
  ASSERT_TRUE(Pump([&] { return SameAsHost(*cat, *redFlag); }, 60));
  const Vec3 last = annTank->object().position();
  const int blueBefore = host->gm()->size[1];
  ann->manager->StopClient();
  ann.reset();
  ASSERT_TRUE(Pump([&] { return host->Tank("Ann") == nullptr; }, 300)) << "the host lets Ann go";
  EXPECT_EQ(redFlag->carrierId, 0u);
  EXPECT_LT(glm::distance(redFlag->object().position(), last), 1e-3f) << "lying where the carrier left";
  EXPECT_EQ(host->gm()->size[1], blueBefore - 1);
  EXPECT_TRUE(Pump([&] { return SameAsHost(*cat, *redFlag) && cat->gm()->size[1] == blueBefore - 1; }, 60));
}

}  // namespace
}  // namespace tanks::testing
