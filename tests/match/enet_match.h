// Real matches over ENet on 127.0.0.1 with the shipped content: a host (one that plays, or a
// dedicated server) and clients, each a World of its own, pumped frame by frame together.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/register_types.h"
#include "combat/player.h"
#include "match/game_manager.h"
#include "match/spawn_box.h"
#include "net/network_manager_custom.h"
#include "platform/audio/wav_clips.h"
#include "platform/networking.h"
#include "tests/shipped_content.h"
#include "ui/ui_game.h"
#include "ui/ui_joystick.h"

namespace tanks::testing {

// One device of a networked test: a World of its own with its network and its match.
struct NetDevice {
  explicit NetDevice(std::shared_ptr<const platform::Content> content) : world(std::move(content)) {}
  platform::NetworkSystem& net() { return platform::NetworkSystem::Of(world); }
  GameManager* gm() { return GameManager::GetInstance(world); }
  // The tank named `name` on this device (switched on or off), or null.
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
  T* Copy(const platform::NetworkBehaviour& onHost) {
    platform::NetworkIdentity* id = net().FindObject(onHost.netId());
    return id ? id->object().GetComponent<T>() : nullptr;
  }
  // A component of the scene object named `objectName`.
  template <class T>
  T* Find(std::string_view objectName) {
    platform::Object* object = world.FindByName(objectName);
    return object ? object->GetComponent<T>() : nullptr;
  }
  platform::World world;
};

// The frames (40 s of game time) a wait is given that should come true in the end rather
// than within a set time. Such a wait also goes on until kUntilSeconds of wall clock have
// passed: what it waits for crosses real sockets, and a datagram lost on a busy machine (a
// full receive buffer) is sent again after a delay of the transport's wall clock, which
// frames of well under a millisecond each do not cover.
inline constexpr int kUntilFrames = 2400;
inline constexpr double kUntilSeconds = 20.0;

// Runs every device's frame until `done` holds; false when it never did within `maxFrames`
// (and, for waits of kUntilFrames or more, kUntilSeconds). `afterFrame` runs on each device
// right after its frame.
template <class D>
bool PumpDevices(const std::vector<D*>& devices, const std::function<bool()>& done, int maxFrames = kUntilFrames,
                 const std::function<void(D&)>& afterFrame = {}) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kUntilSeconds);
  for (int i = 0; i < maxFrames || (maxFrames >= kUntilFrames && std::chrono::steady_clock::now() < until); ++i) {
    for (D* d : devices) {
      d->world.RunFrame(1.0 / 60.0);
      if (afterFrame) afterFrame(*d);
    }
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// A device with the game's connection manager, joining as `name` with tank `tank` (-1: the
// stored one) into `scene` (empty: the manager's own battlefield).
struct Device : NetDevice {
  Device(std::shared_ptr<const platform::Content> content, std::string name, int tank, const std::string& scene = "")
      : NetDevice(std::move(content)) {
    world.LoadScene(0);
    manager = dynamic_cast<NetworkManagerCustom*>(platform::NetworkManager::Singleton(world));
    manager->joinPlayerName = std::move(name);
    manager->joinTankId = tank;
    manager->networkPort = 0;
    manager->bindAddress = "127.0.0.1";  // a host here listens on loopback only
    if (!scene.empty()) manager->onlineScene = scene;
  }
  Player* Mine() { return gm() ? gm()->localPlayer : nullptr; }
  const std::string& name() const { return manager->joinPlayerName; }
  // Whether the tank stands in its team's spawn area on this device (height aside), with
  // `slack` units of room for a frame or two of driving.
  bool InSpawnArea(const Player& tank, float slack = 1.f) {
    const Team& team = gm()->teams.at(static_cast<size_t>(tank.teamIndex));
    const auto* box = team.spawn->GetComponent<SpawnBox>();
    const platform::Vec3 p = tank.object().position();
    const platform::Vec3 lo = box->min() - slack, hi = box->max() + slack;
    return p.x >= lo.x && p.x <= hi.x && p.z >= lo.z && p.z <= hi.z;
  }
  NetworkManagerCustom* manager = nullptr;
};

class EnetMatch : public ::testing::Test {
 protected:
  // Hosts (playing as "Host" with tank `hostTank`, or as a dedicated server) and joins one
  // client per (name, tank) pair; returns once everyone sees every tank. The devices use
  // `content` (the shipped content when none is set) and play `scene`.
  void StartMatch(bool hostPlays, const std::vector<std::pair<std::string, int>>& players) {
    if (!content) content = ShippedContent();
    host = std::make_unique<Device>(content, "Host", hostTank, scene);
    if (hostPlays) {
      ASSERT_TRUE(host->manager->StartHost(4));
      ASSERT_TRUE(Pump([&] { return host->Mine() != nullptr; }));
    } else {
      ASSERT_TRUE(host->manager->StartServer());
      ASSERT_TRUE(Pump([&] { return host->gm() != nullptr; }));
    }
    for (const auto& [name, tank] : players) AddClient(name, tank);
    std::vector<std::string> names;
    if (hostPlays) names.push_back("Host");
    for (const auto& player : players) names.push_back(player.first);
    ASSERT_TRUE(Pump([&] {
      for (Device* d : All()) {
        for (const std::string& n : names) {
          if (!d->Tank(n)) return false;
        }
      }
      for (auto& c : clients) {
        if (!c->Mine()) return false;
      }
      return true;
    })) << "everyone joined and sees everyone";
  }

  // `bind`: the local address the client connects from (empty: any, which is 127.0.0.1).
  Device& AddClient(const std::string& name, int tank, const std::string& bind = "") {
    auto d = std::make_unique<Device>(content, name, tank, scene);
    d->manager->networkPort = host->net().serverPort();
    d->manager->clientBindAddress = bind;
    EXPECT_TRUE(d->manager->StartClient());
    clients.push_back(std::move(d));
    return *clients.back();
  }

  Device& Client(const std::string& name) {
    for (auto& c : clients) {
      if (c->name() == name) return *c;
    }
    ADD_FAILURE() << "no client " << name;
    return *clients.front();
  }

  // The client leaves the match and its device goes away.
  void Leave(const std::string& name) {
    Client(name).manager->StopClient();
    std::erase_if(clients, [&](const auto& c) { return c->name() == name; });
  }

  std::vector<Device*> All() {
    std::vector<Device*> all{host.get()};
    for (auto& c : clients) all.push_back(c.get());
    return all;
  }

  bool Pump(const std::function<bool()>& done, int maxFrames = kUntilFrames) { return PumpDevices(All(), done, maxFrames); }
  void PumpFrames(int frames) { Pump([] { return false; }, frames); }

  // Puts a player's tank at a pose on its owner's device and on the host at once, so that the
  // host's speed check sees no jump. Poses already on their way can still undo it (the host
  // then puts the owner back), so it repeats until both copies agree.
  void Place(Device& owner, const platform::Vec3& position, float yaw) {
    const std::string& name = owner.name();
    for (int attempt = 0; attempt < 5; ++attempt) {
      for (Device* d : {&owner, host.get()}) {
        d->Tank(name)->object().SetPositionAndRotation(position, platform::Euler(0, yaw, 0));
      }
      PumpFrames(20);
      if (glm::distance(host->Tank(name)->object().position(), position) < 0.05f &&
          glm::distance(owner.Tank(name)->object().position(), position) < 0.05f) {
        return;
      }
    }
    ADD_FAILURE() << name << " could not be placed";
  }

  // `shooter` faces `victim` five units away and holds the fire stick until the victim dies
  // on the host (or the match ends).
  bool ShootDead(Device& shooter, Device& victim) {
    Place(shooter, platform::Vec3(0, 0, 0), 0.f);
    Place(victim, platform::Vec3(0, 0, 5), 180.f);
    UIJoystick* fire = shooter.gm()->ui->controls[1];
    fire->SetScriptedInput(platform::Vec2(0.f, 1.f));
    const bool dead = Pump([&] {
      return !host->Tank(victim.name())->object().activeSelf() || host->gm()->IsGameOver();
    });
    fire->ClearScriptedInput();
    return dead;
  }

  std::shared_ptr<const platform::Content> content;
  std::string scene;
  int hostTank = 1;
  std::unique_ptr<Device> host;
  std::vector<std::unique_ptr<Device>> clients;
};

}  // namespace tanks::testing
