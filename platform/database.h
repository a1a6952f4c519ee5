// Database: the player database the game reads and writes by path ("a/b/c", keys separated
// by "/"), with one-time reads, writes, atomic increments and value listeners.
//
// Values live at paths and are 64-bit integers or texts; a path with no value reads as
// missing. Keys are non-empty and hold none of "/ . # $ [ ]" nor control characters; an
// invalid path completes as a fault and touches nothing.
//
// Ownership: the program creates one Database and keeps it for the World's life (World
// instance slot); it owns its storage and any worker thread.
// Threading: every operation is called on the main thread and returns at once; its completion
// and every listener call arrive later through the MainThreadQueue given at construction, so
// handlers run on the main thread, in the order the operations were issued. A handler that
// touches a component must check that the component still exists (capture its object's id).
// Durability: a write or increment whose completion reports success survives a crash of the
// process (the embedded store commits each one in its own transaction).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/engine/main_thread_queue.h"

namespace platform {

// The value at a path, or none.
struct DataSnapshot {
  bool exists = false;
  std::variant<std::int64_t, std::string> value;
  // The text form: the decimal digits of an integer, a text as it is, "" when missing.
  std::string Text() const;
  // The value as a 32-bit integer when its text form is one in decimal; else nothing.
  std::optional<std::int32_t> AsInt32() const;
};

// How an operation ended. `completed` is false when it could not run at all (the database
// went away); `faulted` with `error` when it ran and failed.
struct DataResult {
  bool completed = false;
  bool faulted = false;
  std::string error;
  DataSnapshot snapshot;  // reads and increments: the value afterwards
  // The database could not be reached or was too busy: the same call may succeed later.
  // A fault without it is the database's answer (a rule refused the change).
  bool unreachable = false;
  // A one-time token the database handed out with this change (an increment made without
  // one), which a later increment may carry; empty when none.
  std::string token;
  // The increment carried a token that was already applied: nothing changed now.
  bool replayed = false;
  // A refused operation that opens later: the seconds until it does (0 when not known).
  std::int64_t retryAfterSeconds = 0;
};

// What a listener receives: the current value at once, then after every change of that path;
// an error (faulted with a message) instead when the value cannot be read.
using DataHandler = std::function<void(const DataResult&)>;
using ListenerId = std::uint64_t;  // 0 is never handed out

class Database {
 public:
  virtual ~Database() = default;

  virtual void Read(std::string_view path, DataHandler done) = 0;
  // Replaces the value at `path` (creating it); `done` may be empty.
  virtual void Write(std::string_view path, std::variant<std::int64_t, std::string> value, DataHandler done = {}) = 0;
  // Adds `delta` to the integer at `path` in one step, a missing value counting as 0, so two
  // devices or a stale copy can never lose each other's change. A text that is not a decimal
  // integer, or a result outside 32 bits, is a fault and changes nothing.
  // Without `token`, a successful increment hands one out (DataResult::token). With one, the
  // increment of that path is applied at most once for it: a repeat (its first answer lost)
  // completes with `replayed` and adds nothing, so it can be sent until it is answered.
  // A database with rules of its own may refuse either (tanks-server: see server/api.h).
  virtual void Increment(std::string_view path, std::int64_t delta, DataHandler done = {},
                         std::string token = {}) = 0;
  // Runs an operation the database's own rules offer on `path` (tanks-server: "recharge" on
  // a battle count, on its clock). One that is not offered completes at once, as a fault.
  virtual bool Offers(std::string_view operation) const { return false; }
  virtual void Operate(std::string_view path, std::string_view operation, DataHandler done);
  virtual ListenerId Listen(std::string_view path, DataHandler handler) = 0;
  // Stops a listener; calls already queued for it are dropped. Unknown ids are ignored.
  virtual void StopListening(ListenerId id) = 0;
  // Blocks until every operation issued so far has posted its completion (tests, shutdown).
  virtual void WaitIdle() = 0;
};

// True when every key of `path` is allowed (see above).
bool IsValidDataPath(std::string_view path);

// The embedded store: one SQLite file (created with its folder when missing), a worker thread
// for the I/O, completions posted to `mainThread`, which must outlive the database. Null when
// the file cannot be opened (logged).
std::unique_ptr<Database> OpenSqliteDatabase(const std::filesystem::path& file, MainThreadQueue& mainThread);

}  // namespace platform
