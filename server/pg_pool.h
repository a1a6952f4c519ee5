// A small pool of libpq connections to one PostgreSQL database, for stores whose calls run on
// many server threads at once: each call takes an idle connection (or opens one) and gives
// it back; a connection that broke is closed instead of kept.
// Threading: every call is safe from any thread; a Connection is used by one thread at a time.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace server {

// One result, cleared when it goes.
class PgResult {
 public:
  explicit PgResult(PGresult* r) : r_(r) {}
  ~PgResult();
  PgResult(PgResult&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;
  bool Ok() const;
  int Rows() const;
  bool IsNull(int row, int col) const;
  std::string Text(int row, int col) const;
  int64_t Int(int row, int col) const;
  bool Bool(int row, int col) const { return Text(row, col) == "t"; }

 private:
  PGresult* r_;
};

class PgPool {
 public:
  // `what` names the store in logged lines ("matchmaker storage").
  PgPool(std::string url, std::string what) : url_(std::move(url)), what_(std::move(what)) {}
  ~PgPool();
  PgPool(const PgPool&) = delete;
  PgPool& operator=(const PgPool&) = delete;

  // An open connection, or null (logged, with `error` set when given) when none can be made.
  PGconn* Acquire(std::string* error = nullptr);
  void Release(PGconn* c);
  // One statement with text parameters on `c`; nothing (logged) when it failed.
  std::optional<PgResult> Run(PGconn* c, const std::string& sql,
                                     const std::vector<std::string>& params = {});
  // One statement on a pooled connection, run once more on a new connection when the first
  // one turned out broken, unless `retry` is off: a statement that counts something (a seat
  // taken) may have committed before its answer was lost, and must not count twice.
  std::optional<PgResult> Query(const std::string& sql, const std::vector<std::string>& params = {},
                                bool retry = true);

 private:
  std::string url_;
  std::string what_;
  std::mutex mutex_;
  std::vector<PGconn*> idle_;
};

}  // namespace server
