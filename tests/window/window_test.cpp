// The real window under Xvfb: what it draws reaches the screenshot, its size and full screen
// come back on the next run, and each kind of input lands where the game expects it.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stb_image.h>

#include <filesystem>
#include <memory>

#include "platform/input.h"
#include "platform/preferences.h"
#include "platform/window.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tanks_window_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Pumps until `done` holds or a second of frames went by (X answers resizes asynchronously).
  template <class F>
  bool PumpUntil(DesktopWindow& w, World& world, F done) {
    for (int i = 0; i < 60 && !done(); ++i) {
      w.PumpEvents(world, nullptr);
      SDL_Delay(16);
    }
    return done();
  }

  fs::path dir_;
};

TEST_F(WindowTest, ScreenshotHoldsWhatWasDrawn) {
  WindowSettings s;
  s.width = 800;
  s.height = 600;
  s.forceSize = true;
  DesktopWindow w;
  ASSERT_TRUE(w.Open(s, nullptr));
  EXPECT_EQ(w.pixelWidth(), 800);
  EXPECT_EQ(w.pixelHeight(), 600);
  w.Clear(1.f, 0.5f, 0.f);
  const fs::path file = dir_ / "shot.png";
  ASSERT_TRUE(w.Screenshot(file));
  w.Present();

  int width = 0, height = 0, channels = 0;
  std::unique_ptr<unsigned char, void (*)(void*)> px(stbi_load(file.c_str(), &width, &height, &channels, 3),
                                                     stbi_image_free);
  ASSERT_TRUE(px);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
  for (size_t i : {size_t{0}, size_t{800 * 300 + 400}, size_t{800 * 600 - 1}}) {
    EXPECT_EQ(px.get()[3 * i], 255);
    EXPECT_NEAR(px.get()[3 * i + 1], 128, 1);
    EXPECT_EQ(px.get()[3 * i + 2], 0);
  }
  EXPECT_FALSE(w.Screenshot(dir_ / "no-such-folder" / "shot.png"));
}

TEST_F(WindowTest, SizeAndFullScreenComeBackNextRun) {
  World world;
  const fs::path prefsFile = dir_ / "prefs.json";
  {
    PreferenceStore prefs(prefsFile);
    DesktopWindow w;
    ASSERT_TRUE(w.Open(WindowSettings{}, &prefs));
    SDL_SetWindowSize(w.sdlWindow(), 900, 500);
    ASSERT_TRUE(PumpUntil(w, world, [&] { return w.pixelWidth() == 900 && w.pixelHeight() == 500; }));
  }
  {
    PreferenceStore prefs(prefsFile);
    DesktopWindow w;
    ASSERT_TRUE(w.Open(WindowSettings{}, &prefs));
    EXPECT_EQ(w.pixelWidth(), 900);
    EXPECT_EQ(w.pixelHeight(), 500);
    EXPECT_FALSE(w.fullScreen());
    w.SetFullScreen(true);
    EXPECT_TRUE(w.fullScreen());
  }
  {
    PreferenceStore prefs(prefsFile);
    EXPECT_EQ(prefs.GetInt("windowFullScreen"), 1);
    EXPECT_EQ(prefs.GetInt("windowWidth"), 900);  // the windowed size outlives full screen
    // An exact size asked for (screenshots) wins and leaves the remembered one alone.
    WindowSettings exact;
    exact.width = 700;
    exact.height = 400;
    exact.forceSize = true;
    DesktopWindow w;
    ASSERT_TRUE(w.Open(exact, &prefs));
    EXPECT_FALSE(w.fullScreen());
    EXPECT_EQ(w.pixelWidth(), 700);
    w.Close();
    EXPECT_EQ(prefs.GetInt("windowWidth"), 900);
    EXPECT_EQ(prefs.GetInt("windowFullScreen"), 1);
  }
}

// Takes presses on the left half of the window, as a stick there would.
struct LeftHalfWidgets : WindowEventSink {
  bool PointerDown(int64_t id, Vec2 p) override {
    downs++;
    lastDown = p;
    lastId = id;
    return p.x < 400.f;
  }
  void PointerMove(int64_t id, Vec2 p) override { lastMoveId = id; }
  void PointerUp(int64_t id, Vec2 p) override {
    ups++;
    lastUpId = id;
  }
  void CancelPointers() override { cancels++; }
  bool WantsTextInput() const override { return typing; }
  int downs = 0, ups = 0, cancels = 0;
  Vec2 lastDown{0.f};
  int64_t lastId = 0, lastMoveId = 0, lastUpId = 0;
  bool typing = false;
};

void PushButton(Uint32 type, int x, int y) {
  SDL_Event e{};
  e.type = type;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.x = x;
  e.button.y = y;
  SDL_PushEvent(&e);
}

void PushKey(Uint32 type, SDL_Scancode code) {
  SDL_Event e{};
  e.type = type;
  e.key.keysym.scancode = code;
  SDL_PushEvent(&e);
}

TEST_F(WindowTest, PressesGoToWidgetsFirstAndKeysToInput) {
  WindowSettings s;
  s.width = 800;
  s.height = 600;
  s.forceSize = true;
  DesktopWindow w;
  ASSERT_TRUE(w.Open(s, nullptr));
  World world;
  Input& input = Input::Of(world);
  LeftHalfWidgets widgets;
  w.PumpEvents(world, &widgets);  // drain what X sent on opening

  PushButton(SDL_MOUSEBUTTONDOWN, 100, 500);  // on a widget
  w.PumpEvents(world, &widgets);
  EXPECT_EQ(widgets.downs, 1);
  EXPECT_FLOAT_EQ(widgets.lastDown.x, 100.f);
  EXPECT_FLOAT_EQ(widgets.lastDown.y, 100.f);  // bottom-left origin
  EXPECT_FALSE(input.GetMouseButton(MouseButton::Left));
  PushButton(SDL_MOUSEBUTTONUP, 100, 500);
  w.PumpEvents(world, &widgets);
  EXPECT_EQ(widgets.ups, 1);

  PushButton(SDL_MOUSEBUTTONDOWN, 600, 300);  // on the battlefield: desktop aiming
  w.PumpEvents(world, &widgets);
  EXPECT_TRUE(input.GetMouseButton(MouseButton::Left));
  EXPECT_TRUE(input.GetMouseButtonDown(MouseButton::Left));
  EXPECT_FLOAT_EQ(input.mousePosition().x, 600.f);
  w.PumpEvents(world, &widgets);
  EXPECT_FALSE(input.GetMouseButtonDown(MouseButton::Left));  // the edge lasts one frame
  EXPECT_TRUE(input.GetMouseButton(MouseButton::Left));

  PushKey(SDL_KEYDOWN, SDL_SCANCODE_W);
  w.PumpEvents(world, &widgets);
  EXPECT_TRUE(input.GetKeyDown(Key::W));

  // A finger is its own pointer, placed in drawable pixels from the bottom-left; it never
  // becomes the mouse button.
  SDL_Event finger{};
  finger.type = SDL_FINGERDOWN;
  finger.tfinger.fingerId = 7;
  finger.tfinger.x = 0.25f;
  finger.tfinger.y = 0.75f;
  SDL_PushEvent(&finger);
  finger.type = SDL_FINGERMOTION;
  SDL_PushEvent(&finger);
  finger.type = SDL_FINGERUP;
  SDL_PushEvent(&finger);
  const int upsBefore = widgets.ups;
  w.PumpEvents(world, &widgets);
  EXPECT_EQ(widgets.lastId, 7);
  EXPECT_FLOAT_EQ(widgets.lastDown.x, 200.f);
  EXPECT_FLOAT_EQ(widgets.lastDown.y, 150.f);
  EXPECT_EQ(widgets.lastMoveId, 7);
  EXPECT_EQ(widgets.lastUpId, 7);
  EXPECT_EQ(widgets.ups, upsBefore + 1);

  // F11 switches full screen and back.
  PushKey(SDL_KEYDOWN, SDL_SCANCODE_F11);
  PushKey(SDL_KEYUP, SDL_SCANCODE_F11);
  w.PumpEvents(world, &widgets);
  EXPECT_TRUE(w.fullScreen());
  PushKey(SDL_KEYDOWN, SDL_SCANCODE_F11);
  w.PumpEvents(world, &widgets);
  EXPECT_FALSE(w.fullScreen());

  // Losing focus lets go of everything held, so the tank does not drive on by itself.
  SDL_Event focus{};
  focus.type = SDL_WINDOWEVENT;
  focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  focus.window.windowID = SDL_GetWindowID(w.sdlWindow());
  SDL_PushEvent(&focus);
  w.PumpEvents(world, &widgets);
  EXPECT_FALSE(input.GetKey(Key::W));
  EXPECT_TRUE(input.GetKeyUp(Key::W));
  EXPECT_FALSE(input.GetMouseButton(MouseButton::Left));
  EXPECT_EQ(widgets.cancels, 1);  // a stick held by the mouse lets go too

  // While a text field has the keyboard, typing does not drive the tank.
  widgets.typing = true;
  PushKey(SDL_KEYDOWN, SDL_SCANCODE_D);
  w.PumpEvents(world, &widgets);
  EXPECT_FALSE(input.GetKey(Key::D));
}

// Minimising or going to the background pauses the application and coming back resumes it;
// losing the focus alone does not pause a desktop game.
TEST_F(WindowTest, MinimiseAndBackgroundPauseTheApplication) {
  DesktopWindow w;
  ASSERT_TRUE(w.Open(WindowSettings{}, nullptr));
  World world;
  auto window = [&](SDL_WindowEventID id) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = id;
    e.window.windowID = SDL_GetWindowID(w.sdlWindow());
    return e;
  };
  auto app = [](SDL_EventType type) {
    SDL_Event e{};
    e.type = type;
    return e;
  };
  struct Step {
    SDL_Event event;
    bool paused;
  } steps[] = {
      {window(SDL_WINDOWEVENT_FOCUS_LOST), false},
      {window(SDL_WINDOWEVENT_MINIMIZED), true},
      {window(SDL_WINDOWEVENT_RESTORED), false},
      {window(SDL_WINDOWEVENT_MINIMIZED), true},
      {window(SDL_WINDOWEVENT_MAXIMIZED), false},
      {app(SDL_APP_WILLENTERBACKGROUND), true},
      {app(SDL_APP_DIDENTERBACKGROUND), true},
      {app(SDL_APP_DIDENTERFOREGROUND), false},
  };
  for (Step& step : steps) {
    SCOPED_TRACE(step.event.type == SDL_WINDOWEVENT ? step.event.window.event : step.event.type);
    ASSERT_EQ(SDL_PushEvent(&step.event), 1);
    w.PumpEvents(world, nullptr);
    EXPECT_EQ(world.applicationPaused(), step.paused);
  }
}

}  // namespace
}  // namespace platform
