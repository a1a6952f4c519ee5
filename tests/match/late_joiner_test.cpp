// A player who joins a running match over ENet on 127.0.0.1 while a tank is dead: it gets
// the dead tank, switched off, sees exactly the host's world, and sees it come back.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/shipped_content.h"
#include "app/register_types.h"
#include "combat/player.h"
#include "match/game_manager.h"
#include "net/network_manager_custom.h"
#include "platform/audio/wav_clips.h"

namespace tanks::testing {
namespace {

using namespace platform;

struct Device {
  Device(std::shared_ptr<const Content> content, std::string name) : world(std::move(content)) {
    world.LoadScene(0);
    manager = dynamic_cast<NetworkManagerCustom*>(NetworkManager::Singleton(world));
    manager->joinPlayerName = std::move(name);
    manager->networkPort = 0;
  }
  NetworkSystem& net() { return NetworkSystem::Of(world); }
  Player* Tank(const std::string& name) {
    std::vector<Player*> all;
    world.FindComponents(all, /*includeInactive=*/true);
    for (Player* p : all) {
      if (p->myName == name) return p;
    }
    return nullptr;
  }
  World world;
  NetworkManagerCustom* manager = nullptr;
};

bool Pump(const std::vector<Device*>& devices, const std::function<bool()>& done, int maxFrames = 2400) {
  for (int i = 0; i < maxFrames; ++i) {
    for (Device* d : devices) d->world.RunFrame(1.0 / 60.0);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

TEST(LateJoiner, ArrivesWhileATankIsDeadAndSeesTheHostsWorld) {
  const auto content = ShippedContent();
  ASSERT_NE(content, nullptr);

  Device host(content, "Host"), ann(content, "Ann"), bob(content, "Bob");
  ASSERT_TRUE(host.manager->StartHost(4));
  ASSERT_TRUE(Pump({&host}, [&] { return host.Tank("Host") != nullptr; }));
  ann.manager->networkPort = host.net().serverPort();
  ASSERT_TRUE(ann.manager->StartClient());
  ASSERT_TRUE(Pump({&host, &ann}, [&] { return ann.Tank("Ann") && ann.Tank("Ann")->isLocalPlayer(); }));

  // Ann's tank dies on every device.
  host.Tank("Ann")->SendRpcRespawn(0);
  ASSERT_TRUE(Pump({&host, &ann}, [&] { return !ann.Tank("Ann")->object().activeSelf(); }));

  bob.manager->networkPort = host.net().serverPort();
  ASSERT_TRUE(bob.manager->StartClient());
  ASSERT_TRUE(Pump({&host, &ann, &bob}, [&] { return bob.Tank("Bob") && bob.Tank("Bob")->isLocalPlayer(); }));
  ASSERT_NE(bob.Tank("Ann"), nullptr) << "the dead tank reaches the late joiner";
  EXPECT_FALSE(bob.Tank("Ann")->object().activeSelf());
  Pump({&host, &ann, &bob}, [] { return false; }, 30);
  EXPECT_EQ(bob.net().StateHash(false), host.net().StateHash(true)) << "the late joiner sees the host's world";

  host.Tank("Ann")->RespawnOnHost();
  ASSERT_TRUE(Pump({&host, &ann, &bob}, [&] {
    return bob.Tank("Ann")->object().activeSelf() && ann.Tank("Ann")->object().activeSelf();
  })) << "the respawn reaches the late joiner too";
  Pump({&host, &ann, &bob}, [] { return false; }, 30);
  EXPECT_EQ(bob.net().StateHash(false), host.net().StateHash(true));
  EXPECT_EQ(ann.net().StateHash(false), host.net().StateHash(true));
}

}  // namespace
}  // namespace tanks::testing
