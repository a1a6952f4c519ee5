#include "platform/renderer/frame_builder.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "platform/particles.h"
#include "platform/render.h"
#include "platform/renderer/particle_burst.h"
#include "platform/renderer/view_math.h"
#include "platform/ui/camera.h"

namespace platform::render {

namespace {

const Object* RootOf(const Object& o) {
  const Object* r = &o;
  while (r->parent()) r = r->parent();
  return r;
}

// Whether the segment a..b passes through the shape `model` places: the unit box (-0.5..0.5
// on each axis), which holds every unit shape, so rounder shapes count a little early.
bool SegmentCrosses(const glm::mat4& model, const glm::vec3& a, const glm::vec3& b) {
  const glm::mat4 toLocal = glm::inverse(model);
  const glm::vec3 p(toLocal * glm::vec4(a, 1.f));
  const glm::vec3 d = glm::vec3(toLocal * glm::vec4(b, 1.f)) - p;
  float enter = 0.f, leave = 1.f;
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(d[i]) < 1e-7f) {
      if (p[i] < -0.5f || p[i] > 0.5f) return false;
      continue;
    }
    float t0 = (-0.5f - p[i]) / d[i], t1 = (0.5f - p[i]) / d[i];
    if (t0 > t1) std::swap(t0, t1);
    enter = std::max(enter, t0);
    leave = std::min(leave, t1);
    if (enter > leave) return false;
  }
  return true;
}

// Whether a sphere (centre, radius) comes within its radius of the segment a..b.
bool SphereNearSegment(const glm::vec4& sphere, const glm::vec3& a, const glm::vec3& b) {
  const glm::vec3 c(sphere), ab = b - a;
  const float len2 = glm::dot(ab, ab);
  const float t = len2 > 0.f ? std::clamp(glm::dot(c - a, ab) / len2, 0.f, 1.f) : 0.f;
  const glm::vec3 closest = a + ab * t;
  return glm::dot(c - closest, c - closest) <= sphere.w * sphere.w;
}

}  // namespace

FrameBuilder::FrameBuilder() {
  for (auto& v : opaque_) v.reserve(256);
  for (auto& v : transparent_) v.reserve(32);
  for (auto& v : opaqueBounds_) v.reserve(256);
  for (auto& v : transparentBounds_) v.reserve(32);
  for (auto& v : fadedCasters_) v.reserve(32);
  for (auto& v : fadedCasterBounds_) v.reserve(32);
  depthOrder_.reserve(256);
  meshes_.reserve(512);
  systems_.reserve(256);
  particles_.reserve(4096);
  staging_.reserve(8192);
}

void FrameBuilder::Build(World& world, const Camera& camera, const RenderSettings& settings,
                         const glm::mat4& viewProj, const glm::mat4& sunClip, const glm::vec3& eye,
                         const glm::vec3& toSun, float pixelsPerUnit, float shadowTexelsPerUnit) {
  GatherShapes(world, camera, settings);
  GatherEffects(world, camera);
  Lay(viewProj, sunClip, eye, toSun, settings.glowOutlines, pixelsPerUnit, shadowTexelsPerUnit);
}

void FrameBuilder::GatherShapes(World& world, const Camera& camera, const RenderSettings& settings) {
  for (auto& v : opaque_) v.clear();
  for (auto& v : transparent_) v.clear();
  for (auto& v : opaqueBounds_) v.clear();
  for (auto& v : transparentBounds_) v.clear();
  for (auto& v : fadedCasters_) v.clear();
  for (auto& v : fadedCasterBounds_) v.clear();
  // The line of sight to the camera's target; whatever crosses it is faded.
  const Object* sight = camera.occluderAlpha < 1.f ? world.Find(camera.sightTarget) : nullptr;
  const Object* sightRoot = sight ? RootOf(*sight) : nullptr;
  const glm::vec3 sightFrom = camera.object().position();
  const glm::vec3 sightTo = sight ? sight->position() : sightFrom;
  const float fadedAlpha = std::max(0.f, camera.occluderAlpha);
  world.FindComponents(meshes_);
  for (MeshRenderer* mesh : meshes_) {
    if (!mesh->enabled()) continue;
    const Object& o = mesh->object();
    if (!camera.DrawsLayer(o.layer())) continue;
    const int kind = std::clamp(static_cast<int>(mesh->shape), 0, static_cast<int>(kMeshSphere));
    InstanceData d;
    d.model = glm::translate(glm::mat4(1.f), o.position()) * glm::mat4_cast(o.rotation()) *
              glm::scale(glm::mat4(1.f), o.lossyScale()) * glm::translate(glm::mat4(1.f), mesh->offset) *
              glm::scale(glm::mat4(1.f), mesh->size);
    // A mirrored object would turn its faces inside out. Every unit shape is symmetric in X,
    // so mirroring it once more in X draws the same surface with its faces the right way.
    if (glm::determinant(glm::mat3(d.model)) < 0.f) d.model[0] = -d.model[0];
    SetGlow(d, 0.f);
    d.color = mesh->color;
    if (d.color.a <= 0.f) continue;
    // The unit shapes fit in a sphere of radius 0.5 * sqrt(3); scaled, half the diagonal.
    const float radius = 0.5f * std::sqrt(glm::dot(glm::vec3(d.model[0]), glm::vec3(d.model[0])) +
                                          glm::dot(glm::vec3(d.model[1]), glm::vec3(d.model[1])) +
                                          glm::dot(glm::vec3(d.model[2]), glm::vec3(d.model[2])));
    const glm::vec4 bounds(glm::vec3(d.model[3]), radius);
    if (sight && d.color.a > fadedAlpha && RootOf(o) != sightRoot && SphereNearSegment(bounds, sightFrom, sightTo) &&
        SegmentCrosses(d.model, sightFrom, sightTo)) {
      if (d.color.a >= 0.999f) {
        fadedCasters_[kind].push_back(d);
        fadedCasterBounds_[kind].push_back(bounds);
      }
      d.color.a = fadedAlpha;
    }
    const bool seeThrough = d.color.a < 0.999f;
    (seeThrough ? transparent_ : opaque_)[kind].push_back(d);
    (seeThrough ? transparentBounds_ : opaqueBounds_)[kind].push_back(bounds);
  }
  if (settings.drawBackdrop) {
    const Vec3 eye = camera.object().position();
    InstanceData d;
    d.model = glm::translate(glm::mat4(1.f), Vec3(eye.x, settings.backdropHeight, eye.z)) *
              glm::scale(glm::mat4(1.f), Vec3(kBackdropSize, 1.f, kBackdropSize));
    d.color = settings.backdropColor;
    d.color.a = 1.f;
    opaque_[kMeshQuad].push_back(d);
    opaqueBounds_[kMeshQuad].push_back(glm::vec4(glm::vec3(d.model[3]), kBackdropSize));
  }
}

void FrameBuilder::GatherEffects(World& world, const Camera& camera) {
  particles_.clear();
  world.FindComponents(systems_);
  int effects = 0;
  for (ParticleSystem* system : systems_) {
    if (!system->IsActiveAndEnabled() || !system->isPlaying()) continue;
    const Object& o = system->object();
    if (!camera.DrawsLayer(o.layer())) continue;
    BurstParams params;
    params.position = o.position();
    params.rotation = o.rotation();
    const Vec3 s = o.lossyScale();
    params.scale = (std::fabs(s.x) + std::fabs(s.y) + std::fabs(s.z)) / 3.f;
    params.duration = system->duration;
    params.looping = system->looping;
    params.startColor = system->startColor;
    params.smoke = system->smoke;
    params.seed = system->randomSeed;
    const size_t before = particles_.size();
    particles_.resize(before + kMaxParticlesPerBurst);
    const int written = SimulateBurst(params, static_cast<float>(system->playTime()),
                                              particles_.data() + before, kMaxParticlesPerBurst);
    particles_.resize(before + static_cast<size_t>(written));
    ++effects;
  }
  effects_ = effects;
}

// Lays the frame out in one buffer, in draw order: shapes in view (near to far), shadow
// casters inside the sun's box (also those out of view, whose shadows may still fall into
// it), particles_ (small glowing ones last, as outlines), then see-through shapes in view
// from far to near.
void FrameBuilder::Lay(const glm::mat4& viewProj, const glm::mat4& sunClip, const glm::vec3& eye,
                       const glm::vec3& toSun, bool outlines, float pixelsPerUnit, float shadowTexelsPerUnit) {
  const Frustum view = Frustum::FromMatrix(viewProj);
  const Frustum sun = Frustum::FromMatrix(sunClip);
  staging_.clear();
  // Adds an instance seen from the camera (the sun's light comes from one direction instead).
  const auto AddSeen = [&](const InstanceData& d, int mesh) {
    staging_.push_back(d);
    if (mesh == kMeshBox) TurnBoxToward(staging_.back(), eye - glm::vec3(d.model[3]));
  };
  // Spheres this small on screen or in the shadow map take the sphere with fewer sides.
  const auto SmallOnScreen = [&](const glm::vec4& s) {
    return pixelsPerUnit > 0.f &&
           2.f * s.w * pixelsPerUnit < kSmallSpherePixels * std::max(glm::distance(glm::vec3(s), eye), 1e-3f);
  };
  const auto SmallInShadow = [&](const glm::vec4& s) {
    return shadowTexelsPerUnit > 0.f && 2.f * s.w * shadowTexelsPerUnit < kSmallSpherePixels;
  };
  // Those of `list` inside `volume` (and, with `small`, of that size (1) or not (0)).
  const auto Select = [&](const std::vector<InstanceData>& list, const std::vector<glm::vec4>& bounds,
                          const Frustum& volume, int mesh, int small = -1) {
    Batch b{mesh, static_cast<int>(staging_.size()), 0};
    for (size_t i = 0; i < list.size(); ++i) {
      if (!volume.Overlaps(glm::vec3(bounds[i]), bounds[i].w)) continue;
      if (small >= 0 && SmallInShadow(bounds[i]) != (small == 1)) continue;
      staging_.push_back(list[i]);
      if (mesh == kMeshBox) TurnBoxToward(staging_.back(), toSun);
    }
    b.count = static_cast<int>(staging_.size()) - b.first;
    return b;
  };
  // Shapes in view near to far, so the depth test throws away hidden pixels before shading.
  const auto SelectNearFirst = [&](int mesh) {
    depthOrder_.clear();
    for (size_t i = 0; i < opaque_[mesh].size(); ++i) {
      const glm::vec4& s = opaqueBounds_[mesh][i];
      if (!view.Overlaps(glm::vec3(s), s.w)) continue;
      // Distance to the sphere's near side, so a wide ground slab goes after what stands on it
      // only when it really is further.
      depthOrder_.push_back({std::max(0.f, glm::distance(glm::vec3(s), eye) - s.w), static_cast<int>(i)});
    }
    std::sort(depthOrder_.begin(), depthOrder_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Batch b{mesh, static_cast<int>(staging_.size()), 0};
    for (const auto& entry : depthOrder_) {
      const auto i = static_cast<size_t>(entry.second);
      if (mesh == kMeshSphere && SmallOnScreen(opaqueBounds_[mesh][i])) continue;
      AddSeen(opaque_[mesh][i], mesh);
    }
    b.count = static_cast<int>(staging_.size()) - b.first;
    if (mesh == kMeshSphere) {
      batches_.smallSpheres = Batch{kMeshSphereSmall, static_cast<int>(staging_.size()), 0};
      for (const auto& entry : depthOrder_) {
        const auto i = static_cast<size_t>(entry.second);
        if (SmallOnScreen(opaqueBounds_[mesh][i])) staging_.push_back(opaque_[mesh][i]);
      }
      batches_.smallSpheres.count = static_cast<int>(staging_.size()) - batches_.smallSpheres.first;
    }
    return b;
  };
  int total = 0;
  for (int k = 0; k < kMeshKindCount; ++k) {
    batches_.opaque[k] = SelectNearFirst(k);
    total += static_cast<int>(opaque_[k].size() + transparent_[k].size());
  }
  for (int k = 0; k < kMeshKindCount; ++k) {
    // The backdrop receives shadows but casts none.
    if (k == kMeshQuad) {
      batches_.casters[k] = Batch{k, 0, 0};
      continue;
    }
    const int small = k == kMeshSphere ? 0 : -1;
    batches_.casters[k] = Select(opaque_[k], opaqueBounds_[k], sun, k, small);
    batches_.casters[k].count += Select(fadedCasters_[k], fadedCasterBounds_[k], sun, k, small).count;
  }
  batches_.smallSphereCasters = Select(opaque_[kMeshSphere], opaqueBounds_[kMeshSphere], sun, kMeshSphereSmall, 1);
  batches_.smallSphereCasters.count +=
      Select(fadedCasters_[kMeshSphere], fadedCasterBounds_[kMeshSphere], sun, kMeshSphereSmall, 1).count;
  // Fully glowing particles are one flat colour, so a small one needs only its outline.
  const float maxEdge2 = kOutlineMaxEdge * kOutlineMaxEdge;
  const auto Outlined = [&](const InstanceData& d) {
    return outlines && d.model[0][3] >= 1.f && glm::dot(glm::vec3(d.model[0]), glm::vec3(d.model[0])) <= maxEdge2 &&
           glm::dot(glm::vec3(d.model[1]), glm::vec3(d.model[1])) <= maxEdge2 &&
           glm::dot(glm::vec3(d.model[2]), glm::vec3(d.model[2])) <= maxEdge2;
  };
  batches_.particles = Batch{kMeshBox, static_cast<int>(staging_.size()), 0};
  for (const InstanceData& d : particles_) {
    if (!Outlined(d)) AddSeen(d, kMeshBox);
  }
  batches_.particles.count = static_cast<int>(staging_.size()) - batches_.particles.first;
  batches_.outlines = Batch{kMeshBoxOutline, static_cast<int>(staging_.size()), 0};
  for (const InstanceData& d : particles_) {
    if (Outlined(d)) AddSeen(d, kMeshBox);  // turned like a box: the outline shader expects it
  }
  batches_.outlines.count = static_cast<int>(staging_.size()) - batches_.outlines.first;
  for (int k = 0; k < kMeshKindCount; ++k) {
    depthOrder_.clear();
    for (size_t i = 0; i < transparent_[k].size(); ++i) {
      const glm::vec4& s = transparentBounds_[k][i];
      if (view.Overlaps(glm::vec3(s), s.w)) depthOrder_.push_back({glm::distance(glm::vec3(s), eye), static_cast<int>(i)});
    }
    std::sort(depthOrder_.begin(), depthOrder_.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    batches_.transparent[k] = Batch{k, static_cast<int>(staging_.size()), static_cast<int>(depthOrder_.size())};
    for (const auto& entry : depthOrder_) AddSeen(transparent_[k][static_cast<size_t>(entry.second)], k);
  }
  int shown = 0;
  for (int k = 0; k < kMeshKindCount; ++k) shown += batches_.opaque[k].count + batches_.transparent[k].count;
  shown += batches_.smallSpheres.count;
  culled_ = total - shown;
  drawn_ = shown - batches_.opaque[kMeshQuad].count;  // the quad is only ever the backdrop
}

}  // namespace platform::render
