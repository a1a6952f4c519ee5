// The transport over real ENet sockets on 127.0.0.1, and the in-memory local connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <enet/enet.h>

#include "platform/log.h"
#include "platform/networking.h"
#include "platform/networking/transport_detail.h"

namespace platform {
namespace {

using Bytes = std::vector<uint8_t>;

// Both config helpers bind to this address, so ConnectionKinds can predict the text the host
// reports for a peer: this literal, a colon and the client's own local port.
constexpr const char* kLoopback = "127.0.0.1";

// Everything one end saw, in order.
struct Recorder {
  struct Packet {
    ConnectionId id;
    NetChannel channel;
    Bytes bytes;
  };
  std::vector<ConnectionId> connects;
  std::vector<std::pair<ConnectionId, DisconnectReason>> disconnects;
  std::vector<DisconnectReason> failures;
  std::vector<Packet> packets;

  // The callbacks capture this Recorder by pointer, so it must neither move nor be destroyed while
  // the server or client that was given them can still call them. Each callback appends to a
  // vector, so a test reads both the order and the count of the events and notices a duplicate.
  NetEvents Events() {
    NetEvents events;
    events.onConnect = [this](ConnectionId id) { connects.push_back(id); };
    events.onDisconnect = [this](ConnectionId id, DisconnectReason reason) { disconnects.push_back({id, reason}); };
    events.onConnectFailed = [this](DisconnectReason reason) { failures.push_back(reason); };
    // A span owns nothing, so the bytes are copied into the recorded packet. Tests look at them
    // long after the callback has returned.
    events.onReceive = [this](ConnectionId id, NetChannel channel, std::span<const uint8_t> bytes) {
      packets.push_back({id, channel, Bytes(bytes.begin(), bytes.end())});
    };
    return events;
  }
};

NetServerConfig ServerConfig() {
  NetServerConfig config;
  config.bindAddress = kLoopback;
  // Port 0 lets the system pick a free port, so several servers can run at once without clashing.
  // Tests read the real port back with port().
  config.port = 0;
  // Two seconds stays under the four seconds PumpUntil allows, so a timeout can still show up
  // within one pump.
  config.timeoutMs = 2000;
  return config;
}

NetClientConfig ClientConfig() {
  NetClientConfig config;
  config.bindAddress = kLoopback;
  config.connectTimeoutMs = 2000;
  config.timeoutMs = 2000;
  return config;
}

// Services `services` until `done()` holds, at most 4 s and 4000 rounds. Returns done().
bool PumpUntil(const std::vector<std::function<void()>>& services, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  for (int round = 0; round < 4000; ++round) {
    // All services run once before the condition is looked at, so a callback fired in this round
    // counts in this round. The order of the vector is the order of service, which the tests with
    // several peers rely on for nothing but completeness.
    for (const auto& service : services) service();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

enum class Kind { Socket, Local, WebSocket };

// A host and one client, connected through a socket or through memory.
struct Pair {
  // The configs come in by value, so the fields that depend on the kind can be overwritten without
  // touching the caller's copy. Callbacks are installed before Start() and the connect call, so no
  // early event is missed. The constructor merely begins the attempt; the handshake completes in
  // Connect(), which pumps both ends.
  explicit Pair(Kind how, NetServerConfig serverConfig = ServerConfig(), NetClientConfig clientConfig = ClientConfig())
      : kind(how) {
    // A local pair needs no listening socket, because ConnectLocal() is handed the server object
    // itself.
    serverConfig.listen = kind != Kind::Local;
    // As with the ENet port, 0 asks for a free port, read back through webSocketPort(). The ENet
    // port stays open beside it, and the admission test connects to both.
    if (kind == Kind::WebSocket) serverConfig.webSocketPort = 0;
    clientConfig.webSocket = kind == Kind::WebSocket;
    server.SetEvents(serverSide.Events());
    client.SetEvents(clientSide.Events());
    client.SetConfig(clientConfig);
    started = server.Start(serverConfig);
    // A host that failed to start has no port to connect to. `started` stays false and makes
    // Connect() return false at once instead of pumping for four seconds.
    if (!started) return;
    switch (kind) {
      case Kind::Socket: started = client.Connect(kLoopback, server.port()); break;
      case Kind::WebSocket: started = client.Connect(kLoopback, server.webSocketPort()); break;
      case Kind::Local: started = client.ConnectLocal(server); break;
    }
  }
  // The lambdas hold a pointer to this Pair, so the returned list must not outlive it.
  std::vector<std::function<void()>> Both() {
    return {[this] { server.Service(); }, [this] { client.Service(); }};
  }
  // Waits until each end has reported the connection. After a true result
  // serverSide.connects.at(0) is valid, which the tests use to get the connection's id.
  bool Connect() {
    return started && PumpUntil(Both(), [this] { return !serverSide.connects.empty() && !clientSide.connects.empty(); });
  }
  Kind kind;
  NetServer server;
  NetClient client;
  Recorder serverSide;
  Recorder clientSide;
  bool started = false;
};

// The fixture is empty: it exists to carry the Kind parameter, so that one test body runs against
// each transport.
class ConnectionKinds : public ::testing::TestWithParam<Kind> {};

// Checks identity first, then queues 100 reliable messages and one unreliable message in each
// direction, pumps until they arrive, and finally compares the traffic counters of the two ends
// with the payload it summed itself. What differs between transports is confined to the branches
// on GetParam().
TEST_P(ConnectionKinds, ExchangesBothChannelsBothWaysInOrder) {
  Pair p(GetParam());
  ASSERT_TRUE(p.Connect());
  const ConnectionId id = p.serverSide.connects.at(0);
  // Both ends must name the connection by the same id; the vector comparison also proves that the
  // client heard of it once.
  EXPECT_EQ(p.clientSide.connects, std::vector<ConnectionId>{id});
  EXPECT_EQ(p.client.connectionId(), id);
  EXPECT_EQ(p.client.state(), NetClient::State::Connected);
  EXPECT_TRUE(p.server.IsOpen(id));
  EXPECT_EQ(std::vector<ConnectionId>(p.server.connections().begin(), p.server.connections().end()),
            std::vector<ConnectionId>{id});
  // An in-memory connection has a fixed id and no network address, whereas the other two kinds
  // must get a different id and a real address.
  if (GetParam() == Kind::Local) {
    EXPECT_EQ(id, kLocalConnection);
    EXPECT_FALSE(p.server.peerAddress(id).has_value());
    EXPECT_TRUE(p.client.local());
  } else {
    EXPECT_NE(id, kLocalConnection);
    // Where this peer can be found, for host migration.
    const std::optional<NetAddress> address = p.server.peerAddress(id);
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(address->ToString(), "127.0.0.1:" + std::to_string(p.client.localPort()));
    // The client must remember the port it dialled, and the host has a separate one for each
    // transport.
    EXPECT_EQ(p.client.hostAddress()->port,
              GetParam() == Kind::WebSocket ? p.server.webSocketPort() : p.server.port());
    EXPECT_EQ(p.server.link(id), GetParam() == Kind::WebSocket ? NetLink::WebSocket : NetLink::Enet);
  }

  constexpr int kReliable = 100;
  uint64_t clientPayload = 0;
  uint64_t serverPayload = 0;
  for (int i = 0; i < kReliable; ++i) {
    const Bytes up = Text("up-" + std::to_string(i));
    const Bytes down = Text("down-" + std::to_string(i));
    ASSERT_TRUE(p.client.Send(NetChannel::Reliable, up));
    ASSERT_TRUE(p.server.Send(id, NetChannel::Reliable, down));
    clientPayload += up.size();
    serverPayload += down.size();
  }
  ASSERT_TRUE(p.client.Send(NetChannel::Unreliable, Text("pose-up")));
  ASSERT_TRUE(p.server.Send(id, NetChannel::Unreliable, Text("pose-down")));
  // 7 and 9 are the lengths of "pose-up" and "pose-down". The client total is 10 messages of 4
  // bytes, 90 of 5 and these 7, so 497; the host total is 10 of 6, 90 of 7 and these 9, so 699.
  clientPayload += 7;
  serverPayload += 9;
  // Nothing is delivered inside Send(): only Service() delivers.
  EXPECT_TRUE(p.serverSide.packets.empty());
  EXPECT_TRUE(p.clientSide.packets.empty());

  // Each side expects 101 packets: the 100 reliable ones and the single unreliable one. The test
  // counts on the latter arriving too, which loopback makes a fair demand.
  ASSERT_TRUE(PumpUntil(p.Both(), [&] {
    return p.serverSide.packets.size() >= kReliable + 1 && p.clientSide.packets.size() >= kReliable + 1;
  }));
  for (Recorder* side : {&p.serverSide, &p.clientSide}) {
    const std::string prefix = side == &p.serverSide ? "up-" : "down-";
    int next = 0;
    int unreliable = 0;
    // The unreliable message may turn up anywhere among the others, so it is counted apart. Just
    // the reliable ones must follow the running number, where a gap, a swap or a repeat breaks the
    // text comparison.
    for (const Recorder::Packet& packet : side->packets) {
      EXPECT_EQ(packet.id, id);
      if (packet.channel == NetChannel::Reliable) {
        EXPECT_EQ(packet.bytes, Text(prefix + std::to_string(next))) << "reliable messages arrive in order";
        ++next;
      } else {
        EXPECT_EQ(packet.bytes, Text(side == &p.serverSide ? "pose-up" : "pose-down"));
        ++unreliable;
      }
    }
    EXPECT_EQ(next, kReliable);
    EXPECT_EQ(unreliable, 1);
  }

  const NetTraffic up = p.client.traffic();
  // The host keeps traffic per connection, so it is asked by id, while the client has a single
  // connection to report on.
  const NetTraffic atHost = p.server.traffic(id);
  EXPECT_EQ(up.messagesSent, kReliable + 1u);
  EXPECT_EQ(up.payloadBytesSent, clientPayload);
  EXPECT_EQ(atHost.payloadBytesReceived, clientPayload);
  EXPECT_EQ(atHost.payloadBytesSent, serverPayload);
  EXPECT_EQ(up.payloadBytesReceived, serverPayload);
  if (GetParam() == Kind::Socket) {
    // The estimate the client made for what it sent is what the host estimates it received.
    EXPECT_EQ(up.wireBytesSent, atHost.wireBytesReceived);
    // 28 bytes are the IPv4 header (20) plus the UDP header (8). With 101 messages and 497 payload
    // bytes the estimate must exceed 497 + 28 * 101 = 3325, which leaves room for ENet's own
    // headers on top.
    EXPECT_GT(up.wireBytesSent, up.payloadBytesSent + 28 * up.messagesSent);
    EXPECT_GT(p.server.hostTraffic().wireBytesReceived(), clientPayload);
  } else if (GetParam() == Kind::WebSocket) {
    // The kernel's counts: every byte sent plus a TCP/IP header per segment.
    EXPECT_GT(up.wireBytesSent, up.payloadBytesSent + 52);
    EXPECT_GT(atHost.wireBytesReceived, clientPayload + 52);
    EXPECT_GT(atHost.wireBytesSent, serverPayload + 52);
    EXPECT_EQ(p.server.hostTraffic().datagramsReceived, 0u) << "nothing of it went through ENet";
  } else {
    // Messages passed through memory still count as messages and payload, but nothing goes on a
    // wire.
    EXPECT_EQ(up.wireBytesSent, 0u);
  }
}

// gtest builds the test name from this text, so each kind needs its own, made of letters, digits
// or underscores. The return after the switch covers values outside the enumerators and is not a
// usable name.
std::string KindName(const ::testing::TestParamInfo<Kind>& param) {
  switch (param.param) {
    case Kind::Socket: return "Socket";
    case Kind::Local: return "Local";
    case Kind::WebSocket: return "WebSocket";
  }
  return "?";
}

INSTANTIATE_TEST_SUITE_P(Transport, ConnectionKinds, ::testing::Values(Kind::Socket, Kind::Local, Kind::WebSocket),
                         KindName);

// Works for any case struct with a `name` field. The names become part of the test names, so
// within one table they must be unique and free of spaces and punctuation.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

// The ways a link can end in this test. In the first three a side acts on purpose; in the last the
// host is simply no longer serviced.
enum class Action { ClientLeaves, HostKicks, HostStops, HostGoesSilent };

struct ReasonCase {
  const char* name;
  Kind kind;
  Action action;
  DisconnectReason clientSees;
  // It is also empty for HostGoesSilent: the host's Service() is not called after the connect
  // there, so no callback could fire on it.
  std::optional<DisconnectReason> hostSees;  // empty: no callback on the host (Stop)
};

// gtest finds this overload by argument lookup and prints the case by name; without it the failure
// message would show the struct as raw bytes.
void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

class DisconnectReasons : public ::testing::TestWithParam<ReasonCase> {};

// Connects, ends the link in the way the case names, and pumps until each end that should hear of
// it has. Comparing whole vectors afterwards checks id, reason and count in one go.
TEST_P(DisconnectReasons, BothEndsHearWhyExactlyOnce) {
  const ReasonCase& c = GetParam();
  NetClientConfig clientConfig = ClientConfig();
  // Just this case waits for a timeout to run out, so it is cut to 300 ms to keep the test quick.
  if (c.action == Action::HostGoesSilent) clientConfig.timeoutMs = 300;
  Pair p(c.kind, ServerConfig(), clientConfig);
  ASSERT_TRUE(p.Connect());
  const ConnectionId id = p.serverSide.connects.at(0);

  std::vector<std::function<void()>> services = p.Both();
  // Nothing is serviced between the action and the checks that follow, so those checks see the
  // effect of the request alone.
  switch (c.action) {
    case Action::ClientLeaves: p.client.Disconnect(); break;
    case Action::HostKicks: p.server.Disconnect(id); break;
    case Action::HostStops: p.server.Stop(); break;
    case Action::HostGoesSilent: services = {[&] { p.client.Service(); }}; break;  // the host stops answering
  }
  // The side that closed sends nothing more, and the request itself reports nothing yet:
  // callbacks only ever come from Service().
  if (c.action == Action::ClientLeaves) {
    // The refusal must come at once, before any Service() call has carried the goodbye to the
    // host.
    EXPECT_FALSE(p.client.Send(NetChannel::Reliable, Text("late")));
  }
  if (c.action == Action::HostKicks) {
    EXPECT_FALSE(p.server.Send(id, NetChannel::Reliable, Text("late")));
  }
  EXPECT_TRUE(p.clientSide.disconnects.empty());
  EXPECT_TRUE(p.serverSide.disconnects.empty());
  ASSERT_TRUE(PumpUntil(services, [&] {
    // The host is waited for only when the case expects it to report; otherwise the pump would run
    // into its deadline.
    return !p.clientSide.disconnects.empty() && (!c.hostSees || !p.serverSide.disconnects.empty());
  }));
  // A little longer, to catch a duplicate report.
  for (int i = 0; i < 20; ++i) {
    for (const auto& service : services) service();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::vector<std::pair<ConnectionId, DisconnectReason>> client = {{id, c.clientSees}};
  EXPECT_EQ(p.clientSide.disconnects, client);
  if (c.hostSees) {
    const std::vector<std::pair<ConnectionId, DisconnectReason>> host = {{id, *c.hostSees}};
    EXPECT_EQ(p.serverSide.disconnects, host);
    EXPECT_FALSE(p.server.IsOpen(id));
  } else {
    EXPECT_TRUE(p.serverSide.disconnects.empty());
  }
  // An established link that ends goes back to Idle and is reported through onDisconnect.
  // onConnectFailed is kept for attempts that never connected, so it must stay quiet.
  EXPECT_EQ(p.client.state(), NetClient::State::Idle);
  EXPECT_TRUE(p.clientSide.failures.empty());
}

// A leave and a kick give both ends the same reason, while a stop and a silence have a reason for
// the client alone. The local kind has no silent row; the two socket kinds have all four actions.
INSTANTIATE_TEST_SUITE_P(
    Transport, DisconnectReasons,
    ::testing::Values(
        ReasonCase{"SocketClientLeaves", Kind::Socket, Action::ClientLeaves, DisconnectReason::Normal,
                   DisconnectReason::Normal},
        ReasonCase{"SocketHostKicks", Kind::Socket, Action::HostKicks, DisconnectReason::Kicked,
                   DisconnectReason::Kicked},
        ReasonCase{"SocketHostStops", Kind::Socket, Action::HostStops, DisconnectReason::Normal, std::nullopt},
        ReasonCase{"SocketHostGoesSilent", Kind::Socket, Action::HostGoesSilent, DisconnectReason::Timeout,
                   std::nullopt},
        ReasonCase{"LocalClientLeaves", Kind::Local, Action::ClientLeaves, DisconnectReason::Normal,
                   DisconnectReason::Normal},
        ReasonCase{"LocalHostKicks", Kind::Local, Action::HostKicks, DisconnectReason::Kicked,
                   DisconnectReason::Kicked},
        ReasonCase{"LocalHostStops", Kind::Local, Action::HostStops, DisconnectReason::Normal, std::nullopt},
        ReasonCase{"WebSocketClientLeaves", Kind::WebSocket, Action::ClientLeaves, DisconnectReason::Normal,
                   DisconnectReason::Normal},
        ReasonCase{"WebSocketHostKicks", Kind::WebSocket, Action::HostKicks, DisconnectReason::Kicked,
                   DisconnectReason::Kicked},
        ReasonCase{"WebSocketHostStops", Kind::WebSocket, Action::HostStops, DisconnectReason::Normal, std::nullopt},
        ReasonCase{"WebSocketHostGoesSilent", Kind::WebSocket, Action::HostGoesSilent, DisconnectReason::Timeout,
                   std::nullopt}),
    CaseName<ReasonCase>);

// A client that hears nothing from its host for its silence treats the link as broken long
// before ENet's own timeout, and leaves without a goodbye, so that the host too sees a broken
// link (Timeout) rather than a leave. A stall of the client's own process is no silence.
TEST(Transport, SilenceEndsTheLinkAsBrokenButTheClientsOwnStallDoesNot) {
  NetServerConfig serverConfig = ServerConfig();
  // The host's own timeout is short so that the second half of the test can see it expire well
  // within one pump.
  serverConfig.timeoutMs = 300;
  NetClientConfig clientConfig = ClientConfig();
  clientConfig.timeoutMs = 600000;  // ENet alone would wait ten minutes
  // 200 ms is far below the 700 ms stall further down, so the stall spans three and a half
  // silences. A client that compared nothing but the time since the last packet would drop the
  // link there.
  clientConfig.silenceMs = 200;

  Pair stalled(Kind::Socket, serverConfig, clientConfig);
  ASSERT_TRUE(stalled.Connect());
  // The whole process stops (nothing serviced) for several silences, then the client runs
  // first: the host had no chance to send meanwhile, yet the link is fine.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  for (int round = 0; round < 20; ++round) {
    // The client goes first on purpose: it wakes after the long gap before the host has had a turn
    // to send anything.
    stalled.client.Service();
    stalled.server.Service();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(stalled.clientSide.disconnects.empty());
  EXPECT_EQ(stalled.client.state(), NetClient::State::Connected);

  // A fresh pair for the opposite case. Here the client keeps running while the host is not
  // serviced, so the silence is real.
  Pair p(Kind::Socket, serverConfig, clientConfig);
  ASSERT_TRUE(p.Connect());
  const ConnectionId id = p.serverSide.connects.at(0);
  ASSERT_TRUE(PumpUntil({[&] { p.client.Service(); }}, [&] { return !p.clientSide.disconnects.empty(); }))
      << "the host stopped answering";
  EXPECT_EQ(p.clientSide.disconnects, (std::vector<std::pair<ConnectionId, DisconnectReason>>{
                                          {id, DisconnectReason::Timeout}}));
  EXPECT_EQ(p.client.state(), NetClient::State::Idle);
  // Now the host alone is serviced. Had the client said goodbye, the host would report Normal as
  // it does for a leaving client, so Timeout shows that none arrived.
  ASSERT_TRUE(PumpUntil({[&] { p.server.Service(); }}, [&] { return !p.serverSide.disconnects.empty(); }));
  EXPECT_EQ(p.serverSide.disconnects, (std::vector<std::pair<ConnectionId, DisconnectReason>>{
                                          {id, DisconnectReason::Timeout}}))
      << "no goodbye reached the host";
}

// The same NetClient object connects to A, leaves and connects to B with no pump in between. The
// goodbye to A and the handshake with B therefore overlap.
TEST(Transport, ClientMovesToAnotherHostWithoutRestarting) {
  Recorder sideA, sideB, clientSide;
  NetServer a, b;
  a.SetEvents(sideA.Events());
  b.SetEvents(sideB.Events());
  ASSERT_TRUE(a.Start(ServerConfig()));
  ASSERT_TRUE(b.Start(ServerConfig()));
  NetClient client;
  client.SetConfig(ClientConfig());
  client.SetEvents(clientSide.Events());
  const std::vector<std::function<void()>> all = {[&] { a.Service(); }, [&] { b.Service(); },
                                                  [&] { client.Service(); }};
  ASSERT_TRUE(client.Connect(kLoopback, a.port()));
  ASSERT_TRUE(PumpUntil(all, [&] { return clientSide.connects.size() == 1; }));
  // The id is saved now because the client's one disconnect report must later carry the id it had
  // on A, not anything from B.
  const ConnectionId onA = clientSide.connects[0];

  client.Disconnect();
  ASSERT_TRUE(client.Connect(kLoopback, b.port()));  // at once, while A is still being told
  // Waits for both halves of the move: B has accepted the client and A has heard the goodbye.
  // Either may finish first.
  ASSERT_TRUE(PumpUntil(all, [&] { return clientSide.connects.size() == 2 && sideA.disconnects.size() == 1; }));
  EXPECT_EQ(clientSide.disconnects, (std::vector<std::pair<ConnectionId, DisconnectReason>>{
                                        {onA, DisconnectReason::Normal}}));
  EXPECT_EQ(sideA.disconnects[0].second, DisconnectReason::Normal);
  EXPECT_EQ(client.hostAddress()->port, b.port());

  ASSERT_TRUE(client.Send(NetChannel::Reliable, Text("hello B")));
  ASSERT_TRUE(PumpUntil(all, [&] { return !sideB.packets.empty(); }));
  EXPECT_EQ(sideB.packets[0].bytes, Text("hello B"));
  // The message must have gone to the new host alone, even though A is still running and serviced.
  EXPECT_TRUE(sideA.packets.empty());
}

TEST(Transport, ConnectionLimitRefusesAnExtraClientUntilASlotFrees) {
  NetServerConfig config = ServerConfig();
  // One slot is the smallest limit that lets a second client be refused.
  config.maxConnections = 1;
  Recorder host, first, second;
  NetServer server;
  server.SetEvents(host.Events());
  ASSERT_TRUE(server.Start(config));
  NetClient a, b;
  a.SetConfig(ClientConfig());
  b.SetConfig(ClientConfig());
  a.SetEvents(first.Events());
  b.SetEvents(second.Events());
  const std::vector<std::function<void()>> all = {[&] { server.Service(); }, [&] { a.Service(); },
                                                  [&] { b.Service(); }};
  // Created before the connects so that the refusal line, logged while pumping, is captured.
  LogCapture log;
  ASSERT_TRUE(a.Connect(kLoopback, server.port()));
  ASSERT_TRUE(PumpUntil(all, [&] { return first.connects.size() == 1; }));
  server.MarkJoined(host.connects.at(0));  // a connection that joined keeps its slot
  ASSERT_TRUE(b.Connect(kLoopback, server.port()));
  // A refusal ends an attempt that never became a connection, so it comes through onConnectFailed.
  // Neither end may report a connect for it.
  ASSERT_TRUE(PumpUntil(all, [&] { return !second.failures.empty(); }));
  EXPECT_EQ(second.failures, std::vector<DisconnectReason>{DisconnectReason::ServerFull});
  EXPECT_TRUE(second.connects.empty());
  EXPECT_EQ(host.connects.size(), 1u);
  EXPECT_TRUE(log.Contains("server full"));

  a.Disconnect();
  // The slot is not free until the host has processed the goodbye. Connecting b before this wait
  // could meet the limit again.
  ASSERT_TRUE(PumpUntil(all, [&] { return host.disconnects.size() == 1; }));
  // The refused client is used again as it is: a failed attempt must not leave it unable to
  // connect.
  ASSERT_TRUE(b.Connect(kLoopback, server.port()));
  ASSERT_TRUE(PumpUntil(all, [&] { return second.connects.size() == 1; }));
  EXPECT_EQ(host.connects.size(), 2u);
}

// Each row makes one attempt that has to fail. After the first report some more rounds run, so a
// second report for the same attempt would lengthen the vector and fail the comparison.
TEST(Transport, ConnectFailuresAreReportedOnce) {
  struct Case {
    const char* name;
    // The server keeps the default protocol id, so the default plus one is enough to be refused,
    // while the default itself rules out a mismatch as the cause.
    uint32_t clientProtocol;
    bool silentHost;  // a UDP socket that never answers instead of a server
    DisconnectReason expected;
  };
  const Case cases[] = {
      {"nobody answers", kDefaultProtocolId, true, DisconnectReason::Timeout},
      {"other protocol", kDefaultProtocolId + 1, false, DisconnectReason::ProtocolMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder host, side;
    NetServer server;
    server.SetEvents(host.Events());
    ASSERT_TRUE(server.Start(ServerConfig()));
    uint16_t port = server.port();
    int silent = -1;
    if (c.silentHost) {
      // The socket is bound but never read. Because the port is open, the system takes the
      // datagrams in without an ICMP port-unreachable reply, so the client is left with real
      // silence.
      silent = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in bind{};
      bind.sin_family = AF_INET;
      bind.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // The port field is still zero, so the system picks one and getsockname() below fetches it.
      // The leading colons are needed because the local variable named bind hides the function.
      ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&bind), sizeof bind), 0);
      socklen_t length = sizeof bind;
      getsockname(silent, reinterpret_cast<sockaddr*>(&bind), &length);
      port = ntohs(bind.sin_port);
    }
    NetClientConfig config = ClientConfig();
    // Short, because the silent row has to wait for this limit to run out.
    config.connectTimeoutMs = 300;
    config.protocolId = c.clientProtocol;
    NetClient client;
    client.SetConfig(config);
    client.SetEvents(side.Events());
    ASSERT_TRUE(client.Connect(kLoopback, port));
    const std::vector<std::function<void()>> all = {[&] { server.Service(); }, [&] { client.Service(); }};
    ASSERT_TRUE(PumpUntil(all, [&] { return !side.failures.empty(); }));
    // These rounds run without a sleep; they are enough to deliver an event that is already
    // pending.
    for (int i = 0; i < 20; ++i) {
      for (const auto& service : all) service();
    }
    EXPECT_EQ(side.failures, std::vector<DisconnectReason>{c.expected});
    EXPECT_TRUE(side.connects.empty());
    EXPECT_TRUE(host.connects.empty());
    EXPECT_EQ(client.state(), NetClient::State::Idle);
    if (silent >= 0) close(silent);
  }
}

// Three clients join, one of them through memory, to show that a broadcast treats both kinds of
// link alike. The exclusion is tested by sending the left-out message first.
TEST(Transport, BroadcastReachesEveryoneButTheOneLeftOut) {
  Recorder host, local, one, two;
  NetServer server;
  server.SetEvents(host.Events());
  ASSERT_TRUE(server.Start(ServerConfig()));
  NetClient localClient, first, second;
  localClient.SetEvents(local.Events());
  first.SetEvents(one.Events());
  second.SetEvents(two.Events());
  first.SetConfig(ClientConfig());
  second.SetConfig(ClientConfig());
  ASSERT_TRUE(localClient.ConnectLocal(server));
  ASSERT_TRUE(first.Connect(kLoopback, server.port()));
  ASSERT_TRUE(second.Connect(kLoopback, server.port()));
  const std::vector<std::function<void()>> all = {[&] { server.Service(); }, [&] { localClient.Service(); },
                                                  [&] { first.Service(); }, [&] { second.Service(); }};
  // The host may count three connections before each client has learned of its own. The client
  // states are awaited too, because connectionId() is read right after.
  ASSERT_TRUE(PumpUntil(all, [&] { return host.connects.size() == 3 && first.state() == NetClient::State::Connected &&
                                          second.state() == NetClient::State::Connected &&
                                          localClient.state() == NetClient::State::Connected; }));

  // The return value is the number of connections sent to: three less the one left out makes 2,
  // and the next call without an exclusion makes 3.
  EXPECT_EQ(server.Broadcast(NetChannel::Reliable, Text("not for one"), first.connectionId()), 2);
  EXPECT_EQ(server.Broadcast(NetChannel::Reliable, Text("for all")), 3);
  ASSERT_TRUE(PumpUntil(all, [&] { return local.packets.size() == 2 && one.packets.size() == 1 && two.packets.size() == 2; }));
  // Reliable and ordered: had "not for one" reached the first client, it would come first.
  EXPECT_EQ(one.packets[0].bytes, Text("for all"));
  EXPECT_EQ(local.packets[0].bytes, Text("not for one"));
  EXPECT_EQ(two.packets[1].bytes, Text("for all"));
}

// The first half tries configurations that Start() must refuse with an error in the log; the
// second half tries messages and targets that Send() must refuse while the connection stays
// usable.
TEST(Transport, StartAndSendRefuseMisuseCleanly) {
  NetServer first;
  ASSERT_TRUE(first.Start(ServerConfig()));
  ASSERT_NE(first.port(), 0);
  struct Case {
    const char* name;
    NetServerConfig config;
    const char* logged;
  };
  NetServerConfig badAddress = ServerConfig();
  badAddress.bindAddress = "not-an-address";
  NetServerConfig taken = ServerConfig();
  // `first` is still running on this port, so it is certainly in use when the case is tried.
  taken.port = first.port();
  NetServerConfig noSlots = ServerConfig();
  noSlots.maxConnections = 0;
  const Case cases[] = {
      {"bind address is not an IPv4 literal", badAddress, "not an IPv4 literal"},
      {"port already in use", taken, "cannot listen on 127.0.0.1:"},
      {"configuration out of range", noSlots, "configuration out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each row, so a line logged by an earlier row cannot satisfy a later one.
    LogCapture log;
    NetServer server;
    EXPECT_FALSE(server.Start(c.config));
    EXPECT_FALSE(server.running());
    EXPECT_TRUE(log.Contains(LogLevel::Error, c.logged));
  }
  EXPECT_FALSE(first.Start(ServerConfig()));  // already running

  Pair p(Kind::Socket);
  ASSERT_TRUE(p.Connect());
  const ConnectionId id = p.serverSide.connects.at(0);
  LogCapture log;
  // 65536 + 1 = 65537 bytes is the smallest size over the cap. The same cap is checked on the
  // client below, and exactly 65536 bytes must go through.
  EXPECT_FALSE(p.server.Send(id, NetChannel::Reliable, Bytes(kMaxMessageBytes + 1, 1)));
  EXPECT_TRUE(log.Contains("over the 65536-byte cap"));
  EXPECT_FALSE(p.client.Send(NetChannel::Reliable, Bytes(kMaxMessageBytes + 1, 1)));
  EXPECT_FALSE(p.server.Send(id, NetChannel::Reliable, Bytes{}));
  // This host has had a single client, so the next id belongs to nobody.
  EXPECT_FALSE(p.server.Send(static_cast<ConnectionId>(id + 1), NetChannel::Reliable, Text("nobody")));
  EXPECT_FALSE(p.server.Send(kLocalConnection, NetChannel::Reliable, Text("no local client")));
  EXPECT_TRUE(p.server.Send(id, NetChannel::Reliable, Bytes(kMaxMessageBytes, 1)));  // the cap itself is fine
  NetClient idle;
  EXPECT_FALSE(idle.Send(NetChannel::Reliable, Text("not connected")));
}

// --- Hostile peers ---------------------------------------------------------------------------

constexpr MessageType kEcho = 1;  // string; the host answers with the same message
constexpr MessageType kNote = 2;  // u8; the host does nothing

// A host wired the way the layer above wires it: receive -> dispatcher, kick -> Disconnect.
struct GuardedHost {
  // Wires the server's callbacks to the dispatcher, starts the server and brings one well-behaved
  // client to Connected. A constructor cannot use gtest's fatal assertions, so the outcome lands
  // in `ok`, which tests must check before anything else.
  explicit GuardedHost(const DispatcherConfig& guard = {}) : dispatcher(WithSlots(guard)) {
    // Starting from the recorder's callbacks keeps onDisconnect recording. onConnect is replaced
    // and so has to add to `connects` itself; onReceive is replaced outright, so side.packets
    // stays empty in this fixture.
    NetEvents events = side.Events();
    events.onConnect = [this](ConnectionId id) {
      // The dispatcher's state for this id is reset before any message of the new connection can
      // be dispatched.
      dispatcher.ResetConnection(id);
      side.connects.push_back(id);
    };
    events.onReceive = [this](ConnectionId id, NetChannel, std::span<const uint8_t> bytes) {
      dispatcher.Dispatch(id, bytes, NetNowSeconds());
    };
    server.SetEvents(events);
    dispatcher.Register(kEcho, "Echo", [this](ConnectionId from, NetReader& r) {
      const std::string_view text = r.ReadString();
      // A message that does not read cleanly gets no answer, so the reply is built only from a
      // complete string.
      if (!r.Complete()) return;
      NetWriter reply;
      WriteMessageHeader(reply, kEcho);
      reply.WriteString(text);
      server.Send(from, NetChannel::Reliable, reply.bytes());
    });
    dispatcher.Register(kNote, "Note", [](ConnectionId, NetReader& r) { r.ReadU8(); });
    // The dispatcher decides about a kick but does not know the server. This handler is the link
    // between them, and the flood test depends on it.
    dispatcher.SetKickHandler([this](ConnectionId id, std::string_view) { server.Disconnect(id); });
    ok = server.Start(ServerConfig());
    legit.SetConfig(ClientConfig());
    legit.SetEvents(legitSide.Events());
    // The chain stops at the first failure: without a running server there is no port to dial, and
    // without an attempt there is nothing to pump for.
    ok = ok && legit.Connect(kLoopback, server.port()) &&
         PumpUntil(Services(), [this] { return legit.state() == NetClient::State::Connected; });
  }
  static DispatcherConfig WithSlots(DispatcherConfig config) {
    // Overrides whatever the caller set, so tests adjust the rate limits without having to think
    // about slots.
    config.connectionSlots = 64;
    return config;
  }
  std::vector<std::function<void()>> Services(std::function<void()> extra = {}) {
    std::vector<std::function<void()>> all = {[this] { server.Service(); }, [this] { legit.Service(); }};
    // An empty std::function is false, so callers with no further peer to service just leave the
    // argument out.
    if (extra) all.push_back(std::move(extra));
    return all;
  }
  // The host still answers its honest client: it is alive and was not wedged by what came before.
  bool StillServes(std::function<void()> extra = {}) {
    NetWriter echo;
    WriteMessageHeader(echo, kEcho);
    // The counter makes each ping different ("ping 1", then "ping 2"), so an echo left over from
    // an earlier call cannot pass for the new one.
    echo.WriteString("ping " + std::to_string(++pings));
    // The host echoes the same header and string, so the expected reply is byte for byte what is
    // sent.
    const Bytes expected(echo.bytes().begin(), echo.bytes().end());
    if (!legit.Send(NetChannel::Reliable, expected)) return false;
    return PumpUntil(Services(std::move(extra)), [&] {
      return !legitSide.packets.empty() && legitSide.packets.back().bytes == expected;
    });
  }
  MessageDispatcher dispatcher;
  NetServer server;
  Recorder side;
  NetClient legit;
  Recorder legitSide;
  int pings = 0;
  bool ok = false;
};

// A bare ENet peer that speaks our handshake and then sends whatever a test hands it. Made
// only after a NetServer started, so ENet already runs on the networking layer's allocator.
struct RawPeer {
  // Begins the handshake but does not wait for it. Tests pump Service() together with the host
  // until `connected` is set, and send after that.
  explicit RawPeer(uint16_t port) {
    ENetAddress bind{};
    enet_address_set_host_ip(&bind, kLoopback);
    host = enet_host_create(&bind, 1, kNetChannelCount, 0, 0);
    // enet_peer_send() refuses packets above its own host's maximum. One mebibyte lets the 300 KiB
    // case leave this peer, so that it is the receiving end that has to deal with it.
    host->maximumPacketSize = 1024 * 1024;
    ENetAddress to{};
    enet_address_set_host_ip(&to, kLoopback);
    to.port = port;
    // The last argument is the connect data, where the host expects the protocol id. The default
    // makes this peer pass as a matching client.
    peer = enet_host_connect(host, &to, kNetChannelCount, kDefaultProtocolId);
  }
  // Destroying the ENet host sends no disconnect, so the server just stops hearing from this peer.
  ~RawPeer() { enet_host_destroy(host); }
  void Service() {
    ENetEvent event;
    // A timeout of 0 makes the call return at once when nothing is pending. The cap of 1000 events
    // keeps a busy stream from holding the test in this loop.
    for (int i = 0; i < 1000 && enet_host_service(host, &event, 0) > 0; ++i) {
      if (event.type == ENET_EVENT_TYPE_CONNECT) connected = true;
      // ENet hands a received packet over to the caller, who has to destroy it; its content does
      // not matter here.
      if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
      if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
        disconnected = true;
        // The host puts its reason in this number, and net_detail::DecodeReason() turns it back
        // into a DisconnectReason.
        disconnectData = event.data;
      }
    }
  }
  void Send(NetChannel channel, const Bytes& bytes) {
    const uint32_t flags = channel == NetChannel::Reliable ? ENET_PACKET_FLAG_RELIABLE : 0;
    // enet_packet_create() copies the bytes, so the caller's buffer may go away. The packet is
    // only queued here and leaves during a later Service() call.
    enet_peer_send(peer, static_cast<uint8_t>(channel), enet_packet_create(bytes.data(), bytes.size(), flags));
  }
  ENetHost* host = nullptr;
  ENetPeer* peer = nullptr;
  bool connected = false;
  bool disconnected = false;
  uint32_t disconnectData = 0;
};

// Sends one datagram from a plain UDP socket bound to 127.0.0.1.
void SendRawUdp(uint16_t port, const Bytes& bytes) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The one structure serves twice: first with port 0 as the source address, where the system
  // picks a port, then with the target port as the destination.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  address.sin_port = htons(port);
  sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
  close(fd);
}

// Repeatable noise: the same seed gives the same bytes, so a failing case fails again. The
// arithmetic wraps at 32 bits, and the top byte is used because the low bits of such a generator
// repeat quickly. Seed 1 becomes 1015568748, whose top byte is 60.
Bytes Random(size_t count, uint32_t seed) {
  Bytes bytes(count);
  for (uint8_t& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return bytes;
}

// An ENet datagram: header with `peerField` (flags and peer id, big-endian) and a sent time,
// then a connect command header followed by `body`.
Bytes Forged(uint16_t peerField, const Bytes& body) {
  // The eight bytes are the peer field, the sent time, the command, the channel and a sequence
  // number. 0x8FFF is split into 0x8F and 0xFF; its top bit says a sent time follows, and the peer
  // id 0xFFF is ENet's mark for a sender without a peer yet. With the 44-byte bodies used below
  // the datagram is 52 bytes, a connect command of full length.
  const uint8_t head[] = {static_cast<uint8_t>(peerField >> 8), static_cast<uint8_t>(peerField), 0x12, 0x34,
                          0x82 /* CONNECT | ACKNOWLEDGE */, 0xFF, 0x00, 0x01};
  Bytes b(std::begin(head), std::end(head));
  for (const uint8_t byte : body) b.push_back(byte);
  return b;
}

// Writes a valid header and leaves the payload to the caller, so a case can be wrong in its
// payload alone.
Bytes EchoMessage(const std::function<void(NetWriter&)>& body) {
  NetWriter writer;
  WriteMessageHeader(writer, kEcho);
  body(writer);
  return Bytes(writer.bytes().begin(), writer.bytes().end());
}

struct HostileCase {
  const char* name;
  bool rawUdp;  // else through a raw ENet peer that completed the handshake
  Bytes bytes;
  const char* logged;  // nullptr: no particular line (ENet or the kernel discards it)
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileInput : public ::testing::TestWithParam<HostileCase> {};

// Delivers one bad input by the route the case names and then has the honest client ping the host.
// An echo proves that the host both survived the input and still dispatches messages.
TEST_P(HostileInput, IsDroppedAndTheHostKeepsServing) {
  const HostileCase& c = GetParam();
  LogCapture log;
  GuardedHost host;
  ASSERT_TRUE(host.ok);
  if (c.rawUdp) {
    SendRawUdp(host.server.port(), c.bytes);
    // The ping also gives the host the rounds it needs to read the datagram, so the log is looked
    // at afterwards.
    EXPECT_TRUE(host.StillServes());
    if (c.logged != nullptr) {
      EXPECT_TRUE(log.Contains(c.logged));
    }
  } else {
    RawPeer raw(host.server.port());
    ASSERT_TRUE(PumpUntil(host.Services([&] { raw.Service(); }), [&] { return raw.connected; }));
    raw.Send(NetChannel::Reliable, c.bytes);
    if (c.logged != nullptr) {
      // The log line proves that the host has really handled the message, so the ping that follows
      // tests its state afterwards.
      ASSERT_TRUE(PumpUntil(host.Services([&] { raw.Service(); }), [&] { return log.Contains(c.logged); }));
    }
    // The raw peer goes on being serviced during the ping, so that a kick would reach it and show
    // in `disconnected`.
    EXPECT_TRUE(host.StillServes([&] { raw.Service(); }));
    EXPECT_FALSE(raw.disconnected) << "one bad message is not yet a reason to kick";
  }
  EXPECT_TRUE(host.server.running());
  EXPECT_EQ(host.legit.state(), NetClient::State::Connected);
}

// Each ENet row breaks one rule. EnetTruncated announces 10 characters and brings 2;
// EnetInvalidUtf8 has the right length, but 0xC0 0xAF is an overlong encoding; EnetOversized is
// 65536 + 4000 = 69536 bytes; EnetBeyondEnetLimit is 307200. The rows with nullptr are judged just
// by whether the host keeps serving.
INSTANTIATE_TEST_SUITE_P(
    Transport, HostileInput,
    ::testing::Values(
        HostileCase{"UdpOneByte", true, {0x42}, nullptr},
        HostileCase{"UdpRandom200", true, Random(200, 1), nullptr},
        HostileCase{"UdpRandom1400", true, Random(1400, 2), nullptr},
        HostileCase{"UdpLargerThanEnetReads", true, Random(9000, 3), "dropped an unreadable datagram"},
        // ENet headers (peer id, sent time) and a connect command whose fields are garbage:
        // once addressed to an existing peer from the wrong address, once as a new peer.
        HostileCase{"UdpForgedCommandForPeer0", true, Forged(0x8000, Random(44, 4)), nullptr},
        HostileCase{"UdpForgedConnect", true, Forged(0x8FFF, Random(44, 5)), nullptr},
        HostileCase{"EnetEmpty", false, {}, "empty message"},
        HostileCase{"EnetTypeZero", false, {0x00, 0x01, 0x02}, "unknown message type 0"},
        HostileCase{"EnetUnknownType", false, {77, 1, 2, 3}, "unknown message type 77"},
        HostileCase{"EnetBadHeader", false, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "unreadable message header"},
        HostileCase{"EnetTruncated", false, {kEcho, 10, 'a', 'b'}, "malformed payload for 'Echo'"},
        HostileCase{"EnetTrailing", false, EchoMessage([](NetWriter& w) {
                      // The string itself is valid and the extra 32-bit value follows it, which
                      // gives the 4 trailing bytes named in the expected line.
                      w.WriteString("hi");
                      w.WriteU32(0xDEADBEEF);
                    }), "4 trailing bytes after 'Echo'"},
        HostileCase{"EnetInvalidUtf8", false, {kEcho, 2, 0xC0, 0xAF}, "malformed payload for 'Echo'"},
        HostileCase{"EnetOversized", false, Bytes(kMaxMessageBytes + 4000, kEcho), "over the 65536-byte cap"},
        HostileCase{"EnetBeyondEnetLimit", false, Bytes(300 * 1024, kEcho), nullptr}),
    CaseName<HostileCase>);

TEST(Transport, FloodingPeerIsCutOffWhileOthersStay) {
  DispatcherConfig guard;
  // Low limits make the flood short: rounds of up to 200 messages, a few milliseconds apart, soon
  // outrun a burst of 200 that refills at 100 a second.
  guard.messagesPerSecond = 100;
  guard.messageBurst = 200;
  LogCapture log;
  GuardedHost host(guard);
  ASSERT_TRUE(host.ok);
  RawPeer raw(host.server.port());
  ASSERT_TRUE(PumpUntil(host.Services([&] { raw.Service(); }), [&] { return raw.connected; }));

  const Bytes note = {kNote, 0x01};
  int sent = 0;
  ASSERT_TRUE(PumpUntil(host.Services([&] {
    // Sends in batches so the host is serviced in between, and stops once the kick arrives. The
    // total of 20000 bounds the flood if no kick comes; the pump then ends at its deadline and the
    // test fails.
    for (int i = 0; i < 200 && sent < 20000 && !raw.disconnected; ++i, ++sent) raw.Send(NetChannel::Unreliable, note);
    raw.Service();
  }), [&] { return raw.disconnected; }));
  EXPECT_EQ(net_detail::DecodeReason(raw.disconnectData), DisconnectReason::Kicked);
  // Exactly one connection was closed, and the id check below makes sure it was not the honest
  // client's.
  ASSERT_EQ(host.side.disconnects.size(), 1u);
  EXPECT_EQ(host.side.disconnects[0].second, DisconnectReason::Kicked);
  EXPECT_NE(host.side.disconnects[0].first, host.legit.connectionId());
  EXPECT_TRUE(log.Contains("over its receive budget"));
  EXPECT_TRUE(log.Contains("Disconnecting connection"));
  EXPECT_TRUE(host.StillServes());
}

TEST(Transport, PeerThatStopsReadingIsDroppedInsteadOfBufferedForever) {
  NetServerConfig config = ServerConfig();
  // 262144 bytes is room for 16 chunks of 16 KiB. The loop sends 15, so one chunk's worth stays
  // free and a 32 KiB message no longer fits.
  config.maxQueuedBytesPerConnection = 256 * 1024;
  config.timeoutMs = 60000;  // the backlog, not the timeout, must end this
  Pair p(Kind::Socket, config);
  ASSERT_TRUE(p.Connect());
  const ConnectionId id = p.serverSide.connects.at(0);
  LogCapture log;

  // From here on the client never runs again, so nothing it is sent is acknowledged.
  const Bytes chunk(16 * 1024, 0x33);
  for (int i = 0; i < 15; ++i) {
    ASSERT_TRUE(p.server.Send(id, NetChannel::Reliable, chunk)) << i;
    p.server.Service();
  }
  // Service() has already handed the chunks to ENet, but without acknowledgements they still count
  // as queued: 15 * 16384 = 245760 bytes.
  EXPECT_EQ(p.server.traffic(id).queuedBytes, 15u * chunk.size());
  // 245760 + 32768 = 278528 is over the limit. An unreliable message may be lost, so it is dropped
  // and the connection stays open.
  EXPECT_FALSE(p.server.Send(id, NetChannel::Unreliable, Bytes(32 * 1024, 1)));
  EXPECT_TRUE(p.server.IsOpen(id)) << "dropping unreliable data is enough";
  EXPECT_TRUE(log.Contains("is not keeping up"));

  // The same size sent reliably cannot be dropped without breaking the promise of delivery, so the
  // host gives up the connection instead. IsOpen() is false at once, while the callback waits for
  // the next Service().
  EXPECT_FALSE(p.server.Send(id, NetChannel::Reliable, Bytes(32 * 1024, 1)));
  EXPECT_FALSE(p.server.IsOpen(id));
  p.server.Service();
  EXPECT_EQ(p.serverSide.disconnects,
            (std::vector<std::pair<ConnectionId, DisconnectReason>>{{id, DisconnectReason::Kicked}}));
  EXPECT_TRUE(log.Contains("over the 262144-byte limit"));
}

// A WebSocket peer whose socket backs up (it stops reading, as a phone in the background
// does) costs the host no wait: the poses queued behind the backlog give way to newer ones,
// and every reliable message still arrives, in order, once the peer reads again.
TEST(Transport, WebSocketBehindItsSocketDropsStalePosesButNoReliableMessage) {
  NetServerConfig config = ServerConfig();
  // The limit must not end this test. At most 2000 frames of 32 KiB are sent, 65536000 bytes,
  // which stays under the 67108864 allowed even with the small poses added.
  config.maxQueuedBytesPerConnection = 64 * 1024 * 1024;
  config.timeoutMs = 60000;
  Pair p(Kind::WebSocket, config);
  ASSERT_TRUE(p.Connect());
  const ConnectionId id = p.serverSide.connects.at(0);

  // The client is not serviced from here: send frames until the kernel's buffers are full and
  // records wait in the host's own queue, then a few frames more.
  const Bytes chunk(32 * 1024, 0x5A);
  int frames = 0;
  int behindFor = 0;
  auto frame = [&] {
    Bytes reliable = chunk;
    // The frame number goes into the first two bytes, low byte first, so the receiver can check
    // the order: frame 300 is stored as 0x2C, 0x01. The 2000-frame bound keeps it well within 16
    // bits.
    reliable[0] = static_cast<uint8_t>(frames);
    reliable[1] = static_cast<uint8_t>(frames >> 8);
    ASSERT_TRUE(p.server.Send(id, NetChannel::Reliable, reliable));
    ASSERT_TRUE(p.server.Send(id, NetChannel::Unreliable, Text("pose-" + std::to_string(frames))));
    p.server.Service();
    ++frames;
  };
  while (behindFor < 5 && frames < 2000) {
    frame();
    // Queued bytes left after Service() mean the kernel took no more. Five such frames put several
    // poses behind the backlog, which gives newer ones something to replace.
    if (p.server.traffic(id).queuedBytes > 0) ++behindFor;
  }
  ASSERT_EQ(behindFor, 5) << "the socket never backed up";
  ASSERT_TRUE(p.server.IsOpen(id));

  ASSERT_TRUE(PumpUntil(p.Both(), [&] {
    // The newest pose has nothing after it to replace it and was sent last, so its arrival as the
    // last packet means that all surviving data is in.
    return !p.clientSide.packets.empty() && p.clientSide.packets.back().bytes == Text("pose-" + std::to_string(frames - 1));
  }));
  int reliable = 0;
  int poses = 0;
  for (const Recorder::Packet& packet : p.clientSide.packets) {
    if (packet.channel == NetChannel::Reliable) {
      ASSERT_EQ(packet.bytes.size(), chunk.size());
      EXPECT_EQ(packet.bytes[0] | (packet.bytes[1] << 8), reliable) << "in order, none missing";
      ++reliable;
    } else {
      ++poses;
    }
  }
  EXPECT_EQ(reliable, frames);
  // At least one pose must be missing. The reliable count above is exact, so what was lost can
  // only be poses.
  EXPECT_LT(poses, frames) << "stale poses were dropped while the socket was behind";
  EXPECT_TRUE(p.server.IsOpen(id));
}

// Refusals reach a WebSocket client as they reach an ENet one: the same admission decides.
TEST(Transport, WebSocketClientsAreAdmittedLikeEnetOnes) {
  NetServerConfig config = ServerConfig();
  config.maxConnections = 1;
  Pair p(Kind::WebSocket, config);
  ASSERT_TRUE(p.Connect());
  // The connection counts as joined and so keeps the single slot while the other clients try to
  // get in.
  p.server.MarkJoined(p.serverSide.connects.at(0));

  NetClient second;
  Recorder secondSide;
  second.SetEvents(secondSide.Events());
  NetClientConfig secondConfig = ClientConfig();
  secondConfig.webSocket = true;
  second.SetConfig(secondConfig);
  ASSERT_TRUE(second.Connect(kLoopback, p.server.webSocketPort()));
  // The first client is left out of this pump; the refusal is a matter between the host and the
  // newcomer.
  ASSERT_TRUE(PumpUntil({[&] { p.server.Service(); }, [&] { second.Service(); }},
                        [&] { return !secondSide.failures.empty(); }));
  EXPECT_EQ(secondSide.failures, std::vector<DisconnectReason>{DisconnectReason::ServerFull});

  // An ENet client is refused too: one limit for both transports.
  NetClient enet;
  Recorder enetSide;
  enet.SetEvents(enetSide.Events());
  enet.SetConfig(ClientConfig());
  ASSERT_TRUE(enet.Connect(kLoopback, p.server.port()));
  ASSERT_TRUE(PumpUntil({[&] { p.server.Service(); }, [&] { enet.Service(); }},
                        [&] { return !enetSide.failures.empty(); }));
  EXPECT_EQ(enetSide.failures, std::vector<DisconnectReason>{DisconnectReason::ServerFull});

  // A kick with a ban keeps the address out over WebSocket as well.
  const ConnectionId id = p.serverSide.connects.at(0);
  p.server.Disconnect(id, true);
  ASSERT_TRUE(PumpUntil(p.Both(), [&] { return !p.clientSide.disconnects.empty(); }));
  EXPECT_TRUE(p.server.IsBanned(0x7F000001));
  // The earlier ServerFull entry would satisfy the next wait at once, so it is removed first.
  secondSide.failures.clear();
  ASSERT_TRUE(second.Connect(kLoopback, p.server.webSocketPort()));
  ASSERT_TRUE(PumpUntil({[&] { p.server.Service(); }, [&] { second.Service(); }},
                        [&] { return !secondSide.failures.empty(); }));
  // Kicked instead of the earlier ServerFull shows that it is the ban, not the limit, that refuses
  // this attempt.
  EXPECT_EQ(secondSide.failures, std::vector<DisconnectReason>{DisconnectReason::Kicked});

  // A client of another build is told so.
  NetServerConfig other = ServerConfig();
  // Only the host's id is changed; the Pair's client keeps its default, so the two differ.
  other.protocolId = 0x1234;
  Pair mismatch(Kind::WebSocket, other);
  // Checks `started` and not Connect(): the attempt does begin, but a connect report will never
  // come, so Connect() would wait in vain.
  ASSERT_TRUE(mismatch.started);
  ASSERT_TRUE(PumpUntil(mismatch.Both(), [&] { return !mismatch.clientSide.failures.empty(); }));
  EXPECT_EQ(mismatch.clientSide.failures, std::vector<DisconnectReason>{DisconnectReason::ProtocolMismatch});
}

}  // namespace
}  // namespace platform
