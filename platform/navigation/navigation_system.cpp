#include "platform/navigation/navigation_system.h"

#include <algorithm>

#include "platform/navigation/nav_components.h"

namespace platform {
namespace {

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
    if (!a->updatePosition) {
      a->syncedPosition_ = p;
    } else if (!PositionsEqual(p, a->syncedPosition_)) {
      navigation_.Warp(id, p);  // off the mesh it is logged and the object goes back
    }
  }
  const double seconds = world_.deltaTime();
  if (seconds > 0.0) navigation_.Update(static_cast<float>(seconds));
  for (NavMeshAgent* a : agents_) {
    if (!a->agent_.IsNull()) WritePose(*a);
  }
}

}  // namespace platform
