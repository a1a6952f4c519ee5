// Test helpers: a real tanks-server process on 127.0.0.1, plain HTTP calls to it, and a
// server-sent event reader on a raw socket, so tests can drop and resume connections.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "platform/engine/main_thread_queue.h"

namespace servertest {

// Drains the queue, as the frame loop does, until `done` holds (at most 10 s).
template <typename F>
bool PumpUntil(platform::MainThreadQueue& queue, F done) {
  for (int i = 0; i < 1000; ++i) {
    queue.Drain();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A temporary folder removed with its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class ServerProcess {
 public:
  // Starts tanks-server with "--key value" settings; waits until it listens.
  ServerProcess(const std::string& workDir, std::vector<std::pair<std::string, std::string>> settings);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  int port() const { return port_; }
  bool running() const { return pid_ > 0; }
  void Kill9();
  void Stop();
  std::string Log() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string logFile_;
};

struct Reply {
  int status = 0;
  std::string body;
};

Reply Call(int port, const std::string& method, const std::string& target,
           const std::string& body = "", const std::string& session = "",
           std::vector<std::pair<std::string, std::string>> headers = {});
// The same request sent byte for byte (no client-side path clean-up).
Reply RawCall(int port, const std::string& method, const std::string& target,
              const std::string& body, const std::string& session);
// A request from the loopback address `source` (127.0.0.x: each stands for another peer);
// status 0 when no answer came within `seconds`.
Reply CallFrom(const std::string& source, int port, const std::string& method,
               const std::string& target, const std::string& body = "",
               const std::string& session = "", double seconds = 10,
               const std::vector<std::pair<std::string, std::string>>& headers = {});
// A connected socket from `source` to the server (-1 on failure); the caller closes it.
int ConnectFrom(const std::string& source, int port);

struct Account {
  std::string userId, session, accountKey;
};
Account SignInLocal(int port);
Account SignInLocalAgain(int port, const Account& account);
// A new local account signed in from the loopback address `source`.
Account SignInLocalFrom(const std::string& source, int port);
std::string GoldPath(const std::string& userId);
std::string BattlesPath(const std::string& userId);
std::string TimestampPath(const std::string& userId);

struct Event {
  long long id = -1;
  std::string data;
};

class EventReader {
 public:
  // From the loopback address `source` (127.0.0.x stands for another peer).
  EventReader(int port, const std::string& target, const std::string& session,
              const std::string& lastEventId = "", const std::string& source = "127.0.0.1");
  ~EventReader();
  int status() const { return status_; }
  // The next event, waiting at most `seconds`; nothing if none came.
  std::optional<Event> Next(double seconds = 10);
  void Close();

 private:
  bool Fill(double seconds);
  int fd_ = -1;
  int status_ = 0;
  std::string raw_;     // bytes as received, still chunk-framed
  std::string events_;  // de-chunked event text
};

}  // namespace servertest
