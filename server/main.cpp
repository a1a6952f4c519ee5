// tanks-server: the accounts, realtime player database, world time and matchmaker of the game.
//   tanks-server [--config FILE] [--port P] [--address A] [--storage URL] [--port-file F]
// Settings come from the file, then TANKS_SERVER_* variables, then these options.
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>

#include "platform/log.h"
#include "server/api.h"
#include "server/config.h"
#include "server/http_server.h"
#include "server/fleet.h"
#include "server/listener_hub.h"
#include "server/match_store.h"
#include "server/matchmaker.h"
#include "server/store.h"
#include "server/web_files.h"

namespace {

// Returns 2 for a bad command line or setting, where a failure to open the storage or the port
// gives 1.
int Usage(const std::string& problem) {
  std::cerr << "tanks-server: " << problem << "\n"
            << "usage: tanks-server [--config FILE] [--KEY VALUE]... (--help lists the keys)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace server;
  ServerConfig config;
  std::string configFile;
  std::vector<std::pair<std::string, std::string>> overrides;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << "usage: tanks-server [--config FILE] [--KEY VALUE]...\n"
                   "Settings come from the file's \"key = value\" lines, then TANKS_SERVER_<KEY>\n"
                   "variables, then --key value options (a '-' in KEY stands for '_'). Keys:\n";
      for (const std::string& name : SettingNames()) std::cout << "  " << name << "\n";
      return 0;
    }
    if (arg.rfind("--", 0) != 0 || i + 1 >= argc) return Usage("bad argument " + arg);
    std::string key = arg.substr(2), value = argv[++i];
    for (char& c : key)
      if (c == '-') c = '_';
    if (key == "config") configFile = value;
    else overrides.emplace_back(key, value);
  }
  if (!configFile.empty())
    if (auto err = LoadConfigFile(config, configFile)) return Usage(*err);
  if (auto err = LoadConfigEnvironment(config)) return Usage(*err);
  for (const auto& [k, v] : overrides)
    if (auto err = ApplySetting(config, k, v)) return Usage(*err);

  // Listeners are connections: take every descriptor the system allows, and keep a
  // reserve so requests and storage still get one when the node is full of listeners.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  getrlimit(RLIMIT_NOFILE, &files);
  if (config.maxListeners == 0)
    config.maxListeners = static_cast<int>(std::max<rlim_t>(files.rlim_cur, 512) - 256);
  if (config.listenerReserve < 0) config.listenerReserve = config.maxListeners / 20;
  if (config.maxConnections == 0)
    config.maxConnections = static_cast<int>(std::max<rlim_t>(files.rlim_cur, 128) - 64);
  if (config.busyConnections == 0)
    config.busyConnections = static_cast<int>(std::max<rlim_t>(files.rlim_cur, 64) / 2);

  std::string error;
  auto store = OpenStore(config.storage, error);
  if (!store) {
    platform::LogError("tanks-server: " + error);
    return 1;
  }
  ListenerHub hub;
  store->SetChangeHandler(
      [&hub](const std::string& path, const DbValue& value, int64_t version) {
        hub.Publish(path, value, version);
      });
  // After a cut in the change feed, every followed value is read again and delivered where
  // it is newer than what its listeners have.
  store->SetResyncHandler([&hub, &store] {
    auto paths = hub.Paths();
    auto values = store->GetMany(paths);
    for (const auto& [path, stored] : values) hub.Publish(path, stored.value, stored.version);
    platform::LogInfo("tanks-server: read " + std::to_string(paths.size()) +
                      " followed values again after a cut in the change feed");
  });
  Api api(config, *store, hub);
  auto matches = OpenMatchStore(config.storage, MatchRulesOf(config), error);
  if (!matches) {
    platform::LogError("tanks-server: " + error);
    return 1;
  }
  Matchmaker matchmaker(config, *matches);
  Fleet fleet(config, *matches);
  WebFiles page(config.webRoot);
  if (!config.webRoot.empty() && !page.Enabled()) {
    platform::LogError("tanks-server: web_root " + config.webRoot + " is not a folder");
    return 1;
  }
  HttpServerOptions options;
  options.address = config.address;
  options.port = config.port;
  options.threads = config.threads;
  options.maxBodyBytes = config.maxBodyBytes;
  options.reusePort = config.reusePort;
  options.maxConnectionsPerAddress = config.connectionsPerAddress;
  options.maxConnections = config.maxConnections;
  options.requestSeconds = config.requestSeconds;
  options.busyConnections = config.busyConnections;
  options.busyRequestSeconds = config.busyRequestSeconds;
  options.maxQueuedBytesPerStream = config.listenerMaxQueuedBytes;
  options.maxQueuedBytes = config.maxQueuedBytes;
  auto http = HttpServer::Create(
      options,
      [&api, &matchmaker, &fleet, &page](const HttpRequest& r, std::shared_ptr<Exchange> e) {
        HttpResponse answer;
        if (page.Handle(r, answer)) return e->Reply(std::move(answer));
        if (matchmaker.Handle(r, answer)) return e->Reply(std::move(answer));
        if (fleet.Handle(r, answer)) return e->Reply(std::move(answer));
        api.Handle(r, e);
      },
      error);
  if (!http) {
    platform::LogError("tanks-server: " + error);
    return 1;
  }
  http->Every(std::chrono::seconds(config.keepAliveSeconds), [&hub] { hub.KeepAlive(); });
  http->Every(std::chrono::seconds(1), [&matchmaker] { matchmaker.RemoveSilent(); });
  auto cleanUp = [&store] {
    int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    store->DeleteExpiredSessions(now);
    // A redeemed token is kept a day past its validity, so a late resend still hears that
    // its reward counted; an unused one has expired by then.
    store->DeleteMatchTokensBefore(now - 2 * 24 * 3600);
  };
  cleanUp();
  http->Every(std::chrono::hours(1), cleanUp);
  platform::LogInfo("tanks-server: " + config.Describe() + ", at most " +
                    std::to_string(config.maxListeners) + " listeners");
  platform::LogInfo("tanks-server: listening on " + config.address + ":" +
                    std::to_string(http->Port()));
  if (!config.portFile.empty()) {
    std::string tmp = config.portFile + ".tmp";
    std::ofstream(tmp) << http->Port() << "\n";
    std::rename(tmp.c_str(), config.portFile.c_str());
  }
  std::signal(SIGPIPE, SIG_IGN);
  http->Run();
  // No change may reach a listener once the connections start going away.
  api.Stop();
  store->SetChangeHandler(nullptr);
  store->SetResyncHandler(nullptr);
  hub.Clear();
  http.reset();
  platform::LogInfo("tanks-server: stopped");
  return 0;
}
