// PhysicsSystem: the PhysicsWorld of one engine World, stepped by its frame loop.
//
// Created on first use by PhysicsSystem::Of(world) and owned by the World. Every physics
// step (after FixedUpdate) it pushes moved objects into their bodies, steps the world by
// the fixed step, writes moving bodies back to their objects and then tells components of
// trigger contacts, in the order the PhysicsWorld reports them (sorted by body id).
// Queries answer with colliders. Main thread only.
#pragma once

#include <optional>
#include <vector>

#include "platform/engine.h"
#include "platform/physics.h"

namespace platform {

class Collider;
class Rigidbody;

struct ColliderHit {
  Collider* collider = nullptr;
  Vec3 point{0.f};
  Vec3 normal{0.f};
  float distance = 0.f;
};

class PhysicsSystem : public WorldSystem {
 public:
  static PhysicsSystem& Of(World& world);
  explicit PhysicsSystem(World& world);

  PhysicsWorld& physics() { return physics_; }

  // Colliders touching the sphere, in the physics world's stable order (by body id).
  // `radius` >= 0 in world units; a negative one logs an error and finds nothing.
  void OverlapSphere(const Vec3& center, float radius, uint32_t layerMask,
                     std::vector<Collider*>& out,
                     QueryTriggers triggers = QueryTriggers::Include);
  std::optional<ColliderHit> SphereCast(const Vec3& origin, float radius, const Vec3& direction,
                                        float maxDistance, uint32_t layerMask);
  bool LineCast(const Vec3& from, const Vec3& to, uint32_t layerMask);
  std::optional<ColliderHit> RayCast(const Vec3& origin, const Vec3& direction,
                                     float maxDistance, uint32_t layerMask);

  void OnPhysicsStep(double seconds) override;

 private:
  friend class Collider;
  friend class Rigidbody;
  void Register(Collider& c);
  // keepBody: leave the body in the physics world, disabled, for a later Register.
  void Unregister(Collider& c, bool keepBody);
  // True when the collider's body is of the kind its object's rigid body asks for.
  bool BodyMatches(const Collider& c) const;
  static BodyType WantedType(const Collider& c, Rigidbody*& rb);
  // Switches a collider's body between dynamic and kinematic in place.
  void SetBodyKind(Collider& c, BodyType type);
  Collider* ColliderOf(BodyId body) const;
  std::optional<ColliderHit> ToHit(const std::optional<RayHit>& hit) const;
  void Dispatch(Object& receiver, Object& other);

  World& world_;
  PhysicsWorld physics_;
  std::vector<Collider*> colliders_;
  std::vector<BodyId> scratch_;
  std::vector<TriggerEvent> events_;
};

}  // namespace platform
