// DesktopControls: keys hold the left stick, the held mouse button aims and fires through the
// right stick, and neither fights a real drag or acts without a live local tank.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <memory>

#include "combat/player.h"
#include "match/game_manager.h"
#include "platform/engine.h"
#include "platform/input.h"
#include "platform/ui.h"
#include "ui/desktop_controls.h"
#include "ui/register_components.h"
#include "ui/register_hud_components.h"
#include "ui/ui_game.h"
#include "ui/ui_joystick.h"

namespace tanks {
namespace {

using namespace platform;

constexpr double kFrame = 1.0 / 60.0;

// Built on the first call and shared by the tests after it. The component types are registered
// before the scene that names them is added.
std::shared_ptr<const Content> ControlsContent() {
  static const std::shared_ptr<const Content> content = [] {
    RegisterUiComponents();
    RegisterHudComponents();
    RegisterComponent<GameManager>();
    auto c = std::make_shared<Content>();
    // The positions fit a 1280 by 720 screen, with the sticks at (100, 100) and (1180, 100). The
    // order in `controls` matters, as the fixture takes entry 0 as the left stick and entry 1 as
    // the right. Only Move carries images, with different alphas (80 and FF in hex), for the
    // fading test.
    EXPECT_TRUE(c->AddSceneJson("TDM_Controls", R"({"objects": [
      {"name": "Match", "components": [{"type": "GameManager", "ui": "HUD",
         "teams": [{"name": "RED", "material": "#FF0000"}, {"name": "BLUE", "material": "#0000FF"}]}]},
      {"name": "Main Camera", "components": [{"type": "Camera", "screenSize": [1280, 720]}]},
      {"name": "HUD", "components": [{"type": "UIGame", "controls": ["HUD/Move", "HUD/Aim"]}],
       "children": [
         {"name": "Move", "position": [100, 100, 0],
          "components": [{"type": "RectTransform"}, {"type": "Image", "color": "#FFFFFF80"},
                         {"type": "UIJoystick", "target": "HUD/Move/Knob"}],
          "children": [{"name": "Knob", "components": [{"type": "RectTransform"}, {"type": "Image", "color": "#FFFFFFFF"}]}]},
         {"name": "Aim", "position": [1180, 100, 0],
          "components": [{"type": "RectTransform"}, {"type": "UIJoystick", "target": "HUD/Aim/Knob"}],
          "children": [{"name": "Knob", "components": [{"type": "RectTransform"}]}]}]}]})"));
    return std::shared_ptr<const Content>(std::move(c));
  }();
  return content;
}

class DesktopControlsTest : public ::testing::Test {
 protected:
  // Sets up by hand what a running match would provide: a tank with a turret, registered as the
  // local player.
  DesktopControlsTest() : world(ControlsContent()) {
    EXPECT_TRUE(world.LoadScene("TDM_Controls"));
    DesktopControls::Install(world);
    gm = GameManager::GetInstance(world);
    move = gm->ui->controls[0];
    aim = gm->ui->controls[1];
    tank = world.CreateObject("Tank");
    Object* turret = world.CreateObject("Turret", tank);
    // The turret sits at height 1 above the origin, which is why the ground points in the aiming
    // test have a y of 1.
    turret->SetLocalPosition(Vec3(0.f, 1.f, 0.f));
    player = tank->AddComponent<Player>();
    player->turret = turret;
    gm->localPlayer = player;
    camera = world.FindComponent<Camera>();
    world.Step(kFrame);
  }

  // One frame as the window runs it: the frame's input, then the World.
  void Frame(std::initializer_list<Key> down = {}, std::initializer_list<Key> up = {}) {
    // A key stays down over later frames until it is passed in `up`, so Frame() with no arguments
    // means that whatever was held is still held. The mouse button is set directly on the Input
    // and persists in the same way.
    Input& in = Input::Of(world);
    in.BeginFrame();
    for (Key k : down) in.SetKey(k, true);
    for (Key k : up) in.SetKey(k, false);
    world.RunFrame(kFrame);
  }

  // Points the camera at `ground` from `offset` away, so that the screen centre shows it.
  void LookAtFrom(Vec3 ground, Vec3 offset) {
    // The camera stands at the point plus the offset and looks back at the point, so its heading
    // is the reverse of the offset's horizontal part: an offset of (0, 10, -10) gives a heading of
    // +Z.
    camera->object().SetPositionAndRotation(ground + offset, LookAt(ground + offset, ground));
  }

  World world;
  GameManager* gm = nullptr;
  UIJoystick* move = nullptr;
  UIJoystick* aim = nullptr;
  Object* tank = nullptr;
  Player* player = nullptr;
  Camera* camera = nullptr;
};

void ExpectStick(const UIJoystick& stick, Vec2 expected, const char* what) {
  EXPECT_NEAR(stick.position.x, expected.x, 1e-4f) << what;
  EXPECT_NEAR(stick.position.y, expected.y, 1e-4f) << what;
}

TEST_F(DesktopControlsTest, HeldKeysHoldTheLeftStickAndReleaseLiftsIt) {
  // Two perpendicular keys give (1, 1) scaled to length 1, so each axis is the square root of 0.5,
  // about 0.707. Diagonals are no faster than straight moves.
  const float h = std::sqrt(0.5f);
  struct Case {
    const char* what;
    std::initializer_list<Key> keys;
    Vec2 expected;
  } cases[] = {
      {"W", {Key::W}, {0.f, 1.f}},
      {"S", {Key::S}, {0.f, -1.f}},
      {"A", {Key::A}, {-1.f, 0.f}},
      {"D", {Key::D}, {1.f, 0.f}},
      {"Up", {Key::Up}, {0.f, 1.f}},
      {"W and D", {Key::W, Key::D}, {h, h}},
      {"Left and Down", {Key::Left, Key::Down}, {-h, -h}},
      {"W and Right", {Key::W, Key::Right}, {h, h}},
  };
  int ends = 0;
  move->onDragEnd.Add([&] { ++ends; });
  for (const Case& c : cases) {
    Frame(c.keys);
    EXPECT_TRUE(move->isDragging) << c.what;
    ExpectStick(*move, c.expected, c.what);
    // The same keys go up again, so each case starts from a stick at rest and adds one drag end to
    // the count.
    Frame({}, c.keys);
    EXPECT_FALSE(move->isDragging) << c.what;
    ExpectStick(*move, {0.f, 0.f}, c.what);
  }
  EXPECT_EQ(ends, static_cast<int>(std::size(cases))) << "one drag end per release";

  // Up and down add to zero, and a zero direction must not start a drag at all, rather than hold
  // the stick at its centre.
  Frame({Key::W, Key::S});
  EXPECT_FALSE(move->isDragging) << "opposite keys cancel";
  EXPECT_FALSE(aim->isDragging) << "keys never touch the right stick";
}

// The turret is at (0, 1, 0), so the direction to each point is its x and z. The first, 3 to the
// east, gives (1, 0) at full length whatever the distance. In the second the camera faces +X, so a
// point towards +Z lies to its left and gives (-1, 0). The third, (-4, -4), scales to (-h, -h).
TEST_F(DesktopControlsTest, TheHeldMouseButtonAimsAtTheGroundUnderTheCursor) {
  const float h = std::sqrt(0.5f);
  struct Case {
    const char* what;
    Vec3 ground;       // the point shown at the screen centre, at the turret's height
    Vec3 cameraOffset;
    Vec2 expected;     // stick direction; up is the camera's heading
  } cases[] = {
      {"camera heading +Z, point to the east", {3.f, 1.f, 0.f}, {0.f, 10.f, -10.f}, {1.f, 0.f}},
      {"camera heading +X, point to the north", {0.f, 1.f, 5.f}, {-10.f, 10.f, 0.f}, {-1.f, 0.f}},
      {"camera heading +Z, point south-west", {-4.f, 1.f, -4.f}, {0.f, 12.f, -6.f}, {-h, -h}},
  };
  Input& in = Input::Of(world);
  for (const Case& c : cases) {
    LookAtFrom(c.ground, c.cameraOffset);
    // The centre of the 1280 by 720 screen, where LookAtFrom() has placed the case's point.
    in.SetMousePosition({640.f, 360.f});
    in.SetMouseButton(MouseButton::Left, true);
    Frame();
    EXPECT_TRUE(aim->isDragging) << c.what;
    ExpectStick(*aim, c.expected, c.what);
    in.SetMouseButton(MouseButton::Left, false);
    Frame();
    EXPECT_FALSE(aim->isDragging) << c.what << ": the button went up";
  }

  // Off the centre the aim follows the cursor: to the right of the screen is to the right.
  LookAtFrom({0.f, 1.f, 10.f}, {0.f, 10.f, -10.f});
  // The camera is at (0, 11, 0) facing +Z, and the cursor is 360 pixels right of the centre on the
  // same row, so the aim must lean right while still pointing mostly ahead.
  in.SetMousePosition({1000.f, 360.f});
  in.SetMouseButton(MouseButton::Left, true);
  Frame();
  EXPECT_GT(aim->position.x, 0.1f);
  EXPECT_GT(aim->position.y, 0.5f);
  EXPECT_NEAR(glm::length(aim->position), 1.f, 1e-4f) << "held at full length";
  EXPECT_FALSE(move->isDragging);
}

// While only keys and mouse play, the touch sticks fade to a quarter of their own opacity;
// a finger on the screen brings them back at once.
TEST_F(DesktopControlsTest, TheSticksFadeWhileOnlyKeysAndMousePlay) {
  // The base has an alpha of 128/255 and the knob an alpha of 1, so the test can tell scaling each
  // image's own alpha from setting them all to one value.
  Image* base = move->object().GetComponent<Image>();
  Image* knob = move->object().children()[0]->GetComponent<Image>();
  Frame();
  EXPECT_FLOAT_EQ(move->opacity(), 1.f) << "nothing played yet: a phone's player sees the sticks";
  Frame({Key::W});
  for (int i = 0; i < 60; ++i) Frame();  // W held for a second
  EXPECT_FLOAT_EQ(move->opacity(), DesktopControls::kFadedSticks);
  EXPECT_FLOAT_EQ(aim->opacity(), DesktopControls::kFadedSticks);
  EXPECT_NEAR(base->color.a, (128.f / 255.f) * DesktopControls::kFadedSticks, 1e-3f) << "each image keeps its own share";
  EXPECT_NEAR(knob->color.a, DesktopControls::kFadedSticks, 1e-3f);
  Frame({}, {Key::W});
  for (int i = 0; i < 60; ++i) Frame();
  EXPECT_FLOAT_EQ(move->opacity(), DesktopControls::kFadedSticks) << "still the keyboard's player";
  // Written out instead of calling Frame(), so that the touch is noted after BeginFrame() and
  // before the World runs. One frame must be enough to restore full opacity.
  Input::Of(world).BeginFrame();
  Input::Of(world).NoteTouch();
  world.RunFrame(kFrame);
  EXPECT_FLOAT_EQ(move->opacity(), 1.f) << "a touch shows them at once";
  EXPECT_NEAR(base->color.a, 128.f / 255.f, 1e-3f);
}

TEST_F(DesktopControlsTest, NothingIsHeldWithoutALiveLocalTank) {
  Input& in = Input::Of(world);
  in.SetMousePosition({640.f, 360.f});
  // The button and W stay down for the rest of the test, so when a stick lifts, the cause is the
  // tank and not a release.
  in.SetMouseButton(MouseButton::Left, true);
  Frame({Key::W});
  ASSERT_TRUE(move->isDragging);
  ASSERT_TRUE(aim->isDragging);

  tank->SetActive(false);  // dead
  Frame();
  EXPECT_FALSE(move->isDragging) << "dying lifts the sticks";
  EXPECT_FALSE(aim->isDragging);
  // A fresh key press must not start a drag for a dead tank either.
  Frame({Key::D});
  EXPECT_FALSE(move->isDragging);
  EXPECT_FALSE(aim->isDragging);

  // The tank is alive again, which leaves the missing local player as the only reason for the
  // sticks to stay lifted.
  tank->SetActive(true);
  gm->localPlayer = nullptr;
  Frame();
  EXPECT_FALSE(move->isDragging) << "no local tank";
  EXPECT_FALSE(aim->isDragging);
}

TEST_F(DesktopControlsTest, ARealDragOnAStickWinsOverKeysAndMouse) {
  const auto finger = [](Vec2 p) { return PointerData{p, nullptr}; };
  // A finger already drags the left stick: the keys leave it alone.
  move->OnBeginDrag(finger({100.f, 100.f}));
  // The finger is 25 to the right of the stick's centre, which reads as 0.5. Keys hold the stick
  // at full length, so a half deflection can only be the finger's.
  move->OnDrag(finger({125.f, 100.f}));
  Frame({Key::W});
  ExpectStick(*move, {0.5f, 0.f}, "the finger's output");
  Frame({}, {Key::W});
  EXPECT_TRUE(move->isDragging) << "a key going up does not lift the finger";
  const PointerData lifted = finger({125.f, 100.f});
  // Ends the finger's drag explicitly, since releasing W did not.
  move->OnEndDrag(&lifted);

  // The mouse holds the right stick; a finger starting on it takes over.
  Input& in = Input::Of(world);
  // The same view as the first aiming case, so the mouse gives (1, 0), which is easy to tell from
  // the finger's (0, 0.5) below.
  LookAtFrom({3.f, 1.f, 0.f}, {0.f, 10.f, -10.f});
  in.SetMousePosition({640.f, 360.f});
  in.SetMouseButton(MouseButton::Left, true);
  Frame();
  ExpectStick(*aim, {1.f, 0.f}, "the mouse's aim");
  // The finger lands while the mouse button is still down, so both want the stick in the next
  // frame and the finger's value must survive it.
  aim->OnBeginDrag(finger({1180.f, 100.f}));
  aim->OnDrag(finger({1180.f, 125.f}));
  Frame();
  ExpectStick(*aim, {0.f, 0.5f}, "the finger's aim");
  // Letting go of the mouse may end only a drag that the mouse still owns; here the finger has
  // taken it over.
  in.SetMouseButton(MouseButton::Left, false);
  Frame();
  EXPECT_TRUE(aim->isDragging) << "the button going up leaves the finger's drag";
}

}  // namespace
}  // namespace tanks
