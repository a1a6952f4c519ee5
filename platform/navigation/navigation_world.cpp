// NavigationWorld on Recast (mesh build) and Detour / DetourCrowd (queries and agents).
//
// The mesh is one Detour tile built by the classic Recast pipeline: rasterise, filter,
// erode by the agent radius, watershed regions, contours, polygons, height detail. Agents
// live in a dtCrowd; our slots map AgentIds to crowd indices, which change when an agent is
// re-added (warp, rebuild). DetourCrowd has no notion of facing, so each agent's yaw is
// turned here towards its velocity at the agent's turning speed.
#include "platform/navigation.h"

#include <DetourCommon.h>
#include <DetourCrowd.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <DetourNavMeshQuery.h>
#include <Recast.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "platform/log.h"

namespace platform {
namespace {

// Nodes for nearest-poly and path searches; a 40 x 40 arena needs far fewer.
constexpr int kQueryNodes = 2048;
// Within this distance (world units) of the destination an agent counts as arrived even
// with a stopping distance of 0; DetourCrowd only creeps up to the exact point.
constexpr float kArriveEpsilon = 0.05f;
// Largest grid side in cells for the single-tile mesh (Detour indexes vertices in 16 bits).
constexpr int kMaxGridCells = 2048;

// Rejects NaN as well as infinity; a NaN let through would fail later comparisons silently or
// spoil the grid bounds.
bool IsFinite(glm::vec3 v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Recast reports build problems through its context; forward the errors to our log.
class BuildContext : public rcContext {
 public:
  // Passing true keeps logging on; the timers are off because nothing here reads them.
  BuildContext() : rcContext(true) { enableTimer(false); }

 protected:
  // Only errors pass; warnings and progress messages are dropped. The text is taken by its given
  // length, not up to a terminator.
  void doLog(const rcLogCategory category, const char* msg, const int len) override {
    if (category == RC_LOG_ERROR) {
      LogError(fmt::format("navigation: Build: recast: {}", std::string_view(msg, size_t(len))));
    }
  }
};

// Turns a library's own free function into a stateless deleter, so the many early returns in
// BuildMesh release whatever was allocated so far.
template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using Heightfield = std::unique_ptr<rcHeightfield, Freer<rcHeightfield, rcFreeHeightField>>;
using CompactHeightfield =
    std::unique_ptr<rcCompactHeightfield, Freer<rcCompactHeightfield, rcFreeCompactHeightfield>>;
using ContourSet = std::unique_ptr<rcContourSet, Freer<rcContourSet, rcFreeContourSet>>;
using PolyMesh = std::unique_ptr<rcPolyMesh, Freer<rcPolyMesh, rcFreePolyMesh>>;
using PolyMeshDetail =
    std::unique_ptr<rcPolyMeshDetail, Freer<rcPolyMeshDetail, rcFreePolyMeshDetail>>;
using NavMesh = std::unique_ptr<dtNavMesh, Freer<dtNavMesh, dtFreeNavMesh>>;
using NavMeshQuery = std::unique_ptr<dtNavMeshQuery, Freer<dtNavMeshQuery, dtFreeNavMeshQuery>>;
using Crowd = std::unique_ptr<dtCrowd, Freer<dtCrowd, dtFreeCrowd>>;

// Maps an angle into [0, 360): 725 gives 5 and -90 gives 270, since fmod keeps the sign of its
// input.
float WrapDegrees(float degrees) {
  float d = std::fmod(degrees, 360.0f);
  if (d < 0.0f) d += 360.0f;
  // A tiny negative angle plus 360 can round to exactly 360, which has to become 0 to stay in the
  // range.
  return d >= 360.0f ? 0.0f : d;
}

// Returns the reason for a refusal, or nothing when the settings are usable. BuildMesh runs it
// first, because the later steps divide by the cell sizes.
std::optional<std::string> CheckSettings(const NavMeshSettings& s) {
  const auto positive = [](float v) { return std::isfinite(v) && v > 0.0f; };
  const auto nonNegative = [](float v) { return std::isfinite(v) && v >= 0.0f; };
  if (!positive(s.cellSize) || !positive(s.cellHeight)) {
    return "cellSize and cellHeight must be > 0";
  }
  if (!positive(s.agentHeight) || !nonNegative(s.agentRadius) || !nonNegative(s.agentMaxClimb)) {
    return "agentHeight must be > 0, agentRadius and agentMaxClimb >= 0";
  }
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  if (!(s.agentMaxSlope >= 0.0f && s.agentMaxSlope < 90.0f)) {
    return "agentMaxSlope must be in [0, 90)";
  }
  if (!nonNegative(s.regionMinSize) || !nonNegative(s.regionMergeSize) ||
      !nonNegative(s.edgeMaxLength) || !nonNegative(s.edgeMaxError) ||
      !nonNegative(s.detailSampleDistance) || !nonNegative(s.detailSampleMaxError)) {
    return "region, edge and detail settings must be >= 0";
  }
  // Detour polygons have room for DT_VERTS_PER_POLYGON corners, which caps what Recast may
  // produce.
  if (s.vertsPerPoly < 3 || s.vertsPerPoly > DT_VERTS_PER_POLYGON) {
    return "vertsPerPoly must be 3..6";
  }
  if (s.maxAgents < 1 || !positive(s.maxAgentRadius)) {
    return "maxAgents and maxAgentRadius must be > 0";
  }
  return std::nullopt;
}

// Needs the settings as well as the agent, because the crowd is set up for maxAgentRadius and must
// not hold a wider agent. AddAgent and SetAgentDesc both go through it.
std::optional<std::string> CheckAgent(const AgentDesc& d, const NavMeshSettings& s) {
  const auto nonNegative = [](float v) { return std::isfinite(v) && v >= 0.0f; };
  if (!nonNegative(d.speed) || !nonNegative(d.acceleration) || !nonNegative(d.turnSpeed) ||
      !nonNegative(d.stoppingDistance)) {
    return "speed, acceleration, turnSpeed and stoppingDistance must be >= 0";
  }
  // An infinite height would pass the > 0 test, hence the separate finite check.
  if (!(d.radius > 0.0f && d.radius <= s.maxAgentRadius) || !(d.height > 0.0f) ||
      !std::isfinite(d.height) || !std::isfinite(d.yawDegrees)) {
    return fmt::format("radius must be in (0, {}] and height > 0, got radius {} height {}",
                       s.maxAgentRadius, d.radius, d.height);
  }
  return std::nullopt;
}

// Carries over only what the crowd itself uses. The stopping distance, turning speed and yaw are
// left out, as Update applies them after the crowd has moved.
dtCrowdAgentParams CrowdParams(const AgentDesc& d) {
  dtCrowdAgentParams p{};
  p.radius = d.radius;
  p.height = d.height;
  p.maxAcceleration = d.acceleration;
  p.maxSpeed = d.speed;
  // Neighbours and wall segments within 4 radii take part in avoidance: about 0.7 s of
  // look-ahead at tank speeds. Each extra radius costs ~5% of the crowd update.
  p.collisionQueryRange = d.radius * 4.0f;
  // Scales with the agent like the range above: a radius of 0.5 gives 15 units here and 2 for
  // neighbours and walls.
  p.pathOptimizationRange = d.radius * 30.0f;
  p.separationWeight = 2.0f;
  // No DT_CROWD_OPTIMIZE_VIS: its ray cast every update costs ~7% of the crowd update, and
  // the corners come string-pulled from the corridor anyway; the periodic topology
  // optimisation still straightens corridors bent by avoidance.
  p.updateFlags = DT_CROWD_ANTICIPATE_TURNS | DT_CROWD_OBSTACLE_AVOIDANCE | DT_CROWD_SEPARATION |
                  DT_CROWD_OPTIMIZE_TOPO;
  // Selects the avoidance preset that ReplaceMesh tunes on each new crowd; the two indices must
  // stay equal.
  p.obstacleAvoidanceType = 0;
  p.queryFilterType = 0;
  p.userData = nullptr;
  return p;
}

// One slot of the agent table. It holds what must outlive a crowd entry, so Warp and ReplaceMesh
// can seat the agent again from it. While alive is set, crowdIndex belongs to the current crowd.
struct Agent {
  AgentDesc desc;
  glm::vec3 destination{0.0f};  // on the mesh
  // Polygon refs mean something only in the mesh they came from, so ReplaceMesh looks this one up
  // again.
  dtPolyRef destinationRef = 0;
  // Goes up at each release, so ids handed out for an earlier occupant of the slot stop matching.
  uint32_t generation = 1;
  int crowdIndex = -1;
  float yaw = 0.0f;
  glm::vec3 heldAt{0.0f};  // where a stopped agent stands
  bool alive = false;
  bool hasDestination = false;
  bool stopped = false;
  // Latched by Update and cleared by SetDestination. While it is set no move target is requested,
  // so an arrived agent that is warped or pushed away does not walk back.
  bool arrived = false;
};

}  // namespace

// After ReplaceMesh the mesh, query and crowd are either all set or all null, and without them no
// agent is alive. An id that Find accepts therefore implies a crowd, which is why the methods
// below use it unchecked. The members are destroyed in reverse order, crowd and query before the
// mesh they point into.
struct NavigationWorld::Impl {
  NavMeshSettings settings;
  NavMesh mesh;
  NavMeshQuery query;
  Crowd crowd;
  dtQueryFilter filter;  // every polygon of every area
  std::vector<Agent> agents;
  std::vector<uint32_t> freeSlots;
  std::size_t agentCount = 0;

  // Ids hold slot + 1, so index 0 can mean null. If slot 0 is released and reused, the id 1:1 goes
  // stale and 1:2 is live. The returned pointer lasts only until AddAgent grows the vector.
  Agent* Find(AgentId id, const char* what) {
    if (id.index1 != 0 && id.index1 <= agents.size()) {
      Agent& a = agents[id.index1 - 1];
      if (a.alive && a.generation == id.generation) return &a;
    }
    LogError(fmt::format("navigation: {}: agent id {}:{} is null or stale", what, id.index1,
                         id.generation));
    return nullptr;
  }
  const Agent* Find(AgentId id, const char* what) const {
    // The cast only shares the lookup: Find changes nothing in the Impl, and the result is const
    // again.
    return const_cast<Impl*>(this)->Find(id, what);
  }

  // The nearest mesh polygon and point within `reach` of `p` (a box search, then checked
  // as a true distance).
  bool Nearest(glm::vec3 p, float reach, dtPolyRef& ref, glm::vec3& out) const {
    // No query means no mesh, so callers that get true may use the query.
    if (!query) return false;
    const float extents[3] = {reach, reach, reach};
    float nearest[3];
    ref = 0;
    const dtStatus status = query->findNearestPoly(&p.x, extents, &filter, &ref, nearest);
    // Finding no polygon in the box is a success to Detour, reported as ref 0, so both need
    // testing.
    if (dtStatusFailed(status) || ref == 0) return false;
    out = glm::vec3(nearest[0], nearest[1], nearest[2]);
    // The corners of the box lie about 1.73 times `reach` away, so a hit inside the box can still
    // be too far. The small slack absorbs rounding.
    return glm::distance(out, p) <= reach + 1e-4f;
  }

  // How far a requested position may lie from the mesh and still be snapped to it: 3 units for a
  // radius of 0.5. Adding, warping, destinations and rebuilds share it, so they agree on what is
  // near.
  static float SnapReach(const AgentDesc& d) { return 2.0f * d.radius + 2.0f; }

  // Puts the agent into the crowd at `position`; false when the crowd is full.
  bool Place(Agent& a, glm::vec3 position) {
    const dtCrowdAgentParams params = CrowdParams(a.desc);
    // Overwrites the old index without freeing it, so an agent must already be out of the crowd:
    // Warp removes it first, and ReplaceMesh starts with an empty crowd.
    a.crowdIndex = crowd->addAgent(&position.x, &params);
    if (a.crowdIndex < 0) return false;
    // A fresh crowd entry has no target. Agents that were walking get theirs back; stopped and
    // arrived ones stay put.
    if (a.hasDestination && !a.stopped && !a.arrived) {
      crowd->requestMoveTarget(a.crowdIndex, a.destinationRef, &a.destination.x);
    }
    return true;
  }

  // Stops the agent at once. Dropping the target alone would let it glide on while the crowd slows
  // it at its acceleration. With zero velocity Update also leaves its facing alone.
  void Halt(const Agent& a) {
    crowd->resetMoveTarget(a.crowdIndex);
    dtCrowdAgent* ag = crowd->getEditableAgent(a.crowdIndex);
    dtVset(ag->vel, 0, 0, 0);
    dtVset(ag->nvel, 0, 0, 0);
    dtVset(ag->dvel, 0, 0, 0);
    ag->desiredSpeed = 0.0f;
  }

  // Frees the slot only and leaves the crowd alone, so a caller whose agent is still in a live
  // crowd removes it there first, as RemoveAgent does.
  void Release(uint32_t slot) {
    Agent& a = agents[slot];
    a.alive = false;
    a.crowdIndex = -1;
    // Wraps to 1 rather than 0, so no slot ever carries generation 0.
    a.generation = a.generation == 0xFFFFFFFFu ? 1 : a.generation + 1;
    freeSlots.push_back(slot);
    --agentCount;
  }

  bool BuildMesh(const NavGeometry& geometry);
  void ReplaceMesh(NavMesh newMesh);
};

// Each Recast stage feeds the next, and a stage that fails returns early. Until ReplaceMesh is
// called the old mesh and agents are untouched; Build drops them when this returns false.
bool NavigationWorld::Impl::BuildMesh(const NavGeometry& g) {
  const auto fail = [](std::string why) {
    LogError("navigation: Build: " + why + "; the mesh is empty");
    return false;
  };
  if (const auto bad = CheckSettings(settings)) return fail(*bad);
  const std::size_t triangles = g.indices.size() / 3;
  if (g.vertices.empty() || triangles == 0 || g.indices.size() % 3 != 0) {
    return fail("geometry needs at least one triangle (three indices each)");
  }
  // An empty obstacle list means no obstacles; otherwise there must be one flag per triangle.
  if (!g.obstacle.empty() && g.obstacle.size() != triangles) {
    return fail(fmt::format("{} obstacle flags for {} triangles", g.obstacle.size(), triangles));
  }
  // Recast reads vertices by index without a bounds check, so a bad index has to be caught here.
  for (uint32_t index : g.indices) {
    if (index >= g.vertices.size()) {
      return fail(fmt::format("index {} is past the {} vertices", index, g.vertices.size()));
    }
  }
  for (const glm::vec3& v : g.vertices) {
    if (!IsFinite(v)) return fail("a vertex is not finite");
  }

  const NavMeshSettings& s = settings;
  rcConfig cfg{};
  cfg.cs = s.cellSize;
  cfg.ch = s.cellHeight;
  cfg.walkableSlopeAngle = s.agentMaxSlope;
  // Rounding goes the cautious way: height and radius up, climb down. With cells 0.25 high, a
  // height of 1.6 is 6.4 cells and becomes 7, while a climb of 0.6 is 2.4 cells and becomes 2.
  // Recast wants a walkable height of at least 3 cells.
  cfg.walkableHeight = std::max(3, int(std::ceil(s.agentHeight / cfg.ch)));
  cfg.walkableClimb = int(std::floor(s.agentMaxClimb / cfg.ch));
  cfg.walkableRadius = int(std::ceil(s.agentRadius / cfg.cs));
  // World units become cells: 12 units at a cell size of 0.5 give 24. A result of 0 turns off the
  // splitting of long edges.
  cfg.maxEdgeLen = int(s.edgeMaxLength / cfg.cs);
  cfg.maxSimplificationError = s.edgeMaxError;
  // The region settings are side lengths in cells while Recast wants areas, so 8 becomes 64 cells.
  cfg.minRegionArea = int(s.regionMinSize * s.regionMinSize);
  cfg.mergeRegionArea = int(s.regionMergeSize * s.regionMergeSize);
  cfg.maxVertsPerPoly = s.vertsPerPoly;
  // A sample distance of 0 switches off height sampling inside polygons. Otherwise the setting
  // counts cells: 6 at a cell size of 0.5 samples every 3 units.
  cfg.detailSampleDist = s.detailSampleDistance < 0.9f ? 0.0f : cfg.cs * s.detailSampleDistance;
  cfg.detailSampleMaxError = cfg.ch * s.detailSampleMaxError;

  // Reads the vertices as one flat float array, which relies on glm::vec3 being three floats
  // without padding.
  const float* verts = &g.vertices[0].x;
  const int vertCount = int(g.vertices.size());
  rcCalcBounds(verts, vertCount, cfg.bmin, cfg.bmax);
  rcCalcGridSize(cfg.bmin, cfg.bmax, cfg.cs, &cfg.width, &cfg.height);
  // Cell counts are rounded to the nearest whole number, so geometry 0.2 wide with cells of 0.5
  // comes out as 0 cells and is refused here.
  if (cfg.width < 1 || cfg.height < 1) return fail("the geometry has no extent in X or Z");
  // Checked before the heightfield is allocated, since its memory grows with width times height.
  // At a cell size of 0.25 the limit is 512 units per side.
  if (cfg.width > kMaxGridCells || cfg.height > kMaxGridCells) {
    return fail(fmt::format("the grid of {} x {} cells is too large (at most {} per side); "
                            "raise cellSize",
                            cfg.width, cfg.height, kMaxGridCells));
  }

  BuildContext ctx;
  const std::vector<int> tris(g.indices.begin(), g.indices.end());
  // Starts as unwalkable because the marking call below sets only triangles that are flat enough
  // and leaves the rest as they were.
  std::vector<unsigned char> areas(triangles, RC_NULL_AREA);
  rcMarkWalkableTriangles(&ctx, cfg.walkableSlopeAngle, verts, vertCount, tris.data(),
                          int(triangles), areas.data());
  // Must follow the slope marking, which would otherwise make flat obstacle tops walkable again.
  // Obstacle triangles are still rasterised, so they take up space and block the ground beneath
  // them.
  for (std::size_t i = 0; i < g.obstacle.size(); ++i) {
    if (g.obstacle[i]) areas[i] = RC_NULL_AREA;
  }

  Heightfield solid(rcAllocHeightfield());
  if (!solid || !rcCreateHeightfield(&ctx, *solid, cfg.width, cfg.height, cfg.bmin, cfg.bmax,
                                     cfg.cs, cfg.ch)) {
    return fail("out of memory for the heightfield");
  }
  if (!rcRasterizeTriangles(&ctx, verts, vertCount, tris.data(), areas.data(), int(triangles),
                            *solid, cfg.walkableClimb)) {
    return fail("rasterising the triangles failed");
  }
  // Runs before the other two filters because it makes spans walkable, and those must still be
  // able to take ledges and low spaces away again. An obstacle top within the climb height of
  // walkable ground below it can become walkable here, as its flag is no more than a null area.
  rcFilterLowHangingWalkableObstacles(&ctx, cfg.walkableClimb, *solid);
  rcFilterLedgeSpans(&ctx, cfg.walkableHeight, cfg.walkableClimb, *solid);
  rcFilterWalkableLowHeightSpans(&ctx, cfg.walkableHeight, *solid);

  CompactHeightfield chf(rcAllocCompactHeightfield());
  if (!chf ||
      !rcBuildCompactHeightfield(&ctx, cfg.walkableHeight, cfg.walkableClimb, *solid, *chf)) {
    return fail("building the compact heightfield failed");
  }
  // The compact field has all the later stages need, so the larger one is freed before they
  // allocate.
  solid.reset();
  // Shrinking the walkable area by the radius lets the searches treat an agent as a point. With a
  // radius of 0 the mesh reaches right up to the walls.
  if (cfg.walkableRadius > 0 && !rcErodeWalkableArea(&ctx, cfg.walkableRadius, *chf)) {
    return fail("eroding by the agent radius failed");
  }
  // The watershed grows regions from the distance field, so that has to be built first. The border
  // is 0 because a single tile has no neighbours to join.
  if (!rcBuildDistanceField(&ctx, *chf) ||
      !rcBuildRegions(&ctx, *chf, 0, cfg.minRegionArea, cfg.mergeRegionArea)) {
    return fail("building regions failed");
  }
  ContourSet contours(rcAllocContourSet());
  if (!contours || !rcBuildContours(&ctx, *chf, cfg.maxSimplificationError, cfg.maxEdgeLen,
                                    *contours)) {
    return fail("building contours failed");
  }
  PolyMesh polys(rcAllocPolyMesh());
  if (!polys || !rcBuildPolyMesh(&ctx, *contours, cfg.maxVertsPerPoly, *polys)) {
    return fail("building polygons failed");
  }
  // Recast counts an empty result as success, so it is turned into a failure here.
  if (polys->npolys == 0) {
    return fail("no walkable area is left (is there ground wider than two agent radii, "
                "facing up?)");
  }
  PolyMeshDetail detail(rcAllocPolyMeshDetail());
  if (!detail || !rcBuildPolyMeshDetail(&ctx, *polys, *chf, cfg.detailSampleDist,
                                        cfg.detailSampleMaxError, *detail)) {
    return fail("building the height detail failed");
  }
  // Recast leaves the polygon flags at 0, and the default query filter passes only polygons with
  // some flag set. Without this loop no search would find anything.
  for (int i = 0; i < polys->npolys; ++i) {
    polys->flags[i] = polys->areas[i] == RC_WALKABLE_AREA ? 1 : 0;
  }

  // Only borrows the arrays of polys and detail; dtCreateNavMeshData copies them into one block,
  // so both may go when this function returns.
  dtNavMeshCreateParams params{};
  params.verts = polys->verts;
  params.vertCount = polys->nverts;
  params.polys = polys->polys;
  params.polyAreas = polys->areas;
  params.polyFlags = polys->flags;
  params.polyCount = polys->npolys;
  params.nvp = polys->nvp;
  params.detailMeshes = detail->meshes;
  params.detailVerts = detail->verts;
  params.detailVertsCount = detail->nverts;
  params.detailTris = detail->tris;
  params.detailTriCount = detail->ntris;
  // These three are in world units, unlike the cell counts in cfg.
  params.walkableHeight = s.agentHeight;
  params.walkableRadius = s.agentRadius;
  params.walkableClimb = s.agentMaxClimb;
  rcVcopy(params.bmin, polys->bmin);
  rcVcopy(params.bmax, polys->bmax);
  params.cs = cfg.cs;
  params.ch = cfg.ch;
  params.buildBvTree = true;

  unsigned char* data = nullptr;
  int dataSize = 0;
  if (!dtCreateNavMeshData(&params, &data, &dataSize)) return fail("creating Detour data failed");
  NavMesh newMesh(dtAllocNavMesh());
  if (!newMesh) {
    dtFree(data);
    return fail("out of memory for the mesh");
  }
  // With DT_TILE_FREE_DATA the mesh owns the data once init succeeds. Until then it is ours, so
  // the failure path frees it.
  if (dtStatusFailed(newMesh->init(data, dataSize, DT_TILE_FREE_DATA))) {
    dtFree(data);
    return fail("initialising the Detour mesh failed");
  }
  ReplaceMesh(std::move(newMesh));
  // ReplaceMesh reports nothing, but it leaves the query null when the setup failed.
  return query != nullptr;
}

// Swaps in a mesh (or none) and re-seats every agent on it.
void NavigationWorld::Impl::ReplaceMesh(NavMesh newMesh) {
  struct Seat {
    uint32_t slot;
    glm::vec3 position;
  };
  // Positions live in the crowd, so they are copied out before it is destroyed.
  std::vector<Seat> seats;
  for (uint32_t slot = 0; slot < agents.size(); ++slot) {
    const Agent& a = agents[slot];
    if (!a.alive) continue;
    const float* p = crowd->getAgent(a.crowdIndex)->npos;
    seats.push_back({slot, glm::vec3(p[0], p[1], p[2])});
  }
  // Crowd and query hold pointers into the old mesh and have to go before the assignment below
  // frees it.
  crowd.reset();
  query.reset();
  mesh = std::move(newMesh);

  if (mesh) {
    query.reset(dtAllocNavMeshQuery());
    crowd.reset(dtAllocCrowd());
    if (!query || dtStatusFailed(query->init(mesh.get(), kQueryNodes)) || !crowd ||
        !crowd->init(settings.maxAgents, settings.maxAgentRadius, mesh.get())) {
      LogError("navigation: Build: setting up queries and the crowd failed; the mesh is empty");
      crowd.reset();
      query.reset();
      mesh.reset();
    } else {
      // The cheapest adaptive sampling (5 directions, 2 rings, 1 refinement, 11 samples):
      // velocity sampling is the largest single cost of a crowd update, and the finer
      // presets cost two to four times as much for somewhat smoother dodging.
      dtObstacleAvoidanceParams avoid = *crowd->getObstacleAvoidanceParams(0);
      avoid.velBias = 0.5f;
      avoid.adaptiveDivs = 5;
      avoid.adaptiveRings = 2;
      avoid.adaptiveDepth = 1;
      // A new crowd starts with its default presets, so this is repeated for each mesh.
      crowd->setObstacleAvoidanceParams(0, &avoid);
    }
  }

  // Runs in slot order, so if the new settings allow only 2 agents and 3 were alive, the one in
  // the highest slot is removed.
  for (const Seat& seat : seats) {
    Agent& a = agents[seat.slot];
    dtPolyRef ref = 0;
    glm::vec3 onMesh;
    // Without a mesh this fails for each seat, which is how a failed build removes all the agents.
    bool placed = Nearest(seat.position, SnapReach(a.desc), ref, onMesh);
    if (placed && a.hasDestination) {
      glm::vec3 destination;
      // Must come before Place, which requests the target by this ref. An agent whose destination
      // is off the new mesh stays but loses the destination.
      a.hasDestination = Nearest(a.destination, SnapReach(a.desc), a.destinationRef, destination);
      a.destination = destination;
    }
    placed = placed && Place(a, onMesh);
    if (!placed) {
      LogError(fmt::format("navigation: Build: agent {}:{} has no place on the new mesh and "
                           "was removed",
                           seat.slot + 1, a.generation));
      // The crowd this agent was in is already gone, so only its slot needs freeing.
      Release(seat.slot);
    }
  }
}

// The settings are stored unchecked; Build checks them.
NavigationWorld::NavigationWorld(const NavMeshSettings& settings)
    : impl_(std::make_unique<Impl>()) {
  impl_->settings = settings;
}
// Defaulted here and not in the header because the unique_ptr needs the complete Impl.
NavigationWorld::~NavigationWorld() = default;
NavigationWorld::NavigationWorld(NavigationWorld&&) noexcept = default;
// Drops the target's old agents along with its mesh. Generations start over in a new world, so an
// id from before could match a new agent; NavigationSystem::Clear resets its components' ids for
// that reason.
NavigationWorld& NavigationWorld::operator=(NavigationWorld&&) noexcept = default;

bool NavigationWorld::Build(const NavGeometry& geometry) {
  if (impl_->BuildMesh(geometry)) return true;
  // Removes the old mesh as well, with a logged removal for each agent still on it.
  impl_->ReplaceMesh(nullptr);
  return false;
}

bool NavigationWorld::Build(const NavGeometry& geometry, const NavMeshSettings& settings) {
  // The new settings stay even if the build then fails.
  impl_->settings = settings;
  return Build(geometry);
}

bool NavigationWorld::HasMesh() const { return impl_->mesh != nullptr; }
const NavMeshSettings& NavigationWorld::Settings() const { return impl_->settings; }

// Bad arguments are logged; finding nothing in range is an ordinary answer and is not.
std::optional<glm::vec3> NavigationWorld::FindNearest(glm::vec3 point, float maxDistance) const {
  if (!IsFinite(point) || !std::isfinite(maxDistance) || maxDistance < 0.0f) {
    LogError(fmt::format("navigation: FindNearest: needs a finite point and maxDistance >= 0, "
                         "got ({}, {}, {}) and {}",
                         point.x, point.y, point.z, maxDistance));
    return std::nullopt;
  }
  dtPolyRef ref = 0;
  glm::vec3 nearest;
  // A distance of 0 would search a box without volume, so the box gets a minimum size. The next
  // line then applies the real limit.
  if (!impl_->Nearest(point, std::max(maxDistance, 1e-3f), ref, nearest)) return std::nullopt;
  if (glm::distance(nearest, point) > maxDistance + 1e-4f) return std::nullopt;
  return nearest;
}

// Snaps both ends to the mesh, then asks for a polygon path between them. Bad input and a missing
// mesh give false without a log.
bool NavigationWorld::IsReachable(glm::vec3 from, glm::vec3 to, float reach) const {
  if (!IsFinite(from) || !IsFinite(to) || !std::isfinite(reach) || reach < 0.0f) return false;
  dtPolyRef start = 0, end = 0;
  glm::vec3 a, b;
  if (!impl_->Nearest(from, std::max(reach, 1e-3f), start, a) || !impl_->Nearest(to, std::max(reach, 1e-3f), end, b)) {
    return false;
  }
  constexpr int kMaxPathPolys = 256;
  dtPolyRef path[kMaxPathPolys];
  int count = 0;
  const dtStatus status = impl_->query->findPath(start, end, &a.x, &b.x, &impl_->filter, path, &count, kMaxPathPolys);
  // findPath also succeeds when it cannot get there, returning a path to the closest polygon it
  // reached, so the last polygon has to be the target. A route of more than 256 polygons is cut
  // short and counts as unreachable too.
  return dtStatusSucceed(status) && !dtStatusDetail(status, DT_PARTIAL_RESULT) && count > 0 && path[count - 1] == end;
}

// All checks on the input come before a slot is taken, so a refused call leaves the table
// unchanged.
AgentId NavigationWorld::AddAgent(glm::vec3 position, const AgentDesc& desc) {
  if (const auto bad = CheckAgent(desc, impl_->settings)) {
    LogError("navigation: AddAgent: " + *bad);
    return {};
  }
  if (!impl_->crowd) {
    LogError("navigation: AddAgent: there is no navigation mesh; Build one first");
    return {};
  }
  dtPolyRef ref = 0;
  glm::vec3 onMesh;
  if (!IsFinite(position) || !impl_->Nearest(position, Impl::SnapReach(desc), ref, onMesh)) {
    LogError(fmt::format("navigation: AddAgent: ({}, {}, {}) is not near the navigation mesh",
                         position.x, position.y, position.z));
    return {};
  }
  uint32_t slot;
  if (!impl_->freeSlots.empty()) {
    slot = impl_->freeSlots.back();
    impl_->freeSlots.pop_back();
  } else {
    slot = uint32_t(impl_->agents.size());
    impl_->agents.emplace_back();
  }
  Agent& a = impl_->agents[slot];
  // The generation must survive the reset below; back at 1, it would make old ids for this slot
  // valid again.
  const uint32_t generation = a.generation;
  a = Agent{};
  a.generation = generation;
  a.desc = desc;
  a.yaw = WrapDegrees(desc.yawDegrees);
  a.alive = true;
  ++impl_->agentCount;
  if (!impl_->Place(a, onMesh)) {
    LogError(fmt::format("navigation: AddAgent: the crowd is full ({} agents)",
                         impl_->settings.maxAgents));
    // Returns the slot to the free list, so a full crowd does not make the table grow with each
    // attempt.
    impl_->Release(slot);
    return {};
  }
  return AgentId{slot + 1, a.generation};
}

void NavigationWorld::RemoveAgent(AgentId id) {
  Agent* a = impl_->Find(id, "RemoveAgent");
  if (!a) return;
  // Has to precede Release, which overwrites the crowd index.
  impl_->crowd->removeAgent(a->crowdIndex);
  impl_->Release(id.index1 - 1);
}

// The same test as Find without the log, for callers such as NavigationSystem::Live that expect
// stale ids.
bool NavigationWorld::IsValid(AgentId id) const {
  if (id.index1 == 0 || id.index1 > impl_->agents.size()) return false;
  const Agent& a = impl_->agents[id.index1 - 1];
  return a.alive && a.generation == id.generation;
}

std::size_t NavigationWorld::AgentCount() const { return impl_->agentCount; }

// A refused description leaves the old one in force. The yaw in it has no effect here; only
// AddAgent reads it.
void NavigationWorld::SetAgentDesc(AgentId id, const AgentDesc& desc) {
  Agent* a = impl_->Find(id, "SetAgentDesc");
  if (!a) return;
  if (const auto bad = CheckAgent(desc, impl_->settings)) {
    LogError("navigation: SetAgentDesc: " + *bad);
    return;
  }
  a->desc = desc;
  const dtCrowdAgentParams params = CrowdParams(desc);
  impl_->crowd->updateAgentParameters(a->crowdIndex, &params);
}

// On failure the previous destination stays and the agent keeps walking to it.
bool NavigationWorld::SetDestination(AgentId id, glm::vec3 destination) {
  Agent* a = impl_->Find(id, "SetDestination");
  if (!a) return false;
  dtPolyRef ref = 0;
  glm::vec3 onMesh;
  if (!IsFinite(destination) ||
      !impl_->Nearest(destination, Impl::SnapReach(a->desc), ref, onMesh)) {
    LogError(fmt::format("navigation: SetDestination: ({}, {}, {}) is not near the navigation "
                         "mesh",
                         destination.x, destination.y, destination.z));
    return false;
  }
  a->hasDestination = true;
  a->arrived = false;
  a->destination = onMesh;
  a->destinationRef = ref;
  // A stopped agent only remembers the destination; SetStopped(false) requests it later.
  if (!a->stopped) impl_->crowd->requestMoveTarget(a->crowdIndex, ref, &onMesh.x);
  return true;
}

// Stopping keeps the destination, so resuming carries on to it unless the agent had already
// arrived.
void NavigationWorld::SetStopped(AgentId id, bool stopped) {
  Agent* a = impl_->Find(id, "SetStopped");
  if (!a || a->stopped == stopped) return;
  a->stopped = stopped;
  if (stopped) {
    impl_->Halt(*a);
  } else if (a->hasDestination && !a->arrived) {
    impl_->crowd->requestMoveTarget(a->crowdIndex, a->destinationRef, &a->destination.x);
  }
}

bool NavigationWorld::IsStopped(AgentId id) const {
  const Agent* a = impl_->Find(id, "IsStopped");
  return a && a->stopped;
}

bool NavigationWorld::HasArrived(AgentId id) const {
  const Agent* a = impl_->Find(id, "HasArrived");
  return a && a->arrived;
}

// The id, destination and stopped state survive, though the crowd index may change. On failure the
// agent stays where it was.
bool NavigationWorld::Warp(AgentId id, glm::vec3 position) {
  Agent* a = impl_->Find(id, "Warp");
  if (!a) return false;
  dtPolyRef ref = 0;
  glm::vec3 onMesh;
  if (!IsFinite(position) || !impl_->Nearest(position, Impl::SnapReach(a->desc), ref, onMesh)) {
    LogError(fmt::format("navigation: Warp: ({}, {}, {}) is not near the navigation mesh",
                         position.x, position.y, position.z));
    return false;
  }
  // Re-adding is the crowd's own way to reset an agent's corridor, neighbours and velocity.
  impl_->crowd->removeAgent(a->crowdIndex);
  impl_->Place(*a, onMesh);  // the slot just freed is free again, so this cannot fail
  return true;
}

// Unlike Warp, this keeps the velocity and target. The agent slides over the surface and halts at
// the mesh border, so it can end short of `position`; true does not mean it got there.
bool NavigationWorld::Nudge(AgentId id, glm::vec3 position) {
  Agent* a = impl_->Find(id, "Nudge");
  if (!a) return false;
  if (!IsFinite(position)) {
    LogError("navigation: Nudge: the position is not finite");
    return false;
  }
  // The crowd's own way of moving an agent: along the surface from its corridor's start.
  dtCrowdAgent* ag = impl_->crowd->getEditableAgent(a->crowdIndex);
  // The corridor has to move along with the position: the crowd steers from the corridor, and
  // setting npos alone would leave the two apart.
  ag->corridor.movePosition(&position.x, impl_->query.get(), &impl_->filter);
  dtVcopy(ag->npos, ag->corridor.getPos());
  return true;
}

// A null or stale id is logged and gives the origin, so callers that must tell the two apart use
// IsValid first.
glm::vec3 NavigationWorld::AgentPosition(AgentId id) const {
  const Agent* a = impl_->Find(id, "AgentPosition");
  if (!a) return glm::vec3(0.0f);
  const float* p = impl_->crowd->getAgent(a->crowdIndex)->npos;
  return glm::vec3(p[0], p[1], p[2]);
}

glm::vec3 NavigationWorld::AgentVelocity(AgentId id) const {
  const Agent* a = impl_->Find(id, "AgentVelocity");
  if (!a) return glm::vec3(0.0f);
  const float* v = impl_->crowd->getAgent(a->crowdIndex)->vel;
  return glm::vec3(v[0], v[1], v[2]);
}

// Yaw 0 faces +Z and 90 faces +X, matching the atan2(x, z) in Update.
glm::vec3 NavigationWorld::AgentHeading(AgentId id) const {
  const Agent* a = impl_->Find(id, "AgentHeading");
  if (!a) return glm::vec3(0.0f, 0.0f, 1.0f);
  const float r = glm::radians(a->yaw);
  return glm::vec3(std::sin(r), 0.0f, std::cos(r));
}

float NavigationWorld::AgentYawDegrees(AgentId id) const {
  const Agent* a = impl_->Find(id, "AgentYawDegrees");
  return a ? a->yaw : 0.0f;
}

void NavigationWorld::Update(float seconds) {
  if (!std::isfinite(seconds) || !(seconds > 0.0f)) {
    LogError(fmt::format("navigation: Update: seconds must be > 0 and finite, got {}", seconds));
    return;
  }
  if (!impl_->crowd) return;
  dtCrowd& crowd = *impl_->crowd;
  // Taken afresh before each crowd step, so a stopped agent that was warped or nudged since the
  // last one is held at its new place.
  for (Agent& a : impl_->agents) {
    if (a.alive && a.stopped) {
      const float* p = crowd.getAgent(a.crowdIndex)->npos;
      a.heldAt = glm::vec3(p[0], p[1], p[2]);
    }
  }
  crowd.update(seconds, nullptr);

  for (Agent& a : impl_->agents) {
    if (!a.alive) continue;
    dtCrowdAgent* ag = crowd.getEditableAgent(a.crowdIndex);
    if (a.stopped) {
      // Neighbours' separation must not drift a stopped agent: it goes back where it stood.
      impl_->Halt(a);
      ag->corridor.movePosition(&a.heldAt.x, impl_->query.get(), &impl_->filter);
      dtVcopy(ag->npos, ag->corridor.getPos());
    } else if (a.hasDestination && !a.arrived &&
               dtVdist2D(ag->npos, &a.destination.x) <=
                   std::max(a.desc.stoppingDistance, kArriveEpsilon)) {
      // The distance is measured in the ground plane, so a height difference does not keep an
      // agent from arriving. With a stopping distance of 0 it arrives within 0.05.
      a.arrived = true;
      impl_->Halt(a);
    }
    // Turn the facing towards the motion, at most turnSpeed * seconds.
    const float vx = ag->vel[0], vz = ag->vel[2];
    // Below about 0.001 units per second the direction is mostly noise, so the agent keeps its
    // facing.
    if (vx * vx + vz * vz > 1e-6f) {
      const float desired = glm::degrees(std::atan2(vx, vz));
      // Gives the shorter way round: from yaw 350 to a desired 10 the plain difference is -340,
      // which becomes +20.
      const float delta = std::remainder(desired - a.yaw, 360.0f);  // [-180, 180]
      const float limit = a.desc.turnSpeed * seconds;
      // The clamp prevents overshoot. At 90 degrees per second and a step of 0.1 s the limit is 9,
      // so that turn goes 350, 359, 8, 10. The limit cannot be negative, since CheckAgent refuses
      // a negative turnSpeed.
      a.yaw = WrapDegrees(a.yaw + std::clamp(delta, -limit, limit));
    }
  }
}

}  // namespace platform
