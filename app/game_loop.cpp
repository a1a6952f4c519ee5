#include "app/game_loop.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

#include "account/sign_up_in.h"
#include "app/account_services.h"
#include "app/autopilot.h"
#include "app/fleet_member.h"
#include "app/game_settings.h"
#include "app/load_probe.h"
#include "app/match_report.h"
#include "app/menu_match_start.h"
#include "app/menu_play.h"
#include "app/recharge_script.h"
#include "app/offline_runner.h"
#include "app/register_types.h"
#include "app/scripted_events.h"
#include "app/start_network.h"
#include "platform/networking.h"
#include "app/world_preferences.h"
#include "bots/bot_skill.h"
#include "bots/hosted_bots.h"
#include "net/network_manager_custom.h"
#include "storage/prefs_keys.h"
#include "platform/audio.h"
#include "platform/device.h"
#include "platform/auth.h"
#include "rewards/cloud_clock.h"
#include "rewards/rewards_screen_opener.h"
#include "ui/ui_main.h"

namespace tanks {
namespace {

// Little is permitted inside a signal handler, so it just sets a flag of the type the standard
// allows there; the loop tests it once per frame.
volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

}  // namespace

void StopOnSignals() {
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
}

using Clock = std::chrono::steady_clock;

struct GameSession::State {
  State(const Options& o, FrameView* v) : options(o), view(v) {}
  const Options& options;
  FrameView* view;
  GameSettings settings;                   // the World claims its scrambler: it outlives the World
  HostedBots hostedBots;                   // the World claims it when this run hosts for others
  std::unique_ptr<platform::World> world;
  const MenuPlay* menuPlay = nullptr;
  const RechargeScript* recharge = nullptr;
  std::unique_ptr<LoadProbe> probe;
  double frameSeconds = 0.0;
  bool realClock = false;
  Clock::time_point begin, last;
  double nextReport = 0.0;
  // A headless client has nothing left to do once its connection is gone.
  JoinWatch join;
  int exitCode = 0;
  long frame = 0;
  double frameMs = 0.0, drawMs = 0.0;
};

GameSession::GameSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
GameSession::~GameSession() = default;

platform::World& GameSession::world() { return *state_->world; }
double GameSession::frameSeconds() const { return state_->frameSeconds; }
double GameSession::lastFrameMs() const { return state_->frameMs; }
double GameSession::lastDrawMs() const { return state_->drawMs; }

std::unique_ptr<GameSession> GameSession::Open(const Options& options, FrameView* view, int& exitCode) {
  exitCode = 0;
  std::string folder = options.contentFolder.empty() ? platform::FindContentFolder() : options.contentFolder;
  // An installed copy keeps its content in the data folder (share/tanks/content beside bin/,
  // wherever the prefix was) rather than beside the program.
  if (options.contentFolder.empty() && !std::filesystem::exists(std::filesystem::path(folder) / "build.json")) {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    for (const std::filesystem::path& installed :
         {ec ? std::filesystem::path() : exe.parent_path() / TANKS_CONTENT_BESIDE_BIN, std::filesystem::path(TANKS_INSTALLED_CONTENT)}) {
      if (!installed.empty() && std::filesystem::exists(installed / "build.json", ec)) {
        folder = installed.lexically_normal().string();
        break;
      }
    }
  }
  platform::RegisterWavClips(folder + "/sounds");  // before content names them
  RegisterAllComponentTypes();
  auto content = platform::Content::LoadFolder(folder);
  if (!content) {
    std::fprintf(stderr, "tanks: no content found in '%s'\n", folder.c_str());
    exitCode = 1;
    return nullptr;
  }
  auto state = std::make_unique<State>(options, view);
  state->settings = LoadGameSettings();  // before the World, which reads it to the end
  state->world = std::make_unique<platform::World>(std::make_shared<platform::Content>(std::move(*content)));
  GameSettings& settings = state->settings;
  platform::World& world = *state->world;
  if (view && view->preferences()) UsePreferences(world, *view->preferences());
  PreferencesOf(world);
  // A dedicated server plays no match of its own: it signs nobody in, keeps no player database
  // or battle count, asks no world clock and claims no tank. It neither opens those files nor
  // pays for them in memory (the database alone was a megabyte of a server's resident pages).
  const bool playsHere = !options.server;
  // The device proves to any host that its tank is its own with a key that never leaves it,
  // kept beside its other data (each process of a multi-process run has its own folder).
  if (const auto key = playsHere ? platform::LoadOrCreateDeviceKey(platform::DefaultDeviceKeyPath()) : std::nullopt) {
    platform::NetworkSystem::Of(world).SetDeviceKey(*key);
  }
  if (const auto skill = BotSkillFromName(options.botSkill)) {
    PreferencesOf(world).OverrideInt(PrefsKeys::botSkill, static_cast<int32_t>(*skill));
  }
  world.ClaimInstance(&settings.scrambler, platform::InstancePolicy::FirstWins);
  world.ClaimInstance(&settings.storePages, platform::InstancePolicy::FirstWins);
  if (playsHere) ProvideAccountServices(world, settings.database, settings.accountServer);
  ProvideHttpClient(world);  // a server's fleet and matchmaker calls need it too
  if (playsHere) ProvideSignInProviders(world, settings.google, settings.facebook);
  CloudClockBuilder::Of(world).disabled = !playsHere;
  ProvideAdService(world, settings.ads, view != nullptr);
  ProvideMenuMatchStart(world, {"", "", options.bots, options.maxScore});
  for (const std::string& url : settings.timeSources) {
    CloudClockBuilder::Of(world).sourcesOverride.push_back(CloudClock{"setting", url});
  }
  if (settings.timeSources.empty() && !settings.accountServer.empty()) {
    // The account server's own world time stands in for the default local one.
    std::string base = settings.accountServer;
    while (!base.empty() && base.back() == '/') base.pop_back();
    CloudClockBuilder::Of(world).sourcesOverride = {CloudClock{}, CloudClock{"tanks-server", base + "/api/timezone/EST"}};
  }
  // Battlefields and spawn points differ from run to run; a seed, or a screenshot run, repeats.
  if (options.seed >= 0) {
    world.random().Seed(static_cast<uint32_t>(options.seed));
  } else if (options.screenshot.empty()) {
    world.random().Seed(std::random_device{}());
  }
  if (options.menuWindow == "signin") {
    if (auto* auth = world.Instance<platform::AuthService>()) auth->SignOut();
  }
  if (!world.LoadScene(options.scene)) {
    exitCode = 1;
    return nullptr;
  }
  platform::LogInfo("Scene " + world.activeSceneName() + " loaded.");
  if (auto* manager = platform::NetworkManager::Singleton(world)) {
    manager->matchmakerUrl = settings.matchmaker;
    if (auto* custom = dynamic_cast<NetworkManagerCustom*>(manager)) custom->dedicatedHosting = settings.dedicatedHosting;
  }
  if (options.offline && !view) {
    exitCode = RunOfflineMatch(world, options, &gStop);
    return nullptr;
  }
  if (options.host || options.server) {
    // Hosting for others: the bots are the operator's choice (--bots, else none), never
    // what the data folder's stored network mode would make of the battlefield.
    state->hostedBots.tanks = std::max(options.bots, 0);
    world.ClaimInstance(&state->hostedBots, platform::InstancePolicy::FirstWins);
  }
  if (!StartNetwork(world, options)) {
    exitCode = 1;
    return nullptr;
  }
  if (options.server && !options.fleet.empty()) {
    platform::Object* member = world.CreateObject("FleetMember");
    member->MarkSurviveSceneLoads();
    auto* fleet = member->AddComponent<FleetMember>();
    fleet->url = options.fleet;
    fleet->key = options.fleetKey;
    fleet->listedWebPort = std::max(options.listedWebSocketPort, 0);
    // A server bound to one address is reached there; bound to all, as tanks-server sees it.
    if (!options.bind.empty() && options.bind != "0.0.0.0") fleet->address = options.bind;
  }
  if (options.autopilot) {
    platform::Object* pilot = world.CreateObject("Autopilot");
    pilot->MarkSurviveSceneLoads();
    pilot->AddComponent<Autopilot>();
  }
  if (options.dieAfter >= 0.0 || options.winAfter >= 0.0 || !options.show.empty()) {
    platform::Object* script = world.CreateObject("ScriptedEvents");
    script->MarkSurviveSceneLoads();
    auto* events = script->AddComponent<ScriptedEvents>();
    events->dieAfter = options.dieAfter;
    events->winAfter = options.winAfter;
    events->show = options.show;
  }
  if (auto* menu = world.FindComponent<UIMain>(); menu && !options.menuWindow.empty()) {
    if (options.menuWindow == "settings") menu->OpenSettings();
    if (options.menuWindow == "tanks") menu->OpenTanks();
    if (auto* account = world.FindComponent<SignUpIn>(); account && options.menuWindow == "logout") account->OpenLogoutDialog();
    if (options.menuWindow == "recharge" || options.menuWindow == "daily") {
      platform::Object* opener = world.CreateObject("OpenRewardsScreen");
      auto* open = opener->AddComponent<RewardsScreenOpener>();
      options.menuWindow == "recharge" ? open->OpenRecharge() : open->OpenCalendar();
      world.Destroy(opener);
    }
  }
  if (options.menuPlay) {
    platform::Object* player = world.CreateObject("MenuPlay");
    player->MarkSurviveSceneLoads();
    state->menuPlay = player->AddComponent<MenuPlay>();
  }
  if (options.recharge || options.rechargeClaim) {
    platform::Object* script = world.CreateObject("RechargeScript");
    script->MarkSurviveSceneLoads();
    auto* r = script->AddComponent<RechargeScript>();
    r->claim = options.rechargeClaim;
    state->recharge = r;
  }
  if (view) view->Attach(world);
  if (!options.loadStats.empty()) {
    state->probe = std::make_unique<LoadProbe>(options.loadStats, options.loadWarmup, options.loadSettle);
  }
  // A windowed run that is not limited to a number of frames follows the real clock, so the
  // game keeps its speed when a frame is slow. Every other run steps a fixed time per frame,
  // so N frames are always N / fps seconds of play (scripted runs and screenshots repeat).
  state->frameSeconds = 1.0 / options.frameRate;
  state->realClock = view && options.frames < 0 && !options.unpaced;
  state->begin = state->last = Clock::now();
  state->nextReport = options.reportSeconds;
  return std::unique_ptr<GameSession>(new GameSession(std::move(state)));
}

bool GameSession::Step() {
  State& s = *state_;
  const Options& options = s.options;
  platform::World& world = *s.world;
  if (gStop || (options.frames >= 0 && s.frame >= options.frames) || (s.menuPlay && s.menuPlay->finished()) ||
      (s.recharge && s.recharge->finished())) {
    return false;
  }
  if (s.view && !s.view->BeginFrame(world)) return false;
  double dt = s.frameSeconds;
  const auto now = Clock::now();
  if (s.realClock && s.frame > 0) dt = std::min(0.1, std::chrono::duration<double>(now - s.last).count());
  s.last = now;
  const double cpuBefore = s.probe ? ThreadCpuSeconds() : 0.0;
  world.RunFrame(dt);
  s.frameMs = std::chrono::duration<double, std::milli>(Clock::now() - now).count();
  if (s.probe) s.probe->AfterFrame(world, ThreadCpuSeconds() - cpuBefore);
  if (!s.view) {
    if (const auto code = s.join.Check(world, options)) {
      s.exitCode = *code;
      return false;
    }
  }
  if (options.reportSeconds > 0.0 && world.unscaledTime() >= s.nextReport) {
    s.nextReport += options.reportSeconds;
    ReportMatch(world);
  }
  if (s.view) {
    const auto drawBegin = Clock::now();
    s.view->EndFrame(world, options.frames >= 0 && s.frame + 1 == options.frames);
    s.drawMs = std::chrono::duration<double, std::milli>(Clock::now() - drawBegin).count();
  }
  ++s.frame;
  return true;
}

int GameSession::Close() {
  State& s = *state_;
  platform::World& world = *s.world;
  const double seconds = std::chrono::duration<double>(Clock::now() - s.begin).count();
  char rate[64];
  std::snprintf(rate, sizeof rate, " in %.1f s (%.1f frames per second).", seconds,
                seconds > 0.0 ? static_cast<double>(world.frameCount()) / seconds : 0.0);
  platform::LogInfo("Stopped after " + std::to_string(world.frameCount()) + " frames" + rate);
  if (s.probe && !s.probe->Finish(world)) return 1;
  if (s.view) s.view->Detach(world);
  if (s.recharge && s.exitCode == 0) return s.recharge->finished() ? s.recharge->exitCode() : 2;
  if (s.menuPlay && s.menuPlay->failed() && s.exitCode == 0) return 1;
  return s.exitCode;
}

int RunGame(const Options& options, FrameView* view) {
  int exitCode = 0;
  std::unique_ptr<GameSession> session = GameSession::Open(options, view, exitCode);
  if (!session) return exitCode;
  const auto frameLength = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(session->frameSeconds()));
  auto next = Clock::now();
  while (session->Step()) {
    if (options.unpaced || (view && view->pacesItself())) continue;
    next += frameLength;
    const auto after = Clock::now();
    // Far behind (a stall, a slow frame): start counting again instead of racing to catch up.
    if (next + std::chrono::milliseconds(100) < after) next = after;
    std::this_thread::sleep_until(next);
  }
  return session->Close();
}

}  // namespace tanks
