// The Online path of the connection manager against a stand-in matchmaker on 127.0.0.1 that
// records what it is asked and answers as told: list, join or create, the mode's domain,
// the listed matches tried in turn, heartbeats while hosting and unlisting when the host
// stops, and the failure answers.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "app/register_types.h"
#include "net/network_manager_custom.h"
#include "platform/engine.h"
#include "platform/http.h"
#include "platform/preferences.h"
#include "storage/prefs_keys.h"

namespace tanks {
namespace {

using namespace platform;
using nlohmann::json;

// The query is put together again from the parsed parameters, and the token comes from the
// X-Host-Token header, empty when the request has none.
struct Seen {
  std::string method, path, query, body, token;
};

// Answers each "METHOD path-prefix" (the longest that matches) with a canned status and body;
// 404 for anything else.
class FakeMatchmaker {
 public:
  // The port is bound before the thread starts, so url() is right as soon as the constructor
  // returns. The wait at the end makes sure that the first request finds a running server.
  FakeMatchmaker() {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      // Requests are handled on the server's own threads while the test changes answers and
      // collects requests on its thread. The lock covers both containers and also keeps the
      // pointer to the best answer valid until it has been sent.
      std::lock_guard lock(mutex_);
      std::string query;
      // The parameters are sorted by name, so the recorded text does not depend on the order in
      // which the client wrote them. Each one ends in "&", the last included.
      for (const auto& [k, v] : req.params) query += k + "=" + v + "&";
      seen_.push_back({req.method, req.path, query, req.body, req.get_header_value("X-Host-Token")});
      // The longest matching key answers: a match's own path before the list's.
      const std::pair<int, std::string>* best = nullptr;
      size_t bestSize = 0;
      for (const auto& [key, answer] : answers_) {
        // The key is compared with the method, a space and as much of the path as the key has room
        // for. "POST /matchmaker/matches/77/heartbeat" fits both the key for "POST
        // /matchmaker/matches" and its own, and the longer one wins. The prefix is plain text, so
        // a key ending in "/10" also answers for "/102/join".
        if (key.size() > bestSize && key == req.method + " " + req.path.substr(0, key.size() - req.method.size() - 1)) {
          best = &answer;
          bestSize = key.size();
        }
      }
      if (best) {
        res.status = best->first;
        res.set_content(best->second, "application/json");
        return;
      }
      res.status = 404;
      res.set_content(R"({"error":"no such match"})", "application/json");
    };
    server_.Get(".*", handle);
    server_.Post(".*", handle);
    server_.Delete(".*", handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  // Stopping makes the listening call return, and only then can the thread be joined. A thread
  // still joinable when destroyed would end the program.
  ~FakeMatchmaker() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // A second answer for the same key replaces the first from the next request on, which lets a
  // test change the matchmaker's behaviour midway.
  void Answer(const std::string& methodAndPath, int status, std::string body) {
    std::lock_guard lock(mutex_);
    answers_[methodAndPath] = {status, std::move(body)};
  }
  // Taking the list also empties it, so each call returns just the requests since the previous
  // one.
  std::vector<Seen> TakeSeen() {
    std::lock_guard lock(mutex_);
    return std::exchange(seen_, {});
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<Seen> seen_;
  std::map<std::string, std::pair<int, std::string>> answers_;
};

// Owned by the World as the program's HttpClient is: it outlives every object.
struct HttpHolder : WorldSystem {
  explicit HttpHolder(MainThreadQueue& queue) : client(queue) {}
  HttpClient client;
};

struct OnlineWorld {
  explicit OnlineWorld(GameMode mode)
      : prefs(File()),
        world(MakeContent()),
        http(static_cast<HttpHolder*>(world.OwnSystem(std::make_unique<HttpHolder>(world.mainThread())))->client) {
    world.ClaimInstance(&prefs, InstancePolicy::FirstWins);
    world.ClaimInstance(&http, InstancePolicy::FirstWins);
    prefs.SetInt(PrefsKeys::networkMode, static_cast<int32_t>(NetworkMode::Online));
    prefs.SetInt(PrefsKeys::gameMode, static_cast<int32_t>(mode));
    world.LoadScene(0);
    manager = world.FindComponent<NetworkManagerCustom>();
    manager->gameMode = mode;
    manager->matchmakerUrl = matchmaker.url();
    // Port 0 lets the system pick a free port for hosting, so tests do not clash over a fixed one.
    // It is also the port that a create request then reports.
    manager->networkPort = 0;
    manager->bindAddress = "127.0.0.1";
    // The event is static and outlives this object, while the handler captures it. The destructor
    // removes the handler first, or a failure in a later test would call into a dead object.
    failedToken = NetworkManagerCustom::connectionFailedEvent.Add([this] { ++failures; });
  }
  ~OnlineWorld() {
    NetworkManagerCustom::connectionFailedEvent.Remove(failedToken);
    prefs.DeleteAll();
    prefs.Flush();
    std::filesystem::remove(File());
  }
  static std::filesystem::path File() {
    return std::filesystem::temp_directory_path() / ("online_prefs_" + std::to_string(::getpid()) + ".json");
  }
  // The menu is added first and is therefore the scene with index 0. Each mode has exactly one
  // battlefield with its prefix, so the map a host picks is known in advance.
  static std::shared_ptr<Content> MakeContent() {
    RegisterAllComponentTypes();
    auto content = std::make_shared<Content>();
    content->AddSceneJson("Menu", R"({"objects": [{"name": "Manager", "components": [
        {"type": "NetworkManagerCustom", "matchSize": 6}]}]})", "content/scenes/Menu.json");
    content->AddSceneJson("TDM_Desert", R"({"objects": []})", "content/scenes/TDM_Desert.json");
    content->AddSceneJson("CTF_Fort", R"({"objects": []})", "content/scenes/CTF_Fort.json");
    return content;
  }
  // Lets every request sent so far reach the matchmaker and its answer run.
  void Settle() {
    // One answer can cause the next request, as a list leads to a create or a join. Each round
    // waits for the requests and then steps the world, which runs their answers, so four rounds
    // cover such a chain with room to spare. Together they add only 4/60 of a second of game time.
    for (int i = 0; i < 4; ++i) {
      http.WaitIdle();
      world.Step(1.0 / 60.0);
    }
  }
  static std::vector<MatchInfo> Matches(std::initializer_list<std::pair<int, int>> playersAndSize) {
    std::vector<MatchInfo> out;
    uint64_t id = 100;
    // The pairs name the players first, but MatchInfo takes the size before the players. Ids count
    // up from 101.
    for (auto [players, size] : playersAndSize) out.push_back({++id, "", size, players, "127.0.0.1", 7000});
    return out;
  }

  FakeMatchmaker matchmaker;
  PreferenceStore prefs;
  World world;
  HttpClient& http;
  NetworkManagerCustom* manager = nullptr;
  platform::SubscriptionId failedToken = 0;
  int failures = 0;
};

TEST(OnlineMatch, TheListAnswerJoinsAnOpenMatchOrCreatesOne) {
  struct Case {
    const char* what;
    bool success;
    std::optional<std::vector<std::pair<int, int>>> list;  // players, size
    std::string expected;  // "create", "join 10N", "" (nothing asked)
    int failures;
  } cases[] = {
      {"no match", true, std::vector<std::pair<int, int>>{}, "create", 0},
      {"only full matches", true, std::vector<std::pair<int, int>>{{4, 4}, {8, 8}}, "create", 0},
      {"one open among full ones", true, std::vector<std::pair<int, int>>{{4, 4}, {3, 8}, {2, 2}}, "join 102", 0},
      {"an answer without a list", true, std::nullopt, "", 0},
      {"a refused list", false, std::nullopt, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OnlineWorld w(GameMode::TDM);
    w.matchmaker.Answer("POST /matchmaker/matches", 201,
                        R"({"networkId":77,"hostToken":"t","address":"127.0.0.1","port":7000})");
    // The key stops after "10", so it answers the join of any match from 101 to 109.
    w.matchmaker.Answer("POST /matchmaker/matches/10", 200, R"({"networkId":102,"address":"127.0.0.1","port":7000})");
    // The list answer is handed straight to OnMatchList below, so no list request is made and
    // whatever the matchmaker sees is the reaction to that answer.
    ASSERT_TRUE(w.manager->StartMatchMaker());
    std::vector<MatchInfo> matches;
    if (c.list)
      for (auto [players, size] : *c.list) matches.push_back(OnlineWorld::Matches({{players, size}})[0]);
    // Each call above made a list of one, so every match came out as 101. They are numbered again
    // by position: in the third case the open match is second and becomes 102.
    for (size_t i = 0; i < matches.size(); ++i) matches[i].networkId = 101 + i;
    // A missing list is passed as null, which differs from an empty one: the empty list leads to a
    // create, while null with success asks for nothing and signals no failure.
    w.manager->OnMatchList(c.success, "refused", c.list ? &matches : nullptr);
    w.Settle();
    const std::vector<Seen> seen = w.matchmaker.TakeSeen();
    std::string asked;
    if (!seen.empty() && seen[0].method == "POST" && seen[0].path == "/matchmaker/matches") asked = "create";
    if (!seen.empty() && seen[0].path.ends_with("/join"))
      asked = "join " + seen[0].path.substr(std::string("/matchmaker/matches/").size(), 3);
    EXPECT_EQ(asked, c.expected);
    // An answer may lead to one request at most, so a join together with a create would fail here.
    EXPECT_LE(seen.size(), 1u);
    EXPECT_EQ(w.failures, c.failures);
  }
}

// A listing is easily faked: the matches with room are tried in the matchmaker's order, each
// left for the next when the matchmaker refuses it or its host does not answer in time, and
// after a few tries this device says so and creates a match of its own.
TEST(OnlineMatch, ListedMatchesAreTriedInOrderUntilOneTakesThePlayerIn) {
  OnlineWorld w(GameMode::TDM);
  ASSERT_TRUE(w.manager->StartMatchMaker());
  // Nothing listens on port 9 of 127.0.0.1: a host that is not there.
  w.matchmaker.Answer("POST /matchmaker/matches/102/join", 409, R"({"error":"the match is full"})");
  w.matchmaker.Answer("POST /matchmaker/matches/103/join", 200, R"({"networkId":103,"address":"127.0.0.1","port":9})");
  w.matchmaker.Answer("POST /matchmaker/matches/104/join", 200, R"({"networkId":104,"address":"127.0.0.1","port":9})");
  w.matchmaker.Answer("POST /matchmaker/matches/105/join", 200, R"({"networkId":105,"address":"127.0.0.1","port":9})");
  const std::vector<MatchInfo> matches = OnlineWorld::Matches({{8, 8}, {1, 8}, {3, 8}, {2, 8}, {1, 8}});
  LogCapture log;
  w.manager->OnMatchList(true, "", &matches);
  w.Settle();
  auto joins = [&] {
    std::vector<std::string> out;
    for (const Seen& s : w.matchmaker.TakeSeen()) out.push_back(s.path);
    return out;
  };
  // The full one is skipped; the refused one is left at once for the next, whose host is asked.
  EXPECT_EQ(joins(), (std::vector<std::string>{"/matchmaker/matches/102/join", "/matchmaker/matches/103/join"}));
  EXPECT_TRUE(w.manager->network().clientActive());
  EXPECT_EQ(w.failures, 0);
  // It does not answer in time: the next one is tried, the third and last.
  w.world.Step(NetworkManagerCustom::kOnlineConnectSeconds + 0.2);
  w.Settle();
  EXPECT_EQ(joins(), std::vector<std::string>{"/matchmaker/matches/104/join"});
  EXPECT_TRUE(w.manager->network().clientActive());
  EXPECT_EQ(w.failures, 0);
  w.matchmaker.Answer("POST /matchmaker/matches", 201, R"({"networkId":77,"hostToken":"t","address":"127.0.0.1","port":7000})");
  w.world.Step(NetworkManagerCustom::kOnlineConnectSeconds + 0.2);
  w.Settle();
  EXPECT_EQ(joins(), std::vector<std::string>{"/matchmaker/matches"}) << "no fourth try: a match of its own";
  EXPECT_TRUE(log.Contains("did not take this player in in time"));
  EXPECT_TRUE(log.Contains(std::string(NetworkManagerCustom::kNoOnlineMatchText) + " (3 tried): creating one."));
  EXPECT_FALSE(w.manager->joiningOnline());
  EXPECT_TRUE(w.manager->network().serverActive());
  EXPECT_NE(w.manager->network().serverPort(), 9) << "it hosts on its own port, not the last candidate's";
  EXPECT_EQ(w.failures, 0);
  w.manager->StopHost();
  w.Settle();
  joins();

  // The menu giving up (it stops the client) ends the tries too.
  w.manager->OnMatchList(true, "", &matches);
  w.Settle();
  EXPECT_EQ(joins().size(), 2u);
  ASSERT_TRUE(w.manager->network().clientActive());
  w.manager->StopHost();
  w.world.Step(NetworkManagerCustom::kOnlineConnectSeconds + 0.2);
  w.Settle();
  EXPECT_TRUE(joins().empty());
  EXPECT_EQ(w.failures, 0);
  EXPECT_FALSE(w.manager->joiningOnline());
  EXPECT_FALSE(w.manager->network().serverActive());
}

// A page joins over WebSocket: it chooses only matches whose host lists a WebSocket port,
// joins at that port, and its dedicated seat too.
TEST(OnlineMatch, APageChoosesOnlyMatchesThatAcceptWebSocketsAndJoinsAtTheirPort) {
  OnlineWorld w(GameMode::TDM);
  w.manager->webSocketOnly = true;
  ASSERT_TRUE(w.manager->StartMatchMaker());
  std::vector<MatchInfo> matches = OnlineWorld::Matches({{1, 8}, {2, 8}, {3, 8}});
  matches[1].webPort = 7181;
  w.manager->OnMatchList(true, "", &matches);
  w.Settle();
  std::set<std::string> joined;
  for (const Seen& s : w.matchmaker.TakeSeen())
    if (s.path.ends_with("/join")) joined.insert(s.path);
  EXPECT_EQ(joined, (std::set<std::string>{"/matchmaker/matches/" + std::to_string(matches[1].networkId) + "/join"}));

  OnlineWorld seat(GameMode::TDM);
  seat.manager->webSocketOnly = true;
  seat.manager->dedicatedHosting = true;
  seat.matchmaker.Answer("GET /matchmaker/matches", 200, R"({"matches":[{"networkId":5,"address":"127.0.0.1","port":7033,"size":8,"players":1}]})");
  seat.matchmaker.Answer("POST /matchmaker/matches", 200,
                         R"({"networkId":91,"address":"127.0.0.1","port":7033,"dedicated":true,"webPort":7034})");
  ASSERT_TRUE(NetworkManagerCustom::StartMatch(seat.world, NetworkMode::Online));
  seat.Settle();
  EXPECT_EQ(seat.matchmaker.TakeSeen().size(), 2u) << "the listed match takes no WebSockets: a seat is asked for";
  EXPECT_EQ(seat.manager->networkPort, 7034);
  EXPECT_TRUE(seat.manager->clientWebSocket);
  EXPECT_TRUE(seat.manager->network().clientActive());

  OnlineWorld enetOnly(GameMode::TDM);
  enetOnly.manager->webSocketOnly = true;
  enetOnly.manager->dedicatedHosting = true;
  enetOnly.matchmaker.Answer("GET /matchmaker/matches", 200, R"({"matches":[]})");
  enetOnly.matchmaker.Answer("POST /matchmaker/matches", 200,
                             R"({"networkId":92,"address":"127.0.0.1","port":7033,"dedicated":true})");
  LogCapture log;
  ASSERT_TRUE(NetworkManagerCustom::StartMatch(enetOnly.world, NetworkMode::Online));
  enetOnly.Settle();
  EXPECT_EQ(enetOnly.failures, 1);
  EXPECT_TRUE(log.Contains("accepts no WebSocket players"));
  EXPECT_FALSE(enetOnly.manager->network().clientActive());
}

// The whole path from Play, for both modes: the domain goes with the list, the create and the
// join. With no match the device creates one and hosts it, keeps it listed and unlists it
// when it stops hosting; with one it joins the address the matchmaker gave.
TEST(OnlineMatch, PlaySendsTheModesDomainAndHostsOrJoins) {
  for (GameMode mode : {GameMode::TDM, GameMode::CTF}) {
    const std::string domain = std::to_string(static_cast<int>(mode));
    SCOPED_TRACE(domain);
    {
      OnlineWorld w(mode);
      w.matchmaker.Answer("GET /matchmaker/matches", 200, R"({"matches":[]})");
      w.matchmaker.Answer("POST /matchmaker/matches", 201,
                          R"({"networkId":77,"hostToken":"secret","address":"127.0.0.1","port":7000})");
      w.matchmaker.Answer("POST /matchmaker/matches/77/heartbeat", 200, "{}");
      w.matchmaker.Answer("DELETE /matchmaker/matches/77", 200, "{}");
      ASSERT_TRUE(NetworkManagerCustom::StartMatch(w.world, NetworkMode::Online));
      w.Settle();
      std::vector<Seen> seen = w.matchmaker.TakeSeen();
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_EQ(seen[0].method + " " + seen[0].path, "GET /matchmaker/matches");
      EXPECT_EQ(seen[0].query, "domain=" + domain + "&page=0&size=20&");
      const json create = json::parse(seen[1].body);
      EXPECT_EQ(create, json({{"name", ""}, {"size", 6}, {"advertised", true}, {"port", 0}, {"domain", std::stoi(domain)}}));
      EXPECT_TRUE(w.manager->network().serverActive());
      EXPECT_EQ(w.world.activeSceneName(), mode == GameMode::CTF ? "CTF_Fort" : "TDM_Desert");

      w.world.Step(MatchmakerClient::kHeartbeatSeconds + 0.5);
      w.Settle();
      seen = w.matchmaker.TakeSeen();
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen[0].path, "/matchmaker/matches/77/heartbeat");
      EXPECT_EQ(seen[0].token, "secret");
      EXPECT_EQ(json::parse(seen[0].body), json({{"players", 1}, {"arrived", 0}})) << "nobody came yet";

      w.manager->StopHost();
      w.Settle();
      seen = w.matchmaker.TakeSeen();
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].method + " " + seen[0].path + " " + seen[0].token, "DELETE /matchmaker/matches/77 secret");
    }
    {
      OnlineWorld w(mode);
      w.matchmaker.Answer("GET /matchmaker/matches", 200,
                          R"({"matches":[{"networkId":55,"name":"","size":8,"players":3,"address":"127.0.0.1","port":7011}]})");
      w.matchmaker.Answer("POST /matchmaker/matches/55/join", 200, R"({"networkId":55,"address":"127.0.0.1","port":7011})");
      ASSERT_TRUE(NetworkManagerCustom::StartMatch(w.world, NetworkMode::Online));
      w.Settle();
      const std::vector<Seen> seen = w.matchmaker.TakeSeen();
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_EQ(json::parse(seen[1].body), json({{"domain", std::stoi(domain)}}));
      EXPECT_EQ(w.manager->networkPort, 7011);
      EXPECT_TRUE(w.manager->network().clientActive());
      EXPECT_FALSE(w.manager->network().serverActive());
    }
  }
}

// The matchmaker keeps matches in memory: after it restarts, a host's heartbeat finds its
// match gone, and the host lists it again (trying every heartbeat while the create fails).
TEST(OnlineMatch, AHostListsItsMatchAgainWhenTheMatchmakerForgotIt) {
  OnlineWorld w(GameMode::TDM);
  w.matchmaker.Answer("GET /matchmaker/matches", 200, R"({"matches":[]})");
  w.matchmaker.Answer("POST /matchmaker/matches", 201, R"({"networkId":77,"hostToken":"first","port":7000})");
  ASSERT_TRUE(NetworkManagerCustom::StartMatch(w.world, NetworkMode::Online));
  w.Settle();
  // The first request is the list and the second the create. Its body is kept to compare with the
  // later listing.
  const std::string listing = w.matchmaker.TakeSeen().at(1).body;

  // Restarted: every match is unknown, and creating fails for a while.
  w.matchmaker.Answer("POST /matchmaker/matches", 503, R"({"error":"starting"})");
  // As a prefix this key also covers the heartbeat path of match 77.
  w.matchmaker.Answer("POST /matchmaker/matches/77", 404, R"({"error":"no such match"})");
  w.world.Step(MatchmakerClient::kHeartbeatSeconds + 0.5);
  w.Settle();
  std::vector<Seen> seen = w.matchmaker.TakeSeen();
  // The 404 to the heartbeat leads to a create in the same round, with the same body as the first
  // listing.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/matchmaker/matches/77/heartbeat");
  EXPECT_EQ(seen[1].method + " " + seen[1].path, "POST /matchmaker/matches");
  EXPECT_EQ(seen[1].body, listing);

  w.matchmaker.Answer("POST /matchmaker/matches", 201, R"({"networkId":78,"hostToken":"second","port":7000})");
  w.world.Step(MatchmakerClient::kHeartbeatSeconds + 0.5);
  w.Settle();
  seen = w.matchmaker.TakeSeen();
  // The earlier create failed, so the host has no listed match. It goes straight to another create
  // and sends no heartbeat for the forgotten id 77.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method + " " + seen[0].path, "POST /matchmaker/matches");

  // Listed again: the next heartbeat and the removal carry the new id and token.
  w.world.Step(MatchmakerClient::kHeartbeatSeconds + 0.5);
  w.Settle();
  seen = w.matchmaker.TakeSeen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path + " " + seen[0].token, "/matchmaker/matches/78/heartbeat second");
  w.manager->StopHost();
  w.Settle();
  seen = w.matchmaker.TakeSeen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method + " " + seen[0].path + " " + seen[0].token, "DELETE /matchmaker/matches/78 second");
}

TEST(OnlineMatch, RefusalsSignalTheMenu) {
  OnlineWorld w(GameMode::TDM);
  w.matchmaker.Answer("GET /matchmaker/matches", 200, R"({"matches":[]})");
  w.matchmaker.Answer("POST /matchmaker/matches", 503, R"({"error":"the matchmaker is full"})");
  LogCapture log;
  ASSERT_TRUE(NetworkManagerCustom::StartMatch(w.world, NetworkMode::Online));
  w.Settle();
  EXPECT_EQ(w.failures, 1);
  EXPECT_TRUE(log.Contains("the matchmaker is full"));
  EXPECT_FALSE(w.manager->network().serverActive());

  // The only listed match refuses the join: this device would create one, which is refused.
  const std::vector<MatchInfo> open = OnlineWorld::Matches({{1, 8}});
  w.manager->OnMatchList(true, "", &open);  // the stand-in answers 404 to the join
  w.Settle();
  EXPECT_EQ(w.failures, 2);
  EXPECT_TRUE(log.Contains(NetworkManagerCustom::kNoOnlineMatchText));
  EXPECT_EQ(w.world.activeSceneName(), "Menu");
  EXPECT_FALSE(w.manager->network().clientActive());

  // No matchmaker at all: the list fails.
  w.manager->matchmakerUrl = "http://127.0.0.1:9";
  ASSERT_TRUE(NetworkManagerCustom::StartMatch(w.world, NetworkMode::Online));
  w.Settle();
  EXPECT_EQ(w.failures, 3);
}

// A device that does not host (a page, or a player who asks for dedicated hosting) is given
// a dedicated server by the matchmaker and joins it as a client; a refusal signals the menu.
TEST(OnlineMatch, DedicatedHostingJoinsTheServerTheMatchmakerHandsOut) {
  OnlineWorld w(GameMode::CTF);
  w.manager->dedicatedHosting = true;
  w.matchmaker.Answer("GET /matchmaker/matches", 200, R"({"matches":[]})");
  w.matchmaker.Answer("POST /matchmaker/matches", 200,
                      R"({"networkId":91,"address":"127.0.0.1","port":7033,"dedicated":true})");
  ASSERT_TRUE(NetworkManagerCustom::StartMatch(w.world, NetworkMode::Online));
  w.Settle();
  std::vector<Seen> seen = w.matchmaker.TakeSeen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(json::parse(seen[1].body), json({{"dedicated", true}, {"domain", 1}, {"version", NetworkProtocolId()}}));
  EXPECT_EQ(w.manager->networkPort, 7033);
  EXPECT_TRUE(w.manager->network().clientActive());
  EXPECT_FALSE(w.manager->network().serverActive());
  // Not this device's match: no heartbeat, and nothing to remove when it leaves.
  EXPECT_FALSE(w.manager->matchMaker()->hosting());
  w.world.Step(MatchmakerClient::kHeartbeatSeconds + 0.5);
  w.manager->StopClient();
  w.Settle();
  for (const Seen& s : w.matchmaker.TakeSeen()) EXPECT_EQ(s.method, "GET") << s.method << " " << s.path;

  OnlineWorld none(GameMode::TDM);
  none.manager->dedicatedHosting = true;
  none.matchmaker.Answer("GET /matchmaker/matches", 200, R"({"matches":[]})");
  none.matchmaker.Answer("POST /matchmaker/matches", 503, R"({"error":"no dedicated server has room; try again later"})");
  LogCapture log;
  ASSERT_TRUE(NetworkManagerCustom::StartMatch(none.world, NetworkMode::Online));
  none.Settle();
  EXPECT_EQ(none.failures, 1);
  EXPECT_TRUE(log.Contains("no dedicated server has room"));
  EXPECT_FALSE(none.manager->network().serverActive());
  EXPECT_FALSE(none.manager->network().clientActive());
}

}  // namespace
}  // namespace tanks
