// SQLite storage: one file in WAL mode, one connection behind a lock. Each call commits
// before it returns (synchronous=FULL), so an answered write outlives the process.
#include <sqlite3.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/database/value_table.h"
#include "platform/log.h"
#include "server/store.h"

namespace server {

namespace {

// Schema steps, applied in order; PRAGMA user_version counts the steps already applied.
// The values' table is the one the game's embedded database keeps too.
const std::string kFirstStep = std::string(platform::kValueTableSql) +
    "CREATE TABLE sessions (token_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL,"
    " display_name TEXT NOT NULL, expires_at INTEGER NOT NULL);"
    "CREATE TABLE local_accounts (user_id TEXT PRIMARY KEY, key_hash TEXT NOT NULL);";
// The position in this array is what a database file records, so new steps go at the end;
// reordering or editing an applied step never reaches existing files. A file at user_version 1
// runs the second and third entries and ends at 3.
const char* const kMigrations[] = {
    kFirstStep.c_str(),
    "CREATE INDEX sessions_by_expiry ON sessions (expires_at);",
    "CREATE TABLE match_tokens (token_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL,"
    " issued_at INTEGER NOT NULL, state INTEGER NOT NULL, reward INTEGER NOT NULL);"
    "CREATE INDEX match_tokens_by_issue ON match_tokens (issued_at);"
    "ALTER TABLE sessions ADD COLUMN device TEXT NOT NULL DEFAULT '';",
};

// Owns one prepared statement for the length of a scope. When preparing fails, stmt_ stays null
// and SQLite answers binds and steps on it with SQLITE_MISUSE, so callers detect a bad statement
// through the result of Step, like any other failure.
class Statement {
 public:
  // SQLite keeps its own copy of the SQL, so a temporary string may be passed. Only the first
  // statement of the text is prepared.
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return stmt_ != nullptr; }
  Statement& Bind(int i, const std::string& s) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the string need not outlive
    // it.
    sqlite3_bind_text(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(int i, int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  // Fills exactly one of the two columns and sets the other to NULL. Value and Increment rely on
  // this to tell integers from text.
  Statement& BindValue(int ival, int sval, const DbValue& v) {
    if (auto* n = std::get_if<int32_t>(&v)) {
      Bind(ival, int64_t{*n});
      sqlite3_bind_null(stmt_, sval);
    } else {
      sqlite3_bind_null(stmt_, ival);
      Bind(sval, std::get<std::string>(v));
    }
    return *this;
  }
  int Step() { return sqlite3_step(stmt_); }
  int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
  bool IsNull(int col) { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::string Text(int col) {
    // The text is fetched before its byte count, because fetching may convert the column and
    // change its length. Using the count keeps embedded zero bytes; a NULL column gives an empty
    // string.
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, sqlite3_column_bytes(stmt_, col)) : std::string();
  }
  // The reverse of BindValue: a non-NULL integer column decides the type, so a stored 0 comes back
  // as an integer and not as text.
  DbValue Value(int ival, int sval) {
    if (!IsNull(ival)) return static_cast<int32_t>(Int(ival));
    return Text(sval);
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// The statements of one transaction; the caller holds the store's lock and its BEGIN.
class SqliteTransaction final : public Transaction {
 public:
  explicit SqliteTransaction(sqlite3* db) : db_(db) {}

  std::optional<StoredValue> Get(const std::string& path) override {
    Statement s(db_, "SELECT ival, sval, version FROM kv WHERE path = ?1");
    s.Bind(1, path);
    int rc = s.Step();
    if (rc == SQLITE_ROW) return StoredValue{s.Value(0, 1), s.Int(2)};
    // A failed read also returns nothing, so it is recorded here; otherwise a body that takes
    // nothing for a missing path could commit on a false assumption.
    if (rc != SQLITE_DONE) failed_ = true;
    return std::nullopt;
  }

  // Writes inside the open transaction and queues the change with the version the statement
  // returned. Two puts of one path queue two changes with consecutive versions.
  bool Put(const std::string& path, const DbValue& value) override {
    Statement s(db_, (std::string(platform::kValueUpsertSql) + " RETURNING version").c_str());
    s.Bind(1, path).BindValue(2, 3, value);
    if (s.Step() != SQLITE_ROW) return Fail();
    changes.push_back({path, value, s.Int(0)});
    // The row from RETURNING arrives before the statement has finished; only SQLITE_DONE confirms
    // it ran to its end.
    if (s.Step() != SQLITE_DONE) return Fail();
    return true;
  }

  std::optional<MatchToken> GetMatchToken(const std::string& tokenHash) override {
    Statement s(db_, "SELECT user_id, issued_at, state, reward FROM match_tokens WHERE token_hash = ?1");
    s.Bind(1, tokenHash);
    int rc = s.Step();
    if (rc == SQLITE_ROW)
      return MatchToken{s.Text(0), s.Int(1), static_cast<MatchToken::State>(s.Int(2)),
                        static_cast<int32_t>(s.Int(3))};
    if (rc != SQLITE_DONE) failed_ = true;
    return std::nullopt;
  }

  // For a known hash only the state and reward change: the user and issue time of the first insert
  // stay, whatever `t` holds.
  bool PutMatchToken(const std::string& tokenHash, const MatchToken& t) override {
    Statement s(db_,
                "INSERT INTO match_tokens (token_hash, user_id, issued_at, state, reward)"
                " VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (token_hash) DO UPDATE SET"
                " state = excluded.state, reward = excluded.reward");
    s.Bind(1, tokenHash).Bind(2, t.userId).Bind(3, t.issuedAt);
    s.Bind(4, static_cast<int64_t>(t.state)).Bind(5, int64_t{t.reward});
    if (s.Step() != SQLITE_DONE) return Fail();
    return true;
  }

  bool failed() const override { return failed_; }

  struct Change {
    std::string path;
    DbValue value;
    int64_t version;
  };
  // In the order written. Transact hands these to the change handler after the commit; on a
  // rollback they are dropped with the transaction object.
  std::vector<Change> changes;

 private:
  // Makes the failure stick, so the transaction rolls back even if its body ignores the false
  // result and returns true.
  bool Fail() {
    failed_ = true;
    return false;
  }
  sqlite3* db_;
  bool failed_ = false;
};

class SqliteStore final : public Store {
 public:
  explicit SqliteStore(sqlite3* db) : db_(db) {}
  // sqlite3_close refuses while statements are open; here each Statement is local to a call and
  // finalized before it returns.
  ~SqliteStore() override { sqlite3_close(db_); }

  // Runs before the store is handed out, hence without the lock. Steps already counted in the file
  // are skipped, so opening an up-to-date file changes no tables.
  bool Migrate(std::string& error) {
    Exec("PRAGMA journal_mode=WAL;");
    Exec("PRAGMA synchronous=FULL;");
    sqlite3_busy_timeout(db_, 5000);
    Statement v(db_, "PRAGMA user_version;");
    int applied = v.Step() == SQLITE_ROW ? static_cast<int>(v.Int(0)) : 0;
    int total = static_cast<int>(std::size(kMigrations));
    for (int i = applied; i < total; ++i) {
      // The step and its new number commit together, so an interruption leaves either both or
      // neither, and the next start resumes at the right step. With i = 1 the number written is 2.
      std::string sql = std::string("BEGIN IMMEDIATE;") + kMigrations[i] +
                        "PRAGMA user_version=" + std::to_string(i + 1) + ";COMMIT;";
      if (!Exec(sql.c_str())) {
        // The message is read before the rollback, which would replace the connection's last
        // error.
        error = std::string("schema migration failed: ") + sqlite3_errmsg(db_);
        Exec("ROLLBACK;");
        return false;
      }
    }
    return true;
  }

  std::optional<StoredValue> Get(const std::string& path) override {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT ival, sval, version FROM kv WHERE path = ?1");
    s.Bind(1, path);
    if (s.Step() != SQLITE_ROW) return std::nullopt;
    return StoredValue{s.Value(0, 1), s.Int(2)};
  }

  std::optional<int64_t> Put(const std::string& path, const DbValue& value) override {
    int64_t version = 0;
    {
      std::lock_guard lock(mutex_);
      Statement s(db_, (std::string(platform::kValueUpsertSql) + " RETURNING version").c_str());
      s.Bind(1, path).BindValue(2, 3, value);
      if (s.Step() != SQLITE_ROW) return Fault("write");
      version = s.Int(0);
      // Outside an explicit transaction the write commits as the statement finishes, so a commit
      // error shows up at this second step and not with the returned row.
      if (s.Step() != SQLITE_DONE) return Fault("write");
    }
    // Called after the lock is released: mutex_ is not recursive, so a handler that calls the
    // store would otherwise block on it. Two threads may therefore report out of order, and the
    // version tells which change is newer.
    Notify(path, value, version);
    return version;
  }

  // Three answers: true for created, false for a path that already had a value, nothing for a
  // storage fault. Only a creation is reported, with the version 1 the SQL writes.
  std::optional<bool> CreateIfMissing(const std::string& path, const DbValue& value) override {
    {
      std::lock_guard lock(mutex_);
      Statement s(db_,
                  "INSERT INTO kv (path, ival, sval, version) VALUES (?1, ?2, ?3, 1)"
                  " ON CONFLICT (path) DO NOTHING");
      s.Bind(1, path).BindValue(2, 3, value);
      if (s.Step() != SQLITE_DONE) return Fault("create");
      // The count belongs to the connection's latest write, so it must be read under the same
      // lock. Zero means the conflict clause skipped the insert.
      if (sqlite3_changes(db_) == 0) return false;
    }
    Notify(path, value, 1);
    return true;
  }

  // The WHERE clause turns a refused update into a statement that ends without a row. SQLite adds
  // in 64 bits, so 2147483647 + 1 gives 2147483648, which fails the range test instead of
  // wrapping. A missing path is inserted with `delta` as its value and version 1.
  IncrementResult Increment(const std::string& path, int32_t delta) override {
    IncrementResult r{IncrementStatus::Fault, {}};
    {
      std::lock_guard lock(mutex_);
      Statement s(db_,
                  "INSERT INTO kv (path, ival, sval, version) VALUES (?1, ?2, NULL, 1)"
                  " ON CONFLICT (path) DO UPDATE SET ival = kv.ival + excluded.ival,"
                  " version = kv.version + 1 WHERE kv.ival IS NOT NULL AND"
                  " kv.ival + excluded.ival BETWEEN -2147483648 AND 2147483647"
                  " RETURNING ival, version");
      s.Bind(1, path).Bind(2, int64_t{delta});
      int rc = s.Step();
      if (rc == SQLITE_ROW) {
        r = {IncrementStatus::Done, {static_cast<int32_t>(s.Int(0)), s.Int(1)}};
        if (s.Step() != SQLITE_DONE) r.status = IncrementStatus::Fault;
      } else if (rc == SQLITE_DONE) {
        // No row means the update was refused, and the stored value says why: a NULL integer
        // column is text, anything else left the range. The lock is still held, so no other call
        // on this store can have changed the row in between.
        Statement g(db_, "SELECT ival FROM kv WHERE path = ?1");
        g.Bind(1, path);
        if (g.Step() == SQLITE_ROW)
          r.status = g.IsNull(0) ? IncrementStatus::NotInteger : IncrementStatus::OutOfRange;
      }
      if (r.status == IncrementStatus::Fault) Fault("increment");
    }
    if (r.status == IncrementStatus::Done) Notify(path, r.stored.value, r.stored.version);
    return r;
  }

  // A plain insert: a token hash that already exists breaks the primary key and gives false,
  // leaving the earlier session untouched.
  bool PutSession(const std::string& tokenHash, const SessionRecord& session) override {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "INSERT INTO sessions (token_hash, user_id, display_name, expires_at, device)"
                " VALUES (?1, ?2, ?3, ?4, ?5)");
    s.Bind(1, tokenHash).Bind(2, session.userId).Bind(3, session.displayName);
    s.Bind(4, session.expiresAt).Bind(5, session.device);
    if (s.Step() != SQLITE_DONE) {
      Fault("session write");
      return false;
    }
    return true;
  }

  std::optional<SessionRecord> GetSession(const std::string& tokenHash) override {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "SELECT user_id, display_name, expires_at, device FROM sessions WHERE token_hash = ?1");
    s.Bind(1, tokenHash);
    if (s.Step() != SQLITE_ROW) return std::nullopt;
    return SessionRecord{s.Text(0), s.Text(1), s.Int(2), s.Text(3)};
  }

  void DeleteSession(const std::string& tokenHash) override {
    std::lock_guard lock(mutex_);
    Statement s(db_, "DELETE FROM sessions WHERE token_hash = ?1");
    s.Bind(1, tokenHash);
    if (s.Step() != SQLITE_DONE) Fault("session delete");
  }

  void DeleteDeviceSessions(const std::string& userId, const std::string& device) override {
    std::lock_guard lock(mutex_);
    // The numbered parameter ?2 appears twice but is bound once.
    Statement s(db_, "DELETE FROM sessions WHERE user_id = ?1 AND (?2 = '' OR device = ?2)");
    s.Bind(1, userId).Bind(2, device);
    if (s.Step() != SQLITE_DONE) Fault("session delete");
  }

  void DeleteExpiredSessions(int64_t now) override {
    std::lock_guard lock(mutex_);
    // A session ends at its expiry second: with now = 1000, a row holding 1000 goes and one
    // holding 1001 stays.
    Statement s(db_, "DELETE FROM sessions WHERE expires_at <= ?1");
    s.Bind(1, now);
    if (s.Step() != SQLITE_DONE) Fault("session clean-up");
  }

  // An existing user id makes the insert fail, so an account's key hash cannot be replaced through
  // this call.
  bool PutLocalAccount(const std::string& userId, const std::string& keyHash) override {
    std::lock_guard lock(mutex_);
    Statement s(db_, "INSERT INTO local_accounts (user_id, key_hash) VALUES (?1, ?2)");
    s.Bind(1, userId).Bind(2, keyHash);
    if (s.Step() != SQLITE_DONE) {
      Fault("account write");
      return false;
    }
    return true;
  }

  std::optional<std::string> LocalAccountKeyHash(const std::string& userId) override {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT key_hash FROM local_accounts WHERE user_id = ?1");
    s.Bind(1, userId);
    if (s.Step() != SQLITE_ROW) return std::nullopt;
    return s.Text(0);
  }

  // `body` must work through the Transaction it is given. Calling the store itself from inside
  // would lock mutex_ a second time on the same thread.
  TransactStatus Transact(const std::string&, const std::function<bool(Transaction&)>& body) override {
    SqliteTransaction txn(db_);
    {
      // One connection behind one lock: every transaction of this node runs alone.
      std::lock_guard lock(mutex_);
      // IMMEDIATE takes the write lock on the file at the start, so any wait for another process
      // happens before `body` runs and not halfway through its writes.
      if (!Exec("BEGIN IMMEDIATE;")) {
        Fault("transaction");
        return TransactStatus::Fault;
      }
      bool commit = body(txn);
      if (!commit || txn.failed()) {
        Exec("ROLLBACK;");
        // A storage fault outranks the body's own refusal, so callers can tell a broken store from
        // a declined change.
        return txn.failed() ? TransactStatus::Fault : TransactStatus::RolledBack;
      }
      if (!Exec("COMMIT;")) {
        Fault("commit");
        // A failed commit can leave the transaction open, and the next BEGIN on this connection
        // would then fail. The error is logged first, while it is still the latest one.
        Exec("ROLLBACK;");
        return TransactStatus::Fault;
      }
    }
    for (const auto& c : txn.changes) Notify(c.path, c.value, c.version);
    return TransactStatus::Committed;
  }

  void DeleteMatchTokensBefore(int64_t before) override {
    std::lock_guard lock(mutex_);
    // Strictly earlier: a token issued exactly at `before` is kept.
    Statement s(db_, "DELETE FROM match_tokens WHERE issued_at < ?1");
    s.Bind(1, before);
    if (s.Step() != SQLITE_DONE) Fault("match token clean-up");
  }

  void SetChangeHandler(ChangeHandler handler) override { handler_ = std::move(handler); }

 private:
  bool Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

  // Logs the connection's latest error, so callers hold the lock to keep another thread's call
  // from replacing it. The nullopt result lets functions returning an optional write `return
  // Fault(...)`.
  std::nullopt_t Fault(const char* what) {
    platform::LogError(std::string("storage: sqlite ") + what + " failed: " + sqlite3_errmsg(db_));
    return std::nullopt;
  }

  void Notify(const std::string& path, const DbValue& value, int64_t version) {
    if (handler_) handler_(path, value, version);
  }

  sqlite3* db_;
  std::mutex mutex_;
  ChangeHandler handler_;
};

}  // namespace

std::unique_ptr<Store> OpenSqliteStore(const std::string& file, std::string& error) {
  sqlite3* db = nullptr;
  // SQLite may hand back a connection even when opening fails; it carries the message and still
  // has to be closed. Closing a null one does nothing.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    error = "cannot open " + file + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return nullptr;
  }
  auto store = std::make_unique<SqliteStore>(db);
  // The store owns the connection by now, so returning early here closes it as well.
  if (!store->Migrate(error)) return nullptr;
  return store;
}

std::unique_ptr<Store> OpenStore(const std::string& url, std::string& error) {
  if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0)
    return OpenPostgresStore(url, error);
  // The size test refuses a bare "sqlite:" with no file name; "sqlite:data.db" opens "data.db".
  if (url.rfind("sqlite:", 0) == 0 && url.size() > 7) return OpenSqliteStore(url.substr(7), error);
  error = "storage must be sqlite:<file> or postgresql://...";
  return nullptr;
}

}  // namespace server
