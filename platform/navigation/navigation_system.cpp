#include "platform/navigation/navigation_system.h"

#include <algorithm>
#include <cmath>

#include "platform/navigation/nav_components.h"
#include "platform/physics/colliders.h"

namespace platform {
namespace {

// A body that ended a step farther than this (ground plane, world units) from its agent
// takes the agent along; a centimetre off matters to nobody and spares the mesh walk that
// every brush with another body would otherwise cost.
constexpr float kFollowTolerance = 1e-2f;
// Farther than this the body was placed, not pushed: the agent jumps there (a warp) instead
// of sliding over the mesh.
constexpr float kFollowReach = 2.f;

float PlanarDistance(const Vec3& a, const Vec3& b) { return glm::length(Vec2(a.x - b.x, a.z - b.z)); }

// The dynamic body an agent drives instead of placing its object, if it has one in the world.
Rigidbody* DrivenBody(const NavMeshAgent& agent) {
  if (!agent.updatePosition) return nullptr;
  const Collider* c = agent.object().GetComponent<Collider>();
  if (!c || c->body().IsNull() || !c->IsActiveAndEnabled()) return nullptr;
  Rigidbody* rb = c->attachedRigidbody();
  return rb && !rb->isKinematic ? rb : nullptr;
}

bool SameMotion(const AgentDesc& a, const AgentDesc& b) {
  return a.speed == b.speed && a.acceleration == b.acceleration && a.turnSpeed == b.turnSpeed &&
         a.stoppingDistance == b.stoppingDistance && a.radius == b.radius && a.height == b.height;
}

}  // namespace

NavigationSystem& NavigationSystem::Of(World& world) {
  if (NavigationSystem* existing = world.Instance<NavigationSystem>()) return *existing;
  auto system = std::make_unique<NavigationSystem>(world);
  NavigationSystem* raw = system.get();
  world.OwnSystem(std::move(system));
  world.ClaimInstance(raw, InstancePolicy::FirstWins);
  return *raw;
}

NavigationSystem::NavigationSystem(World& world) : world_(world) {}

std::optional<Vec3> NavigationSystem::SamplePosition(World& world, const Vec3& point,
                                                     float maxDistance) {
  const NavigationSystem* system = world.Instance<NavigationSystem>();
  if (!system || !system->HasMesh()) return std::nullopt;
  return system->navigation_.FindNearest(point, maxDistance);
}

bool NavigationSystem::Build(const NavGeometry& geometry, const NavMeshSettings& settings) {
  // Agents on the old mesh are carried over by the build itself; the others get a place
  // afterwards, once there is a mesh.
  scratch_.clear();
  for (NavMeshAgent* a : agents_) {
    if (Live(*a).IsNull()) scratch_.push_back(a);
  }
  const bool built = navigation_.Build(geometry, settings);
  for (NavMeshAgent* a : agents_) Live(*a);  // forget agents the build removed (it logged them)
  if (built) {
    for (NavMeshAgent* a : scratch_) Place(*a, a->object().position());
  }
  scratch_.clear();
  return built;
}

void NavigationSystem::Clear() {
  navigation_ = NavigationWorld(navigation_.Settings());
  for (NavMeshAgent* a : agents_) a->agent_ = {};
}

void NavigationSystem::Register(NavMeshAgent& agent) {
  if (std::find(agents_.begin(), agents_.end(), &agent) != agents_.end()) return;
  agents_.push_back(&agent);
  agent.agent_ = {};
  agent.syncedPosition_ = agent.object().position();
  if (navigation_.HasMesh()) Place(agent, agent.object().position());
}

void NavigationSystem::Unregister(NavMeshAgent& agent) {
  const AgentId id = Live(agent);
  if (!id.IsNull()) navigation_.RemoveAgent(id);
  agent.agent_ = {};
  auto it = std::find(agents_.begin(), agents_.end(), &agent);
  if (it != agents_.end()) agents_.erase(it);
}

AgentId NavigationSystem::Live(NavMeshAgent& agent) {
  if (!agent.agent_.IsNull() && !navigation_.IsValid(agent.agent_)) agent.agent_ = {};
  return agent.agent_;
}

bool NavigationSystem::Place(NavMeshAgent& agent, const Vec3& position) {
  Object& o = agent.object();
  if (!navigation_.HasMesh()) {
    LogError("NavMeshAgent on '" + o.name() +
             "' cannot be placed: the world has no navigation mesh yet.");
    return false;
  }
  AgentDesc desc = agent.Desc();
  desc.yawDegrees = YawOf(o.rotation());
  agent.appliedDesc_ = desc;
  const AgentId id = navigation_.AddAgent(position, desc);
  if (id.IsNull()) {
    LogError("NavMeshAgent on '" + o.name() +
             "' is not on the navigation mesh; it waits for a Warp or the next build.");
    return false;
  }
  agent.agent_ = id;
  if (agent.stopped_) navigation_.SetStopped(id, true);
  if (agent.hasDestination_ && !navigation_.SetDestination(id, agent.destination_)) {
    agent.hasDestination_ = false;  // logged: the destination is off this mesh
  }
  WritePose(agent);
  return true;
}

void NavigationSystem::WritePose(NavMeshAgent& agent) {
  Object& o = agent.object();
  if (agent.updatePosition) o.SetPosition(navigation_.AgentPosition(agent.agent_));
  if (agent.updateRotation) o.SetRotation(Euler(0.f, navigation_.AgentYawDegrees(agent.agent_), 0.f));
  // Read back what the object holds, so the round trip through its parent is not a move.
  agent.syncedPosition_ = o.position();
}

void NavigationSystem::OnFrameStart() {
  if (agents_.empty() || !navigation_.HasMesh()) return;
  for (NavMeshAgent* a : agents_) {
    const AgentId id = Live(*a);
    if (id.IsNull()) continue;
    const AgentDesc desc = a->Desc();
    if (!SameMotion(desc, a->appliedDesc_)) {
      // Remembered even when refused (logged), so a bad value is reported once.
      a->appliedDesc_ = desc;
      navigation_.SetAgentDesc(id, desc);
    }
    const Vec3 p = a->object().position();
    Rigidbody* rb = DrivenBody(*a);
    a->drivenBody_ = rb;
    if (!a->updatePosition) {
      a->syncedPosition_ = p;
    } else if (rb) {
      // Once the physics has run the last drive, the agent goes where the body ended up:
      // walls and tanks may have held it back, others may have pushed it.
      if (!rb->movePending()) Follow(id, p);
      a->syncedPosition_ = p;
    } else if (!PositionsEqual(p, a->syncedPosition_)) {
      navigation_.Warp(id, p);  // off the mesh it is logged and the object goes back
    }
    a->driveFrom_ = navigation_.AgentPosition(id);
  }
  const double seconds = world_.deltaTime();
  if (seconds > 0.0) navigation_.Update(static_cast<float>(seconds));
  for (NavMeshAgent* a : agents_) {
    if (a->agent_.IsNull()) continue;
    if (a->drivenBody_) {
      Drive(*a, *a->drivenBody_);
    } else {
      WritePose(*a);
    }
    a->drivenBody_ = nullptr;  // looked up afresh each frame: components can go
  }
}

void NavigationSystem::Follow(AgentId id, const Vec3& body) {
  const float off = PlanarDistance(body, navigation_.AgentPosition(id));
  if (off <= kFollowTolerance) return;
  if (off > kFollowReach) {
    navigation_.Warp(id, body);
  } else {
    navigation_.Nudge(id, body);
  }
}

void NavigationSystem::Drive(NavMeshAgent& agent, Rigidbody& rb) {
  Object& o = agent.object();
  // The body moves in its ground plane by what the agent moved; its height is the physics'.
  const Vec3 step = navigation_.AgentPosition(agent.agent_) - agent.driveFrom_;
  if (step.x != 0.f || step.z != 0.f) rb.MovePosition(o.position() + Vec3(step.x, 0.f, step.z));
  if (agent.updateRotation) {
    const float yaw = navigation_.AgentYawDegrees(agent.agent_);
    if (std::abs(std::remainder(yaw - YawOf(o.rotation()), 360.f)) > 1e-3f) {
      rb.MoveRotation(Euler(0.f, yaw, 0.f));
    }
  }
}

}  // namespace platform
