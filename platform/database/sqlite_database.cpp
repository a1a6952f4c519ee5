// The embedded player database: one SQLite file, reached only from a worker thread.
// Its values live in the table tanks-server's SQLite storage uses too (value_table.h); a file
// of an earlier version (table data_values) is moved into it when opened. WAL journal with synchronous=FULL: a committed write survives a crash of
// the process or of the machine, and a write cut off half way leaves the old value.
// The page has one thread and in-memory files: there the work runs at once on the main thread
// (completions are still posted, so callers see the same order), the journal is a plain
// rollback journal, and every committed write is copied on to IndexedDB (persist.h).
#include <sqlite3.h>

#include <cstdio>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "platform/database.h"
#include "platform/database/value_table.h"
#include "platform/log.h"
#include "platform/preferences/persist.h"

namespace platform {
namespace {

using Value = std::variant<std::int64_t, std::string>;

#ifdef __EMSCRIPTEN__
constexpr bool kWorkerThread = false;
constexpr const char* kJournal = "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;";
#else
constexpr bool kWorkerThread = true;
constexpr const char* kJournal = "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;";
#endif

// Listeners live on the main thread; completions reach them through this shared registry so
// a completion that arrives after the database is gone finds no listener instead of freed memory.
struct Listeners {
  // The last id handed out. Listen increments it before use, so the first id is 1.
  ListenerId next = 0;
  // Ordered by id, so Notify calls listeners in the order they were added. It needs no lock
  // because only main-thread code looks inside it.
  std::map<ListenerId, std::pair<std::string, DataHandler>> byId;
};

// Owns one prepared statement for a scope. A failed prepare leaves it null, which callers test
// through the bool conversion; finalizing null does nothing. Copying is barred because two owners
// would finalize the same statement twice.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

class SqliteDatabase final : public Database {
 public:
  SqliteDatabase(sqlite3* db, MainThreadQueue& mainThread)
      : db_(db), mainThread_(mainThread), listeners_(std::make_shared<Listeners>()) {
    if (kWorkerThread) worker_ = std::thread([this] { Run(); });
  }

  ~SqliteDatabase() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    sqlite3_close(db_);
  }

  void Read(std::string_view path, DataHandler done) override {
    // The caller's view may be gone by the time the worker gets to the job, so the job carries its
    // own copy.
    std::string p(path);
    Enqueue([this, p, done = std::move(done)] {
      DataResult result = ReadNow(p);
      Complete(std::move(done), std::move(result));
    });
  }

  void Write(std::string_view path, Value value, DataHandler done) override {
    std::string p(path);
    // Taken at the time of issue, on the main thread. With listeners 1 to 3 present it is 3, and a
    // listener 4 added before the job runs is left to its own first read.
    const ListenerId newest = listeners_->next;
    Enqueue([this, p, newest, value = std::move(value), done = std::move(done)] {
      DataResult result = WriteNow(p, value);
      // Posted ahead of Notify, so the writer's completion is queued before the listeners' calls.
      Complete(std::move(done), result);
      if (!result.faulted) Notify(p, newest, result);
    });
  }

  void Increment(std::string_view path, std::int64_t delta, DataHandler done, std::string token) override {
    std::string p(path);
    const ListenerId newest = listeners_->next;
    Enqueue([this, p, newest, delta, token = std::move(token), done = std::move(done)] {
      DataResult result = IncrementNow(p, delta, token);
      Complete(std::move(done), result);
      if (!result.faulted && !result.replayed) Notify(p, newest, result);
    });
  }

  ListenerId Listen(std::string_view path, DataHandler handler) override {
    const ListenerId id = ++listeners_->next;
    // Registered before the job is queued, so the first value finds its handler unless
    // StopListening removes it in between.
    listeners_->byId[id] = {std::string(path), std::move(handler)};
    std::string p(path);
    Enqueue([this, p, id] {
      DataResult result = ReadNow(p);
      mainThread_.Post([registry = listeners_, id, result = std::move(result)] {
        auto it = registry->byId.find(id);
        if (it != registry->byId.end()) it->second.second(result);
      });
    });
    return id;
  }

  // Erasing the entry is enough: calls already posted look the id up again when they run and find
  // nothing.
  void StopListening(ListenerId id) override { listeners_->byId.erase(id); }

  void WaitIdle() override {
    std::unique_lock lock(mutex_);
    // On return the completions have been posted, but they run only when the main thread works
    // through its queue.
    idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
  }

 private:
  void Enqueue(std::function<void()> job) {
    if (!kWorkerThread) return job();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

  void Run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // A stop request alone does not end the loop; jobs still waiting are run first.
        if (jobs_.empty()) return;  // stopping, with everything issued done
        job = std::move(jobs_.front());
        jobs_.pop_front();
        // Set in the same locked step as the pop. Otherwise WaitIdle could see an empty queue
        // while the job just taken is still to run.
        busy_ = true;
      }
      // Runs without the lock, so the main thread can queue more work during slow disk access.
      job();
      {
        std::lock_guard lock(mutex_);
        busy_ = false;
      }
      idle_.notify_all();
    }
  }

  void Complete(DataHandler done, DataResult result) {
    if (!done) return;
    mainThread_.Post([done = std::move(done), result = std::move(result)] { done(result); });
  }

  // Every listener of `path` hears the new value, on the main thread. Listeners added after
  // the change was issued (ids above `newest`) already read it with their first value.
  void Notify(const std::string& path, ListenerId newest, const DataResult& result) {
    mainThread_.Post([registry = listeners_, path, newest, result] {
      // Ids are gathered first because a handler may add or remove listeners, which could
      // invalidate an iterator held across the call.
      std::vector<ListenerId> ids;
      for (const auto& [id, entry] : registry->byId) {
        if (id <= newest && entry.first == path) ids.push_back(id);
      }
      for (ListenerId id : ids) {
        auto it = registry->byId.find(id);  // a handler may stop another listener
        if (it != registry->byId.end()) it->second.second(result);
      }
    });
  }

  static DataResult Fault(std::string error) {
    DataResult r;
    r.completed = true;
    r.faulted = true;
    r.error = std::move(error);
    return r;
  }

  // The file could not do it now (busy, full, failing): the same call may work later.
  DataResult SqlFault(std::string_view what) {
    DataResult r = Fault(std::string(what) + ": " + sqlite3_errmsg(db_));
    r.unreachable = true;
    return r;
  }

  bool Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

  DataResult ReadNow(const std::string& path) {
    if (!IsValidDataPath(path)) return Fault("invalid path '" + path + "'");
    Statement select(db_, "SELECT ival, sval FROM kv WHERE path = ?1");
    if (!select) return SqlFault("read");
    sqlite3_bind_text(select.get(), 1, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
    DataResult result;
    result.completed = true;
    const int step = sqlite3_step(select.get());
    if (step == SQLITE_ROW) {
      result.snapshot.exists = true;
      if (sqlite3_column_type(select.get(), 0) != SQLITE_NULL) {
        result.snapshot.value = static_cast<std::int64_t>(sqlite3_column_int64(select.get(), 0));
      } else {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 1));
        result.snapshot.value = std::string(text ? text : "");
      }
    } else if (step != SQLITE_DONE) {
      return SqlFault("read");
    }
    return result;
  }

  bool Store(const std::string& path, const Value& value) {
    Statement upsert(db_, kValueUpsertSql);
    if (!upsert) return false;
    sqlite3_bind_text(upsert.get(), 1, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
      sqlite3_bind_int64(upsert.get(), 2, *number);
      sqlite3_bind_null(upsert.get(), 3);
    } else {
      const std::string& text = std::get<std::string>(value);
      sqlite3_bind_null(upsert.get(), 2);
      sqlite3_bind_text(upsert.get(), 3, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    return sqlite3_step(upsert.get()) == SQLITE_DONE;
  }

  DataResult WriteNow(const std::string& path, const Value& value) {
    if (!IsValidDataPath(path)) return Fault("invalid path '" + path + "'");
    if (!Store(path, value)) return SqlFault("write");
    FileChanged(sqlite3_db_filename(db_, "main"));
    DataResult result;
    result.completed = true;
    result.snapshot = {true, value};
    return result;
  }

  // True when `token` was already applied to `path`; otherwise records it (inside the
  // caller's transaction, so the mark and the change commit together).
  std::optional<bool> TokenApplied(const std::string& path, const std::string& token) {
    Statement insert(db_, "INSERT INTO applied_tokens(token, path) VALUES (?1, ?2) ON CONFLICT DO NOTHING");
    if (!insert) return std::nullopt;
    sqlite3_bind_text(insert.get(), 1, token.data(), static_cast<int>(token.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert.get(), 2, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert.get()) != SQLITE_DONE) return std::nullopt;
    return sqlite3_changes(db_) == 0;
  }

  static std::string NewToken() {
    std::random_device device;
    char text[33];
    std::snprintf(text, sizeof text, "%08x%08x%08x%08x", device(), device(), device(), device());
    return text;
  }

  DataResult IncrementNow(const std::string& path, std::int64_t delta, const std::string& token) {
    if (!IsValidDataPath(path)) return Fault("invalid path '" + path + "'");
    if (!Exec("BEGIN IMMEDIATE")) return SqlFault("increment");
    if (!token.empty()) {
      const auto applied = TokenApplied(path, token);
      if (!applied || *applied) {
        DataResult again = applied ? ReadNow(path) : SqlFault("increment");
        Exec("ROLLBACK");
        again.replayed = applied.has_value();
        return again;
      }
    }
    DataResult current = ReadNow(path);
    std::int64_t base = 0;
    std::string problem;
    bool transient = current.faulted;  // the file failed, not the value
    if (current.faulted) {
      problem = current.error;
    } else if (current.snapshot.exists) {
      if (auto n = current.snapshot.AsInt32()) {
        base = *n;
      } else {
        problem = "the value at '" + path + "' is not an integer";
      }
    }
    const std::int64_t next = base + delta;
    if (problem.empty() && (next < std::numeric_limits<std::int32_t>::min() || next > std::numeric_limits<std::int32_t>::max())) {
      problem = "the value at '" + path + "' would leave the 32-bit range";
    }
    if (problem.empty() && !Store(path, Value(next))) {
      problem = std::string("increment: ") + sqlite3_errmsg(db_);
      transient = true;
    }
    if (!problem.empty() || !Exec("COMMIT")) {
      if (problem.empty()) {
        problem = std::string("increment: ") + sqlite3_errmsg(db_);
        transient = true;
      }
      Exec("ROLLBACK");
      DataResult failed = Fault(problem);
      failed.unreachable = transient;
      return failed;
    }
    FileChanged(sqlite3_db_filename(db_, "main"));
    DataResult result;
    result.completed = true;
    result.snapshot = {true, Value(next)};
    if (token.empty()) result.token = NewToken();
    return result;
  }

  // Owned by this object, which closes it after the worker has ended.
  sqlite3* db_;
  MainThreadQueue& mainThread_;
  // Shared with posted calls, which may run after this object is destroyed.
  std::shared_ptr<Listeners> listeners_;
  std::mutex mutex_;
  // wake_ signals a new job or the stop to the worker; idle_ signals a finished job to WaitIdle.
  std::condition_variable wake_, idle_;
  // Guarded by mutex_, as are the two flags below.
  std::deque<std::function<void()>> jobs_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread worker_;  // last: starts after everything it uses exists
};

}  // namespace

namespace {

// Opens and prepares the file; null with `error` (and `damaged` for a file that is not a
// readable database) on failure.
sqlite3* OpenPrepared(const std::filesystem::path& file, std::string& error, bool& damaged) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    error = db ? sqlite3_errmsg(db) : "out of memory";
    damaged = db && (sqlite3_errcode(db) == SQLITE_NOTADB || sqlite3_errcode(db) == SQLITE_CORRUPT);
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 5000);  // another run of the game on the same file
  const std::string setup = std::string(kJournal) + kValueTableSql +
      // The tokens increments were applied with, so a resent one counts once.
      "CREATE TABLE IF NOT EXISTS applied_tokens(token TEXT NOT NULL, path TEXT NOT NULL, PRIMARY KEY(token, path));";
  char* message = nullptr;
  const int result = sqlite3_exec(db, setup.c_str(), nullptr, nullptr, &message);
  if (result != SQLITE_OK) {
    error = message ? message : "unknown error";
    damaged = (result & 0xff) == SQLITE_NOTADB || (result & 0xff) == SQLITE_CORRUPT;
    sqlite3_free(message);
    sqlite3_close(db);
    return nullptr;
  }
  // A file of an earlier version keeps its values in data_values: moved over in one step.
  sqlite3_stmt* old = nullptr;
  sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'data_values'", -1, &old, nullptr);
  const bool earlier = old && sqlite3_step(old) == SQLITE_ROW;
  sqlite3_finalize(old);
  if (earlier) {
    const char* move =
        "BEGIN IMMEDIATE;"
        "INSERT OR IGNORE INTO kv (path, ival, sval, version)"
        " SELECT path, int_value, CASE WHEN int_value IS NULL THEN text_value END, 1 FROM data_values;"
        "DROP TABLE data_values; COMMIT;";
    if (sqlite3_exec(db, move, nullptr, nullptr, &message) != SQLITE_OK) {
      error = std::string("moving the values of an earlier version failed: ") + (message ? message : "unknown error");
      sqlite3_free(message);
      sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
      sqlite3_close(db);
      return nullptr;
    }
  }
  return db;
}

}  // namespace

std::unique_ptr<Database> OpenSqliteDatabase(const std::filesystem::path& file, MainThreadQueue& mainThread) {
  std::error_code ec;
  // A failure here is not reported by itself; the open that follows then fails and gives the
  // message.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  std::string error;
  bool damaged = false;
  sqlite3* db = OpenPrepared(file, error, damaged);
  // Only damage leads to a second attempt. After other errors, such as a locked file, the database
  // stays where it is.
  if (!db && damaged) {
    // Kept for the player or a bug report, never overwritten; the game goes on with a new file.
    const std::filesystem::path aside = file.string() + ".damaged-" + std::to_string(std::time(nullptr));
    std::filesystem::rename(file, aside, ec);
    // These side files belong to the old database and must not be paired with the new one.
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(file.string() + suffix, ec);
    LogError("The player database " + file.string() + " is damaged (" + error + "); moved it to " + aside.string() +
             " and started a new one.");
    error.clear();
    db = OpenPrepared(file, error, damaged);
  }
  if (!db) {
    LogError("Cannot open the player database " + file.string() + ": " + error);
    return nullptr;
  }
  // Hands over the open handle; the worker thread starts during construction.
  return std::make_unique<SqliteDatabase>(db, mainThread);
}

}  // namespace platform
