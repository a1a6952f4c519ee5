// The matchmaker's records in PostgreSQL: one row per open match or dedicated server, shared
// by every tanks-server node. Each statement answers from the table itself (no node keeps a
// copy), so a match created on one node is listed by the next request to any other, and a
// node that dies takes nothing with it. Expiry is a column compared with PostgreSQL's clock.
//
// The bounds (matches per address, matches in all) must hold across nodes: creating takes one
// advisory lock in its transaction, so two nodes never both count the same free place.
// Creating is rare next to listing, so that lock costs nothing the players notice.
#include <libpq-fe.h>

#include "server/match_store.h"
#include "server/pg_pool.h"

namespace server {

namespace {

constexpr int64_t kCreateLock = 727275;   // serialises creates across nodes
constexpr int64_t kMigrateLock = 727276;  // one node at a time migrates

// Steps of the match table's schema, applied in order and counted in matchmaker_schema (its
// own count, apart from the player values' schema, so either can grow alone).
const char* const kMigrations[] = {
    "CREATE TABLE matches (seq BIGSERIAL PRIMARY KEY, id BIGINT NOT NULL UNIQUE,"
    " name TEXT NOT NULL, size INTEGER NOT NULL, players INTEGER NOT NULL,"
    " advertised BOOLEAN NOT NULL, address TEXT NOT NULL, port INTEGER NOT NULL,"
    " domain INTEGER NOT NULL, token_hash TEXT NOT NULL, dedicated BOOLEAN NOT NULL,"
    " version BIGINT NOT NULL, web_port INTEGER NOT NULL, expires_at TIMESTAMPTZ NOT NULL);"
    "CREATE INDEX matches_listed ON matches (domain, seq) WHERE advertised;"
    "CREATE INDEX matches_by_address ON matches (address) WHERE NOT dedicated;"
    "CREATE INDEX matches_by_expiry ON matches (expires_at);"
    "CREATE INDEX matches_dedicated ON matches (domain, version) WHERE dedicated;",
};

constexpr const char* kColumns =
    "id, name, size, players, advertised, address, port, domain, token_hash, dedicated, version,"
    " web_port";

MatchRecord Row(const PgResult& r, int row) {
  MatchRecord m;
  m.id = static_cast<uint64_t>(r.Int(row, 0));
  m.name = r.Text(row, 1);
  m.size = static_cast<int>(r.Int(row, 2));
  m.players = static_cast<int>(r.Int(row, 3));
  m.advertised = r.Bool(row, 4);
  m.address = r.Text(row, 5);
  m.port = static_cast<int>(r.Int(row, 6));
  m.domain = static_cast<int>(r.Int(row, 7));
  m.tokenHash = r.Text(row, 8);
  m.dedicated = r.Bool(row, 9);
  m.version = r.Int(row, 10);
  m.webPort = static_cast<int>(r.Int(row, 11));
  return m;
}

std::string Num(int64_t n) { return std::to_string(n); }

class PostgresMatchStore final : public MatchStore {
 public:
  PostgresMatchStore(const std::string& url, int timeoutSeconds)
      : pool_(url, "matchmaker storage"), timeout_(std::to_string(timeoutSeconds)) {}

  bool Open(std::string& error) {
    PGconn* c = pool_.Acquire(&error);
    if (!c) return false;
    bool ok = pool_.Run(c, "BEGIN") && pool_.Run(c, "SELECT pg_advisory_xact_lock(" + Num(kMigrateLock) + ")") &&
              pool_.Run(c, "CREATE TABLE IF NOT EXISTS matchmaker_schema (version INTEGER NOT NULL)");
    auto v = ok ? pool_.Run(c, "SELECT coalesce(max(version), 0) FROM matchmaker_schema") : std::nullopt;
    ok = ok && v;
    const int applied = ok ? static_cast<int>(v->Int(0, 0)) : 0;
    for (int i = applied; ok && i < static_cast<int>(std::size(kMigrations)); ++i)
      ok = pool_.Run(c, kMigrations[i]) &&
           pool_.Run(c, "INSERT INTO matchmaker_schema VALUES (" + Num(i + 1) + ")");
    ok = ok && pool_.Run(c, "COMMIT");
    if (!ok) {
      error = std::string("matchmaker schema migration failed: ") + PQerrorMessage(c);
      pool_.Run(c, "ROLLBACK");
    }
    pool_.Release(c);
    return ok;
  }

  Status Create(MatchRecord& match, int perAddress, int maxMatches) override {
    PGconn* c = pool_.Acquire();
    if (!c) return Status::Fault;
    Status status = CreateIn(c, match, perAddress, maxMatches);
    if (PQtransactionStatus(c) != PQTRANS_IDLE) pool_.Run(c, "ROLLBACK");
    pool_.Release(c);
    return status;
  }

  std::optional<std::vector<MatchRecord>> List(const MatchQuery& q) override {
    auto r = pool_.Query(std::string("SELECT ") + kColumns +
                             " FROM matches WHERE domain = $1 AND advertised AND expires_at > now()"
                             " AND ($2 = '' OR strpos(name, $2) > 0) ORDER BY seq OFFSET $3 LIMIT $4",
                         {Num(q.domain), q.name, Num(q.skip), Num(q.limit)});
    if (!r) return std::nullopt;
    std::vector<MatchRecord> out;
    for (int i = 0; i < r->Rows(); ++i) out.push_back(Row(*r, i));
    return out;
  }

  Status Join(uint64_t id, int domain, MatchRecord& joined) override {
    // One statement takes the seat, so two joins on two nodes cannot both take the last one.
    auto r = pool_.Query(std::string("UPDATE matches SET players = players + 1 WHERE id = $1 AND domain = $2"
                                     " AND expires_at > now() AND players < size RETURNING ") + kColumns,
                         {Num(static_cast<int64_t>(id)), Num(domain)}, /*retry=*/false);
    if (!r) return Status::Fault;
    if (r->Rows() == 1) {
      joined = Row(*r, 0);
      return Status::Done;
    }
    auto there = pool_.Query("SELECT 1 FROM matches WHERE id = $1 AND domain = $2 AND expires_at > now()",
                             {Num(static_cast<int64_t>(id)), Num(domain)});
    if (!there) return Status::Fault;
    return there->Rows() == 1 ? Status::Full : Status::NotFound;
  }

  Status Find(uint64_t id, MatchRecord& found) override {
    auto r = pool_.Query(std::string("SELECT ") + kColumns + " FROM matches WHERE id = $1 AND expires_at > now()",
                         {Num(static_cast<int64_t>(id))});
    return One(r, found);
  }

  Status Heartbeat(uint64_t id, int players, MatchRecord& updated) override {
    auto r = pool_.Query(std::string("UPDATE matches SET players = $2, expires_at = now() + make_interval(secs => $3)"
                                     " WHERE id = $1 AND expires_at > now() RETURNING ") + kColumns,
                         {Num(static_cast<int64_t>(id)), Num(players), timeout_});
    return One(r, updated);
  }

  Status Remove(uint64_t id) override {
    auto r = pool_.Query("DELETE FROM matches WHERE id = $1 RETURNING id", {Num(static_cast<int64_t>(id))});
    if (!r) return Status::Fault;
    return r->Rows() == 1 ? Status::Done : Status::NotFound;
  }

  Status TakeDedicatedSeat(int domain, int64_t version, MatchRecord& server) override {
    // SKIP LOCKED: two nodes handing out seats at once each take a server rather than wait.
    auto r = pool_.Query(
        std::string("UPDATE matches SET players = players + 1 WHERE seq = (SELECT seq FROM matches"
                    " WHERE dedicated AND domain = $1 AND version = $2 AND expires_at > now() AND players < size"
                    " ORDER BY players DESC, seq LIMIT 1 FOR UPDATE SKIP LOCKED) AND players < size RETURNING ") +
            kColumns,
        {Num(domain), Num(version)}, /*retry=*/false);
    return One(r, server);
  }

  void RemoveExpired() override { pool_.Query("DELETE FROM matches WHERE expires_at <= now()"); }

 private:
  static Status One(const std::optional<PgResult>& r, MatchRecord& out) {
    if (!r) return Status::Fault;
    if (r->Rows() != 1) return Status::NotFound;
    out = Row(*r, 0);
    return Status::Done;
  }

  Status CreateIn(PGconn* c, MatchRecord& m, int perAddress, int maxMatches) {
    if (!pool_.Run(c, "BEGIN") || !pool_.Run(c, "SELECT pg_advisory_xact_lock(" + Num(kCreateLock) + ")"))
      return Status::Fault;
    // Counted after the lock, in a snapshot that sees every create committed before it.
    auto counts = pool_.Run(c,
                            "SELECT count(*) FILTER (WHERE address = $1 AND NOT dedicated), count(*)"
                            " FROM matches WHERE expires_at > now()",
                            {m.address});
    if (!counts) return Status::Fault;
    if (!m.dedicated && counts->Int(0, 0) >= perAddress) return Status::AddressFull;
    if (counts->Int(0, 1) >= maxMatches) return Status::StoreFull;
    for (int attempt = 0; attempt < 8; ++attempt) {
      m.id = NewMatchId();
      auto r = pool_.Run(
          c,
          "INSERT INTO matches (id, name, size, players, advertised, address, port, domain, token_hash,"
          " dedicated, version, web_port, expires_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12,"
          " now() + make_interval(secs => $13)) ON CONFLICT (id) DO NOTHING RETURNING seq",
          {Num(static_cast<int64_t>(m.id)), m.name, Num(m.size), Num(m.players), m.advertised ? "t" : "f",
           m.address, Num(m.port), Num(m.domain), m.tokenHash, m.dedicated ? "t" : "f", Num(m.version),
           Num(m.webPort), timeout_});
      if (!r) return Status::Fault;
      if (r->Rows() == 1) return pool_.Run(c, "COMMIT") ? Status::Done : Status::Fault;
    }
    return Status::Fault;
  }

  PgPool pool_;
  const std::string timeout_;  // seconds, as a statement parameter
};

}  // namespace

std::unique_ptr<MatchStore> OpenPostgresMatchStore(const std::string& url, int timeoutSeconds,
                                                   std::string& error) {
  auto store = std::make_unique<PostgresMatchStore>(url, timeoutSeconds);
  if (!store->Open(error)) return nullptr;
  return store;
}

}  // namespace server
