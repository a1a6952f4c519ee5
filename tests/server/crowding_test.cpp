// One peer address, one account or one stalled reader cannot crowd everyone else out of a
// tanks-server node: real sockets from several loopback addresses (127.0.0.x, each standing
// for another peer) against a real process.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "server_process.h"

using namespace servertest;

namespace {

std::string From(int n) { return "127.0.0." + std::to_string(n); }

Reply Operator(int port, const std::string& method, const std::string& path, const std::string& body) {
  return Call(port, method, "/db" + path, body, "", {{"X-Operator-Key", "support-key-for-tests"}});
}

class CrowdingTest : public ::testing::Test {
 protected:
  ServerProcess Start(std::vector<std::pair<std::string, std::string>> extra) {
    extra.emplace_back("storage", "sqlite:" + dir_.path() + "/players.db");
    extra.emplace_back("sign_ins_per_minute", "100000");
    extra.emplace_back("operator_key", "support-key-for-tests");
    return ServerProcess(dir_.path(), extra);
  }
  TempDir dir_;
};

// Whether the server closed `fd` within `seconds`, reading (and dropping) what it sent.
bool ClosedWithin(int fd, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  char buf[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
  return false;
}

TEST_F(CrowdingTest, ConnectionsAndListenersAreBoundedPerAddressAndPerAccount) {
  ServerProcess server = Start({{"connections_per_address", "6"}, {"listeners_per_address", "4"},
                                {"account_max_listeners", "5"}, {"session_max_listeners", "16"}});
  const int port = server.port();

  // Six idle connections from one address hold its bound: a seventh is refused, another
  // address is served.
  std::vector<int> idle;
  for (int i = 0; i < 6; ++i) idle.push_back(ConnectFrom(From(2), port));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Reply crowded = CallFrom(From(2), port, "GET", "/health");
  EXPECT_EQ(crowded.status, 503) << crowded.body;
  EXPECT_NE(crowded.body.find("too many connections from this address"), std::string::npos);
  EXPECT_EQ(CallFrom(From(3), port, "GET", "/health").status, 200);
  for (int fd : idle) close(fd);

  // Listeners from one address, whatever their accounts, stop at its bound.
  std::vector<std::unique_ptr<EventReader>> held;
  std::vector<int> statuses;
  for (int i = 0; i < 5; ++i) {
    Account a = SignInLocalFrom(From(4), port);
    held.push_back(std::make_unique<EventReader>(port, "/listen" + BattlesPath(a.userId), a.session, "", From(4)));
    statuses.push_back(held.back()->status());
  }
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200, 200, 429}));

  // One account's sessions together, from any addresses, stop at the account's bound.
  Account owner = SignInLocal(port);
  statuses.clear();
  for (int i = 0; i < 6; ++i) {
    Account session = SignInLocalAgain(port, owner);
    held.push_back(std::make_unique<EventReader>(port, "/listen" + GoldPath(owner.userId), session.session,
                                                 "", From(10 + i)));
    statuses.push_back(held.back()->status());
  }
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200, 200, 200, 429}));

  // Places come back when listeners leave: the address may listen again.
  held.erase(held.begin());
  Account later = SignInLocalFrom(From(4), port);
  int status = 0;
  for (int i = 0; i < 300 && status != 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    status = EventReader(port, "/listen" + BattlesPath(later.userId), later.session, "", From(4)).status();
  }
  EXPECT_EQ(status, 200);
}

TEST_F(CrowdingTest, AFloodFromManyAddressesLeavesTheReserveToNewSessions) {
  ServerProcess server = Start({{"max_listeners", "40"}, {"listener_reserve", "10"},
                                {"listeners_per_address", "8"}, {"account_max_listeners", "8"},
                                {"session_max_listeners", "8"}});
  const int port = server.port();
  // Five addresses, each with two accounts, ask for eight listeners each: 40 for 40 places.
  // Four fill the node up to its reserve; in the reserve, the fifth gets what a newcomer
  // would (three) and the four get nothing more.
  std::vector<std::unique_ptr<EventReader>> flood;
  std::vector<int> accepted;
  for (int address = 20; address < 25; ++address) {
    accepted.push_back(0);
    for (int account = 0; account < 2; ++account) {
      Account a = SignInLocalFrom(From(address), port);
      for (int i = 0; i < 4; ++i) {
        flood.push_back(std::make_unique<EventReader>(port, "/listen" + BattlesPath(a.userId), a.session, "",
                                                      From(address)));
        accepted.back() += flood.back()->status() == 200;
      }
    }
  }
  EXPECT_EQ(accepted, (std::vector<int>{8, 8, 8, 6, 3}));
  Account late = SignInLocalFrom(From(23), port);
  EXPECT_EQ(EventReader(port, "/listen" + GoldPath(late.userId), late.session, "", From(23)).status(), 503);
  // A new player from a fresh address still follows its values.
  Account newcomer = SignInLocalFrom(From(50), port);
  EventReader gold(port, "/listen" + GoldPath(newcomer.userId), newcomer.session, "", From(50));
  EventReader battles(port, "/listen" + BattlesPath(newcomer.userId), newcomer.session, "", From(50));
  EXPECT_EQ(gold.status(), 200);
  EXPECT_EQ(battles.status(), 200);
  ASSERT_TRUE(battles.Next());
}

TEST_F(CrowdingTest, HalfSentRequestsAreClosedEarlyWhileTheNodeIsBusy) {
  ServerProcess server = Start({{"busy_connections", "10"}, {"busy_request_seconds", "1"},
                                {"connections_per_address", "100"}});
  const int port = server.port();
  // Twenty requests whose headers never end keep the node busy.
  std::vector<int> halfSent;
  for (int i = 0; i < 20; ++i) {
    int fd = ConnectFrom(From(40), port);
    ASSERT_GE(fd, 0);
    const char partial[] = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    ASSERT_GT(send(fd, partial, sizeof partial - 1, MSG_NOSIGNAL), 0);
    halfSent.push_back(fd);
  }
  EXPECT_EQ(CallFrom(From(41), port, "GET", "/health").status, 200);
  // Closed after the busy bound (1 s), long before the 30 s a quiet node allows, until the
  // node is no longer busy (fewer than ten connections).
  std::vector<bool> gone(halfSent.size(), false);
  int closed = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (closed < 11 && std::chrono::steady_clock::now() < deadline) {
    for (size_t i = 0; i < halfSent.size(); ++i)
      if (!gone[i] && ClosedWithin(halfSent[i], 0.01)) {
        gone[i] = true;
        ++closed;
      }
  }
  for (int fd : halfSent) close(fd);
  EXPECT_GE(closed, 11);
  EXPECT_EQ(CallFrom(From(41), port, "GET", "/health").status, 200);
}

TEST_F(CrowdingTest, AtItsConnectionBoundTheNodeMakesRoomByClosingTheLongestAwaiting) {
  ServerProcess server = Start({{"max_connections", "60"}, {"connections_per_address", "100"}});
  const int port = server.port();
  Account a = SignInLocal(port);
  EventReader listener(port, "/listen" + BattlesPath(a.userId), a.session, "", From(71));
  ASSERT_EQ(listener.status(), 200);
  ASSERT_TRUE(listener.Next());
  // Half-sent requests take every connection the node has left.
  std::vector<int> halfSent;
  for (int i = 0; i < 70; ++i) {
    int fd = ConnectFrom(From(70), port);
    const char partial[] = "GET /health HTTP/1.1\r\n";
    if (fd >= 0) send(fd, partial, sizeof partial - 1, MSG_NOSIGNAL);
    halfSent.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // older than a fresh request
  // Newcomers are served: the oldest half-sent requests make room, the listener stays.
  for (int i = 0; i < 5; ++i) {
    Reply r = CallFrom(From(72 + i), port, "GET", "/health");
    EXPECT_EQ(r.status, 200) << r.body;
  }
  ASSERT_EQ(Operator(port, "PUT", BattlesPath(a.userId), R"({"value":3})").status, 200);
  auto e = listener.Next();
  ASSERT_TRUE(e);
  EXPECT_EQ(nlohmann::json::parse(e->data)["value"], 3);
  for (int fd : halfSent)
    if (fd >= 0) close(fd);
}

TEST_F(CrowdingTest, ShortOfConnectionsAnAddressOpensOnlyABurstOfNewOnes) {
  ServerProcess server = Start({{"max_connections", "40"}, {"connections_per_address", "1000"}});
  const int port = server.port();
  // Listeners (which no shortage closes) keep the node within 32 of its bound.
  std::vector<std::unique_ptr<EventReader>> held;
  for (int i = 0; i < 2; ++i) {
    Account a = SignInLocal(port);
    for (int k = 0; k < 10; ++k)
      held.push_back(std::make_unique<EventReader>(port, "/listen" + BattlesPath(a.userId), a.session, "", From(80)));
  }
  // One address coming back again and again: past its burst (64) the node closes its new
  // connections unanswered instead of spending anything on them.
  int unanswered = 0;
  for (int i = 0; i < 120; ++i) unanswered += CallFrom(From(81), port, "GET", "/health", "", "", 2).status == 0;
  EXPECT_GE(unanswered, 30);
  // Another address is still served.
  EXPECT_EQ(CallFrom(From(82), port, "GET", "/health").status, 200);
}

TEST_F(CrowdingTest, AListenerThatStopsReadingIsClosedOnceItsShareOrTheNodesIsQueued) {
  struct Case {
    const char* what;
    std::string perListener, total;
  } cases[] = {
      {"its own share", "4096", "67108864"},
      {"the node's bound", "1048576", "2048"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerProcess server = Start({{"listener_max_queued_bytes", c.perListener}, {"max_queued_bytes", c.total}});
    const int port = server.port();
    Account a = SignInLocal(port);
    const std::string target = "/listen" + BattlesPath(a.userId);
    // The stalled peer reads its answer's head and then nothing, with a small receive buffer.
    int stalled = ConnectFrom(From(60), port);
    ASSERT_GE(stalled, 0);
    int small = 4096;
    setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + a.session + "\r\n\r\n";
    ASSERT_GT(send(stalled, req.data(), req.size(), MSG_NOSIGNAL), 0);
    EventReader reading(port, target, a.session, "", From(61));
    ASSERT_EQ(reading.status(), 200);
    ASSERT_TRUE(reading.Next());
    // Support writes the value 2,000 times; the reading listener keeps up with every change.
    std::thread writer([&] {
      for (int i = 0; i < 2000; ++i)
        if (Operator(port, "PUT", BattlesPath(a.userId), "{\"value\":" + std::to_string(i) + "}").status != 200) {
          ADD_FAILURE() << "write " << i << " refused";
          return;
        }
    });
    int last = -1;
    while (last != 1999) {
      auto e = reading.Next();
      if (!e) break;
      last = nlohmann::json::parse(e->data, nullptr, false).value("value", -1);
    }
    writer.join();
    EXPECT_EQ(last, 1999) << "the listener that reads was dropped";
    EXPECT_TRUE(ClosedWithin(stalled, 5)) << "the stalled listener is still held";
    close(stalled);
  }
}

}  // namespace
