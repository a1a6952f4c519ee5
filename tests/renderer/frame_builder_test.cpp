// A sphere a few pixels across on screen (or shadow texels across in the shadow map) is drawn
// with the sphere of fewer sides; a nearer one keeps the full sphere, and so does every sphere
// when no size is given.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "platform/engine.h"
#include "platform/render.h"
#include "platform/renderer/frame_builder.h"
#include "platform/renderer/view_math.h"
#include "platform/ui.h"

namespace {

using namespace platform;
using namespace platform::render;

TEST(FrameBuilderTest, SpheresFewPixelsAcrossTakeTheSmallSphere) {
  RegisterRenderComponents();
  RegisterUiModelComponents();
  World world;
  const auto Sphere = [&](Vec3 at) {
    auto* mesh = world.CreateObject("Shot")->AddComponent<MeshRenderer>();
    mesh->object().SetPosition(at);
    mesh->shape = MeshShape::Sphere;
    mesh->size = Vec3(0.3f);
  };
  Sphere({0.f, 1.f, 4.f});   // 0.3 wide at 4 units: about 40 pixels on a 720-pixel screen
  Sphere({0.f, 1.f, 60.f});  // at 60 units: about 3 pixels
  Object* eye = world.CreateObject("Camera");
  eye->SetPosition({0.f, 1.f, 0.f});
  Camera* camera = eye->AddComponent<Camera>();
  RenderSettings settings;
  settings.drawBackdrop = false;
  const glm::mat4 viewProj = PerspectiveMatrix(60.f, 16.f / 9.f, 0.3f, 1500.f) * ViewMatrix(eye->position(), eye->rotation());
  const glm::vec3 toSun = -settings.sunDirection;
  const glm::mat4 sunClip = SunMatrix(settings.sunDirection, {0.f, 0.f, 30.f}, 45.f, 240.f, 2048);
  const float pixelsPerUnit = 360.f / std::tan(glm::radians(30.f));

  struct SizeCase {
    const char* name;
    float pixelsPerUnit, shadowTexelsPerUnit;
    int full, small, fullCasters, smallCasters;
  } cases[] = {
      {"sizes given", pixelsPerUnit, 4096.f / 90.f, 1, 1, 2, 0},  // 0.3 wide is 14 texels: full shadows
      {"coarse shadow map", pixelsPerUnit, 256.f / 90.f, 1, 1, 0, 2},
      {"no sizes", 0.f, 0.f, 2, 0, 2, 0},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    FrameBuilder frame;
    frame.Build(world, *camera, settings, viewProj, sunClip, eye->position(), toSun, c.pixelsPerUnit,
                c.shadowTexelsPerUnit);
    EXPECT_EQ(frame.batches().opaque[kMeshSphere].count, c.full);
    EXPECT_EQ(frame.batches().smallSpheres.count, c.small);
    EXPECT_EQ(frame.batches().casters[kMeshSphere].count, c.fullCasters);
    EXPECT_EQ(frame.batches().smallSphereCasters.count, c.smallCasters);
    EXPECT_EQ(frame.drawnShapes(), 2) << "both drawn, whichever the sphere";
    if (c.small > 0) {
      const InstanceData& far = frame.instances()[static_cast<size_t>(frame.batches().smallSpheres.first)];
      EXPECT_FLOAT_EQ(far.model[3].z, 60.f) << "the far one is the small one";
    }
  }
}

}  // namespace
