// The renderer draws what a player should see: a small battlefield is rendered offscreen and
// pixels are read back at the places where the test's own projection puts the objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/alloc_counter.h"
#include "platform/engine.h"
#include "platform/particles.h"
#include "platform/render.h"
#include "platform/renderer.h"
#include "platform/ui.h"
#include "tests/renderer/battle_scene.h"
#include "tests/renderer/offscreen_gl.h"

namespace {

using namespace platform;
using tanks::testing::GlFlavour;
using tanks::testing::OffscreenGl;

constexpr int kWidth = 320, kHeight = 240;
constexpr int kHiddenLayer = 9;

const Color kGround{0.30f, 0.62f, 0.28f, 1.f};
const Color kBox{0.90f, 0.78f, 0.12f, 1.f};
const Color kRed{0.88f, 0.19f, 0.19f, 1.f};
const Color kBlue{0.19f, 0.44f, 0.88f, 1.f};

std::shared_ptr<const Content> ShippedContent() {
  static const std::shared_ptr<const Content> content = [] {
    RegisterRenderComponents();
    RegisterUiModelComponents();
    RegisterParticleComponents();
    // The tank templates also name game components this test does not need.
    LogCapture quiet;
    auto loaded = Content::LoadFolder(FindContentFolder());
    return loaded ? std::make_shared<const Content>(std::move(*loaded)) : nullptr;
  }();
  return content;
}

float Luma(OffscreenGl::Rgb c) { return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b; }

// A ground slab, a floating box whose shadow falls on open ground, a red and a blue tank from
// the shipped templates, and a camera above and behind like the battle camera.
struct Battlefield {
  World world{ShippedContent()};
  Camera* camera = nullptr;
  Object* box = nullptr;
  Object* redTank = nullptr;
  Object* blueTank = nullptr;
  // Shapes each tank draws (hull, tracks, turret, barrel...: as many as its model has).
  int redShapes = 0, blueShapes = 0;

  Battlefield() {
    Object* ground = world.CreateObject("Ground");
    ground->SetPosition({0.f, -0.5f, 0.f});
    auto* g = ground->AddComponent<MeshRenderer>();
    g->size = {46.f, 1.f, 46.f};
    g->color = kGround;

    box = world.CreateObject("Box");
    box->SetPosition(kBoxPosition);
    auto* b = box->AddComponent<MeshRenderer>();
    b->size = Vec3(1.5f);
    b->color = kBox;

    redTank = Tank("TankMedium", {4.f, 0.f, 3.f}, 30.f, kRed, redShapes);
    blueTank = Tank("TankHeavy", {-2.f, 0.f, 8.f}, 200.f, kBlue, blueShapes);

    Object* eye = world.CreateObject("Camera");
    eye->SetPosition({0.f, 12.f, -16.f});
    eye->SetRotation(LookAt(eye->position(), {0.f, 0.f, 2.f}));
    camera = eye->AddComponent<Camera>();
    camera->screenSize = {static_cast<float>(kWidth), static_cast<float>(kHeight)};
  }

  Object* Tank(const char* model, Vec3 position, float yaw, Color color, int& shapes) {
    const Template* tmpl = world.content().FindTemplate(model);
    EXPECT_NE(tmpl, nullptr) << model;
    if (!tmpl) return nullptr;
    LogCapture quiet;  // game components of the template are not registered here
    Object* tank = world.Instantiate(*tmpl, position, Euler(0.f, yaw, 0.f));
    std::vector<MeshRenderer*> parts;
    tank->GetComponentsInChildren(parts);
    EXPECT_GE(parts.size(), 3u) << "hull, turret and barrel";
    for (MeshRenderer* part : parts) part->color = color;
    shapes = static_cast<int>(parts.size());
    return tank;
  }

  // Pixel (origin bottom-left) where a world point appears, by the game's own camera
  // convention: left-handed, looking along the camera's +Z.
  Vec2 Project(Vec3 p) const {
    const Object& o = camera->object();
    const Vec3 local = glm::inverse(o.rotation()) * (p - o.position());
    const float tanHalf = std::tan(glm::radians(camera->fieldOfView) * 0.5f);
    const float aspect = static_cast<float>(kWidth) / kHeight;
    const float nx = local.x / (local.z * tanHalf * aspect), ny = local.y / (local.z * tanHalf);
    return {(nx * 0.5f + 0.5f) * kWidth, (ny * 0.5f + 0.5f) * kHeight};
  }

  static constexpr Vec3 kBoxPosition{-4.f, 2.5f, 0.f};
};

// Whether the line from `eye` through `p` (and on beyond it) passes through the box of
// `part`'s shape, tested in the part's own frame (slab test).
bool SightCrosses(const MeshRenderer& part, Vec3 eye, Vec3 p) {
  const Object& o = part.object();
  const Vec3 from = o.InverseTransformPoint(eye), to = o.InverseTransformPoint(p);
  const Vec3 lo = part.offset - 0.5f * part.size, hi = part.offset + 0.5f * part.size;
  float t0 = 0.f, t1 = 1e6f;
  for (int a = 0; a < 3; ++a) {
    const float d = to[a] - from[a];
    if (std::abs(d) < 1e-6f) {
      if (from[a] < lo[a] || from[a] > hi[a]) return false;
      continue;
    }
    float ta = (lo[a] - from[a]) / d, tb = (hi[a] - from[a]) / d;
    if (ta > tb) std::swap(ta, tb);
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
    if (t0 > t1) return false;
  }
  return true;
}

// A point on the hull's top that the camera at `eye` sees through no other part of the
// tank, before or behind it, whatever the model's proportions: so the pixel there shows
// the hull, and only the ground once the hull is not drawn.
Vec3 HullTop(const Object& tank, Vec3 eye) {
  const MeshRenderer* hull = tank.GetComponent<MeshRenderer>();
  if (!hull) return tank.position();
  std::vector<MeshRenderer*> parts;
  tank.GetComponentsInChildren(parts);
  for (float fz : {-0.42f, 0.42f, -0.3f, 0.3f, -0.2f, 0.2f, 0.f}) {
    for (float fx : {0.f, 0.2f, -0.2f, 0.35f, -0.35f, 0.45f, -0.45f}) {
      const Vec3 p = tank.TransformPoint(hull->offset + Vec3(fx * hull->size.x, 0.5f * hull->size.y, fz * hull->size.z));
      bool clear = true;
      for (const MeshRenderer* part : parts) clear = clear && (part == hull || !SightCrosses(*part, eye, p));
      if (clear) return p;
    }
  }
  ADD_FAILURE() << "no point of the hull's top is seen past the other parts";
  return tank.position();
}
// Where the default sunlight puts the box centre's shadow on the ground.
Vec3 ShadowOnGround(Vec3 p, Vec3 sunDirection) {
  const Vec3 d = glm::normalize(sunDirection);
  return p + d * (p.y / -d.y);
}

struct Frame {
  std::vector<uint8_t> rgba;
  const OffscreenGl* gl;
  OffscreenGl::Rgb At(Vec2 pixel) const {
    return gl->At(rgba, static_cast<int>(pixel.x), static_cast<int>(pixel.y));
  }
};

struct Setup {
  GlFlavour flavour;
  int msaaSamples;  // -1: the renderer's choice (none on the software rasteriser)
  const char* name;
};

class SceneRendererTest : public ::testing::TestWithParam<Setup> {
 protected:
  void SetUp() override {
    ASSERT_NE(ShippedContent(), nullptr);
    gl = std::make_unique<OffscreenGl>(kWidth, kHeight, GetParam().flavour);
    if (!gl->ok()) GTEST_SKIP() << "no offscreen GL context: " << gl->error();
    renderer.settings().msaaSamples = GetParam().msaaSamples;
    ASSERT_TRUE(renderer.Init());
  }
  void TearDown() override { renderer.Shutdown(); }

  Frame Draw(Battlefield& field, const char* png = nullptr) {
    gl->Bind();
    renderer.Render(field.world, *field.camera, kWidth, kHeight);
    Frame f{{}, gl.get()};
    gl->ReadPixels(f.rgba);
    // TANKS_RENDER_PNG=folder keeps the frames for a person to look at.
    if (const char* dir = std::getenv("TANKS_RENDER_PNG"); dir && png) {
      gl->WritePng(f.rgba, std::string(dir) + "/" + png + "_" + GetParam().name + ".png");
    }
    return f;
  }

  std::unique_ptr<OffscreenGl> gl;
  SceneRenderer renderer;
};

TEST_P(SceneRendererTest, GroundBoxShadowAndTeamsAppearWhereTheyStand) {
  Battlefield field;
  const Frame f = Draw(field, "battlefield");

  // Open ground: green dominates.
  const OffscreenGl::Rgb ground = f.At(field.Project({-9.f, 0.f, 6.f}));
  EXPECT_GT(ground.g, ground.r + 20) << "ground pixel " << ground.r << "," << ground.g << "," << ground.b;
  EXPECT_GT(ground.g, ground.b + 20);

  // The box, left of the centre of view: yellow (red and green high, blue low).
  const OffscreenGl::Rgb box = f.At(field.Project(Battlefield::kBoxPosition));
  EXPECT_GT(box.r, 120);
  EXPECT_GT(box.g, 100);
  EXPECT_LT(box.b, box.g - 50) << "box pixel " << box.r << "," << box.g << "," << box.b;

  // Its shadow: ground, clearly darker than the sunlit ground beside it.
  const Vec3 shadow = ShadowOnGround(Battlefield::kBoxPosition, renderer.settings().sunDirection);
  const OffscreenGl::Rgb shaded = f.At(field.Project(shadow));
  const OffscreenGl::Rgb lit = f.At(field.Project(shadow + Vec3(-3.f, 0.f, 0.f)));
  EXPECT_LT(Luma(shaded), 0.75f * Luma(lit))
      << "shadow " << shaded.r << "," << shaded.g << "," << shaded.b << " lit " << lit.r << "," << lit.g << "," << lit.b;
  EXPECT_GT(shaded.g, shaded.r) << "the shadow still shows the ground's colour";

  // The two teams: the red tank's hull is red, the blue tank's hull is blue.
  const OffscreenGl::Rgb red = f.At(field.Project(HullTop(*field.redTank, field.camera->object().position())));
  const OffscreenGl::Rgb blue = f.At(field.Project(HullTop(*field.blueTank, field.camera->object().position())));
  EXPECT_GT(red.r, red.g + 60) << "red tank " << red.r << "," << red.g << "," << red.b;
  EXPECT_GT(red.r, red.b + 60);
  EXPECT_GT(blue.b, blue.r + 60) << "blue tank " << blue.r << "," << blue.g << "," << blue.b;

  const RenderStats& s = renderer.stats();
  EXPECT_EQ(s.instances, 2 + field.redShapes + field.blueShapes) << "ground, box and every shape of both tanks";
  // One draw per shape and pass: shadow (box, cylinder), main (box, cylinder, backdrop), sky.
  EXPECT_EQ(s.drawCalls, 6);
  EXPECT_EQ(s.particles, 0);

  // Looking up: sky, blue overhead and paler towards the horizon.
  Object& eye = field.camera->object();
  eye.SetRotation(LookAt(eye.position(), eye.position() + Vec3(0.f, 1.f, 1.f)));
  const Frame up = Draw(field, "sky");
  const OffscreenGl::Rgb high = up.gl->At(up.rgba, kWidth / 2, kHeight - 2);
  const OffscreenGl::Rgb low = up.gl->At(up.rgba, kWidth / 2, 1);
  EXPECT_GT(high.b, high.r + 60) << "sky " << high.r << "," << high.g << "," << high.b;
  EXPECT_GT(low.r, high.r) << "paler towards the horizon";
}

TEST_P(SceneRendererTest, ShapesHidingTheCameraSightTargetAreSeeThroughAndStillCastShadows) {
  Battlefield field;
  const Vec3 hull = HullTop(*field.redTank, field.camera->object().position());
  Object* wall = field.world.CreateObject("Wall");
  wall->SetPosition(hull + 0.3f * (field.camera->object().position() - hull));
  auto* w = wall->AddComponent<MeshRenderer>();
  w->size = {3.f, 2.f, 0.5f};
  w->color = kBlue;
  const Vec2 pixel = field.Project(hull);

  const OffscreenGl::Rgb hidden = Draw(field, "wall_solid").At(pixel);
  EXPECT_GT(hidden.b, hidden.r + 60) << "without a sight target the wall covers the hull";
  const int casters = renderer.stats().shadowCasters;

  field.camera->sightTarget = field.redTank->id();
  const OffscreenGl::Rgb seen = Draw(field, "wall_faded").At(pixel);
  EXPECT_GT(seen.r, seen.b + 40) << "the hull shows through: " << seen.r << "," << seen.g << "," << seen.b;
  EXPECT_EQ(renderer.stats().shadowCasters, casters) << "the faded wall keeps its shadow";
  const OffscreenGl::Rgb box = Draw(field).At(field.Project(Battlefield::kBoxPosition));
  EXPECT_LT(box.b, box.g - 50) << "a shape off the line of sight stays solid";
  const OffscreenGl::Rgb own = Draw(field).At(field.Project(hull));
  EXPECT_GT(own.r, own.b + 40);

  field.camera->occluderAlpha = 1.f;
  const OffscreenGl::Rgb off = Draw(field).At(pixel);
  EXPECT_GT(off.b, off.r + 60) << "alpha 1 turns the fading off";
}

TEST_P(SceneRendererTest, DrawsOnlyActiveEnabledRenderersOnLayersTheCameraDraws) {
  Battlefield field;
  const Vec2 boxPixel = field.Project(Battlefield::kBoxPosition);
  const Vec2 redPixel = field.Project(HullTop(*field.redTank, field.camera->object().position()));
  const Vec2 bluePixel = field.Project(HullTop(*field.blueTank, field.camera->object().position()));

  field.box->SetLayer(kHiddenLayer);
  field.camera->cullingMask &= ~(1u << kHiddenLayer);
  field.redTank->SetActive(false);
  field.blueTank->GetComponent<MeshRenderer>()->SetEnabled(false);  // hull only
  const Frame f = Draw(field);

  const OffscreenGl::Rgb box = f.At(boxPixel);
  EXPECT_GT(box.g, box.r + 20) << "ground shows where the hidden box was";
  const OffscreenGl::Rgb red = f.At(redPixel);
  EXPECT_GT(red.g, red.r) << "ground shows where the inactive tank was";
  const OffscreenGl::Rgb blue = f.At(bluePixel);
  EXPECT_LT(blue.b, blue.g + 10) << "the disabled hull is not drawn";
  EXPECT_EQ(renderer.stats().instances, 1 + field.blueShapes - 1) << "ground and the blue tank without its hull";
}

// A mirrored object still shows its outside: the sunlit top of the box, not its dark inside.
TEST_P(SceneRendererTest, MirroredShapesAreNotInsideOut) {
  Battlefield field;
  const Vec2 top = field.Project(Battlefield::kBoxPosition + Vec3(0.f, 0.75f, 0.f));
  const float upright = Luma(Draw(field).At(top));
  field.box->SetLocalScale({-1.f, 1.f, 1.f});
  const float mirrored = Luma(Draw(field, "mirrored").At(top));
  EXPECT_NEAR(mirrored, upright, 0.1f * upright);
}

// Boxes are drawn as the three faces turned to the viewer: from every side, above and below,
// the box shows its own colour, the sunlit top stays bright and the shadowed side stays dim.
TEST_P(SceneRendererTest, BoxesShowTheirFacesFromEverySide) {
  Battlefield field;
  field.box->SetRotation(Euler(0.f, 25.f, 0.f));
  Object& eye = field.camera->object();
  const Vec3 at = Battlefield::kBoxPosition;
  for (float yaw = 0.f; yaw < 360.f; yaw += 60.f) {
    for (float height : {4.f, -1.5f}) {
      SCOPED_TRACE("yaw " + std::to_string(yaw) + ", height " + std::to_string(height));
      const Vec3 from = at + Euler(0.f, yaw, 0.f) * Vec3(0.f, height, -6.f);
      eye.SetPosition(from);
      eye.SetRotation(LookAt(from, at));
      const OffscreenGl::Rgb c = Draw(field).At(field.Project(at));
      EXPECT_GT(c.r, c.b + 40) << "box pixel " << c.r << "," << c.g << "," << c.b;
      EXPECT_GT(c.g, c.b + 30);
    }
  }
  // From straight above the top is lit; from below the underside is in the box's own shade.
  eye.SetPosition(at + Vec3(0.f, 6.f, 0.01f));
  eye.SetRotation(LookAt(eye.position(), at));
  const float top = Luma(Draw(field).At(field.Project(at)));
  eye.SetPosition(at + Vec3(0.f, -2.f, 0.01f));
  eye.SetRotation(LookAt(eye.position(), at));
  const float bottom = Luma(Draw(field, "box_from_below").At(field.Project(at)));
  EXPECT_GT(top, bottom * 1.5f) << "top " << top << " bottom " << bottom;
}

// What is out of view is not drawn, yet a pillar just off the left edge still throws its
// shadow into the picture.
TEST_P(SceneRendererTest, OutOfViewShapesAreCulledButStillCastShadowsIntoView) {
  Battlefield field;
  Object* behind = field.world.CreateObject("Behind");
  behind->SetPosition({0.f, 1.f, -30.f});
  behind->AddComponent<MeshRenderer>()->color = kBox;
  Object* pillar = field.world.CreateObject("Pillar");
  pillar->SetPosition({-24.f, 8.f, 2.f});
  auto* p = pillar->AddComponent<MeshRenderer>();
  p->size = {1.f, 16.f, 1.f};
  p->color = kBox;
  for (float y : {0.f, 8.f, 16.f}) ASSERT_LT(field.Project({-23.5f, y, 2.f}).x, 0.f) << "the pillar is out of view";

  const Frame f = Draw(field, "culled");
  EXPECT_EQ(renderer.stats().instances, 2 + field.redShapes + field.blueShapes);
  EXPECT_EQ(renderer.stats().culled, 2);

  const Vec3 d = glm::normalize(renderer.settings().sunDirection);
  const float h = 13.f;  // height on the pillar whose shadow is sampled
  const Vec3 shadow = Vec3(-24.f, h, 2.f) + d * (h / -d.y);
  const OffscreenGl::Rgb shaded = f.At(field.Project(shadow));
  const OffscreenGl::Rgb lit = f.At(field.Project(shadow + Vec3(0.f, 0.f, 2.5f)));
  EXPECT_LT(Luma(shaded), 0.75f * Luma(lit))
      << "shadow " << shaded.r << "," << shaded.g << "," << shaded.b << " lit " << lit.r << "," << lit.g << "," << lit.b;
}

TEST_P(SceneRendererTest, PlayingEffectAddsParticlesAndStoppedOneDoesNot) {
  Battlefield field;
  Object* fx = field.world.CreateObject("Explosion");
  fx->SetPosition({2.f, 1.f, -2.f});
  auto* effect = fx->AddComponent<ParticleSystem>();
  effect->Stop();  // it played when it was added
  effect->duration = 1.5f;
  effect->randomSeed = 7;
  const Frame before = Draw(field);
  EXPECT_EQ(renderer.stats().particles, 0);

  effect->Play();
  field.world.Step(0.2);
  const Frame during = Draw(field, "explosion");
  EXPECT_GT(renderer.stats().particles, 10);
  EXPECT_EQ(renderer.stats().effects, 1);
  int changed = 0;
  for (size_t i = 0; i < before.rgba.size(); i += 4) {
    const int d = std::abs(before.rgba[i] - during.rgba[i]) + std::abs(before.rgba[i + 1] - during.rgba[i + 1]) +
                  std::abs(before.rgba[i + 2] - during.rgba[i + 2]);
    if (d > 40) ++changed;
  }
  EXPECT_GT(changed, 150) << "the burst covers a visible patch";

  field.world.Step(1.5);
  Draw(field);
  EXPECT_EQ(renderer.stats().particles, 0) << "a finished effect draws nothing";
}

// Sparks are drawn as the outlines of their cubes: from every side, exactly the pixels their
// faces would cover.
TEST_P(SceneRendererTest, SparksDrawnAsOutlinesCoverTheSamePixelsAsTheirFaces) {
  Battlefield field;
  Object* fx = field.world.CreateObject("Sparks");
  fx->SetPosition({1.f, 1.2f, -1.f});
  fx->SetRotation(Euler(-30.f, 40.f, 0.f));
  auto* effect = fx->AddComponent<ParticleSystem>();
  effect->duration = 0.3f;
  effect->randomSeed = 11;
  effect->Play();
  field.world.Step(0.06);
  field.camera->cullingMask &= ~(1u << kHiddenLayer);
  Object& eye = field.camera->object();
  for (const Vec3 from : {Vec3(0.f, 4.f, -5.f), Vec3(4.f, 2.f, 1.f), Vec3(-2.f, 1.5f, 3.f), Vec3(1.5f, 6.f, -1.2f),
                          Vec3(1.4f, 1.5f, -2.f)}) {
    SCOPED_TRACE("camera at " + std::to_string(from.x) + "," + std::to_string(from.y) + "," + std::to_string(from.z));
    eye.SetPosition(from);
    eye.SetRotation(LookAt(from, fx->position()));
    renderer.settings().glowOutlines = false;
    const Frame faces = Draw(field, "sparks_faces");
    const int drawsWithFaces = renderer.stats().drawCalls;
    renderer.settings().glowOutlines = true;
    const Frame outlines = Draw(field, "sparks_outlines");
    EXPECT_EQ(renderer.stats().drawCalls, drawsWithFaces + 1) << "the sparks are outlines";
    int sparkPixels = 0, differing = 0;
    const Frame empty = [&] {
      fx->SetLayer(kHiddenLayer);
      const Frame f = Draw(field);
      fx->SetLayer(0);
      return f;
    }();
    for (size_t i = 0; i < faces.rgba.size(); i += 4) {
      int byEffect = 0, byOutline = 0;
      for (size_t c = 0; c < 3; ++c) {
        byEffect = std::max(byEffect, std::abs(faces.rgba[i + c] - empty.rgba[i + c]));
        byOutline = std::max(byOutline, std::abs(faces.rgba[i + c] - outlines.rgba[i + c]));
      }
      sparkPixels += byEffect > 8 ? 1 : 0;
      differing += byOutline > 3 ? 1 : 0;
    }
    EXPECT_GT(sparkPixels, 20) << "the sparks are in view";
    EXPECT_EQ(differing, 0);
  }
}

TEST_P(SceneRendererTest, SteadyFramesAllocateNothing) {
  Battlefield field;
  Object* fx = field.world.CreateObject("Shot");
  auto* effect = fx->AddComponent<ParticleSystem>();
  effect->looping = true;
  effect->duration = 0.3f;
  Draw(field);
  Draw(field);
  const uint64_t before = bench::AllocationCount();
  ::operator delete(::operator new(16));  // a direct call, which the compiler may not drop
  ASSERT_EQ(bench::AllocationCount(), before + 1) << "the counter sees this binary's allocations";
  gl->Bind();
  renderer.Render(field.world, *field.camera, kWidth, kHeight);
  EXPECT_EQ(bench::AllocationCount(), before + 1);
  EXPECT_GT(renderer.stats().particles, 0);
}

// Every shipped battlefield in full swing: however many tanks, shots and effects, each shape
// is one instanced draw per pass.
TEST_P(SceneRendererTest, BusyShippedBattlefieldsAreOneDrawPerShapeAndPass) {
  const Content& content = *ShippedContent();
  for (int i = 1; i < content.sceneCount(); ++i) {
    const std::string map = content.Scene(i)->name;
    SCOPED_TRACE(map);
    tanks::testing::BattleScene scene(ShippedContent(), map, kWidth, kHeight);
    gl->Bind();
    renderer.Render(scene.world, *scene.camera, kWidth, kHeight);
    Frame f{{}, gl.get()};
    gl->ReadPixels(f.rgba);
    if (const char* dir = std::getenv("TANKS_RENDER_PNG")) {
      gl->WritePng(f.rgba, std::string(dir) + "/" + map + "_" + GetParam().name + ".png");
    }
    const RenderStats& s = renderer.stats();
    std::vector<MeshRenderer*> shapes;
    scene.world.FindComponents(shapes);
    EXPECT_GE(shapes.size(), 16u * 3 + 40 + 5) << "tank parts, shots, ground and walls";
    EXPECT_EQ(static_cast<size_t>(s.instances + s.culled), shapes.size()) << "each shape drawn or culled";
    EXPECT_GT(s.instances, 80);
    EXPECT_EQ(s.effects, 4);
    EXPECT_GT(s.particles, 20);
    // Shadow: up to 3 shapes and the small spheres. Main: sky, up to 4 shapes and the small
    // spheres, particles and sparks, up to 3 see-through shapes.
    EXPECT_LE(s.drawCalls, 4 + 1 + 5 + 2 + 3);
    EXPECT_GE(s.drawCalls, 3 + 1 + 4 + 1) << "tanks, shots and the backdrop need every opaque shape";
  }
}

INSTANTIATE_TEST_SUITE_P(Contexts, SceneRendererTest,
                         ::testing::Values(Setup{GlFlavour::DesktopCore33, -1, "GL33Core"},
                                           Setup{GlFlavour::Es30, -1, "GLES30"},
                                           Setup{GlFlavour::DesktopCore33, 4, "GL33CoreMultisampled"}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(SceneRendererInit, WithoutAContextFailsAndSaysSo) {
  LogCapture log;
  SceneRenderer renderer;
  EXPECT_FALSE(renderer.Init());
  EXPECT_FALSE(renderer.initialized());
  EXPECT_TRUE(log.Contains(LogLevel::Error, "Renderer"));
  renderer.Shutdown();
}

}  // namespace
