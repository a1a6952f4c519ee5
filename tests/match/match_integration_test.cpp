// A real match over ENet on 127.0.0.1 with the shipped battlefield: a host that plays and two
// clients. One client's tank shoots another to death; every device sees the kill, the
// respawn and the score, and once a team reaches the maximum score every device sees the
// game end.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/register_types.h"
#include "combat/player.h"
#include "match/game_manager.h"
#include "net/network_manager_custom.h"
#include "platform/audio/wav_clips.h"
#include "ui/ui_game.h"
#include "ui/ui_joystick.h"

namespace tanks::testing {
namespace {

using namespace platform;

std::shared_ptr<Content> ShippedContent() {
  RegisterAllComponentTypes();
  RegisterWavClips(FindContentFolder() + "/sounds");
  auto content = Content::LoadFolder(FindContentFolder());
  return std::make_shared<Content>(std::move(*content));
}

struct Device {
  Device(std::shared_ptr<Content> content, std::string name, int tank) : world(std::move(content)) {
    world.LoadScene(0);
    manager = dynamic_cast<NetworkManagerCustom*>(NetworkManager::Singleton(world));
    manager->joinPlayerName = std::move(name);
    manager->joinTankId = tank;
    manager->networkPort = 0;
  }
  GameManager* gm() { return GameManager::GetInstance(world); }
  Player* Tank(const std::string& name) {
    std::vector<Player*> all;
    world.FindComponents(all, /*includeInactive=*/true);
    for (Player* p : all) {
      if (p->myName == name) return p;
    }
    return nullptr;
  }
  Player* Mine() { return gm() ? gm()->localPlayer : nullptr; }
  World world;
  NetworkManagerCustom* manager = nullptr;
};

class Match : public ::testing::Test {
 protected:
  void SetUp() override {
    content = ShippedContent();
    host = std::make_unique<Device>(content, "Host", 1);
    ASSERT_TRUE(host->manager->StartHost(4));
    Pump([&] { return host->Mine() != nullptr; });
    for (auto [name, tank] : {std::pair{"Ann", 1}, std::pair{"Bob", 0}}) {
      auto d = std::make_unique<Device>(content, name, tank);
      d->manager->networkPort = NetworkSystem::Of(host->world).serverPort();
      ASSERT_TRUE(d->manager->StartClient());
      clients.push_back(std::move(d));
    }
    ASSERT_TRUE(Pump([&] {
      for (auto& c : clients) {
        if (!c->Mine()) return false;
        for (const char* n : {"Host", "Ann", "Bob"}) {
          if (!c->Tank(n)) return false;
        }
      }
      return true;
    })) << "everyone joined and sees everyone";
  }

  std::vector<Device*> All() {
    std::vector<Device*> all{host.get()};
    for (auto& c : clients) all.push_back(c.get());
    return all;
  }

  bool Pump(const std::function<bool()>& done, int maxFrames = 2400) {
    for (int i = 0; i < maxFrames; ++i) {
      for (Device* d : All()) d->world.RunFrame(1.0 / 60.0);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }

  // Puts a player's tank at a pose on its owner's device and on the host at once, so that the
  // host's speed check sees no jump. Poses already on their way can still undo it (the host
  // then puts the owner back), so it repeats until both copies agree.
  void Place(Device& owner, const Vec3& position, float yaw) {
    const std::string& name = owner.manager->joinPlayerName;
    for (int attempt = 0; attempt < 5; ++attempt) {
      for (Device* d : {&owner, host.get()}) {
        d->Tank(name)->object().SetPositionAndRotation(position, Euler(0, yaw, 0));
      }
      Pump([] { return false; }, 20);
      if (glm::distance(host->Tank(name)->object().position(), position) < 0.05f &&
          glm::distance(owner.Tank(name)->object().position(), position) < 0.05f) {
        return;
      }
    }
    ADD_FAILURE() << name << " could not be placed";
  }

  std::shared_ptr<Content> content;
  std::unique_ptr<Device> host;
  std::vector<std::unique_ptr<Device>> clients;
};

TEST_F(Match, ShotToDeathScoresRespawnsAndEndsTheMatch) {
  Device& ann = *clients[0];
  Device& bob = *clients[1];
  // Admission: the emptiest team, lowest index first: Host RED, Ann BLUE, Bob RED.
  EXPECT_EQ(host->Tank("Host")->teamIndex, 0);
  EXPECT_EQ(host->Tank("Ann")->teamIndex, 1);
  EXPECT_EQ(host->Tank("Bob")->teamIndex, 0);
  EXPECT_TRUE(Pump([&] { return bob.gm()->size.size() == 2 && bob.gm()->size[0] == 2 && bob.gm()->size[1] == 1; }));

  // Ann faces Bob five units away and holds the fire stick forward.
  Place(ann, Vec3(0, 0, 0), 0.f);
  Place(bob, Vec3(0, 0, 5), 180.f);
  UIJoystick* fire = ann.gm()->ui->controls[1];
  fire->SetScriptedInput(Vec2(0.f, 1.f));

  // Bob's light tank (7 hit points) dies to the third 3-point shot.
  ASSERT_TRUE(Pump([&] { return !host->Tank("Bob")->object().activeSelf(); })) << "Bob never died";
  fire->ClearScriptedInput();
  EXPECT_EQ(host->gm()->score[1], 1) << "the kill scores for Ann's team";
  ASSERT_TRUE(Pump([&] {
    for (Device* d : All()) {
      if (d->Tank("Bob")->object().activeSelf() || d->gm()->score[1] != 1) return false;
    }
    return true;
  })) << "every device sees Bob dead and the score";
  EXPECT_EQ(ann.gm()->ui->killCounter[0]->text, "1") << "Ann's kill counter";
  EXPECT_EQ(bob.gm()->ui->killCounter[1]->text, "1") << "Bob's death counter";
  EXPECT_NE(bob.gm()->ui->deathText->text.find("Ann"), std::string::npos) << "named the killer";
  EXPECT_EQ(host->Tank("Bob")->health, host->Tank("Bob")->maxHealth) << "health is back for the next life";
  // Once the last shots are gone, every device holds the same replicated state.
  Pump([] { return false; }, 120);
  const uint64_t hostState = NetworkSystem::Of(host->world).StateHash(true);
  for (auto& c : clients) EXPECT_EQ(NetworkSystem::Of(c->world).StateHash(false), hostState) << "desync";

  // After the countdown Bob is back on every device, at his team's spawn.
  ASSERT_TRUE(Pump([&] {
    for (Device* d : All()) {
      if (!d->Tank("Bob")->object().activeSelf()) return false;
    }
    return true;
  }, 60 * 8)) << "Bob never respawned";
  EXPECT_TRUE(bob.gm()->ui->deathText->text.empty());
  const Vec3 spawn = bob.Tank("Bob")->object().position();
  EXPECT_NEAR(spawn.x, -15.f, 3.1f);
  EXPECT_NEAR(spawn.z, -15.f, 3.1f);

  // One more kill ends the match at this maximum score: no respawn, and the end everywhere.
  host->gm()->maxScore = 2;
  Place(bob, Vec3(0, 0, 5), 180.f);
  fire->SetScriptedInput(Vec2(0.f, 1.f));
  ASSERT_TRUE(Pump([&] {
    for (Device* d : All()) {
      if (!d->gm()->gameOverShown()) return false;
    }
    return true;
  })) << "not every device saw the game end";
  EXPECT_EQ(host->gm()->score[1], 2);
  EXPECT_TRUE(host->Tank("Bob")->object().activeSelf()) << "the last victim is not respawned";
  for (Device* d : All()) {
    EXPECT_FALSE(d->Mine()->enabled()) << "game over disables the local tank";
    EXPECT_EQ(d->gm()->lastReward(), d->gm()->score[0] * 5);
    EXPECT_NE(d->gm()->ui->gameOverText->text.find("BLUE"), std::string::npos);
  }
}

}  // namespace
}  // namespace tanks::testing
