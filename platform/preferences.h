// Preferences: the small local key-value store for settings that outlive a run (volume, last
// server, player name...). It is not for game saves or anything large.
//
// Ownership: the game owns one PreferenceStore per file; the store owns its file and keeps
// every value in memory, so reads never touch the disk. Values are strings, 32-bit signed
// integers or 32-bit floats, each stored with its type so it reads back exactly as written.
// Lifetime: the constructor loads the file (a missing file is an empty store; a damaged one is
// moved aside as "<file>.damaged-<UTC time>" and the store starts empty). Changes stay in
// memory until Flush()/FlushIfDirty(), and the destructor flushes anything still unsaved.
// Threading: main thread only; the class has no locks.
// Call order: construct -> Get*/Set*/Delete* in any order -> Flush at save points (leaving a
// menu, going to the background) -> destroy on exit. Several stores on one file are not
// coordinated: the last one to flush wins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace platform {

// The folder the game keeps its per-user data in: "$XDG_DATA_HOME/tanks" when that variable
// holds an absolute path, else "$HOME/.local/share/tanks" (HOME from the password database when
// unset). Not created here.
std::filesystem::path UserDataFolder();

// UserDataFolder() / "preferences.json": where PreferenceStore() keeps its values.
std::filesystem::path DefaultPreferencesPath();

class PreferenceStore {
 public:
  // Uses DefaultPreferencesPath().
  PreferenceStore();
  // Uses `file`; its folder is created on the first flush if missing.
  explicit PreferenceStore(std::filesystem::path file);
  // Flushes if anything is unsaved; a failure is logged, never thrown.
  ~PreferenceStore();

  PreferenceStore(const PreferenceStore&) = delete;
  PreferenceStore& operator=(const PreferenceStore&) = delete;

  // True when the key holds a value of any type.
  bool HasKey(std::string_view key) const;

  // Store a value, replacing whatever the key held (of any type). Storing the value the key
  // already holds, with the same type, changes nothing and leaves the store clean; floats
  // compare by their bits, so 0.0f and -0.0f are different values. Keys and strings are kept
  // as UTF-8; an invalid UTF-8 sequence is written to the file as U+FFFD.
  void SetString(std::string_view key, std::string_view value);
  void SetInt(std::string_view key, std::int32_t value);
  void SetFloat(std::string_view key, float value);

  // The stored value, or `fallback` ("", 0, 0.0f when omitted) when the key is missing or holds
  // another type: GetInt on a float or string value returns the fallback, nothing is converted.
  std::string GetString(std::string_view key, std::string_view fallback = {}) const;
  std::int32_t GetInt(std::string_view key, std::int32_t fallback = 0) const;
  float GetFloat(std::string_view key, float fallback = 0.0f) const;

  // Removes the key; a missing key is a no-op.
  void DeleteKey(std::string_view key);
  // Removes every key; an empty store stays clean.
  void DeleteAll();

  // An override for this run only: until ClearOverrides, every read of `key` (Get*, HasKey)
  // sees `value`, whatever the key stores. Overrides are never written to the file, and Set*
  // and Delete* go on changing the stored value beneath them, which a later run reads back.
  // For a run that must play in a mode the player did not choose (an offline match started
  // from the command line) without changing the player's settings by surprise.
  void OverrideInt(std::string_view key, std::int32_t value);
  void ClearOverrides();

  // Writes every value to the file now, dirty or not: a temporary file in the same folder,
  // synced, then renamed over the old one, so the file is always either the old or the new
  // version. Returns false on failure, after logging an error with the path and the reason;
  // the store then stays dirty so a later flush retries.
  bool Flush();
  // Flush() when there are unsaved changes; true when nothing needed saving.
  bool FlushIfDirty();
  // True when some change has not reached the file yet.
  bool IsDirty() const { return dirty_; }

  const std::filesystem::path& FilePath() const { return file_; }

 private:
  using Value = std::variant<std::string, std::int32_t, float>;

  void Load();
  void Put(std::string_view key, Value value);
  const Value* Find(std::string_view key) const;

  std::filesystem::path file_;
  std::map<std::string, Value, std::less<>> values_;
  std::map<std::string, Value, std::less<>> overrides_;
  bool dirty_ = false;
};

}  // namespace platform

#include "platform/preferences/file_io.h"  // whole-file reads and writes beside the store
