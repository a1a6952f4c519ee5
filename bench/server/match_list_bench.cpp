// The match list across two tanks-server nodes on one PostgreSQL, run by hand:
//
//   tanks-match-list-bench --server build/server/tanks-server --postgres URL
//       [--matches 10000] [--rate 1000] [--seconds 10] [--threads 16] [--heartbeats R]
//
// (`server/with-throwaway-postgres` gives a URL in TANKS_TEST_POSTGRES; `make bench-match-list`
// does both.) It measures
//   1. create on one node, list on the other: the time from sending a create to node A until
//      node B's list holds the match (one after the other, 200 times);
//   2. with `--matches` matches listed (half in each game mode) and their hosts' heartbeats
//      keeping them alive (`--heartbeats` per second, default matches / 5, as hosts beat every
//      5 s), list requests at `--rate` per second spread over both nodes for `--seconds`:
//      each request's latency from the moment it was due (so a stalled server is not hidden
//      by requests that were never sent), first pages and deeper pages alike.
// Prints one JSON line. Everything runs on 127.0.0.1.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string server, postgres;
  int matches = 10000;
  int rate = 1000;
  int seconds = 10;
  int threads = 16;
  int heartbeats = -1;
};

struct Node {
  pid_t pid = -1;
  int port = 0;
};

Node StartNode(const Options& o, const std::string& dir, int index) {
  const std::string portFile = dir + "/port" + std::to_string(index);
  const std::string log = dir + "/node" + std::to_string(index) + ".log";
  std::vector<std::string> args = {o.server, "--port", "0", "--port-file", portFile, "--storage", o.postgres,
                                   "--threads", "4", "--matches-per-address", "100000", "--max-matches",
                                   "1000000", "--matchmaker-requests-per-minute", "1000000000",
                                   "--matchmaker-host-calls-per-minute", "1000000000",
                                   "--match-host-timeout-seconds", "3600"};
  Node node;
  node.pid = fork();
  if (node.pid == 0) {
    FILE* f = std::fopen(log.c_str(), "w");
    if (f) {
      dup2(fileno(f), 1);
      dup2(fileno(f), 2);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  for (int i = 0; i < 500 && node.port == 0; ++i) {
    std::ifstream in(portFile);
    in >> node.port;
    if (node.port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (node.port == 0) {
    std::fprintf(stderr, "match-list-bench: node %d did not start (see %s)\n", index, log.c_str());
    std::exit(1);
  }
  return node;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

json Summary(const std::vector<double>& ms) {
  return {{"count", ms.size()},
          {"p50Ms", std::round(Percentile(ms, 0.5) * 100) / 100},
          {"p99Ms", std::round(Percentile(ms, 0.99) * 100) / 100},
          {"maxMs", std::round(Percentile(ms, 1.0) * 100) / 100}};
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Hosted {
  uint64_t id;
  std::string token;
};

std::optional<Hosted> Create(httplib::Client& c, const std::string& name, int domain, int port) {
  json body = {{"name", name}, {"size", 16}, {"port", port}, {"domain", domain}};
  auto r = c.Post("/matchmaker/matches", body.dump(), "application/json");
  if (!r || r->status != 201) return std::nullopt;
  json j = json::parse(r->body, nullptr, false);
  return Hosted{j["networkId"].get<uint64_t>(), j["hostToken"].get<std::string>()};
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--server") o.server = v;
    else if (k == "--postgres") o.postgres = v;
    else if (k == "--matches") o.matches = std::stoi(v);
    else if (k == "--rate") o.rate = std::stoi(v);
    else if (k == "--seconds") o.seconds = std::stoi(v);
    else if (k == "--threads") o.threads = std::stoi(v);
    else if (k == "--heartbeats") o.heartbeats = std::stoi(v);
    else {
      std::fprintf(stderr, "match-list-bench: unknown option %s\n", k.c_str());
      return 2;
    }
  }
  if (o.server.empty() || o.postgres.empty()) {
    std::fprintf(stderr, "usage: tanks-match-list-bench --server PATH --postgres URL [--matches N] [--rate R]\n"
                         "       [--seconds S] [--threads T] [--heartbeats R]\n");
    return 2;
  }
  if (o.heartbeats < 0) o.heartbeats = o.matches / 5;
  signal(SIGPIPE, SIG_IGN);
  char pattern[] = "/tmp/tanks-match-list-bench-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  Node nodes[2] = {StartNode(o, dir, 0), StartNode(o, dir, 1)};
  auto client = [&](int node) {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", nodes[node].port);
    c->set_keep_alive(true);
    c->set_tcp_nodelay(true);  // a POST goes out as two writes: no waiting for an ACK between them
    c->set_read_timeout(10, 0);
    return c;
  };

  // 1. Create on one node, list on the other.
  std::vector<double> crossNode, createMs;
  {
    auto a = client(0), b = client(1);
    for (int i = 0; i < 200; ++i) {
      const std::string name = "probe-" + std::to_string(i);
      const auto sent = Clock::now();
      auto hosted = Create(*a, name, 2, 7000);
      const auto created = Clock::now();
      if (!hosted) continue;
      createMs.push_back(Ms(created - sent));
      for (int tries = 0; tries < 1000; ++tries) {
        auto r = b->Get("/matchmaker/matches?domain=2&name=" + name);
        if (r && r->status == 200 && r->body.find(std::to_string(hosted->id)) != std::string::npos) {
          crossNode.push_back(Ms(Clock::now() - sent));
          break;
        }
      }
      a->Delete("/matchmaker/matches/" + std::to_string(hosted->id), {{"X-Host-Token", hosted->token}});
    }
  }

  // 2. Fill the list, then list at a steady rate while the hosts beat.
  std::vector<Hosted> hosted(static_cast<size_t>(o.matches));
  {
    std::atomic<int> next{0};
    std::vector<std::thread> fill;
    for (int t = 0; t < o.threads; ++t)
      fill.emplace_back([&, t] {
        auto c = client(t % 2);
        for (int i; (i = next++) < o.matches;) {
          auto h = Create(*c, "match " + std::to_string(i), i % 2, 7000 + i % 1000);
          if (h) hosted[static_cast<size_t>(i)] = *h;
        }
      });
    for (auto& f : fill) f.join();
  }
  std::mutex mutex;
  std::vector<double> listMs, firstPageMs, beatMs;
  std::atomic<int> errors{0}, beatErrors{0};
  const auto start = Clock::now() + std::chrono::milliseconds(200);
  const int total = o.rate * o.seconds;
  const int beats = o.heartbeats * o.seconds;
  std::vector<std::thread> workers;
  // Even threads list, odd threads beat; each takes every n-th due request of its kind.
  const int listers = std::max(1, o.threads / 2 + o.threads % 2), beaters = std::max(1, o.threads / 2);
  for (int t = 0; t < listers; ++t)
    workers.emplace_back([&, t] {
      auto c0 = client(0), c1 = client(1);
      std::mt19937 random(static_cast<uint32_t>(t + 1));
      std::vector<double> mine, first;
      for (int i = t; i < total; i += listers) {
        const auto due = start + std::chrono::nanoseconds(int64_t{1000000000} * i / o.rate);
        std::this_thread::sleep_until(due);
        // Most players ask for the first page; some page on.
        const int page = random() % 4 == 0 ? static_cast<int>(random() % 50) : 0;
        auto& c = (i % 2) ? *c1 : *c0;
        auto r = c.Get("/matchmaker/matches?page=" + std::to_string(page) + "&size=20&domain=" + std::to_string(i % 2));
        const double ms = Ms(Clock::now() - due);
        if (!r || r->status != 200 || r->body.size() < 100) ++errors;
        mine.push_back(ms);
        if (page == 0) first.push_back(ms);
      }
      std::lock_guard lock(mutex);
      listMs.insert(listMs.end(), mine.begin(), mine.end());
      firstPageMs.insert(firstPageMs.end(), first.begin(), first.end());
    });
  for (int t = 0; t < beaters && beats > 0; ++t)
    workers.emplace_back([&, t] {
      auto c0 = client(0), c1 = client(1);
      std::vector<double> mine;
      for (int i = t; i < beats; i += beaters) {
        const auto due = start + std::chrono::nanoseconds(int64_t{1000000000} * i / o.heartbeats);
        std::this_thread::sleep_until(due);
        const Hosted& h = hosted[static_cast<size_t>(i % o.matches)];
        auto& c = (i % 2) ? *c1 : *c0;
        auto r = c.Post("/matchmaker/matches/" + std::to_string(h.id) + "/heartbeat", {{"X-Host-Token", h.token}},
                        R"({"players":3})", "application/json");
        if (!r || r->status != 200) ++beatErrors;
        mine.push_back(Ms(Clock::now() - due));
      }
      std::lock_guard lock(mutex);
      beatMs.insert(beatMs.end(), mine.begin(), mine.end());
    });
  for (auto& w : workers) w.join();

  for (Node& n : nodes) {
    kill(n.pid, SIGTERM);
    waitpid(n.pid, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  json out = {{"createOnOneListOnOther", Summary(crossNode)},
              {"create", Summary(createMs)},
              {"listedMatches", o.matches},
              {"listRate", o.rate},
              {"heartbeatRate", o.heartbeats},
              {"seconds", o.seconds},
              {"list", Summary(listMs)},
              {"listFirstPage", Summary(firstPageMs)},
              {"listErrors", errors.load()},
              {"heartbeat", Summary(beatMs)},
              {"heartbeatErrors", beatErrors.load()}};
  std::printf("%s\n", out.dump().c_str());
  return errors.load() == 0 ? 0 : 1;
}
