// PostgreSQL storage for several tanks-server nodes sharing one database. Every change is
// committed together with a NOTIFY on one channel; each node LISTENs on its own connection
// and hands the notifications (its own included) to the change handler, so one mechanism
// fans changes out whichever node made them.
#include <libpq-fe.h>
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "server/store.h"

namespace server {

namespace {

// Joined into LISTEN as a bare identifier but passed to pg_notify as text. PostgreSQL folds
// unquoted identifiers to lower case, so a name with capitals would listen on one channel and
// notify another.
constexpr const char* kChannel = "tanks_changes";

// Entry i brings the schema to version i + 1, and Migrate runs just the entries a database has not
// recorded. Append new steps at the end: an edited entry has no effect where it already ran, so
// databases would drift apart. An entry can hold several statements because Exec sends it through
// PQexec.
const char* const kMigrations[] = {
    "CREATE TABLE kv (path TEXT PRIMARY KEY, ival INTEGER, sval TEXT,"
    " version BIGINT NOT NULL);"
    "CREATE TABLE sessions (token_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL,"
    " display_name TEXT NOT NULL, expires_at BIGINT NOT NULL);"
    "CREATE TABLE local_accounts (user_id TEXT PRIMARY KEY, key_hash TEXT NOT NULL);",
    "CREATE INDEX sessions_by_expiry ON sessions (expires_at);",
    "CREATE TABLE match_tokens (token_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL,"
    " issued_at BIGINT NOT NULL, state INTEGER NOT NULL, reward INTEGER NOT NULL);"
    "CREATE INDEX match_tokens_by_issue ON match_tokens (issued_at);"
    "ALTER TABLE sessions ADD COLUMN device TEXT NOT NULL DEFAULT '';",
};

// The upsert of one value, notifying every node when its transaction commits.
constexpr const char* kPutSql =
    "WITH w AS (INSERT INTO kv (path, ival, sval, version) VALUES ($1, $2::integer, $3, 1)"
    " ON CONFLICT (path) DO UPDATE SET ival = excluded.ival, sval = excluded.sval,"
    " version = kv.version + 1 RETURNING path, ival, sval, version)"
    " SELECT version, pg_notify($4, json_build_object('p', path, 'v', version, 'i', ival,"
    " 's', sval)::text) FROM w";

// Sole owner of a PGresult. A move leaves null behind, which PQclear ignores; a copy would free
// the same result twice. libpq reports a null result as a fatal error, so Ok is false for it.
struct Result {
  PGresult* r = nullptr;
  explicit Result(PGresult* p) : r(p) {}
  ~Result() { PQclear(r); }
  Result(Result&& o) noexcept : r(o.r) { o.r = nullptr; }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  bool Ok() const {
    auto s = PQresultStatus(r);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
  }
  int Rows() const { return PQntuples(r); }
  bool IsNull(int row, int col) const { return PQgetisnull(r, row, col); }
  std::string Text(int row, int col) const { return PQgetvalue(r, row, col); }
  // std::stoll throws on text that is not a number, and libpq gives a NULL column as empty text,
  // so check IsNull first on a nullable column.
  int64_t Int(int row, int col) const { return std::stoll(PQgetvalue(r, row, col)); }
};

// The statements of one transaction on one connection, in order.
class PgTransaction final : public Transaction {
 public:
  // The connection is borrowed: Transact acquires it, ends the transaction and releases it.
  explicit PgTransaction(PGconn* c) : c_(c) {}

  // Sends one statement, with parameters as text. A true entry in `nulls` sends that parameter as
  // SQL NULL, and positions past its end count as not null. The first failure is remembered and
  // later calls return at once, as PostgreSQL refuses further work in an aborted transaction
  // anyway.
  std::optional<Result> Run(const char* sql, const std::vector<std::string>& params,
                            const std::vector<bool>& nulls = {}) {
    if (failed_) return std::nullopt;
    std::vector<const char*> values;
    for (size_t i = 0; i < params.size(); ++i)
      values.push_back(i < nulls.size() && nulls[i] ? nullptr : params[i].c_str());
    Result r(PQexecParams(c_, sql, static_cast<int>(values.size()), nullptr, values.data(),
                          nullptr, nullptr, 0));
    if (!r.Ok()) {
      failed_ = true;
      return std::nullopt;
    }
    return r;
  }

  // nullopt means either no such path or a failed statement; failed() tells the two apart.
  std::optional<StoredValue> Get(const std::string& path) override {
    auto r = Run("SELECT ival, sval, version FROM kv WHERE path = $1", {path});
    if (!r || r->Rows() == 0) return std::nullopt;
    DbValue v = r->IsNull(0, 0) ? DbValue(r->Text(0, 1)) : DbValue(static_cast<int32_t>(r->Int(0, 0)));
    return StoredValue{v, r->Int(0, 2)};
  }

  bool Put(const std::string& path, const DbValue& value) override {
    std::string i, s;
    if (auto* n = std::get_if<int32_t>(&value)) i = std::to_string(*n);
    else s = std::get<std::string>(value);
    bool isInt = std::holds_alternative<int32_t>(value);
    // One of the two value columns is always NULL, and readers take a NULL ival to mean text.
    // PostgreSQL limits a notification payload to under 8000 bytes by default; a longer one fails
    // the whole statement, so the value is not written either.
    auto r = Run(kPutSql, {path, i, s, kChannel}, {false, !isInt, isInt, false});
    return r && r->Rows() == 1;
  }

  std::optional<MatchToken> GetMatchToken(const std::string& tokenHash) override {
    auto r = Run("SELECT user_id, issued_at, state, reward FROM match_tokens WHERE token_hash = $1",
                 {tokenHash});
    if (!r || r->Rows() == 0) return std::nullopt;
    // The state is stored as the enum's number, so renumbering MatchToken::State would change the
    // meaning of existing rows.
    return MatchToken{r->Text(0, 0), r->Int(0, 1), static_cast<MatchToken::State>(r->Int(0, 2)),
                      static_cast<int32_t>(r->Int(0, 3))};
  }

  // For a token already present only state and reward change; its user and issue time stay as
  // first written.
  bool PutMatchToken(const std::string& tokenHash, const MatchToken& t) override {
    return Run("INSERT INTO match_tokens (token_hash, user_id, issued_at, state, reward)"
               " VALUES ($1, $2, $3, $4, $5) ON CONFLICT (token_hash) DO UPDATE SET"
               " state = excluded.state, reward = excluded.reward",
               {tokenHash, t.userId, std::to_string(t.issuedAt),
                std::to_string(static_cast<int>(t.state)), std::to_string(t.reward)})
        .has_value();
  }

  bool failed() const override { return failed_; }

 private:
  PGconn* c_;
  bool failed_ = false;
};

class PostgresStore final : public Store {
 public:
  explicit PostgresStore(std::string url) : url_(std::move(url)) {}

  // The listener is joined first because it uses the store's members. It sees stop_ after its
  // current wait, and closes listenConn_ itself. Connections still handed out are not in idle_, so
  // no call may be running by now.
  ~PostgresStore() override {
    stop_ = true;
    if (listener_.joinable()) listener_.join();
    for (PGconn* c : idle_) PQfinish(c);
  }

  // The schema is brought up to date before anything else uses it. The listener thread starts
  // last, so a failed Open leaves no thread to join, and from then on that thread alone touches
  // listenConn_.
  bool Open(std::string& error) {
    PGconn* c = Connect(error);
    if (!c) return false;
    bool ok = Migrate(c, error);
    Release(c);
    if (!ok) return false;
    listenConn_ = Connect(error);
    if (!listenConn_ || !Exec(listenConn_, std::string("LISTEN ") + kChannel)) {
      if (error.empty()) error = "LISTEN failed";
      return false;
    }
    listener_ = std::thread([this] { ListenLoop(); });
    return true;
  }

  std::optional<StoredValue> Get(const std::string& path) override {
    auto r = Query("SELECT ival, sval, version FROM kv WHERE path = $1", {path});
    if (!r || r->Rows() == 0) return std::nullopt;
    return StoredValue{ValueOf(*r, 0), r->Int(0, 2)};
  }

  // Returns the new version: 1 for a new path, otherwise the stored version plus one.
  std::optional<int64_t> Put(const std::string& path, const DbValue& value) override {
    auto [i, s] = Columns(value);
    // The null flags come from which text is empty. The integer 7 gives i = "7" and s = "", so
    // sval is NULL; an empty string gives both empty, so ival is NULL and sval stays an empty
    // text.
    auto r = Query(kPutSql, {path, i, s, kChannel}, {false, i.empty(), s.empty() && i.size(), false});
    if (!r || r->Rows() != 1) return std::nullopt;
    return r->Int(0, 0);
  }

  // Three outcomes: true when this call made the row, false when the path already had a value,
  // nullopt when the query failed. On a conflict RETURNING yields no row, so no notification goes
  // out either.
  std::optional<bool> CreateIfMissing(const std::string& path, const DbValue& value) override {
    auto [i, s] = Columns(value);
    auto r = Query(
        "WITH w AS (INSERT INTO kv (path, ival, sval, version) VALUES ($1, $2::integer, $3, 1)"
        " ON CONFLICT (path) DO NOTHING RETURNING path, ival, sval, version)"
        " SELECT pg_notify($4, json_build_object('p', path, 'v', version, 'i', ival,"
        " 's', sval)::text) FROM w",
        {path, i, s, kChannel}, {false, i.empty(), s.empty() && i.size(), false});
    if (!r) return std::nullopt;
    return r->Rows() == 1;
  }

  // A missing path starts at delta with version 1. The sum is checked as bigint inside the upsert,
  // so concurrent increments cannot slip between check and write. With 2147483647 stored and delta
  // 1, the sum 2147483648 fails the range test, nothing is updated and no row comes back.
  IncrementResult Increment(const std::string& path, int32_t delta) override {
    auto r = Query(
        "WITH w AS (INSERT INTO kv (path, ival, sval, version) VALUES ($1, $2::integer, NULL, 1)"
        " ON CONFLICT (path) DO UPDATE SET ival = kv.ival + excluded.ival,"
        " version = kv.version + 1 WHERE kv.ival IS NOT NULL AND"
        " kv.ival::bigint + excluded.ival BETWEEN -2147483648 AND 2147483647"
        " RETURNING path, ival, sval, version)"
        " SELECT ival, version, pg_notify($3, json_build_object('p', path, 'v', version,"
        " 'i', ival, 's', sval)::text) FROM w",
        {path, std::to_string(delta), kChannel}, {}, /*retry=*/false);
    if (!r) return {IncrementStatus::Fault, {}};
    if (r->Rows() == 1)
      return {IncrementStatus::Done, {static_cast<int32_t>(r->Int(0, 0)), r->Int(0, 1)}};
    // No row came back, so the WHERE clause refused the update. A second read finds out why: a
    // NULL ival means the path holds text, otherwise the sum left the int32 range.
    auto g = Query("SELECT ival FROM kv WHERE path = $1", {path});
    if (!g || g->Rows() == 0) return {IncrementStatus::Fault, {}};
    return {g->IsNull(0, 0) ? IncrementStatus::NotInteger : IncrementStatus::OutOfRange, {}};
  }

  // A plain INSERT: a token hash already in the table makes it fail instead of replacing the
  // session.
  bool PutSession(const std::string& tokenHash, const SessionRecord& s) override {
    return Query("INSERT INTO sessions (token_hash, user_id, display_name, expires_at, device)"
                 " VALUES ($1, $2, $3, $4, $5)",
                 {tokenHash, s.userId, s.displayName, std::to_string(s.expiresAt), s.device})
        .has_value();
  }

  std::optional<SessionRecord> GetSession(const std::string& tokenHash) override {
    auto r = Query("SELECT user_id, display_name, expires_at, device FROM sessions WHERE token_hash = $1",
                   {tokenHash});
    if (!r || r->Rows() == 0) return std::nullopt;
    return SessionRecord{r->Text(0, 0), r->Text(0, 1), r->Int(0, 2), r->Text(0, 3)};
  }

  void DeleteSession(const std::string& tokenHash) override {
    Query("DELETE FROM sessions WHERE token_hash = $1", {tokenHash});
  }

  // An empty device removes all of the user's sessions; any other value removes just the sessions
  // of that device.
  void DeleteDeviceSessions(const std::string& userId, const std::string& device) override {
    Query("DELETE FROM sessions WHERE user_id = $1 AND ($2 = '' OR device = $2)", {userId, device});
  }

  // The bound is inclusive: a session with expires_at 1000 goes when now is 1000. The
  // sessions_by_expiry index serves this search.
  void DeleteExpiredSessions(int64_t now) override {
    Query("DELETE FROM sessions WHERE expires_at <= $1", {std::to_string(now)});
  }

  // An existing account keeps its key hash: a second insert for the same user fails and returns
  // false.
  bool PutLocalAccount(const std::string& userId, const std::string& keyHash) override {
    return Query("INSERT INTO local_accounts (user_id, key_hash) VALUES ($1, $2)",
                 {userId, keyHash})
        .has_value();
  }

  std::optional<std::string> LocalAccountKeyHash(const std::string& userId) override {
    auto r = Query("SELECT key_hash FROM local_accounts WHERE user_id = $1", {userId});
    if (!r || r->Rows() == 0) return std::nullopt;
    return r->Text(0, 0);
  }

  // The body must work through the Transaction it is given. A Store method called from inside it
  // would run on another pooled connection, outside this transaction and blind to its uncommitted
  // writes. Keys whose hashtext values collide merely wait for each other.
  TransactStatus Transact(const std::string& lockKey,
                          const std::function<bool(Transaction&)>& body) override {
    PGconn* c = Acquire();
    if (!c) return TransactStatus::Fault;
    PgTransaction txn(c);
    // The advisory lock orders the transactions of one player across every node; it ends
    // with the transaction.
    bool ok = txn.Run("BEGIN", {}) &&
              txn.Run("SELECT pg_advisory_xact_lock(hashtext($1))", {lockKey});
    // The body runs only once the lock is held. failed() is checked even when the body returns
    // true, because PostgreSQL answers COMMIT of an aborted transaction with a successful
    // ROLLBACK, which would pass for a commit.
    bool commit = ok && body(txn) && !txn.failed();
    TransactStatus status = TransactStatus::Fault;
    if (commit) {
      // A lost answer to COMMIT leaves the outcome unknown: reported as a fault, never
      // retried here, so the caller's once-only rules decide on a repeat.
      if (txn.Run("COMMIT", {})) status = TransactStatus::Committed;
    } else {
      Exec(c, "ROLLBACK");
      // RolledBack means the body declined while every statement worked; a failed statement stays
      // a Fault.
      if (ok && !txn.failed()) status = TransactStatus::RolledBack;
    }
    if (txn.failed()) platform::LogError(std::string("storage: postgresql transaction: ") + PQerrorMessage(c));
    Release(c);
    return status;
  }

  // Strictly before: a token issued exactly at `before` is kept.
  void DeleteMatchTokensBefore(int64_t before) override {
    Query("DELETE FROM match_tokens WHERE issued_at < $1", {std::to_string(before)});
  }

  // Deliver holds the same mutex while it calls the handler, so this waits for a running delivery,
  // and a handler that calls it would deadlock.
  void SetChangeHandler(ChangeHandler handler) override {
    std::lock_guard lock(handlerMutex_);
    handler_ = std::move(handler);
  }

  void SetResyncHandler(std::function<void()> handler) override {
    std::lock_guard lock(handlerMutex_);
    resync_ = std::move(handler);
  }

  // Missing paths are left out, as are those of a batch whose query failed, and the order need not
  // follow `paths`. With 2500 paths, three queries ask for 1000, 1000 and 500.
  std::vector<std::pair<std::string, StoredValue>> GetMany(const std::vector<std::string>& paths) override {
    std::vector<std::pair<std::string, StoredValue>> found;
    // Paths are canonical cloud paths (letters, digits, '-', '_', '/'): never a comma.
    constexpr size_t kBatch = 1000;
    for (size_t at = 0; at < paths.size(); at += kBatch) {
      std::string list;
      for (size_t i = at; i < std::min(paths.size(), at + kBatch); ++i) {
        if (i > at) list += ',';
        list += paths[i];
      }
      auto r = Query("SELECT path, ival, sval, version FROM kv WHERE path = ANY(string_to_array($1, ','))",
                     {list});
      if (!r) continue;
      for (int row = 0; row < r->Rows(); ++row) {
        DbValue value = r->IsNull(row, 1) ? DbValue(r->Text(row, 2))
                                          : DbValue(static_cast<int32_t>(r->Int(row, 1)));
        found.emplace_back(r->Text(row, 0), StoredValue{value, r->Int(row, 3)});
      }
    }
    return found;
  }

 private:
  static std::pair<std::string, std::string> Columns(const DbValue& v) {
    if (auto* n = std::get_if<int32_t>(&v)) return {std::to_string(*n), ""};
    return {"", std::get<std::string>(v)};
  }

  // Expects ival in column 0 and sval in column 1. GetMany selects the path first, so it decodes
  // its rows itself.
  static DbValue ValueOf(const Result& r, int row) {
    if (!r.IsNull(row, 0)) return static_cast<int32_t>(r.Int(row, 0));
    return r.Text(row, 1);
  }

  PGconn* Connect(std::string& error) {
    PGconn* c = PQconnectdb(url_.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
      // libpq's message names host and port, never the password.
      error = std::string("cannot connect to postgresql: ") + PQerrorMessage(c);
      // libpq hands back a connection object even for a failed attempt, and it must be freed too.
      PQfinish(c);
      return nullptr;
    }
    // By default libpq prints server notices to stderr, such as the one for a table that IF NOT
    // EXISTS skips.
    PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
    return c;
  }

  bool Exec(PGconn* c, const std::string& sql) {
    Result r(PQexec(c, sql.c_str()));
    return r.Ok();
  }

  bool Migrate(PGconn* c, std::string& error) {
    // One lock for every node starting at once, so only one of them migrates.
    bool ok = Exec(c, "BEGIN") && Exec(c, "SELECT pg_advisory_xact_lock(727274)") &&
              Exec(c, "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER NOT NULL)");
    // Read after the lock is granted, so a node that waited sees the versions recorded by the one
    // before it.
    Result v(PQexec(c, "SELECT coalesce(max(version), 0) FROM schema_migrations"));
    int applied = ok && v.Ok() ? static_cast<int>(v.Int(0, 0)) : 0;
    int total = static_cast<int>(std::size(kMigrations));
    // With version 1 recorded, the loop starts at entry 1 and records version 2, then goes on to
    // the last entry. All steps share one transaction, so a failure undoes them together.
    for (int i = applied; ok && i < total; ++i) {
      ok = Exec(c, kMigrations[i]) &&
           Exec(c, "INSERT INTO schema_migrations VALUES (" + std::to_string(i + 1) + ")");
    }
    if (ok) ok = Exec(c, "COMMIT");
    if (!ok) {
      // Read the message before ROLLBACK, as the next command on the connection replaces it.
      error = std::string("schema migration failed: ") + PQerrorMessage(c);
      Exec(c, "ROLLBACK");
    }
    return ok;
  }

  // The caller owns the connection until Release. The pool has no upper limit: it grows to the
  // highest number of calls running at once.
  PGconn* Acquire() {
    std::unique_lock lock(poolMutex_);
    if (!idle_.empty()) {
      PGconn* c = idle_.back();
      idle_.pop_back();
      return c;
    }
    // Connecting can take long, so it happens without the lock and other threads can still use the
    // pool.
    lock.unlock();
    std::string error;
    PGconn* c = Connect(error);
    if (!c) platform::LogError("storage: " + error);
    return c;
  }

  // Closes a broken connection instead of pooling it. A connection must come back with no
  // transaction open, since the next caller gets it as it is.
  void Release(PGconn* c) {
    if (!c) return;
    if (PQstatus(c) != CONNECTION_OK) {
      PQfinish(c);
      return;
    }
    std::lock_guard lock(poolMutex_);
    idle_.push_back(c);
  }

  // A statement that met a lost connection runs once more on a new one, unless `retry` is
  // off: an increment whose answer was lost may have committed, and must not count twice.
  std::optional<Result> Query(const std::string& sql, const std::vector<std::string>& params,
                              const std::vector<bool>& nulls = {}, bool retry = true) {
    for (int attempt = 0; attempt < (retry ? 2 : 1); ++attempt) {
      PGconn* c = Acquire();
      if (!c) return std::nullopt;
      std::vector<const char*> values;
      for (size_t i = 0; i < params.size(); ++i)
        values.push_back(i < nulls.size() && nulls[i] ? nullptr : params[i].c_str());
      std::optional<Result> r;
      r.emplace(PQexecParams(c, sql.c_str(), static_cast<int>(values.size()), nullptr,
                             values.data(), nullptr, nullptr, 0));
      if (r->Ok()) {
        // A PGresult does not depend on its connection, so the rows stay readable after another
        // thread takes the connection.
        Release(c);
        return r;
      }
      bool broken = PQstatus(c) != CONNECTION_OK;
      // Logged before Release, after which another thread may be using the connection. A statement
      // the server refused is not repeated, since it was the statement that failed and not the
      // link.
      if (!broken) platform::LogError(std::string("storage: postgresql: ") + PQerrorMessage(c));
      Release(c);
      if (!broken) return std::nullopt;
    }
    platform::LogError("storage: postgresql connection lost");
    return std::nullopt;
  }

  void ListenLoop() {
    bool lost = false;
    while (!stop_) {
      if (PQstatus(listenConn_) != CONNECTION_OK) {
        // `lost` limits this to one warning per outage, however many attempts follow.
        if (!lost) platform::LogWarning("storage: postgresql change feed lost; reconnecting");
        lost = true;
        // A reset opens a new server session, which has no subscriptions, so LISTEN must be sent
        // again.
        PQreset(listenConn_);
        if (PQstatus(listenConn_) == CONNECTION_OK && Exec(listenConn_, std::string("LISTEN ") + kChannel)) {
          // Notifications of changes committed while the feed was cut are gone: whoever
          // follows values reads them again, now that every later change will be notified.
          lost = false;
          platform::LogInfo("storage: postgresql change feed back; reading followed values again");
          Resync();
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        continue;
      }
      pollfd p{PQsocket(listenConn_), POLLIN, 0};
      // The 200 ms limit lets the loop notice stop_ on a quiet channel. A closed connection also
      // wakes poll; PQconsumeInput then marks it bad and the next turn reconnects.
      if (poll(&p, 1, 200) <= 0) continue;
      PQconsumeInput(listenConn_);
      while (PGnotify* n = PQnotifies(listenConn_)) {
        Deliver(n->extra);
        PQfreemem(n);
      }
    }
    PQfinish(listenConn_);
  }

  // The handler is copied under the lock and called outside it, so it may run long or set
  // handlers. An exception escaping the listener thread would end the process, hence the catch.
  void Resync() {
    std::function<void()> resync;
    {
      std::lock_guard lock(handlerMutex_);
      resync = resync_;
    }
    try {
      if (resync) resync();
    } catch (const std::exception& e) {
      platform::LogError(std::string("storage: reading followed values again failed: ") + e.what());
    }
  }

  // Takes a payload such as {"p":"a/b","v":3,"i":7,"s":null} and hands on path a/b, value 7 and
  // version 3. Parsing does not throw, and a missing key reads as null, so a malformed payload is
  // dropped.
  void Deliver(const char* payload) {
    auto j = nlohmann::json::parse(payload, nullptr, false);
    if (!j.is_object() || !j["p"].is_string() || !j["v"].is_number_integer()) return;
    DbValue value = j["i"].is_number_integer() ? DbValue(j["i"].get<int32_t>())
                                               : DbValue(j["s"].is_string() ? j["s"].get<std::string>() : "");
    std::lock_guard lock(handlerMutex_);
    try {
      if (handler_) handler_(j["p"].get<std::string>(), value, j["v"].get<int64_t>());
    } catch (const std::exception& e) {
      platform::LogError(std::string("storage: delivering a change failed: ") + e.what());
    }
  }

  std::string url_;
  // Guards idle_ while the store is in use.
  std::mutex poolMutex_;
  std::vector<PGconn*> idle_;
  PGconn* listenConn_ = nullptr;
  std::thread listener_;
  std::atomic<bool> stop_{false};
  // Guards handler_ and resync_, which the listener thread reads and callers may replace at any
  // time.
  std::mutex handlerMutex_;
  ChangeHandler handler_;
  std::function<void()> resync_;
};

}  // namespace

// On failure returns null with the reason in `error`. The listener is already running on return,
// so changes that arrive before a handler is set are dropped.
std::unique_ptr<Store> OpenPostgresStore(const std::string& url, std::string& error) {
  auto store = std::make_unique<PostgresStore>(url);
  if (!store->Open(error)) return nullptr;
  return store;
}

}  // namespace server
