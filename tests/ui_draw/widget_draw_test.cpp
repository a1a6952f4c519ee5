// WidgetDrawer on a real GL context under Xvfb: widgets of the model end up as pixels where
// the layout puts them. Set TANKS_DRAW_PNG_DIR to keep the frames as PNG files.
#include <SDL.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/register_types.h"
#include "bench/alloc_counter.h"
#include "platform/engine.h"
#include "platform/ui.h"
#include "platform/ui_draw.h"

namespace platform {
namespace {

struct Rgba {
  uint8_t r, g, b, a;
};

// A hidden window with a GL 3.3 core context and a drawer, torn down in order.
class DrawTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 360;

  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    window_ = SDL_CreateWindow("draw test", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    context_ = SDL_GL_CreateContext(window_);
    ASSERT_NE(context_, nullptr) << SDL_GetError();
    ASSERT_TRUE(drawer_.Init(window_, context_));
  }
  void TearDown() override {
    drawer_.Shutdown();
    ReleaseTarget();
    if (context_) SDL_GL_DeleteContext(context_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }

  // Clears to a dark grey, draws the world's widgets and reads the frame back (row 0 at the
  // bottom, like the model's screen space).
  // Draws into an offscreen target of any size: a hidden window's own framebuffer cannot grow.
  void Frame(World& world, const Camera* camera, const char* name, int width = kWidth, int height = kHeight) {
    ReleaseTarget();
    glGenFramebuffers(1, &fbo_);
    glGenRenderbuffers(1, &colour_);
    glBindRenderbuffer(GL_RENDERBUFFER, colour_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    width_ = width;
    height_ = height;
    glViewport(0, 0, width, height);
    glClearColor(0.1f, 0.1f, 0.1f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
    drawer_.Draw(world, camera, width, height);
    pixels_.assign(static_cast<size_t>(width) * height, Rgba{});
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
    if (const char* dir = std::getenv("TANKS_DRAW_PNG_DIR")) {
      const std::string path = std::string(dir) + "/" + name + ".png";
      // PNG rows run top-down.
      stbi_write_png(path.c_str(), width, height, 4, pixels_.data() + static_cast<size_t>(width) * (height - 1),
                     -width * 4);
    }
  }
  void ReleaseTarget() {
    if (fbo_) glDeleteFramebuffers(1, &fbo_);
    if (colour_) glDeleteRenderbuffers(1, &colour_);
    fbo_ = colour_ = 0;
  }
  Rgba At(int x, int y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }
  // Pixels in the box (model pixels, inclusive) that pass `test`.
  template <class F>
  int Count(int x0, int y0, int x1, int y1, F test) const {
    int n = 0;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) n += test(At(x, y)) ? 1 : 0;
    return n;
  }
  static bool Green(Rgba p) { return p.g > 150 && p.r < 120 && p.b < 120; }
  static bool Red(Rgba p) { return p.r > 180 && p.g < 90 && p.b < 90; }
  static bool Bright(Rgba p) { return p.r > 200 && p.g > 200 && p.b > 200; }

  SDL_Window* window_ = nullptr;
  SDL_GLContext context_ = nullptr;
  WidgetDrawer drawer_;
  std::vector<Rgba> pixels_;
  int width_ = 0, height_ = 0;
  GLuint fbo_ = 0, colour_ = 0;
};

Object* AddWidget(World& world, Object* parent, const char* name, Vec2 at, Vec2 size) {
  Object* o = world.CreateObject(name, parent);
  o->SetPosition(Vec3(at, 0.f));
  o->AddComponent<RectTransform>()->size = size;
  return o;
}

TEST_F(DrawTest, TextRunsAndSliderBarsLandWhereTheLayoutPutsThem) {
  World world;
  // A 320x180 reference layout on a 640x360 view: everything doubles.
  Object* canvas = world.CreateObject("Canvas");
  canvas->AddComponent<Canvas>()->referenceResolution = Vec2(320.f, 180.f);
  auto* text = AddWidget(world, canvas, "Label", {160.f, 120.f}, {300.f, 40.f})->AddComponent<Text>();
  text->text = "<color=#FF0000>RED</color> WHITE";
  text->fontSize = 30.f;
  text->outline = false;
  auto* slider = AddWidget(world, canvas, "Bar", {160.f, 50.f}, {200.f, 20.f})->AddComponent<Slider>();
  slider->SetValue(0.5f);
  slider->fillColor = Color(0.f, 1.f, 0.f, 1.f);
  Frame(world, nullptr, "text_and_slider");

  // The bar spans x 120..520, y 80..120 in pixels: the filled half is green, the rest not.
  EXPECT_GT(Count(130, 90, 310, 110, Green), 3000);
  EXPECT_EQ(Count(330, 90, 510, 110, Green), 0);
  // The text line is centred on (320, 240): the red run on the left, the white one right.
  EXPECT_GT(Count(160, 215, 320, 265, Red), 150);
  EXPECT_EQ(Count(330, 215, 560, 265, Red), 0);
  EXPECT_GT(Count(330, 215, 560, 265, Bright), 150);
  // Nothing outside the widgets.
  EXPECT_EQ(Count(0, 300, 639, 359, [](Rgba p) { return p.r > 40 || p.g > 40 || p.b > 40; }), 0);
}

// The HUD is kept in a texture between frames: a frame that changes nothing shows the same
// pixels, and every change (a value, a colour, a widget switched off) shows at once.
TEST_F(DrawTest, HudShowsEachChangeAndStaysTheSameWithout) {
  World world;
  Object* canvas = world.CreateObject("Canvas");
  canvas->AddComponent<Canvas>()->referenceResolution = Vec2(320.f, 180.f);
  auto* text = AddWidget(world, canvas, "Score", {160.f, 120.f}, {300.f, 40.f})->AddComponent<Text>();
  text->text = "<color=#FF0000>0</color>";
  text->fontSize = 30.f;
  auto* slider = AddWidget(world, canvas, "Bar", {160.f, 50.f}, {200.f, 20.f})->AddComponent<Slider>();
  slider->SetValue(0.25f);
  slider->fillColor = Color(0.f, 1.f, 0.f, 1.f);
  const auto RedText = [&] { return Count(160, 215, 480, 265, Red); };
  const auto GreenBar = [&] { return Count(120, 85, 520, 115, Green); };

  Frame(world, nullptr, "hud_first");
  const std::vector<Rgba> first = pixels_;
  const int red = RedText(), green = GreenBar();
  ASSERT_GT(red, 50);
  ASSERT_GT(green, 1000);
  Frame(world, nullptr, "hud_again");
  EXPECT_EQ(std::memcmp(first.data(), pixels_.data(), first.size() * sizeof(Rgba)), 0) << "nothing changed";

  slider->SetValue(0.75f);
  Frame(world, nullptr, "hud_bar_moved");
  EXPECT_GT(GreenBar(), green * 2) << "the bar grew";
  text->text = "<color=#FF0000>188</color>";
  Frame(world, nullptr, "hud_score");
  EXPECT_GT(RedText(), red * 2) << "three digits instead of one";
  text->color = Color(1.f);
  text->text = "188";
  Frame(world, nullptr, "hud_white");
  EXPECT_EQ(RedText(), 0) << "the colour changed";
  slider->object().SetActive(false);
  Frame(world, nullptr, "hud_no_bar");
  EXPECT_EQ(GreenBar(), 0) << "the bar is gone";

  // Back as it was first: exactly the first frame again.
  slider->object().SetActive(true);
  slider->SetValue(0.25f);
  text->text = "<color=#FF0000>0</color>";
  Frame(world, nullptr, "hud_back");
  EXPECT_EQ(std::memcmp(first.data(), pixels_.data(), first.size() * sizeof(Rgba)), 0);
}

TEST_F(DrawTest, BattlefieldHudKeepsItsSticksInTheCornersOnEveryScreen) {
  tanks::RegisterAllComponentTypes();
  auto content = Content::LoadFolder(FindContentFolder());
  ASSERT_TRUE(content);
  World world(std::make_shared<Content>(std::move(*content)));
  ASSERT_TRUE(world.LoadScene("TDM_Desert"));
  world.Step(0.1);
  Object* stick = world.FindByName("HUD")->Find("LeftStick");
  ASSERT_NE(stick, nullptr);
  // 1280x720 and 1920x1080 show the same layout; a wider view keeps the sticks in the corners.
  struct Case {
    int width, height;
    const char* name;
  };
  for (const Case& c : {Case{1280, 720, "hud_1280x720"}, Case{1920, 1080, "hud_1920x1080"}, Case{1600, 600, "hud_wide"}}) {
    SCOPED_TRACE(c.name);
    Frame(world, Camera::Main(world), c.name, c.width, c.height);
    const float scale = std::min(c.width / 1280.f, c.height / 720.f);
    const int left = static_cast<int>(160.f * scale), right = c.width - static_cast<int>(160.f * scale);
    const int y = static_cast<int>(160.f * scale), r = static_cast<int>(30.f * scale);
    auto drawn = [](Rgba p) { return p.r > 60 || p.g > 60 || p.b > 60; };
    EXPECT_GT(Count(left - r, y - r, left + r, y + r, drawn), r * r) << "left stick";
    EXPECT_GT(Count(right - r, y - r, right + r, y + r, drawn), r * r) << "right stick";
  }

  // The final menu over the game-over screen: its three buttons in their colours.
  Object* hud = world.FindByName("HUD");
  hud->Find("GameOverMenu")->SetActive(true);
  hud->Find("LeftStick")->SetActive(false);
  hud->Find("RightStick")->SetActive(false);
  Frame(world, Camera::Main(world), "hud_final_menu", 1280, 720);
  const auto at = [&](const char* path) {
    const Vec3 p = hud->Find(path)->position();
    return At(static_cast<int>(p.x) - 100, static_cast<int>(p.y));
  };
  EXPECT_TRUE(Green(at("GameOverMenu/RestartButton")) || at("GameOverMenu/RestartButton").g > 100);
  const Rgba quit = at("GameOverMenu/QuitButton");
  EXPECT_GT(quit.r, quit.g + 40);
  EXPECT_EQ(Count(100, 100, 250, 250, [](Rgba p) { return p.r > 60 || p.g > 60 || p.b > 60; }), 0) << "sticks hidden";
}

TEST_F(DrawTest, NameLabelsAndBarsFollowTheirTankOnScreen) {
  tanks::RegisterAllComponentTypes();
  auto content = Content::LoadFolder(FindContentFolder());
  ASSERT_TRUE(content);
  World world(std::make_shared<Content>(std::move(*content)));
  ASSERT_TRUE(world.LoadScene("TDM_Desert"));
  const Template* tank = world.content().FindTemplate("TankMedium");
  ASSERT_NE(tank, nullptr);
  Object* a = world.Instantiate(*tank, Vec3(-4.f, 0.f, 0.f), IdentityRotation());
  Object* b = world.Instantiate(*tank, Vec3(5.f, 0.f, 6.f), IdentityRotation());
  Camera* camera = Camera::Main(world);
  camera->object().SetRotation(LookAt(camera->object().position(), Vec3(0.f)));
  world.Step(0.1);
  for (Object* t : {a, b}) {
    auto* label = t->Find("Label")->GetComponent<Text>();
    label->text = t == a ? "Ann" : "Bob";
    label->color = t == a ? Color(1.f, 0.2f, 0.2f, 1.f) : Color(1.f, 1.f, 0.f, 1.f);
  }
  b->Find("ShieldBar")->GetComponent<Slider>()->SetValue(2.f);
  Frame(world, camera, "name_labels", 1280, 720);
  // Each tank's column stands on the projection of its lowest shown widget (the health bar
  // without shield, the shield bar with it): bars at the bottom, the name above them.
  const auto red = [](Rgba p) { return p.r > 180 && p.g < 120; };
  const auto yellow = [](Rgba p) { return p.r > 180 && p.g > 180 && p.b < 90; };
  struct Column {
    Object* tank;
    const char* lowest;
    bool (*name)(Rgba);
  };
  for (const Column& c : {Column{a, "HealthBar", red}, Column{b, "ShieldBar", yellow}}) {
    SCOPED_TRACE(c.tank->Find("Label")->GetComponent<Text>()->text);
    Vec2 at;
    float depth = 0.f;
    ASSERT_TRUE(camera->WorldToScreenPoint(c.tank->Find(c.lowest)->position(), at, depth));
    const int x = static_cast<int>(at.x), y = static_cast<int>(at.y);
    EXPECT_GT(Count(x - 40, y, x + 40, y + 14, Green), 150) << "health bar";
    EXPECT_GT(Count(x - 40, y + 8, x + 40, y + 50, c.name), 40) << "name";
    EXPECT_EQ(Count(x - 40, y - 30, x + 40, y - 2, c.name), 0) << "nothing below the column";
  }

  // Once warm, a frame of the HUD and the labels allocates nothing.
  for (int i = 0; i < 3; ++i) drawer_.Draw(world, camera, 1280, 720);
  const uint64_t before = bench::AllocationCount();
  ::operator delete(::operator new(16));  // a direct call, which the compiler may not drop
  ASSERT_EQ(bench::AllocationCount(), before + 1) << "the counter sees this binary's allocations";
  drawer_.Draw(world, camera, 1280, 720);
  EXPECT_EQ(bench::AllocationCount(), before + 1);
}

TEST_F(DrawTest, TypedTextReachesTheFocusedInputOnly) {
  World world;
  Object* canvas = world.CreateObject("Menu");
  canvas->AddComponent<Canvas>()->referenceResolution = Vec2(640.f, 360.f);
  auto* field = AddWidget(world, canvas, "Name", {320.f, 180.f}, {300.f, 40.f})->AddComponent<InputField>();
  std::vector<std::string> ended;
  field->onEndEdit.Add([&](std::string s) { ended.push_back(s); });
  auto type = [&](const char* utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    SDL_strlcpy(e.text.text, utf8, sizeof(e.text.text));
    drawer_.HandleEvent(e);
  };
  auto key = [&](SDL_Keycode code) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = code;
    drawer_.HandleEvent(e);
  };
  Frame(world, nullptr, "input_idle");
  type("ignored");
  EXPECT_EQ(field->text, "");
  EXPECT_FALSE(drawer_.wantsTextInput());

  // A click focuses it: keys are typing now, not driving.
  PointerRouter::Of(world).PointerDown(-1, Vec2(320.f, 180.f));
  PointerRouter::Of(world).PointerUp(-1, Vec2(320.f, 180.f));
  EXPECT_TRUE(drawer_.wantsTextInput());
  type("Ann");
  type("e");
  key(SDLK_BACKSPACE);
  type("a");
  Frame(world, nullptr, "input_typing");
  EXPECT_EQ(field->text, "Anna");
  EXPECT_GT(Count(180, 160, 460, 200, Bright), 50) << "the typed text is drawn";
  key(SDLK_RETURN);
  EXPECT_FALSE(drawer_.wantsTextInput());
  EXPECT_EQ(ended, (std::vector<std::string>{"Anna"}));
  type("x");
  EXPECT_EQ(field->text, "Anna");
}

TEST_F(DrawTest, OpenDropDownListDrawsAboveTheRest) {
  World world;
  Object* canvas = world.CreateObject("Menu");
  canvas->AddComponent<Canvas>()->referenceResolution = Vec2(640.f, 360.f);
  Object* o = AddWidget(world, canvas, "Mode", {200.f, 300.f}, {240.f, 40.f});
  auto* dropdown = o->AddComponent<Dropdown>();
  dropdown->options = {"Team deathmatch", "Capture the flag"};
  // A bright panel drawn after the drop-down, where the list will open.
  auto* panel = AddWidget(world, canvas, "Panel", {200.f, 220.f}, {300.f, 80.f})->AddComponent<Image>();
  panel->color = Color(1.f, 1.f, 0.f, 1.f);
  dropdown->Show();
  Frame(world, nullptr, "dropdown_open");
  const auto yellow = [](Rgba p) { return p.r > 200 && p.g > 200 && p.b < 80; };
  // The list covers the panel's middle; the panel still shows at its ends.
  EXPECT_EQ(Count(180, 230, 220, 250, yellow), 0);
  EXPECT_GT(Count(55, 210, 75, 230, yellow), 300);
}

}  // namespace
}  // namespace platform
