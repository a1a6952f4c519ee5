/*
 * Ties colliders to physics bodies in both directions: a collider holds its body's id, and the
 * body's user data holds the collider's address, which is how contacts and query hits are turned
 * back into colliders. The synced pose and layer in each collider record what the body last
 * received, so a step can tell changes made by code from its own results. Colliders enter and
 * leave through Register and Unregister, and the step loops walk only those currently registered.
 */
#include "platform/physics/physics_system.h"

#include <algorithm>
#include <cmath>

#include "platform/physics/colliders.h"

namespace platform {

PhysicsSystem& PhysicsSystem::Of(World& world) {
  if (PhysicsSystem* existing = world.Instance<PhysicsSystem>()) return *existing;
  auto system = std::make_unique<PhysicsSystem>(world);
  // Taken before the move empties `system`; it stays valid because moving a unique_ptr does not
  // move the object it owns.
  PhysicsSystem* raw = system.get();
  world.OwnSystem(std::move(system));
  world.ClaimInstance(raw, InstancePolicy::FirstWins);
  return *raw;
}

PhysicsSystem::PhysicsSystem(World& world) : world_(world) {
  for (uint32_t layer = 0; layer < kLayerCount; ++layer) {
    const std::string name = world.content().LayerName(static_cast<int>(layer));
    // SetLayerName rejects an empty name with an error, so unnamed layers are skipped and keep
    // what the physics world gave them.
    if (!name.empty() && physics_.LayerName(layer) != name) physics_.SetLayerName(layer, name);
  }
  for (const auto& [a, b] : world.content().ignoredLayerPairs()) {
    physics_.SetLayersCollide(static_cast<uint32_t>(a), static_cast<uint32_t>(b), false);
  }
}

// Leaves rb null when the rigid body is missing or inactive, so a disabled Rigidbody counts as
// static.
BodyType PhysicsSystem::WantedType(const Collider& c, Rigidbody*& rb) {
  rb = c.object().GetComponent<Rigidbody>();
  if (rb && !rb->IsActiveAndEnabled()) rb = nullptr;
  return rb ? (rb->isKinematic ? BodyType::Kinematic : BodyType::Dynamic) : BodyType::Static;
}

// A null body counts as a match because there is nothing to replace. The pointer is compared too,
// since the step reads its settings and queued moves through rigidbody_.
bool PhysicsSystem::BodyMatches(const Collider& c) const {
  Rigidbody* rb = nullptr;
  return c.body_.IsNull() || (WantedType(c, rb) == c.bodyType_ && rb == c.rigidbody_);
}

// Calling this twice is harmless. If body creation fails, the collider stays out of the list and a
// later call tries again.
void PhysicsSystem::Register(Collider& c) {
  if (c.inWorld_) return;
  Object& o = c.object();
  Rigidbody* rb = nullptr;
  const BodyType type = WantedType(c, rb);
  if (!c.body_.IsNull() && (type != c.bodyType_ || rb != c.rigidbody_)) {
    physics_.DestroyBody(c.body_);  // kept from before, but of another kind now
    c.body_ = {};
  }
  // Shape, mass and trigger flag stay as they were when the body was created; this path refreshes
  // only pose, velocity, layer and enabled state.
  if (!c.body_.IsNull()) {
    // A kept body comes back where its object is now, at rest.
    physics_.SetPose(c.body_, o.position(), o.rotation());
    if (rb) {
      physics_.SetLinearVelocity(c.body_, Vec3(0.f));
      physics_.SetAngularVelocity(c.body_, Vec3(0.f));
    }
    physics_.SetLayer(c.body_, static_cast<uint32_t>(o.layer()));
    // Enabled last, so the body enters the broadphase at its new pose and layer.
    physics_.SetEnabled(c.body_, true);
  } else {
    BodyDesc desc;
    desc.type = type;
    desc.shapes.push_back(c.Shape(o.lossyScale()));
    desc.position = o.position();
    desc.rotation = o.rotation();
    desc.layer = static_cast<uint32_t>(o.layer());
    desc.trigger = c.isTrigger;
    // ColliderOf casts this back, so the body must be destroyed before the collider's memory goes.
    desc.userData = reinterpret_cast<uint64_t>(&c);
    if (rb) {
      desc.mass = rb->mass;
      // A zero Y factor also selects the body for the physics world's ground friction, which
      // brakes it without any weight on the ground.
      desc.linearFactor = Vec3(1.f, rb->keepOnGround ? 0.f : 1.f, 1.f);
      desc.angularFactor = rb->keepUpright ? Vec3(0.f, 1.f, 0.f) : Vec3(1.f);
      desc.linearDamping = rb->linearDamping;
      desc.continuous = rb->continuous;
      desc.maxSpeed = rb->maxSpeed;
      desc.friction = rb->friction;
    }
    const BodyId body = physics_.CreateBody(desc);
    if (body.IsNull()) {
      LogError("Collider on '" + o.name() + "' has no body: its shape or pose is invalid.");
      return;
    }
    c.body_ = body;
    c.bodyType_ = type;
  }
  c.rigidbody_ = rb;
  c.inWorld_ = true;
  c.syncedPosition_ = o.position();
  c.syncedRotation_ = o.rotation();
  c.syncedLayer_ = o.layer();
  colliders_.push_back(&c);
}

// `type` must be Dynamic or Kinematic. Static bodies are left alone because the physics world
// cannot convert them in place. A switch also zeroes the body's velocities.
void PhysicsSystem::SetBodyKind(Collider& c, BodyType type) {
  if (c.body_.IsNull() || c.bodyType_ == type || c.bodyType_ == BodyType::Static) return;
  physics_.SetBodyType(c.body_, type);
  c.bodyType_ = type;
}

// Also works on a collider already out of the list: destroying a disabled one skips the first
// block and still frees its kept body.
void PhysicsSystem::Unregister(Collider& c, bool keepBody) {
  if (c.inWorld_) {
    c.inWorld_ = false;
    auto it = std::find(colliders_.begin(), colliders_.end(), &c);
    if (it != colliders_.end()) colliders_.erase(it);
  }
  if (c.body_.IsNull()) return;
  if (keepBody) {
    // Disabling forgets the body's touches, so coming back inside a trigger reports a new enter.
    // rigidbody_ is kept for Register to compare.
    physics_.SetEnabled(c.body_, false);
    return;
  }
  physics_.DestroyBody(c.body_);
  c.body_ = {};
  c.rigidbody_ = nullptr;
}

Collider* PhysicsSystem::ColliderOf(BodyId body) const {
  // A body taken out by an earlier contact handler of this step is simply gone.
  if (!physics_.IsValid(body)) return nullptr;
  // The validity test above compares generations, so an old id never resolves to a new body in the
  // same slot.
  return reinterpret_cast<Collider*>(physics_.GetUserData(body));
}

void PhysicsSystem::OnPhysicsStep(double seconds) {
  // Objects moved by code since the last step: teleport static and dynamic bodies, glide
  // kinematic ones (so they push what is in the way), and apply pending MovePosition calls.
  for (Collider* c : colliders_) {
    Object& o = c->object();
    if (o.layer() != c->syncedLayer_) {
      physics_.SetLayer(c->body_, static_cast<uint32_t>(o.layer()));
      c->syncedLayer_ = o.layer();
    }
    Rigidbody* rb = c->rigidbody_;
    // Placed elsewhere after the move was queued: the placement wins.
    if (rb && rb->hasMove_ && o.position() != rb->moveFrom_) {
      // With the move dropped, control falls through to the plain pose sync below, which carries
      // the placement into the body.
      rb->hasMove_ = false;
      rb->moveRotationSet_ = false;
    }
    if (rb && rb->hasMove_) {
      // A move queued after code placed the object counts from the placement: the body
      // jumps there first instead of travelling from its old place.
      if (o.position() != c->syncedPosition_ || o.rotation() != c->syncedRotation_) {
        // Must precede MoveTo, because SetPose clears a pending move. For a body at x 0, an object
        // placed at 10 and a target of 10.5, a 0.02 s step needs 25 units/s after the jump instead
        // of 525.
        physics_.SetPose(c->body_, o.position(), o.rotation());
      }
      physics_.MoveTo(c->body_, rb->movePosition_,
                      rb->moveRotationSet_ ? rb->moveRotation_ : o.rotation());
      rb->hasMove_ = false;
      rb->moveRotationSet_ = false;
      // The synced pose can stay old here, since the write-back after the step refreshes it for
      // colliders with a rigid body.
      continue;
    }
    const Vec3 p = o.position();
    const Quat q = o.rotation();
    if (p == c->syncedPosition_ && q == c->syncedRotation_) continue;
    if (rb && rb->isKinematic) {
      physics_.MoveTo(c->body_, p, q);
    } else {
      // SetPose leaves velocity untouched, so a teleported dynamic body keeps its speed.
      physics_.SetPose(c->body_, p, q);
    }
    c->syncedPosition_ = p;
    c->syncedRotation_ = q;
  }

  physics_.Step(static_cast<float>(seconds));

  for (Collider* c : colliders_) {
    if (!c->rigidbody_) continue;
    const Vec3 p = physics_.GetPosition(c->body_);
    const Quat q = physics_.GetRotation(c->body_);
    c->object().SetPosition(p);
    c->object().SetRotation(q);
    // Read back what the object now holds, so float round trips are not taken for moves.
    c->syncedPosition_ = c->object().position();
    c->syncedRotation_ = c->object().rotation();
  }

  // Copy: handlers may disable colliders, which edits the world's lists.
  const auto enters = physics_.TriggerEnters();
  events_.assign(enters.begin(), enters.end());
  // Triggers with ids 3 and 7 meeting give (3, 7) and (7, 3); the second is skipped because the
  // first already notifies both objects.
  for (const TriggerEvent& e : events_) {
    Collider* trigger = ColliderOf(e.trigger);
    Collider* other = ColliderOf(e.other);
    if (!trigger || !other) continue;  // taken out of the world by an earlier handler
    // Two triggers meeting report once per side; deliver that pair once.
    if (other->isTrigger && e.other < e.trigger) continue;
    Object& a = trigger->object();
    Object& b = other->object();
    Dispatch(a, b);
    // Handlers in the first Dispatch may have destroyed either collider, so the ids are looked up
    // again and the old pointers only compared.
    if (ColliderOf(e.other) == other && ColliderOf(e.trigger) == trigger) Dispatch(b, a);
  }
}

// Indexes and rereads the size each round because a handler may add or remove components, which
// would break iterators. The receiver is checked before each call, so one that gets deactivated or
// destroyed hears nothing more.
void PhysicsSystem::Dispatch(Object& receiver, Object& other) {
  for (size_t i = 0; i < receiver.components().size(); ++i) {
    if (!receiver.activeInHierarchy() || receiver.destroyed()) return;
    Component* c = receiver.components()[i].get();
    c->OnTriggerEnter(other);
  }
}

// `out` is cleared first, so a rejected radius leaves it empty rather than holding old results.
void PhysicsSystem::OverlapSphere(const Vec3& center, float radius, uint32_t layerMask,
                                  std::vector<Collider*>& out, QueryTriggers triggers) {
  out.clear();
  physics_.OverlapSphere(center, radius, layerMask, scratch_, triggers);
  for (BodyId b : scratch_) {
    if (Collider* c = ColliderOf(b)) out.push_back(c);
  }
}

std::optional<ColliderHit> PhysicsSystem::ToHit(const std::optional<RayHit>& hit) const {
  if (!hit) return std::nullopt;
  Collider* c = ColliderOf(hit->body);
  if (!c) return std::nullopt;
  return ColliderHit{c, hit->point, hit->normal, hit->distance};
}

// The hit distance is how far the sphere's centre travels: radius 0.5 towards a wall 10 away gives
// about 9.5. Radius 0 becomes a plain ray cast.
std::optional<ColliderHit> PhysicsSystem::SphereCast(const Vec3& origin, float radius,
                                                     const Vec3& direction, float maxDistance,
                                                     uint32_t layerMask) {
  return ToHit(physics_.SphereCast(origin, radius, direction, maxDistance, layerMask));
}

// Accepts the first hit found rather than searching for the nearest, which suits plain
// line-of-sight checks. Equal ends return false.
bool PhysicsSystem::LineCast(const Vec3& from, const Vec3& to, uint32_t layerMask) {
  return physics_.LineCast(from, to, layerMask);
}

// `direction` need not be unit length: (0, 0, 2) with maxDistance 10 still reaches 10 units, not
// 20.
std::optional<ColliderHit> PhysicsSystem::RayCast(const Vec3& origin, const Vec3& direction,
                                                  float maxDistance, uint32_t layerMask) {
  return ToHit(physics_.RayCast(origin, direction, maxDistance, layerMask));
}

}  // namespace platform
