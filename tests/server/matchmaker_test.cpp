// The matchmaker of tanks-server as hosts and players meet it: real processes on 127.0.0.1,
// each test once with memory (SQLite storage) and once on PostgreSQL where the test script
// started one (TANKS_TEST_POSTGRES), where several nodes share one match list.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <map>
#include <set>
#include <thread>

#include "server_process.h"

using namespace servertest;
using nlohmann::json;

namespace {

json Parse(const std::string& s) { return json::parse(s, nullptr, false); }

class MatchmakerTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "sqlite") {
      url_ = "sqlite:" + dir_.path() + "/players.db";
      return;
    }
    const char* pg = std::getenv("TANKS_TEST_POSTGRES");
    if (!pg || !*pg)
      GTEST_SKIP() << "no PostgreSQL here: run through server/with-throwaway-postgres (ctest -R server_postgres)";
    url_ = pg;
    // Every test starts from an empty match list; the database outlives each test's nodes.
    PGconn* c = PQconnectdb(pg);
    ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
    PQclear(PQexec(c, "DO $$ BEGIN IF to_regclass('matches') IS NOT NULL THEN TRUNCATE matches; END IF;"
                      " IF to_regclass('match_holds') IS NOT NULL THEN TRUNCATE match_holds; END IF; END $$"));
    PQfinish(c);
  }
  ServerProcess Start(std::vector<std::pair<std::string, std::string>> extra = {}) {
    extra.emplace_back("storage", url_);
    return ServerProcess(dir_.path(), extra);
  }
  struct Hosted {
    unsigned long long id = 0;
    std::string token;
  };
  static Hosted Create(int port, json body) {
    Reply r = Call(port, "POST", "/matchmaker/matches", body.dump());
    EXPECT_EQ(r.status, 201) << r.body;
    json j = Parse(r.body);
    if (r.status != 201) return {};
    return {j["networkId"].get<unsigned long long>(), j["hostToken"].get<std::string>()};
  }
  static std::vector<unsigned long long> Ids(int port, const std::string& query) {
    Reply r = Call(port, "GET", "/matchmaker/matches" + query);
    EXPECT_EQ(r.status, 200) << query << " " << r.body;
    std::vector<unsigned long long> out;
    const json list = Parse(r.body);
    for (const json& m : list["matches"]) out.push_back(m["networkId"].get<unsigned long long>());
    return out;
  }
  static std::string MatchPath(const Hosted& h) { return "/matchmaker/matches/" + std::to_string(h.id); }
  TempDir dir_;
  std::string url_;
};

TEST_P(MatchmakerTest, DomainsSeparateMatchesAndAFullMatchRefusesJoins) {
  ServerProcess server = Start();
  const int port = server.port();
  Hosted tdm = Create(port, {{"size", 2}, {"advertised", true}, {"port", 7001}, {"domain", 0}});
  Hosted ctf = Create(port, {{"size", 4}, {"port", 7002}, {"domain", 1}, {"name", "flags"}});
  Hosted hidden = Create(port, {{"size", 4}, {"port", 7003}, {"domain", 1}, {"advertised", false}});

  EXPECT_EQ(Ids(port, "?page=0&size=20&domain=0"), std::vector{tdm.id});
  EXPECT_EQ(Ids(port, "?domain=1"), std::vector{ctf.id});
  Reply listed = Call(port, "GET", "/matchmaker/matches?domain=1");
  EXPECT_EQ(Parse(listed.body)["matches"][0],
            json({{"networkId", ctf.id}, {"name", "flags"}, {"size", 4}, {"players", 1},
                  {"address", "127.0.0.1"}, {"port", 7002}}));

  // A CTF player cannot reach the TDM match even by its id.
  EXPECT_EQ(Call(port, "POST", MatchPath(tdm) + "/join", R"({"domain":1})").status, 404);
  Reply joined = Call(port, "POST", MatchPath(tdm) + "/join", R"({"domain":0})");
  ASSERT_EQ(joined.status, 200) << joined.body;
  EXPECT_EQ(Parse(joined.body), json({{"networkId", tdm.id}, {"address", "127.0.0.1"}, {"port", 7001}}));
  // The joined player's seat is held for him: the match is full until he arrives or not.
  EXPECT_EQ(Call(port, "POST", MatchPath(tdm) + "/join", R"({"domain":0})").status, 409);
  // A match that is not advertised is joined by its id.
  EXPECT_EQ(Call(port, "POST", MatchPath(hidden) + "/join", R"({"domain":1})").status, 200);

  // The host's heartbeat says who is really there: he arrived, then left, and the seat is free.
  auto beat = [&](int players) {
    return Call(port, "POST", MatchPath(tdm) + "/heartbeat", json({{"players", players}}).dump(), "",
                {{"X-Host-Token", tdm.token}}).status;
  };
  EXPECT_EQ(beat(2), 200);
  EXPECT_EQ(Parse(Call(port, "GET", "/matchmaker/matches").body)["matches"][0]["players"], 2);
  EXPECT_EQ(Call(port, "POST", MatchPath(tdm) + "/join", R"({"domain":0})").status, 409);
  EXPECT_EQ(beat(1), 200);
  EXPECT_EQ(Call(port, "POST", MatchPath(tdm) + "/join", R"({"domain":0})").status, 200);
}

TEST_P(MatchmakerTest, PagesAndNameFilterKeepCreationOrder) {
  ServerProcess server = Start({{"matches_per_address", "10"}});
  const int port = server.port();
  std::vector<unsigned long long> all;
  for (const char* name : {"alpha one", "beta", "alpha two", "gamma", "alpha three"})
    all.push_back(Create(port, {{"size", 8}, {"port", 7000}, {"name", name}}).id);
  EXPECT_EQ(Ids(port, "?page=0&size=2"), (std::vector{all[0], all[1]}));
  EXPECT_EQ(Ids(port, "?page=2&size=2"), (std::vector{all[4]}));
  EXPECT_TRUE(Ids(port, "?page=3&size=2").empty());
  EXPECT_EQ(Ids(port, "?name=alpha%20t"), (std::vector{all[2], all[4]}));
  EXPECT_EQ(Ids(port, "?name=alpha&page=1&size=1"), (std::vector{all[2]}));
}

TEST_P(MatchmakerTest, BadRequestsAreRefused) {
  ServerProcess server = Start();
  const int port = server.port();
  const std::string longName(65, 'x');
  struct Case {
    const char* method;
    std::string target, body;
    int status;
  } cases[] = {
      {"POST", "/matchmaker/matches", "not json", 400},
      {"POST", "/matchmaker/matches", R"({"port":7000})", 400},                     // no size
      {"POST", "/matchmaker/matches", R"({"size":1,"port":7000})", 400},
      {"POST", "/matchmaker/matches", R"({"size":65,"port":7000})", 400},
      {"POST", "/matchmaker/matches", R"({"size":"8","port":7000})", 400},
      {"POST", "/matchmaker/matches", R"({"size":8,"port":0})", 400},
      {"POST", "/matchmaker/matches", R"({"size":8,"port":65536})", 400},
      {"POST", "/matchmaker/matches", R"({"size":8,"port":7000,"domain":-1})", 400},
      {"POST", "/matchmaker/matches", R"({"size":8,"port":7000,"domain":99999999999})", 400},
      {"POST", "/matchmaker/matches", R"({"size":8,"port":7000,"advertised":1})", 400},
      {"POST", "/matchmaker/matches", json({{"size", 8}, {"port", 7000}, {"name", longName}}).dump(), 400},
      {"POST", "/matchmaker/matches", R"({"size":8,"port":7000,"name":"a\nb"})", 400},
      {"POST", "/matchmaker/matches", R"({"size":8,"port":7000,"address":"host.example"})", 400},
      {"POST", "/matchmaker/matches", R"({"size":8,"port":7000,"address":"127.0.0.1.5"})", 400},
      // Players would be sent to someone else's machine.
      {"POST", "/matchmaker/matches", R"({"size":8,"port":7000,"address":"10.1.2.3"})", 403},
      {"GET", "/matchmaker/matches?size=0", "", 400},
      {"GET", "/matchmaker/matches?size=101", "", 400},
      {"GET", "/matchmaker/matches?page=-1", "", 400},
      {"GET", "/matchmaker/matches?domain=x", "", 400},
      {"GET", "/matchmaker/matches?name=%zz", "", 400},
      {"GET", "/matchmaker/matches?name=" + std::string(65, 'n'), "", 400},
      {"GET", "/matchmaker/matches?owner=me", "", 400},
      {"POST", "/matchmaker/matches/123/join", "{}", 404},
      {"POST", "/matchmaker/matches/abc/join", "{}", 404},
      {"POST", "/matchmaker/matches/123/leave", "{}", 404},
      {"PUT", "/matchmaker/matches", "{}", 405},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Call(port, c.method, c.target, c.body).status, c.status) << c.method << " " << c.target << " " << c.body;
  EXPECT_TRUE(Ids(port, "").empty());
}

TEST_P(MatchmakerTest, OnlyTheHostKeepsOrRemovesItsMatchAndEachAddressIsBounded) {
  ServerProcess server = Start({{"matches_per_address", "2"}});
  const int port = server.port();
  Hosted a = Create(port, {{"size", 8}, {"port", 7000}, {"address", "127.0.0.1"}});
  Hosted b = Create(port, {{"size", 8}, {"port", 7001}});
  EXPECT_EQ(Call(port, "POST", "/matchmaker/matches", R"({"size":8,"port":7002})").status, 429);

  for (const std::string& token : {std::string(), std::string("wrong"), b.token}) {
    EXPECT_EQ(Call(port, "POST", MatchPath(a) + "/heartbeat", "{}", "", {{"X-Host-Token", token}}).status, 403);
    EXPECT_EQ(Call(port, "DELETE", MatchPath(a), "", "", {{"X-Host-Token", token}}).status, 403);
  }
  EXPECT_EQ(Call(port, "POST", MatchPath(a) + "/heartbeat", R"({"players":9})", "",
                 {{"X-Host-Token", a.token}}).status, 400);
  EXPECT_EQ(Call(port, "DELETE", MatchPath(a), "", "", {{"X-Host-Token", a.token}}).status, 200);
  EXPECT_EQ(Ids(port, ""), std::vector{b.id});
  EXPECT_EQ(Call(port, "POST", MatchPath(a) + "/heartbeat", "{}", "", {{"X-Host-Token", a.token}}).status, 404);
  // The removed match gave its place back.
  Create(port, {{"size", 8}, {"port", 7002}});
}

// Asking to join is not joining: a seat is held for the player only until the host's count
// shows him or a short time passes, and one address holds only its share of them.
TEST_P(MatchmakerTest, JoinRequestsCannotMarkAMatchFull) {
  ServerProcess server = Start({{"match_join_hold_seconds", "2"}});
  const int port = server.port();
  Hosted match = Create(port, {{"size", 8}, {"port", 7000}});
  auto join = [&](const std::string& from) {
    return CallFrom(from, port, "POST", MatchPath(match) + "/join", R"({"domain":0})").status;
  };
  auto listed = [&] { return Parse(Call(port, "GET", "/matchmaker/matches").body)["matches"][0]; };
  auto beat = [&](int players) {
    return Call(port, "POST", MatchPath(match) + "/heartbeat", json({{"players", players}}).dump(), "",
                {{"X-Host-Token", match.token}}).status;
  };

  // A minute's worth of join requests from one address: every one is answered, and the list
  // still shows the host alone.
  for (int i = 0; i < 84; ++i) ASSERT_EQ(join("127.0.0.2"), 200) << "request " << i;
  EXPECT_EQ(listed()["players"], 1);
  // That address holds two seats; five more players take the rest, and only then is it full.
  for (const char* from : {"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"})
    EXPECT_EQ(join(from), 200) << from;
  EXPECT_EQ(join("127.0.0.8"), 409);
  EXPECT_EQ(listed()["players"], 1);

  // One of them arrives (the host counts him); the others never do, and their seats come back.
  ASSERT_EQ(beat(2), 200);
  EXPECT_EQ(listed()["players"], 2);
  EXPECT_EQ(join("127.0.0.8"), 409) << "the other six holds last their time";
  bool open = false;
  for (int i = 0; i < 40 && !open; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    open = join("127.0.0.8") == 200;
  }
  EXPECT_TRUE(open);
  EXPECT_EQ(listed()["players"], 2);

  // A host that says how many players came in all confirms a join even when another player
  // left meanwhile and its count stayed the same: the seat it held is free again at once.
  Hosted small = Create(port, {{"size", 2}, {"port", 7001}});
  auto beatSmall = [&](const json& body) {
    return Call(port, "POST", MatchPath(small) + "/heartbeat", body.dump(), "", {{"X-Host-Token", small.token}}).status;
  };
  auto joinSmall = [&] {
    return CallFrom("127.0.0.9", port, "POST", MatchPath(small) + "/join", R"({"domain":0})").status;
  };
  ASSERT_EQ(beatSmall({{"players", 1}, {"arrived", 0}}), 200);
  ASSERT_EQ(joinSmall(), 200);
  EXPECT_EQ(joinSmall(), 409) << "the seat is held";
  ASSERT_EQ(beatSmall({{"players", 1}}), 200);
  EXPECT_EQ(joinSmall(), 409) << "the count alone says nobody came";
  ASSERT_EQ(beatSmall({{"players", 1}, {"arrived", 2}}), 200);
  EXPECT_EQ(joinSmall(), 200) << "two came, one left: the held seat is his";
  EXPECT_EQ(beatSmall({{"players", 1}, {"arrived", -1}}), 400);
}

// Kept-alive matches of a few addresses cannot crowd out the others: each address lists only
// a few, and the list shows every address's first match before anyone's second, addresses
// with fewer matches first; matches whose players arrive go first, ones where they never do
// sink, full ones come last and silent ones drop out.
TEST_P(MatchmakerTest, TheListPutsLiveMatchesWithRoomFirstAndSpreadsHostAddresses) {
  ServerProcess server = Start({{"match_join_hold_seconds", "1"}, {"match_host_timeout_seconds", "8"}});
  const int port = server.port();
  const std::string body = json({{"size", 8}, {"port", 7000}}).dump();
  std::vector<Hosted> all;
  std::map<unsigned long long, std::string> from;
  auto create = [&](const std::string& address) {
    Reply r = CallFrom(address, port, "POST", "/matchmaker/matches", body);
    if (r.status != 201) return r.status;
    const json j = Parse(r.body);
    all.push_back({j["networkId"].get<unsigned long long>(), j["hostToken"].get<std::string>()});
    from[all.back().id] = address;
    return 201;
  };
  const std::vector<std::string> squatters = {"127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14", "127.0.0.15"};
  for (const std::string& a : squatters) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(create(a), 201) << a;
    EXPECT_EQ(create(a), 429) << a << " lists a fourth match";
  }
  ASSERT_EQ(create("127.0.0.20"), 201);
  const Hosted honest = all.back();
  auto beat = [&](const Hosted& h, int players) {
    return CallFrom(from[h.id], port, "POST", MatchPath(h) + "/heartbeat", json({{"players", players}}).dump(), "",
                    10, {{"X-Host-Token", h.token}}).status;
  };

  std::vector<unsigned long long> page = Ids(port, "?page=0&size=20");
  ASSERT_EQ(page.size(), 16u);
  EXPECT_EQ(page[0], honest.id) << "the address with one match comes first";
  std::set<std::string> firstSix;
  for (size_t i = 0; i < 6; ++i) firstSix.insert(from[page[i]]);
  EXPECT_EQ(firstSix.size(), 6u) << "every address's first match before anyone's second";

  // A player sent to the honest match arrives; two sent to a squatter's never do. Another
  // squatter's match says it is full, and a third's host goes silent.
  const Hosted& sinking = all[0];
  const Hosted& full = all[3];
  const Hosted& silent = all[6];
  ASSERT_EQ(CallFrom("127.0.0.30", port, "POST", MatchPath(honest) + "/join", R"({"domain":0})").status, 200);
  for (const char* player : {"127.0.0.31", "127.0.0.32"})
    ASSERT_EQ(CallFrom(player, port, "POST", MatchPath(sinking) + "/join", R"({"domain":0})").status, 200);
  ASSERT_EQ(beat(honest, 2), 200);
  ASSERT_EQ(beat(full, 8), 200);
  bool settled = false;
  for (int i = 1; i <= 80 && !settled; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // The others beat as hosts do (often enough to stay listed, within their budget).
    for (const Hosted& h : all)
      if (i % 10 == 0 && h.id != silent.id) {
        ASSERT_EQ(beat(h, h.id == honest.id ? 2 : h.id == full.id ? 8 : 1), 200);
      }
    page = Ids(port, "?page=0&size=20");
    settled = page.size() == 15u && page[13] == sinking.id;
  }
  ASSERT_TRUE(settled) << "the silent match drops out and the missed join sinks its match";
  EXPECT_EQ(page[0], honest.id);
  EXPECT_EQ(page[14], full.id);
  EXPECT_EQ(std::count(page.begin(), page.end(), silent.id), 0);
}

// Heartbeats and removals have their own budgets: calls whose token or match does not check
// out are soon refused without a look (per address, and per match across addresses), and a
// match's own host beating far faster than it needs is cut too; a host at its normal pace,
// and one whose match is being guessed at, beat on.
TEST_P(MatchmakerTest, HostCallsAreBoundedPerAddressAndPerMatch) {
  ServerProcess server = Start({{"matches_per_address", "20"}, {"matchmaker_host_calls_per_minute", "24"}});
  const int port = server.port();
  Hosted target = Create(port, {{"size", 8}, {"port", 7000}});
  auto call = [&](const std::string& address, const Hosted& h, const std::string& token) {
    return CallFrom(address, port, "POST", MatchPath(h) + "/heartbeat", R"({"players":1})", "", 10,
                    {{"X-Host-Token", token}});
  };
  // One address guessing tokens: refused as forged at first, then without a look.
  int forbidden = 0;
  Reply r;
  for (int i = 0; i < 30; ++i) {
    r = call("127.0.0.2", target, "guess" + std::to_string(i));
    if (r.status != 403) break;
    ++forbidden;
  }
  EXPECT_EQ(r.status, 429) << r.body;
  EXPECT_LE(forbidden, 11);
  EXPECT_GE(forbidden, 5);
  EXPECT_EQ(call("127.0.0.1", target, target.token).status, 200);
  EXPECT_EQ(call("127.0.0.2", target, target.token).status, 200) << "a host behind the guesser's address";
  // Guesses at one match from many addresses: once its budget is spent, another address's
  // guess is refused without a look, and the host's own token still gets through.
  for (int a = 3; a < 9; ++a)
    for (int i = 0; i < 2; ++i) call("127.0.0.1" + std::to_string(a), target, "guess");
  EXPECT_EQ(call("127.0.0.20", target, "guess").status, 429);
  EXPECT_EQ(call("127.0.0.1", target, target.token).status, 200);
  EXPECT_EQ(call("127.0.0.21", target, target.token).status, 200) << "the host, now behind another address";

  // The host itself at 100 times its pace: a few pass, then the match's budget says no.
  Hosted busy = Create(port, {{"size", 8}, {"port", 7001}});
  int passed = 0;
  for (int i = 0; i < 20; ++i) passed += call("127.0.0.40", busy, busy.token).status == 200;
  EXPECT_GE(passed, 4);
  EXPECT_LE(passed, 8);
  // One address beating for many matches: its budget (24 a minute, 12 at once) runs out.
  std::vector<Hosted> many;
  for (int i = 0; i < 16; ++i) {
    Reply created = CallFrom("127.0.0.50", port, "POST", "/matchmaker/matches", R"({"size":8,"port":7002})");
    ASSERT_EQ(created.status, 201);
    const json j = Parse(created.body);
    many.push_back({j["networkId"].get<unsigned long long>(), j["hostToken"].get<std::string>()});
  }
  int beaten = 0;
  for (const Hosted& h : many) beaten += call("127.0.0.50", h, h.token).status == 200;
  EXPECT_GE(beaten, 11);
  EXPECT_LE(beaten, 13);
  Reply refused = call("127.0.0.50", many[0], many[0].token);
  EXPECT_EQ(refused.status, 429);
  EXPECT_NE(Parse(refused.body)["error"].get<std::string>().find("from this address"), std::string::npos);
}

TEST_P(MatchmakerTest, AFloodFromOneAddressIsRefusedWhileItsHostKeepsItsMatch) {
  ServerProcess server = Start({{"matchmaker_requests_per_minute", "60"}});
  const int port = server.port();
  Hosted hosted = Create(port, {{"size", 64}, {"port", 7000}});
  // List, join and create all spend the same budget of the address (one create spent above).
  int answered = 1;
  Reply refused;
  for (int i = 0; i < 200 && refused.status == 0; ++i) {
    Reply r = i % 3 == 0 ? Call(port, "GET", "/matchmaker/matches")
              : i % 3 == 1 ? Call(port, "POST", MatchPath(hosted) + "/join", "{}")
                           : Call(port, "POST", "/matchmaker/matches", "not json");
    if (r.status == 429) refused = r;
    else ++answered;
  }
  // 60 at once, and the odd one more that a slow machine's loop lets the budget refill.
  EXPECT_GE(answered, 60);
  ASSERT_EQ(refused.status, 429);
  EXPECT_NE(Parse(refused.body)["error"].get<std::string>().find("too many"), std::string::npos);
  // The host's own calls are not part of that budget.
  EXPECT_EQ(Call(port, "POST", MatchPath(hosted) + "/heartbeat", R"({"players":1})", "",
                 {{"X-Host-Token", hosted.token}}).status, 200);
  // The budget comes back with time (one request a second here).
  bool again = false;
  for (int i = 0; i < 40 && !again; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    again = Call(port, "GET", "/matchmaker/matches").status == 200;
  }
  EXPECT_TRUE(again);
  EXPECT_EQ(Call(port, "DELETE", MatchPath(hosted), "", "", {{"X-Host-Token", hosted.token}}).status, 200);
}

TEST_P(MatchmakerTest, AMatchWhoseHostGoesSilentIsRemoved) {
  ServerProcess server = Start({{"match_host_timeout_seconds", "2"}});
  const int port = server.port();
  Hosted silent = Create(port, {{"size", 8}, {"port", 7000}});
  Hosted alive = Create(port, {{"size", 8}, {"port", 7001}});
  // Poll until the silent one is gone, beating for the other meanwhile (at most 20 s).
  bool gone = false;
  for (int i = 0; i < 80 && !gone; ++i) {
    EXPECT_EQ(Call(port, "POST", MatchPath(alive) + "/heartbeat", "{}", "",
                   {{"X-Host-Token", alive.token}}).status, 200);
    gone = Ids(port, "") == std::vector{alive.id};
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_TRUE(gone);
  // Unlisted after half the timeout, it is forgotten after all of it.
  bool forgotten = false;
  for (int i = 0; i < 80 && !forgotten; ++i) {
    forgotten = Call(port, "POST", MatchPath(silent) + "/join", "{}").status == 404;
    if (!forgotten) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_TRUE(forgotten);
  EXPECT_EQ(Call(port, "POST", MatchPath(silent) + "/heartbeat", "{}", "", {{"X-Host-Token", silent.token}}).status,
            404);
}

TEST_P(MatchmakerTest, EveryNodeAnswersFromOneListAndAKilledNodeLosesNothing) {
  if (GetParam() == "sqlite") GTEST_SKIP() << "several nodes need PostgreSQL";
  ServerProcess one = Start({{"matches_per_address", "3"}});
  ServerProcess two = Start({{"matches_per_address", "3"}});
  Hosted a = Create(one.port(), {{"size", 2}, {"port", 7001}, {"name", "first"}});
  Hosted b = Create(two.port(), {{"size", 8}, {"port", 7002}, {"domain", 1}});
  Hosted c = Create(one.port(), {{"size", 8}, {"port", 7003}, {"name", "third"}});
  // Listed by the other node at once, in creation order whichever node created.
  EXPECT_EQ(Ids(two.port(), "?domain=0"), (std::vector{a.id, c.id}));
  EXPECT_EQ(Ids(one.port(), "?domain=1"), std::vector{b.id});
  EXPECT_EQ(Ids(two.port(), "?name=thi"), std::vector{c.id});
  // The per-address bound counts the matches of every node.
  EXPECT_EQ(Call(two.port(), "POST", "/matchmaker/matches", R"({"size":8,"port":7004})").status, 429);

  // Seats are taken once across nodes: the last seat of `a` goes to one join only.
  EXPECT_EQ(Call(two.port(), "POST", MatchPath(a) + "/join", R"({"domain":0})").status, 200);
  EXPECT_EQ(Call(one.port(), "POST", MatchPath(a) + "/join", R"({"domain":0})").status, 409);
  EXPECT_EQ(Call(one.port(), "POST", MatchPath(b) + "/join", R"({"domain":0})").status, 404);

  // The node that listed them dies; the other keeps every match, its token and its count.
  one.Kill9();
  Reply listed = Call(two.port(), "GET", "/matchmaker/matches?domain=0");
  ASSERT_EQ(listed.status, 200);
  ASSERT_EQ(Parse(listed.body)["matches"].size(), 2u);
  EXPECT_EQ(Parse(listed.body)["matches"][1]["players"], 1) << "full by its held seat, listed last, with its host's count";
  for (const Hosted* h : {&a, &c})
    EXPECT_EQ(Call(two.port(), "POST", MatchPath(*h) + "/heartbeat", R"({"players":1})", "",
                   {{"X-Host-Token", h->token}}).status, 200);
  EXPECT_EQ(Call(two.port(), "POST", MatchPath(a) + "/heartbeat", "{}", "", {{"X-Host-Token", b.token}}).status, 403);
  EXPECT_EQ(Call(two.port(), "DELETE", MatchPath(c), "", "", {{"X-Host-Token", c.token}}).status, 200);
  ServerProcess three = Start();
  EXPECT_EQ(Ids(three.port(), "?domain=0"), std::vector{a.id});
  // The seat held through the dead node still counts on a new one, until the host counts him.
  EXPECT_EQ(Call(three.port(), "POST", MatchPath(a) + "/join", R"({"domain":0})").status, 409);
  EXPECT_EQ(Call(three.port(), "POST", MatchPath(a) + "/heartbeat", R"({"players":2})", "",
                 {{"X-Host-Token", a.token}}).status, 200);
  EXPECT_EQ(Call(three.port(), "POST", MatchPath(a) + "/heartbeat", R"({"players":1})", "",
                 {{"X-Host-Token", a.token}}).status, 200);
  EXPECT_EQ(Call(three.port(), "POST", MatchPath(a) + "/join", R"({"domain":0})").status, 200);
}

TEST_P(MatchmakerTest, AHostSilentOnEveryNodeIsDroppedByAll) {
  if (GetParam() == "sqlite") GTEST_SKIP() << "several nodes need PostgreSQL";
  ServerProcess one = Start({{"match_host_timeout_seconds", "2"}});
  ServerProcess two = Start({{"match_host_timeout_seconds", "2"}});
  Hosted silent = Create(one.port(), {{"size", 8}, {"port", 7000}});
  Hosted alive = Create(one.port(), {{"size", 8}, {"port", 7001}});
  bool gone = false;
  for (int i = 0; i < 80 && !gone; ++i) {
    // Its heartbeats reach the other node, which keeps it listed for both.
    EXPECT_EQ(Call(two.port(), "POST", MatchPath(alive) + "/heartbeat", "{}", "",
                   {{"X-Host-Token", alive.token}}).status, 200);
    gone = Ids(one.port(), "") == std::vector{alive.id} && Ids(two.port(), "") == std::vector{alive.id};
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_TRUE(gone);
  bool forgotten = false;
  for (int i = 0; i < 80 && !forgotten; ++i) {
    forgotten = Call(two.port(), "POST", MatchPath(silent) + "/join", "{}").status == 404 &&
                Call(one.port(), "POST", MatchPath(silent) + "/join", "{}").status == 404;
    if (!forgotten) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_TRUE(forgotten);
}

// Dedicated servers register with the fleet key and are handed to devices that ask for one.
TEST_P(MatchmakerTest, FleetServersAreHandedOutOnlyWithRoomAndOnlyWhileTheyBeat) {
  const std::string key = "fleet-key-for-tests";
  ServerProcess one = Start({{"fleet_key", key}, {"match_host_timeout_seconds", "5"}});
  const int port = one.port();
  auto fleetCall = [&](int p, const char* method, const std::string& target, const std::string& body,
                       const std::string& withKey) {
    return Call(p, method, target, body, "", {{"X-Fleet-Key", withKey}});
  };
  auto Register = [&](int p, json body) -> unsigned long long {
    Reply r = fleetCall(p, "POST", "/fleet/servers", body.dump(), key);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.status == 201 ? Parse(r.body)["serverId"].get<unsigned long long>() : 0;
  };
  auto Beat = [&](int p, unsigned long long id, int players) {
    return fleetCall(p, "POST", "/fleet/servers/" + std::to_string(id) + "/heartbeat",
                     json({{"players", players}}).dump(), key).status;
  };
  auto AskForServer = [&](int p, int domain, long long version) {
    return Call(p, "POST", "/matchmaker/matches",
                json({{"dedicated", true}, {"domain", domain}, {"version", version}}).dump());
  };

  // The key is checked before anything else, and a wrong one changes nothing.
  const std::string registration = R"({"port":7100,"capacity":2,"version":7})";
  for (const std::string& wrong : {std::string(), std::string("fleet-key-for-test"), key + "x"})
    EXPECT_EQ(fleetCall(port, "POST", "/fleet/servers", registration, wrong).status, 403) << wrong;
  struct Bad {
    std::string body;
  } bad[] = {{R"({"capacity":2,"version":7})"}, {R"({"port":7100,"version":7})"},
             {R"({"port":7100,"capacity":2})"}, {R"({"port":7100,"capacity":0,"version":7})"},
             {R"({"port":7100,"capacity":2,"version":-1})"}, {R"({"port":7100,"capacity":2,"version":7,"address":"x"})"},
             {R"({"port":7100,"capacity":2,"version":7,"webPort":70000})"}};
  for (const Bad& b : bad) EXPECT_EQ(fleetCall(port, "POST", "/fleet/servers", b.body, key).status, 400) << b.body;
  EXPECT_TRUE(Ids(port, "").empty());

  const auto small = Register(port, {{"port", 7100}, {"capacity", 2}, {"version", 7}, {"name", "fleet-a"}});
  const auto big = Register(port, {{"port", 7101}, {"capacity", 16}, {"version", 7}, {"webPort", 7181}});
  const auto old = Register(port, {{"port", 7102}, {"capacity", 16}, {"version", 6}});
  const auto ctf = Register(port, {{"port", 7103}, {"capacity", 16}, {"version", 7}, {"domain", 1},
                                   {"address", "127.0.0.9"}});
  // Listed like matches, with their real count; a hosting device cannot beat for one.
  Reply listed = Call(port, "GET", "/matchmaker/matches?domain=0");
  ASSERT_EQ(Parse(listed.body)["matches"].size(), 3u);
  EXPECT_EQ(Parse(listed.body)["matches"][0],
            json({{"networkId", small}, {"name", "fleet-a"}, {"size", 2}, {"players", 0},
                  {"address", "127.0.0.1"}, {"port", 7100}, {"dedicated", true}}));
  EXPECT_EQ(Call(port, "POST", "/matchmaker/matches/" + std::to_string(small) + "/heartbeat", "{}", "",
                 {{"X-Host-Token", ""}}).status, 403);

  // The fullest server with room, of the asker's domain and version.
  EXPECT_EQ(Beat(port, small, 1), 200);
  EXPECT_EQ(Beat(port, big, 5), 200);
  EXPECT_EQ(Beat(port, small, 3), 400);  // more than its capacity
  EXPECT_EQ(fleetCall(port, "POST", "/fleet/servers/" + std::to_string(small) + "/heartbeat",
                      R"({"players":1,"arrived":"x"})", key).status, 400);
  Reply given = AskForServer(port, 0, 7);
  ASSERT_EQ(given.status, 200) << given.body;
  EXPECT_EQ(Parse(given.body), json({{"networkId", big}, {"address", "127.0.0.1"}, {"port", 7101},
                                     {"dedicated", true}, {"webPort", 7181}}));
  EXPECT_EQ(Parse(AskForServer(port, 0, 6).body)["networkId"], old);
  EXPECT_EQ(Parse(AskForServer(port, 1, 7).body)["address"], "127.0.0.9");
  EXPECT_EQ(AskForServer(port, 1, 6).status, 503);
  // Joined from the list, a server answers with its WebSocket port too (a page joins there).
  Reply joinedBig = Call(port, "POST", "/matchmaker/matches/" + std::to_string(big) + "/join", R"({"domain":0})");
  ASSERT_EQ(joinedBig.status, 200) << joinedBig.body;
  EXPECT_EQ(Parse(joinedBig.body)["webPort"], 7181);
  EXPECT_FALSE(Parse(Call(port, "POST", "/matchmaker/matches/" + std::to_string(old) + "/join", R"({"domain":0})").body)
                   .contains("webPort"));
  // A full server is never handed out: `small` has one seat left, then none.
  EXPECT_EQ(Beat(port, big, 16), 200);
  EXPECT_EQ(Parse(AskForServer(port, 0, 7).body)["networkId"], small);
  EXPECT_EQ(AskForServer(port, 0, 7).status, 503);
  // Its heartbeat says who is really there: the seats that nobody took come back.
  EXPECT_EQ(Beat(port, small, 0), 200);
  EXPECT_EQ(Parse(AskForServer(port, 0, 7).body)["networkId"], small);

  // A stopped server is off at once; a silent one after the timeout, and beating too late it
  // is told to register again.
  EXPECT_EQ(fleetCall(port, "DELETE", "/fleet/servers/" + std::to_string(old), "", key).status, 200);
  EXPECT_EQ(AskForServer(port, 0, 6).status, 503);
  EXPECT_EQ(fleetCall(port, "DELETE", "/fleet/servers/" + std::to_string(old), "", key).status, 404);
  bool gone = false;
  for (int i = 0; i < 80 && !gone; ++i) {
    EXPECT_EQ(Beat(port, ctf, 0), 200);
    gone = Ids(port, "?domain=0").empty() && AskForServer(port, 0, 7).status == 503 &&
           Call(port, "POST", "/matchmaker/matches/" + std::to_string(small) + "/join", R"({"domain":0})").status == 404;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_TRUE(gone);
  EXPECT_EQ(Beat(port, small, 0), 404);
  // The fleet cannot reach a player's own match.
  Hosted mine = Create(port, {{"size", 8}, {"port", 7000}});
  EXPECT_EQ(fleetCall(port, "DELETE", "/fleet/servers/" + std::to_string(mine.id), "", key).status, 404);
  EXPECT_EQ(Ids(port, ""), std::vector{mine.id});

  if (GetParam() == "postgres") {
    // Registered through one node, handed out by another, beating through either.
    ServerProcess two = Start({{"fleet_key", key}, {"match_host_timeout_seconds", "5"}});
    const auto shared = Register(port, {{"port", 7104}, {"capacity", 4}, {"version", 8}});
    EXPECT_EQ(Beat(two.port(), shared, 3), 200);
    EXPECT_EQ(Parse(AskForServer(two.port(), 0, 8).body)["networkId"], shared);
    EXPECT_EQ(AskForServer(port, 0, 8).status, 503);
  }
}

TEST_P(MatchmakerTest, WithoutAFleetKeyTheFleetIsClosed) {
  ServerProcess server = Start();
  EXPECT_EQ(Call(server.port(), "POST", "/fleet/servers", R"({"port":7100,"capacity":2,"version":7})", "",
                 {{"X-Fleet-Key", ""}}).status, 403);
  EXPECT_EQ(Call(server.port(), "POST", "/matchmaker/matches", R"({"dedicated":true,"version":7})").status, 503);
  EXPECT_EQ(Call(server.port(), "POST", "/matchmaker/matches", R"({"dedicated":"yes","version":7})").status, 400);
  EXPECT_EQ(Call(server.port(), "POST", "/matchmaker/matches", R"({"dedicated":true})").status, 400);
}

INSTANTIATE_TEST_SUITE_P(Matchmaker, MatchmakerTest, ::testing::Values("sqlite", "postgres"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
