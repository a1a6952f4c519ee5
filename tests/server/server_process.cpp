/*
 * Runs a real tanks-server as a child process and talks to it over loopback, so tests see what a
 * network peer would see. The ServerProcess constructor forks the server and blocks until a port
 * number appears in a file; that port is then passed to the call, sign-in and event helpers.
 * One-shot calls go through an HTTP library or through hand-written request text on a raw socket,
 * and both end in a Reply whose status 0 means no usable answer. EventReader keeps its socket open
 * and turns the chunked stream into events through two buffers.
 */
#include "server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace servertest {

TempDir::TempDir() {
  // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/tanks-server-test-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload reports failure without throwing a filesystem error, which would end
  // the program if it left a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ServerProcess::ServerProcess(const std::string& workDir,
                             std::vector<std::pair<std::string, std::string>> settings) {
  // The counter is shared by all instances in the test program, so a server restarted in the same
  // folder gets its own files: first port1 and server1.log, then port2 and server2.log.
  static int counter = 0;
  std::string portFile = workDir + "/port" + std::to_string(++counter);
  logFile_ = workDir + "/server" + std::to_string(counter) + ".log";
  // A file left by an earlier test program could hold an old port, which the wait loop below would
  // take for the new server's.
  std::filesystem::remove(portFile);
  // Port 0 lets the system choose a free port, so servers can run side by side; the port file is
  // how the choice gets back here.
  std::vector<std::string> args = {TANKS_SERVER_BIN, "--port", "0", "--port-file", portFile,
                                   "--keep-alive-seconds", "1"};
  for (auto& [k, v] : settings) {
    args.push_back("--" + k);
    args.push_back(v);
  }
  pid_ = fork();
  if (pid_ == 0) {
    int log = open(logFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(log, 1);
    dup2(log, 2);
    // These pointers refer to the strings in args, which must stay alive and unchanged until
    // execv. The list must end in a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv failed. _exit skips the exit handlers and stream flushing inherited
    // from the test program, and the parent's waitpid below notices the exit.
    _exit(127);
  }
  // At most 1000 rounds of 10 ms, about 10 s in all.
  for (int i = 0; i < 1000 && port_ == 0; ++i) {
    std::ifstream in(portFile);
    // A missing or still empty file fails the read, and the zero keeps the loop polling.
    if (!(in >> port_)) port_ = 0;
    if (port_ == 0) {
      int status = 0;
      // WNOHANG returns at once while the server runs. A match means it has exited and is now
      // reaped, so the wait ends early with its log in the error.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("tanks-server exited at start: " + Log());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (port_ == 0) throw std::runtime_error("tanks-server did not start: " + Log());
}

ServerProcess::~ServerProcess() { Stop(); }

// SIGKILL cannot be caught, so the server runs no shutdown code. The blocking waitpid reaps it, so
// the process is gone before a test starts another one on the same data.
void ServerProcess::Kill9() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// Does nothing once the process is reaped, so a test may call it before the destructor does.
void ServerProcess::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // A server that does not stop within 10 s is a fault of its own; the test goes on.
  for (int i = 0; i < 1000; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Records a failure without throwing, because this also runs from the destructor.
  ADD_FAILURE() << "tanks-server did not stop on SIGTERM";
  Kill9();
}

std::string ServerProcess::Log() const {
  std::ifstream in(logFile_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Opens a new client for each call. A transport failure gives status 0 with the error's text as
// the body. Any method other than PUT, POST or DELETE is sent as GET, and the body is used only by
// PUT and POST.
Reply Call(int port, const std::string& method, const std::string& target,
           const std::string& body, const std::string& session,
           std::vector<std::pair<std::string, std::string>> headers) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(10);
  httplib::Headers h;
  if (!session.empty()) h.emplace("Authorization", "Bearer " + session);
  for (auto& [k, v] : headers) h.emplace(k, v);
  auto send = [&]() -> httplib::Result {
    if (method == "PUT") return client.Put(target, h, body, "application/json");
    if (method == "POST") return client.Post(target, h, body, "application/json");
    if (method == "DELETE") return client.Delete(target, h);
    return client.Get(target, h);
  };
  httplib::Result r = send();
  if (!r) return {0, httplib::to_string(r.error())};
  return {r->status, r->body};
}

namespace {

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// send may take only part of the text, so the loop continues from the count so far. MSG_NOSIGNAL
// turns a write to a closed connection into an error return; otherwise SIGPIPE would end the test
// program.
bool SendAll(int fd, const std::string& s) {
  size_t sent = 0;
  while (sent < s.size()) {
    ssize_t n = send(fd, s.data() + sent, s.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// The raw socket calls' one-shot request: the same bytes whatever the path looks like.
std::string RequestText(const std::string& method, const std::string& target, const std::string& body,
                        const std::string& session,
                        const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  // "Connection: close" asks the server to hang up after its answer, which is how the read loops
  // of CallFrom and RawCall find the end.
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!session.empty()) req += "Authorization: Bearer " + session + "\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return req;
}

// The status and body of everything a raw socket call read (status 0 for no status line).
Reply ParseReply(const std::string& all) {
  Reply r;
  // In "HTTP/1.1 200 OK" the code starts at offset 9 and ends at 12, so shorter text has no full
  // code. The body is kept as received, with any chunk framing still in it.
  if (all.size() > 12) r.status = std::atoi(all.c_str() + 9);
  size_t end = all.find("\r\n\r\n");
  if (end != std::string::npos) r.body = all.substr(end + 4);
  return r;
}

}  // namespace

int ConnectFrom(const std::string& source, int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in s{};
  s.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &s.sin_addr);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in s stays 0, so the system picks one. Binding before connect is what fixes the
  // address the server sees as its peer.
  if (bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

Reply CallFrom(const std::string& source, int port, const std::string& method,
               const std::string& target, const std::string& body, const std::string& session,
               double seconds, const std::vector<std::pair<std::string, std::string>>& headers) {
  int fd = ConnectFrom(source, port);
  if (fd < 0) return {0, "connect failed"};
  SendAll(fd, RequestText(method, target, body, session, headers));
  std::string all;
  char buf[4096];
  // One deadline covers the whole answer: each round polls only for the time left, so a slow
  // trickle of bytes cannot extend it. Whatever arrived by then is still parsed.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (true) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now()).count());
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return ParseReply(all);
}

// Has no time limit of its own; it reads until the server closes the connection or an error
// occurs.
Reply RawCall(int port, const std::string& method, const std::string& target,
              const std::string& body, const std::string& session) {
  int fd = Connect(port);
  if (fd < 0) return {0, "connect failed"};
  SendAll(fd, RequestText(method, target, body, session));
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) all.append(buf, static_cast<size_t>(n));
  close(fd);
  return ParseReply(all);
}

// These are database paths without the route prefix; a request target puts /db or /listen in
// front, as in /db/players/u1/wallets/gold/amount.
std::string GoldPath(const std::string& u) { return "/players/" + u + "/wallets/gold/amount"; }
std::string BattlesPath(const std::string& u) { return "/players/" + u + "/battle/amount"; }
std::string TimestampPath(const std::string& u) { return "/players/" + u + "/battle/timestamp"; }

Account SignInLocal(int port) {
  Reply r = Call(port, "POST", "/auth/local", "{}");
  // With exceptions off, bad JSON gives a discarded value that is not an object, so the error
  // below can show the raw body.
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (r.status != 200 || !j.is_object()) throw std::runtime_error("local sign-in: " + r.body);
  return {j["userId"], j["session"], j["accountKey"]};
}

Account SignInLocalFrom(const std::string& source, int port) {
  Reply r = CallFrom(source, port, "POST", "/auth/local", "{}");
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (r.status != 200 || !j.is_object()) throw std::runtime_error("local sign-in: " + r.body);
  return {j["userId"], j["session"], j["accountKey"]};
}

Account SignInLocalAgain(int port, const Account& a) {
  nlohmann::json body = {{"userId", a.userId}, {"accountKey", a.accountKey}};
  Reply r = Call(port, "POST", "/auth/local", body.dump());
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (r.status != 200 || !j.is_object()) throw std::runtime_error("local sign-in: " + r.body);
  // The key is carried over from the account passed in; only the user id and session come from the
  // answer.
  return {j["userId"], j["session"], a.accountKey};
}

EventReader::EventReader(int port, const std::string& target, const std::string& session,
                         const std::string& lastEventId, const std::string& source) {
  fd_ = ConnectFrom(source, port);
  if (fd_ < 0) return;
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n";
  if (!session.empty()) req += "Authorization: Bearer " + session + "\r\n";
  if (!lastEventId.empty()) req += "Last-Event-ID: " + lastEventId + "\r\n";
  SendAll(fd_, req + "\r\n");
  // Each Fill may wait 10 s. On failure status_ stays 0, which tells the test that no full header
  // arrived.
  while (raw_.find("\r\n\r\n") == std::string::npos)
    if (!Fill(10)) return;
  status_ = std::atoi(raw_.c_str() + 9);
  // Only the header is dropped; stream bytes that came in the same read stay for Next.
  raw_.erase(0, raw_.find("\r\n\r\n") + 4);
}

EventReader::~EventReader() { Close(); }

void EventReader::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// False covers a timeout, an end of stream, an error and a closed reader alike.
bool EventReader::Fill(double seconds) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return false;
  char buf[4096];
  ssize_t n = recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  raw_.append(buf, static_cast<size_t>(n));
  return true;
}

std::optional<Event> EventReader::Next(double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (true) {
    // Move whole chunks into the event text.
    while (true) {
      size_t eol = raw_.find("\r\n");
      if (eol == std::string::npos) break;
      // The chunk size is hexadecimal and strtoul stops at the line end. For "5\r\nhello\r\n", eol
      // is 1 and the chunk needs 1+2+5+2 = 10 bytes; with fewer, it waits in raw_ for the next
      // Fill.
      size_t size = std::strtoul(raw_.c_str(), nullptr, 16);
      if (raw_.size() < eol + 2 + size + 2) break;
      events_ += raw_.substr(eol + 2, size);
      raw_.erase(0, eol + 2 + size + 2);
    }
    size_t end;
    // Events end at a blank line and need not match chunks: one may span several chunks, or
    // several may share one. Later events stay in events_ for the next call.
    while ((end = events_.find("\n\n")) != std::string::npos) {
      std::string block = events_.substr(0, end);
      events_.erase(0, end + 2);
      Event e;
      std::istringstream lines(block);
      std::string line;
      bool any = false;
      while (std::getline(lines, line)) {
        if (line.rfind("id: ", 0) == 0) e.id = std::atoll(line.c_str() + 4);
        if (line.rfind("data: ", 0) == 0) {
          e.data = line.substr(6);
          any = true;
        }
      }
      if (any) return e;  // keep-alive comments carry no data
    }
    // Checked only after the buffers are used up, so events already received are returned even
    // with a wait of 0 or after Close.
    double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !Fill(left)) return std::nullopt;
  }
}

}  // namespace servertest
