// The physics components in a running World: bodies follow objects, walls stop tanks,
// triggers tell components once per entry, and switched-off colliders are out of the world.
#include <gtest/gtest.h>

#include "platform/physics/colliders.h"
#include "platform/physics/physics_system.h"

namespace platform {
namespace {

struct TriggerCounter : Component {
  int enters = 0;
  std::string lastOther;
  void OnTriggerEnter(Object& other) override {
    ++enters;
    lastOther = other.name();
  }
};

Object* Wall(World& world, Vec3 position, Vec3 size) {
  Object* o = world.CreateObject("wall");
  o->SetPosition(position);
  o->AddComponent<BoxCollider>()->size = size;
  return o;
}

// A tank-like body: dynamic, upright, on the ground plane, moved by MovePosition.
Object* Tank(World& world, Vec3 position) {
  Object* o = world.CreateObject("tank");
  o->SetActive(false);
  o->SetPosition(position);
  o->SetLayer(8);
  auto* rb = o->AddComponent<Rigidbody>();
  rb->keepUpright = true;
  rb->keepOnGround = true;
  rb->mass = 10.f;
  o->AddComponent<BoxCollider>()->size = {2, 1, 3};
  o->SetActive(true);
  return o;
}

TEST(PhysicsComponents, WallStopsADrivenTank) {
  World world;
  PhysicsSystem::Of(world).physics().SetGravity({0, 0, 0});
  Wall(world, {0, 0.5f, 10}, {20, 1, 1});
  Object* tank = Tank(world, {0, 0.5f, 0});
  auto* rb = tank->GetComponent<Rigidbody>();
  struct Driver : Component {
    Rigidbody* rb = nullptr;
    void FixedUpdate() override {
      rb->MovePosition(object().position() + kForward * 8.f * static_cast<float>(world().deltaTime()));
    }
  };
  tank->AddComponent<Driver>()->rb = rb;
  world.Step(3.0);  // 24 units of driving: far past the wall if nothing stopped it
  EXPECT_LT(tank->position().z, 10.f - 0.5f - 1.5f + 0.1f);
  EXPECT_GT(tank->position().z, 7.f);
  EXPECT_NEAR(tank->position().y, 0.5f, 1e-3f);
  EXPECT_NEAR(YawOf(tank->rotation()), 0.f, 0.5f);
}

TEST(PhysicsComponents, TriggerTellsBothObjectsOncePerEntry) {
  World world;
  PhysicsSystem::Of(world).physics().SetGravity({0, 0, 0});
  Object* zone = world.CreateObject("zone");
  zone->SetActive(false);  // configure before the body is made
  zone->AddComponent<BoxCollider>()->isTrigger = true;
  auto* zoneCounter = zone->AddComponent<TriggerCounter>();
  zone->SetActive(true);

  Object* tank = Tank(world, {0, 0, -5});
  auto* tankCounter = tank->AddComponent<TriggerCounter>();

  auto teleport = [&](Vec3 p) {
    tank->SetPosition(p);
    world.Step(0.1);
  };
  teleport({0, 0, 0});
  EXPECT_EQ(zoneCounter->enters, 1);
  EXPECT_EQ(zoneCounter->lastOther, "tank");
  EXPECT_EQ(tankCounter->enters, 1);
  EXPECT_EQ(tankCounter->lastOther, "zone");
  teleport({0, 0, 0.2f});  // still inside: no new entry
  EXPECT_EQ(zoneCounter->enters, 1);
  teleport({0, 0, -5});
  teleport({0, 0, 0});
  EXPECT_EQ(zoneCounter->enters, 2);

  // A disabled collider, or an inactive object, is out of the world.
  teleport({0, 0, -5});
  tank->GetComponent<BoxCollider>()->SetEnabled(false);
  teleport({0, 0, 0});
  EXPECT_EQ(zoneCounter->enters, 2);
  std::vector<Collider*> hits;
  PhysicsSystem::Of(world).OverlapSphere({0, 0, 0}, 1.f, LayerBit(8), hits);
  EXPECT_TRUE(hits.empty());
  tank->GetComponent<BoxCollider>()->SetEnabled(true);
  world.Step(0.1);
  EXPECT_EQ(zoneCounter->enters, 3);
  zone->SetActive(false);
  PhysicsSystem::Of(world).OverlapSphere({0, 0, 0}, 1.f, kAllLayers, hits);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(&hits[0]->object(), tank);
}

TEST(PhysicsComponents, QueriesAnswerWithColliders) {
  World world;
  Object* wall = Wall(world, {0, 0, 5}, {4, 2, 1});
  auto hit = PhysicsSystem::Of(world).SphereCast({0, 0, 0}, 0.25f, kForward, 10.f, LayerBit(0));
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(&hit->collider->object(), wall);
  EXPECT_NEAR(hit->normal.z, -1.f, 1e-3f);
  EXPECT_TRUE(PhysicsSystem::Of(world).LineCast({0, 0, 0}, {0, 0, 10}, LayerBit(0)));
  EXPECT_FALSE(PhysicsSystem::Of(world).LineCast({0, 0, 0}, {0, 0, 10}, LayerBit(8)));
  world.Destroy(wall);
  EXPECT_FALSE(PhysicsSystem::Of(world).LineCast({0, 0, 0}, {0, 0, 10}, LayerBit(0)));
}

// A body placed somewhere by code (a respawn, a host's correction) after a move was queued for
// it, before the physics step: the placement wins, and moves queued after it count from there
// (the body jumps there; it does not travel from its old place, where a wall is in the way).
TEST(PhysicsComponents, PlacementAfterAQueuedMoveWins) {
  World world;
  PhysicsSystem::Of(world).physics().SetGravity({0, 0, 0});
  Wall(world, {-10, 0.5f, 0}, {1, 1, 20});
  Object* tank = Tank(world, {0, 0.5f, 0});
  auto* rb = tank->GetComponent<Rigidbody>();
  rb->continuous = true;  // a swept body would stop at the wall on a way through it
  tank->GetComponent<Collider>()->Rebuild();
  world.Step(0.1);

  rb->MovePosition(tank->position() + Vec3(0, 0, 1));
  tank->SetPosition({20, 0.5f, 0});
  world.Step(0.02);
  EXPECT_NEAR(tank->position().x, 20.f, 1e-3f) << "the queued move undid the placement";
  EXPECT_NEAR(tank->position().z, 0.f, 1e-3f);

  rb->MovePosition(tank->position() + Vec3(0, 0, 0.1f));
  tank->SetPosition({-20, 0.5f, 0});
  rb->MovePosition(tank->position() + Vec3(0, 0, 0.1f));
  world.Step(0.02);
  EXPECT_NEAR(tank->position().x, -20.f, 1e-3f);
  EXPECT_NEAR(tank->position().z, 0.1f, 1e-2f) << "a move after the placement counts from it";
}

}  // namespace
}  // namespace platform
