// The one SQLite table of player values, shared by the game's embedded database and
// tanks-server's SQLite storage, so both keep a player's values the same way: one row per
// path, an integer in `ival` or a text in `sval` (`ival` NULL), and `version`, which grows by
// one with every change of the path (listeners resume and drop stale events by it).
#pragma once

namespace platform {

inline constexpr const char* kValueTableSql =
    "CREATE TABLE IF NOT EXISTS kv (path TEXT PRIMARY KEY, ival INTEGER, sval TEXT,"
    " version INTEGER NOT NULL);";

// Replaces (or creates) the value at ?1 with ?2 (integer) or ?3 (text); its version grows.
inline constexpr const char* kValueUpsertSql =
    "INSERT INTO kv (path, ival, sval, version) VALUES (?1, ?2, ?3, 1)"
    " ON CONFLICT (path) DO UPDATE SET ival = excluded.ival, sval = excluded.sval,"
    " version = kv.version + 1";

}  // namespace platform
