// PointerRouter: presses, drags and clicks reach the right widget of a scaled overlay canvas;
// drags stay with their stick, two fingers drive two sticks, presses outside widgets fall
// through to the game.
#include <gtest/gtest.h>

#include <vector>

#include "platform/engine.h"
#include "platform/ui.h"
#include "ui/ui_joystick.h"

namespace tanks {
namespace {

using namespace platform;

constexpr int64_t kMouse = -1;

// A HUD laid out for 1280x720: two sticks of radius 50 in the bottom corners, a score text
// at the top, and a menu panel with a button, on a view of 1920x1080 (everything x1.5).
struct HudFixture {
  HudFixture() {
    hud = world.CreateObject("HUD");
    hud->AddComponent<Canvas>()->referenceResolution = Vec2(1280.f, 720.f);
    left = AddStick("Left", Vec2(160.f, 160.f), Vec2(0.f, 0.f));
    right = AddStick("Right", Vec2(1120.f, 160.f), Vec2(1.f, 0.f));
    Object* score = Widget("Score", hud, Vec2(640.f, 680.f), Vec2(200.f, 60.f));
    score->AddComponent<Text>()->text = "0";
    menu = Widget("Menu", hud, Vec2(640.f, 360.f), Vec2(400.f, 300.f));
    menu->AddComponent<Window>();
    button = Widget("Restart", menu, Vec2(640.f, 400.f), Vec2(200.f, 60.f))->AddComponent<Button>();
    button->onClick.Add([this] { ++clicks; });
    router().SetViewSize(view);
    world.Step(1.0 / 60.0);  // sticks start
  }

  Object* Widget(const char* name, Object* parent, Vec2 at, Vec2 size) {
    Object* o = world.CreateObject(name, parent);
    o->SetPosition(Vec3(at, 0.f));
    auto* rect = o->AddComponent<RectTransform>();
    rect->size = size;
    return o;
  }
  UIJoystick* AddStick(const char* name, Vec2 at, Vec2 anchor) {
    Object* base = Widget(name, hud, at, Vec2(200.f, 200.f));
    base->GetComponent<RectTransform>()->anchor = anchor;
    base->AddComponent<Image>()->shape = ImageShape::Disc;
    Object* knob = Widget("Knob", base, at, Vec2(80.f, 80.f));
    knob->AddComponent<Image>();
    auto* stick = base->AddComponent<UIJoystick>();
    stick->target = knob;
    return stick;
  }
  // Layout units of the 1280x720 reference to pixels of the view.
  Vec2 Px(Vec2 layout) const { return layout * 1.5f; }
  PointerRouter& router() { return PointerRouter::Of(world); }

  World world;
  Vec2 view{1920.f, 1080.f};
  Object* hud = nullptr;
  Object* menu = nullptr;
  UIJoystick* left = nullptr;
  UIJoystick* right = nullptr;
  Button* button = nullptr;
  int clicks = 0;
};

TEST(PointerRouter, DragThatStartsOnAStickStaysWithIt) {
  HudFixture f;
  f.menu->SetActive(false);
  std::vector<Vec2> outputs;
  f.left->onDrag.Add([&](Vec2 v) { outputs.push_back(v); });
  int ends = 0;
  f.left->onDragEnd.Add([&] { ++ends; });

  // Pressing 25 units right of the centre starts the drag with the knob already there.
  EXPECT_TRUE(f.router().PointerDown(kMouse, f.Px({185.f, 160.f})));
  EXPECT_TRUE(f.left->isDragging);
  EXPECT_NEAR(f.left->position.x, 0.5f, 1e-4f);
  // Far outside the stick, across the screen over the other stick: still the left stick's.
  f.router().PointerMove(kMouse, f.Px({1120.f, 160.f}));
  EXPECT_NEAR(f.left->position.x, 1.f, 1e-4f);
  EXPECT_FALSE(f.right->isDragging);
  f.world.Step(1.0 / 60.0);
  ASSERT_FALSE(outputs.empty());
  EXPECT_NEAR(outputs.back().x, 1.f, 1e-4f);

  f.router().PointerUp(kMouse, f.Px({1120.f, 160.f}));
  EXPECT_FALSE(f.left->isDragging);
  EXPECT_EQ(f.left->position, Vec2(0.f));
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(f.right->isDragging);
}

TEST(PointerRouter, TwoFingersDriveTwoSticks) {
  HudFixture f;
  f.menu->SetActive(false);
  // The view is wider than 16:9 here: the right stick keeps to the right edge (anchor 1, 0).
  f.view = Vec2(2400.f, 1080.f);
  f.router().SetViewSize(f.view);
  const float spare = 2400.f / 1.5f - 1280.f;  // layout units beyond the reference width
  const Vec2 rightCentre = (Vec2(1120.f + spare, 160.f)) * 1.5f;

  EXPECT_TRUE(f.router().PointerDown(1, f.Px({160.f, 160.f})));
  EXPECT_TRUE(f.router().PointerDown(2, rightCentre));
  f.router().PointerMove(1, f.Px({160.f, 210.f}));      // left: straight up, one radius
  f.router().PointerMove(2, rightCentre + Vec2(-37.5f, 0.f));  // right: 25 units to the left
  EXPECT_NEAR(f.left->position.y, 1.f, 1e-4f);
  EXPECT_NEAR(f.left->position.x, 0.f, 1e-4f);
  EXPECT_NEAR(f.right->position.x, -0.5f, 1e-4f);
  EXPECT_NEAR(f.right->position.y, 0.f, 1e-4f);

  // Lifting one finger leaves the other stick held.
  f.router().PointerUp(1, f.Px({160.f, 210.f}));
  EXPECT_FALSE(f.left->isDragging);
  EXPECT_TRUE(f.right->isDragging);
  EXPECT_NEAR(f.right->position.x, -0.5f, 1e-4f);
}

TEST(PointerRouter, PressesOutsideWidgetsAndOverTextsFallThrough) {
  HudFixture f;
  f.menu->SetActive(false);
  struct Case {
    const char* what;
    Vec2 layout;
    bool taken;
  };
  const Case cases[] = {
      {"open battlefield", {640.f, 300.f}, false},
      {"the score text", {640.f, 680.f}, false},
      {"the hidden menu's button", {640.f, 400.f}, false},
      {"the left stick's edge", {255.f, 160.f}, true},
      {"just past it", {265.f, 160.f}, false},
      {"the corner of its square, outside the disc", {245.f, 245.f}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(f.router().IsOverWidget(f.Px(c.layout)), c.taken);
    EXPECT_EQ(f.router().PointerDown(kMouse, f.Px(c.layout)), c.taken);
    f.router().PointerUp(kMouse, f.Px(c.layout));
  }
  EXPECT_EQ(f.clicks, 0);
  // A visible menu panel takes presses even where it has no button.
  f.menu->SetActive(true);
  EXPECT_TRUE(f.router().PointerDown(kMouse, f.Px({640.f, 300.f})));
  f.router().PointerUp(kMouse, f.Px({640.f, 300.f}));
  EXPECT_EQ(f.clicks, 0);
}

TEST(PointerRouter, ButtonClicksOnlyWhenReleasedOverIt) {
  HudFixture f;
  const Vec2 on = f.Px({640.f, 400.f});
  f.router().PointerDown(kMouse, on);
  EXPECT_TRUE(f.router().IsPressed(f.button->object()));
  EXPECT_EQ(f.clicks, 0);  // nothing before the release
  f.router().PointerUp(kMouse, on + Vec2(20.f, 0.f));
  EXPECT_EQ(f.clicks, 1);

  // Slid off and released on the panel: no click.
  f.router().PointerDown(kMouse, on);
  f.router().PointerMove(kMouse, f.Px({640.f, 300.f}));
  f.router().PointerUp(kMouse, f.Px({640.f, 300.f}));
  EXPECT_EQ(f.clicks, 1);

  // A button that is not interactable takes the press but does nothing.
  f.button->interactable = false;
  f.router().PointerDown(kMouse, on);
  f.router().PointerUp(kMouse, on);
  EXPECT_EQ(f.clicks, 1);
}

TEST(PointerRouter, InteractableSliderFollowsTheDragAndDisplaySlidersLetPressesThrough) {
  HudFixture f;
  f.menu->SetActive(false);
  auto* volume = f.Widget("Volume", f.hud, {640.f, 500.f}, {200.f, 20.f})->AddComponent<Slider>();
  std::vector<float> changes;
  volume->onValueChanged.Add([&](float v) { changes.push_back(v); });
  EXPECT_FALSE(f.router().PointerDown(kMouse, f.Px({590.f, 500.f})));  // display only
  f.router().PointerUp(kMouse, f.Px({590.f, 500.f}));
  EXPECT_EQ(volume->value, 0.f);

  volume->interactable = true;
  EXPECT_TRUE(f.router().PointerDown(kMouse, f.Px({590.f, 500.f})));  // a quarter across
  EXPECT_NEAR(volume->value, 0.25f, 1e-5f);
  f.router().PointerMove(kMouse, f.Px({900.f, 300.f}));  // far past the right end, off the bar
  EXPECT_EQ(volume->value, 1.f);
  f.router().PointerUp(kMouse, f.Px({900.f, 300.f}));
  EXPECT_EQ(changes.size(), 2u);
}

TEST(PointerRouter, StickHiddenMidDragGetsNothingMore) {
  HudFixture f;
  f.menu->SetActive(false);
  int ends = 0;
  f.left->onDragEnd.Add([&] { ++ends; });
  f.router().PointerDown(3, f.Px({160.f, 160.f}));
  f.left->object().SetActive(false);  // the HUD hid the controls: the tank died
  f.router().PointerMove(3, f.Px({200.f, 160.f}));
  f.router().PointerUp(3, f.Px({200.f, 160.f}));
  EXPECT_EQ(f.left->position, Vec2(0.f));
  EXPECT_EQ(ends, 0);
  // The finger is free again: the next press on the shown stick starts a new drag.
  f.left->object().SetActive(true);
  EXPECT_TRUE(f.router().PointerDown(3, f.Px({185.f, 160.f})));
  EXPECT_NEAR(f.left->position.x, 0.5f, 1e-4f);
}

TEST(PointerRouter, PressInAScrollAreaThatMovesScrollsInsteadOfClicking) {
  HudFixture f;
  f.menu->SetActive(false);
  Object* list = f.Widget("List", f.hud, {640.f, 360.f}, {300.f, 200.f});
  auto* area = list->AddComponent<ScrollArea>();
  area->contentSize = Vec2(300.f, 500.f);
  Object* rows = f.world.CreateObject("Rows", list);
  rows->SetLocalPosition(Vec3(0.f, 5.f, 0.f));  // set after the area woke: its rest still counts
  area->content = rows;
  auto* row = f.Widget("Row", rows, {640.f, 420.f}, {280.f, 50.f})->AddComponent<Button>();
  row->object().SetLocalPosition(Vec3(0.f, 55.f, 0.f));  // at (640, 420) in the layout
  int rowClicks = 0;
  row->onClick.Add([&] { ++rowClicks; });
  f.world.Step(1.0 / 60.0);

  const Vec2 on = f.Px({640.f, 420.f});
  f.router().PointerDown(1, on);
  f.router().PointerMove(1, on + Vec2(0.f, 60.f));  // 40 units up: the list scrolls down
  f.router().PointerUp(1, on + Vec2(0.f, 60.f));
  EXPECT_EQ(rowClicks, 0);
  EXPECT_GT(area->offset().y, 0.f);
  EXPECT_LE(area->offset().y, 40.f);
  // A row scrolled out of the area is clipped away: a press there does not reach it.
  area->SetOffset(Vec2(0.f, 300.f));
  EXPECT_FALSE(f.router().PointerDown(2, f.Px({640.f, 720.f})));
  // The wheel scrolls back, within the range, to where the rows stood.
  EXPECT_TRUE(f.router().Scroll(f.Px({640.f, 360.f}), 100.f));
  EXPECT_EQ(area->offset().y, 0.f);
  EXPECT_EQ(rows->localPosition(), Vec3(0.f, 5.f, 0.f));
}

}  // namespace
}  // namespace tanks
