/*
 * Gives each datagram read from either side a due time and keeps it in one queue, shared by all
 * sessions and ordered by that time, until it is sent. Pump reads everything, sends what is due,
 * waits in poll and does both again; the background thread repeats Pump. A session pairs a client
 * address with its own upstream socket, so whatever arrives on that socket is known to be for that
 * client and goes back through the listening socket. Sessions and queue belong to the pumping
 * thread; the mutex covers only faults and counts.
 */
#include "app/udp_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <queue>
#include <random>
#include <vector>

#include "app/relay_sockets.h"
#include "platform/log.h"

namespace tanks {
namespace {

using relay::Loopback;
using relay::NowMs;

// Gives a non-blocking loopback socket, or -1 on failure with nothing left open. Port 0 lets the
// system choose a free one.
int BoundSocket(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in a = Loopback(port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

struct UdpRelay::Impl {
  struct Session {
    sockaddr_in client{};
    int upstream = -1;
  };
  struct Held {
    double due;
    uint64_t order;
    // Borrowed from the relay or a session. Sessions stay until the relay is destroyed, so it
    // remains open while the datagram is held.
    int fd;
    sockaddr_in to;
    std::vector<uint8_t> bytes;
    // With std::greater this puts the soonest due on top. Equal times fall back to arrival: of
    // (10.0, order 7) and (10.0, order 8), 7 goes first.
    bool operator>(const Held& o) const { return due != o.due ? due > o.due : order > o.order; }
  };

  int listen = -1;
  sockaddr_in host{};
  std::vector<Session> sessions;
  std::priority_queue<Held, std::vector<Held>, std::greater<>> held;
  uint64_t order = 0;
  std::mt19937 random{1};
  mutable std::mutex mutex;  // faults and counts
  RelayFaults faults;
  Counts counts;
  // Larger than the biggest UDP payload over IPv4, so no datagram is cut short.
  std::vector<uint8_t> buffer = std::vector<uint8_t>(65536);

  ~Impl() {
    if (listen >= 0) close(listen);
    for (Session& s : sessions) close(s.upstream);
  }

  // Takes the first n bytes of `buffer`, so it must run before the next read overwrites them.
  void Queue(int fd, const sockaddr_in& to, size_t n) {
    RelayFaults f;
    {
      std::lock_guard lock(mutex);
      f = faults;
    }
    // A full queue counts as loss too, as in a router whose buffer has run out.
    if (std::uniform_real_distribution<double>(0.0, 1.0)(random) < f.loss || held.size() >= kMaxQueued) {
      std::lock_guard lock(mutex);
      ++counts.dropped;
      return;
    }
    double delay = f.delayMs;
    // Drawn afresh for each datagram, which is how they overtake each other. With delay 20 and
    // jitter 30 the range is -10 to 50, and negative results become 0 below.
    if (f.jitterMs > 0.0) delay += std::uniform_real_distribution<double>(-f.jitterMs, f.jitterMs)(random);
    held.push({NowMs() + std::max(0.0, delay), order++, fd, to, std::vector<uint8_t>(buffer.begin(), buffer.begin() + static_cast<long>(n))});
    if (f.duplicate > 0.0 && std::uniform_real_distribution<double>(0.0, 1.0)(random) < f.duplicate) {
      const double later = std::uniform_real_distribution<double>(0.0, 5.0)(random);
      // The copy shares the original's jittered delay and adds 0 to 5 ms, so it follows the
      // original.
      held.push({NowMs() + std::max(0.0, delay) + later, order++, fd, to,
                 std::vector<uint8_t>(buffer.begin(), buffer.begin() + static_cast<long>(n))});
      std::lock_guard lock(mutex);
      ++counts.duplicated;
    }
  }

  // Finds the sender's session by address and port, or opens one. Null when the limit is reached
  // or no socket can be made; ReadAll then discards the datagram. The pointer holds only until the
  // next session is added, which may move the vector.
  Session* SessionFor(const sockaddr_in& from) {
    for (Session& s : sessions) {
      if (s.client.sin_addr.s_addr == from.sin_addr.s_addr && s.client.sin_port == from.sin_port) return &s;
    }
    if (static_cast<int>(sessions.size()) >= kMaxSessions) return nullptr;
    const int fd = BoundSocket(0);
    if (fd < 0) return nullptr;
    sessions.push_back({from, fd});
    return &sessions.back();
  }

  void ReadAll() {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    for (;;) {
      // recvfrom overwrites the length, so it is set again for each call.
      len = sizeof from;
      const ssize_t n = recvfrom(listen, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      // Only a negative result ends the loop: zero is an empty datagram, which is forwarded like
      // the others.
      if (n < 0) break;
      if (Session* s = SessionFor(from)) Queue(s->upstream, host, static_cast<size_t>(n));
    }
    for (Session& s : sessions) {
      for (;;) {
        const ssize_t n = recv(s.upstream, buffer.data(), buffer.size(), 0);
        if (n < 0) break;
        Queue(listen, s.client, static_cast<size_t>(n));
      }
    }
  }

  void SendDue() {
    const double now = NowMs();
    while (!held.empty() && held.top().due <= now) {
      const Held& h = held.top();
      sendto(h.fd, h.bytes.data(), h.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&h.to), sizeof h.to);
      {
        std::lock_guard lock(mutex);
        // Counts each sendto, so a duplicated datagram adds two.
        ++counts.forwarded;
      }
      // `h` refers to the top element, so the pop comes after its last use.
      held.pop();
    }
  }
};

UdpRelay::UdpRelay() : impl_(std::make_unique<Impl>()) {}

UdpRelay::~UdpRelay() {
  // Joins before impl_ is destroyed, because the thread works on its sockets and queue.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

bool UdpRelay::Start(uint16_t hostPort, uint16_t listenPort, uint32_t seed) {
  if (impl_->listen >= 0) return false;
  impl_->listen = BoundSocket(listenPort);
  if (impl_->listen < 0) {
    platform::LogError("The relay cannot listen on 127.0.0.1:" + std::to_string(listenPort) + ".");
    return false;
  }
  impl_->host = Loopback(hostPort);
  impl_->random.seed(seed);
  return true;
}

uint16_t UdpRelay::port() const { return relay::LocalPort(impl_->listen); }

void UdpRelay::SetFaults(const RelayFaults& faults) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults = faults;
}

UdpRelay::Counts UdpRelay::counts() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->counts;
}

void UdpRelay::Pump(int waitMs) {
  Impl& m = *impl_;
  if (m.listen < 0) return;
  m.ReadAll();
  m.SendDue();
  if (waitMs <= 0) return;
  int wait = waitMs;
  // Cut down to whole milliseconds: 3.7 ms left waits 3, and a datagram not yet due afterwards is
  // left for the next Pump. An overdue one gives 0.
  if (!m.held.empty()) wait = std::clamp(static_cast<int>(m.held.top().due - NowMs()), 0, waitMs);
  std::vector<pollfd> fds;
  fds.push_back({m.listen, POLLIN, 0});
  for (auto& s : m.sessions) fds.push_back({s.upstream, POLLIN, 0});
  poll(fds.data(), fds.size(), wait);
  m.ReadAll();
  m.SendDue();
}

void UdpRelay::RunInBackground() {
  if (thread_.joinable()) return;
  // The wait of at most 1 ms keeps the delays fine-grained and lets the loop notice stop_ soon.
  thread_ = std::thread([this] {
    while (!stop_) Pump(1);
  });
}

}  // namespace tanks
