// The windowed client's cost of one frame in a busy match: sixteen tanks driving, turning and
// firing, about forty projectiles in the air, all on screen at 1280x720. The measured time is
// this thread's CPU time for events, the World's frame (rules, physics, HUD), the scene's draw
// submission and the widget drawing (name labels and the HUD). Time spent blocked in a GL call
// waiting for the rasteriser is not counted, and glFinish and the swap are measured apart
// (driver_wait_ms), so the figure does not depend on how fast the software rasteriser of a
// headless machine is; fps_with_wait is the whole loop's rate.
// Needs a display: under `xvfb-run -a` on a machine without a screen.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "alloc_counter.h"
#include "app/register_types.h"
#include "combat/bullet.h"
#include "combat/player.h"
#include "match/game_manager.h"
#include "platform/audio.h"
#include "platform/networking.h"
#include "platform/renderer.h"
#include "platform/ui_draw.h"
#include "platform/ui.h"
#include "platform/window.h"
#include "ui/follow_target.h"

#include <epoxy/gl.h>

namespace {

using namespace platform;
using namespace tanks;

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double ResidentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

void BM_Client_Frame16Tanks(benchmark::State& state) {
  if (!DesktopWindow::DisplayAvailable()) {
    state.SkipWithError("needs a display: run under xvfb-run -a");
    return;
  }
  DesktopWindow window;
  WindowSettings settings;
  settings.width = 1280;
  settings.height = 720;
  settings.forceSize = true;
  settings.vsync = false;
  if (!window.Open(settings, nullptr)) {
    state.SkipWithError("no window or GL context");
    return;
  }

  SceneRenderer renderer;
  WidgetDrawer widgets;
  if (!renderer.Init() || !widgets.Init(window.sdlWindow(), window.glContext())) {
    state.SkipWithError("the renderer or the widget drawer did not start");
    return;
  }

  RegisterAllComponentTypes();
  RegisterWavClips(FindContentFolder() + "/sounds");
  auto content = std::make_shared<Content>(std::move(*Content::LoadFolder(FindContentFolder())));
  World world(content);
  world.LoadScene(0);
  NetworkManager* manager = NetworkManager::Singleton(world);
  manager->onlineScene = "TDM_Desert";
  manager->StartHost(1, false);  // quick play: host and local player, no socket
  for (int i = 0; i < 30; ++i) world.RunFrame(1.0 / 60.0);
  GameManager* gm = GameManager::GetInstance(world);
  if (!gm || !gm->localPlayer) {
    state.SkipWithError("the quick-play match did not start");
    return;
  }
  gm->maxScore = 1000000;  // the fight goes on for the whole run

  // The whole arena in view: a high camera over the middle instead of the follow camera.
  Camera* camera = Camera::Main(world);
  if (auto* follow = camera->object().GetComponent<FollowTarget>()) follow->SetEnabled(false);
  camera->object().SetPosition(Vec3(0.f, 30.f, -28.f));
  camera->object().SetRotation(LookRotation(Vec3(0.f, -30.f, 28.f)));

  std::vector<Player*> tanks{gm->localPlayer};
  NetworkSystem& net = NetworkSystem::Of(world);
  const char* models[] = {"TankLight", "TankMedium", "TankHeavy"};
  for (int i = 1; i < 16; ++i) {
    const float a = static_cast<float>(i) * 0.393f;
    Object* o = world.Instantiate(*content->FindTemplate(models[i % 3]), Vec3(std::cos(a) * 11, 0, std::sin(a) * 11),
                                  Euler(0, a * 57.3f, 0));
    auto* p = o->GetComponent<Player>();
    p->SetTeamIndex(i % 2);
    p->SetMyName("Tank " + std::to_string(i));
    p->rb = o->GetComponent<Rigidbody>();
    net.Spawn(*o);
    tanks.push_back(p);
  }
  std::vector<Vec3> starts;
  for (Player* p : tanks) {
    starts.push_back(p->object().position());
    p->fireRate = 0.16f;  // about forty projectiles in the air
    // Nobody dies, so all sixteen stay on screen for the whole run.
    p->maxHealth = 1000000;
    p->SetHealth(p->maxHealth);
  }

  double t = 0;
  auto drive = [&] {
    t += 1.0 / 60.0;
    for (size_t i = 1; i < tanks.size(); ++i) {
      Player* p = tanks[i];
      if (!p->object().activeSelf()) {
        p->CmdRespawn();
        continue;
      }
      // A tank pushed out of the arena in a crush is put back where it started, so all
      // sixteen stay in view.
      const Vec3 at = p->object().position();
      if (std::fabs(at.x) > 20.f || std::fabs(at.z) > 20.f) {
        p->object().SetPosition(starts[i]);
        if (p->rb) p->rb->SetVelocity(Vec3(0.f));
      }
      const float a = static_cast<float>(t * 0.7 + static_cast<double>(i));
      p->Move(Vec2(std::cos(a), std::sin(a)));
      p->turret->SetRotation(Euler(0, static_cast<float>(t * 90.0 + static_cast<double>(i) * 45.0), 0));
      const Vec3 m = p->shotPos->position();
      if (world.time() > p->nextFire) {
        p->nextFire = world.time() + p->fireRate;
        p->ShootOnHost(static_cast<int16_t>(m.x * 10), static_cast<int16_t>(m.z * 10));
      }
    }
  };
  using Clock = std::chrono::steady_clock;
  double waitSeconds = 0, wallSeconds = 0, submitWallSeconds = 0;
  double updateCpu = 0, renderCpu = 0, widgetsCpu = 0;
  auto frame = [&](bool timed) {
    const auto start = Clock::now();
    const double cpuStart = ThreadCpuSeconds();
    window.PumpEvents(world, nullptr);
    drive();
    world.RunFrame(1.0 / 60.0);
    const double cpuUpdated = ThreadCpuSeconds();
    renderer.Render(world, *camera, window.pixelWidth(), window.pixelHeight());
    const double cpuRendered = ThreadCpuSeconds();
    widgets.Draw(world, camera, window.pixelWidth(), window.pixelHeight());
    const double cpuSubmitted = ThreadCpuSeconds();
    const auto submitted = Clock::now();
    glFinish();
    window.Present();
    const auto shown = Clock::now();
    if (timed) {
      // CPU time of this thread only: a wait inside a GL call for the rasteriser is not work.
      state.SetIterationTime(cpuSubmitted - cpuStart);
      submitWallSeconds += std::chrono::duration<double>(submitted - start).count();
      updateCpu += cpuUpdated - cpuStart;
      renderCpu += cpuRendered - cpuUpdated;
      widgetsCpu += cpuSubmitted - cpuRendered;
      waitSeconds += std::chrono::duration<double>(shown - submitted).count();
      wallSeconds += std::chrono::duration<double>(shown - start).count();
    }
  };
  for (int i = 0; i < 240; ++i) frame(false);  // warm up: pools grown, fight under way

  std::vector<Bullet*> bullets;
  double inFlight = 0, inArena = 0;
  const uint64_t allocs = bench::AllocationCount();
  for (auto _ : state) {
    frame(true);
    world.FindComponents(bullets);
    inFlight += static_cast<double>(bullets.size());
    for (Player* p : tanks) {
      const Vec3 at = p->object().position();
      inArena += p->object().activeSelf() && std::fabs(at.x) < 21.f && std::fabs(at.z) < 21.f ? 1.0 : 0.0;
    }
  }
  if (const char* png = std::getenv("TANKS_BENCH_PNG")) {  // to see what was measured
    renderer.Render(world, *camera, window.pixelWidth(), window.pixelHeight());
    widgets.Draw(world, camera, window.pixelWidth(), window.pixelHeight());
    window.Screenshot(png);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["projectiles_in_flight"] = inFlight / n;
  state.counters["tanks_in_view"] = inArena / n;  // the camera sees the whole arena
  state.counters["allocs_per_frame"] = static_cast<double>(bench::AllocationCount() - allocs) / n;
  state.counters["driver_wait_ms"] = 1000.0 * waitSeconds / n;
  state.counters["submit_wall_ms"] = 1000.0 * submitWallSeconds / n;
  state.counters["update_ms"] = 1000.0 * updateCpu / n;   // events, bots' sticks, the World's frame
  state.counters["render_ms"] = 1000.0 * renderCpu / n;   // the scene's draw submission
  state.counters["widgets_ms"] = 1000.0 * widgetsCpu / n; // HUD and name labels
  state.counters["fps_with_wait"] = n / wallSeconds;
  state.counters["resident_MB"] = ResidentMegabytes();
  state.counters["draw_calls"] = renderer.stats().drawCalls;
  state.counters["instances"] = renderer.stats().instances;
  widgets.Shutdown();
  renderer.Shutdown();
}
BENCHMARK(BM_Client_Frame16Tanks)->Iterations(600)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
