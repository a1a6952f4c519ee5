// FollowTarget (camera placement after every frame, hidden layers, listener placement) and
// UIBillboard (labels facing the camera, scaled with distance).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "platform/audio/audio_listener.h"
#include "platform/engine.h"
#include "platform/ui.h"
#include "ui/follow_target.h"
#include "ui/register_hud_components.h"
#include "ui/ui_billboard.h"

namespace tanks {
namespace {

using namespace platform;

constexpr double kFrame = 1.0 / 60.0;

// Compares each axis separately, so a failure names the coordinate that is off.
void ExpectNear(Vec3 actual, Vec3 expected, float tolerance = 1e-4f) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// The camera and its follower share an object, and the tank starts without being followed: each
// test calls SetTarget itself.
struct CameraRig {
  CameraRig() {
    camObject = world.CreateObject("Main Camera");
    cam = camObject->AddComponent<Camera>();
    follow = camObject->AddComponent<FollowTarget>();
    tank = world.CreateObject("Turret");
  }
  World world;
  Object* camObject = nullptr;
  Camera* cam = nullptr;
  FollowTarget* follow = nullptr;
  Object* tank = nullptr;
};

// The distance is the straight line to the target, and the height only sets the slope. With 10 and
// 5 the direction is (0, 5, -10), of length 11.18; scaled to 10, the camera ends at about (0,
// 4.47, -8.94), not 5 units up.
TEST(FollowTarget, SitsBehindAndAboveAtTheDistanceKeepingItsHeading) {
  struct Case {
    const char* what;
    Quat cameraRotation;
    float distance, height;
    Vec3 target;
    Vec3 towards;  // the camera lies on the line from the target towards target + this
  };
  const Case cases[] = {
      {"heading 0", IdentityRotation(), 10.f, 5.f, {0.f, 0.f, 0.f}, {0.f, 5.f, -10.f}},
      {"pitch and roll are ignored", Euler(35.f, 0.f, 20.f), 10.f, 5.f, {0.f, 0.f, 0.f}, {0.f, 5.f, -10.f}},
      {"negative settings act as positive", IdentityRotation(), -10.f, -5.f, {0.f, 0.f, 0.f}, {0.f, 5.f, -10.f}},
      {"heading 90 looks along +X", Euler(0.f, 90.f, 0.f), 10.f, 5.f, {3.f, 1.f, 4.f}, {-10.f, 5.f, 0.f}},
      {"a flat camera", IdentityRotation(), 8.f, 0.f, {0.f, 2.f, 0.f}, {0.f, 0.f, -8.f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CameraRig rig;
    rig.camObject->SetRotation(c.cameraRotation);
    rig.follow->distance = c.distance;
    rig.follow->height = c.height;
    rig.tank->SetPosition(c.target);
    rig.follow->SetTarget(rig.tank);
    // The camera is placed during the step, so the settings, the target and its position must all
    // be set before it.
    rig.world.Step(kFrame);

    const Vec3 camPos = rig.camObject->position();
    // The length uses the absolute distance, since one case passes negative settings.
    EXPECT_NEAR(glm::distance(camPos, c.target), std::fabs(c.distance), 1e-4f);
    ExpectNear(glm::normalize(camPos - c.target), glm::normalize(c.towards));
    ExpectNear(rig.camObject->forward(), glm::normalize(c.target - camPos));
  }
}

TEST(FollowTarget, FollowsTheTargetsPositionButNotItsTurning) {
  CameraRig rig;
  rig.camObject->SetRotation(Euler(0.f, 30.f, 0.f));
  rig.follow->SetTarget(rig.tank);
  rig.world.Step(kFrame);
  // The offset after the first placement is the reference: it must stay the same in the loop
  // below, however the target moves or turns.
  const Vec3 offset = rig.camObject->position() - rig.tank->position();

  for (int i = 1; i <= 4; ++i) {
    // By the last round the target is at (8, 0, -4) and has turned by 180 degrees, while the
    // camera keeps its own heading of 30.
    rig.tank->SetPositionAndRotation(Vec3(2.f * i, 0.f, -1.f * i), Euler(0.f, 45.f * i, 0.f));
    rig.world.Step(kFrame);
    EXPECT_NEAR(YawOf(rig.camObject->rotation()), 30.f, 1e-3f);
    ExpectNear(rig.camObject->position() - rig.tank->position(), offset);
  }
  EXPECT_EQ(rig.cam->sightTarget, rig.tank->id()) << "the renderer keeps the target in sight";

  rig.follow->SetTarget(nullptr);  // without a target the camera stays put
  const Vec3 resting = rig.camObject->position();
  rig.tank->SetPosition(Vec3(50.f, 0.f, 50.f));
  rig.world.Step(kFrame);
  // Compared exactly and not within a tolerance, as a camera without a target must not be moved at
  // all.
  EXPECT_EQ(rig.camObject->position(), resting);
  // Dropping the target also clears the id handed to the renderer, which would otherwise keep the
  // old tank in sight.
  EXPECT_EQ(rig.cam->sightTarget, platform::ObjectId{});
}

std::shared_ptr<const Content> CameraContent() {
  static const std::shared_ptr<const Content> content = [] {
    RegisterHudComponents();
    auto c = std::make_shared<Content>();
    // Layers 0 and 2 drawn; the respawn mask names layers 1 and 2.
    EXPECT_TRUE(c->AddSceneJson("TDM_Camera", R"({"objects": [
        {"name": "Main Camera", "position": [0, 5, -10], "rotation": [0, 90, 0],
         "components": [{"type": "Camera", "cullingMask": 5},
                        {"type": "FollowTarget", "respawnMask": 6, "distance": 12}],
         "children": [{"name": "Ears", "components": [{"type": "AudioListener"}]}]}]})"));
    return std::shared_ptr<const Content>(std::move(c));
  }();
  return content;
}

// Hiding clears the mask's bits and showing sets them: 101 without 110 leaves 001, and 001 with
// 110 gives 111. Repeating either call therefore changes nothing, but showing does not bring back
// the original 101.
TEST(FollowTarget, HideMaskRemovesAndRestoresTheRespawnLayers) {
  World world(CameraContent());
  ASSERT_TRUE(world.LoadScene("TDM_Camera"));
  auto* follow = world.FindComponent<FollowTarget>();
  ASSERT_NE(follow, nullptr);
  // The scene's JSON does not set this field, so the component has to find the camera on its own
  // object.
  ASSERT_NE(follow->cam, nullptr);
  EXPECT_EQ(follow->cam->cullingMask, 0b101u);
  EXPECT_EQ(follow->respawnMask, 0b110u);

  follow->HideMask(true);
  EXPECT_EQ(follow->cam->cullingMask, 0b001u);
  follow->HideMask(true);
  EXPECT_EQ(follow->cam->cullingMask, 0b001u);
  follow->HideMask(false);
  EXPECT_EQ(follow->cam->cullingMask, 0b111u) << "layer 1 is drawn now although it was not before";
  follow->HideMask(false);
  EXPECT_EQ(follow->cam->cullingMask, 0b111u);
}

// No target is set here, so the listener has to be placed even while the camera follows nothing.
// It goes ahead by the follower's distance, 12 in this scene: (0 + 12, 5, -10).
TEST(FollowTarget, PutsTheListenerWhereTheCameraLooks) {
  World world(CameraContent());
  ASSERT_TRUE(world.LoadScene("TDM_Camera"));
  world.Step(kFrame);
  // From (0, 5, -10) looking along +X, 12 units ahead.
  ExpectNear(world.FindComponent<AudioListener>()->object().position(), {12.f, 5.f, -10.f});
}

// The scale is the distance times the multiplier divided by 100, so 20 units give 0.2 at
// multiplier 1 and 1.0 at multiplier 5. With scaling off the label keeps its scale of 1.
TEST(UIBillboard, FacesLikeTheCameraAndScalesWithDistance) {
  struct Case {
    const char* what;
    bool scaleWithDistance;
    float multiplier;
    float scale;
  };
  const Case cases[] = {
      {"20 units at multiplier 1", true, 1.f, 0.2f},
      {"multiplier in hundredths", true, 5.f, 1.f},
      {"fixed size", false, 1.f, 1.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World world;
    Object* camObject = world.CreateObject("Main Camera");
    camObject->SetPositionAndRotation(Vec3(1.f, 8.f, -3.f), Euler(25.f, 40.f, 15.f));
    camObject->AddComponent<Camera>();
    Object* label = world.CreateObject("Name");
    // Offsets of 12 and 16 are the sides of a right triangle whose long side is 20.
    label->SetPosition(camObject->position() + Vec3(12.f, 0.f, 16.f));  // 20 units away
    auto* billboard = label->AddComponent<UIBillboard>();
    billboard->scaleWithDistance = c.scaleWithDistance;
    billboard->scaleMultiplier = c.multiplier;
    // The camera is already known when AddComponent returns, before any step, so it has to exist
    // before the label gets its billboard.
    EXPECT_EQ(billboard->camTrans, camObject);

    world.Step(kFrame);
    // Upright on screen: the label shares the camera's roll as well as its direction.
    ExpectNear(label->forward(), camObject->forward());
    ExpectNear(label->up(), camObject->up());
    ExpectNear(label->localScale(), Vec3(c.scale), 1e-5f);
    // The size field holds the measured distance, not the resulting scale, and is checked just for
    // the cases that use it.
    if (c.scaleWithDistance) {
      EXPECT_NEAR(billboard->size, 20.f, 1e-4f);
    }
  }
}

}  // namespace
}  // namespace tanks
