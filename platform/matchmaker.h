// Matchmaker client: lists, creates and joins matches on tanks-server's matchmaker over
// HTTP+JSON, and keeps a match this device hosts listed (heartbeats) until it stops.
//
// Ownership: the connection manager (platform/networking/network_manager.h) owns one, made
// by StartMatchMaker() with the program's HttpClient, which must outlive it. Destroying the
// client drops the answers still on their way (their handlers are never called); while it
// hosts, it first removes the match and waits for the HttpClient to go idle (at most a few
// seconds), so a quitting host is unlisted at once.
// Threading: main thread only; every answer arrives on the main thread during a later frame.
// Call order: ListMatches / CreateMatch / JoinMatch in any order; a successful CreateMatch
// (unless it asked for a dedicated server) makes this device the match's host: Tick() then sends its heartbeats, and StopHosting()
// removes the match (a host that disappears without it is dropped after a silence).
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/http.h"

namespace platform {

struct MatchInfo {
  uint64_t networkId = 0;
  std::string name;
  int size = 0;     // most players the match takes
  int players = 0;  // players in it now, the host included
  std::string address;  // of the host's game port
  int port = 0;
  bool dedicated = false;  // hosted by a dedicated server of the fleet, not by a device
  int webPort = 0;  // the host's WebSocket port (for pages), 0: it accepts none
};

struct CreateMatchRequest {
  std::string name;
  int size = 8;
  bool advertised = true;
  int hostPort = 0;  // the game port this device will host on
  int domain = 0;    // matches of one domain only see each other
  // This device does not host (a page cannot; or the player asked for it): the matchmaker
  // hands out a seat on a dedicated server that speaks `version` instead, and the answer's
  // match is joined as a client. `name`, `size`, `advertised` and `hostPort` are not sent.
  bool dedicated = false;
  uint32_t version = 0;
};

// `success` false: `extendedInfo` says why. `matches` is null when the answer held no list.
using ListMatchesHandler =
    std::function<void(bool success, const std::string& extendedInfo, const std::vector<MatchInfo>* matches)>;
using MatchHandler = std::function<void(bool success, const std::string& extendedInfo, const MatchInfo& match)>;

class MatchmakerClient {
 public:
  static constexpr double kHeartbeatSeconds = 5.0;
  static constexpr double kUnlistTimeoutSeconds = 2.0;

  // `baseUrl`: "http://host:port" of the matchmaker.
  MatchmakerClient(HttpClient& http, std::string baseUrl);
  ~MatchmakerClient();
  MatchmakerClient(const MatchmakerClient&) = delete;
  MatchmakerClient& operator=(const MatchmakerClient&) = delete;

  const std::string& baseUrl() const { return baseUrl_; }
  void ListMatches(int page, int pageSize, const std::string& nameFilter, int domain, ListMatchesHandler done);
  void CreateMatch(const CreateMatchRequest& request, MatchHandler done);
  void JoinMatch(uint64_t networkId, int domain, MatchHandler done);

  // Hosting: listed, or to be listed again after the matchmaker forgot the match.
  bool hosting() const { return hostedId_ != 0 || relisting(); }
  uint64_t hostedMatchId() const { return hostedId_; }
  // While hosting: at `now` (seconds, any steady clock) sends a heartbeat with the current
  // player count (and, when `arrived` >= 0, how many players have connected in all) when
  // kHeartbeatSeconds have passed since the last. A match the matchmaker
  // no longer knows (it restarted) is created again from the same request, and tried again
  // every heartbeat until it is listed.
  void Tick(double now, int players, int64_t arrived = -1);
  // Removes the hosted match from the matchmaker (nothing when not hosting).
  void StopHosting();

 private:
  HttpRequestId Send(HttpRequest request, std::function<void(const HttpResponse&)> done);
  bool relisting() const { return hostedId_ == 0 && !listing_.url.empty(); }
  void Relist();
  // Logs a heartbeat failure once until the matchmaker answers again.
  void Heard(const HttpResponse& r);

  HttpClient& http_;
  std::string baseUrl_;
  std::set<HttpRequestId> pending_;
  uint64_t hostedId_ = 0;
  std::string hostToken_;
  double nextHeartbeat_ = -1;
  bool heartbeatInFlight_ = false;
  HttpRequest listing_;  // the create request of the hosted match, to list it again
  bool failing_ = false;
};

}  // namespace platform
