// The TCP relay of tanks-load: a stream keeps every byte in order through loss (which costs
// time, never bytes), a chunk taken for lost holds back what follows it for a resend's wait,
// and an end of stream reaches the other side after what was sent before it. On 127.0.0.1;
// the waits checked are lower bounds, which a slow machine cannot break.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/relay_sockets.h"
#include "app/tcp_relay.h"

namespace tanks {
namespace {

using Clock = std::chrono::steady_clock;

using relay::Loopback;

// A host listening on a free port of 127.0.0.1, a relay in front of it, and one client
// connected through the relay (`client`, and the host's end `served`).
struct Link {
  int listener = -1, client = -1, served = -1;
  TcpRelay relay;

  explicit Link(const RelayFaults& faults) {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at = Loopback(0);
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    EXPECT_EQ(listen(listener, 4), 0);
    socklen_t len = sizeof at;
    getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len);
    EXPECT_TRUE(relay.Start(ntohs(at.sin_port)));
    relay.SetFaults(faults);
    relay.RunInBackground();
    client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = Loopback(relay.port());
    EXPECT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    served = accept(listener, nullptr, nullptr);
    EXPECT_GE(served, 0);
  }
  ~Link() {
    for (int fd : {listener, client, served}) {
      if (fd >= 0) close(fd);
    }
  }
};

// Reads `want` bytes from `fd`, waiting at most 5 s in all; fewer on an end of stream.
std::string ReadBytes(int fd, size_t want) {
  std::string got;
  const auto until = Clock::now() + std::chrono::seconds(5);
  char buffer[4096];
  while (got.size() < want && Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, want - got.size()), 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

void Send(int fd, const std::string& text) {
  ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

TEST(TcpRelay, LossCostsTimeNeverBytesOrOrder) {
  Link link({0.5, 5.0, 3.0});
  std::string up, down;
  for (int i = 0; i < 40; ++i) {
    const std::string a = "up" + std::to_string(i) + ";", b = "down" + std::to_string(i) + ";";
    Send(link.client, a);
    Send(link.served, b);
    up += a;
    down += b;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // separate chunks
  }
  EXPECT_EQ(ReadBytes(link.served, up.size()), up);
  EXPECT_EQ(ReadBytes(link.client, down.size()), down);
  const TcpRelay::Counts counts = link.relay.counts();
  EXPECT_GT(counts.stalls, 0u);
  EXPECT_LT(counts.stalls, counts.chunks);
  EXPECT_EQ(counts.bytes, up.size() + down.size());
}

TEST(TcpRelay, DelaysAndHoldsWhatFollowsALostChunk) {
  struct Case {
    RelayFaults faults;
    double atLeastMs;  // one-way delay, plus a round trip and the resend wait when lost
  };
  const Case cases[] = {
      {{0.0, 60.0, 0.0}, 60.0},
      {{1.0, 40.0, 0.0}, 40.0 + 80.0 + TcpRelay::kRetransmitWaitMs},
  };
  for (const Case& c : cases) {
    Link link(c.faults);
    const auto sent = Clock::now();
    Send(link.client, "first");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Send(link.client, "second");
    EXPECT_EQ(ReadBytes(link.served, 11), "firstsecond");
    const double waitedMs = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    EXPECT_GE(waitedMs, c.atLeastMs) << "loss " << c.faults.loss;
  }
}

TEST(TcpRelay, EndOfStreamFollowsWhatWasSentBeforeIt) {
  Link link({0.0, 20.0, 0.0});
  Send(link.served, "last words");
  shutdown(link.served, SHUT_WR);
  EXPECT_EQ(ReadBytes(link.client, 64), "last words");  // then the end of the stream
  char byte = 0;
  EXPECT_EQ(recv(link.client, &byte, 1, 0), 0);
}

}  // namespace
}  // namespace tanks
