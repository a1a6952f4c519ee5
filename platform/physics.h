// Physics: rigid bodies, triggers, contacts and scene queries for one game world.
//
// A PhysicsWorld owns every body in it; the caller only holds BodyIds (index + generation,
// passed by value, 0 = none), so a destroyed body's id goes stale instead of dangling. The
// engine's physics components wrap one id each and map back through the body's user data.
// Units: world units (metres), seconds, kilograms; rotations are quaternions, angular
// velocity is radians per second. Coordinates are the game's (Y up) and are kept as given.
//
// Threading: main thread only. Call order per fixed tick: set poses / velocities / MoveTo,
// then Step(0.02f) once, then read TriggerEnters() and ContactBegins(), which stay valid
// until the next Step. Queries may be issued at any time and see the poses as they are.
//
// Bad input (degenerate shapes, NaN, stale ids, bad layers) logs an error through
// platform::LogError and returns an empty result or a null id; the world stays usable.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace platform {

// A body handle. `index1` is the slot + 1 (0 = none); `generation` tells reuses apart.
// Ordered by slot, which is the order every event list and query result uses.
struct BodyId {
  uint32_t index1 = 0;
  uint32_t generation = 0;

  constexpr bool IsNull() const { return index1 == 0; }
  friend constexpr bool operator==(BodyId, BodyId) = default;
  friend constexpr auto operator<=>(BodyId, BodyId) = default;
};

enum class BodyType : uint8_t {
  Static,     // never moves; walls and ground
  Dynamic,    // moved by velocity, gravity and contacts
  Kinematic,  // moved only by SetPose / MoveTo; pushes dynamic bodies, is never pushed
              // (though never into static ones: see Step)
};

enum class ShapeType : uint8_t { Box, Sphere, Capsule };

// One collision shape of a body, placed at `offset` / `rotation` in the body's frame.
struct ShapeDesc {
  ShapeType type = ShapeType::Box;
  glm::vec3 halfExtents{0.5f};  // Box: half size per axis, world units, each > 0.
  float radius = 0.5f;          // Sphere and Capsule: world units, > 0.
  float height = 2.0f;          // Capsule: full height along local Y, caps included, >= 2 * radius.
  glm::vec3 offset{0.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};

  static ShapeDesc Box(glm::vec3 halfExtents, glm::vec3 offset = glm::vec3(0.0f));
  static ShapeDesc Sphere(float radius, glm::vec3 offset = glm::vec3(0.0f));
  static ShapeDesc Capsule(float radius, float height, glm::vec3 offset = glm::vec3(0.0f));
};

inline constexpr uint32_t kLayerCount = 32;
inline constexpr uint32_t kDefaultLayer = 0;  // named "Default"
inline constexpr uint32_t kPlayerLayer = 8;   // named "Player"
inline constexpr uint32_t kAllLayers = 0xFFFFFFFFu;
// The query mask bit of one layer (0..31).
constexpr uint32_t LayerBit(uint32_t layer) { return layer < kLayerCount ? (1u << layer) : 0u; }

struct BodyDesc {
  BodyType type = BodyType::Static;
  std::vector<ShapeDesc> shapes;  // at least one
  glm::vec3 position{0.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  float mass = 1.0f;  // kg, > 0; used by dynamic bodies only
  uint32_t layer = kDefaultLayer;  // 0..31
  // Triggers report TriggerEnters and never push or get pushed.
  bool trigger = false;
  // A disabled body is out of the world: no contacts, no trigger reports, no query hits.
  bool enabled = true;
  uint64_t userData = 0;
  // Per-axis factors on linear / angular motion. (1,0,1) keeps a body on its ground plane,
  // angular (0,1,0) keeps it upright (yaw only).
  glm::vec3 linearFactor{1.0f};
  glm::vec3 angularFactor{1.0f};
  // A solid dynamic body whose linear factor removes vertical motion has no weight on its
  // ground, so the solver gives it no ground friction: Step slows what it keeps of its own
  // velocity by friction x gravity instead, so a push dies out as on real ground.
  float friction = 0.5f;
  float restitution = 0.0f;
  float linearDamping = 0.0f;   // fraction of velocity lost per second, 0..1
  float angularDamping = 0.0f;  // fraction of angular velocity lost per second, 0..1
  // Swept collision for small fast solid bodies so they cannot tunnel through thin walls.
  // Costs a sweep per step and body; triggers ignore it.
  bool continuous = false;
  // The fastest a dynamic body moves, world units per second; 0 = no limit. Contacts that
  // would push it faster (a deep overlap, a teleported kinematic body) are cut to this
  // speed before the step moves it. A MoveTo faster than this still arrives.
  float maxSpeed = 0.0f;
};

// Emitted once when `other` starts overlapping `trigger`; again only after the two were
// apart for at least one step. A pair of two triggers gives one event per trigger.
struct TriggerEvent {
  BodyId trigger;
  BodyId other;
};

// Emitted once when two solid bodies start touching, at least one of them dynamic (two that
// are each static or kinematic never push each other, and are not paired).
// `a` < `b`; `normal` is a unit vector pointing from `b` towards `a`; `point` lies between
// the two surfaces at the deepest contact.
struct ContactEvent {
  BodyId a;
  BodyId b;
  glm::vec3 point{0.0f};
  glm::vec3 normal{0.0f};
};

struct RayHit {
  BodyId body;
  glm::vec3 point{0.0f};   // on the hit surface (SphereCast: the sphere's contact point)
  glm::vec3 normal{0.0f};  // unit surface normal of the hit body, facing the caster
  float distance = 0.0f;   // along the direction from the origin, world units
};

// Whether a query sees trigger bodies. Defaults: overlaps include triggers, casts don't.
enum class QueryTriggers : uint8_t { Ignore, Include };

struct PhysicsSettings {
  glm::vec3 gravity{0.0f, -9.81f, 0.0f};  // world units per second squared
  // Contact solver passes per step: more is stiffer stacking and costs linearly (the
  // solver is about a quarter of a battle step). Pushing tanks needs no more than 5.
  int solverIterations = 5;
};

class PhysicsWorld {
 public:
  explicit PhysicsWorld(const PhysicsSettings& settings = {});
  ~PhysicsWorld();
  PhysicsWorld(const PhysicsWorld&) = delete;
  PhysicsWorld& operator=(const PhysicsWorld&) = delete;
  PhysicsWorld(PhysicsWorld&&) noexcept;
  PhysicsWorld& operator=(PhysicsWorld&&) noexcept;

  // --- Bodies --------------------------------------------------------------------------
  // Returns a null id (and logs why) for bad shapes, NaN poses, a bad layer or mass.
  BodyId CreateBody(const BodyDesc& desc);
  void DestroyBody(BodyId body);
  bool IsValid(BodyId body) const;
  std::size_t BodyCount() const;

  glm::vec3 GetPosition(BodyId body) const;
  glm::quat GetRotation(BodyId body) const;
  // Teleports: no velocity is derived from the jump, contacts are found at the new place.
  void SetPose(BodyId body, glm::vec3 position, glm::quat rotation);

  // Velocities are scaled by the body's linear / angular factors. Kinematic bodies ignore
  // set velocities: their velocity is what their last MoveTo implied.
  glm::vec3 GetLinearVelocity(BodyId body) const;
  void SetLinearVelocity(BodyId body, glm::vec3 velocity);
  glm::vec3 GetAngularVelocity(BodyId body) const;  // radians per second
  void SetAngularVelocity(BodyId body, glm::vec3 velocity);

  // Drives a kinematic or dynamic body to this pose during the next Step. A kinematic body
  // arrives exactly and pushes what is in the way; a dynamic one moves with the velocity
  // that reaches the target in one step, so walls and other bodies stop it short. Its own
  // velocity is put back after the step, so a move leaves no momentum behind. The last
  // call before a Step wins. Static bodies refuse (logged).
  void MoveTo(BodyId body, glm::vec3 position, glm::quat rotation);

  void SetLinearFactor(BodyId body, glm::vec3 factor);
  void SetAngularFactor(BodyId body, glm::vec3 factor);

  // Dynamic <-> kinematic at run time; the body keeps its pose and comes to rest.
  // Static bodies cannot change type (logged).
  void SetBodyType(BodyId body, BodyType type);
  BodyType GetBodyType(BodyId body) const;

  // Disabling takes the body out of the world at once; enabling puts it back at its pose.
  void SetEnabled(BodyId body, bool enabled);
  bool IsEnabled(BodyId body) const;

  void SetLayer(BodyId body, uint32_t layer);
  uint32_t GetLayer(BodyId body) const;
  bool IsTrigger(BodyId body) const;
  void SetUserData(BodyId body, uint64_t userData);
  uint64_t GetUserData(BodyId body) const;  // 0 for a stale id

  // --- Layers --------------------------------------------------------------------------
  // Which layer pairs collide (contacts and trigger reports); all pairs do by default.
  // Re-filters every body's pairs: meant for set-up, costs a broadphase refresh.
  void SetLayersCollide(uint32_t a, uint32_t b, bool collide);
  bool LayersCollide(uint32_t a, uint32_t b) const;
  // Names: "Default" = 0 and "Player" = 8 exist; a name is unique and non-empty.
  bool SetLayerName(uint32_t layer, std::string_view name);
  std::string_view LayerName(uint32_t layer) const;  // empty when unnamed
  std::optional<uint32_t> LayerFromName(std::string_view name) const;

  void SetGravity(glm::vec3 gravity);
  glm::vec3 GetGravity() const;

  // --- Simulation ----------------------------------------------------------------------
  // Advances exactly one step of `seconds` (> 0, the engine uses 0.02) and refreshes the
  // event lists. Nothing is allocated after the first steps at a given body count.
  // Static bodies win over every push: a solid dynamic body that ends the step sunk into one
  // (a kinematic body shoved it there, or it was squeezed between bodies) is moved back out
  // along the contact, within its linear factor, and loses its spin and the part of its
  // velocity that heads into the static body.
  void Step(float seconds);

  // Sorted by (trigger, other). Valid until the next Step.
  std::span<const TriggerEvent> TriggerEnters() const;
  // Sorted by (a, b). Valid until the next Step.
  std::span<const ContactEvent> ContactBegins() const;

  // --- Queries -------------------------------------------------------------------------
  // `mask` has bit i set to see layer i. Disabled bodies are never seen.
  // Bodies whose shapes touch the sphere, sorted by id, written into `out` (cleared
  // first; reuse it to avoid allocations). `radius` in world units, >= 0.
  void OverlapSphere(glm::vec3 center, float radius, uint32_t mask, std::vector<BodyId>& out,
                     QueryTriggers triggers = QueryTriggers::Include) const;
  // Sweeps a sphere along `direction` (normalized here) up to `maxDistance`; the first
  // body hit. Bodies already overlapping the sphere at `origin` may be hit at distance 0.
  std::optional<RayHit> SphereCast(glm::vec3 origin, float radius, glm::vec3 direction,
                                   float maxDistance, uint32_t mask,
                                   QueryTriggers triggers = QueryTriggers::Ignore) const;
  // True when the segment hits anything. A segment starting inside a body does not see it.
  bool LineCast(glm::vec3 from, glm::vec3 to, uint32_t mask,
                QueryTriggers triggers = QueryTriggers::Ignore) const;
  // The first body along the ray; one the ray starts inside is not seen. An infinite
  // `maxDistance` means 100000 units.
  std::optional<RayHit> RayCast(glm::vec3 origin, glm::vec3 direction, float maxDistance,
                                uint32_t mask,
                                QueryTriggers triggers = QueryTriggers::Ignore) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform

// The World's physics system and the components game code uses (rigid bodies, colliders):
// game code includes this header only.
#include "platform/physics/colliders.h"
#include "platform/physics/physics_system.h"
