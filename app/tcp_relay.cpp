/*
 * Moves bytes between each client socket and its own host socket through two queues per session,
 * one for each way, where every chunk waits for its due time. Step does the work in a fixed order:
 * accept, settle pending connects, read, write what is due, then remove finished sessions. Pump
 * runs Step, sleeps in poll for as long as NextWaitMs allows and runs Step again; the background
 * thread repeats Pump. Sockets and queues belong to the pumping thread and take no lock, while the
 * mutex covers just the faults and counts that other threads may touch. Until Start succeeds, Pump
 * returns at once.
 */
#include "app/tcp_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <random>
#include <vector>

#include "app/relay_sockets.h"
#include "platform/log.h"

namespace tanks {
namespace {

using relay::Loopback;
using relay::NowMs;

// The relay adds no wait of its own: what it writes leaves at once.
void NoDelay(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

struct TcpRelay::Impl {
  struct Chunk {
    // On NowMs's steady clock, in milliseconds.
    double due;
    std::vector<uint8_t> bytes;
    // How much a partial send has already written; the next send resumes from here.
    size_t sent = 0;
  };
  // One way of one session: read from `from`, held, written to `to`.
  struct Direction {
    std::deque<Chunk> held;
    // Sum of the full sizes of the queued chunks: a partly sent chunk counts whole until it is
    // popped.
    size_t heldBytes = 0;
    // The due time of the newest chunk, and so the earliest one the next chunk may get.
    double lastDue = 0.0;
    bool readEnded = false;  // the sender closed its side
    bool shut = false;       // and everything it sent was written on
    bool blocked = false;    // the last write met a full socket
  };
  struct Session {
    int client = -1;
    int host = -1;
    bool connected = false;  // to the host
    bool broken = false;
    Direction up;    // client -> host
    Direction down;  // host -> client
  };

  int listen = -1;
  uint16_t hostPort = 0;
  std::vector<Session> sessions;
  std::mt19937 random{1};
  mutable std::mutex mutex;  // faults and counts
  RelayFaults faults;
  Counts counts;
  // Shared by all reads, so each read's bytes are copied into a chunk before the next one. Its
  // size also caps a chunk.
  std::vector<uint8_t> buffer = std::vector<uint8_t>(65536);

  ~Impl() {
    if (listen >= 0) close(listen);
    for (Session& s : sessions) Close(s);
  }

  static void Close(Session& s) {
    if (s.client >= 0) close(s.client);
    if (s.host >= 0) close(s.host);
    s.client = s.host = -1;
  }

  void AcceptAll() {
    for (;;) {
      const int fd = accept4(listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      // Beyond the limit a client is still accepted and then closed, so that it does not stay
      // waiting in the backlog.
      if (static_cast<int>(sessions.size()) >= kMaxSessions) {
        close(fd);
        continue;
      }
      const int host = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      const sockaddr_in to = Loopback(hostPort);
      // EINPROGRESS is the normal answer of a non-blocking connect; Step learns the outcome later.
      if (host < 0 || (connect(host, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        if (host >= 0) close(host);
        close(fd);
        continue;
      }
      NoDelay(fd);
      NoDelay(host);
      Session s;
      s.client = fd;
      s.host = host;
      sessions.push_back(std::move(s));
    }
  }

  // Reads what `fd` has into `d`, each read one chunk that is due after the delay, or after a
  // retransmission's wait when the loss chance says it was lost.
  void ReadInto(Session& s, int fd, Direction& d) {
    // One copy serves the whole call, so recv runs without the lock. New faults apply from the
    // next call; chunks already held keep their due times.
    RelayFaults f;
    {
      std::lock_guard lock(mutex);
      f = faults;
    }
    // The limit is tested before a read, so the last read may pass it by up to one buffer.
    while (!d.readEnded && d.heldBytes < kMaxHeldBytes) {
      const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
      // Zero means the sender closed its side. Chunks still held go out first, then WriteDue
      // passes the close on.
      if (n == 0) {
        d.readEnded = true;
        break;
      }
      if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) s.broken = true;
        break;
      }
      double delay = f.delayMs;
      if (f.jitterMs > 0.0) delay += std::uniform_real_distribution<double>(-f.jitterMs, f.jitterMs)(random);
      const bool lost = f.loss > 0.0 && std::uniform_real_distribution<double>(0.0, 1.0)(random) < f.loss;
      // With delayMs 50 and no jitter, a lost chunk is due 50 + 2 * 50 + 200 = 350 ms after it was
      // read.
      if (lost) delay += 2.0 * f.delayMs + kRetransmitWaitMs;
      // A stream keeps its order: nothing leaves before what is ahead of it.
      d.lastDue = std::max(d.lastDue, NowMs() + std::max(0.0, delay));
      d.held.push_back({d.lastDue, std::vector<uint8_t>(buffer.begin(), buffer.begin() + n)});
      d.heldBytes += static_cast<size_t>(n);
      std::lock_guard lock(mutex);
      ++counts.chunks;
      counts.bytes += static_cast<uint64_t>(n);
      if (lost) {
        ++counts.stalls;
        counts.stalledBytes += static_cast<uint64_t>(n);
      }
    }
  }

  void WriteDue(Session& s, int fd, Direction& d, double now) {
    d.blocked = false;
    // Due times do not fall along the queue, so looking at the front is enough.
    while (!d.held.empty() && d.held.front().due <= now) {
      Chunk& c = d.held.front();
      // MSG_NOSIGNAL turns a write to a closed peer into an error here; otherwise SIGPIPE could
      // end the process.
      const ssize_t n = send(fd, c.bytes.data() + c.sent, c.bytes.size() - c.sent, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) d.blocked = true;
        else if (errno != EINTR) s.broken = true;
        return;
      }
      c.sent += static_cast<size_t>(n);
      if (c.sent < c.bytes.size()) continue;
      d.heldBytes -= c.bytes.size();
      d.held.pop_front();
    }
    // The close is passed on as a half-close, after the last held byte, so the other direction can
    // keep flowing.
    if (d.readEnded && d.held.empty() && !d.shut) {
      shutdown(fd, SHUT_WR);
      d.shut = true;
    }
  }

  void Step() {
    AcceptAll();
    // Taken before the reads, so a chunk read in this round can be due just after it and then
    // leaves in the next round.
    const double now = NowMs();
    for (Session& s : sessions) {
      if (!s.connected) {
        pollfd p{s.host, POLLOUT, 0};
        // POLLOUT or an error flag shows that the connect has ended; SO_ERROR tells whether it
        // succeeded.
        if (poll(&p, 1, 0) > 0) {
          int error = 0;
          socklen_t len = sizeof error;
          getsockopt(s.host, SOL_SOCKET, SO_ERROR, &error, &len);
          if (error != 0) s.broken = true;
          else s.connected = true;
        }
      }
      // The client is read even before the host connection stands; its bytes wait in `up` until
      // then.
      ReadInto(s, s.client, s.up);
      if (s.connected) {
        ReadInto(s, s.host, s.down);
        WriteDue(s, s.host, s.up, now);
      }
      WriteDue(s, s.client, s.down, now);
    }
    // A session ends when either side broke, or both have said all they had to say.
    std::erase_if(sessions, [](Session& s) {
      const bool done = s.broken || (s.up.shut && s.down.shut);
      if (done) Close(s);
      return done;
    });
  }

  int NextWaitMs(int waitMs) const {
    double soonest = waitMs;
    const double now = NowMs();
    for (const Session& s : sessions) {
      for (const Direction* d : {&s.up, &s.down}) {
        // A blocked direction is left out: its chunk is already due and would make the wait zero
        // again and again, while POLLOUT wakes poll once there is room.
        if (!d->held.empty() && !d->blocked) soonest = std::min(soonest, d->held.front().due - now);
      }
    }
    // Rounds up so that poll does not wake just before the due time: 12.4 ms left gives 13. An
    // overdue chunk gives 0.
    return std::clamp(static_cast<int>(soonest + 0.999), 0, waitMs);
  }
};

TcpRelay::TcpRelay() : impl_(std::make_unique<Impl>()) {}

TcpRelay::~TcpRelay() {
  // The thread uses impl_, so it must be joined before the members are destroyed.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

bool TcpRelay::Start(uint16_t hostPort, uint16_t listenPort, uint32_t seed) {
  Impl& m = *impl_;
  if (m.listen >= 0) return false;
  m.listen = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const sockaddr_in at = Loopback(listenPort);
  const int one = 1;
  // Lets a new run bind the port while old connections on it are still in TIME_WAIT.
  if (m.listen >= 0) setsockopt(m.listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (m.listen < 0 || bind(m.listen, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(m.listen, 64) != 0) {
    platform::LogError("The TCP relay cannot listen on 127.0.0.1:" + std::to_string(listenPort) + ".");
    if (m.listen >= 0) close(m.listen);
    // Back to the unstarted state: Pump does nothing, port() gives 0 and Start may be tried again.
    m.listen = -1;
    return false;
  }
  m.hostPort = hostPort;
  m.random.seed(seed);
  return true;
}

uint16_t TcpRelay::port() const { return relay::LocalPort(impl_->listen); }

void TcpRelay::SetFaults(const RelayFaults& faults) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults = faults;
}

TcpRelay::Counts TcpRelay::counts() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->counts;
}

void TcpRelay::Pump(int waitMs) {
  Impl& m = *impl_;
  if (m.listen < 0) return;
  m.Step();
  if (waitMs <= 0) return;
  std::vector<pollfd> fds;
  fds.push_back({m.listen, POLLIN, 0});
  for (const Impl::Session& s : m.sessions) {
    const auto events = [](const Impl::Direction& readFrom, const Impl::Direction& writeTo) {
      short e = 0;
      // A full or ended direction must not ask for POLLIN, or poll would return at once for data
      // that ReadInto will not take.
      if (!readFrom.readEnded && readFrom.heldBytes < kMaxHeldBytes) e |= POLLIN;
      if (writeTo.blocked) e |= POLLOUT;
      return e;
    };
    fds.push_back({s.client, events(s.up, s.down), 0});
    // While connecting, only the end of the connect matters, and POLLOUT reports it.
    fds.push_back({s.host, static_cast<short>(s.connected ? events(s.down, s.up) : POLLOUT), 0});
  }
  // The result is not needed, as Step tries every session itself.
  poll(fds.data(), fds.size(), m.NextWaitMs(waitMs));
  m.Step();
}

void TcpRelay::RunInBackground() {
  // Assigning over a running std::thread would terminate the program.
  if (thread_.joinable()) return;
  thread_ = std::thread([this] {
    while (!stop_) Pump(5);
  });
}

}  // namespace tanks
