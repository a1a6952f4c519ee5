// NavigationSystem: the NavigationWorld of one engine World, moved by its frame loop.
//
// Created on first use by NavigationSystem::Of(world) and owned by the World. The mesh is
// built by the world's NavMeshSurface through Build; NavMeshAgent components register here
// while they are enabled and active, and the system keeps their crowd agents.
//
// The crowd moves once per frame, at the start of the frame (OnFrameStart) by the frame's
// game time: agents glide with the rendered frame rather than in 0.02 s physics jumps, and
// every component of the frame (Update, LateUpdate cameras, the network send at the frame's
// end) sees where the agents are now. A destination set during a frame is acted on from the
// next frame. Before the move, objects that code has moved take their agents along (warp)
// and changed agent settings are applied; after it, each agent's position and heading are
// written to its object (per its updatePosition / updateRotation flags). A frame of zero
// game time (paused) moves nothing.
//
// With physics: an agent whose object has a dynamic Rigidbody drives that body instead of
// placing the object: each frame its motion is queued as a MovePosition / MoveRotation, so
// walls and other bodies stop or push it as they do any dynamic body, and once the physics
// has run the move the agent follows the body to where it really went (over the mesh, or
// by a warp when code placed the body far away). A kinematic Rigidbody is placed with the
// object and pushes what is in its way with no limit. With updatePosition off nothing is
// moved: read velocity() and nextPosition().
// Main thread only.
#pragma once

#include <optional>
#include <vector>

#include "platform/engine.h"
#include "platform/navigation.h"

namespace platform {

class NavMeshAgent;
class Rigidbody;

class NavigationSystem : public WorldSystem {
 public:
  static NavigationSystem& Of(World& world);
  explicit NavigationSystem(World& world);

  // The nearest mesh point within `maxDistance` of `point`, or none (also when the world has
  // no mesh or no navigation at all; asking creates nothing).
  static std::optional<Vec3> SamplePosition(World& world, const Vec3& point, float maxDistance);

  // Replaces the mesh. Agents on the old mesh move to the new one (or leave it, logged, when
  // it has no place for them); agents waiting off the mesh are placed at their objects.
  // False (logged) on failure, leaving no mesh.
  bool Build(const NavGeometry& geometry, const NavMeshSettings& settings);
  // Drops the mesh without a word; every agent waits off the mesh for the next build.
  void Clear();
  bool HasMesh() const { return navigation_.HasMesh(); }

  // For queries and tools. Build the mesh through Build / NavMeshSurface, not here, so the
  // components keep their agents; agents added here directly are not moved to objects.
  NavigationWorld& navigation() { return navigation_; }
  const NavigationWorld& navigation() const { return navigation_; }

  void OnFrameStart() override;

 private:
  friend class NavMeshAgent;
  void Register(NavMeshAgent& agent);
  void Unregister(NavMeshAgent& agent);
  // The agent's crowd id when it is on the mesh; clears an id gone stale.
  AgentId Live(NavMeshAgent& agent);
  // Adds a crowd agent at `position`; false (logged) off the mesh.
  bool Place(NavMeshAgent& agent, const Vec3& position);
  void WritePose(NavMeshAgent& agent);
  // Brings the agent to where its driven body ended the last physics step.
  void Follow(AgentId id, const Vec3& body);
  // Queues this frame's agent motion on the driven body.
  void Drive(NavMeshAgent& agent, Rigidbody& body);

  World& world_;
  NavigationWorld navigation_;
  std::vector<NavMeshAgent*> agents_;  // registered, in the order they were enabled
  std::vector<NavMeshAgent*> scratch_;
};

}  // namespace platform
