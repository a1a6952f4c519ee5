// UIJoystick: drags turned into a stick output, the per-frame report, ending a drag, scripted
// holds; and the screen-to-rectangle conversion the drags go through.
#include <gtest/gtest.h>

#include <vector>

#include "platform/engine.h"
#include "platform/ui.h"
#include "ui/ui_joystick.h"

namespace tanks {
namespace {

using namespace platform;

// The tests build one stick in code, feed it pointer positions through its drag handlers or
// scripted input, and step the world to collect its reports. Handlers change the knob and the
// output at once, whereas onDrag is raised only by frames, so the tests check the two separately.
// The last test leaves the stick aside and checks the conversion from screen to rectangle with and
// without a camera.
constexpr double kFrame = 1.0 / 60.0;
const Vec3 kBaseCentre{200.f, 150.f, 0.f};  // an overlay widget: world X/Y = screen pixels

void ExpectNear(Vec2 actual, Vec2 expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-4f);
  EXPECT_NEAR(actual.y, expected.y, 1e-4f);
}
// World and local positions are compared ten times more loosely than stick outputs, whose range is
// only -1 to 1.
void ExpectNear(Vec3 actual, Vec3 expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-3f);
  EXPECT_NEAR(actual.y, expected.y, 1e-3f);
  EXPECT_NEAR(actual.z, expected.z, 1e-3f);
}

// A stick of radius 50 on an overlay canvas, started, with every raise recorded.
struct StickFixture {
  // The target is set before the step because the stick takes its thumb from it when it starts.
  // The listeners capture this, so a fixture must stay where it was built.
  explicit StickFixture(float baseScale = 1.f) {
    Object* base = world.CreateObject("Move");
    base->SetPosition(kBaseCentre);
    base->SetLocalScale(Vec3(baseScale));
    base->AddComponent<RectTransform>();
    knob = world.CreateObject("Knob", base);
    knob->AddComponent<RectTransform>();
    stick = base->AddComponent<UIJoystick>();
    stick->target = knob;
    stick->onDragBegin.Add([this] { ++begins; });
    stick->onDrag.Add([this](Vec2 v) { drags.push_back(v); });
    stick->onDragEnd.Add([this] { ++ends; });
    world.Step(kFrame);  // Start
  }

  // The null camera marks an overlay canvas, where screen pixels are used directly as world X and
  // Y.
  PointerData At(Vec2 offset) const { return PointerData{Vec2(kBaseCentre) + offset, nullptr}; }
  // Runs no frame, so it moves the knob without producing an onDrag report.
  void Drag(Vec2 offset) {
    stick->OnBeginDrag(At(offset));
    stick->OnDrag(At(offset));
  }
  // The output must be exactly zero, not merely small, and the knob must be back on the base
  // centre.
  void ExpectIdle() {
    EXPECT_FALSE(stick->isDragging);
    EXPECT_EQ(stick->position, Vec2(0.f));
    ExpectNear(knob->position(), kBaseCentre);
  }

  World world;
  Object* knob = nullptr;
  UIJoystick* stick = nullptr;
  int begins = 0;
  int ends = 0;
  std::vector<Vec2> drags;
};

TEST(UIJoystick, DragPlacesTheKnobWithinTheRadiusAndOutputsTheOffsetInRadii) {
  struct Case {
    const char* what;
    float baseScale;
    Vec2 pointer;      // screen offset from the base centre
    Vec3 knobLocal;    // knob offset in the base's units
    Vec2 output;
  };
  // Offsets beyond the radius are shortened along their direction: (48, 64) is 80 long, so it
  // scales by 50/80 to (30, 40), and dividing by 50 gives (0.6, 0.8). With a base scale of 2, 80
  // pixels are only 40 local units, which stays inside the rim and gives 0.8.
  const Case cases[] = {
      {"80 out on radius 50 stops at the rim", 1.f, {80.f, 0.f}, {50.f, 0.f, 0.f}, {1.f, 0.f}},
      {"the rim keeps the direction", 1.f, {48.f, 64.f}, {30.f, 40.f, 0.f}, {0.6f, 0.8f}},
      {"inside the rim", 1.f, {25.f, 0.f}, {25.f, 0.f, 0.f}, {0.5f, 0.f}},
      {"downwards", 1.f, {0.f, -10.f}, {0.f, -10.f, 0.f}, {0.f, -0.2f}},
      {"the radius is in the base's units", 2.f, {80.f, 0.f}, {40.f, 0.f, 0.f}, {0.8f, 0.f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StickFixture f(c.baseScale);
    EXPECT_EQ(f.stick->thumb, f.knob->GetComponent<RectTransform>());
    f.Drag(c.pointer);
    ExpectNear(f.knob->localPosition(), c.knobLocal);
    ExpectNear(f.stick->position, c.output);
    EXPECT_LE(glm::length(f.stick->position), 1.f + 1e-5f);
    EXPECT_TRUE(f.drags.empty()) << "the drag notification itself raises nothing";
  }
}

TEST(UIJoystick, HeldStillReportsEveryFrameUntilTheDragEnds) {
  StickFixture f;
  f.Drag({25.f, 0.f});
  f.world.Step(5 * kFrame);
  EXPECT_EQ(f.begins, 1);
  // Five frames give five reports although the pointer never moved again after the drag call.
  ASSERT_EQ(f.drags.size(), 5u);
  for (Vec2 v : f.drags) ExpectNear(v, {0.5f, 0.f});

  const PointerData lift = f.At({25.f, 0.f});
  f.stick->OnEndDrag(&lift);
  EXPECT_EQ(f.ends, 1);
  f.ExpectIdle();
  f.world.Step(5 * kFrame);
  EXPECT_EQ(f.drags.size(), 5u) << "nothing after the finger is lifted";
  EXPECT_EQ(f.ends, 1);
}

TEST(UIJoystick, EndWithoutPointerDataResetsTheSameWay) {
  // The tank resets both sticks with no pointer data when it respawns.
  StickFixture f;
  f.Drag({-80.f, 0.f});
  f.world.Step(2 * kFrame);
  f.stick->OnEndDrag(nullptr);
  EXPECT_EQ(f.ends, 1);
  f.ExpectIdle();
  f.world.Step(2 * kFrame);
  // Still the two reports from before the end, so the last two frames added none.
  EXPECT_EQ(f.drags.size(), 2u);
}

TEST(UIJoystick, HiddenStickRaisesNothing) {
  StickFixture f;
  f.Drag({0.f, 30.f});
  f.stick->object().SetActive(false);  // the HUD hides the controls
  f.world.Step(5 * kFrame);
  EXPECT_TRUE(f.drags.empty());
  f.stick->object().SetActive(true);
  // Hiding pauses the reports but does not end the drag: the first visible frame reports the old
  // 30/50 = 0.6 again.
  f.world.Step(kFrame);
  ASSERT_EQ(f.drags.size(), 1u);
  ExpectNear(f.drags[0], {0.f, 0.6f});
}

TEST(UIJoystick, FailedConversionKeepsTheKnobAndItsOutput) {
  StickFixture f;
  f.Drag({25.f, 0.f});
  // A camera looking along the stick's plane cannot convert the pointer onto it.
  Object* side = f.world.CreateObject("SideCamera");
  // A yaw of 90 degrees makes the camera look along +X, parallel to the stick's plane z = 0, so
  // the view ray never crosses it.
  side->SetPositionAndRotation(Vec3(0.f, 150.f, 0.f), Euler(0.f, 90.f, 0.f));
  auto* cam = side->AddComponent<Camera>();
  f.stick->OnDrag(PointerData{Vec2(640.f, 360.f), cam});
  ExpectNear(f.knob->localPosition(), {25.f, 0.f, 0.f});
  ExpectNear(f.stick->position, {0.5f, 0.f});
}

TEST(UIJoystick, ScriptedInputHoldsLikeAFinger) {
  StickFixture f;
  f.stick->ClearScriptedInput();
  EXPECT_EQ(f.ends, 0) << "no scripted hold, nothing to lift";

  f.stick->SetScriptedInput({2.f, 0.f});  // longer than 1: the rim
  EXPECT_TRUE(f.stick->isDragging);
  ExpectNear(f.stick->position, {1.f, 0.f});
  ExpectNear(f.knob->localPosition(), {50.f, 0.f, 0.f});
  f.world.Step(3 * kFrame);
  f.stick->SetScriptedInput({0.f, 0.5f});
  f.world.Step(2 * kFrame);
  EXPECT_EQ(f.begins, 1) << "moving a held stick begins no new drag";
  // Three frames at the rim and two at the new position make five reports; the first and last show
  // that each frame used the value held at that time.
  ASSERT_EQ(f.drags.size(), 5u);
  ExpectNear(f.drags[0], {1.f, 0.f});
  ExpectNear(f.drags[4], {0.f, 0.5f});

  f.stick->ClearScriptedInput();
  // The second call finds no scripted hold and must not raise another drag end.
  f.stick->ClearScriptedInput();
  EXPECT_EQ(f.ends, 1);
  f.ExpectIdle();
  f.world.Step(2 * kFrame);
  EXPECT_EQ(f.drags.size(), 5u);
}

TEST(ScreenToWorldPointInRectangle, OverlayIsTheIdentityAndACameraCastsOntoThePlane) {
  World world;
  Object* widget = world.CreateObject("Panel");
  widget->SetPosition(Vec3(0.f, 0.f, 10.f));
  auto* rect = widget->AddComponent<RectTransform>();
  Object* eye = world.CreateObject("Eye");
  auto* cam = eye->AddComponent<Camera>();
  cam->fieldOfView = 90.f;
  cam->screenSize = Vec2(200.f, 100.f);

  Vec3 p(-1.f);
  ASSERT_TRUE(ScreenToWorldPointInRectangle(*rect, {30.f, 40.f}, nullptr, p));
  ExpectNear(p, {30.f, 40.f, 10.f});

  // The middle of the 200x100 screen looks straight ahead and meets the panel at depth 10.
  ASSERT_TRUE(ScreenToWorldPointInRectangle(*rect, {100.f, 50.f}, cam, p));
  ExpectNear(p, {0.f, 0.f, 10.f});
  // The top-right corner: tan 45 times the aspect 2 across, tan 45 up, at depth 10.
  ASSERT_TRUE(ScreenToWorldPointInRectangle(*rect, {200.f, 100.f}, cam, p));
  ExpectNear(p, {20.f, 10.f, 10.f});

  widget->SetPosition(Vec3(0.f, 0.f, -10.f));
  // A marker value that no conversion here would produce, so that any write by the two failing
  // calls is noticed.
  p = Vec3(7.f);
  EXPECT_FALSE(ScreenToWorldPointInRectangle(*rect, {100.f, 50.f}, cam, p)) << "behind the camera";
  // The turned panel's plane now contains the camera's forward ray, so there is no single crossing
  // point to return.
  widget->SetPositionAndRotation(Vec3(0.f, 0.f, 10.f), Euler(0.f, 90.f, 0.f));
  EXPECT_FALSE(ScreenToWorldPointInRectangle(*rect, {100.f, 50.f}, cam, p)) << "seen edge-on";
  EXPECT_EQ(p, Vec3(7.f)) << "a failed conversion leaves the point alone";
}

}  // namespace
}  // namespace tanks
