// TcpRelay: a small TCP relay on 127.0.0.1 that stands between WebSocket clients and their host
// and gives the stream what a lossy, slow network gives TCP, for load and fault runs. Each
// accepted client gets its own connection to the host.
//
// TCP never loses bytes; what a lost segment costs its stream is time: everything behind it
// waits until the sender has resent it. So the relay delays every chunk it reads by the
// one-way delay (jitter cannot reorder a stream: a chunk never leaves before the one ahead of
// it), and "drops" a chunk with the loss chance by holding it, and so everything behind it,
// for one round trip (twice the delay) plus kRetransmitWaitMs more, the least a Linux sender
// waits before resending when no later segment tells it sooner. Per direction, as each is its
// own stream. Bytes are never dropped; a held chunk is counted with its bytes, which a real
// sender would have sent twice.
//
// Ownership: the relay owns its sockets and held bytes. Lifetime: Start() once; the destructor
// stops the background thread and closes everything.
// Threading: either call Pump() from one thread, or RunInBackground() and then only
// SetFaults(), counts() and the destructor from others. Never binds or connects outside
// 127.0.0.1. Memory is bounded: at most kMaxSessions clients, and a direction holding
// kMaxHeldBytes reads no more from its sender (whose kernel then holds back, as TCP does).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "app/udp_relay.h"

namespace tanks {

class TcpRelay {
 public:
  static constexpr int kMaxSessions = 256;
  static constexpr size_t kMaxHeldBytes = 4 * 1024 * 1024;
  static constexpr double kRetransmitWaitMs = 200.0;

  TcpRelay();
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  // Listens on 127.0.0.1:listenPort (0: a free port) and forwards to 127.0.0.1:hostPort.
  bool Start(uint16_t hostPort, uint16_t listenPort = 0, uint32_t seed = 1);
  uint16_t port() const;
  // Loss and delay as for datagrams; the jitter varies a chunk's delay within the stream's order.
  void SetFaults(const RelayFaults& faults);
  // Accepts, reads and writes whatever is ready, then waits up to `waitMs` for more.
  void Pump(int waitMs = 0);
  void RunInBackground();

  struct Counts {
    uint64_t chunks = 0;      // what was read from one side and written to the other
    uint64_t stalls = 0;      // chunks held as lost
    uint64_t stalledBytes = 0;
    uint64_t bytes = 0;
  };
  Counts counts() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

}  // namespace tanks
