// PhysicsWorld on Bullet. This is the only file that includes Bullet headers, and Bullet's
// memory comes from the block pool (see UsePooledBulletMemory).
//
// Layout: bodies live in a slot vector (index = BodyId::index1 - 1); every Bullet object
// stores its slot in its user index so contacts and query hits map back in O(1). Layers
// are the broadphase group (one bit) and mask (the layer's row of the collision matrix);
// a custom overlap filter applies them and drops pairs of two solid bodies neither of which is
// dynamic. Triggers are rigid
// bodies with CF_NO_CONTACT_RESPONSE: Bullet still builds their contact manifolds but never
// solves them, so one manifold scan after each step yields trigger and contact events.
#include "platform/physics.h"

#include <btBulletDynamicsCommon.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "platform/heap.h"
#include "platform/log.h"
#include "platform/physics/overlap.h"

namespace platform {
namespace {

using physics_detail::QueryShape;

// Bullet allocates and frees small blocks whenever a body enters or leaves the world and
// whenever two bodies come near or part (pair algorithms, broadphase nodes and proxies); the
// block pool keeps them for reuse, so a running battle reaches the system allocator only while
// it grows. Installed before the first Bullet object exists and never changed, so every
// Bullet block is freed by the allocator that made it.
BlockPoolStats gBulletBlocks;
void* BulletAllocate(size_t bytes) { return BlockAllocate(bytes, gBulletBlocks); }
void BulletFree(void* block) { BlockFree(block, gBulletBlocks); }
void UsePooledBulletMemory() {
  static const bool installed = [] {
    btAlignedAllocSetCustom(&BulletAllocate, &BulletFree);
    return true;
  }();
  (void)installed;
}

// No limit for casts is still a finite segment for Bullet.
constexpr float kMaxCastDistance = 100000.0f;
// A manifold point at most this far apart counts as touching. Bullet's solver stops
// approaching bodies right at the surface (distance ~ 0, either sign), so zero would miss
// gentle contacts; Bullet keeps points up to a few centimetres, which would be too early.
constexpr float kTouchDistance = 0.005f;
// Dynamic bodies sunk deeper than this into static geometry after a step are put back out.
// The solver leaves resting contacts well inside it; a kinematic body that keeps pushing, or
// a fast first contact, goes past it.
constexpr float kAllowedPenetration = 0.01f;
// Passes of that correction per body and step: a corner of two walls takes two.
constexpr int kDepenetrationPasses = 4;

btVector3 ToBt(glm::vec3 v) { return btVector3(v.x, v.y, v.z); }
glm::vec3 ToGlm(const btVector3& v) { return glm::vec3(v.x(), v.y(), v.z()); }
btQuaternion ToBt(glm::quat q) { return btQuaternion(q.x, q.y, q.z, q.w); }
glm::quat ToGlm(const btQuaternion& q) { return glm::quat(q.w(), q.x(), q.y(), q.z()); }

bool IsFinite(float v) { return std::isfinite(v); }
bool IsFinite(glm::vec3 v) { return IsFinite(v.x) && IsFinite(v.y) && IsFinite(v.z); }

// A caller's rotation, normalised; a zero or non-finite one is refused.
std::optional<glm::quat> CleanRotation(glm::quat q) {
  const float len = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  if (!IsFinite(len) || len < 1e-6f) return std::nullopt;
  return glm::quat(q.w / len, q.x / len, q.y / len, q.z / len);
}

std::string Vec(glm::vec3 v) { return fmt::format("({}, {}, {})", v.x, v.y, v.z); }

uint64_t PairKey(uint32_t lo, uint32_t hi) { return (uint64_t(lo) << 32) | hi; }

struct Body {
  std::unique_ptr<btRigidBody> rigid;
  std::unique_ptr<btCollisionShape> shape;  // the root shape (a compound for several)
  std::vector<std::unique_ptr<btCollisionShape>> children;
  std::vector<QueryShape> queryShapes;
  btVector3 localInertia{0, 0, 0};
  btTransform moveTarget;
  uint64_t userData = 0;
  uint32_t generation = 1;
  uint32_t layer = 0;
  float mass = 1.0f;
  BodyType type = BodyType::Static;
  bool alive = false;
  bool enabled = false;
  bool trigger = false;
  bool hasMove = false;
  float maxSpeed = 0.0f;  // 0 = no cap
  float stepCap = 0.0f;   // this step's cap: maxSpeed, or a faster MoveTo's own speed
  btQuaternion stepStartRotation{0, 0, 0, 1};  // moving bodies: before the current step
};

// Bullet's world plus one rule: capped bodies are slowed to their cap after the solver and
// before positions (and swept tests) are integrated, so no contact launches them through a
// wall within a step.
class CappedWorld : public btDiscreteDynamicsWorld {
 public:
  CappedWorld(btDispatcher* dispatcher, btBroadphaseInterface* broadphase,
              btConstraintSolver* solver, btCollisionConfiguration* config,
              const std::vector<Body>& bodies)
      : btDiscreteDynamicsWorld(dispatcher, broadphase, solver, config), bodies_(bodies) {}

 protected:
  void integrateTransforms(btScalar dt) override {
    for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) {
      btRigidBody* rb = m_nonStaticRigidBodies[i];
      const float cap = bodies_[uint32_t(rb->getUserIndex())].stepCap;
      if (cap <= 0.0f) continue;
      const btScalar speed2 = rb->getLinearVelocity().length2();
      if (speed2 > cap * cap) {
        rb->setLinearVelocity(rb->getLinearVelocity() * (cap / btSqrt(speed2)));
      }
    }
    btDiscreteDynamicsWorld::integrateTransforms(dt);
  }

 private:
  const std::vector<Body>& bodies_;
};

// Applies the layer matrix and skips pairs Bullet would never need (static-static).
struct LayerPairFilter : btOverlapFilterCallback {
  bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override {
    if (!(p0->m_collisionFilterGroup & p1->m_collisionFilterMask) ||
        !(p1->m_collisionFilterGroup & p0->m_collisionFilterMask)) {
      return false;
    }
    const auto* a = static_cast<const btCollisionObject*>(p0->m_clientObject);
    const auto* b = static_cast<const btCollisionObject*>(p1->m_clientObject);
    if (a->isStaticObject() && b->isStaticObject()) return false;
    // Two solid bodies that are each static or kinematic never push each other: their
    // contacts would be computed every step for nothing (a server's tanks are kinematic
    // copies of their drivers' poses: their pairs with the walls and each other were over a
    // third of its collision work). A trigger still meets every body. A body changing between
    // kinematic and dynamic is taken out of the world and put back, so its pairs are made
    // again under this rule.
    return !(a->isStaticOrKinematicObject() && b->isStaticOrKinematicObject() && a->hasContactResponse() &&
             b->hasContactResponse());
  }
};

// Which bodies a query sees: our layer mask and trigger choice instead of Bullet's group bits.
struct QueryFilter {
  const std::vector<Body>* bodies;
  uint32_t mask;
  QueryTriggers triggers;

  bool Sees(const btBroadphaseProxy* proxy) const {
    const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    const Body& b = (*bodies)[uint32_t(object->getUserIndex())];
    return (mask & LayerBit(b.layer)) != 0 && (triggers == QueryTriggers::Include || !b.trigger);
  }
};

struct ClosestRay : btCollisionWorld::ClosestRayResultCallback {
  ClosestRay(QueryFilter f, const btVector3& from, const btVector3& to)
      : ClosestRayResultCallback(from, to), filter(f) {}
  bool needsCollision(btBroadphaseProxy* proxy) const override { return filter.Sees(proxy); }
  QueryFilter filter;
};

struct AnyRay : btCollisionWorld::RayResultCallback {
  explicit AnyRay(QueryFilter f) : filter(f) {}
  bool needsCollision(btBroadphaseProxy* proxy) const override { return filter.Sees(proxy); }
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool) override {
    m_collisionObject = result.m_collisionObject;
    m_closestHitFraction = 0.0f;  // one hit answers the question; prune the rest
    return 0.0f;
  }
  QueryFilter filter;
};

// The deepest overlap of one moving body with solid static bodies, measured along the
// directions the body may move in (its linear factor): the push that takes it back out.
struct StaticOverlap : btCollisionWorld::ContactResultCallback {
  explicit StaticOverlap(const btRigidBody* moving)
      : self(moving), factor(moving->getLinearFactor()) {
    const btBroadphaseProxy* proxy = moving->getBroadphaseHandle();
    m_collisionFilterGroup = proxy->m_collisionFilterGroup;
    m_collisionFilterMask = proxy->m_collisionFilterMask;
  }
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    const auto* other = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    if (other == self || !other->isStaticObject() ||
        (other->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE)) {
      return false;
    }
    return ContactResultCallback::needsCollision(proxy);
  }
  btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* a, int, int,
                           const btCollisionObjectWrapper*, int, int) override {
    const btScalar distance = cp.getDistance();
    if (distance >= 0) return 0;
    // Bullet's normal points from the second object towards the first.
    const btVector3 n = a->getCollisionObject() == self ? cp.m_normalWorldOnB : -cp.m_normalWorldOnB;
    const btVector3 candidate = n * -distance * factor;
    if (candidate.length2() > push.length2()) {
      push = candidate;
      normal = n;
    }
    return 0;
  }
  const btRigidBody* self;
  btVector3 factor;
  btVector3 push{0, 0, 0};    // from the static body towards the moving one
  btVector3 normal{0, 0, 0};  // unit, the same way
};

struct ClosestSweep : btCollisionWorld::ClosestConvexResultCallback {
  ClosestSweep(QueryFilter f, const btVector3& from, const btVector3& to)
      : ClosestConvexResultCallback(from, to), filter(f) {}
  bool needsCollision(btBroadphaseProxy* proxy) const override { return filter.Sees(proxy); }
  QueryFilter filter;
};

}  // namespace

ShapeDesc ShapeDesc::Box(glm::vec3 halfExtents, glm::vec3 offset) {
  ShapeDesc s;
  s.type = ShapeType::Box;
  s.halfExtents = halfExtents;
  s.offset = offset;
  return s;
}

ShapeDesc ShapeDesc::Sphere(float radius, glm::vec3 offset) {
  ShapeDesc s;
  s.type = ShapeType::Sphere;
  s.radius = radius;
  s.offset = offset;
  return s;
}

ShapeDesc ShapeDesc::Capsule(float radius, float height, glm::vec3 offset) {
  ShapeDesc s;
  s.type = ShapeType::Capsule;
  s.radius = radius;
  s.height = height;
  s.offset = offset;
  return s;
}

// Bullet's default configuration builds pools of 4096 contact manifolds and 4096 pair
// algorithms up front and writes through all of them (4.4 MB resident in every process that
// has a battlefield, most never used: a 16-tank battle keeps about a hundred pairs). A small
// pool is enough: past it Bullet allocates through the block pool above, which keeps the
// freed blocks, so a battle that grows past it still stops reaching the system at its peak.
namespace {
btDefaultCollisionConstructionInfo SmallPools() {
  btDefaultCollisionConstructionInfo info;
  info.m_defaultMaxPersistentManifoldPoolSize = 128;
  info.m_defaultMaxCollisionAlgorithmPoolSize = 128;
  return info;
}
}  // namespace

struct PhysicsWorld::Impl {
  btDefaultCollisionConfiguration config{SmallPools()};
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  std::vector<Body> bodies;  // before the world, which reads the speed caps
  CappedWorld world{&dispatcher, &broadphase, &solver, &config, bodies};
  LayerPairFilter pairFilter;

  std::vector<uint32_t> freeSlots;
  std::size_t aliveCount = 0;
  std::array<uint32_t, kLayerCount> collideRows{};
  std::array<std::string, kLayerCount> layerNames;

  std::vector<uint32_t> movedSlots;
  std::vector<uint32_t> nearStatic;  // dynamic bodies paired with a static one this step
  struct SavedVelocity {
    uint32_t slot;
    btVector3 linear;
    btVector3 angular;
  };
  std::vector<SavedVelocity> savedVelocities;

  // Deepest point of one body pair in this step's manifolds.
  struct Touch {
    uint64_t key;
    float distance;
    btVector3 point;
    btVector3 normal;  // from the higher slot towards the lower one
  };
  std::vector<Touch> touches;
  std::vector<uint64_t> wasTouching;  // sorted pair keys touching after the previous step
  std::vector<uint64_t> nowTouching;
  std::vector<TriggerEvent> triggerEvents;
  std::vector<ContactEvent> contactEvents;
  mutable std::vector<uint32_t> candidates;

  explicit Impl(const PhysicsSettings& settings) {
    collideRows.fill(kAllLayers);
    layerNames[kDefaultLayer] = "Default";
    layerNames[kPlayerLayer] = "Player";
    broadphase.getOverlappingPairCache()->setOverlapFilterCallback(&pairFilter);
    world.setGravity(ToBt(settings.gravity));
    world.getSolverInfo().m_numIterations = std::max(1, settings.solverIterations);
    // Statics never move by themselves (SetPose refreshes theirs), so only moving bodies'
    // bounds are recomputed each step.
    world.setForceUpdateAllAabbs(false);
    // Moving bodies get bounds stretched two half-extents ahead along their motion, so the
    // broadphase tree is refitted every few steps instead of every step: about 15% of a
    // battle step, for a few more candidate pairs.
    broadphase.m_prediction = 2.0f;
    // Room for a busy battle up front, so steps do not grow these while it heats up.
    touches.reserve(256);
    wasTouching.reserve(256);
    nowTouching.reserve(256);
    triggerEvents.reserve(64);
    contactEvents.reserve(64);
    candidates.reserve(128);
    nearStatic.reserve(64);
  }

  ~Impl() {
    // Bullet's world destructor still touches its objects, so take them out first.
    for (Body& b : bodies) {
      if (b.alive && b.enabled) world.removeRigidBody(b.rigid.get());
    }
  }

  BodyId IdOf(uint32_t slot) const { return BodyId{slot + 1, bodies[slot].generation}; }

  Body* Find(BodyId id, const char* what) {
    if (id.index1 != 0 && id.index1 <= bodies.size()) {
      Body& b = bodies[id.index1 - 1];
      if (b.alive && b.generation == id.generation) return &b;
    }
    LogError(fmt::format("physics: {}: body id {}:{} is null or stale", what, id.index1,
                         id.generation));
    return nullptr;
  }
  const Body* Find(BodyId id, const char* what) const {
    return const_cast<Impl*>(this)->Find(id, what);
  }

  void AddToWorld(Body& b) {
    world.addRigidBody(b.rigid.get(), int(LayerBit(b.layer)), int(collideRows[b.layer]));
  }

  // Pairs with this slot are forgotten, so coming back counts as a new entry / contact.
  void ForgetTouches(uint32_t slot) {
    std::erase_if(wasTouching, [slot](uint64_t key) {
      return uint32_t(key >> 32) == slot || uint32_t(key & 0xFFFFFFFFu) == slot;
    });
  }

  void ApplyMotionType(Body& b) {
    btRigidBody& rb = *b.rigid;
    int flags = rb.getCollisionFlags() & ~(btCollisionObject::CF_STATIC_OBJECT |
                                           btCollisionObject::CF_KINEMATIC_OBJECT);
    if (b.type == BodyType::Dynamic) {
      rb.setMassProps(b.mass, b.localInertia);
    } else {
      rb.setMassProps(0.0f, btVector3(0, 0, 0));
    }
    // setMassProps(0) marks the body static; a kinematic body must not be, or Bullet never
    // derives its velocity from its moves and treats it as sleeping scenery.
    if (b.type == BodyType::Static) flags |= btCollisionObject::CF_STATIC_OBJECT;
    if (b.type == BodyType::Kinematic) flags |= btCollisionObject::CF_KINEMATIC_OBJECT;
    rb.setCollisionFlags(flags);
    rb.updateInertiaTensor();
    if (b.type != BodyType::Static) rb.forceActivationState(DISABLE_DEACTIVATION);
    rb.setLinearVelocity(btVector3(0, 0, 0));
    rb.setAngularVelocity(btVector3(0, 0, 0));
    rb.setInterpolationWorldTransform(rb.getWorldTransform());
    rb.setInterpolationLinearVelocity(btVector3(0, 0, 0));
    rb.setInterpolationAngularVelocity(btVector3(0, 0, 0));
  }

  std::unique_ptr<btCollisionShape> MakeShape(const ShapeDesc& s) {
    switch (s.type) {
      case ShapeType::Box:
        return std::make_unique<btBoxShape>(ToBt(s.halfExtents));
      case ShapeType::Sphere:
        return std::make_unique<btSphereShape>(s.radius);
      case ShapeType::Capsule:
        return std::make_unique<btCapsuleShape>(s.radius, s.height - 2.0f * s.radius);
    }
    return nullptr;
  }

  static bool ValidShape(const ShapeDesc& s, std::size_t i) {
    const auto fail = [i](std::string why) {
      LogError(fmt::format("physics: CreateBody: shape {}: {}", i, why));
      return false;
    };
    if (!IsFinite(s.offset)) return fail("offset is not finite " + Vec(s.offset));
    if (!CleanRotation(s.rotation)) return fail("rotation is zero or not finite");
    switch (s.type) {
      case ShapeType::Box:
        if (!IsFinite(s.halfExtents) || !(s.halfExtents.x > 0.0f) || !(s.halfExtents.y > 0.0f) ||
            !(s.halfExtents.z > 0.0f)) {
          return fail("box half extents must all be > 0, got " + Vec(s.halfExtents));
        }
        return true;
      case ShapeType::Sphere:
        if (!IsFinite(s.radius) || !(s.radius > 0.0f)) {
          return fail(fmt::format("sphere radius must be > 0, got {}", s.radius));
        }
        return true;
      case ShapeType::Capsule:
        if (!IsFinite(s.radius) || !(s.radius > 0.0f) || !IsFinite(s.height) ||
            !(s.height >= 2.0f * s.radius)) {
          return fail(fmt::format("capsule needs radius > 0 and height >= 2 * radius, got "
                                  "radius {} height {}",
                                  s.radius, s.height));
        }
        return true;
    }
    return fail("unknown shape type");
  }

  BodyId Create(const BodyDesc& desc) {
    if (desc.shapes.empty()) {
      LogError("physics: CreateBody: a body needs at least one shape");
      return {};
    }
    for (std::size_t i = 0; i < desc.shapes.size(); ++i) {
      if (!ValidShape(desc.shapes[i], i)) return {};
    }
    const std::optional<glm::quat> rotation = CleanRotation(desc.rotation);
    if (!IsFinite(desc.position) || !rotation) {
      LogError("physics: CreateBody: position or rotation is not finite, position " +
               Vec(desc.position));
      return {};
    }
    if (desc.layer >= kLayerCount) {
      LogError(fmt::format("physics: CreateBody: layer {} is outside 0..31", desc.layer));
      return {};
    }
    if (desc.type != BodyType::Static && !(IsFinite(desc.mass) && desc.mass > 0.0f)) {
      LogError(fmt::format("physics: CreateBody: mass must be > 0 for a moving body, got {}",
                           desc.mass));
      return {};
    }
    if (!IsFinite(desc.linearFactor) || !IsFinite(desc.angularFactor) ||
        !IsFinite(desc.friction) || !IsFinite(desc.restitution) ||
        !(desc.linearDamping >= 0.0f && desc.linearDamping <= 1.0f) ||
        !(desc.angularDamping >= 0.0f && desc.angularDamping <= 1.0f) ||
        !(desc.maxSpeed >= 0.0f && IsFinite(desc.maxSpeed))) {
      LogError("physics: CreateBody: factors, friction or restitution not finite, damping "
               "outside 0..1, or a negative maximum speed");
      return {};
    }

    uint32_t slot;
    if (!freeSlots.empty()) {
      slot = freeSlots.back();
      freeSlots.pop_back();
    } else {
      slot = uint32_t(bodies.size());
      bodies.emplace_back();
    }
    Body& b = bodies[slot];
    b.type = desc.type;
    b.layer = desc.layer;
    b.trigger = desc.trigger;
    b.enabled = desc.enabled;
    b.userData = desc.userData;
    b.mass = desc.type == BodyType::Static ? 0.0f : desc.mass;
    b.hasMove = false;
    b.maxSpeed = desc.maxSpeed;
    b.stepCap = desc.maxSpeed;

    float smallestRadius = 1e30f;
    b.queryShapes.clear();
    b.children.clear();
    for (const ShapeDesc& s : desc.shapes) {
      QueryShape q;
      q.type = s.type;
      q.halfExtents = s.halfExtents;
      q.radius = s.radius;
      q.halfSegment = s.type == ShapeType::Capsule ? 0.5f * s.height - s.radius : 0.0f;
      q.offset = s.offset;
      q.rotation = *CleanRotation(s.rotation);
      b.queryShapes.push_back(q);
      const float r = s.type == ShapeType::Box
                          ? std::min({s.halfExtents.x, s.halfExtents.y, s.halfExtents.z})
                          : s.radius;
      smallestRadius = std::min(smallestRadius, r);
    }
    const ShapeDesc& first = desc.shapes.front();
    const bool centred = first.offset == glm::vec3(0.0f) &&
                         b.queryShapes.front().rotation == glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    if (desc.shapes.size() == 1 && centred) {
      b.shape = MakeShape(first);
    } else {
      auto compound = std::make_unique<btCompoundShape>(desc.shapes.size() > 8);
      for (std::size_t i = 0; i < desc.shapes.size(); ++i) {
        b.children.push_back(MakeShape(desc.shapes[i]));
        const QueryShape& q = b.queryShapes[i];
        compound->addChildShape(btTransform(ToBt(q.rotation), ToBt(q.offset)),
                                b.children.back().get());
      }
      b.shape = std::move(compound);
    }

    b.localInertia = btVector3(0, 0, 0);
    if (desc.type != BodyType::Static) b.shape->calculateLocalInertia(desc.mass, b.localInertia);
    btRigidBody::btRigidBodyConstructionInfo info(b.mass, nullptr, b.shape.get(),
                                                  b.type == BodyType::Dynamic
                                                      ? b.localInertia
                                                      : btVector3(0, 0, 0));
    info.m_startWorldTransform = btTransform(ToBt(*rotation), ToBt(desc.position));
    info.m_friction = desc.friction;
    info.m_restitution = desc.restitution;
    info.m_linearDamping = desc.linearDamping;
    info.m_angularDamping = desc.angularDamping;
    b.rigid = std::make_unique<btRigidBody>(info);
    btRigidBody& rb = *b.rigid;
    rb.setUserIndex(int(slot));
    // Gyroscopic terms would add tilt to an upright body; the game never needs them.
    rb.setFlags(0);
    rb.setLinearFactor(ToBt(desc.linearFactor));
    rb.setAngularFactor(ToBt(desc.angularFactor));
    if (desc.trigger) {
      rb.setCollisionFlags(rb.getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
    }
    if (desc.continuous && !desc.trigger && desc.type == BodyType::Dynamic) {
      rb.setCcdMotionThreshold(smallestRadius * 0.5f);
      rb.setCcdSweptSphereRadius(smallestRadius * 0.9f);
    }
    ApplyMotionType(b);
    b.alive = true;
    ++aliveCount;
    if (b.enabled) AddToWorld(b);
    return IdOf(slot);
  }

  void Destroy(BodyId id) {
    Body* b = Find(id, "DestroyBody");
    if (!b) return;
    const uint32_t slot = id.index1 - 1;
    if (b->enabled) world.removeRigidBody(b->rigid.get());
    ForgetTouches(slot);
    b->rigid.reset();
    b->shape.reset();
    b->children.clear();
    b->alive = false;
    b->hasMove = false;
    b->generation = b->generation == 0xFFFFFFFFu ? 1 : b->generation + 1;
    freeSlots.push_back(slot);
    --aliveCount;
  }

  // Re-inserts an enabled body so the broadphase re-filters its pairs (layer / type change).
  // Its touches are kept: it did not leave, so nothing is re-reported.
  void Reinsert(Body& b) {
    if (!b.enabled) return;
    world.removeRigidBody(b.rigid.get());
    AddToWorld(b);
  }

  void Step(float dt) {
    savedVelocities.clear();
    for (uint32_t slot : movedSlots) {
      Body& b = bodies[slot];
      if (!b.alive || !b.hasMove) continue;
      b.hasMove = false;
      btRigidBody& rb = *b.rigid;
      if (b.type == BodyType::Kinematic) {
        // Bullet derives the kinematic velocity from the previous pose at the step start.
        rb.setWorldTransform(b.moveTarget);
      } else if (b.type == BodyType::Dynamic) {
        savedVelocities.push_back({slot, rb.getLinearVelocity(), rb.getAngularVelocity()});
        btVector3 linear, angular;
        btTransformUtil::calculateVelocity(rb.getWorldTransform(), b.moveTarget, dt, linear,
                                           angular);
        rb.setLinearVelocity(linear * rb.getLinearFactor());
        rb.setAngularVelocity(angular * rb.getAngularFactor());
        if (b.maxSpeed > 0.0f) {
          b.stepCap = std::max(b.maxSpeed, float(rb.getLinearVelocity().length()));
        }
      }
    }
    movedSlots.clear();

    btAlignedObjectArray<btRigidBody*>& moving = world.getNonStaticRigidBodies();
    for (int i = 0; i < moving.size(); ++i) {
      bodies[uint32_t(moving[i]->getUserIndex())].stepStartRotation =
          moving[i]->getWorldTransform().getRotation();
    }
    world.stepSimulation(dt, 0, dt);

    for (const SavedVelocity& s : savedVelocities) {
      Body& b = bodies[s.slot];
      b.rigid->setLinearVelocity(s.linear);
      b.rigid->setAngularVelocity(s.angular);
      b.stepCap = b.maxSpeed;
    }
    PushOutOfStaticBodies();
    ApplyGroundFriction(dt);
    CollectEvents();
  }

  // Static geometry wins over everything that moves: whatever pushed a solid dynamic body
  // into it (a kinematic body that does not yield, a squeeze between bodies, one step of a
  // fast approach), the body goes back out along the contact normal, as far as its linear
  // factor lets it, and loses the part of its motion that heads into the wall.
  void PushOutOfStaticBodies() {
    // Only bodies near static geometry can be in it: those the broadphase paired with a
    // static body this step (its bounds are padded and lead the motion, so the step's own
    // travel is covered) whose bounds now touch that body's.
    nearStatic.clear();
    btBroadphasePairArray& pairs = broadphase.getOverlappingPairCache()->getOverlappingPairArray();
    for (int i = 0; i < pairs.size(); ++i) {
      const auto* a = static_cast<const btCollisionObject*>(pairs[i].m_pProxy0->m_clientObject);
      const auto* b = static_cast<const btCollisionObject*>(pairs[i].m_pProxy1->m_clientObject);
      if (a->isStaticObject() == b->isStaticObject()) continue;
      const btCollisionObject* mover = a->isStaticObject() ? b : a;
      const btCollisionObject* still = a->isStaticObject() ? a : b;
      if (mover->isStaticOrKinematicObject() ||
          ((mover->getCollisionFlags() | still->getCollisionFlags()) &
           btCollisionObject::CF_NO_CONTACT_RESPONSE)) {
        continue;
      }
      const btBroadphaseProxy* wall = mover == a ? pairs[i].m_pProxy1 : pairs[i].m_pProxy0;
      btVector3 lo, hi;
      mover->getCollisionShape()->getAabb(mover->getWorldTransform(), lo, hi);
      if (!TestAabbAgainstAabb2(lo, hi, wall->m_aabbMin, wall->m_aabbMax)) continue;
      nearStatic.push_back(uint32_t(mover->getUserIndex()));
    }
    std::sort(nearStatic.begin(), nearStatic.end());
    nearStatic.erase(std::unique(nearStatic.begin(), nearStatic.end()), nearStatic.end());
    for (uint32_t slot : nearStatic) {
      btRigidBody* rb = bodies[slot].rigid.get();
      if (PushOut(*rb)) continue;
      // Still inside: wedged between static bodies by its turn this step (a long body
      // turning in a narrow gap). The turn is undone, which leaves room to get out.
      btTransform pose = rb->getWorldTransform();
      pose.setRotation(bodies[slot].stepStartRotation);
      rb->setWorldTransform(pose);
      rb->setInterpolationWorldTransform(pose);
      world.updateSingleAabb(rb);
      PushOut(*rb);
    }
  }

  // Moves the body out of the static bodies it is sunk into, deepest first; true once it is
  // out (within the allowed penetration).
  bool PushOut(btRigidBody& rb) {
    const btVector3 factor = rb.getLinearFactor();
    for (int pass = 0; pass < kDepenetrationPasses; ++pass) {
      StaticOverlap overlap(&rb);
      world.contactTest(&rb, overlap);
      if (overlap.push.length2() <= kAllowedPenetration * kAllowedPenetration) return true;
      btTransform pose = rb.getWorldTransform();
      pose.setOrigin(pose.getOrigin() + overlap.push);
      rb.setWorldTransform(pose);
      rb.setInterpolationWorldTransform(pose);
      world.updateSingleAabb(&rb);
      const btVector3 v = rb.getLinearVelocity();
      const btScalar into = v.dot(overlap.normal);
      if (into < 0) rb.setLinearVelocity((v - overlap.normal * into) * factor);
      // The hit's friction takes the spin too: the solver alone never sees a contact that
      // is pushed out at once deep enough to brake it, and a spin kept would grind the
      // corners back in.
      rb.setAngularVelocity(btVector3(0, 0, 0));
    }
    StaticOverlap overlap(&rb);
    world.contactTest(&rb, overlap);
    return overlap.push.length2() <= kAllowedPenetration * kAllowedPenetration;
  }

  // Bodies held on their ground plane carry no weight, so the solver's friction never
  // slows them; take friction x gravity off their planar speed each step instead.
  void ApplyGroundFriction(float dt) {
    const btScalar g = world.getGravity().length();
    if (g <= 0.0f) return;
    btAlignedObjectArray<btRigidBody*>& moving = world.getNonStaticRigidBodies();
    for (int i = 0; i < moving.size(); ++i) {
      btRigidBody* rb = moving[i];
      if (rb->isStaticOrKinematicObject() || rb->getLinearFactor().y() != 0.0f ||
          (rb->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE)) {
        continue;
      }
      const btVector3 v = rb->getLinearVelocity();
      const btScalar speed = v.length();
      const btScalar loss = rb->getFriction() * g * dt;
      if (speed > 0.0f) rb->setLinearVelocity(v * (std::max(btScalar(0), speed - loss) / speed));
      // The same friction brakes a spin about the vertical, taken over a unit lever.
      const btVector3 w = rb->getAngularVelocity();
      const btScalar spin = w.length();
      if (spin > 0.0f) rb->setAngularVelocity(w * (std::max(btScalar(0), spin - loss) / spin));
    }
  }

  void CollectEvents() {
    touches.clear();
    const int manifolds = dispatcher.getNumManifolds();
    for (int i = 0; i < manifolds; ++i) {
      const btPersistentManifold* m = dispatcher.getManifoldByIndexInternal(i);
      const int points = m->getNumContacts();
      if (points == 0) continue;
      int deepest = 0;
      for (int p = 1; p < points; ++p) {
        if (m->getContactPoint(p).getDistance() < m->getContactPoint(deepest).getDistance()) {
          deepest = p;
        }
      }
      const btManifoldPoint& pt = m->getContactPoint(deepest);
      const uint32_t s0 = uint32_t(m->getBody0()->getUserIndex());
      const uint32_t s1 = uint32_t(m->getBody1()->getUserIndex());
      // Bullet's normal points from body1 towards body0; events want it towards the lower slot.
      const bool ordered = s0 < s1;
      touches.push_back(Touch{ordered ? PairKey(s0, s1) : PairKey(s1, s0), pt.getDistance(),
                              (pt.getPositionWorldOnA() + pt.getPositionWorldOnB()) * 0.5f,
                              ordered ? pt.m_normalWorldOnB : -pt.m_normalWorldOnB});
    }
    // A compound body has one manifold per child; keep the deepest per body pair.
    std::sort(touches.begin(), touches.end(), [](const Touch& a, const Touch& b) {
      return a.key != b.key ? a.key < b.key : a.distance < b.distance;
    });

    nowTouching.clear();
    triggerEvents.clear();
    contactEvents.clear();
    for (std::size_t i = 0; i < touches.size(); ++i) {
      const Touch& t = touches[i];
      if (i > 0 && touches[i - 1].key == t.key) continue;
      const bool was = std::binary_search(wasTouching.begin(), wasTouching.end(), t.key);
      // Entering needs a real touch; staying only needs Bullet to keep the pair's points,
      // which it does up to a few centimetres apart, so resting contacts do not flicker.
      if (!was && t.distance > kTouchDistance) continue;
      nowTouching.push_back(t.key);
      if (was) continue;
      const uint32_t sa = uint32_t(t.key >> 32);
      const uint32_t sb = uint32_t(t.key & 0xFFFFFFFFu);
      const Body& a = bodies[sa];
      const Body& b = bodies[sb];
      if (a.trigger || b.trigger) {
        if (a.trigger) triggerEvents.push_back({IdOf(sa), IdOf(sb)});
        if (b.trigger) triggerEvents.push_back({IdOf(sb), IdOf(sa)});
      } else {
        contactEvents.push_back(
            {IdOf(sa), IdOf(sb), ToGlm(t.point), glm::normalize(ToGlm(t.normal))});
      }
    }
    std::sort(triggerEvents.begin(), triggerEvents.end(),
              [](const TriggerEvent& x, const TriggerEvent& y) {
                return x.trigger != y.trigger ? x.trigger < y.trigger : x.other < y.other;
              });
    wasTouching.swap(nowTouching);
  }
};

PhysicsWorld::PhysicsWorld(const PhysicsSettings& settings)
    : impl_((UsePooledBulletMemory(), std::make_unique<Impl>(settings))) {}
PhysicsWorld::~PhysicsWorld() = default;
PhysicsWorld::PhysicsWorld(PhysicsWorld&&) noexcept = default;
PhysicsWorld& PhysicsWorld::operator=(PhysicsWorld&&) noexcept = default;

BodyId PhysicsWorld::CreateBody(const BodyDesc& desc) { return impl_->Create(desc); }
void PhysicsWorld::DestroyBody(BodyId body) { impl_->Destroy(body); }

bool PhysicsWorld::IsValid(BodyId id) const {
  if (id.index1 == 0 || id.index1 > impl_->bodies.size()) return false;
  const Body& b = impl_->bodies[id.index1 - 1];
  return b.alive && b.generation == id.generation;
}

std::size_t PhysicsWorld::BodyCount() const { return impl_->aliveCount; }

glm::vec3 PhysicsWorld::GetPosition(BodyId id) const {
  const Body* b = impl_->Find(id, "GetPosition");
  return b ? ToGlm(b->rigid->getWorldTransform().getOrigin()) : glm::vec3(0.0f);
}

glm::quat PhysicsWorld::GetRotation(BodyId id) const {
  const Body* b = impl_->Find(id, "GetRotation");
  return b ? ToGlm(b->rigid->getWorldTransform().getRotation())
           : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
}

void PhysicsWorld::SetPose(BodyId id, glm::vec3 position, glm::quat rotation) {
  Body* b = impl_->Find(id, "SetPose");
  if (!b) return;
  const std::optional<glm::quat> rot = CleanRotation(rotation);
  if (!IsFinite(position) || !rot) {
    LogError("physics: SetPose: position or rotation is not finite, position " + Vec(position));
    return;
  }
  btRigidBody& rb = *b->rigid;
  const btTransform pose(ToBt(*rot), ToBt(position));
  rb.setWorldTransform(pose);
  rb.setInterpolationWorldTransform(pose);
  b->hasMove = false;
  // Queries between steps must see the new place.
  if (b->enabled) impl_->world.updateSingleAabb(&rb);
}

glm::vec3 PhysicsWorld::GetLinearVelocity(BodyId id) const {
  const Body* b = impl_->Find(id, "GetLinearVelocity");
  return b ? ToGlm(b->rigid->getLinearVelocity()) : glm::vec3(0.0f);
}

void PhysicsWorld::SetLinearVelocity(BodyId id, glm::vec3 velocity) {
  Body* b = impl_->Find(id, "SetLinearVelocity");
  if (!b) return;
  if (!IsFinite(velocity)) {
    LogError("physics: SetLinearVelocity: velocity is not finite " + Vec(velocity));
    return;
  }
  if (b->type != BodyType::Dynamic) return;
  b->rigid->setLinearVelocity(ToBt(velocity) * b->rigid->getLinearFactor());
}

glm::vec3 PhysicsWorld::GetAngularVelocity(BodyId id) const {
  const Body* b = impl_->Find(id, "GetAngularVelocity");
  return b ? ToGlm(b->rigid->getAngularVelocity()) : glm::vec3(0.0f);
}

void PhysicsWorld::SetAngularVelocity(BodyId id, glm::vec3 velocity) {
  Body* b = impl_->Find(id, "SetAngularVelocity");
  if (!b) return;
  if (!IsFinite(velocity)) {
    LogError("physics: SetAngularVelocity: velocity is not finite " + Vec(velocity));
    return;
  }
  if (b->type != BodyType::Dynamic) return;
  b->rigid->setAngularVelocity(ToBt(velocity) * b->rigid->getAngularFactor());
}

void PhysicsWorld::MoveTo(BodyId id, glm::vec3 position, glm::quat rotation) {
  Body* b = impl_->Find(id, "MoveTo");
  if (!b) return;
  if (b->type == BodyType::Static) {
    LogError("physics: MoveTo: static bodies do not move; make the body kinematic");
    return;
  }
  const std::optional<glm::quat> rot = CleanRotation(rotation);
  if (!IsFinite(position) || !rot) {
    LogError("physics: MoveTo: position or rotation is not finite, position " + Vec(position));
    return;
  }
  if (!b->enabled) {
    SetPose(id, position, *rot);  // out of the world there is nothing to push
    return;
  }
  b->moveTarget = btTransform(ToBt(*rot), ToBt(position));
  if (!b->hasMove) impl_->movedSlots.push_back(id.index1 - 1);
  b->hasMove = true;
}

void PhysicsWorld::SetLinearFactor(BodyId id, glm::vec3 factor) {
  Body* b = impl_->Find(id, "SetLinearFactor");
  if (!b) return;
  if (!IsFinite(factor)) {
    LogError("physics: SetLinearFactor: factor is not finite " + Vec(factor));
    return;
  }
  b->rigid->setLinearFactor(ToBt(factor));
  b->rigid->setLinearVelocity(b->rigid->getLinearVelocity() * ToBt(factor));
}

void PhysicsWorld::SetAngularFactor(BodyId id, glm::vec3 factor) {
  Body* b = impl_->Find(id, "SetAngularFactor");
  if (!b) return;
  if (!IsFinite(factor)) {
    LogError("physics: SetAngularFactor: factor is not finite " + Vec(factor));
    return;
  }
  b->rigid->setAngularFactor(ToBt(factor));
  b->rigid->setAngularVelocity(b->rigid->getAngularVelocity() * ToBt(factor));
}

void PhysicsWorld::SetBodyType(BodyId id, BodyType type) {
  Body* b = impl_->Find(id, "SetBodyType");
  if (!b || b->type == type) return;
  if (b->type == BodyType::Static || type == BodyType::Static) {
    LogError("physics: SetBodyType: only dynamic <-> kinematic switches are supported; "
             "create a new body to change to or from static");
    return;
  }
  b->type = type;
  b->hasMove = false;
  if (b->enabled) impl_->world.removeRigidBody(b->rigid.get());
  impl_->ApplyMotionType(*b);
  if (b->enabled) impl_->AddToWorld(*b);
}

BodyType PhysicsWorld::GetBodyType(BodyId id) const {
  const Body* b = impl_->Find(id, "GetBodyType");
  return b ? b->type : BodyType::Static;
}

void PhysicsWorld::SetEnabled(BodyId id, bool enabled) {
  Body* b = impl_->Find(id, "SetEnabled");
  if (!b || b->enabled == enabled) return;
  b->enabled = enabled;
  b->hasMove = false;
  if (enabled) {
    b->rigid->setInterpolationWorldTransform(b->rigid->getWorldTransform());
    impl_->AddToWorld(*b);
  } else {
    impl_->world.removeRigidBody(b->rigid.get());
    impl_->ForgetTouches(id.index1 - 1);
  }
}

bool PhysicsWorld::IsEnabled(BodyId id) const {
  const Body* b = impl_->Find(id, "IsEnabled");
  return b && b->enabled;
}

void PhysicsWorld::SetLayer(BodyId id, uint32_t layer) {
  Body* b = impl_->Find(id, "SetLayer");
  if (!b) return;
  if (layer >= kLayerCount) {
    LogError(fmt::format("physics: SetLayer: layer {} is outside 0..31", layer));
    return;
  }
  if (b->layer == layer) return;
  b->layer = layer;
  impl_->Reinsert(*b);
}

uint32_t PhysicsWorld::GetLayer(BodyId id) const {
  const Body* b = impl_->Find(id, "GetLayer");
  return b ? b->layer : 0;
}

bool PhysicsWorld::IsTrigger(BodyId id) const {
  const Body* b = impl_->Find(id, "IsTrigger");
  return b && b->trigger;
}

void PhysicsWorld::SetUserData(BodyId id, uint64_t userData) {
  if (Body* b = impl_->Find(id, "SetUserData")) b->userData = userData;
}

uint64_t PhysicsWorld::GetUserData(BodyId id) const {
  const Body* b = impl_->Find(id, "GetUserData");
  return b ? b->userData : 0;
}

void PhysicsWorld::SetLayersCollide(uint32_t a, uint32_t b, bool collide) {
  if (a >= kLayerCount || b >= kLayerCount) {
    LogError(fmt::format("physics: SetLayersCollide: layers {} and {} must be in 0..31", a, b));
    return;
  }
  if (LayersCollide(a, b) == collide) return;
  auto& rows = impl_->collideRows;
  if (collide) {
    rows[a] |= LayerBit(b);
    rows[b] |= LayerBit(a);
  } else {
    rows[a] &= ~LayerBit(b);
    rows[b] &= ~LayerBit(a);
  }
  for (Body& body : impl_->bodies) {
    if (body.alive && (body.layer == a || body.layer == b)) impl_->Reinsert(body);
  }
}

bool PhysicsWorld::LayersCollide(uint32_t a, uint32_t b) const {
  if (a >= kLayerCount || b >= kLayerCount) return false;
  return (impl_->collideRows[a] & LayerBit(b)) != 0;
}

bool PhysicsWorld::SetLayerName(uint32_t layer, std::string_view name) {
  if (layer >= kLayerCount) {
    LogError(fmt::format("physics: SetLayerName: layer {} is outside 0..31", layer));
    return false;
  }
  if (name.empty()) {
    LogError("physics: SetLayerName: a layer name must not be empty");
    return false;
  }
  const std::optional<uint32_t> existing = LayerFromName(name);
  if (existing && *existing != layer) {
    LogError(fmt::format("physics: SetLayerName: \"{}\" already names layer {}", name, *existing));
    return false;
  }
  impl_->layerNames[layer] = std::string(name);
  return true;
}

std::string_view PhysicsWorld::LayerName(uint32_t layer) const {
  return layer < kLayerCount ? std::string_view(impl_->layerNames[layer]) : std::string_view();
}

std::optional<uint32_t> PhysicsWorld::LayerFromName(std::string_view name) const {
  for (uint32_t i = 0; i < kLayerCount; ++i) {
    if (!name.empty() && impl_->layerNames[i] == name) return i;
  }
  return std::nullopt;
}

void PhysicsWorld::SetGravity(glm::vec3 gravity) {
  if (!IsFinite(gravity)) {
    LogError("physics: SetGravity: gravity is not finite " + Vec(gravity));
    return;
  }
  impl_->world.setGravity(ToBt(gravity));
}

glm::vec3 PhysicsWorld::GetGravity() const { return ToGlm(impl_->world.getGravity()); }

void PhysicsWorld::Step(float seconds) {
  if (!IsFinite(seconds) || !(seconds > 0.0f)) {
    LogError(fmt::format("physics: Step: seconds must be > 0 and finite, got {}", seconds));
    return;
  }
  impl_->Step(seconds);
}

std::span<const TriggerEvent> PhysicsWorld::TriggerEnters() const { return impl_->triggerEvents; }
std::span<const ContactEvent> PhysicsWorld::ContactBegins() const { return impl_->contactEvents; }

void PhysicsWorld::OverlapSphere(glm::vec3 center, float radius, uint32_t mask,
                                 std::vector<BodyId>& out, QueryTriggers triggers) const {
  out.clear();
  if (!IsFinite(center) || !IsFinite(radius) || radius < 0.0f) {
    LogError(fmt::format("physics: OverlapSphere: needs a finite centre and radius >= 0, got "
                         "centre {} radius {}",
                         Vec(center), radius));
    return;
  }
  struct Collect : btBroadphaseAabbCallback {
    std::vector<uint32_t>* slots = nullptr;
    bool process(const btBroadphaseProxy* proxy) override {
      slots->push_back(uint32_t(static_cast<const btCollisionObject*>(proxy->m_clientObject)
                                    ->getUserIndex()));
      return true;
    }
  } collect;
  impl_->candidates.clear();
  collect.slots = &impl_->candidates;
  const btVector3 reach(radius, radius, radius);
  impl_->broadphase.aabbTest(ToBt(center) - reach, ToBt(center) + reach, collect);
  for (uint32_t slot : impl_->candidates) {
    const Body& b = impl_->bodies[slot];
    if ((mask & LayerBit(b.layer)) == 0) continue;
    if (b.trigger && triggers == QueryTriggers::Ignore) continue;
    const btTransform& pose = b.rigid->getWorldTransform();
    const glm::vec3 position = ToGlm(pose.getOrigin());
    const glm::quat rotation = ToGlm(pose.getRotation());
    for (const QueryShape& shape : b.queryShapes) {
      if (physics_detail::SphereTouches(center, radius, shape, position, rotation)) {
        out.push_back(impl_->IdOf(slot));
        break;
      }
    }
  }
  std::sort(out.begin(), out.end());
}

namespace {

// Checks a cast's inputs; returns the unit direction, or nothing (logged).
std::optional<glm::vec3> CastDirection(const char* what, glm::vec3 origin, glm::vec3 direction,
                                       float& maxDistance) {
  if (std::isinf(maxDistance) && maxDistance > 0.0f) maxDistance = kMaxCastDistance;
  const float len = glm::length(direction);
  if (!IsFinite(origin) || !IsFinite(direction) || !IsFinite(maxDistance) ||
      maxDistance < 0.0f || !(len > 1e-6f)) {
    LogError(fmt::format("physics: {}: needs a finite origin, a non-zero direction and "
                         "maxDistance >= 0, got origin {} direction {} maxDistance {}",
                         what, Vec(origin), Vec(direction), maxDistance));
    return std::nullopt;
  }
  return direction / len;
}

}  // namespace

std::optional<RayHit> PhysicsWorld::RayCast(glm::vec3 origin, glm::vec3 direction,
                                            float maxDistance, uint32_t mask,
                                            QueryTriggers triggers) const {
  const std::optional<glm::vec3> dir = CastDirection("RayCast", origin, direction, maxDistance);
  if (!dir || maxDistance == 0.0f) return std::nullopt;
  const btVector3 from = ToBt(origin);
  const btVector3 to = ToBt(origin + *dir * maxDistance);
  ClosestRay callback(QueryFilter{&impl_->bodies, mask, triggers}, from, to);
  impl_->world.rayTest(from, to, callback);
  if (!callback.hasHit()) return std::nullopt;
  RayHit hit;
  hit.body = impl_->IdOf(uint32_t(callback.m_collisionObject->getUserIndex()));
  hit.point = ToGlm(callback.m_hitPointWorld);
  hit.normal = glm::normalize(ToGlm(callback.m_hitNormalWorld));
  hit.distance = callback.m_closestHitFraction * maxDistance;
  return hit;
}

bool PhysicsWorld::LineCast(glm::vec3 from, glm::vec3 to, uint32_t mask,
                            QueryTriggers triggers) const {
  if (!IsFinite(from) || !IsFinite(to)) {
    LogError("physics: LineCast: ends must be finite, got " + Vec(from) + " to " + Vec(to));
    return false;
  }
  if (from == to) return false;
  AnyRay callback(QueryFilter{&impl_->bodies, mask, triggers});
  impl_->world.rayTest(ToBt(from), ToBt(to), callback);
  return callback.hasHit();
}

std::optional<RayHit> PhysicsWorld::SphereCast(glm::vec3 origin, float radius,
                                               glm::vec3 direction, float maxDistance,
                                               uint32_t mask, QueryTriggers triggers) const {
  if (!IsFinite(radius) || radius < 0.0f) {
    LogError(fmt::format("physics: SphereCast: radius must be >= 0, got {}", radius));
    return std::nullopt;
  }
  if (radius == 0.0f) return RayCast(origin, direction, maxDistance, mask, triggers);
  const std::optional<glm::vec3> dir =
      CastDirection("SphereCast", origin, direction, maxDistance);
  if (!dir || maxDistance == 0.0f) return std::nullopt;
  const btSphereShape sphere(radius);
  const btVector3 from = ToBt(origin);
  const btVector3 to = ToBt(origin + *dir * maxDistance);
  ClosestSweep callback(QueryFilter{&impl_->bodies, mask, triggers}, from, to);
  const btQuaternion identity(0, 0, 0, 1);
  impl_->world.convexSweepTest(&sphere, btTransform(identity, from), btTransform(identity, to),
                               callback);
  if (!callback.hasHit()) return std::nullopt;
  RayHit hit;
  hit.body = impl_->IdOf(uint32_t(callback.m_hitCollisionObject->getUserIndex()));
  hit.point = ToGlm(callback.m_hitPointWorld);
  hit.normal = glm::normalize(ToGlm(callback.m_hitNormalWorld));
  hit.distance = callback.m_closestHitFraction * maxDistance;
  return hit;
}

}  // namespace platform
