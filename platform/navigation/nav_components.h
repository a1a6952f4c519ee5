// Navigation components: the surface that builds a World's navigation mesh from the static
// box colliders of its scene, and the agents that path-find and steer across it.
//
// NavMeshSurface: one per World builds the mesh (see NavigationSystem). When it starts (the
// scene it belongs to is fully built by then) it collects the box colliders of its scene that
// are static (no active Rigidbody on the object), active and enabled and not triggers; boxes
// on the walkable layers are ground, walkable on top; boxes on the obstacle layers block and
// cut their footprint plus the agent radius out of the mesh; boxes on neither are ignored.
// A failed build logs why and leaves the world without a mesh: agents wait off the mesh and
// queries find nothing until a build succeeds. Disabling the surface, or unloading its scene,
// drops the mesh; enabling it again rebuilds. Call Rebuild() after moving level geometry.
//
// NavMeshAgent: while enabled on an object active in the scene it owns one crowd agent. The
// agent is placed at the object's position as soon as there is a mesh (agents enabled before
// the surface's first build are placed by that build). Once per frame the system moves the
// crowd and writes each agent's position and heading (rotation Euler(0, yaw, 0)) to its
// object, or drives the object's dynamic body there (see NavigationSystem). Disabling the
// component or deactivating the object removes the agent and forgets its destination;
// enabling again places a new one at the object's position, at rest.
// Changing speed, acceleration, angularSpeed, stoppingDistance, radius or height takes
// effect on the next frame.
// Main thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/engine.h"
#include "platform/navigation.h"

namespace platform {

class NavigationSystem;
class Rigidbody;

class NavMeshSurface : public Component {
 public:
  static constexpr std::string_view kTypeName = "NavMeshSurface";

  // Mesh build parameters; the meaning and defaults of NavMeshSettings.
  float cellSize = NavMeshSettings{}.cellSize;
  float cellHeight = NavMeshSettings{}.cellHeight;
  float agentHeight = NavMeshSettings{}.agentHeight;
  float agentRadius = NavMeshSettings{}.agentRadius;
  float agentMaxClimb = NavMeshSettings{}.agentMaxClimb;
  float agentMaxSlope = NavMeshSettings{}.agentMaxSlope;
  float regionMinSize = NavMeshSettings{}.regionMinSize;
  float regionMergeSize = NavMeshSettings{}.regionMergeSize;
  float edgeMaxLength = NavMeshSettings{}.edgeMaxLength;
  float edgeMaxError = NavMeshSettings{}.edgeMaxError;
  int32_t vertsPerPoly = NavMeshSettings{}.vertsPerPoly;
  float detailSampleDistance = NavMeshSettings{}.detailSampleDistance;
  float detailSampleMaxError = NavMeshSettings{}.detailSampleMaxError;
  int32_t maxAgents = NavMeshSettings{}.maxAgents;
  float maxAgentRadius = NavMeshSettings{}.maxAgentRadius;

  // Layer masks (bit i = layer i). walkableLayers 0 means "the default": the layer the
  // content names "Ground", or the Default layer (0) when it names none. A mask with no
  // layer would never build, so 0 is free to mean that. obstacleLayers defaults to every
  // layer; walkable layers take precedence over it.
  int32_t walkableLayers = 0;
  int32_t obstacleLayers = -1;

  template <class B>
  static void Describe(B& t) {
    t.Field("cellSize", &NavMeshSurface::cellSize)
        .Field("cellHeight", &NavMeshSurface::cellHeight)
        .Field("agentHeight", &NavMeshSurface::agentHeight)
        .Field("agentRadius", &NavMeshSurface::agentRadius)
        .Field("agentMaxClimb", &NavMeshSurface::agentMaxClimb)
        .Field("agentMaxSlope", &NavMeshSurface::agentMaxSlope)
        .Field("regionMinSize", &NavMeshSurface::regionMinSize)
        .Field("regionMergeSize", &NavMeshSurface::regionMergeSize)
        .Field("edgeMaxLength", &NavMeshSurface::edgeMaxLength)
        .Field("edgeMaxError", &NavMeshSurface::edgeMaxError)
        .Field("vertsPerPoly", &NavMeshSurface::vertsPerPoly)
        .Field("detailSampleDistance", &NavMeshSurface::detailSampleDistance)
        .Field("detailSampleMaxError", &NavMeshSurface::detailSampleMaxError)
        .Field("maxAgents", &NavMeshSurface::maxAgents)
        .Field("maxAgentRadius", &NavMeshSurface::maxAgentRadius)
        .Field("walkableLayers", &NavMeshSurface::walkableLayers)
        .Field("obstacleLayers", &NavMeshSurface::obstacleLayers);
  }

  NavMeshSettings settings() const;
  // The walkable mask in force, with the default resolved against the world's content.
  uint32_t walkableMask() const;
  // Collects the scene's static boxes again and rebuilds the mesh; agents stay and are moved
  // onto the new mesh. False (logged) when the build failed or this surface is not the
  // world's building surface (disabled, inactive, or a second surface).
  bool Rebuild();

  void OnEnable() override;
  void Start() override;
  void OnDisable() override;

 private:
  bool holdsWorld_ = false;  // this is the world's building surface
};

class NavMeshAgent : public Component {
 public:
  static constexpr std::string_view kTypeName = "NavMeshAgent";

  float speed = AgentDesc{}.speed;                        // world units per second
  float acceleration = AgentDesc{}.acceleration;          // world units per second squared
  float angularSpeed = AgentDesc{}.turnSpeed;             // degrees per second
  float stoppingDistance = AgentDesc{}.stoppingDistance;  // world units
  float radius = AgentDesc{}.radius;                      // <= the surface's maxAgentRadius
  float height = AgentDesc{}.height;
  // When off, the system leaves the object's position (or rotation) alone and the agent
  // goes on simulating by itself: read nextPosition() and velocity() to move the object, and
  // Warp to bring the agent back to it. Turning updatePosition on again moves the object to
  // the agent. While on, an object moved by code takes its agent along (a warp).
  bool updatePosition = true;
  bool updateRotation = true;

  template <class B>
  static void Describe(B& t) {
    t.Field("speed", &NavMeshAgent::speed)
        .Field("acceleration", &NavMeshAgent::acceleration)
        .Field("angularSpeed", &NavMeshAgent::angularSpeed)
        .Field("stoppingDistance", &NavMeshAgent::stoppingDistance)
        .Field("radius", &NavMeshAgent::radius)
        .Field("height", &NavMeshAgent::height)
        .Field("updatePosition", &NavMeshAgent::updatePosition)
        .Field("updateRotation", &NavMeshAgent::updateRotation);
  }

  // Paths towards the mesh point nearest `target`. True when the path was requested. An
  // agent that is enabled but not on a mesh yet keeps the destination, heads for it once
  // placed, and returns false. False (logged) for a disabled agent or a target off the
  // mesh; then the previous destination stands.
  bool SetDestination(const Vec3& target);
  // The last destination given (as given, not snapped to the mesh), and whether there is one.
  const Vec3& destination() const { return destination_; }
  bool hasDestination() const { return hasDestination_; }
  // A stopped agent halts in place at once and keeps its destination; un-stopping resumes.
  // The flag outlives disabling.
  bool isStopped() const { return stopped_; }
  void SetStopped(bool stopped);
  // Moves the agent (and, with updatePosition, the object) to the mesh point nearest
  // `position` at once, at rest, keeping its destination; places an agent that is not on a
  // mesh yet. False (logged) when disabled, without a mesh or off the mesh.
  bool Warp(const Vec3& position);
  // True once the agent came within its stopping distance of its destination; a new
  // destination clears it.
  bool HasArrived() const;
  bool isOnNavMesh() const;
  Vec3 velocity() const;      // world units per second; zero off the mesh
  Vec3 nextPosition() const;  // the agent's own position; the object's when off the mesh
  AgentId agentId() const { return agent_; }

  void OnEnable() override;
  void OnDisable() override;

 private:
  friend class NavigationSystem;
  AgentDesc Desc() const;
  NavigationSystem* System() const;

  AgentId agent_;
  AgentDesc appliedDesc_;
  Vec3 destination_{0.f};
  bool hasDestination_ = false;
  bool stopped_ = false;
  Vec3 syncedPosition_{0.f};  // the object's position as the system last left it
  Vec3 driveFrom_{0.f};       // the agent's position before this frame's move
  Rigidbody* drivenBody_ = nullptr;  // during one frame's move only
};

// Registers the navigation component types for content data.
void RegisterNavigationComponents();

}  // namespace platform
