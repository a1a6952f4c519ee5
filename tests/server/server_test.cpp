// tanks-server as players and operators meet it: real processes on 127.0.0.1, SQLite in a
// temporary folder, and PostgreSQL where the test script started one (TANKS_TEST_POSTGRES).
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "server/secrets.h"
#include "server/store.h"
#include "server/world_time.h"
#include "server_process.h"

using namespace servertest;
using nlohmann::json;

namespace {

// With exceptions switched off, malformed text gives a discarded value instead of a throw. An
// equality check against it fails and `contains` answers false, so a bad body shows up as an
// ordinary test failure.
json Parse(const std::string& s) { return json::parse(s, nullptr, false); }

// StorageTest::Start hands this key to the server and Operator sends it as a header, so both sides
// must use the same constant. ServerTest::Start does not set it; a test there passes its own key.
const std::string kOperatorKey = "support-key-for-tests";

// What support does: any value, past the players' rules.
Reply Operator(int port, const std::string& method, const std::string& path, const std::string& body) {
  // The session is left empty on purpose: the header alone has to carry the right to write.
  // Callers give the path without "/db", just as for Read.
  return Call(port, method, "/db" + path, body, "", {{"X-Operator-Key", kOperatorKey}});
}

// Returns the whole answer (exists, value, version), so a caller can compare all of it or pick one
// field. The version lets a test tell a value that was left alone from one that was written again
// with the same content.
json Read(int port, const std::string& path, const std::string& session) {
  Reply r = Call(port, "GET", "/db" + path, "", session);
  // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT. After a
  // wrong status the caller goes on with whatever the body parsed to, and the path printed here
  // says which read went wrong.
  EXPECT_EQ(r.status, 200) << path << " " << r.body;
  return Parse(r.body);
}

// Runs each TEST_P below once per storage kind, so both stores are held to the same expectations.
// The SQLite file lives in the test's own folder, but the PostgreSQL address is the same for all
// tests of a run. Tests therefore work on freshly made accounts and must not expect an empty
// database.
class StorageTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "sqlite") {
      url_ = "sqlite:" + dir_.path() + "/players.db";
    } else {
      // An unset variable and an empty one are treated alike. Skipping inside SetUp also keeps the
      // test body from running, so no test sees an empty url_.
      const char* pg = std::getenv("TANKS_TEST_POSTGRES");
      if (!pg || !*pg)
        GTEST_SKIP() << "no PostgreSQL here: run through server/with-throwaway-postgres (ctest -R server_postgres)";
      url_ = pg;
    }
  }
  // Takes the settings by value and adds the storage address and operator key after them. Calling
  // it twice in one test gives two processes on the same stored data, which the restart and the
  // two-node tests build on.
  ServerProcess Start(std::vector<std::pair<std::string, std::string>> extra = {}) {
    extra.emplace_back("storage", url_);
    extra.emplace_back("operator_key", kOperatorKey);
    return ServerProcess(dir_.path(), extra);
  }
  // A fixture member, so it outlives the ServerProcess objects, which are locals of the test body.
  // The folder must stay in place while a server still has its database open there.
  TempDir dir_;
  std::string url_;
};

TEST_P(StorageTest, ListenerSeesAnotherProcessWriteAtOnce) {
  ServerProcess server = Start();
  Account a = SignInLocal(server.port());
  // Opened before the write, so the first event is the current value and the next one can only
  // come from the change made further down.
  EventReader reader(server.port(), "/listen" + BattlesPath(a.userId), a.session);
  ASSERT_EQ(reader.status(), 200);
  auto first = reader.Next();
  ASSERT_TRUE(first);
  // Event data holds no version, unlike the answer of Read; the position in the history travels as
  // the event's id.
  EXPECT_EQ(Parse(first->data), json({{"exists", true}, {"value", 1}}));

  // The write comes from a forked process with its own sign-in and connection, so the listener in
  // the parent cannot learn of it through anything shared inside this process.
  pid_t child = fork();
  if (child == 0) {
    Account again = SignInLocalAgain(server.port(), a);
    Reply r = Call(server.port(), "POST", "/db" + BattlesPath(a.userId), R"({"increment":-1})",
                   again.session);
    // _exit skips destructors and exit handlers. The child holds copies of the server handle, the
    // reader and the fixture, and these must be torn down by the parent alone. The exit code is
    // how the child reports its result, since a failed expectation here would not reach the
    // parent.
    _exit(r.status == 200 ? 0 : 1);
  }
  // Starts at -1 so that a failing waitpid, which leaves it untouched, cannot look like success.
  // Zero means that the child exited normally with code 0.
  int status = -1;
  waitpid(child, &status, 0);
  ASSERT_EQ(status, 0);
  auto change = reader.Next();
  ASSERT_TRUE(change);
  // A new account has one battle, and the child's increment of -1 makes it 0.
  EXPECT_EQ(Parse(change->data)["value"], 0);
}

TEST_P(StorageTest, AccountValuesAreCreatedOnceAndOnlyWhereMissing) {
  // Two half-created accounts, as a crash between the first writes could leave them.
  Account battlesOnly{"l-battlesonly" + server::RandomToken().substr(0, 8), "", "key-one"};
  Account goldOnly{"l-goldonly" + server::RandomToken().substr(0, 8), "", "key-two"};
  {
    // The test writes to the store directly, without a server. The enclosing block ends the
    // store's lifetime before the server is started on the same data.
    std::string error;
    auto store = server::OpenStore(url_, error);
    ASSERT_TRUE(store) << error;
    // The store is given the hash of the account key, while the Account objects keep the plain
    // key. SignInLocalAgain can then present the plain key and be matched with the stored account.
    for (const Account* a : {&battlesOnly, &goldOnly})
      ASSERT_TRUE(store->PutLocalAccount(a->userId, server::Sha256Hex(a->accountKey)));
    // The path helpers return a leading slash for use in URLs, but store paths have none, hence
    // substr(1). The explicit int32_t and std::string choose the stored type, which has to suit
    // the value.
    ASSERT_TRUE(store->Put(BattlesPath(battlesOnly.userId).substr(1), int32_t{4}));
    ASSERT_TRUE(store->Put(TimestampPath(battlesOnly.userId).substr(1),
                           std::string("2026-12-23T10:00:00.0000000-05:00")));
    ASSERT_TRUE(store->Put(GoldPath(goldOnly.userId).substr(1), int32_t{30}));
  }
  ServerProcess server = Start();
  int port = server.port();

  Account fresh = SignInLocal(port);
  // Version 1 means written exactly once. A new account starts with 0 gold, 1 battle and an empty
  // recharge time.
  EXPECT_EQ(Read(port, GoldPath(fresh.userId), fresh.session),
            json({{"exists", true}, {"value", 0}, {"version", 1}}));
  EXPECT_EQ(Read(port, BattlesPath(fresh.userId), fresh.session),
            json({{"exists", true}, {"value", 1}, {"version", 1}}));
  EXPECT_EQ(Read(port, TimestampPath(fresh.userId), fresh.session),
            json({{"exists", true}, {"value", ""}, {"version", 1}}));

  // A second sign-in writes nothing: every version stays at 1.
  Account again = SignInLocalAgain(port, fresh);
  for (auto path : {GoldPath(fresh.userId), BattlesPath(fresh.userId), TimestampPath(fresh.userId)})
    EXPECT_EQ(Read(port, path, again.session)["version"], 1) << path;

  // This account had battles and a time but no gold. Sign-in must add the missing gold as 0 and
  // leave the 4 battles alone; the version still at 1 shows that they were not rewritten.
  Account b = SignInLocalAgain(port, battlesOnly);
  EXPECT_EQ(Read(port, GoldPath(b.userId), b.session)["value"], 0);
  EXPECT_EQ(Read(port, BattlesPath(b.userId), b.session), json({{"exists", true}, {"value", 4}, {"version", 1}}));
  EXPECT_EQ(Read(port, TimestampPath(b.userId), b.session)["value"], "2026-12-23T10:00:00.0000000-05:00");

  // The mirror case: gold is there and the other two are missing. Together the two accounts show
  // that each value is checked by itself, not the account as a whole.
  Account g = SignInLocalAgain(port, goldOnly);
  EXPECT_EQ(Read(port, GoldPath(g.userId), g.session), json({{"exists", true}, {"value", 30}, {"version", 1}}));
  EXPECT_EQ(Read(port, BattlesPath(g.userId), g.session)["value"], 1);
  EXPECT_EQ(Read(port, TimestampPath(g.userId), g.session)["value"], "");
}

TEST_P(StorageTest, AcknowledgedIncrementsSurviveKill9) {
  // The writer loop ends at the first answer that is not 200, and a rate limit would end it as
  // surely as the kill. If that happened before 150 increments, the wait further down would never
  // finish, so the limits are set far out of reach.
  std::vector<std::pair<std::string, std::string>> fast = {{"session_requests_per_second", "100000"},
                                                           {"session_request_burst", "100000"}};
  ServerProcess server = Start(fast);
  int port = server.port();
  Account a = SignInLocal(port);
  std::atomic<int> acked{0};
  // One thread sends one request at a time, so at most one increment can be unanswered when the
  // server dies. The upper bound at the end of the test rests on this; a second writer would need
  // a wider one.
  std::thread writer([&] {
    while (true) {
      Reply r = Operator(port, "POST", GoldPath(a.userId), R"({"increment":1})");
      if (r.status != 200) break;
      // Counted after the answer has arrived, so acked can lag behind the store but not run ahead
      // of it.
      ++acked;
    }
  });
  while (acked < 150) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The kill lands while the writer is still sending. The join comes next so that acked has its
  // final value before it is compared.
  server.Kill9();
  writer.join();

  // A new process on the same storage address, so whatever it reads must have been stored by the
  // killed one. The raised limits are not needed for the few requests that follow.
  ServerProcess restarted = Start();
  Account again = SignInLocalAgain(restarted.port(), a);
  int gold = Read(restarted.port(), GoldPath(a.userId), again.session)["value"];
  // Every answered increment is there; the one in flight at the kill may or may not be.
  EXPECT_GE(gold, acked.load());
  // With 150 answered increments, 150 and 151 both pass. 149 would be a lost acknowledged write,
  // and 152 an increment counted twice.
  EXPECT_LE(gold, acked.load() + 1);
}

TEST_P(StorageTest, ListenerResumesAfterADroppedConnection) {
  ServerProcess server = Start();
  int port = server.port();
  Account a = SignInLocal(port);
  std::string target = "/listen" + BattlesPath(a.userId);
  // The id of the last event received, which the next reader hands back as its starting point. It
  // is declared outside the block because the reader is destroyed at the block's end, and that is
  // the dropped connection.
  long long seen;
  {
    EventReader reader(port, target, a.session);
    auto e = reader.Next();
    ASSERT_TRUE(e);
    seen = e->id;
  }
  // Made while no reader is connected, so the value 5 can reach the next reader only through
  // resuming.
  ASSERT_EQ(Operator(port, "PUT", BattlesPath(a.userId), R"({"value":5})").status, 200);
  long long latest;
  {
    // The last argument is the id the listener saw before it was cut off. The server compares it
    // with the current state and sends the change that was missed.
    EventReader resumed(port, target, a.session, std::to_string(seen));
    auto missed = resumed.Next();
    ASSERT_TRUE(missed);
    EXPECT_EQ(Parse(missed->data)["value"], 5);
    EXPECT_GT(missed->id, seen);
    latest = missed->id;
  }
  // Resuming when nothing changed sends no stale copy: the first event is the next change.
  EventReader upToDate(port, target, a.session, std::to_string(latest));
  // Written after the reader has connected. Had the server sent a copy on connecting, Next would
  // return the old 5 here instead of 6.
  ASSERT_EQ(Operator(port, "PUT", BattlesPath(a.userId), R"({"value":6})").status, 200);
  auto next = upToDate.Next();
  ASSERT_TRUE(next);
  EXPECT_EQ(Parse(next->data)["value"], 6);
}

// Covers an id that lies ahead of the store. Taking "not newer than 999" to mean "nothing to send"
// would leave the device with a value the store no longer has.
TEST_P(StorageTest, AListenerResumedFromAVersionNewerThanTheStoreGetsTheCurrentValue) {
  ServerProcess server = Start();
  Account a = SignInLocal(server.port());
  // The store was restored from a backup older than what the device last saw.
  EventReader resumed(server.port(), "/listen" + BattlesPath(a.userId), a.session, "999");
  auto current = resumed.Next(5);
  ASSERT_TRUE(current);
  // The id shows the real version: 1 for a value written once, not the 999 the listener claimed.
  EXPECT_EQ(current->id, 1);
  EXPECT_EQ(Parse(current->data), json({{"exists", true}, {"value", 1}}));
  // This change also lies far below 999. It arrives only if the server goes on from the version it
  // sent and drops the claimed one.
  ASSERT_EQ(Operator(server.port(), "PUT", BattlesPath(a.userId), R"({"value":4})").status, 200);
  auto next = resumed.Next();
  ASSERT_TRUE(next);
  EXPECT_EQ(Parse(next->data)["value"], 4);
}

TEST_P(StorageTest, ChangesCommittedWhileTheChangeFeedIsCutReachListenersWhenItIsBack) {
  // With SQLite the test has no feed to cut, because the steps below act on PostgreSQL's own
  // connections.
  if (GetParam() == "sqlite") GTEST_SKIP() << "the change feed of several nodes is PostgreSQL's";
  ServerProcess one = Start();
  ServerProcess two = Start();
  Account a = SignInLocal(one.port());
  Account onTwo = SignInLocalAgain(two.port(), a);
  EventReader battles(one.port(), "/listen" + BattlesPath(a.userId), a.session);
  EventReader gold(one.port(), "/listen" + GoldPath(a.userId), a.session);
  // The first event of each listener is the starting value. Taking both now means that whatever
  // comes next is a change made during or after the cut.
  ASSERT_TRUE(battles.Next());
  ASSERT_TRUE(gold.Next());
  // This has to happen before connections are refused: both writes during the cut go through node
  // two, which could not open a new connection then.
  ASSERT_EQ(Read(two.port(), BattlesPath(a.userId), onTwo.session)["value"], 1);  // node two holds a connection

  // Cut every node's change feed and keep them from reconnecting for a while, as a restart
  // of PostgreSQL or a network fault would; node two still holds a pooled connection.
  // From another database: PostgreSQL keeps connections to the current one allowed.
  const std::string adminUrl = url_.substr(0, url_.rfind('/')) + "/template1";
  // Everything after the last slash of the address is replaced, so ".../postgres" becomes
  // ".../template1". The address must therefore end in the database name, and that name must be
  // "postgres", since the ALTER statements below spell it out.
  PGconn* admin = PQconnectdb(adminUrl.c_str());
  ASSERT_EQ(PQstatus(admin), CONNECTION_OK);
  // Accepts two result kinds because ALTER answers with a completed command and SELECT with rows.
  // A failure is recorded without leaving the test, so the statement that allows connections again
  // is still reached.
  auto exec = [&](const char* sql) {
    PGresult* r = PQexec(admin, sql);
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    EXPECT_TRUE(ok) << sql << ": " << PQerrorMessage(admin);
    PQclear(r);
  };
  // Connections are refused first and the feeds ended second. In the other order a node could
  // reconnect between the two statements and the cut would go unnoticed.
  exec("ALTER DATABASE postgres WITH ALLOW_CONNECTIONS false");
  // Picks the backends whose latest statement starts with LISTEN, on all nodes. Connections last
  // used for other statements stay up, which is what lets node two keep writing. The session
  // running this query is left out by its pid.
  exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
       " WHERE pid <> pg_backend_pid() AND query LIKE 'LISTEN %'");
  // The two answers are kept and checked later. An ASSERT at this point would leave the test with
  // the database still refusing connections, and later tests would fail with it.
  Reply put = Operator(two.port(), "PUT", BattlesPath(a.userId), R"({"value":7})");
  Reply add = Operator(two.port(), "POST", GoldPath(a.userId), R"({"increment":30})");
  std::this_thread::sleep_for(std::chrono::seconds(1));  // node one tries to reconnect and fails
  exec("ALTER DATABASE postgres WITH ALLOW_CONNECTIONS true");
  PQfinish(admin);
  ASSERT_EQ(put.status, 200) << put.body;
  ASSERT_EQ(add.status, 200) << add.body;

  // No further write has happened since the feed came back, so these events can only come from the
  // node catching up on what it missed.
  auto b = battles.Next();
  auto g = gold.Next();
  ASSERT_TRUE(b) << "a change made while the feed was cut never reached the listener";
  ASSERT_TRUE(g);
  EXPECT_EQ(Parse(b->data)["value"], 7);
  EXPECT_EQ(Parse(g->data)["value"], 30);
  // The feed works again for later changes, each delivered once.
  ASSERT_EQ(Operator(two.port(), "PUT", BattlesPath(a.userId), R"({"value":8})").status, 200);
  auto later = battles.Next();
  ASSERT_TRUE(later);
  EXPECT_EQ(Parse(later->data)["value"], 8);
  // The write of 8 directly follows the write of 7, so the ids are consecutive. A second delivery
  // of the 7 would have been returned by Next first and failed the value check above.
  EXPECT_EQ(later->id, b->id + 1);
}

TEST_P(StorageTest, TwoNodesShareChanges) {
  if (GetParam() == "sqlite") GTEST_SKIP() << "several nodes need PostgreSQL";
  ServerProcess one = Start();
  ServerProcess two = Start();
  Account a = SignInLocal(one.port());
  // Each listener sits on the node that will take the write it waits for: gold on one, battles on
  // two. What crosses between the nodes is the session, made on one and used on two, and the match
  // token.
  EventReader onOne(one.port(), "/listen" + GoldPath(a.userId), a.session);
  EventReader onTwo(two.port(), "/listen" + BattlesPath(a.userId), a.session);
  ASSERT_TRUE(onOne.Next());
  ASSERT_TRUE(onTwo.Next());
  // Node two accepts a session that node one created, so sessions have to be looked up in the
  // shared store and not in one node's memory.
  Reply spent = Call(two.port(), "POST", "/db" + BattlesPath(a.userId), R"({"increment":-1})", a.session);
  ASSERT_EQ(spent.status, 200) << spent.body;
  // The token was issued by node two and is redeemed on node one. The reward of 25 is below the
  // limit of 100 for one match.
  json reward = {{"increment", 25}, {"matchToken", Parse(spent.body)["matchToken"]}};
  EXPECT_EQ(Call(one.port(), "POST", "/db" + GoldPath(a.userId), reward.dump(), a.session).status, 200);
  auto gold = onOne.Next();
  auto battles = onTwo.Next();
  ASSERT_TRUE(gold);
  ASSERT_TRUE(battles);
  EXPECT_EQ(Parse(gold->data)["value"], 25);
  EXPECT_EQ(Parse(battles->data)["value"], 0);
}

// Every run of the game signs in afresh; a logout must end the sessions of the earlier runs
// of that device too, and nobody else's.
TEST_P(StorageTest, ALogoutEndsEverySessionOfThatDevice) {
  ServerProcess server = Start();
  int port = server.port();
  Account first = SignInLocal(port);
  // Stands for a second run of the game on the same device: the same account with another session.
  // The other account belongs to a different device and serves as the control.
  Account second = SignInLocalAgain(port, first);
  Account other = SignInLocal(port);
  // Signs out with the second session. The loop below then finds the first one ended too, although
  // it took no part in the logout.
  Reply out = Call(port, "POST", "/auth/signout", "", second.session);
  ASSERT_EQ(out.status, 200) << out.body;
  for (const Account* run : {&first, &second})
    EXPECT_EQ(Call(port, "GET", "/db" + BattlesPath(first.userId), "", run->session).status, 401);
  EXPECT_EQ(Call(port, "GET", "/db" + BattlesPath(other.userId), "", other.session).status, 200);
  // The account itself stays: the device signs in to it again.
  Account back = SignInLocalAgain(port, first);
  EXPECT_EQ(Read(port, BattlesPath(first.userId), back.session)["value"], 1);
}

// --- the economy: what a player may change, and how

Reply Spend(int port, const Account& a) {
  // Takes one battle. On success the body holds the new count and the matchToken that a later
  // reward or refund must present; with no battle left the answer is 409.
  return Call(port, "POST", "/db" + BattlesPath(a.userId), R"({"increment":-1})", a.session);
}

// Claims the gold for one match. The tests below tell the refusals apart by status: 400 for too
// large a reward, 404 for a token unknown to this player, 409 for a battle already given back and
// 410 for one that is too old.
Reply Redeem(int port, const Account& a, const std::string& token, int reward) {
  json body = {{"increment", reward}, {"matchToken", token}};
  return Call(port, "POST", "/db" + GoldPath(a.userId), body.dump(), a.session);
}

TEST_P(StorageTest, APlayerWritesNoEconomyValueDirectly) {
  ServerProcess server = Start();
  int port = server.port();
  Account a = SignInLocal(port);
  const std::string battles = "/db" + BattlesPath(a.userId), gold = "/db" + GoldPath(a.userId);
  const std::string stamp = "/db" + TimestampPath(a.userId);
  // These requests are all well-formed and use the player's own session, so 403 means that the
  // rule refused them and not the syntax. Bodies that are malformed or out of range are tested
  // separately and answer 400.
  struct Case {
    const char* what;
    std::string method, target, body;
  } cases[] = {
      {"a million battles", "PUT", battles, R"({"value":1000000})"},
      {"the largest count", "PUT", battles, R"({"value":2147483647})"},
      {"a negative count", "PUT", battles, R"({"value":-5})"},
      {"ten battles without the recharge", "PUT", battles, R"({"value":10})"},
      {"a recharge time of one's own", "PUT", stamp, R"({"value":"2000-01-01T00:00:00.0000000+00:00"})"},
      {"any text as the recharge time", "PUT", stamp, R"({"value":"whenever"})"},
      {"gold set", "PUT", gold, R"({"value":100})"},
      {"gold minted without a match", "POST", gold, R"({"increment":100})"},
      {"battles added", "POST", battles, R"({"increment":5})"},
      {"two battles spent at once", "POST", battles, R"({"increment":-2})"},
      {"a battle added without its match", "POST", battles, R"({"increment":1})"},
  };
  for (const Case& c : cases) {
    Reply r = Call(port, c.method, c.target, c.body, a.session);
    EXPECT_EQ(r.status, 403) << c.what << ": " << r.body;
  }
  // The values alone could hide a write that was undone later. The version still at 1 shows that
  // none of the refused requests was stored.
  EXPECT_EQ(Read(port, BattlesPath(a.userId), a.session), json({{"exists", true}, {"value", 1}, {"version", 1}}));
  EXPECT_EQ(Read(port, GoldPath(a.userId), a.session), json({{"exists", true}, {"value", 0}, {"version", 1}}));
  EXPECT_EQ(Read(port, TimestampPath(a.userId), a.session)["value"], "");
  // Support keeps full write access.
  EXPECT_EQ(Operator(port, "PUT", BattlesPath(a.userId), R"({"value":7})").status, 200);
  // Takes the gold from 0 to -3. The operator key goes past the lower bound as well as past the
  // match token.
  EXPECT_EQ(Operator(port, "POST", GoldPath(a.userId), R"({"increment":-3})").status, 200);
  EXPECT_EQ(Read(port, BattlesPath(a.userId), a.session)["value"], 7);
  EXPECT_EQ(Read(port, GoldPath(a.userId), a.session)["value"], -3);
  // A wrong key is answered with 403 even though there is no session, which by itself would give
  // 401.
  EXPECT_EQ(Call(port, "PUT", battles, R"({"value":9})", "", {{"X-Operator-Key", "a guess"}}).status, 403);
}

TEST_P(StorageTest, EachSpentBattleRedeemsOneRewardExactlyOnce) {
  ServerProcess server = Start();
  int port = server.port();
  Account a = SignInLocal(port), b = SignInLocal(port);
  Reply spent = Spend(port, a);
  ASSERT_EQ(spent.status, 200) << spent.body;
  EXPECT_EQ(Parse(spent.body)["value"], 0);
  const std::string token = Parse(spent.body)["matchToken"];
  // The new account had one battle and it is spent. The refusal must leave the count at 0 and not
  // take it to -1.
  EXPECT_EQ(Spend(port, a).status, 409) << "no battle left";
  EXPECT_EQ(Read(port, BattlesPath(a.userId), a.session)["value"], 0);

  // The three refused attempts come before the valid one on purpose: the same token must still
  // work afterwards, so a refusal must not use it up.
  EXPECT_EQ(Redeem(port, a, token, 101).status, 400) << "more than five times a score of 20";
  EXPECT_EQ(Redeem(port, b, token, 100).status, 404) << "another player's token";
  EXPECT_EQ(Redeem(port, a, "made-up", 100).status, 404);
  Reply first = Redeem(port, a, token, 100);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(Parse(first.body)["value"], 100);
  // Tells a first redemption from a repeat. Both answer 200, so this field is the one sign of
  // whether gold was added.
  EXPECT_EQ(Parse(first.body)["replayed"], false);
  // The same reward sent again, as a device does whose answer was lost: it counted once.
  for (int i = 0; i < 20; ++i) {
    // A repeat is answered as a success, so a device that lost the first answer can stop retrying.
    // Answering with an error would make a reward that did count look lost.
    Reply again = Redeem(port, a, token, 100);
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(Parse(again.body)["replayed"], true);
  }
  // The token was redeemed 21 times, but the gold is 100 and not 2100. Version 2 is the creation
  // plus a single reward.
  EXPECT_EQ(Read(port, GoldPath(a.userId), a.session), json({{"exists", true}, {"value", 100}, {"version", 2}}));
  EXPECT_EQ(Read(port, GoldPath(b.userId), b.session)["value"], 0);
  EXPECT_EQ(Call(port, "POST", "/db" + BattlesPath(a.userId), json({{"increment", 1}, {"matchToken", token}}).dump(),
                 a.session).status, 409) << "a played battle is not given back";

  // A token older than a day redeems nothing.
  const std::string old = "token-of-yesterday";
  {
    std::string error;
    auto store = server::OpenStore(url_, error);
    ASSERT_TRUE(store) << error;
    // The present time less 86400 seconds and 5 more, so the token is just past one day old. The
    // small margin keeps the test close to the limit without depending on the exact second.
    const int64_t issued = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count() - 24 * 3600 - 5;
    // Written straight into the store while the server runs, since no request can issue a token
    // with a past date. The store holds the token's hash; the plain text is what Redeem sends.
    auto status = store->Transact(a.userId, [&](server::Transaction& txn) {
      return txn.PutMatchToken(server::Sha256Hex(old), server::MatchToken{a.userId, issued});
    });
    ASSERT_EQ(status, server::Store::TransactStatus::Committed);
  }
  // Answers 410 and not 404, so the token was found and recognised as this player's before its age
  // ruled it out. The reward of 50 is within the limit and cannot be the reason.
  EXPECT_EQ(Redeem(port, a, old, 50).status, 410);
  EXPECT_EQ(Read(port, GoldPath(a.userId), a.session)["value"], 100);
}

TEST_P(StorageTest, AMatchThatNeverStartedGivesItsBattleBackOnce) {
  ServerProcess server = Start();
  int port = server.port();
  Account a = SignInLocal(port);
  const std::string token = Parse(Spend(port, a).body)["matchToken"];
  // The same body is sent twice below, as a device would that missed the first answer. It needs
  // the token, because a bare increment of 1 is refused for players.
  const std::string back = json({{"increment", 1}, {"matchToken", token}}).dump();
  Reply r = Call(port, "POST", "/db" + BattlesPath(a.userId), back, a.session);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Parse(r.body)["value"], 1);
  r = Call(port, "POST", "/db" + BattlesPath(a.userId), back, a.session);
  EXPECT_EQ(r.status, 200) << r.body;
  // The second request succeeds but changes nothing: the count goes 1, 0, 1 and stays there
  // instead of reaching 2.
  EXPECT_EQ(Parse(r.body)["replayed"], true);
  EXPECT_EQ(Read(port, BattlesPath(a.userId), a.session)["value"], 1);
  // A token ends in one of two ways, reward or refund. This refusal and the one for a played
  // battle in the previous test cover both orders.
  EXPECT_EQ(Redeem(port, a, token, 50).status, 409) << "a battle given back has no reward";
  EXPECT_EQ(Read(port, GoldPath(a.userId), a.session)["value"], 0);
}

TEST_P(StorageTest, TheRechargeOpensOnTheServersClockOnly) {
  ServerProcess server = Start();
  int port = server.port();
  Account a = SignInLocal(port);
  // The request carries neither a count nor a time, so the player has no say in either.
  auto claim = [&] { return Call(port, "POST", "/db" + BattlesPath(a.userId), R"({"recharge":true})", a.session); };
  // Writes the recharge time as the operator, because players may not. A negative argument gives a
  // time in the future, which one of the cases below uses.
  auto stampAgo = [&](int seconds) {
    std::string text = server::RoundTripTime(std::chrono::system_clock::now() - std::chrono::seconds(seconds));
    ASSERT_EQ(Operator(port, "PUT", TimestampPath(a.userId), json({{"value", text}}).dump()).status, 200);
  };
  // Never recharged: open at once; count and time come from the server.
  const auto before = std::chrono::system_clock::now();
  Reply r = claim();
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Parse(r.body)["value"], 10);
  EXPECT_EQ(Read(port, BattlesPath(a.userId), a.session)["value"], 10);
  std::string stored = Read(port, TimestampPath(a.userId), a.session)["value"];
  // Seven fraction digits and a fixed -05:00 offset. The clock endpoint writes six digits, so the
  // two formats are not interchangeable.
  EXPECT_TRUE(std::regex_match(stored, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}-05:00)"))) << stored;
  auto at = server::ParseRoundTripTime(stored);
  ASSERT_TRUE(at);
  // Parsing the stored text back and comparing it with the local clock catches a wrong offset,
  // which the pattern alone would let through. Five seconds allow for a slow request.
  EXPECT_LE(std::chrono::abs(*at - before), std::chrono::seconds(5));

  // The wait is 3600 seconds less the age of the stored time: 1800 seconds ago leaves 1800, and
  // 3590 leaves 10. The ranges allow for time passing during the test. The two bounds are read for
  // status 409 alone, so they are 0 in the granted case.
  struct Case {
    const char* what;
    int secondsAgo;
    int status;
    int leftAtLeast, leftAtMost;
  } cases[] = {
      {"half an hour ago", 1800, 409, 1795, 1800},
      {"ten seconds short of the hour", 3590, 409, 9, 11},
      // A time ahead of the server (a device's own clock) waits a whole interval from now.
      {"an hour ahead", -3600, 409, 3600, 3600},
      {"an hour and a minute ago", 3660, 200, 0, 0},
  };
  for (const Case& c : cases) {
    // Sets the count back to 3 before each case, so that 3 means untouched and 10 means recharged.
    // Without this, the 10 from an earlier grant would hide a wrong refusal.
    ASSERT_EQ(Operator(port, "PUT", BattlesPath(a.userId), R"({"value":3})").status, 200);
    stampAgo(c.secondsAgo);
    r = claim();
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    EXPECT_EQ(Read(port, BattlesPath(a.userId), a.session)["value"], c.status == 200 ? 10 : 3) << c.what;
    if (c.status == 409) {
      int left = Parse(r.body)["secondsLeft"];
      EXPECT_GE(left, c.leftAtLeast) << c.what;
      EXPECT_LE(left, c.leftAtMost) << c.what;
    }
  }
  // Relies on the last case in the table being the granted one: that claim stored the present
  // time, so a full interval has just begun. Keep a granted case last when adding rows.
  EXPECT_EQ(claim().status, 409) << "a second claim right after the first";
}

TEST_P(StorageTest, ConcurrentSpendsNeverGoBelowZero) {
  ServerProcess one = Start();
  // A second node on PostgreSQL: both must agree on one count.
  std::optional<ServerProcess> two;
  // Emplaced with the same storage and key as Start would give, so both nodes work on one
  // database. On SQLite the optional stays empty and all threads use the first node.
  if (GetParam() == "postgres") two.emplace(dir_.path(), std::vector<std::pair<std::string, std::string>>{
                                                              {"storage", url_}, {"operator_key", kOperatorKey}});
  Account a = SignInLocal(one.port());
  ASSERT_EQ(Operator(one.port(), "PUT", BattlesPath(a.userId), R"({"value":10})").status, 200);
  std::atomic<int> spent{0}, refused{0};
  std::vector<std::thread> players;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value, because the loop variable changes while the threads
    // run. Odd threads go to the second node if there is one, so both nodes compete for the same
    // count.
    players.emplace_back([&, t] {
      int port = (two && t % 2) ? two->port() : one.port();
      for (int i = 0; i < 4; ++i) {
        int status = Spend(port, a).status;
        if (status == 200) ++spent;
        else if (status == 409) ++refused;
      }
    });
  }
  for (auto& p : players) p.join();
  // Eight threads with four tries each make 32 attempts on 10 battles: 10 succeed and 22 are
  // refused. An answer with another status is counted in neither, so an unexpected error also
  // breaks these totals.
  EXPECT_EQ(spent, 10);
  EXPECT_EQ(refused, 22);
  EXPECT_EQ(Read(one.port(), BattlesPath(a.userId), a.session)["value"], 0);
}

// The parameter doubles as the test's name suffix, so a run can be limited to one storage kind by
// name. The strings must match those compared in SetUp and in the tests that skip.
INSTANTIATE_TEST_SUITE_P(Storage, StorageTest, ::testing::Values("sqlite", "postgres"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

// For behaviour that is tested on one storage kind, so SQLite is enough and nothing is skipped. No
// operator key is configured unless the test passes one.
class ServerTest : public ::testing::Test {
 protected:
  ServerProcess Start(std::vector<std::pair<std::string, std::string>> extra = {}) {
    extra.emplace_back("storage", "sqlite:" + dir_.path() + "/players.db");
    return ServerProcess(dir_.path(), extra);
  }
  TempDir dir_;
};

TEST_F(ServerTest, SessionsReachOnlyTheirOwnValuesAndOptionsNeedTheOperatorKey) {
  // Different from the shared constant, and long enough that finding it in the log at the end
  // could not be a coincidence.
  const std::string key = "operator-key-not-for-logs";
  ServerProcess server = Start({{"operator_key", key}});
  int port = server.port();
  Account a = SignInLocal(port), b = SignInLocal(port);
  std::string options = "/db/options/versionAndroidKR";
  // Session and headers are part of each row, because here it is the caller that varies. An
  // unknown or absent session gives 401, while a known session on someone else's value gives 403.
  struct Case {
    const char* what;
    std::string method, target, body, session;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  } cases[] = {
      {"read another's gold", "GET", "/db" + GoldPath(b.userId), "", a.session, {}, 403},
      {"write another's battles", "PUT", "/db" + BattlesPath(b.userId), R"({"value":9})", a.session, {}, 403},
      {"reward another", "POST", "/db" + GoldPath(b.userId), R"({"increment":5})", a.session, {}, 403},
      {"listen to another", "GET", "/listen" + BattlesPath(b.userId), "", a.session, {}, 403},
      {"no session", "GET", "/db" + GoldPath(a.userId), "", "", {}, 401},
      {"made-up session", "PUT", "/db" + BattlesPath(a.userId), R"({"value":9})", "0123abcd", {}, 401},
      {"player writes options", "PUT", options, R"({"value":"9.9"})", a.session, {}, 403},
      {"wrong operator key", "PUT", options, R"({"value":"9.9"})", "", {{"X-Operator-Key", "guess"}}, 403},
      {"operator writes options", "PUT", options, R"({"value":"1.0.7"})", "", {{"X-Operator-Key", key}}, 200},
      {"anyone reads options", "GET", options, "", "", {}, 200},
      {"anyone reads the world time", "GET", "/api/timezone/EST", "", "", {}, 200},
  };
  for (const Case& c : cases) {
    Reply r = Call(port, c.method, c.target, c.body, c.session, c.headers);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    // A refusal must explain itself in JSON. A body that is not JSON parses to a discarded value
    // and fails this check as well.
    if (c.status >= 400) {
      EXPECT_TRUE(Parse(r.body).contains("error")) << c.what;
    }
  }
  for (auto path : {GoldPath(b.userId), BattlesPath(b.userId)})
    EXPECT_EQ(Read(port, path, b.session)["version"], 1) << path;
  // Read without a session: the operator's write is visible to anyone, although writing it took
  // the key.
  EXPECT_EQ(Read(port, "/options/versionAndroidKR", "")["value"], "1.0.7");

  std::regex clock(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}-05:00)");
  std::string now = Parse(Call(port, "GET", "/api/timezone/EST").body)["currentDateTime"];
  EXPECT_TRUE(std::regex_match(now, clock)) << now;
  // The key reached the server both in its settings and in a request header, so neither path may
  // have written it to the log.
  EXPECT_EQ(server.Log().find(key), std::string::npos);
}

TEST_F(ServerTest, BadRequestsAreRefusedAndStoreNothing) {
  ServerProcess server = Start();
  int port = server.port();
  Account a = SignInLocal(port), victim = SignInLocal(port);
  std::string battles = "/db" + BattlesPath(a.userId), gold = "/db" + GoldPath(a.userId);
  std::string stamp = "/db" + TimestampPath(a.userId);
  // Form and range are judged before permission: 2147483648 is refused here with 400, while
  // 2147483647 gets 403 in the economy test. Likewise a gold increment of 1000 gives 400, but 100
  // without a token gives 403.
  struct Case {
    const char* what;
    std::string method, target, body;
    int status;
  } cases[] = {
      {"malformed JSON", "PUT", battles, R"({"value":)", 400},
      {"not an object", "PUT", battles, "[1]", 400},
      {"no value", "PUT", battles, R"({"amount":1})", 400},
      {"fraction", "PUT", battles, R"({"value":1.5})", 400},
      {"number as text", "PUT", battles, R"({"value":"3"})", 400},
      {"past 32 bits", "PUT", battles, R"({"value":2147483648})", 400},
      {"integer for a text", "PUT", stamp, R"({"value":5})", 400},
      {"text too long", "PUT", stamp, R"({"value":")" + std::string(65, 'x') + "\"}", 400},
      {"gold increment as text", "POST", gold, R"({"increment":"5"})", 400},
      {"fractional gold", "POST", gold, R"({"increment":2.5})", 400},
      {"gold taken away", "POST", gold, R"({"increment":-5})", 400},
      {"gold reward too large", "POST", gold, R"({"increment":1000})", 400},
      {"gold overwritten", "PUT", gold, R"({"value":1000})", 403},
      {"battles incremented", "POST", battles, R"({"increment":1})", 403},
      {"oversized body", "PUT", battles, R"({"value":")" + std::string(10000, 'x') + "\"}", 413},
      {"climb to another player", "PUT", "/db/players/" + a.userId + "/../" + victim.userId + "/battle/amount", R"({"value":9})", 404},
      {"dot key", "PUT", "/db/players/" + a.userId + "/battle/./amount", R"({"value":9})", 404},
      {"escaped slash", "PUT", "/db/players/" + a.userId + "%2F..%2F" + victim.userId + "/battle/amount", R"({"value":9})", 404},
      {"empty key", "PUT", "/db/players//battle/amount", R"({"value":9})", 404},
      {"extra key", "PUT", battles + "/more", R"({"value":9})", 404},
      {"unknown leaf", "PUT", "/db/players/" + a.userId + "/wallets/gems/amount", R"({"value":9})", 404},
  };
  for (const Case& c : cases) {
    // The targets with dot segments and %2F test the server only if they arrive exactly as
    // written, so they must not be tidied up on the way.
    Reply r = RawCall(port, c.method, c.target, c.body, a.session);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
  }
  // The first account would show a bad body that was stored, the second a path that climbed out of
  // the first. Version 1 rules out a write for both.
  for (const Account* who : {&a, &victim}) {
    EXPECT_EQ(Read(port, GoldPath(who->userId), who->session), json({{"exists", true}, {"value", 0}, {"version", 1}}));
    EXPECT_EQ(Read(port, BattlesPath(who->userId), who->session), json({{"exists", true}, {"value", 1}, {"version", 1}}));
    EXPECT_EQ(Read(port, TimestampPath(who->userId), who->session)["version"], 1);
  }
}

TEST_F(ServerTest, ListenersPerSessionAndPerNodeAreBoundedAndFreedWhenTheyLeave) {
  // Small bounds that can be reached with a handful of readers: two per session, four on the node,
  // one without a session.
  ServerProcess server = Start({{"session_max_listeners", "2"}, {"max_listeners", "4"},
                                {"anonymous_max_listeners", "1"}});
  int port = server.port();
  Account a = SignInLocal(port), b = SignInLocal(port);
  std::string target = "/listen" + BattlesPath(a.userId);
  // Held by pointer so that it can be closed in the middle of the test; the other readers stay
  // open to the end of the scope.
  auto first = std::make_unique<EventReader>(port, target, a.session);
  EventReader second(port, target, a.session);
  EXPECT_EQ(first->status(), 200);
  EXPECT_EQ(second.status(), 200);
  EXPECT_EQ(EventReader(port, target, a.session).status(), 429);
  // Listeners without a session share one bound.
  EventReader anonymous(port, "/listen/options/versionAndroidKR", "");
  EXPECT_EQ(anonymous.status(), 200);
  EXPECT_EQ(EventReader(port, "/listen/options/versionAndroidKR", "").status(), 429);
  // The fourth open listener, after two of the first session and the anonymous one, which brings
  // the node to its limit. The refused attempts must not count towards it.
  EventReader other(port, "/listen" + GoldPath(b.userId), b.session);
  EXPECT_EQ(other.status(), 200);
  // The node is full: a session below its own bound is refused too.
  EXPECT_EQ(EventReader(port, "/listen" + BattlesPath(b.userId), b.session).status(), 503);
  first.reset();
  int status = 0;
  // The server notices a closed connection some time after the close, so the test polls instead of
  // expecting a free place at once. It sleeps for at most 300 times 10 ms, about 3 seconds, and
  // stops at the first success.
  for (int i = 0; i < 300 && status != 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    status = EventReader(port, target, a.session).status();
  }
  EXPECT_EQ(status, 200);
}

TEST_F(ServerTest, RequestRatesPerSessionAndSignInsPerAddressAreBounded) {
  // A refill of 0.01 per second is one request in 100 seconds, so in practice the burst of 5 is
  // all a session gets during this test.
  ServerProcess server = Start({{"session_request_burst", "5"}, {"session_requests_per_second", "0.01"},
                                {"sign_ins_per_minute", "3"}});
  int port = server.port();
  // These two sign-ins count towards the three per minute, which leaves room for exactly one more
  // below.
  Account a = SignInLocal(port), b = SignInLocal(port);
  std::vector<int> statuses;
  for (int i = 0; i < 8; ++i)
    statuses.push_back(Call(port, "GET", "/db" + BattlesPath(a.userId), "", a.session).status);
  // The first five requests use up the burst and the next three are refused. The other session is
  // then still answered, so the allowance is not shared.
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200, 200, 200, 429, 429, 429}));
  EXPECT_EQ(Call(port, "GET", "/db" + BattlesPath(b.userId), "", b.session).status, 200);
  // Sign-ins (each may make an account) are bounded per address.
  EXPECT_EQ(Call(port, "POST", "/auth/local", "{}").status, 200);
  // The fourth sign-in from this address within the minute, one above the limit.
  EXPECT_EQ(Call(port, "POST", "/auth/local", "{}").status, 429);
}

TEST(WorldTime, AnswersInTheServiceFormatForEasternStandardTime) {
  using namespace std::chrono;
  // 2026-12-24 00:00:00.25 UTC is 19:00:00.25 on Wednesday 23 December in New York.
  system_clock::time_point t{seconds(1798070400) + milliseconds(250)};
  // A fixed moment just after midnight UTC: the Eastern date is still the day before, so weekday,
  // ordinal date and clock all go wrong if the offset is applied to the time alone. The quarter
  // second must appear as 250000, and 23 December is day 357 of 2026.
  json j = Parse(server::WorldTimeJson(t));
  EXPECT_EQ(j["currentDateTime"], "2026-12-23T19:00:00.250000-05:00");
  EXPECT_EQ(j["datetime"], j["currentDateTime"]);
  EXPECT_EQ(j["dayOfTheWeek"], "Wednesday");
  EXPECT_EQ(j["ordinalDate"], "2026-357");
  EXPECT_EQ(j["utcOffset"], "-05:00:00");
}

}  // namespace
