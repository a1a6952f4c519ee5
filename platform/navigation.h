// Navigation: a walkable mesh built from static level geometry, and a crowd of agents
// that path-find and steer across it (Recast builds the mesh, Detour queries and steers).
//
// A NavigationWorld owns its mesh and every agent; callers hold AgentIds (index +
// generation, by value, 0 = none). Build() replaces the mesh and keeps the agents (they are
// re-placed on the new mesh). A failed build logs why and leaves an empty mesh: queries
// return nothing and agents cannot be added until a build succeeds.
// Units: world units, seconds, degrees. Yaw 0 faces +Z and 90 faces +X (the game's
// left-handed, Y-up convention); headings lie in the XZ plane.
//
// Threading: main thread only. Call order: Build once the level is loaded (milliseconds for
// a 40 x 40 arena: load time only), add agents, then per tick set destinations and call
// Update(seconds) once, then read positions and headings.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace platform {

// Static level geometry as an indexed triangle list. Triangles whose front face (the side
// from which the corners run counter-clockwise in glm::cross order) points up within the
// slope limit are walkable; obstacle triangles never are, but still block.
struct NavGeometry {
  std::vector<glm::vec3> vertices;
  std::vector<uint32_t> indices;   // three per triangle
  std::vector<uint8_t> obstacle;   // one per triangle: 1 = never walkable

  // A solid box. Ground boxes are walkable on top; obstacle boxes (walls, crates) are not
  // walkable anywhere and cut their footprint plus the agent radius out of the mesh.
  // `halfExtents` in world units, > 0; `rotation` may be any rotation.
  void AddBox(glm::vec3 center, glm::vec3 halfExtents,
              glm::quat rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f), bool isObstacle = false);
  void AddTriangle(glm::vec3 a, glm::vec3 b, glm::vec3 c, bool isObstacle = false);
  void Clear();
};

// Recast build parameters. Defaults suit a 40 x 40 arena with tanks of radius ~1: the grid
// is 160 x 160 cells and builds in a few milliseconds.
struct NavMeshSettings {
  float cellSize = 0.25f;           // XZ voxel size, world units (> 0); finer is slower
  float cellHeight = 0.2f;          // Y voxel size, world units (> 0)
  float agentHeight = 2.0f;         // clearance needed under ceilings, world units
  float agentRadius = 1.0f;         // walls are kept this far from agent centres
  float agentMaxClimb = 0.4f;       // steps up to this height are walkable, world units
  float agentMaxSlope = 45.0f;      // steepest walkable slope, degrees (0..90)
  float regionMinSize = 8.0f;       // islands smaller than this (cells per side) are dropped
  float regionMergeSize = 20.0f;    // regions smaller than this (cells per side) merge
  float edgeMaxLength = 12.0f;      // longest outline edge, world units (0 = no limit)
  float edgeMaxError = 1.3f;        // outline deviation from the voxels, cells
  int vertsPerPoly = 6;             // 3..6
  float detailSampleDistance = 6.0f;  // height detail sampling, cells (0 = none)
  float detailSampleMaxError = 1.0f;  // height detail error, cells
  int maxAgents = 64;               // crowd capacity
  float maxAgentRadius = 2.0f;      // largest agent radius the crowd accepts, world units
};

struct AgentId {
  uint32_t index1 = 0;
  uint32_t generation = 0;

  constexpr bool IsNull() const { return index1 == 0; }
  friend constexpr bool operator==(AgentId, AgentId) = default;
  friend constexpr auto operator<=>(AgentId, AgentId) = default;
};

struct AgentDesc {
  float speed = 3.5f;              // top speed, world units per second (>= 0)
  float acceleration = 8.0f;       // world units per second squared (>= 0)
  float turnSpeed = 120.0f;        // degrees per second the heading turns towards the velocity
  float stoppingDistance = 0.0f;   // stops once this close to the destination, world units
  float radius = 1.0f;             // for steering around other agents, <= maxAgentRadius
  float height = 2.0f;             // world units
  float yawDegrees = 0.0f;         // initial heading
};

class NavigationWorld {
 public:
  explicit NavigationWorld(const NavMeshSettings& settings = {});
  ~NavigationWorld();
  NavigationWorld(const NavigationWorld&) = delete;
  NavigationWorld& operator=(const NavigationWorld&) = delete;
  NavigationWorld(NavigationWorld&&) noexcept;
  NavigationWorld& operator=(NavigationWorld&&) noexcept;

  // Builds the mesh from `geometry` with the settings given at construction (or these).
  // Returns false, logs the reason and leaves an empty mesh on failure. Agents survive: they
  // are moved to the nearest point of the new mesh, or removed (logged) when there is none.
  bool Build(const NavGeometry& geometry);
  bool Build(const NavGeometry& geometry, const NavMeshSettings& settings);
  bool HasMesh() const;
  const NavMeshSettings& Settings() const;

  // The closest mesh point within `maxDistance` (world units, >= 0) of `point`, if any.
  std::optional<glm::vec3> FindNearest(glm::vec3 point, float maxDistance) const;

  // True when a path over the mesh leads from the mesh point nearest `from` to the one
  // nearest `to`, each looked for within `reach` world units (>= 0). False when either has
  // no mesh point in reach, or the mesh only leads part of the way (separate islands, or a
  // path longer than 256 polygons). One A* search bounded by the query's node pool; no
  // allocation.
  bool IsReachable(glm::vec3 from, glm::vec3 to, float reach) const;

  // Adds an agent at the mesh point nearest `position` (within 2 agent radii plus 2 units,
  // as for destinations and warps). Null id and a logged reason when there is no mesh
  // there, the crowd is full or `desc` is bad.
  AgentId AddAgent(glm::vec3 position, const AgentDesc& desc);
  void RemoveAgent(AgentId agent);
  bool IsValid(AgentId agent) const;
  std::size_t AgentCount() const;
  // Changes speed, acceleration, turning, stopping distance, radius or height on the go.
  void SetAgentDesc(AgentId agent, const AgentDesc& desc);

  // Paths to the mesh point nearest `destination` (within 2 agent radii plus 2 units).
  // Returns false (logged) when no mesh point is near it.
  bool SetDestination(AgentId agent, glm::vec3 destination);
  // A stopped agent halts in place at once and keeps its destination; un-stopping resumes.
  // The crowd steers others round it but does not push it aside (Nudge and Warp still move it).
  void SetStopped(AgentId agent, bool stopped);
  bool IsStopped(AgentId agent) const;
  // True once the agent came within its stopping distance of its destination; a new
  // destination clears it.
  bool HasArrived(AgentId agent) const;
  // Moves the agent to the mesh point nearest `position` at once, at rest, keeping its
  // destination. False (logged) when there is no mesh point near. Positions lie on the
  // mesh surface, which is within one cellHeight above the walkable geometry.
  bool Warp(AgentId agent, glm::vec3 position);

  // Moves the agent over the mesh surface towards `position`, keeping its path, velocity and
  // destination; it stops where the mesh ends. Meant for short corrections, such as keeping
  // an agent with a body that physics held back or pushed; Warp is for jumps. False (logged)
  // for a stale id or a non-finite position.
  bool Nudge(AgentId agent, glm::vec3 position);

  glm::vec3 AgentPosition(AgentId agent) const;
  glm::vec3 AgentVelocity(AgentId agent) const;   // world units per second
  glm::vec3 AgentHeading(AgentId agent) const;    // unit vector in the XZ plane
  float AgentYawDegrees(AgentId agent) const;     // [0, 360)

  // Advances every agent by `seconds` (> 0): path following, steering and turning.
  // No allocation after the first updates.
  void Update(float seconds);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform

// The World's navigation system and its components (agents, obstacles): game code includes
// this header only.
#include "platform/navigation/nav_components.h"
#include "platform/navigation/navigation_system.h"
