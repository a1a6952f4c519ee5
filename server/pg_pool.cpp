/*
 * Lends libpq connections to server threads and runs SQL on them. Query borrows, runs and gives
 * back in one call; a caller that needs a transaction keeps one connection from Acquire across
 * several Run calls, then hands it to Release. The mutex guards only the idle list, so connecting
 * and waiting for answers never hold up other threads.
 */
#include "server/pg_pool.h"

#include <libpq-fe.h>

#include "platform/log.h"

namespace server {

// A moved-from result holds null, which PQclear ignores.
PgResult::~PgResult() { PQclear(r_); }

bool PgResult::Ok() const {
  auto s = PQresultStatus(r_);
  return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}
int PgResult::Rows() const { return PQntuples(r_); }
bool PgResult::IsNull(int row, int col) const { return PQgetisnull(r_, row, col); }
std::string PgResult::Text(int row, int col) const { return PQgetvalue(r_, row, col); }
// A NULL column reads as empty text, on which stoll throws.
int64_t PgResult::Int(int row, int col) const { return std::stoll(PQgetvalue(r_, row, col)); }

PgPool::~PgPool() {
  for (PGconn* c : idle_) PQfinish(c);
}

PGconn* PgPool::Acquire(std::string* error) {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      // An idle connection is not tested here; if it died meanwhile, its next statement fails.
      PGconn* c = idle_.back();
      idle_.pop_back();
      return c;
    }
  }
  PGconn* c = PQconnectdb(url_.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    // libpq's message names host and port, never the password.
    std::string why = std::string("cannot connect to postgresql: ") + PQerrorMessage(c);
    // A failed connection must be freed too, after its message was copied.
    PQfinish(c);
    if (error) *error = why;
    else platform::LogError(what_ + ": " + why);
    return nullptr;
  }
  PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
  return c;
}

void PgPool::Release(PGconn* c) {
  if (!c) return;
  // A connection left inside a transaction (a call that gave up half-way) is not reused.
  if (PQstatus(c) != CONNECTION_OK || PQtransactionStatus(c) != PQTRANS_IDLE) {
    // Closing makes PostgreSQL roll back whatever was left open.
    PQfinish(c);
    return;
  }
  std::lock_guard lock(mutex_);
  idle_.push_back(c);
}

std::optional<PgResult> PgPool::Run(PGconn* c, const std::string& sql,
                                    const std::vector<std::string>& params) {
  std::vector<const char*> values;
  for (const std::string& p : params) values.push_back(p.c_str());
  // Without parameters the simple protocol runs it, which allows several statements in one.
  PgResult r(params.empty() ? PQexec(c, sql.c_str())
                            : PQexecParams(c, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                           values.data(), nullptr, nullptr, 0));
  if (r.Ok()) return r;
  // A lost connection is left to Query to log, since a second attempt may succeed.
  if (PQstatus(c) == CONNECTION_OK)
    platform::LogError(what_ + ": postgresql: " + PQerrorMessage(c));
  return std::nullopt;
}

std::optional<PgResult> PgPool::Query(const std::string& sql, const std::vector<std::string>& params,
                                      bool retry) {
  for (int attempt = 0; attempt < (retry ? 2 : 1); ++attempt) {
    PGconn* c = Acquire();
    if (!c) return std::nullopt;
    auto r = Run(c, sql, params);
    // Read before Release, which may free the connection.
    const bool broken = PQstatus(c) != CONNECTION_OK;
    Release(c);
    if (r || !broken) return r;
  }
  platform::LogError(what_ + ": postgresql connection lost");
  return std::nullopt;
}

}  // namespace server
