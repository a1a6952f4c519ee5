// The windowed game as a player starts it, under a virtual X server: a quick-play match is
// drawn (ground, walls, tanks of two teams, the HUD), and real X key and mouse events drive
// the local tank and fire shots that reach the host.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The program's environment: its own preference folder, no sound card, no advertisement card
// over the match (a death may bring one), the source content.
std::string Env(const fs::path& dir) {
  return "XDG_DATA_HOME='" + dir.string() + "' ALSOFT_DRIVERS=null TANKS_ADS=none TANKS_CONTENT='" TANKS_CONTENT_DIR "' ";
}

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  const unsigned char* At(int x, int y) const { return &rgb[3 * (static_cast<size_t>(y) * width + x)]; }
};

Image LoadPng(const fs::path& file) {
  Image image;
  int channels = 0;
  unsigned char* px = stbi_load(file.c_str(), &image.width, &image.height, &channels, 3);
  if (!px) return image;
  image.rgb.assign(px, px + static_cast<size_t>(image.width) * image.height * 3);
  stbi_image_free(px);
  return image;
}

// Hue in degrees [0, 360), saturation and value in [0, 1].
struct Hsv {
  float h, s, v;
};
Hsv ToHsv(const unsigned char* p) {
  const float r = p[0] / 255.f, g = p[1] / 255.f, b = p[2] / 255.f;
  const float hi = std::max({r, g, b}), lo = std::min({r, g, b}), d = hi - lo;
  float h = 0.f;
  if (d > 0.f) {
    if (hi == r) h = 60.f * std::fmod((g - b) / d, 6.f);
    else if (hi == g) h = 60.f * ((b - r) / d + 2.f);
    else h = 60.f * ((r - g) / d + 4.f);
  }
  if (h < 0.f) h += 360.f;
  return {h, hi > 0.f ? d / hi : 0.f, hi};
}

// Colour families of the drawn match. Lighting and haze change brightness and dull colours
// but keep their hue, so each family is a hue band with loose saturation and value. Sunlit
// sand is bright; the walls show their shaded sides, darker than any sunlit surface.
bool IsGround(Hsv c) { return c.h >= 35 && c.h <= 55 && c.s >= 0.15f && c.s <= 0.45f && c.v >= 0.8f; }
bool IsWall(Hsv c) { return c.h >= 20 && c.h <= 45 && c.s >= 0.15f && c.s <= 0.5f && c.v >= 0.3f && c.v <= 0.6f; }
bool IsRedTeam(Hsv c) { return (c.h <= 15 || c.h >= 345) && c.s >= 0.5f && c.v >= 0.5f; }
bool IsBlueTeam(Hsv c) { return c.h >= 200 && c.h <= 235 && c.s >= 0.3f && c.v >= 0.45f; }
bool IsWhite(Hsv c) { return c.s <= 0.08f && c.v >= 0.78f; }  // white to light grey
bool IsOrange(Hsv c) { return c.h >= 25 && c.h <= 45 && c.s >= 0.6f && c.v >= 0.8f; }

struct Census {
  long ground = 0, wall = 0, red = 0, blue = 0, white = 0, orange = 0, total = 0;
};

struct Rect {
  int x0, y0, x1, y1;  // [x0, x1) x [y0, y1), rows from the top
  bool Holds(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// Counts each colour family in `area`, leaving out the pixels of `skip`.
Census Count(const Image& image, Rect area, const std::vector<Rect>& skip = {}) {
  Census c;
  for (int y = area.y0; y < area.y1; ++y) {
    for (int x = area.x0; x < area.x1; ++x) {
      bool skipped = false;
      for (const Rect& r : skip) skipped = skipped || r.Holds(x, y);
      if (skipped) continue;
      const Hsv p = ToHsv(image.At(x, y));
      c.total++;
      c.ground += IsGround(p);
      c.wall += IsWall(p);
      c.red += IsRedTeam(p);
      c.blue += IsBlueTeam(p);
      c.white += IsWhite(p);
      c.orange += IsOrange(p);
    }
  }
  return c;
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run -a";
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    dir_ = fs::temp_directory_path() / ("tanks_client_test_" + std::to_string(::getpid()) + "_" + name);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }
  fs::path dir_;
};

// The same match drawn through OpenGL 3.3 core and through OpenGL ES 3.0.
class ClientDrawTest : public ClientTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ClientDrawTest, QuickPlayShowsTheBattlefieldTanksOfTwoTeamsAndTheHud) {
  const fs::path shot = dir_ / "match.png";
  const fs::path log = dir_ / "match.log";
  const std::string cmd = Env(dir_) + "'" TANKS_BINARY "' --quick-play --map TDM_Desert --seed 1 --size 1280x720 --frames 120 " +
                          GetParam() + " --screenshot '" + shot.string() + "' > '" + log.string() + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadFile(log);
  const Image image = LoadPng(shot);
  ASSERT_EQ(image.width, 1280) << ReadFile(log);
  ASSERT_EQ(image.height, 720);

  // The HUD's panels (counters top left, scores top middle) and the sticks' corners are
  // left out of the battlefield's census: they hold team colours of their own.
  const int w = image.width, h = image.height;
  const Rect counters{0, 0, w * 17 / 100, h * 13 / 100}, scores{w * 37 / 100, 0, w * 63 / 100, h * 14 / 100};
  const Rect leftStick{0, h * 3 / 5, w / 4, h}, rightStick{w * 3 / 4, h * 3 / 5, w, h};
  const Census field = Count(image, {0, 0, w, h}, {counters, scores, leftStick, rightStick});
  std::printf("battlefield pixels: %ld ground, %ld wall, %ld red, %ld blue of %ld\n", field.ground, field.wall,
              field.red, field.blue, field.total);
  EXPECT_GT(field.ground, field.total / 5) << "the ground covers much of the view; kept " << shot;
  EXPECT_GT(field.wall, 2000) << "walls are drawn";
  EXPECT_GT(field.red, 300) << "a red tank is drawn";
  EXPECT_GT(field.blue, 150) << "a blue tank is drawn";
  EXPECT_GT(Count(image, counters).white, 40) << "the kill and death counters are drawn";
  EXPECT_GT(Count(image, scores).red, 40) << "the red team's score is drawn";
  EXPECT_GT(Count(image, scores).blue, 40) << "the blue team's score is drawn";
  EXPECT_GT(Count(image, leftStick).white, 1000) << "the movement stick is drawn";
  EXPECT_GT(Count(image, rightStick).orange, 1000) << "the aiming stick is drawn";
}

INSTANTIATE_TEST_SUITE_P(Contexts, ClientDrawTest, ::testing::Values("", "--gles"),
                         [](const auto& p) { return std::string(*p.param ? "GLES30" : "GL33Core"); });

struct TankReport {
  bool found = false;
  float x = 0, z = 0, hull = 0, turret = 0;
  int shots = 0;
};

// The last "Local tank" line of the program's match report.
TankReport LastTankReport(const std::string& log) {
  static const std::regex line(
      R"(Local tank '[^']*' of \w+: at \((-?[0-9.]+), (-?[0-9.]+)\), height -?[0-9.]+, hull (-?[0-9.]+) deg, turret (-?[0-9.]+) deg, health -?[0-9]+, ([0-9]+) shots)");
  TankReport r;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    r.found = true;
    r.x = std::stof((*it)[1]);
    r.z = std::stof((*it)[2]);
    r.hull = std::stof((*it)[3]);
    r.turret = std::stof((*it)[4]);
    r.shots = std::stoi((*it)[5]);
  }
  return r;
}

float AngleBetween(float a, float b) {
  float d = std::fmod(std::fabs(a - b), 360.f);
  return d > 180.f ? 360.f - d : d;
}

// Runs an X client command; true when it exited 0.
bool X(const std::string& args) {
  const bool redirected = args.find(" > ") != std::string::npos;
  return std::system(("xdotool " + args + (redirected ? " 2>/dev/null" : " > /dev/null 2>&1")).c_str()) == 0;
}

template <class F>
bool WaitFor(F done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

TEST_F(ClientTest, SticksKeysAndMouseDriveTheLocalTankAndItsShotsReachTheHost) {
  const fs::path log = dir_ / "play.log";
  const fs::path status = dir_ / "status";
  // Runs in the background on the real clock (no --frames), so the game's time keeps pace with
  // the held keys however fast the machine draws; no bots, so nothing but the input moves the
  // tank or ends its life. Its exit status lands in a file.
  const std::string cmd = "(" + Env(dir_) + "'" TANKS_BINARY "' --quick-play --map TDM_Desert --seed 1 --bots 0 --size 1280x720 --report 0.25 > '" +
                          log.string() + "' 2>&1; echo $? > '" + status.string() + "') &";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const auto finished = [&] { return fs::exists(status) && fs::file_size(status) > 0; };
  ASSERT_TRUE(WaitFor([&] { return LastTankReport(ReadFile(log)).found || finished(); }, 20)) << ReadFile(log);
  ASSERT_FALSE(finished()) << ReadFile(log);

  // The pointer over the middle of the battlefield gives the window the keyboard (no window
  // manager here: focus follows the pointer).
  ASSERT_TRUE(X("search --sync --name '^Tanks$' windowfocus --sync mousemove --window %1 640 360"));
  const std::string window = "search --name '^Tanks$' ";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const TankReport before = LastTankReport(ReadFile(log));

  // The on-screen sticks, dragged with the mouse: the left one drives forward, the right
  // one turns the turret to the right and fires while held.
  X(window + "mousemove --window %1 170 550 mousedown 1 mousemove_relative --sync 0 -40 mousemove_relative --sync 0 -40");
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  X("mouseup 1");
  X(window + "mousemove --window %1 1110 550 mousedown 1 mousemove_relative --sync 40 0 mousemove_relative --sync 40 0");
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  X("mouseup 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const TankReport sticks = LastTankReport(ReadFile(log));

  // The desktop controls: S drives back, the held button on the battlefield to the tank's
  // left aims there and fires.
  X(window + "mousemove --window %1 640 300 keydown s");
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  X("keyup s");
  X(window + "mousemove --window %1 300 330 mousedown 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  X("mouseup 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const TankReport after = LastTankReport(ReadFile(log));
  // Ends the program as a terminal's Ctrl+C would (its pid is the window's own).
  X("search --name '^Tanks$' getwindowpid %1 > '" + (dir_ / "pid").string() + "'");
  std::system(("kill -TERM \"$(cat '" + (dir_ / "pid").string() + "')\"").c_str());
  EXPECT_TRUE(WaitFor(finished, 15)) << "the game stops on SIGTERM";
  EXPECT_EQ(ReadFile(status), "0\n");

  const std::string text = ReadFile(log);
  ASSERT_TRUE(after.found) << text;
  std::printf("start (%.1f, %.1f) turret %.0f, %d shots; sticks (%.1f, %.1f) turret %.0f, %d shots; "
              "keys and mouse (%.1f, %.1f) turret %.0f, %d shots\n",
              before.x, before.z, before.turret, before.shots, sticks.x, sticks.z, sticks.turret, sticks.shots,
              after.x, after.z, after.turret, after.shots);
  EXPECT_GT(std::hypot(sticks.x - before.x, sticks.z - before.z), 1.f) << "the left stick drives the tank\n" << text;
  EXPECT_GT(AngleBetween(sticks.turret, before.turret), 20.f) << "the right stick turns the turret\n" << text;
  EXPECT_GT(sticks.shots, before.shots) << "holding the right stick fires shots the host accepts\n" << text;
  EXPECT_GT(std::hypot(after.x - sticks.x, after.z - sticks.z), 1.f) << "S drives the tank\n" << text;
  EXPECT_GT(AngleBetween(after.turret, sticks.turret), 20.f) << "the mouse on the battlefield aims\n" << text;
  EXPECT_GT(after.shots, sticks.shots) << "the held button fires shots the host accepts\n" << text;
}

}  // namespace
