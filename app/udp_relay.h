// UdpRelay: a small UDP relay on 127.0.0.1 that stands between game clients and their host
// and can lose, delay and jitter datagrams, for load and fault runs. Clients send to the
// relay's port; each client address gets its own socket towards the host, so the host sees
// one peer per client, as over a real network.
//
// Ownership: the relay owns its sockets and queued datagrams. Lifetime: Start() once; the
// destructor stops the background thread and closes everything.
// Threading: either call Pump() from one thread, or RunInBackground() and then only
// SetFaults(), counts() and the destructor from others. Never binds or sends outside
// 127.0.0.1. Memory is bounded: at most kMaxSessions clients and kMaxQueued datagrams held.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace tanks {

struct RelayFaults {
  double loss = 0.0;      // chance of dropping a datagram, each direction, [0, 1]
  double delayMs = 0.0;   // one-way delay
  double jitterMs = 0.0;  // uniform +/- around the delay (datagrams may overtake each other)
  double duplicate = 0.0;  // chance of sending a datagram twice (the copy up to 5 ms later), [0, 1]
};

class UdpRelay {
 public:
  static constexpr int kMaxSessions = 256;
  static constexpr int kMaxQueued = 65536;

  UdpRelay();
  ~UdpRelay();
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;

  // Listens on 127.0.0.1:listenPort (0: a free port) and forwards to 127.0.0.1:hostPort.
  bool Start(uint16_t hostPort, uint16_t listenPort = 0, uint32_t seed = 1);
  uint16_t port() const;
  void SetFaults(const RelayFaults& faults);
  // Reads every socket until it is empty, then sends the datagrams that are due. Waits up
  // to `waitMs` for traffic when there is nothing to do.
  void Pump(int waitMs = 0);
  void RunInBackground();

  struct Counts {
    uint64_t forwarded = 0;
    uint64_t dropped = 0;
    uint64_t duplicated = 0;
  };
  Counts counts() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

}  // namespace tanks
