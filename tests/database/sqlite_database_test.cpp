// The embedded player database on a real SQLite file: values by path, the atomic increment,
// listeners with the current value at once and after each change, completions only on the
// main-thread queue, refusal of bad paths, and values that outlive the database object.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/auth.h"
#include "platform/database.h"
#include "platform/log.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Runs the embedded player database against a real file in a temporary folder named after the
// process id, and checks the results that callers get back. The fixture pairs one database with
// one main-thread queue: operations finish inside the database, their completions wait in the
// queue, and draining it runs them, so a test settles before it looks at a result. Several tests
// close or reopen the database on the same folder to see what the file itself keeps. The sign-in
// test at the end uses no database, but checks that a user id can serve as part of a data path.
struct DatabaseFixture {
  DatabaseFixture() {
    folder = std::filesystem::temp_directory_path() / ("db_test_" + std::to_string(::getpid()));
    // Tests in one process share this folder name, so leftovers are cleared first and each fixture
    // starts with no values.
    std::filesystem::remove_all(folder);
    Open();
  }
  ~DatabaseFixture() {
    // Members are destroyed only after this body has run, so the database is closed here by hand;
    // otherwise its folder would be deleted while the file is still open.
    db.reset();
    std::filesystem::remove_all(folder);
  }
  // The nested folder is not created here, so opening has to create it. If a database is still
  // open, the new one is opened before the assignment destroys the old one.
  void Open() { db = OpenSqliteDatabase(folder / "nested" / "players.sqlite", queue); }
  // Lets every issued operation finish and runs the completions, as a frame would.
  void Settle() {
    // Waiting comes first so that the completions are already queued; draining first could miss
    // those of operations still running.
    db->WaitIdle();
    queue.Drain();
  }
  // Also runs the completions of everything issued earlier. The callback may write to the local
  // result because settling runs it before this returns.
  DataResult ReadNow(const std::string& path) {
    DataResult out;
    db->Read(path, [&](const DataResult& r) { out = r; });
    Settle();
    return out;
  }

  std::filesystem::path folder;
  MainThreadQueue queue;
  std::unique_ptr<Database> db;
};

TEST(SqliteDatabase, ReadsWritesAndIncrementsByPath) {
  DatabaseFixture f;
  ASSERT_TRUE(f.db);
  DataResult missing = f.ReadNow("players/u1/wallets/gold/amount");
  // Tells a real answer from the default result that would be left if the completion had never
  // run.
  EXPECT_TRUE(missing.completed);
  EXPECT_FALSE(missing.faulted);
  EXPECT_FALSE(missing.snapshot.exists);

  f.db->Write("players/u1/wallets/gold/amount", std::int64_t{240});
  f.db->Write("players/u1/battle/timestamp", std::string(""));
  bool ran = false;
  // Nothing waits for the write above, so this also relies on operations taking effect in the
  // order they were issued: 240 + 35 = 275.
  f.db->Increment("players/u1/wallets/gold/amount", 35, [&](const DataResult& r) {
    ran = true;
    EXPECT_EQ(r.snapshot.AsInt32(), 275);
  });
  EXPECT_FALSE(ran) << "completions wait for the main-thread queue";
  f.Settle();
  EXPECT_TRUE(ran);
  EXPECT_EQ(f.ReadNow("players/u1/wallets/gold/amount").snapshot.Text(), "275");
  const DataSnapshot stamp = f.ReadNow("players/u1/battle/timestamp").snapshot;
  EXPECT_TRUE(stamp.exists);
  EXPECT_EQ(stamp.Text(), "");

  // A missing value counts as 0; a decimal text is a number too.
  f.db->Increment("players/u2/wallets/gold/amount", 5);
  f.db->Write("players/u3/battle/amount", std::string("7"));
  f.db->Increment("players/u3/battle/amount", -1);
  f.Settle();
  EXPECT_EQ(f.ReadNow("players/u2/wallets/gold/amount").snapshot.AsInt32(), 5);
  EXPECT_EQ(f.ReadNow("players/u3/battle/amount").snapshot.AsInt32(), 6);
}

TEST(SqliteDatabase, RefusedOperationsChangeNothing) {
  DatabaseFixture f;
  f.db->Write("a/text", std::string("gold"));
  // Leaves room for 47 below the 32-bit maximum of 2147483647, so adding 100 would give
  // 2147483700.
  f.db->Write("a/big", std::int64_t{2147483600});
  f.Settle();
  struct Case {
    const char* what;
    std::string path;
    std::int64_t delta;
  };
  // The first two paths are valid and the stored value is the reason for refusal; in the other
  // four the path itself is.
  const Case cases[] = {
      {"a text that is no number", "a/text", 1},
      {"past the 32-bit range", "a/big", 100},
      {"an empty key", "a//b", 1},
      {"a dot", "players/../x", 1},
      {"a control character", std::string("a/b\x01"), 1},
      {"a trailing slash", "a/", 1},
  };
  for (const Case& c : cases) {
    DataResult got;
    f.db->Increment(c.path, c.delta, [&](const DataResult& r) { got = r; });
    f.Settle();
    EXPECT_TRUE(got.faulted) << c.what;
    EXPECT_FALSE(got.error.empty()) << c.what;
  }
  EXPECT_EQ(f.ReadNow("a/text").snapshot.Text(), "gold");
  EXPECT_EQ(f.ReadNow("a/big").snapshot.AsInt32(), 2147483600);
  // Reading refuses a bad path too, instead of reporting a missing value.
  EXPECT_TRUE(f.ReadNow("a//b").faulted);
}

TEST(SqliteDatabase, ListenersHearTheCurrentValueThenEveryChange) {
  DatabaseFixture f;
  f.db->Write("p/gold", std::int64_t{10});
  std::vector<std::string> heard, other;
  const ListenerId id = f.db->Listen("p/gold", [&](const DataResult& r) { heard.push_back(r.snapshot.Text()); });
  // A path without a value still gets its first call, with a snapshot that does not exist.
  f.db->Listen("p/battle", [&](const DataResult& r) { other.push_back(r.snapshot.exists ? r.snapshot.Text() : "none"); });
  f.Settle();
  EXPECT_EQ(heard, std::vector<std::string>{"10"});
  EXPECT_EQ(other, std::vector<std::string>{"none"});

  f.db->Increment("p/gold", 5);
  f.db->Write("p/gold", std::int64_t{3});
  f.db->Increment("p/gold", 1);  // stopped before the queue is drained: not heard
  // Waiting without draining leaves the calls for 15, 3 and 4 in the queue, so stopping the
  // listener has to drop calls already queued.
  f.db->WaitIdle();
  f.db->StopListening(id);
  f.queue.Drain();
  EXPECT_TRUE(heard.size() == 1u) << "calls queued for a stopped listener are dropped";
  EXPECT_EQ(other.size(), 1u) << "changes of other paths are not heard";

  std::vector<std::string> again;
  // Starts at 4, which shows that the unheard changes were stored all the same: 3 written, then 1
  // added.
  f.db->Listen("p/gold", [&](const DataResult& r) { again.push_back(r.snapshot.Text()); });
  f.Settle();
  f.db->Increment("p/gold", 2);
  f.db->Write("p/gold", std::string("x"));
  f.Settle();
  EXPECT_EQ(again, (std::vector<std::string>{"4", "6", "x"}));
}

TEST(SqliteDatabase, ValuesOutliveTheDatabaseObject) {
  DatabaseFixture f;
  f.db->Write("players/u/battle/amount", std::int64_t{1});
  f.db->Increment("players/u/wallets/gold/amount", 100);
  bool answered = false;
  f.db->Read("players/u/battle/amount", [&](const DataResult&) { answered = true; });
  f.db.reset();  // finishes what was issued
  // The queue belongs to the fixture, so the completion is still there to run after the database
  // is gone.
  f.queue.Drain();
  EXPECT_TRUE(answered);
  f.Open();
  EXPECT_EQ(f.ReadNow("players/u/battle/amount").snapshot.AsInt32(), 1);
  EXPECT_EQ(f.ReadNow("players/u/wallets/gold/amount").snapshot.AsInt32(), 100);
}

TEST(SqliteDatabase, ADamagedFileIsMovedAsideAndANewOneStarted) {
  DatabaseFixture f;
  f.db.reset();
  const fs::path file = f.folder / "nested" / "players.sqlite";
  // A leftover write-ahead log belongs to the old contents and must not be applied to the new
  // file. Removing a file that does not exist is no error.
  fs::remove(file.string() + "-wal");
  fs::remove(file.string() + "-shm");
  {
    // The inner scope closes the stream, so the bytes are on file before the database opens it.
    std::ofstream out(file, std::ios::trunc);
    out << std::string(4096, 'z');
  }
  // Has to exist before opening, since the damage is reported during the open.
  LogCapture log;
  f.Open();
  ASSERT_TRUE(f.db);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "is damaged"));
  f.db->Write("p/gold", std::int64_t{3});
  EXPECT_EQ(f.ReadNow("p/gold").snapshot.AsInt32(), 3);
  int kept = 0;
  for (const auto& e : fs::directory_iterator(f.folder / "nested")) kept += e.path().string().find(".damaged-") != std::string::npos;
  EXPECT_EQ(kept, 1);
}

// A resent increment (its first answer lost) carries the token the first one was sent with,
// and counts once per path, also after the file is opened again.
TEST(SqliteDatabase, AnIncrementWithATokenCountsOnce) {
  DatabaseFixture f;
  DataResult spent;
  f.db->Write("players/u/battle/amount", std::int64_t{1});
  f.db->Increment("players/u/battle/amount", -1, [&](const DataResult& r) { spent = r; });
  f.Settle();
  ASSERT_FALSE(spent.faulted) << spent.error;
  ASSERT_FALSE(spent.token.empty()) << "an increment without a token hands one out";
  std::vector<DataResult> answers;
  // Both sends carry the same token: the first adds 35, the second changes nothing and is marked
  // as replayed.
  for (int i = 0; i < 2; ++i)
    f.db->Increment("players/u/wallets/gold/amount", 35, [&](const DataResult& r) { answers.push_back(r); }, spent.token);
  f.Settle();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_FALSE(answers[0].replayed);
  EXPECT_TRUE(answers[1].replayed);
  EXPECT_EQ(answers[1].snapshot.AsInt32(), 35) << "the value as it is";
  // The new database object has seen no tokens itself, so the replay below is recognised only if
  // used tokens are kept in the file.
  f.Open();
  DataResult later;
  f.db->Increment("players/u/wallets/gold/amount", 35, [&](const DataResult& r) { later = r; }, spent.token);
  f.Settle();
  EXPECT_TRUE(later.replayed);
  // The same token on another path is another change.
  DataResult back;
  // This path's own increment handed the token out, yet that does not count as a use here: the
  // amount went from 1 to 0, and this brings it back to 1.
  f.db->Increment("players/u/battle/amount", 1, [&](const DataResult& r) { back = r; }, spent.token);
  f.Settle();
  EXPECT_FALSE(back.replayed);
  EXPECT_EQ(f.ReadNow("players/u/battle/amount").snapshot.AsInt32(), 1);
  EXPECT_EQ(f.ReadNow("players/u/wallets/gold/amount").snapshot.AsInt32(), 35);
}

// A player file of an earlier version (its own table of values) keeps every value.
TEST(SqliteDatabase, AFileOfAnEarlierVersionKeepsItsValues) {
  // The fixture would open a database at once, but here the old file must be in place before the
  // first open.
  const fs::path folder = fs::temp_directory_path() / ("db_earlier_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path file = folder / "players.sqlite";
  sqlite3* old = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &old), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(old,
                         "CREATE TABLE data_values(path TEXT PRIMARY KEY, int_value INTEGER, text_value TEXT);"
                         "INSERT INTO data_values VALUES ('players/u/wallets/gold/amount', 240, NULL),"
                         " ('players/u/battle/timestamp', NULL, ''),"
                         " ('options/versionAndroidKR', NULL, '1.0.7');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(old);
  {
    // Declared before the database so that it is destroyed after it; both are gone before the
    // folder is removed.
    MainThreadQueue queue;
    auto db = OpenSqliteDatabase(file, queue);
    ASSERT_TRUE(db);
    // Sized in advance because each callback writes to its own index.
    std::vector<DataResult> reads(3);
    db->Read("players/u/wallets/gold/amount", [&](const DataResult& r) { reads[0] = r; });
    db->Read("players/u/battle/timestamp", [&](const DataResult& r) { reads[1] = r; });
    db->Read("options/versionAndroidKR", [&](const DataResult& r) { reads[2] = r; });
    db->WaitIdle();
    queue.Drain();
    EXPECT_EQ(reads[0].snapshot.AsInt32(), 240);
    EXPECT_TRUE(reads[1].snapshot.exists);
    EXPECT_EQ(reads[1].snapshot.Text(), "");
    EXPECT_EQ(reads[2].snapshot.Text(), "1.0.7");
  }
  fs::remove_all(folder);
}

TEST(LocalAuth, SignedInAtOnceWithAStableSafeUserId) {
  auto a = MakeLocalAuth("dev/../ice 1", "User0042");
  auto b = MakeLocalAuth("dev/../ice 1", "Other");
  auto c = MakeLocalAuth("dev/../ice 2", "User0042");
  ASSERT_TRUE(a->currentUser());
  EXPECT_EQ(a->currentUser()->displayName, "User0042");
  // The first argument alone decides the id; the display name has no part in it.
  EXPECT_EQ(a->currentUser()->userId, b->currentUser()->userId);
  EXPECT_NE(a->currentUser()->userId, c->currentUser()->userId);
  // The raw argument holds slashes and dots, which would split the path or get it refused, so the
  // id cannot simply repeat it.
  EXPECT_TRUE(IsValidDataPath("players/" + a->currentUser()->userId + "/battle/amount"));
  int changes = 0;
  a->stateChanged().Add([&] { ++changes; });
  a->SignOut();
  // Nobody is signed in any more, so the second call must not announce a change.
  a->SignOut();
  EXPECT_FALSE(a->currentUser());
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace platform
