// tanks-load: a whole networked match under load, measured. Starts a dedicated server and N
// autopiloted headless clients as processes on 127.0.0.1 (optionally through relays that
// lose, delay and jitter datagrams, and hold back the WebSocket clients' streams as a lossy,
// slow network holds back TCP), lets them fight for a set time, stops them all and
// prints one JSON line: per-client traffic at the IP level (IPv4, UDP and ENet headers and
// acknowledgements counted), the server's CPU per frame, memory, heap allocations per frame
// and frame rate, and the refusals and kicks the server logged. Exit code 1 when a process failed to report.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/load_time_source.h"
#include "app/tcp_relay.h"
#include "app/udp_relay.h"

namespace {

using Clock = std::chrono::steady_clock;

struct LoadOptions {
  int players = 8;
  double seconds = 30.0;
  double warmup = 8.0;
  tanks::RelayFaults faults;
  std::string mode;
  std::string map;
  std::string logs;  // folder to keep the processes' logs in; empty: a temporary one
  double settle = -1.0;  // seconds of measuring before memory growth counts; -1: min(60, half)
  bool soak = false;     // judge the run: exit 1 on memory growth, error lines, kicks or a lost client
  int webSocket = 0;     // of the players, those that join over WebSocket (as pages do)
  double stopWebSocket = 0.0;  // seconds one WebSocket client is stopped (SIGSTOP) mid-run
};

const char* kUsage =
    "tanks-load: plays a networked match of autopiloted clients against a dedicated server on\n"
    "127.0.0.1 and prints its traffic, CPU and memory figures as one JSON line.\n"
    "  --players N     clients (default 8, 1 to 64)\n"
    "  --seconds S     seconds measured after the warm-up (default 30)\n"
    "  --warmup S      seconds for joining before measuring starts (default 8)\n"
    "  --websocket N   of the players, N join over WebSocket (the link of a page); their\n"
    "                  figures are reported apart, as webSocketClient\n"
    "  --stop-websocket S   stop one WebSocket client (SIGSTOP) for S seconds mid-run\n"
    "  --loss P        percent of datagrams the relay drops each way (default 0); WebSocket\n"
    "                  clients' streams go through a TCP relay that holds a chunk it takes\n"
    "                  for lost (and all behind it) until TCP would have resent it\n"
    "  --delay MS      one-way delay the relays add (default 0)\n"
    "  --jitter MS     +/- random variation of that delay (default 0)\n"
    "  --mode M, --map M   the server's battlefield choice\n"
    "  --logs DIR      keep every process's log and figures in DIR\n"
    "  --settle S      seconds of measuring before the server's memory growth counts\n"
    "                  (default: 60, or half the measured time when shorter)\n"
    "  --soak          fail (exit 1) when the server's memory grows by 1 MB or more after\n"
    "                  settling, any process logs an error, a client is kicked or leaves\n";

std::optional<std::string> Parse(int argc, char** argv, LoadOptions& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto number = [&](double& out, double lo, double hi) -> bool {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      out = std::strtod(argv[++i], &end);
      return end && *end == 0 && out >= lo && out <= hi;
    };
    double v = 0;
    if (a == "--players") {
      if (!number(v, 1, 64)) return "--players needs 1 to 64";
      o.players = static_cast<int>(v);
    } else if (a == "--seconds") {
      if (!number(o.seconds, 1, 86400)) return "--seconds needs 1 to 86400";
    } else if (a == "--websocket") {
      if (!number(v, 0, 64)) return "--websocket needs 0 to 64";
      o.webSocket = static_cast<int>(v);
    } else if (a == "--stop-websocket") {
      if (!number(o.stopWebSocket, 0, 3600)) return "--stop-websocket needs 0 to 3600 seconds";
    } else if (a == "--warmup") {
      if (!number(o.warmup, 0, 600)) return "--warmup needs 0 to 600";
    } else if (a == "--loss") {
      if (!number(v, 0, 100)) return "--loss needs a percentage";
      o.faults.loss = v / 100.0;
    } else if (a == "--delay") {
      if (!number(o.faults.delayMs, 0, 10000)) return "--delay needs milliseconds";
    } else if (a == "--jitter") {
      if (!number(o.faults.jitterMs, 0, 10000)) return "--jitter needs milliseconds";
    } else if (a == "--settle") {
      if (!number(o.settle, 0, 86400)) return "--settle needs 0 to 86400 seconds";
    } else if (a == "--soak") {
      o.soak = true;
    } else if ((a == "--mode" || a == "--map" || a == "--logs") && i + 1 < argc) {
      (a == "--mode" ? o.mode : a == "--map" ? o.map : o.logs) = argv[++i];
    } else {
      return "unknown option '" + a + "'";
    }
  }
  if (o.webSocket > o.players) return "--websocket cannot exceed --players";
  if (o.stopWebSocket > 0 && o.webSocket == 0) return "--stop-websocket needs a WebSocket client: add --websocket N";
  return std::nullopt;
}

std::string SelfFolder() {
  std::vector<char> path(4096);
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) return ".";
  std::string p(path.data(), static_cast<size_t>(n));
  return p.substr(0, p.rfind('/'));
}

// Runs `args` with its output in `logFile` and its user data (preferences, saved state) in
// `dataFolder`, so a load run neither reads nor changes the player's own. The world clock comes
// from the environment main() sets up (the harness's own time source on 127.0.0.1).
pid_t Launch(const std::vector<std::string>& args, const std::string& logFile, const std::string& dataFolder) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setenv("XDG_DATA_HOME", dataFolder.c_str(), 1);
  std::FILE* log = std::fopen(logFile.c_str(), "w");
  if (log) {
    dup2(fileno(log), 1);
    dup2(fileno(log), 2);
  }
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  std::perror("execv");
  _exit(127);
}

std::string Slurp(const std::string& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The port the server printed in its log after `marker`, waited for up to `timeout`.
int WaitForPort(const std::string& logFile, pid_t server, std::chrono::seconds timeout,
                const std::string& marker = "Hosting on port ") {
  const auto until = Clock::now() + timeout;
  while (Clock::now() < until) {
    const std::string text = Slurp(logFile);
    const size_t at = text.find(marker);
    if (at != std::string::npos) return std::atoi(text.c_str() + at + marker.size());
    if (waitpid(server, nullptr, WNOHANG) == server) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

// Stops every process (SIGTERM: each ends its frame and writes its figures), waiting a
// bounded time before killing what is left.
void StopAll(std::vector<pid_t>& pids) {
  for (pid_t p : pids) kill(p, SIGTERM);
  const auto until = Clock::now() + std::chrono::seconds(20);
  for (pid_t& p : pids) {
    while (p > 0 && Clock::now() < until) {
      if (waitpid(p, nullptr, WNOHANG) == p) p = 0;
      else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (p > 0) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
      p = 0;
    }
  }
}

// Mean and maximum over the clients that reported.
struct Spread {
  double sum = 0, max = 0;
  int count = 0;
  void Add(double v) {
    sum += v;
    max = std::max(max, v);
    ++count;
  }
  nlohmann::json Json(double scale) const {
    const double mean = count > 0 ? sum / count : 0.0;
    return {{"mean", std::round(mean * scale * 100) / 100}, {"max", std::round(max * scale * 100) / 100}};
  }
};

}  // namespace

int main(int argc, char** argv) {
  LoadOptions o;
  if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (auto error = Parse(argc, argv, o)) {
    std::fprintf(stderr, "tanks-load: %s\n", error->c_str());
    return 2;
  }
  // Every process of the run reads its world clock here, so none asks an outside service and
  // a working clock leaves no error line to count; set before any process starts.
  const tanks::LoadTimeSource timeSource;
  if (timeSource.url().empty()) {
    std::fprintf(stderr, "tanks-load: cannot serve the world clock on 127.0.0.1\n");
    return 1;
  }
  setenv("TANKS_TIME_SOURCES", timeSource.url().c_str(), 1);
  std::string dir = o.logs;
  if (dir.empty()) {
    char pattern[] = "/tmp/tanks-load-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    dir = pattern;
  } else if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "tanks-load: cannot create %s\n", dir.c_str());
    return 2;
  }
  // A kept folder may hold an earlier run's files: none of them may be read as this run's.
  for (const std::string name : {"server.log", "server.json"}) std::remove((dir + "/" + name).c_str());
  for (int i = 1; i <= o.players; ++i) {
    std::remove((dir + "/client" + std::to_string(i) + ".log").c_str());
    std::remove((dir + "/client" + std::to_string(i) + ".json").c_str());
  }
  const std::string game = SelfFolder() + "/tanks-headless";
  const std::string warm = std::to_string(o.warmup);
  const double settle = o.settle >= 0.0 ? o.settle : std::min(60.0, o.seconds / 2);
  std::vector<pid_t> pids;
  std::vector<std::string> serverArgs = {game, "--server", "--bind", "127.0.0.1", "--port", "0", "--report", "0",
                                         "--max-players", std::to_string(o.players),
                                         // every client comes from 127.0.0.1 (or the relay's address)
                                         "--max-per-address", std::to_string(o.players),
                                         "--load-stats", dir + "/server.json", "--load-warmup", warm,
                                         "--load-settle", std::to_string(settle)};
  if (!o.mode.empty()) serverArgs.insert(serverArgs.end(), {"--mode", o.mode});
  if (!o.map.empty()) serverArgs.insert(serverArgs.end(), {"--map", o.map});
  if (o.webSocket > 0) serverArgs.insert(serverArgs.end(), {"--listen-websocket", "0"});
  const std::string data = dir + "/data";
  const pid_t server = Launch(serverArgs, dir + "/server.log", data + "-server");
  pids.push_back(server);
  const int hostPort = WaitForPort(dir + "/server.log", server, std::chrono::seconds(30));
  if (hostPort <= 0) {
    std::fprintf(stderr, "tanks-load: the server did not start; see %s/server.log\n", dir.c_str());
    StopAll(pids);
    return 1;
  }
  int webSocketPort = 0;
  if (o.webSocket > 0) {
    webSocketPort = WaitForPort(dir + "/server.log", server, std::chrono::seconds(5),
                                "Accepting WebSocket connections on TCP port ");
    if (webSocketPort <= 0) {
      std::fprintf(stderr, "tanks-load: the server accepts no WebSockets; see %s/server.log\n", dir.c_str());
      StopAll(pids);
      return 1;
    }
  }
  tanks::UdpRelay relay;
  tanks::TcpRelay tcpRelay;
  int joinPort = hostPort;
  int webSocketJoinPort = webSocketPort;
  const bool relayed = o.faults.loss > 0 || o.faults.delayMs > 0 || o.faults.jitterMs > 0;
  if (relayed) {
    if (!relay.Start(static_cast<uint16_t>(hostPort)) ||
        (o.webSocket > 0 && !tcpRelay.Start(static_cast<uint16_t>(webSocketPort)))) {
      StopAll(pids);
      return 1;
    }
    relay.SetFaults(o.faults);
    relay.RunInBackground();
    joinPort = relay.port();
    if (o.webSocket > 0) {
      tcpRelay.SetFaults(o.faults);
      tcpRelay.RunInBackground();
      webSocketJoinPort = tcpRelay.port();
    }
  }
  // The first --websocket clients join over WebSocket.
  for (int i = 0; i < o.players; ++i) {
    const std::string n = std::to_string(i + 1);
    const std::string target = i < o.webSocket ? "ws://127.0.0.1:" + std::to_string(webSocketJoinPort)
                                               : "127.0.0.1:" + std::to_string(joinPort);
    pids.push_back(Launch({game, "--connect", target, "--autopilot", "--name",
                           "Load" + n, "--report", "0", "--load-stats", dir + "/client" + n + ".json",
                           "--load-warmup", warm},
                          dir + "/client" + n + ".log", data + "-client" + n));
  }
  // Bounded: the run lasts warm-up + measured seconds, then everything is stopped.
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(o.warmup + o.seconds));
  // A client that fails to join or leaves early costs its own figures, not the run's: only
  // the server's end ends the run.
  std::vector<bool> exited(pids.size(), false);
  int clientsExited = 0;
  // One WebSocket client is stopped mid-measurement, as a phone whose browser froze.
  const auto stopAt = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(o.warmup + o.seconds / 4));
  const auto resumeAt = stopAt + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(o.stopWebSocket));
  bool stopped = false;
  bool resumed = false;
  while (Clock::now() < end && !exited[0]) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (o.stopWebSocket > 0 && !stopped && Clock::now() >= stopAt) {
      kill(pids[1], SIGSTOP);
      stopped = true;
    }
    if (stopped && !resumed && Clock::now() >= resumeAt) {
      kill(pids[1], SIGCONT);
      resumed = true;
    }
    for (size_t i = 0; i < pids.size(); ++i) {
      if (exited[i] || waitpid(pids[i], nullptr, WNOHANG) != pids[i]) continue;
      exited[i] = true;
      if (i > 0) ++clientsExited;
    }
  }
  if (stopped && !resumed) kill(pids[1], SIGCONT);  // so that it can stop and report
  std::vector<pid_t> running;
  for (size_t i = 0; i < pids.size(); ++i) {
    if (!exited[i]) running.push_back(pids[i]);
  }
  StopAll(running);

  nlohmann::json out;
  out["players"] = o.players;
  out["seconds"] = o.seconds;
  out["relay"] = {{"lossPercent", o.faults.loss * 100}, {"delayMs", o.faults.delayMs}, {"jitterMs", o.faults.jitterMs}};
  int missing = 0;
  int clientErrors = 0;
  Spread down, downPackets, up, upPackets, fps, gapP99, gapMax, upTransport;
  Spread wsDown, wsDownPackets, wsUp, wsUpPackets, wsFps, wsGapP99, wsGapMax;
  // Where the downstream bytes went, per client on average: bytes per second by message
  // type, batch framing, the transport's own share and the IPv4 + UDP headers.
  std::map<std::string, double> breakdown;
  for (int i = 0; i < o.players; ++i) {
    const std::string text = Slurp(dir + "/client" + std::to_string(i + 1) + ".json");
    const auto c = nlohmann::json::parse(text, nullptr, false);
    if (c.is_discarded() || !c.contains("downBytesPerSecond") || c["seconds"].get<double>() <= 0) {
      ++missing;
      continue;
    }
    const bool webSocket = i < o.webSocket;
    (webSocket ? wsDown : down).Add(c["downBytesPerSecond"]);
    (webSocket ? wsDownPackets : downPackets).Add(c["downPacketsPerSecond"]);
    (webSocket ? wsUp : up).Add(c["upBytesPerSecond"]);
    (webSocket ? wsUpPackets : upPackets).Add(c["upPacketsPerSecond"]);
    if (!webSocket) upTransport.Add(c.value("upTransportBytesPerSecond", 0.0));
    (webSocket ? wsFps : fps).Add(c["framesPerSecond"]);
    if (c.contains("hostGaps") && c["hostGaps"].is_object()) {
      (webSocket ? wsGapP99 : gapP99).Add(c["hostGaps"]["p99Ms"]);
      (webSocket ? wsGapMax : gapMax).Add(c["hostGaps"]["maxMs"]);
    }
    if (webSocket) continue;  // the breakdown below is of the ENet clients' bytes
    clientErrors += c.value("errorLines", 0);
    if (c.contains("received")) {
      for (const auto& [name, value] : c["received"].items()) {
        breakdown[name] += value.is_object() ? value["bytesPerSecond"].get<double>() : value.get<double>();
      }
    }
  }
  out["client"] = {{"downKBps", down.Json(1e-3)}, {"downPacketsPerSecond", downPackets.Json(1)},
                   {"upKBps", up.Json(1e-3)}, {"upPacketsPerSecond", upPackets.Json(1)},
                   {"upTransportBytesPerSecond", upTransport.Json(1)}, {"framesPerSecond", fps.Json(1)},
                   {"hostGapP99Ms", gapP99.Json(1)}, {"hostGapMaxMs", gapMax.Json(1)}};
  for (const auto& [name, bytes] : breakdown) {
    out["client"]["downBytesPerSecondBy"][name] = std::round(bytes / std::max(1, down.count));
  }
  if (o.webSocket > 0) {
    // IP-level bytes and TCP segments as the kernel counted them on each client's socket.
    out["webSocketClient"] = {{"count", o.webSocket}, {"downKBps", wsDown.Json(1e-3)},
                              {"downPacketsPerSecond", wsDownPackets.Json(1)}, {"upKBps", wsUp.Json(1e-3)},
                              {"upPacketsPerSecond", wsUpPackets.Json(1)}, {"framesPerSecond", wsFps.Json(1)},
                              {"hostGapP99Ms", wsGapP99.Json(1)}, {"hostGapMaxMs", wsGapMax.Json(1)},
                              {"stoppedSeconds", o.stopWebSocket}};
    if (down.count > 0 && wsDown.count > 0) {
      out["webSocketClient"]["downRatioToEnet"] =
          std::round((wsDown.sum / wsDown.count) / (down.sum / down.count) * 1000) / 1000;
    }
  }
  const auto s = nlohmann::json::parse(Slurp(dir + "/server.json"), nullptr, false);
  if (s.is_discarded() || !s.contains("cpuPerFrameMedianMs")) {
    ++missing;
  } else {
    out["server"] = {{"cpuPerFrameMedianMs", s["cpuPerFrameMedianMs"]}, {"cpuPerFrameP99Ms", s["cpuPerFrameP99Ms"]},
                     {"residentMB", std::round(s["residentKB"].get<double>() / 102.4) / 10},
                     {"framesPerSecond", s["framesPerSecond"]}, {"refusedCommands", s["refusedCommands"]},
                     {"kicks", s["kicks"]}, {"errorLines", s["errorLines"]}, {"shots", s["shots"]},
                     {"score", s["score"]}, {"connections", s["connections"]},
                     {"residentGrowthKB", s.value("residentGrowthKB", nlohmann::json())}, {"settleSeconds", settle},
                     {"allocationsPerFrame", s.value("allocationsPerFrame", nlohmann::json())},
                     {"downKBps", std::round(s["upBytesPerSecond"].get<double>() / 10) / 100},
                     {"upKBps", std::round(s["downBytesPerSecond"].get<double>() / 10) / 100}};
    // What the server received per client, by message type: where the upstream bytes go.
    if (s.contains("received")) {
      for (const auto& [name, value] : s["received"].items()) {
        out["server"]["upBytesPerSecondPerClientBy"][name] =
            std::round(value.is_object() ? value["bytesPerSecond"].get<double>() : value.get<double>());
      }
    }
  }
  if (relayed) out["relay"]["dropped"] = relay.counts().dropped;
  if (relayed && o.webSocket > 0) {
    // The chunks of the WebSocket streams held as lost: a real sender sends their bytes twice,
    // which the clients' socket counts above leave out.
    const tanks::TcpRelay::Counts tcp = tcpRelay.counts();
    out["relay"]["tcpChunks"] = tcp.chunks;
    out["relay"]["tcpStalls"] = tcp.stalls;
    out["relay"]["tcpStalledKB"] = std::round(static_cast<double>(tcp.stalledBytes) / 102.4) / 10;
  }
  out["missingReports"] = missing;
  out["clientsExitedEarly"] = clientsExited;
  out["clientErrorLines"] = clientErrors;
  out["logs"] = dir;
  std::puts(out.dump().c_str());
  if (missing != 0) return 1;
  if (!o.soak) return 0;
  std::string failures;
  const bool measured = s.contains("residentGrowthKB") && s["residentGrowthKB"].is_number();
  const long growth = measured ? s["residentGrowthKB"].get<long>() : 0;
  if (!measured) failures += " the server's memory was never measured after settling;";
  if (growth >= 1024) failures += " the server's memory grew by " + std::to_string(growth) + " KB;";
  if (s.value("errorLines", 0) > 0) failures += " the server logged errors;";
  if (clientErrors > 0) failures += " clients logged errors;";
  if (s.value("kicks", 0) > 0) failures += " the server cut clients off;";
  if (s.value("connections", 0) != o.players || clientsExited > 0) failures += " clients left during the run;";
  if (!failures.empty()) {
    std::fprintf(stderr, "tanks-load: soak failed:%s see %s\n", failures.c_str(), dir.c_str());
    return 1;
  }
  std::fprintf(stderr, "tanks-load: soak passed: server memory grew by %ld KB after %.0f s of settling, no error line\n",
               growth, settle);
  return 0;
}
