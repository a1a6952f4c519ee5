// The matchmaker's records in PostgreSQL: one row per open match or dedicated server, shared
// by every tanks-server node. Each statement answers from the table itself (no node keeps a
// copy), so a match created on one node is listed by the next request to any other, and a
// node that dies takes nothing with it. Expiry is a column compared with PostgreSQL's clock.
//
// The bounds (matches per address, matches in all) must hold across nodes: creating takes one
// advisory lock in its transaction, so two nodes never both count the same free place.
// Creating is rare next to listing, so that lock costs nothing the players notice. Seat holds
// are rows of their own (match_holds); a join or heartbeat locks its match's row first, so two
// nodes never both take the last seat or confirm the same hold.
#include <libpq-fe.h>

#include <algorithm>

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
    // The host's last heartbeat, and what became of the players sent to it.
    "ALTER TABLE matches ADD COLUMN beat_at TIMESTAMPTZ NOT NULL DEFAULT now(),"
    " ADD COLUMN confirmed BOOLEAN NOT NULL DEFAULT false, ADD COLUMN misses INTEGER NOT NULL DEFAULT 0,"
    " ADD COLUMN missed_at TIMESTAMPTZ;"
    "CREATE TABLE match_holds (seq BIGSERIAL PRIMARY KEY, match_id BIGINT NOT NULL, address TEXT NOT NULL,"
    " expires_at TIMESTAMPTZ NOT NULL);"
    "CREATE INDEX match_holds_by_match ON match_holds (match_id, seq);"
    "CREATE INDEX match_holds_by_expiry ON match_holds (expires_at);",
    // The host's count of arrivals at its last heartbeat (-1: never told).
    "ALTER TABLE matches ADD COLUMN last_arrived BIGINT NOT NULL DEFAULT -1;",
    // The list's order kept in the rows themselves, so a page is read from one index: the seats
    // held (counted as they are taken, confirmed and run out), the match's place among its
    // address's (round) and how many that address lists (from_address, at most
    // kAddressRankCap), and what follows from them. 2 is kSinkMisses.
    "ALTER TABLE matches ADD COLUMN held INTEGER NOT NULL DEFAULT 0, ADD COLUMN round INTEGER NOT NULL DEFAULT 1,"
    " ADD COLUMN from_address INTEGER NOT NULL DEFAULT 1;"
    "ALTER TABLE matches ADD COLUMN room BOOLEAN GENERATED ALWAYS AS (players + held < size) STORED,"
    " ADD COLUMN standing SMALLINT GENERATED ALWAYS AS"
    " (CASE WHEN misses >= 2 THEN 2 WHEN confirmed THEN 0 ELSE 1 END) STORED;"
    "CREATE INDEX matches_ranked ON matches (domain, room DESC, standing, round, from_address, seq) WHERE advertised;"
    "CREATE INDEX matches_address_rank ON matches (address, from_address) WHERE NOT dedicated;",
};
static_assert(MatchStore::kSinkMisses == 2, "the standing column's formula");

// Seats held in the match of the row `m` right now.
constexpr const char* kHeld =
    "(SELECT count(*) FROM match_holds h WHERE h.match_id = m.id AND h.expires_at > now())";

constexpr const char* kColumns =
    "id, name, size, players, advertised, address, port, domain, token_hash, dedicated, version,"
    " web_port";
constexpr const char* kColumnsOfM =
    "m.id, m.name, m.size, m.players, m.advertised, m.address, m.port, m.domain, m.token_hash, m.dedicated,"
    " m.version, m.web_port";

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
  PostgresMatchStore(const std::string& url, const MatchRules& rules)
      : pool_(url, "matchmaker storage"),
        timeout_(std::to_string(rules.hostTimeoutSeconds)),
        listed_(std::to_string(rules.ListedSeconds())),
        hold_(std::to_string(rules.joinHoldSeconds)),
        holdsPerAddress_(rules.holdsPerAddress) {}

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
    // The order match_store.h gives, read along matches_ranked.
    auto r = pool_.Query(std::string("SELECT ") + kColumns +
                             " FROM matches WHERE domain = $1 AND advertised AND expires_at > now()"
                             " AND beat_at > now() - make_interval(secs => $5) AND ($2 = '' OR strpos(name, $2) > 0)"
                             " ORDER BY room DESC, standing, round, from_address, seq OFFSET $3 LIMIT $4",
                         {Num(q.domain), q.name, Num(q.skip), Num(q.limit), listed_});
    if (!r) return std::nullopt;
    std::vector<MatchRecord> out;
    for (int i = 0; i < r->Rows(); ++i) out.push_back(Row(*r, i));
    return out;
  }

  Status Join(uint64_t id, int domain, const std::string& from, MatchRecord& joined) override {
    return InTransaction([&](PGconn* c) {
      auto r = pool_.Run(c, std::string("SELECT ") + kColumns +
                                " FROM matches WHERE id = $1 AND domain = $2 AND expires_at > now() FOR UPDATE",
                         {Num(static_cast<int64_t>(id)), Num(domain)});
      if (!r) return Status::Fault;
      if (r->Rows() != 1) return Status::NotFound;
      joined = Row(*r, 0);
      return HoldSeat(c, joined, from);
    });
  }
  Status Find(uint64_t id, MatchRecord& found) override {
    auto r = pool_.Query(std::string("SELECT ") + kColumns + " FROM matches WHERE id = $1 AND expires_at > now()",
                         {Num(static_cast<int64_t>(id))});
    return One(r, found);
  }

  Status Heartbeat(uint64_t id, int players, int64_t arrivals, MatchRecord& updated) override {
    return InTransaction([&](PGconn* c) {
      const std::string mid = Num(static_cast<int64_t>(id));
      auto before = pool_.Run(
          c, "SELECT players, last_arrived FROM matches WHERE id = $1 AND expires_at > now() FOR UPDATE", {mid});
      if (!before) return Status::Fault;
      if (before->Rows() != 1) return Status::NotFound;
      // The players who arrived are the ones sent here (when untold: as many as the count rose).
      int64_t rose = players - before->Int(0, 0);
      const int64_t lastArrived = before->Int(0, 1);
      if (arrivals >= 0 && lastArrived >= 0) rose = std::max(rose, arrivals - lastArrived);
      bool arrived = false;
      int64_t confirmed = 0;
      if (rose > 0) {
        auto done = pool_.Run(c,
                              "DELETE FROM match_holds WHERE seq IN (SELECT seq FROM match_holds WHERE match_id = $1"
                              " AND expires_at > now() ORDER BY seq LIMIT $2) RETURNING seq",
                              {mid, Num(rose)});
        if (!done) return Status::Fault;
        confirmed = done->Rows();
        arrived = confirmed > 0;
      }
      auto r = pool_.Run(c,
                         std::string("UPDATE matches SET players = $2, beat_at = now(),"
                                     " expires_at = now() + make_interval(secs => $3), held = greatest(0, held - $6),"
                                     " confirmed = confirmed OR $4, misses = CASE WHEN $4 THEN 0 ELSE misses END,"
                                     " last_arrived = CASE WHEN $5 >= 0 THEN $5 ELSE last_arrived END"
                                     " WHERE id = $1 RETURNING ") + kColumns,
                         {mid, Num(players), timeout_, arrived ? "t" : "f", Num(arrivals), Num(confirmed)});
      return One(r, updated);
    });
  }

  Status Remove(uint64_t id) override {
    auto r = pool_.Query(
        "WITH gone AS (DELETE FROM matches WHERE id = $1 RETURNING id), holds AS (DELETE FROM match_holds"
        " WHERE match_id = $1) SELECT id FROM gone",
        {Num(static_cast<int64_t>(id))});
    if (!r) return Status::Fault;
    return r->Rows() == 1 ? Status::Done : Status::NotFound;
  }

  Status TakeDedicatedSeat(int domain, int64_t version, const std::string& from, MatchRecord& server) override {
    return InTransaction([&](PGconn* c) {
      // SKIP LOCKED: two nodes handing out seats at once each take a server rather than wait.
      // The pick is checked again under its lock (another node may have held its last seat).
      for (int attempt = 0; attempt < 4; ++attempt) {
        auto r = pool_.Run(c,
                           std::string("SELECT ") + kColumnsOfM + " FROM matches m WHERE m.dedicated AND m.domain = $1"
                               " AND m.version = $2 AND m.expires_at > now() AND m.beat_at > now() - make_interval(secs => $3)"
                               " AND m.players + " + kHeld +
                               " < m.size ORDER BY m.players + " + kHeld + " DESC, m.seq LIMIT 1 FOR UPDATE SKIP LOCKED",
                           {Num(domain), Num(version), listed_});
        if (!r) return Status::Fault;
        if (r->Rows() != 1) return Status::NotFound;
        server = Row(*r, 0);
        const Status held = HoldSeat(c, server, from);
        if (held != Status::Full) return held;
      }
      return Status::NotFound;
    });
  }

  void RemoveExpired() override {
    pool_.Query("WITH gone AS (DELETE FROM matches WHERE expires_at <= now() RETURNING id)"
                " DELETE FROM match_holds WHERE match_id IN (SELECT id FROM gone)");
    // A hold whose time ran out is a player who never arrived; each is counted once, by the
    // node whose statement removed it.
    pool_.Query("WITH missed AS (DELETE FROM match_holds WHERE expires_at <= now() RETURNING match_id, expires_at)"
                " UPDATE matches SET misses = misses + n.k, missed_at = n.at, held = greatest(0, held - n.k)"
                " FROM (SELECT match_id, count(*) AS k, max(expires_at) AS at FROM missed GROUP BY match_id) n"
                " WHERE matches.id = n.match_id");
    // Misses long past no longer sink a match.
    pool_.Query("UPDATE matches SET misses = 0 WHERE misses > 0 AND missed_at <= now() - make_interval(secs => $1)",
                {Num(kSinkSeconds)});
  }

 private:
  // Runs `body` in a transaction on one pooled connection; commits when it returns Done.
  template <class Body>
  Status InTransaction(Body body) {
    PGconn* c = pool_.Acquire();
    if (!c) return Status::Fault;
    Status status = pool_.Run(c, "BEGIN") ? body(c) : Status::Fault;
    if (status == Status::Done && !pool_.Run(c, "COMMIT")) status = Status::Fault;
    if (PQtransactionStatus(c) != PQTRANS_IDLE) pool_.Run(c, "ROLLBACK");
    pool_.Release(c);
    return status;
  }

  // With the row of `m` locked: Full when its count and held seats leave none; else a seat is
  // held for `from` unless it holds its share in this match already.
  Status HoldSeat(PGconn* c, const MatchRecord& m, const std::string& from) {
    const std::string mid = Num(static_cast<int64_t>(m.id));
    auto held = pool_.Run(c,
                          "SELECT count(*), count(*) FILTER (WHERE address = $2) FROM match_holds"
                          " WHERE match_id = $1 AND expires_at > now()",
                          {mid, from});
    if (!held) return Status::Fault;
    if (m.players + held->Int(0, 0) >= m.size) return Status::Full;
    if (held->Int(0, 1) >= holdsPerAddress_) return Status::Done;
    auto added = pool_.Run(c,
                           "WITH hold AS (INSERT INTO match_holds (match_id, address, expires_at)"
                           " VALUES ($1, $2, now() + make_interval(secs => $3)))"
                           " UPDATE matches SET held = held + 1 WHERE id = $1",
                           {mid, from, hold_});
    return added ? Status::Done : Status::Fault;
  }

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
    // A dedicated server is an address of its own; a host's k-th match is in round k, and all
    // of an address's matches rank as many as it lists.
    const int64_t round = m.dedicated ? 1 : counts->Int(0, 0) + 1;
    const int64_t fromAddress = std::min<int64_t>(round, kAddressRankCap);
    if (fromAddress > 1 &&
        !pool_.Run(c,
                   "UPDATE matches SET from_address = $2 WHERE address = $1 AND NOT dedicated AND from_address < $2",
                   {m.address, Num(fromAddress)}))
      return Status::Fault;
    for (int attempt = 0; attempt < 8; ++attempt) {
      m.id = NewMatchId();
      auto r = pool_.Run(
          c,
          "INSERT INTO matches (id, name, size, players, advertised, address, port, domain, token_hash,"
          " dedicated, version, web_port, expires_at, round, from_address) VALUES ($1, $2, $3, $4, $5, $6, $7,"
          " $8, $9, $10, $11, $12, now() + make_interval(secs => $13), $14, $15) ON CONFLICT (id) DO NOTHING"
          " RETURNING seq",
          {Num(static_cast<int64_t>(m.id)), m.name, Num(m.size), Num(m.players), m.advertised ? "t" : "f",
           m.address, Num(m.port), Num(m.domain), m.tokenHash, m.dedicated ? "t" : "f", Num(m.version),
           Num(m.webPort), timeout_, Num(round), Num(fromAddress)});
      if (!r) return Status::Fault;
      if (r->Rows() == 1) return pool_.Run(c, "COMMIT") ? Status::Done : Status::Fault;
    }
    return Status::Fault;
  }

  PgPool pool_;
  const std::string timeout_;  // seconds, as statement parameters
  const std::string listed_;   // a host silent this long is not listed
  const std::string hold_;
  const int holdsPerAddress_;
};

}  // namespace

std::unique_ptr<MatchStore> OpenPostgresMatchStore(const std::string& url, const MatchRules& rules,
                                                   std::string& error) {
  auto store = std::make_unique<PostgresMatchStore>(url, rules);
  if (!store->Open(error)) return nullptr;
  return store;
}

}  // namespace server
