// Settings of tanks-server: read from a settings file, then the environment, then the
// command line, each overriding the one before.
//
// The file holds one "key = value" per line ('#' starts a comment). The environment names
// are the keys in upper case with the prefix TANKS_SERVER_ (TANKS_SERVER_STORAGE, ...).
// Secrets (the operator key, the fleet key, the Facebook app secret, a password inside the
// storage URL)
// are kept here and never appear in Describe(), which is what the server logs.
// Built once at start-up on the main thread, read-only afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace server {

struct ServerConfig {
  std::string address = "127.0.0.1";
  uint16_t port = 8780;
  std::string portFile;  // when set, the bound port is written there (tests use port 0)
  int threads = 2;
  // The folder of the game's page (the browser build), served at /game/; empty: no page.
  std::string webRoot;
  // "sqlite:<file>" (the default) or "postgresql://..." (libpq connection URI).
  std::string storage = "sqlite:tanks-server.db";

  std::string operatorKey;  // writes options/...; empty: nobody may
  bool localSignIn = true;

  std::string googleClientId;  // the web client id: the audience of Google ID tokens
  std::string googleKeySetUrl = "https://www.googleapis.com/oauth2/v3/certs";
  std::string googleIssuers = "https://accounts.google.com,accounts.google.com";

  std::string facebookGraphUrl = "https://graph.facebook.com";
  std::string facebookAppId;
  std::string facebookAppSecret;

  int sessionHours = 24 * 30;
  double sessionRequestsPerSecond = 20;
  double sessionRequestBurst = 60;
  int sessionMaxListeners = 16;
  int anonymousMaxListeners = 1000;  // all listeners without a session (options), together
  // Listeners of the whole node; 0: as many as its file-descriptor limit leaves room for
  // after a reserve for requests and storage.
  int maxListeners = 0;
  // The last listeners of the node go only to sessions that hold almost none yet; -1: a
  // twentieth of max_listeners.
  int listenerReserve = -1;
  int accountMaxListeners = 32;   // all sessions of one account together
  int listenersPerAddress = 128;  // one peer address (a NAT shares one among its players)
  // Connections (requests and listeners) one peer address may hold open.
  int connectionsPerAddress = 256;
  // Connections of the node; 0: its descriptor limit less 64 (storage, logs). Near it the
  // connections that have awaited their request longest are closed to make room.
  int maxConnections = 0;
  // Seconds a request may take to arrive whole; once the node holds busy_connections
  // connections (0: half of what its descriptor limit allows), busy_request_seconds.
  int requestSeconds = 30;
  int busyConnections = 0;
  int busyRequestSeconds = 2;
  // Bytes of events queued for listeners that do not read: each, and all together.
  size_t listenerMaxQueuedBytes = 64 * 1024;
  size_t maxQueuedBytes = 64 * 1024 * 1024;
  // Several node processes may share the address and port (SO_REUSEPORT).
  bool reusePort = false;
  size_t maxBodyBytes = 4096;
  int maxGoldIncrement = 100;  // the largest match reward a player redeems
  int rechargeSeconds = 3600;  // between two battle recharges, on the server's clock
  int signInsPerMinute = 30;  // per peer address
  // Calls to Google's key set and Facebook's Graph endpoint run on threads of their own, so
  // local sign-ins and database calls never wait behind a slow provider. Each call (and its
  // wait in the queue) gives up after the timeout; one address has a bounded number waiting.
  int providerThreads = 8;
  int providerQueue = 256;
  int providerCallsPerAddress = 4;
  int providerTimeoutSeconds = 5;
  // A Google key held longer than its max-age plus this grace while the key set cannot be
  // fetched is no longer trusted (it may have been withdrawn meanwhile).
  int googleKeyGraceSeconds = 3600;
  int keepAliveSeconds = 20;

  // The matchmaker: open matches live in memory, or in PostgreSQL with postgresql storage.
  int matchHostTimeoutSeconds = 30;  // a match whose host sends no heartbeat this long goes
  int matchesPerAddress = 3;         // open matches one host address may have at once
  int matchJoinHoldSeconds = 10;     // a join holds a seat this long, until the host counts him
  int matchHoldsPerAddress = 2;      // seats one asking address may hold in one match
  int maxMatches = 10000;            // open matches of the node
  int maxMatchSize = 64;
  // List, create and join requests one peer address may make (in a burst, then per minute).
  int matchmakerRequestsPerMinute = 120;
  // Heartbeats and removals one peer address may send (in a burst of half, then per minute);
  // a host beats every 5 s, so 60 leave room for the matches one address may host.
  int matchmakerHostCallsPerMinute = 60;
  // The secret dedicated servers register with (X-Fleet-Key); empty: no fleet. Never logged.
  std::string fleetKey;

  // The settings as loggable lines, secrets left out.
  std::string Describe() const;
};

// Applies one "key", "value" pair; returns an error text for an unknown key or bad value.
std::optional<std::string> ApplySetting(ServerConfig& config, const std::string& key,
                                        const std::string& value);
// Every setting's key, in the order of the settings file's documentation (for --help).
std::vector<std::string> SettingNames();
std::optional<std::string> LoadConfigFile(ServerConfig& config, const std::string& file);
std::optional<std::string> LoadConfigEnvironment(ServerConfig& config);

}  // namespace server
