// FrameBuilder: the CPU half of a frame. It reads the World's render model, keeps what the
// camera's layers show, culls against the view and the sun's box, orders the instances for
// drawing, simulates the particles, and lays everything out in one instance array with a
// batch (one instanced draw) per shape and pass. No GL: the renderer uploads the array and
// draws the batches, and tests and benchmarks can run it alone.
//
// Buffers are kept from frame to frame: after the first frames Build allocates nothing.
// Main thread only; keeps no pointer into the World after Build returns.
#pragma once

#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "platform/renderer.h"
#include "platform/renderer/instance_data.h"
#include "platform/renderer/mesh_geometry.h"

namespace platform {
class MeshRenderer;
class ParticleSystem;
}  // namespace platform

namespace platform::render {

// A run of instances of one mesh inside the frame's instance array.
struct Batch {
  int mesh = 0;
  int first = 0;
  int count = 0;
};

struct FrameBatches {
  Batch opaque[kMeshKindCount];       // main pass, near to far within each shape
  Batch casters[kMeshKindCount];      // shadow pass (the backdrop quad casts nothing)
  Batch particles;                    // unit cubes
  Batch outlines;                     // small glowing particles as box outlines (kMeshBoxOutline)
  Batch smallSpheres;                 // main pass: spheres a few pixels wide (kMeshSphereSmall)
  Batch smallSphereCasters;           // shadow pass: spheres a few texels wide
  Batch transparent[kMeshKindCount];  // main pass after the particles, far to near
};

class FrameBuilder {
 public:
  // Width (world units) of the plain drawn under the scene, centred below the camera.
  static constexpr float kBackdropSize = 3000.f;
  // Longest edge (world units) of a glowing particle drawn as its outline. An outline lies
  // inside its cube, up to about this much behind the cube's faces, which shows only where
  // the particle meets another surface: small enough for sparks to stay exactly as they were.
  static constexpr float kOutlineMaxEdge = 0.3f;
  // Width (pixels or shadow texels) of a sphere's bounds (sqrt(3) times its own width) below
  // which it is drawn with kSmallSphereSides sides: its outline then strays by a fifth of a
  // pixel more.
  static constexpr float kSmallSpherePixels = 12.f;

  FrameBuilder();

  // viewProj: world to the camera's clip space; sunClip: world to the shadow map's clip
  // space; eye: the camera's world position; toSun: towards the light (any length > 0).
  // Boxes come out turned to the camera in the main pass and to the sun in the shadow pass
  // (TurnBoxToward), for both passes to cull back faces. pixelsPerUnit: pixels that one
  // world unit covers at one unit from the camera; shadowTexelsPerUnit: shadow map texels per
  // world unit; spheres smaller on screen (or in the shadow map) than kSmallSpherePixels
  // across go to the small sphere batches (0 turns that off).
  void Build(World& world, const Camera& camera, const RenderSettings& settings, const glm::mat4& viewProj,
             const glm::mat4& sunClip, const glm::vec3& eye, const glm::vec3& toSun, float pixelsPerUnit = 0.f,
             float shadowTexelsPerUnit = 0.f);

  const std::vector<InstanceData>& instances() const { return staging_; }
  const FrameBatches& batches() const { return batches_; }
  // The world's shapes drawn in the main pass (the backdrop not counted) and those culled.
  int drawnShapes() const { return drawn_; }
  int culledShapes() const { return culled_; }
  int particleCount() const { return static_cast<int>(particles_.size()); }
  int effectCount() const { return effects_; }

 private:
  void GatherShapes(World& world, const Camera& camera, const RenderSettings& settings);
  void GatherEffects(World& world, const Camera& camera);
  void Lay(const glm::mat4& viewProj, const glm::mat4& sunClip, const glm::vec3& eye, const glm::vec3& toSun,
           bool outlines, float pixelsPerUnit, float shadowTexelsPerUnit);

  std::vector<MeshRenderer*> meshes_;
  std::vector<ParticleSystem*> systems_;
  // Everything on drawn layers, with bounding spheres (centre, radius) alongside.
  std::vector<InstanceData> opaque_[kMeshKindCount];
  std::vector<InstanceData> transparent_[kMeshKindCount];
  std::vector<glm::vec4> opaqueBounds_[kMeshKindCount];
  std::vector<glm::vec4> transparentBounds_[kMeshKindCount];
  // Shapes faded because they hide the camera's sight target: drawn see-through, but their
  // shadows are cast as if they were solid.
  std::vector<InstanceData> fadedCasters_[kMeshKindCount];
  std::vector<glm::vec4> fadedCasterBounds_[kMeshKindCount];
  std::vector<std::pair<float, int>> depthOrder_;
  std::vector<InstanceData> particles_;
  std::vector<InstanceData> staging_;
  FrameBatches batches_;
  int drawn_ = 0, culled_ = 0, effects_ = 0;
};

}  // namespace platform::render
