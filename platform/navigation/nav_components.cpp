/*
 * Turns component fields and scene colliders into calls on the world's NavigationSystem. The
 * surface claims the world in OnEnable, and Start (or a later OnEnable) runs Rebuild, which sorts
 * static boxes into ground and obstacles and passes them on as one NavGeometry. Agents register
 * with the system while enabled and reach the crowd through the id it gives them. They keep their
 * destination and stop flag themselves, so requests made before that id exists are remembered.
 */
#include "platform/navigation/nav_components.h"

#include <fmt/format.h>

#include <vector>

#include "platform/navigation/navigation_system.h"
#include "platform/physics/colliders.h"

namespace platform {

// --- NavMeshSurface

NavMeshSettings NavMeshSurface::settings() const {
  // Copied field by field, so a setting added to NavMeshSettings keeps its default here until it
  // gets a line of its own.
  NavMeshSettings s;
  s.cellSize = cellSize;
  s.cellHeight = cellHeight;
  s.agentHeight = agentHeight;
  s.agentRadius = agentRadius;
  s.agentMaxClimb = agentMaxClimb;
  s.agentMaxSlope = agentMaxSlope;
  s.regionMinSize = regionMinSize;
  s.regionMergeSize = regionMergeSize;
  s.edgeMaxLength = edgeMaxLength;
  s.edgeMaxError = edgeMaxError;
  s.vertsPerPoly = vertsPerPoly;
  s.detailSampleDistance = detailSampleDistance;
  s.detailSampleMaxError = detailSampleMaxError;
  s.maxAgents = maxAgents;
  s.maxAgentRadius = maxAgentRadius;
  return s;
}

// Example: with walkableLayers 0 and "Ground" on layer 8 the mask is 0x100; without a layer of
// that name it is layer 0's bit, 0x1.
uint32_t NavMeshSurface::walkableMask() const {
  if (walkableLayers != 0) return static_cast<uint32_t>(walkableLayers);
  const int ground = world().content().LayerByName("Ground");
  return LayerBit(ground >= 0 ? static_cast<uint32_t>(ground) : kDefaultLayer);
}

void NavMeshSurface::OnEnable() {
  holdsWorld_ = world().ClaimInstance(this, InstancePolicy::FirstWins);
  if (!holdsWorld_) {
    const NavMeshSurface* other = world().Instance<NavMeshSurface>();
    LogWarning("NavMeshSurface on '" + object().name() + "' stays idle: the one on '" +
               other->object().name() + "' already builds this world's navigation mesh.");
    return;
  }
  // The first build waits for Start, when the rest of the scene is in place.
  if (started()) Rebuild();
}

void NavMeshSurface::Start() {
  if (holdsWorld_) Rebuild();
}

void NavMeshSurface::OnDisable() {
  // An idle second surface must leave here, or disabling it would clear the mesh that the active
  // surface built.
  if (!holdsWorld_) return;
  holdsWorld_ = false;
  world().ReleaseInstance(this);
  if (NavigationSystem* system = world().Instance<NavigationSystem>()) system->Clear();
}

bool NavMeshSurface::Rebuild() {
  if (!holdsWorld_ || !IsActiveAndEnabled()) {
    LogError("NavMeshSurface on '" + object().name() +
             "' cannot build: it is not enabled and active, or another surface builds the mesh.");
    return false;
  }
  const uint32_t walkable = walkableMask();
  // Walkable layers are taken out so that no layer is in both masks. With obstacleLayers -1 and
  // walkable 0x100 this leaves 0xfffffeff.
  const uint32_t obstacles = static_cast<uint32_t>(obstacleLayers) & ~walkable;
  const int scene = object().scene();

  NavGeometry geometry;
  int groundBoxes = 0;
  int obstacleBoxes = 0;
  std::vector<BoxCollider*> boxes;
  world().FindComponents(boxes);
  for (BoxCollider* box : boxes) {
    if (!box->IsActiveAndEnabled() || box->isTrigger) continue;
    const Object& o = box->object();
    // Other scenes may be loaded in the same world; only boxes of the surface's own scene count.
    if (o.scene() != scene) continue;
    const Rigidbody* body = o.GetComponent<Rigidbody>();
    if (body && body->IsActiveAndEnabled()) continue;  // moves: not level geometry
    const uint32_t bit = LayerBit(static_cast<uint32_t>(o.layer()));
    const bool ground = (walkable & bit) != 0;
    if (!ground && (obstacles & bit) == 0) continue;
    // The same placement the collider's body gets: the centre offset scales and turns with
    // the object.
    const Vec3 scale = o.lossyScale();
    const Quat rotation = o.rotation();
    const Vec3 center = o.position() + rotation * (box->center * scale);
    // A mirrored object has a negative scale, and AddBox rejects half extents that are not above
    // zero, hence the abs: size 4 at scale -1 gives 2.
    geometry.AddBox(center, glm::abs(box->size * scale) * 0.5f, rotation, !ground);
    ++(ground ? groundBoxes : obstacleBoxes);
  }

  NavigationSystem& system = NavigationSystem::Of(world());
  // Obstacles alone give nothing to walk on. The old mesh is cleared too, so agents do not go on
  // using one that no longer matches the level.
  if (groundBoxes == 0) {
    LogError(fmt::format("NavMeshSurface on '{}': its scene has no static box collider on the "
                         "walkable layers (mask {:#x}); the world has no navigation mesh.",
                         object().name(), walkable));
    system.Clear();
    return false;
  }
  if (!system.Build(geometry, settings())) {
    LogError(fmt::format("NavMeshSurface on '{}': the navigation mesh could not be built from {} "
                         "ground and {} obstacle boxes; the world has no navigation mesh.",
                         object().name(), groundBoxes, obstacleBoxes));
    return false;
  }
  return true;
}

// --- NavMeshAgent

AgentDesc NavMeshAgent::Desc() const {
  // The yaw keeps its default of 0 here, as the component has no field for an initial heading.
  AgentDesc d;
  d.speed = speed;
  d.acceleration = acceleration;
  d.turnSpeed = angularSpeed;
  d.stoppingDistance = stoppingDistance;
  d.radius = radius;
  d.height = height;
  return d;
}

// Can be null, so callers check it; OnEnable goes through NavigationSystem::Of instead, which
// returns a reference.
NavigationSystem* NavMeshAgent::System() const { return world().Instance<NavigationSystem>(); }

void NavMeshAgent::OnEnable() { NavigationSystem::Of(world()).Register(*this); }

void NavMeshAgent::OnDisable() {
  if (NavigationSystem* system = System()) system->Unregister(*this);
  // Only the flag is reset: destination_ keeps its old value, so it means something only while
  // hasDestination() is true. stopped_ is left as it is.
  hasDestination_ = false;
}

bool NavMeshAgent::SetDestination(const Vec3& target) {
  NavigationSystem* system = System();
  if (!system || !IsActiveAndEnabled()) {
    LogError("NavMeshAgent on '" + object().name() +
             "': SetDestination needs an enabled agent on an active object.");
    return false;
  }
  const AgentId id = system->Live(*this);
  // Not on a mesh yet: the target is stored unchecked for later, and the false here means "not
  // requested yet" rather than "refused".
  if (id.IsNull()) {
    destination_ = target;
    hasDestination_ = true;
    return false;
  }
  // The crowd is asked before the fields change, so a refused target leaves the previous
  // destination in place.
  if (!system->navigation().SetDestination(id, target)) return false;
  destination_ = target;
  hasDestination_ = true;
  return true;
}

void NavMeshAgent::SetStopped(bool stopped) {
  // Stored first and unconditionally, so the flag also holds for an agent that is disabled or has
  // no live id yet.
  stopped_ = stopped;
  if (NavigationSystem* system = System()) {
    const AgentId id = system->Live(*this);
    if (!id.IsNull()) system->navigation().SetStopped(id, stopped);
  }
}

bool NavMeshAgent::Warp(const Vec3& position) {
  NavigationSystem* system = System();
  if (!system || !IsActiveAndEnabled()) {
    LogError("NavMeshAgent on '" + object().name() +
             "': Warp needs an enabled agent on an active object.");
    return false;
  }
  const AgentId id = system->Live(*this);
  if (id.IsNull()) return system->Place(*this, position);
  if (!system->navigation().Warp(id, position)) return false;
  // Updates the object straight away instead of leaving it at the old spot until the system's next
  // move.
  system->WritePose(*this);
  return true;
}

bool NavMeshAgent::HasArrived() const {
  const NavigationSystem* system = System();
  // Ids carry a generation, so IsValid turns down one whose agent is gone before the crowd is
  // asked about it.
  return system && system->navigation().IsValid(agent_) && system->navigation().HasArrived(agent_);
}

bool NavMeshAgent::isOnNavMesh() const {
  const NavigationSystem* system = System();
  return system && system->navigation().IsValid(agent_);
}

Vec3 NavMeshAgent::velocity() const {
  // System() is dereferenced unchecked because isOnNavMesh() has just found it non-null;
  // nextPosition() relies on the same order.
  return isOnNavMesh() ? System()->navigation().AgentVelocity(agent_) : Vec3(0.f);
}

Vec3 NavMeshAgent::nextPosition() const {
  return isOnNavMesh() ? System()->navigation().AgentPosition(agent_) : object().position();
}

void RegisterNavigationComponents() {
  RegisterComponent<NavMeshSurface>();
  RegisterComponent<NavMeshAgent>();
}

}  // namespace platform
