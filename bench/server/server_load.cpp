// tanks-server under load, run by hand (`make bench-server`): how many value listeners one
// node (or several nodes sharing one port) holds, the resident memory each idle listener
// costs, and the time from a write to its arrival at every listener of the value while
// writes keep coming at a steady rate; with --flood, the same while other addresses try to
// crowd honest players out, and how many honest new sessions were refused.
//
//   tanks-server-bench --server build/server/tanks-server [--listeners 50000]
//       [--users N (default listeners/20)] [--rate 2000] [--seconds 10] [--threads 4]
//       [--nodes 1] [--storage URL] [--per-address 64]
//       [--flood | --flood-reconnects] [--flood-listeners 10000] [--half-sent 5000] [--new-sessions 20]
//
// One node runs on SQLite in a temporary folder; several nodes (--nodes N) share one port
// (reuse_port) and need PostgreSQL (--storage postgresql://..., e.g. through
// server/with-throwaway-postgres), which tells every node of every change. Listeners are held
// by worker processes (each has its own file-descriptor limit), at most --per-address of them
// from each source address 127.0.x.y, as players behind their own addresses would be. Writes
// replace battle counts with distinct numbers (with the operator's key: players cannot write
// counts); send times live in shared memory, so workers turn every event into a latency.
//
// The flood, from addresses 127.1.x.y: listeners that never read, as many as each address
// may hold, on accounts of their own whose counts take a tenth of the writes; and requests
// whose headers never end (with --flood-reconnects opened again as soon as the node closes
// them; the count printed is of those re-openings, else of the closings). Meanwhile honest new
// players sign in (--new-sessions a second) and each opens two listeners from an address
// 127.2.x.y of its own; every one that is not answered 200 counts as a refusal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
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

// Reads the monotonic clock, which all processes on the machine share, so a worker can subtract a
// send time stamped by the parent from its own reading. Wall-clock adjustments do not disturb the
// difference.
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
  int nodes = 1;
  std::string storage;  // default: SQLite in the temporary folder (one node only)
  int perAddress = 64;
  bool flood = false;
  int floodListeners = 10000;
  int halfSent = 5000;
  int newSessions = 20;
  bool floodReconnects = false;  // half-sent requests opened again as soon as they are closed
};

// Loopback address 127.a.b.c for index `i` of the range `range` (0: honest listeners,
// 1: the flood, 2: honest new sessions).
uint32_t Loopback(int range, int i) {
  return htonl((127u << 24) | (static_cast<uint32_t>(range) << 16) | static_cast<uint32_t>(i & 0xffff));
}

// A non-blocking socket from `source` connecting to 127.0.0.1:port; -1 on failure.
int ConnectFrom(uint32_t source, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in src{};
  src.sin_family = AF_INET;
  src.sin_addr.s_addr = source;
  // The port is chosen at connect, by the whole address pair, so sockets still waiting
  // out an earlier run do not use up the ports of an address.
  int one = 1;
  setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(static_cast<uint16_t>(port));
  dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst);
  return fd;
}

struct User {
  std::string id, session;
};

// Scans the process's status text for the VmRSS line. atol skips the padding after the
// six-character label and stops at the unit, so the result is in kilobytes; it is 0 when the
// process or the line is absent.
long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Asks for at least `wanted` descriptors without lowering either existing limit, and returns the
// soft limit really in force, which may be smaller. Processes forked afterwards inherit it, the
// node included.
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
            int perAddress, const int64_t* sendTimes, int maxSeq, int readyFd, int stopFd, int outFd) {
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
    c.fd = ConnectFrom(Loopback(0, sourceBase + (first + i) / perAddress), port);
    if (c.fd < 0) return false;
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

// Repeats short reads until n bytes have arrived; an error or the end of the pipe before that
// gives false.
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

// Runs `child(outFd)` in a process of its own that dies with this one and reports on the
// write end `outFd` of a pipe; the read end goes to `outs`. Returns the child's pid.
template <typename F>
pid_t ForkReporter(std::vector<int>& outs, F child) {
  int out[2];
  pipe(out);
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(out[0]);
    child(out[1]);
    _exit(0);
  }
  close(out[1]);
  outs.push_back(out[0]);
  return pid;
}

// The flood's listeners: from `addresses` addresses, `perAddress` each over the flood's
// accounts; each reads its answer's status line (counting 200s) and then nothing at all.
// The half-sent requests: `halfSent` connections from 20 addresses whose headers never
// end, re-opened whenever the node closes one. Reports "<listeners held> <half-sent
// re-opened>" on `outFd` when told to stop.
void Flood(int port, const std::vector<User>& accounts, int listeners, int perAddress, int halfSent,
           bool reconnect, int stopFd, int outFd) {
  int ep = epoll_create1(0);
  struct Sock {
    int fd = -1;
    bool listener = false;
    bool sent = false;
    int address = 0;
  };
  std::vector<Sock> socks;
  socks.reserve(static_cast<size_t>(listeners + halfSent));
  auto watch = [&](size_t i, uint32_t events) {
    epoll_event e{};
    e.events = events;
    e.data.u64 = i;
    epoll_ctl(ep, EPOLL_CTL_ADD, socks[i].fd, &e);
  };
  for (int i = 0; i < listeners; ++i) {
    Sock k{ConnectFrom(Loopback(1, 256 + i / perAddress), port), true, false, 256 + i / perAddress};
    socks.push_back(k);
    if (k.fd >= 0) watch(socks.size() - 1, EPOLLOUT);
    if (i % 256 == 255) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const int halfSentAddresses = 20;
  for (int i = 0; i < halfSent; ++i) {
    int address = 60000 + i % halfSentAddresses;
    Sock k{ConnectFrom(Loopback(1, address), port), false, false, address};
    socks.push_back(k);
    if (k.fd >= 0) watch(socks.size() - 1, EPOLLOUT);
  }
  epoll_event stopEvent{};
  stopEvent.events = EPOLLIN;
  stopEvent.data.u64 = ~uint64_t{0};
  epoll_ctl(ep, EPOLL_CTL_ADD, stopFd, &stopEvent);
  int held = 0;
  long reopened = 0;
  std::vector<epoll_event> events(4096);
  char buf[4096];
  bool stop = false;
  while (!stop) {
    int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
    for (int k = 0; k < n; ++k) {
      if (events[k].data.u64 == ~uint64_t{0}) {
        stop = true;
        continue;
      }
      size_t i = events[k].data.u64;
      Sock& c = socks[i];
      if (!c.sent && (events[k].events & EPOLLOUT)) {
        std::string req;
        if (c.listener) {
          const User& u = accounts[i % accounts.size()];
          req = "GET /listen/players/" + u.id + "/battle/amount HTTP/1.1\r\nHost: f\r\n"
                "Authorization: Bearer " + u.session + "\r\n\r\n";
        } else {
          req = "GET /health HTTP/1.1\r\nHost: f\r\nX-Slow: ";  // never ends
        }
        (void)!send(c.fd, req.data(), req.size(), MSG_NOSIGNAL);
        c.sent = true;
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = i;
        epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &e);
        continue;
      }
      if (c.listener) {
        // The status line only; from then on the listener reads nothing.
        ssize_t got = recv(c.fd, buf, 12, 0);
        if (got == 12 && std::memcmp(buf, "HTTP/1.1 200", 12) == 0) ++held;
        epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
        continue;
      }
      // A half-sent request the node closed (or answered): open it again.
      ssize_t got = recv(c.fd, buf, sizeof buf, 0);
      if (got > 0) continue;
      epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
      close(c.fd);
      c.fd = -1;
      ++reopened;
      if (!reconnect) continue;
      c.fd = ConnectFrom(Loopback(1, c.address), port);
      c.sent = false;
      if (c.fd >= 0) watch(i, EPOLLOUT);
    }
  }
  std::string msg = std::to_string(held) + " " + std::to_string(reopened) + "\n";
  (void)!write(outFd, msg.data(), msg.size());
  _exit(0);
}

// Whether a listener opened from `source` is answered 200 within `seconds`; its socket
// stays open (in `keep`) so the listener lives on like a player's.
bool OpenListener(uint32_t source, int port, const User& u, const char* leaf, double seconds,
                  std::vector<int>& keep) {
  int fd = ConnectFrom(source, port);
  if (fd < 0) return false;
  keep.push_back(fd);
  pollfd p{fd, POLLOUT, 0};
  if (poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return false;
  std::string req = "GET /listen/players/" + u.id + leaf + " HTTP/1.1\r\nHost: n\r\n"
                    "Authorization: Bearer " + u.session + "\r\n\r\n";
  if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return false;
  std::string answer;
  char buf[512];
  auto deadline = NowNs() + static_cast<int64_t>(seconds * 1e9);
  while (answer.size() < 12 && NowNs() < deadline) {
    pollfd r{fd, POLLIN, 0};
    if (poll(&r, 1, 100) <= 0) continue;
    ssize_t got = recv(fd, buf, sizeof buf, 0);
    if (got <= 0) return false;
    answer.append(buf, static_cast<size_t>(got));
  }
  return answer.compare(0, 12, "HTTP/1.1 200") == 0;
}

// A kept-alive HTTP/1.1 client from one source address (players write from their own
// addresses, not all from one), opened again when the node closed it.
class AddressClient {
 public:
  AddressClient(uint32_t source, int port) : source_(source), port_(port) {}
  ~AddressClient() {
    if (fd_ >= 0) close(fd_);
  }
  // The status of the answer (0: none within `seconds`); its body in `body`.
  int Request(const std::string& method, const std::string& target, const std::string& headers,
              const std::string& body, std::string* answerBody = nullptr, double seconds = 5) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0 && !Open(seconds)) return 0;
      std::string req = method + " " + target + " HTTP/1.1\r\nHost: b\r\n" + headers +
                        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body;
      if (send(fd_, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
        int status = Read(seconds, answerBody);
        if (status > 0) return status;
      }
      close(fd_);  // closed by the node between two requests: once more on a new connection
      fd_ = -1;
    }
    return 0;
  }

 private:
  bool Open(double seconds) {
    fd_ = ConnectFrom(source_, port_);
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLOUT, 0};
    if (poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) {
      close(fd_);
      fd_ = -1;
      return false;
    }
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
  }
  int Read(double seconds, std::string* answerBody) {
    std::string in;
    char buf[4096];
    auto deadline = NowNs() + static_cast<int64_t>(seconds * 1e9);
    size_t head = std::string::npos, need = 0;
    while (NowNs() < deadline) {
      if (head != std::string::npos && in.size() >= head + 4 + need) break;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      ssize_t got = recv(fd_, buf, sizeof buf, 0);
      if (got <= 0) return 0;
      in.append(buf, static_cast<size_t>(got));
      if (head == std::string::npos && (head = in.find("\r\n\r\n")) != std::string::npos) {
        size_t at = in.find("Content-Length: ");
        need = at != std::string::npos && at < head ? std::strtoul(in.c_str() + at + 16, nullptr, 10) : 0;
      }
    }
    if (head == std::string::npos || in.size() < head + 4 + need || in.size() < 12) return 0;
    if (answerBody) *answerBody = in.substr(head + 4, need);
    if (in.find("Connection: close") < head) {
      close(fd_);
      fd_ = -1;
    }
    return std::atoi(in.c_str() + 9);
  }

  uint32_t source_;
  int port_;
  int fd_ = -1;
};

long SumRssKb(const std::vector<pid_t>& pids) {
  long sum = 0;
  for (pid_t p : pids) sum += RssKb(p);
  return sum;
}

std::vector<User> SignIn(int port, int count) {
  std::vector<User> users(static_cast<size_t>(count));
  std::vector<std::thread> signers;
  std::atomic<int> nextUser{0};
  for (int t = 0; t < 8; ++t)
    signers.emplace_back([&] {
      httplib::Client c("127.0.0.1", port);
      for (int i; (i = nextUser++) < count;) {
        auto r = c.Post("/auth/local", "{}", "application/json");
        auto j = nlohmann::json::parse(r ? r->body : "", nullptr, false);
        if (j.is_object()) users[static_cast<size_t>(i)] = {j["userId"], j["session"]};
      }
    });
  for (auto& t : signers) t.join();
  return users;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; ++i) {
    std::string k = argv[i];
    if (k == "--flood" || k == "--flood-reconnects") continue;
    std::string v = argv[++i];
    if (k == "--server") o.server = v;
    else if (k == "--listeners") o.listeners = std::stoi(v);
    else if (k == "--users") o.users = std::stoi(v);
    else if (k == "--rate") o.rate = std::stoi(v);
    else if (k == "--seconds") o.seconds = std::stoi(v);
    else if (k == "--threads") o.threads = std::stoi(v);
    else if (k == "--nodes") o.nodes = std::stoi(v);
    else if (k == "--storage") o.storage = v;
    else if (k == "--per-address") o.perAddress = std::stoi(v);
    else if (k == "--flood-listeners") o.floodListeners = std::stoi(v);
    else if (k == "--half-sent") o.halfSent = std::stoi(v);
    else if (k == "--new-sessions") o.newSessions = std::stoi(v);
  }
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--flood") o.flood = true;
    if (std::string(argv[i]) == "--flood-reconnects") o.floodReconnects = o.flood = true;
  }
  if (o.server.empty() || (o.nodes > 1 && o.storage.rfind("postgres", 0) != 0)) {
    std::fprintf(stderr, "usage: tanks-server-bench --server PATH [--listeners N] [--users N] "
                         "[--rate W] [--seconds S] [--threads T] [--nodes N --storage postgresql://...] "
                         "[--per-address N] [--flood] [--flood-listeners N] [--half-sent N] "
                         "[--new-sessions N]\n");
    return 2;
  }
  if (o.users <= 0) o.users = std::max(1, o.listeners / 20);
  signal(SIGPIPE, SIG_IGN);
  setvbuf(stdout, nullptr, _IOLBF, 0);

  rlim_t limit = RaiseFileLimit(static_cast<rlim_t>(o.listeners) + 1024);
  std::printf("file-descriptor limit per process: %llu (asked for %d)\n",
              static_cast<unsigned long long>(limit), o.listeners + 1024);
  if (limit * static_cast<rlim_t>(o.nodes) < static_cast<rlim_t>(o.listeners) + 64)
    std::printf("%d node(s) can hold at most about %llu listeners: their descriptor limits\n", o.nodes,
                static_cast<unsigned long long>((limit - 256) * static_cast<rlim_t>(o.nodes)));

  char dirTemplate[] = "/tmp/tanks-server-bench-XXXXXX";
  std::string dir = mkdtemp(dirTemplate);
  // Several nodes share one port: it is chosen here and held (bound, not listening) so
  // nothing else takes it while the nodes start.
  int port = 0, portHolder = -1;
  if (o.nodes > 1) {
    portHolder = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(portHolder, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(portHolder, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(portHolder, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  const std::string storage = o.storage.empty() ? "sqlite:" + dir + "/bench.db" : o.storage;
  std::vector<pid_t> nodes;
  for (int n = 0; n < o.nodes; ++n) {
    std::string portFile = dir + "/port" + std::to_string(n);
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int log = open((dir + "/server" + std::to_string(n) + ".log").c_str(), O_WRONLY | O_CREAT, 0644);
      dup2(log, 1);
      dup2(log, 2);
      std::string threads = std::to_string(o.threads), portText = std::to_string(port);
      // Honest players here hold twenty listeners each (several devices on one value): the
      // bounds per session and account are lifted; those per address stay as shipped.
      execl(o.server.c_str(), o.server.c_str(), "--port", portText.c_str(), "--port-file", portFile.c_str(),
            "--storage", storage.c_str(), "--threads", threads.c_str(), "--session-max-listeners",
            "1000000", "--account-max-listeners", "1000000", "--session-requests-per-second", "1000000000",
            "--session-request-burst", "1000000000", "--sign-ins-per-minute", "1000000000",
            "--keep-alive-seconds", "30", "--operator-key", kOperatorKey, "--reuse-port",
            o.nodes > 1 ? "true" : "false", nullptr);
      _exit(127);
    }
    nodes.push_back(pid);
    int bound = 0;
    for (int i = 0; i < 1000 && bound == 0; ++i) {
      std::ifstream in(portFile);
      if (!(in >> bound)) bound = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (bound == 0) {
      std::fprintf(stderr, "tanks-server did not start (see %s)\n", dir.c_str());
      return 1;
    }
    port = bound;
  }
  if (portHolder >= 0) close(portHolder);

  auto t0 = NowNs();
  std::vector<User> users = SignIn(port, o.users);
  std::printf("%d node(s) on 127.0.0.1:%d; signed in %d accounts in %.1f s\n", o.nodes, port, o.users,
              (NowNs() - t0) / 1e9);
  std::vector<User> floodAccounts;
  if (o.flood) floodAccounts = SignIn(port, std::max(1, o.floodListeners / 16));

  const int maxSeq = o.rate * o.seconds + 1;
  auto* sendTimes = static_cast<int64_t*>(mmap(nullptr, sizeof(int64_t) * maxSeq, PROT_READ | PROT_WRITE,
                                               MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  std::memset(sendTimes, 0, sizeof(int64_t) * maxSeq);

  long rssBefore = SumRssKb(nodes);
  int perWorker = std::max<int>(1, std::min<int>(15000, static_cast<int>(limit) - 200));
  int workers = (o.listeners + perWorker - 1) / perWorker;
  // Source addresses 127.0.x.y, a different range each run.
  const int sourceBase = 256 + (getpid() % 40) * 1024;
  int readyPipe[2], stopPipe[2];
  pipe(readyPipe);
  pipe(stopPipe);
  std::vector<pid_t> pids;
  std::vector<int> outs;
  t0 = NowNs();
  for (int w = 0; w < workers; ++w) {
    int first = w * perWorker, count = std::min(perWorker, o.listeners - first);
    pids.push_back(ForkReporter(outs, [&](int outFd) {
      Worker(port, users, first, count, sourceBase, o.perAddress, sendTimes, maxSeq, readyPipe[1],
             stopPipe[0], outFd);
    }));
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
  std::this_thread::sleep_for(std::chrono::seconds(2));  // let the nodes settle before measuring
  long rssIdle = SumRssKb(nodes);
  std::printf("listeners held: %d of %d from %d addresses (opened in %.1f s)\n", live, o.listeners,
              (o.listeners + o.perAddress - 1) / o.perAddress, connectSeconds);
  std::printf("server resident memory: %ld KB before, %ld KB with the listeners idle: %.2f KB per listener\n",
              rssBefore, rssIdle, live > 0 ? double(rssIdle - rssBefore) / live : 0.0);

  // The flood, from its own addresses, in processes of its own (descriptors).
  std::vector<pid_t> floodPids;
  std::vector<int> floodOuts;
  if (o.flood) {
    int halves[2] = {o.floodListeners, 0};
    int halfSents[2] = {0, o.halfSent};
    for (int f = 0; f < 2; ++f) {
      floodPids.push_back(ForkReporter(floodOuts, [&](int outFd) {
        Flood(port, floodAccounts, halves[f], 128, halfSents[f], o.floodReconnects, stopPipe[0], outFd);
      }));
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the flood takes what it can
    std::printf("flood: %d never-reading listeners from %d addresses and %d half-sent requests "
                "from 20 addresses asked for; node memory now %ld KB\n",
                o.floodListeners, (o.floodListeners + 127) / 128, o.halfSent, SumRssKb(nodes));
  }

  // Writes at a steady rate, spread over writer threads with kept-alive connections; with
  // the flood, every tenth goes to a flood account, whose listeners never read. Each writer
// writes from an address of its own, 127.3.x.y.
  std::atomic<int> writeErrors{0};
  int64_t start = NowNs() + 100000000;
  std::vector<std::thread> writers;
  const int writerCount = 64;
  for (int t = 0; t < writerCount; ++t)
    writers.emplace_back([&, t] {
      AddressClient c(Loopback(3, 256 + t), port);
      const std::string h = std::string("X-Operator-Key: ") + kOperatorKey + "\r\n";
      for (int seq = t; seq < maxSeq - 1; seq += writerCount) {
        int64_t due = start + int64_t{seq} * 1000000000 / o.rate;
        int64_t wait = due - NowNs();
        if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
        const bool toFlood = o.flood && seq % 10 == 9;
        const User& u = toFlood ? floodAccounts[static_cast<size_t>(seq / 10) % floodAccounts.size()]
                                : users[seq % users.size()];
        if (!toFlood) sendTimes[seq] = NowNs();
        std::string body = "{\"value\":" + std::to_string(kValueBase + seq) + "}";
        if (c.Request("PUT", "/db/players/" + u.id + "/battle/amount", h, body) != 200) ++writeErrors;
      }
    });
  // Honest new players while the writes (and the flood) go on.
  std::atomic<int> newSessions{0}, newRefused{0}, newSignInsRefused{0};
  std::vector<int> newSockets;
  std::thread newcomers([&] {
    if (o.newSessions <= 0 || !o.flood) return;
    for (int i = 0; i < o.newSessions * o.seconds; ++i) {
      int64_t due = start + int64_t{i} * 1000000000 / o.newSessions;
      int64_t wait = due - NowNs();
      if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
      ++newSessions;
      AddressClient c(Loopback(2, 256 + i), port);
      std::string answer;
      int status = c.Request("POST", "/auth/local", "", "{}", &answer);
      auto j = nlohmann::json::parse(answer, nullptr, false);
      if (status != 200 || !j.is_object()) {
        ++newRefused;
        ++newSignInsRefused;
        continue;
      }
      User u{j["userId"], j["session"]};
      bool ok = OpenListener(Loopback(2, 256 + i), port, u, "/wallets/gold/amount", 5, newSockets) &&
                OpenListener(Loopback(2, 256 + i), port, u, "/battle/amount", 5, newSockets);
      if (!ok) ++newRefused;
    }
  });
  for (auto& t : writers) t.join();
  newcomers.join();
  double writeSeconds = (NowNs() - start) / 1e9;
  long rssBusy = SumRssKb(nodes);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the last events in flight
  for (size_t w = 0; w < pids.size() + floodPids.size(); ++w) (void)!write(stopPipe[1], "x", 1);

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
    if (o.flood && seq % 10 == 9) continue;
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
  if (o.flood) {
    for (size_t f = 0; f < floodPids.size(); ++f) {
      char line[64] = {0};
      (void)!read(floodOuts[f], line, sizeof line - 1);
      int held = 0;
      long reopened = 0;
      std::sscanf(line, "%d %ld", &held, &reopened);
      if (f == 0) std::printf("flood listeners held: %d of %d\n", held, o.floodListeners);
      else std::printf("half-sent requests the nodes closed%s: %ld\n", o.floodReconnects ? " (each opened again)" : "", reopened);
      waitpid(floodPids[f], nullptr, 0);
    }
    std::printf("honest new sessions: %d, refused: %d (%d at sign-in, the rest at a listener)\n",
                newSessions.load(), newRefused.load(), newSignInsRefused.load());
  }

  for (int fd : newSockets) close(fd);
  for (pid_t p : nodes) kill(p, SIGTERM);
  for (pid_t p : nodes) waitpid(p, nullptr, 0);
  std::filesystem::remove_all(dir);
  return 0;
}
