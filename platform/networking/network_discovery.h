// NetworkDiscovery: finding a match on the local network by UDP broadcast. A host announces
// itself every `broadcastInterval` seconds to `broadcastAddress`:`broadcastPort`; a device
// looking for a match listens on that port and is told of each announcement it receives.
//
// An announcement carries `broadcastKey`, `broadcastVersion`, the port the host's game
// listens on and `broadcastData`. A listener ignores announcements of another key or version
// (another game, another build) and drops malformed ones, so only hosts it can join reach
// OnReceivedBroadcast. The listening socket is bound to the broadcast address itself with
// address reuse, so several listeners on one machine all hear every announcement.
//
// Ownership: the component owns its socket (pimpl: no library header leaks); StopBroadcast()
// and OnDestroy() close it. Lifetime: Initialize() once, then StartAsClient() or
// StartAsServer(); either may follow a StopBroadcast(). Main thread only: Update() sends
// the announcements and reads what arrived, and OnReceivedBroadcast runs from it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/engine.h"
#include "platform/networking/transport.h"

namespace platform {

class NetworkDiscovery : public Component {
 public:
  static constexpr std::string_view kTypeName = "NetworkDiscovery";

  int32_t broadcastPort = 47777;
  int32_t broadcastKey = 2222;
  int32_t broadcastVersion = 1;
  float broadcastInterval = 1.0f;  // seconds between two announcements
  // Where announcements go and where listeners bind. A whole-machine test uses 127.255.255.255.
  std::string broadcastAddress = "255.255.255.255";
  std::string broadcastData = "HELLO";
  bool logErrors = true;

  template <class B>
  static void Describe(B& t) {
    t.Field("broadcastPort", &NetworkDiscovery::broadcastPort)
        .Field("broadcastKey", &NetworkDiscovery::broadcastKey)
        .Field("broadcastVersion", &NetworkDiscovery::broadcastVersion)
        .Field("broadcastInterval", &NetworkDiscovery::broadcastInterval)
        .Field("broadcastAddress", &NetworkDiscovery::broadcastAddress)
        .Field("broadcastData", &NetworkDiscovery::broadcastData);
  }

  // What one announcement says.
  struct Announcement {
    uint32_t key = 0;
    uint32_t version = 0;
    uint16_t gamePort = 0;
    std::string data;
  };
  static std::vector<uint8_t> Encode(const Announcement& announcement);
  // Empty for anything that is not exactly one well-formed announcement.
  static std::optional<Announcement> Decode(std::span<const uint8_t> bytes);

  NetworkDiscovery();
  ~NetworkDiscovery() override;

  // Checks the settings; false (logged) when they cannot work (a port out of range, an
  // address that is not an IPv4 literal, data too long for one datagram).
  bool Initialize();
  // Listens for hosts. False (logged) when the socket cannot be bound.
  bool StartAsClient();
  // Announces a host whose game listens on `gamePort`, the first time at once.
  bool StartAsServer(uint16_t gamePort);
  void StopBroadcast();
  bool running() const { return running_; }
  bool isServer() const { return running_ && isServer_; }
  bool isClient() const { return running_ && !isServer_; }
  // Announcements of other builds or games, and malformed ones, heard while listening.
  uint64_t ignoredCount() const { return ignored_; }

  // A host of this game and build announced itself. `from` is the sender's address with the
  // port its game listens on.
  virtual void OnReceivedBroadcast(const NetAddress& from, const std::string& data) {}

  void Update() override;
  void OnDestroy() override;

 private:
  void Receive();
  void Announce();
  struct Socket;
  std::unique_ptr<Socket> socket_;
  bool initialized_ = false;
  bool running_ = false;
  bool isServer_ = false;
  uint16_t gamePort_ = 0;
  double nextAnnounce_ = 0.0;
  uint64_t ignored_ = 0;
  std::vector<uint8_t> packet_;
};

void RegisterNetworkDiscovery();

}  // namespace platform
