// Shared fixture of the pool tests: a shell template that records its notifications, a second
// template, two particle effects, and an arena scene with a PoolManager and a preloaded pool.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pickups/pool.h"
#include "pickups/pool_manager.h"
#include "pickups/register_components.h"
#include "platform/engine.h"

namespace tanks::testing {

using namespace platform;

// Counts the pool's notifications and what the instance looked like when each arrived.
struct Payload : Component {
  static constexpr std::string_view kTypeName = "TestPoolPayload";
  int spawns = 0;
  int despawns = 0;
  bool activeAtSpawn = false;
  bool activeAtDespawn = false;
  Vec3 positionAtSpawn{0.f};
  void OnSpawn() {
    ++spawns;
    activeAtSpawn = object().activeInHierarchy();
    positionAtSpawn = object().position();
  }
  void OnDespawn() {
    ++despawns;
    activeAtDespawn = object().activeInHierarchy();
  }
  template <class B>
  static void Describe(B& t) {
    t.Message("OnSpawn", &Payload::OnSpawn).Message("OnDespawn", &Payload::OnDespawn);
  }
};

inline std::shared_ptr<const Content> PoolContent() {
  static const std::shared_ptr<const Content> content = [] {
    RegisterPickupComponents();
    RegisterComponent<Payload>();
    auto c = std::make_shared<Content>();
    EXPECT_TRUE(c->AddTemplateJson(R"({"name": "Shell", "position": [0, 7, 0],
        "components": [{"type": "TestPoolPayload"}], "children": [{"name": "Body"}]})"));
    EXPECT_TRUE(c->AddTemplateJson(R"({"name": "Flag"})"));
    // Delay 0: taken from the longest system (2 s on the root, 1.5 s on a grandchild, so
    // the longest is not the last one found).
    EXPECT_TRUE(c->AddTemplateJson(R"({"name": "Spark",
        "components": [{"type": "PoolParticle", "delay": 0},
                       {"type": "ParticleSystem", "duration": 2}],
        "children": [{"name": "Smoke", "children": [{"name": "Embers",
            "components": [{"type": "ParticleSystem", "duration": 1.5}]}]}]})"));
    // A delay set in the template wins over the systems' durations.
    EXPECT_TRUE(c->AddTemplateJson(R"({"name": "Flash",
        "components": [{"type": "PoolParticle", "delay": 0.5},
                       {"type": "ParticleSystem", "duration": 3}]})"));
    EXPECT_TRUE(c->AddSceneJson("Arena", R"({"objects": [
        {"name": "Pools", "components": [{"type": "PoolManager"}]},
        {"name": "ShellPool", "position": [5, 0, 0],
         "components": [{"type": "Pool", "template": "Shell", "preLoad": 3}]}]})"));
    EXPECT_TRUE(c->AddSceneJson("Empty", R"({"objects": [{"name": "Nothing"}]})"));
    return std::shared_ptr<const Content>(std::move(c));
  }();
  return content;
}

class PoolTest : public ::testing::Test {
 protected:
  PoolTest() : world(PoolContent()) {}

  const Template* T(std::string_view name) const { return world.content().FindTemplate(name); }

  std::vector<std::string> Names(const std::vector<ObjectId>& ids) const {
    std::vector<std::string> names;
    for (ObjectId id : ids) {
      const Object* o = world.Find(id);
      names.push_back(o ? o->name() : "<gone>");
    }
    return names;
  }

  // Hands out `count` instances and returns them in hand-out order.
  std::vector<Object*> SpawnMany(const Template* tmpl, int count) {
    std::vector<Object*> out;
    for (int i = 0; i < count; ++i) out.push_back(PoolManager::Spawn(world, tmpl, Vec3(0.f), IdentityRotation()));
    return out;
  }

  World world;
};

}  // namespace tanks::testing
