// tanks: the game. Wires content, the world and its systems, then runs the frame loop.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

#include "app/options.h"
#include "platform/engine.h"

namespace {

volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

int Run(const tanks::Options& options) {
  const std::string folder =
      options.contentFolder.empty() ? platform::FindContentFolder() : options.contentFolder;
  auto content = platform::Content::LoadFolder(folder);
  if (!content) {
    std::fprintf(stderr, "tanks: no content found in '%s'\n", folder.c_str());
    return 1;
  }
  platform::World world(std::make_shared<platform::Content>(std::move(*content)));
  if (!world.LoadScene(options.scene)) return 1;
  platform::LogInfo("Scene " + world.activeSceneName() + " loaded.");

  const double frameSeconds = 1.0 / options.frameRate;
  using Clock = std::chrono::steady_clock;
  auto next = Clock::now();
  for (long frame = 0; !gStop && (options.frames < 0 || frame < options.frames); ++frame) {
    world.RunFrame(frameSeconds);
    if (!options.unpaced) {
      next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frameSeconds));
      std::this_thread::sleep_until(next);
    }
  }
  platform::LogInfo("Stopped after " + std::to_string(world.frameCount()) + " frames.");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tanks::Options options;
  if (auto error = tanks::ParseOptions({argv + 1, argv + argc}, options)) {
    std::fprintf(stderr, "tanks: %s\n", error->c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(tanks::UsageText().c_str(), stdout);
    return 0;
  }
  if (!options.headless) {
    std::puts("This build has no game window yet: running headless.");
    options.headless = true;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  return Run(options);
}
