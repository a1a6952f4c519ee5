// Storage of tanks-server: the player values, sessions and local accounts.
//
// Two implementations: SQLite (one file, WAL, the default) and PostgreSQL (shared by several
// stateless nodes). Every call is one transaction that has been committed when it returns,
// so an answered write survives a crash of the process. Each stored value carries a version
// that grows by one with every change; listeners use it to resume and to drop stale events.
// Committed changes are reported to the change handler: at once by SQLite, and through
// LISTEN/NOTIFY by PostgreSQL, so a change made on any node reaches every node.
// Threading: all calls are safe from any thread; the change handler may be called from a
// storage thread, and must be set before the first write.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/cloud_path.h"

namespace server {

struct StoredValue {
  DbValue value;
  int64_t version = 0;
};

struct SessionRecord {
  std::string userId;
  std::string displayName;
  int64_t expiresAt = 0;  // seconds since the epoch
  std::string device;     // the installation that signed in (its own tag); may be empty
};

// A one-time match token, handed out with a spent battle and redeemed once for its reward.
// Stored by the hash of the token; the token itself is never stored.
struct MatchToken {
  enum class State { Open = 0, Redeemed = 1, Returned = 2 };
  std::string userId;
  int64_t issuedAt = 0;  // seconds since the epoch
  State state = State::Open;
  int32_t reward = 0;    // the gold it added, once redeemed
};

// The values and tokens one transaction sees and changes. Puts become visible to others,
// and reach the change handler, only when the transaction commits.
class Transaction {
 public:
  virtual ~Transaction() = default;
  virtual std::optional<StoredValue> Get(const std::string& path) = 0;
  // Replaces (or creates) the value; returns false on a storage fault.
  virtual bool Put(const std::string& path, const DbValue& value) = 0;
  virtual std::optional<MatchToken> GetMatchToken(const std::string& tokenHash) = 0;
  virtual bool PutMatchToken(const std::string& tokenHash, const MatchToken& token) = 0;
  // True once a call above met a storage fault; the transaction then rolls back.
  virtual bool failed() const = 0;
};

// A path's value after a change (version counts changes of that path).
using ChangeHandler =
    std::function<void(const std::string& path, const DbValue& value, int64_t version)>;

class Store {
 public:
  virtual ~Store() = default;

  virtual std::optional<StoredValue> Get(const std::string& path) = 0;
  // Replaces (or creates) the value; returns the new version, or nothing on a storage fault.
  virtual std::optional<int64_t> Put(const std::string& path, const DbValue& value) = 0;
  // Creates the value only where the path has none; true when it was created.
  virtual std::optional<bool> CreateIfMissing(const std::string& path, const DbValue& value) = 0;
  enum class IncrementStatus { Done, NotInteger, OutOfRange, Fault };
  struct IncrementResult {
    IncrementStatus status;
    StoredValue stored;
  };
  // Adds `delta` to an integer in one statement (a missing value counts as 0); refused
  // without a change when the result leaves the 32-bit range.
  virtual IncrementResult Increment(const std::string& path, int32_t delta) = 0;

  // Sessions are keyed by the hash of their token; the token itself is never stored.
  virtual bool PutSession(const std::string& tokenHash, const SessionRecord& session) = 0;
  virtual std::optional<SessionRecord> GetSession(const std::string& tokenHash) = 0;
  virtual void DeleteSession(const std::string& tokenHash) = 0;
  // Every session of `userId` signed in from `device` (all of them when `device` is empty).
  virtual void DeleteDeviceSessions(const std::string& userId, const std::string& device) = 0;
  virtual void DeleteExpiredSessions(int64_t now) = 0;

  // Local accounts: the user id and the hash of the account key the device keeps.
  virtual bool PutLocalAccount(const std::string& userId, const std::string& keyHash) = 0;
  virtual std::optional<std::string> LocalAccountKeyHash(const std::string& userId) = 0;

  // Runs `body` in one transaction, serialised with every other transaction of the same
  // `lockKey` (a user id) on any node sharing the storage. It commits when `body` returns
  // true and nothing failed, and rolls back otherwise.
  enum class TransactStatus { Committed, RolledBack, Fault };
  virtual TransactStatus Transact(const std::string& lockKey,
                                  const std::function<bool(Transaction&)>& body) = 0;
  // Forgets match tokens issued before `before` (seconds since the epoch).
  virtual void DeleteMatchTokensBefore(int64_t before) = 0;

  virtual void SetChangeHandler(ChangeHandler handler) = 0;
  // Called (from a storage thread) when the change feed was cut and is whole again: changes
  // committed meanwhile were never reported, so whoever follows values must read them anew.
  // SQLite reports every change in-process and never calls it.
  virtual void SetResyncHandler(std::function<void()> handler) {}
  // The stored values of those `paths` that have one (in any order).
  virtual std::vector<std::pair<std::string, StoredValue>> GetMany(const std::vector<std::string>& paths) {
    std::vector<std::pair<std::string, StoredValue>> found;
    for (const auto& p : paths)
      if (auto v = Get(p)) found.emplace_back(p, *v);
    return found;
  }
};

// Opens the storage a URL names ("sqlite:<file>" or "postgresql://..."), creating or
// migrating its schema. On failure returns nothing and sets `error`.
std::unique_ptr<Store> OpenStore(const std::string& url, std::string& error);
std::unique_ptr<Store> OpenSqliteStore(const std::string& file, std::string& error);
std::unique_ptr<Store> OpenPostgresStore(const std::string& url, std::string& error);

}  // namespace server
