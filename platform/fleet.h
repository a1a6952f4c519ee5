// Fleet membership of a dedicated server: registers it with tanks-server's fleet (address,
// ports, game mode, capacity, version), keeps it there with heartbeats that carry its real
// player count, and takes it off when the server stops. Players whose device cannot host are
// then sent to it by the matchmaker.
//
// The fleet key is the operator's secret: it travels in the X-Fleet-Key header only and is
// never logged.
// Ownership: the program owns one per dedicated server, made with its HttpClient, which must
// outlive it. Destroying it removes the registration and waits for the HttpClient to go idle
// (at most kRemoveTimeoutSeconds), so a stopping server is off the list at once.
// Threading: main thread only; answers arrive on the main thread during a later frame.
// Call order: Tick() every frame; registering, heartbeats and registering again after the
// list forgot the server (tanks-server restarted, or took it as silent) all happen there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/http.h"

namespace platform {

struct FleetRegistration {
  std::string address;  // IPv4 the server is reached at; empty: the one tanks-server sees
  int port = 0;         // its game port (UDP)
  int webPort = 0;      // its port for pages, 0: none
  int domain = 0;       // the game mode of its matches
  int capacity = 16;    // players it takes
  uint32_t version = 0; // the network protocol it speaks: only devices of the same one are sent
  std::string name;
};

class FleetClient {
 public:
  static constexpr double kHeartbeatSeconds = 5.0;
  // A changed player count is sent sooner, but not more often than this.
  static constexpr double kSoonestHeartbeatSeconds = 1.0;
  static constexpr double kRetrySeconds = 5.0;  // after a refused or failed registration
  static constexpr double kRemoveTimeoutSeconds = 2.0;

  // `baseUrls`: "http://host:port" of tanks-server, or several nodes of it separated by
  // commas: a node that does not answer is left for the next (they share one list, so the
  // registration stays valid).
  FleetClient(HttpClient& http, const std::string& baseUrls, std::string key, FleetRegistration registration);
  ~FleetClient();
  FleetClient(const FleetClient&) = delete;
  FleetClient& operator=(const FleetClient&) = delete;

  // `now`: seconds on any steady clock; `players`: connected players right now; `arrived`
  // (when >= 0): players that have connected in all.
  void Tick(double now, int players, int64_t arrived = -1);
  bool registered() const { return serverId_ != 0; }
  uint64_t serverId() const { return serverId_; }

 private:
  void Register(double now);
  void Beat(double now, int players, int64_t arrived);
  HttpRequest Request(const std::string& method, const std::string& path, std::string body) const;
  // Logs a failure once until tanks-server answers again; a node that gave no answer at all
  // is left for the next one.
  void Heard(const HttpResponse& r, const char* what);
  // After a node gave no answer (before Heard counts it): ask the next one at once?
  bool NextNodeAtOnce(const HttpResponse& r) const;
  const std::string& baseUrl() const { return baseUrls_[current_]; }

  HttpClient& http_;
  std::vector<std::string> baseUrls_;
  size_t current_ = 0;
  size_t unanswered_ = 0;  // nodes in a row that gave no answer
  std::string key_;
  FleetRegistration registration_;
  uint64_t serverId_ = 0;
  HttpRequestId inFlight_ = 0;
  double nextTry_ = 0;       // registering
  double nextBeat_ = 0;      // the regular heartbeat
  double soonestBeat_ = 0;   // a heartbeat for a changed count
  int sentPlayers_ = -1;
  bool failing_ = false;
};

}  // namespace platform
