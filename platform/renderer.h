// SceneRenderer: draws a World's render model (MeshRenderer shapes and ParticleSystem effects)
// from a Camera with OpenGL: sky gradient, a sunlit and shadowed scene, distance haze, and
// particle bursts.
//
// Ownership: the renderer owns every GL object it creates (programs, meshes, the shadow map,
// buffers) and frees them in Shutdown; it keeps no pointer into the World between frames.
// Particles are computed afresh each frame from each effect's settings and play time, so
// they keep no state of their own.
// Threading: main thread only, with the GL context that was current for Init current for
// every later call.
// Call order: Init (needs a current OpenGL 3.3 core or OpenGL ES 3.0 context; returns false
// and logs an error otherwise) -> Render per frame -> Shutdown (before the context goes).
// Cost: after the first frames nothing is allocated per frame; each mesh shape is one
// instanced draw per pass, and shaders are compiled once in Init. A software rasteriser
// (Mesa's llvmpipe) sets up every triangle on the calling thread, so what is drawn is kept to
// the triangles a viewer can see: boxes as their three faces towards the viewer, sparks as
// outlines, spheres a few pixels wide with fewer sides, the HUD kept in a texture (ui_draw.h).
#pragma once

#include <memory>

#include "platform/engine/math.h"

namespace platform {

class World;
class Camera;

// What the last Render submitted.
struct RenderStats {
  int drawCalls = 0;      // every glDraw* call of the frame, shadow pass included
  int instances = 0;      // mesh instances drawn in the main pass (particles not included)
  int particles = 0;      // particles of all playing effects
  int shadowCasters = 0;  // mesh instances drawn into the shadow map
  int effects = 0;        // playing ParticleSystem emitters drawn
  int culled = 0;         // mesh instances left out of the main pass because they are out of view
};

// Look of the world around the render model; the defaults suit the battlefields.
struct RenderSettings {
  Color skyZenith{0.24f, 0.45f, 0.78f, 1.f};
  Color skyHorizon{0.72f, 0.82f, 0.92f, 1.f};
  // Height of the playing surface (world units): the shadow map centres there, and upright
  // surfaces darken towards it.
  float groundHeight = 0.f;
  // Plain stretching to the horizon below the scene, so the land does not end at the edge
  // of a map. Its top surface is at `backdropHeight` (world units).
  bool drawBackdrop = true;
  Color backdropColor{0.58f, 0.52f, 0.42f, 1.f};
  float backdropHeight = -0.02f;
  // Direction the sunlight travels, in world coordinates (normalised by the renderer).
  Vec3 sunDirection{0.7f, -0.8f, 0.15f};
  Color sunColor{1.f, 0.96f, 0.88f, 1.f};
  float sunIntensity = 1.6f;
  float ambientIntensity = 0.45f;
  // Shadow map edge in texels, and the largest square (world units) it covers around the
  // part of the world the camera looks at.
  int shadowMapSize = 2048;
  float shadowMaxExtent = 90.f;
  // Samples per pixel for smooth edges (0 or 1: none). The scene is drawn multisampled and
  // resolved into the caller's framebuffer, whose depth buffer is then left untouched.
  // Lowered to what the context supports. -1 picks 4 on a graphics card and none on a
  // software rasteriser (Mesa's llvmpipe), where it would triple the time spent on pixels.
  int msaaSamples = -1;
  // Distance (world units) at which haze has taken half of a surface's colour.
  float hazeHalfDistance = 110.f;
  // Small glowing particles (sparks), being one flat colour, are drawn as the outline of their
  // cube: the same pixels for two thirds of the triangles. Off draws their faces (to compare).
  bool glowOutlines = true;
};

class SceneRenderer {
 public:
  SceneRenderer();
  ~SceneRenderer();
  SceneRenderer(const SceneRenderer&) = delete;
  SceneRenderer& operator=(const SceneRenderer&) = delete;

  // Compiles the shaders and builds the meshes for the current context. Picks the GLSL
  // dialect from the context (desktop core or ES). Returns false and logs on failure; calling
  // it again after success does nothing and returns true.
  bool Init();
  // Draws `world` as seen by `camera` into the currently bound framebuffer, over the whole
  // viewport of pixelWidth x pixelHeight (> 0). Only active, enabled MeshRenderers on layers
  // the camera draws are shown. Does nothing before Init.
  void Render(World& world, const Camera& camera, int pixelWidth, int pixelHeight);
  const RenderStats& stats() const;
  // Frees every GL object; the context must still be current. Safe to call twice.
  void Shutdown();

  RenderSettings& settings();
  bool initialized() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
