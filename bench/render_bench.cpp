// The renderer's CPU cost per frame: gathering, particle simulation, instance upload and draw
// submission for a busy battlefield (16 tanks, 40 shots, four effects) at 1280x720, drawn
// into an offscreen GL context. The GPU's (llvmpipe's) own work is finished outside the
// timed part, so the CPU figure is the main thread's time in Render; the wall time includes
// the wait for llvmpipe's threads to finish the previous frame's pixels.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <epoxy/gl.h>

#include "alloc_counter.h"
#include "app/register_types.h"
#include "platform/renderer.h"
#include "platform/renderer/frame_builder.h"
#include "platform/renderer/view_math.h"
#include "tests/renderer/battle_scene.h"
#include "tests/renderer/offscreen_gl.h"

namespace {

using namespace platform;

void BM_Render_Battle16Tanks40Shots(benchmark::State& state) {
  constexpr int kWidth = 1280, kHeight = 720;
  tanks::testing::OffscreenGl gl(kWidth, kHeight);
  if (!gl.ok()) {
    state.SkipWithError(("no offscreen GL context: " + gl.error()).c_str());
    return;
  }
  tanks::RegisterAllComponentTypes();
  auto content = std::make_shared<Content>(std::move(*Content::LoadFolder(FindContentFolder())));
  tanks::testing::BattleScene scene(content, "TDM_Canyon", kWidth, kHeight);
  SceneRenderer renderer;
  renderer.settings().msaaSamples = static_cast<int>(state.range(0));
  if (!renderer.Init()) {
    state.SkipWithError("the renderer did not start");
    return;
  }
  for (int i = 0; i < 3; ++i) renderer.Render(scene.world, *scene.camera, kWidth, kHeight);
  glFinish();
  // TANKS_RENDER_PNG=folder keeps the measured frame for a person to look at.
  if (const char* dir = std::getenv("TANKS_RENDER_PNG")) {
    std::vector<uint8_t> rgba;
    gl.ReadPixels(rgba);
    gl.WritePng(rgba, std::string(dir) + "/render_bench_msaa" + std::to_string(state.range(0)) + ".png");
  }
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    renderer.Render(scene.world, *scene.camera, kWidth, kHeight);
    state.PauseTiming();
    glFinish();
    state.ResumeTiming();
  }
  state.counters["allocs_per_frame"] =
      static_cast<double>(bench::AllocationCount() - before) / static_cast<double>(state.iterations());
  state.counters["draw_calls"] = renderer.stats().drawCalls;
  state.counters["instances"] = renderer.stats().instances;
  state.counters["particles"] = renderer.stats().particles;
  renderer.Shutdown();
}
// Argument: samples per pixel (0: no multisampling).
BENCHMARK(BM_Render_Battle16Tanks40Shots)->Arg(0)->Arg(4)->Unit(benchmark::kMicrosecond);

// The renderer's own CPU work alone, with no GL at all: gathering the shapes of drawn layers,
// culling, ordering, particle simulation and laying out the instance array.
void BM_Render_FrameBuild16Tanks40Shots(benchmark::State& state) {
  tanks::RegisterAllComponentTypes();
  auto content = std::make_shared<Content>(std::move(*Content::LoadFolder(FindContentFolder())));
  tanks::testing::BattleScene scene(content, "TDM_Canyon", 1280, 720);
  const Object& eye = scene.camera->object();
  const RenderSettings settings;
  const glm::mat4 viewProj = render::PerspectiveMatrix(scene.camera->fieldOfView, 1280.f / 720.f, 0.3f, 1500.f) *
                             render::ViewMatrix(eye.position(), eye.rotation());
  const glm::vec3 focus = render::GroundFocus(eye.position(), eye.forward(), 0.f, 25.f);
  const glm::mat4 sunClip = render::SunMatrix(settings.sunDirection, focus, 45.f, 240.f, settings.shadowMapSize);
  render::FrameBuilder frame;
  const glm::vec3 toSun = -settings.sunDirection;
  for (int i = 0; i < 3; ++i) frame.Build(scene.world, *scene.camera, settings, viewProj, sunClip, eye.position(), toSun);
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    frame.Build(scene.world, *scene.camera, settings, viewProj, sunClip, eye.position(), toSun);
    benchmark::DoNotOptimize(frame.instances().data());
  }
  state.counters["allocs_per_frame"] =
      static_cast<double>(bench::AllocationCount() - before) / static_cast<double>(state.iterations());
  state.counters["instances"] = static_cast<double>(frame.instances().size());
  state.counters["particles"] = frame.particleCount();
}
BENCHMARK(BM_Render_FrameBuild16Tanks40Shots)->Unit(benchmark::kMicrosecond);

}  // namespace
