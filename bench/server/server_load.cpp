// tanks-server under load, run by hand (`make bench-server`): how many value listeners one
// node holds, the resident memory each idle listener costs it, and the time from a write to
// its arrival at every listener of the value while writes keep coming at a steady rate.
//
//   tanks-server-bench --server build/server/tanks-server [--listeners 50000]
//       [--users N (default listeners/20)] [--rate 2000] [--seconds 10] [--threads 4]
//
// The node runs on SQLite in a temporary folder. Listeners are held by worker processes
// (each process has its own file-descriptor limit) spread over source addresses 127.0.0.x
// (each address has its own ephemeral ports). Writes replace battle counts with distinct
// numbers (with the operator's key: players cannot write counts); send times live in shared
// memory, so workers turn every event into a latency.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kValueBase = 1000000;  // written values; the accounts' own start at 1
// Players change their battle count only through the economy's operations; the bench writes
// any count through the operator's key, which support has for exactly that.
constexpr const char* kOperatorKey = "bench-operator-key";

int64_t NowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

struct Options {
  std::string server;
  int listeners = 50000;
  int users = 0;
  int rate = 2000;
  int seconds = 10;
  int threads = 4;
};

struct User {
  std::string id, session;
};

long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

rlim_t RaiseFileLimit(rlim_t wanted) {
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  rlimit more{std::max(wanted, r.rlim_cur), std::max(wanted, r.rlim_max)};
  if (setrlimit(RLIMIT_NOFILE, &more) != 0) {
    r.rlim_cur = r.rlim_max;  // the hard limit could not be raised: use all of it
    setrlimit(RLIMIT_NOFILE, &r);
  }
  getrlimit(RLIMIT_NOFILE, &r);
  return r.rlim_cur;
}

// One worker process: opens its share of listeners, reports how many are live, collects
// latencies until told to stop, then writes them to `out`.
struct Conn {
  int fd = -1;
  std::string buffer;
  bool live = false;
};

void Worker(int port, const std::vector<User>& users, int first, int count, int sourceBase,
            const int64_t* sendTimes, int maxSeq, int readyFd, int stopFd, int outFd) {
  int ep = epoll_create1(0);
  std::vector<Conn> conns(count);
  std::vector<int64_t> latencies;
  latencies.reserve(1 << 20);
  int live = 0, failed = 0, pending = 0, next = 0;
  bool reported = false;
  int lastSeen = -1;
  int64_t lastProgress = NowNs();
  auto open = [&](int i) {
    Conn& c = conns[i];
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (c.fd < 0) return false;
    sockaddr_in src{};
    src.sin_family = AF_INET;
    src.sin_addr.s_addr = htonl((127u << 24) | static_cast<uint32_t>(sourceBase + (first + i) / 5000));
    // The port is chosen at connect, by the whole address pair, so sockets still waiting
    // out an earlier run do not use up the ports of an address.
    int one = 1;
    setsockopt(c.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    bind(c.fd, reinterpret_cast<sockaddr*>(&src), sizeof src);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(static_cast<uint16_t>(port));
    dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(c.fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst);
    epoll_event e{};
    e.events = EPOLLOUT | EPOLLIN;
    e.data.u32 = static_cast<uint32_t>(i);
    epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &e);
    ++pending;
    return true;
  };
  std::vector<bool> sent(count, false);
  epoll_event stopEvent{};
  stopEvent.events = EPOLLIN;
  stopEvent.data.u32 = 0xffffffff;
  epoll_ctl(ep, EPOLL_CTL_ADD, stopFd, &stopEvent);
  std::vector<epoll_event> events(4096);
  bool stop = false;
  char buf[65536];
  while (!stop) {
    while (next < count && pending < 256) {
      if (!open(next)) {
        failed += count - next;
        next = count;
        break;
      }
      ++next;
    }
    // Connections the node never answers (it ran out of descriptors) count as not held.
    if (live + failed != lastSeen) {
      lastSeen = live + failed;
      lastProgress = NowNs();
    }
    bool stalled = NowNs() - lastProgress > 10000000000LL;
    if (!reported && (live + failed == count || stalled)) {
      std::string msg = std::to_string(live) + "\n";
      (void)!write(readyFd, msg.data(), msg.size());
      reported = true;
    }
    int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
    for (int k = 0; k < n; ++k) {
      uint32_t i = events[k].data.u32;
      if (i == 0xffffffff) {
        stop = true;
        continue;
      }
      Conn& c = conns[i];
      if (events[k].events & (EPOLLERR | EPOLLHUP)) {
        if (!c.live) {
          --pending;
          ++failed;
        } else {
          --live;
        }
        epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
        close(c.fd);
        c.fd = -1;
        continue;
      }
      if ((events[k].events & EPOLLOUT) && !sent[i]) {
        const User& u = users[(first + i) % users.size()];
        std::string req = "GET /listen/players/" + u.id + "/battle/amount HTTP/1.1\r\nHost: b\r\n"
                          "Authorization: Bearer " + u.session + "\r\n\r\n";
        (void)!send(c.fd, req.data(), req.size(), MSG_NOSIGNAL);
        sent[i] = true;
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u32 = i;
        epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &e);
      }
      if (events[k].events & EPOLLIN) {
        ssize_t got;
        while ((got = recv(c.fd, buf, sizeof buf, 0)) > 0) c.buffer.append(buf, static_cast<size_t>(got));
        int64_t now = NowNs();
        if (!c.live && c.buffer.size() >= 12 && c.buffer.compare(0, 12, "HTTP/1.1 200") != 0) {
          --pending;  // refused (the node is full): give the descriptor back
          ++failed;
          epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
          close(c.fd);
          c.fd = -1;
          continue;
        }
        size_t at = 0, end = c.buffer.rfind("\n\n");
        if (end == std::string::npos) continue;
        while ((at = c.buffer.find("\"value\":", at)) != std::string::npos && at < end) {
          long v = std::strtol(c.buffer.c_str() + at + 8, nullptr, 10);
          at += 8;
          if (!c.live) {
            c.live = true;
            --pending;
            ++live;
          }
          long seq = v - kValueBase;
          if (seq >= 0 && seq < maxSeq && sendTimes[seq] > 0) latencies.push_back(now - sendTimes[seq]);
        }
        c.buffer.erase(0, end + 2);
      }
    }
  }
  int64_t size = static_cast<int64_t>(latencies.size());
  (void)!write(outFd, &size, sizeof size);
  const char* p = reinterpret_cast<const char*>(latencies.data());
  size_t left = latencies.size() * sizeof(int64_t);
  while (left > 0) {
    ssize_t w = write(outFd, p, left);
    if (w <= 0) break;
    p += w;
    left -= static_cast<size_t>(w);
  }
  _exit(0);
}

bool ReadAll(int fd, void* data, size_t n) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--server") o.server = v;
    else if (k == "--listeners") o.listeners = std::stoi(v);
    else if (k == "--users") o.users = std::stoi(v);
    else if (k == "--rate") o.rate = std::stoi(v);
    else if (k == "--seconds") o.seconds = std::stoi(v);
    else if (k == "--threads") o.threads = std::stoi(v);
  }
  if (o.server.empty()) {
    std::fprintf(stderr, "usage: tanks-server-bench --server PATH [--listeners N] [--users N] "
                         "[--rate W] [--seconds S] [--threads T]\n");
    return 2;
  }
  if (o.users <= 0) o.users = std::max(1, o.listeners / 20);
  signal(SIGPIPE, SIG_IGN);
  setvbuf(stdout, nullptr, _IOLBF, 0);

  rlim_t limit = RaiseFileLimit(static_cast<rlim_t>(o.listeners) + 1024);
  std::printf("file-descriptor limit per process: %llu (asked for %d)\n",
              static_cast<unsigned long long>(limit), o.listeners + 1024);
  if (limit < static_cast<rlim_t>(o.listeners) + 64)
    std::printf("the node can hold at most about %llu listeners: its own descriptor limit\n",
                static_cast<unsigned long long>(limit - 64));

  char dirTemplate[] = "/tmp/tanks-server-bench-XXXXXX";
  std::string dir = mkdtemp(dirTemplate);
  std::string portFile = dir + "/port";
  pid_t server = fork();
  if (server == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int log = open((dir + "/server.log").c_str(), O_WRONLY | O_CREAT, 0644);
    dup2(log, 1);
    dup2(log, 2);
    std::string storage = "sqlite:" + dir + "/bench.db", threads = std::to_string(o.threads);
    execl(o.server.c_str(), o.server.c_str(), "--port", "0", "--port-file", portFile.c_str(),
          "--storage", storage.c_str(), "--threads", threads.c_str(), "--session-max-listeners",
          "1000000", "--session-requests-per-second", "1000000000", "--session-request-burst",
          "1000000000", "--sign-ins-per-minute", "1000000000", "--keep-alive-seconds", "30",
          "--operator-key", kOperatorKey, nullptr);
    _exit(127);
  }
  int port = 0;
  for (int i = 0; i < 500 && port == 0; ++i) {
    std::ifstream in(portFile);
    if (!(in >> port)) port = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (port == 0) {
    std::fprintf(stderr, "tanks-server did not start\n");
    return 1;
  }

  std::vector<User> users(o.users);
  {
    auto t0 = NowNs();
    std::vector<std::thread> signers;
    std::atomic<int> nextUser{0};
    for (int t = 0; t < 8; ++t)
      signers.emplace_back([&] {
        httplib::Client c("127.0.0.1", port);
        for (int i; (i = nextUser++) < o.users;) {
          auto r = c.Post("/auth/local", "{}", "application/json");
          auto j = nlohmann::json::parse(r ? r->body : "", nullptr, false);
          if (j.is_object()) users[i] = {j["userId"], j["session"]};
        }
      });
    for (auto& t : signers) t.join();
    std::printf("signed in %d accounts in %.1f s\n", o.users, (NowNs() - t0) / 1e9);
  }

  const int maxSeq = o.rate * o.seconds + 1;
  auto* sendTimes = static_cast<int64_t*>(mmap(nullptr, sizeof(int64_t) * maxSeq, PROT_READ | PROT_WRITE,
                                               MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  std::memset(sendTimes, 0, sizeof(int64_t) * maxSeq);

  long rssBefore = RssKb(server);
  int perWorker = std::max<int>(1, std::min<int>(15000, static_cast<int>(limit) - 200));
  int workers = (o.listeners + perWorker - 1) / perWorker;
  // Source addresses 127.0.x.y, a different range each run.
  const int sourceBase = 256 + (getpid() % 200) * 64;
  int readyPipe[2], stopPipe[2];
  pipe(readyPipe);
  pipe(stopPipe);
  std::vector<pid_t> pids;
  std::vector<int> outs;
  auto t0 = NowNs();
  for (int w = 0; w < workers; ++w) {
    int first = w * perWorker, count = std::min(perWorker, o.listeners - first);
    int out[2];
    pipe(out);
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(out[0]);
      Worker(port, users, first, count, sourceBase, sendTimes, maxSeq, readyPipe[1], stopPipe[0], out[1]);
    }
    close(out[1]);
    pids.push_back(pid);
    outs.push_back(out[0]);
  }
  int live = 0;
  {
    FILE* ready = fdopen(readyPipe[0], "r");
    for (int w = 0; w < workers; ++w) {
      int n = 0;
      if (std::fscanf(ready, "%d", &n) == 1) live += n;
    }
  }
  double connectSeconds = (NowNs() - t0) / 1e9;
  std::this_thread::sleep_for(std::chrono::seconds(2));  // let the node settle before measuring
  long rssIdle = RssKb(server);
  std::printf("listeners held: %d of %d (opened in %.1f s)\n", live, o.listeners, connectSeconds);
  std::printf("server resident memory: %ld KB before, %ld KB with the listeners idle: %.2f KB per listener\n",
              rssBefore, rssIdle, live > 0 ? double(rssIdle - rssBefore) / live : 0.0);

  // Writes at a steady rate, spread over writer threads with kept-alive connections.
  std::atomic<int> writeErrors{0};
  int64_t start = NowNs() + 100000000;
  std::vector<std::thread> writers;
  const int writerCount = 16;
  for (int t = 0; t < writerCount; ++t)
    writers.emplace_back([&, t] {
      httplib::Client c("127.0.0.1", port);
      c.set_keep_alive(true);
      c.set_tcp_nodelay(true);
      for (int seq = t; seq < maxSeq - 1; seq += writerCount) {
        int64_t due = start + int64_t{seq} * 1000000000 / o.rate;
        int64_t wait = due - NowNs();
        if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
        const User& u = users[seq % users.size()];
        sendTimes[seq] = NowNs();
        std::string body = "{\"value\":" + std::to_string(kValueBase + seq) + "}";
        httplib::Headers h = {{"X-Operator-Key", kOperatorKey}};
        auto r = c.Put("/db/players/" + u.id + "/battle/amount", h, body, "application/json");
        if (!r || r->status != 200) ++writeErrors;
      }
    });
  for (auto& t : writers) t.join();
  double writeSeconds = (NowNs() - start) / 1e9;
  long rssBusy = RssKb(server);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the last events in flight
  (void)!write(stopPipe[1], "x", 1);

  std::vector<int64_t> all;
  for (int w = 0; w < workers; ++w) {
    int64_t n = 0;
    if (!ReadAll(outs[w], &n, sizeof n)) continue;
    size_t old = all.size();
    all.resize(old + static_cast<size_t>(n));
    ReadAll(outs[w], all.data() + old, static_cast<size_t>(n) * sizeof(int64_t));
    waitpid(pids[w], nullptr, 0);
  }
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) {
    return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<size_t>(p * all.size()))] / 1e6;
  };
  int writes = maxSeq - 1;
  long expected = 0;
  for (int seq = 0; seq < writes; ++seq) {
    int u = seq % o.users;
    expected += o.listeners / o.users + (u < o.listeners % o.users ? 1 : 0);
  }
  std::printf("writes: %d in %.1f s (%.0f per second, %d refused), %d listeners per value\n", writes,
              writeSeconds, writes / writeSeconds, writeErrors.load(), o.listeners / o.users);
  if (live == o.listeners)
    std::printf("events received: %zu of %ld expected\n", all.size(), expected);
  else
    std::printf("events received: %zu (about %.0f expected for the %d listeners held)\n", all.size(),
                double(expected) * live / o.listeners, live);
  std::printf("change-to-listener latency: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", pct(0.5), pct(0.99),
              all.empty() ? 0.0 : all.back() / 1e6);
  std::printf("server resident memory while writing: %ld KB\n", rssBusy);

  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  std::filesystem::remove_all(dir);
  return 0;
}
