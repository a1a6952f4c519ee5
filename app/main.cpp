// tanks: the game. Wires content, the world and its systems, then runs the frame loop.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

#include "app/autopilot.h"
#include "app/options.h"
#include "app/register_types.h"
#include "platform/engine.h"
#include "match/game_manager.h"
#include "net/network_manager_custom.h"
#include "platform/audio/wav_clips.h"

namespace {

volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

// Starts hosting or joining as the options ask; false when that failed.
bool StartNetwork(platform::World& world, const tanks::Options& options) {
  if (!options.host && !options.server && options.connect.empty()) {
    platform::LogInfo("In the menu. To play: --host, --server or --connect ADDRESS:PORT (see --help).");
    return true;
  }
  auto* manager = platform::NetworkManager::Singleton(world);
  if (!manager) {
    platform::LogError("The first scene has no NetworkManager: cannot host or join.");
    return false;
  }
  if (options.port >= 0) manager->networkPort = options.port;
  if (auto* custom = dynamic_cast<tanks::NetworkManagerCustom*>(manager)) {
    if (options.tank >= 0) custom->joinTankId = options.tank;
    if (!options.name.empty()) custom->joinPlayerName = options.name;
  }
  if (!options.connect.empty()) {
    const size_t colon = options.connect.rfind(':');
    manager->networkAddress = options.connect.substr(0, colon);
    manager->networkPort = std::stoi(options.connect.substr(colon + 1));
    return manager->StartClient();
  }
  const bool started = options.server ? manager->StartServer() : manager->StartHost();
  if (started) {
    platform::LogInfo("Hosting on port " + std::to_string(manager->network().serverPort()) + ".");
  }
  return started;
}

// One line a host's operator can follow: the battlefield, the score and who plays.
void ReportMatch(platform::World& world) {
  tanks::GameManager* gm = tanks::GameManager::GetInstance(world);
  if (!gm || !gm->isServer()) return;
  std::string line = "Match " + world.activeSceneName() + ":";
  for (size_t i = 0; i < gm->teams.size(); ++i) {
    const int32_t tanks = i < gm->size.size() ? gm->size[i] : 0;
    line += " " + gm->teams[i].name + " " + std::to_string(i < gm->score.size() ? gm->score[i] : 0) +
            " (" + std::to_string(tanks) + (tanks == 1 ? " tank)" : " tanks)");
  }
  platform::LogInfo(line + (gm->IsGameOver() ? ", over." : "."));
}

int Run(const tanks::Options& options) {
  const std::string folder =
      options.contentFolder.empty() ? platform::FindContentFolder() : options.contentFolder;
  platform::RegisterWavClips(folder + "/sounds");  // before content names them
  auto content = platform::Content::LoadFolder(folder);
  if (!content) {
    std::fprintf(stderr, "tanks: no content found in '%s'\n", folder.c_str());
    return 1;
  }
  platform::World world(std::make_shared<platform::Content>(std::move(*content)));
  if (!world.LoadScene(options.scene)) return 1;
  platform::LogInfo("Scene " + world.activeSceneName() + " loaded.");
  if (!StartNetwork(world, options)) return 1;
  if (options.autopilot) {
    platform::Object* pilot = world.CreateObject("Autopilot");
    pilot->MarkSurviveSceneLoads();
    pilot->AddComponent<tanks::Autopilot>();
  }

  const double frameSeconds = 1.0 / options.frameRate;
  using Clock = std::chrono::steady_clock;
  auto next = Clock::now();
  double nextReport = options.reportSeconds;
  for (long frame = 0; !gStop && (options.frames < 0 || frame < options.frames); ++frame) {
    world.RunFrame(frameSeconds);
    if (options.reportSeconds > 0.0 && world.unscaledTime() >= nextReport) {
      nextReport += options.reportSeconds;
      ReportMatch(world);
    }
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
  tanks::RegisterAllComponentTypes();
  return Run(options);
}
