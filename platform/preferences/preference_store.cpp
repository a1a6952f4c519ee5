/*
 * Keeps typed settings in memory and carries them to and from one JSON file. Construction reads
 * and parses the file, checks its overall shape, then decodes each entry on its own, so a bad
 * entry costs only itself while a bad document is moved aside. Getters go through Find, which puts
 * overrides ahead of stored values; setters go through Put, which marks the store dirty only for a
 * real change. Flush encodes the stored map without the overrides and clears the dirty mark once
 * the write succeeds. Encode and Decode must change together, since one reads what the other
 * wrote.
 */
#include "platform/preferences.h"

#include <pwd.h>
#include <unistd.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "platform/preferences/file_io.h"

// File format, one object:
//   {"version": 1,
//    "values": {"<key>": {"type": "string" | "int" | "float", "value": ...}, ...}}
// Floats are written as the shortest decimal that reads back as the same double, and every float
// is exact as a double, so they come back bit for bit. JSON has no NaN or infinity, so those
// floats are written as their bit pattern instead: {"type": "float", "bits": "7fc00000"}.

namespace platform {
namespace {

using json = nlohmann::json;
using Value = std::variant<std::string, std::int32_t, float>;

// Written by Flush and required exactly by ShapeProblem: a file with another number is treated as
// damaged and not converted.
constexpr int kFormatVersion = 1;
// A skipped entry is quoted in the warning up to this length, so it can be restored by hand.
constexpr std::size_t kQuotedEntryLimit = 200;

std::string Quote(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

// Works from the lowest four bits up and fills the text from the right, so leading zeros stay and
// the length is always 8. Positive infinity gives "7f800000", negative infinity "ff800000".
std::string BitsText(float value) {
  char text[9] = {};
  std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  for (int i = 7; i >= 0; --i) {
    text[i] = "0123456789abcdef"[bits & 0xF];
    bits >>= 4;
  }
  return std::string(text, 8);
}

std::optional<float> ParseBits(const std::string& text) {
  std::uint32_t bits = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, bits, 16);
  // from_chars stops without an error at the first character that is not a hex digit, so
  // "7fc0000g" is caught only by stop != end, and "7fc", valid hex but too short, only by the size
  // test.
  if (text.size() != 8 || error != std::errc() || stop != end) return std::nullopt;
  return std::bit_cast<float>(bits);
}

bool SameValue(const Value& a, const Value& b) {
  if (a.index() != b.index()) return false;
  if (const float* fa = std::get_if<float>(&a)) {
    // With == a NaN differs from itself, so storing the same NaN again would count as a change,
    // while 0.0f (bits 00000000) would pass for -0.0f (bits 80000000).
    return std::bit_cast<std::uint32_t>(*fa) == std::bit_cast<std::uint32_t>(std::get<float>(b));
  }
  return a == b;
}

// The JSON library turns a braced list of pairs that each start with text into an object, so every
// return here builds one file entry.
json Encode(const Value& value) {
  if (const std::string* text = std::get_if<std::string>(&value)) {
    return {{"type", "string"}, {"value", *text}};
  }
  if (const std::int32_t* number = std::get_if<std::int32_t>(&value)) {
    return {{"type", "int"}, {"value", *number}};
  }
  float real = std::get<float>(value);
  if (std::isfinite(real)) return {{"type", "float"}, {"value", static_cast<double>(real)}};
  return {{"type", "float"}, {"bits", BitsText(real)}};
}

// The value of one file entry, or nullopt with `why` telling what is wrong with it.
std::optional<Value> Decode(const json& entry, std::string& why) {
  if (!entry.is_object()) {
    why = "not an object";
    return std::nullopt;
  }
  auto type = entry.find("type");
  if (type == entry.end() || !type->is_string()) {
    why = "no \"type\" text";
    return std::nullopt;
  }
  const std::string& type_name = type->get_ref<const std::string&>();
  auto value = entry.find("value");
  // find() may return end(), which must not be dereferenced, so each branch tests this before
  // looking at the value.
  bool has_value = value != entry.end();

  if (type_name == "string") {
    if (has_value && value->is_string()) return Value(value->get<std::string>());
    why = "a string entry needs a text \"value\"";
  } else if (type_name == "int") {
    if (has_value && value->is_number_integer()) {
      // The parser keeps non-negative numbers as unsigned and negative ones as signed 64-bit.
      bool fits = value->is_number_unsigned()
                      ? value->get<std::uint64_t>() <= INT32_MAX
                      : value->get<std::int64_t>() >= INT32_MIN &&
                            value->get<std::int64_t>() <= INT32_MAX;
      // Narrowing happens only after the range test: 2147483647 is accepted, 2147483648 is refused
      // instead of wrapping to a negative number.
      if (fits) return Value(value->get<std::int32_t>());
      why = "the \"value\" is outside the 32-bit integer range";
    } else {
      why = "an int entry needs a whole-number \"value\"";
    }
  } else if (type_name == "float") {
    if (has_value && value->is_number()) {
      double real = value->get<double>();
      // Tested before the cast, because converting a double beyond the float range is undefined:
      // 1e39 is refused. A whole number such as 3 is accepted and becomes 3.0f.
      if (std::abs(real) <= FLT_MAX) return Value(static_cast<float>(real));
      why = "the \"value\" is outside the 32-bit float range";
    } else if (auto bits = entry.find("bits"); bits != entry.end() && bits->is_string()) {
      // Reached only when "value" is absent or not a number, so a number wins if an entry has
      // both.
      if (std::optional<float> real = ParseBits(bits->get_ref<const std::string&>())) {
        return Value(*real);
      }
      why = "the \"bits\" are not 8 hex digits";
    } else {
      why = "a float entry needs a number \"value\" or hex \"bits\"";
    }
  } else {
    why = "unknown type \"" + type_name + "\"";
  }
  // Every path that gets here has set why.
  return std::nullopt;
}

// What is wrong with the file as a whole, or empty when it has the expected shape.
std::string ShapeProblem(const json& document) {
  if (!document.is_object()) return "the top level is not an object";
  auto version = document.find("version");
  // The parser treats 1.0 as a float, so it is refused here; only a whole number reaches the
  // comparison below.
  if (version == document.end() || !version->is_number_integer()) {
    return "no whole-number \"version\"";
  }
  if (version->get<std::int64_t>() != kFormatVersion) {
    return "unknown format version " + version->dump();
  }
  auto values = document.find("values");
  if (values == document.end() || !values->is_object()) return "\"values\" is not an object";
  return {};
}

std::string UtcStamp() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32] = {};
  // The stamp takes 16 characters plus the terminator, and has no slash or colon, so it can be
  // part of a file name.
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

// Renames a damaged file to "<file>.damaged-<UTC time>" (plus "-2", "-3"... when that name is
// taken) so that it is kept for the player or a bug report. Returns the new path, or an empty
// path with `error` set.
std::filesystem::path MoveAside(const std::filesystem::path& file, std::string& error) {
  std::string base = file.string() + ".damaged-" + UtcStamp();
  for (int attempt = 1; attempt <= 100; ++attempt) {
    std::filesystem::path candidate = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    std::error_code ec;
    // rename() would replace an existing file, so taken names are skipped first. symlink_status
    // looks at the link itself, so a link that points nowhere also counts as taken.
    if (std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) continue;
    std::filesystem::rename(file, candidate, ec);
    if (ec) {
      error = ec.message();
      return {};
    }
    return candidate;
  }
  error = "every name for the copy is taken";
  return {};
}

std::string HomeFolder() {
  // An empty HOME is treated like an unset one.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf() returns -1 when the system states no limit; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r() also returns 0 when the user has no entry, so found has to be tested as well.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    // pw_dir points into buffer; the text is copied into the returned string before buffer is
    // freed.
    return found->pw_dir;
  }
  return {};
}

}  // namespace

std::filesystem::path UserDataFolder() {
  // XDG says relative values are invalid and must be ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg) / "tanks";
  }
  std::string home = HomeFolder();
  if (home.empty()) {
    LogWarning("No home folder is known (HOME is unset); keeping user data in ./tanks");
    // This path is relative, so the folder it means depends on the working directory of the run.
    return "tanks";
  }
  return std::filesystem::path(home) / ".local" / "share" / "tanks";
}

std::filesystem::path DefaultPreferencesPath() { return UserDataFolder() / "preferences.json"; }

PreferenceStore::PreferenceStore() : PreferenceStore(DefaultPreferencesPath()) {}

// file_ must be set before Load() runs, since Load() uses it. The default constructor ends up here
// too.
PreferenceStore::PreferenceStore(std::filesystem::path file) : file_(std::move(file)) { Load(); }

PreferenceStore::~PreferenceStore() {
  // Building the JSON text can throw, for example when memory runs out, and an exception leaving a
  // destructor would end the program.
  try {
    FlushIfDirty();
  } catch (const std::exception& e) {
    LogError("Could not save preferences to " + Quote(file_) + " on exit: " + e.what());
  }
}

void PreferenceStore::Load() {
  // A save killed half way leaves its temporary file; nothing else will ever remove it.
  if (int removed = file_io::RemoveLeftoverTemporaries(file_); removed > 0) {
    LogInfo("Removed " + std::to_string(removed) + " unfinished preference save(s) next to " + Quote(file_) + ".");
  }
  file_io::ReadResult read = file_io::ReadWholeFile(file_);
  // The store stays clean here, so a first run that changes no setting creates no file.
  if (read.status == file_io::ReadStatus::Missing) return;
  if (read.status == file_io::ReadStatus::Failed) {
    LogError("Could not load preferences: " + read.error + "; starting with empty preferences");
    return;
  }

  json document;
  std::string problem;
  // parse() throws on malformed text, an empty file included. Caught here, that becomes a problem
  // text like a wrong shape, and both take the same way out below.
  try {
    document = json::parse(read.bytes);
    problem = ShapeProblem(document);
  } catch (const json::exception& e) {
    problem = e.what();
  }
  if (!problem.empty()) {
    std::string move_error;
    // Has to happen while loading, because a later flush would replace the damaged file at this
    // path.
    std::filesystem::path aside = MoveAside(file_, move_error);
    std::string where = aside.empty()
                            ? "could not move it aside (" + move_error + ")"
                            : "moved it to " + Quote(aside);
    LogError("Preferences file " + Quote(file_) + " is damaged (" + problem + "); " + where +
             "; starting with empty preferences");
    return;
  }

  for (const auto& [key, entry] : document["values"].items()) {
    std::string why;
    if (std::optional<Value> value = Decode(entry, why)) {
      // Goes straight into values_ and not through Put, so loading leaves the store clean.
      values_.insert_or_assign(key, std::move(*value));
      continue;
    }
    std::string quoted = entry.dump(-1, ' ', false, json::error_handler_t::replace);
    if (quoted.size() > kQuotedEntryLimit) quoted = quoted.substr(0, kQuotedEntryLimit) + "...";
    LogWarning("Preferences file " + Quote(file_) + ": skipped entry \"" + key + "\" (" + why +
               "): " + quoted);
  }
}

const PreferenceStore::Value* PreferenceStore::Find(std::string_view key) const {
  // An override hides the stored value whatever its type: with an int override on a key that
  // stores text, GetString returns its fallback. The pointer returned is good only until that
  // entry is changed or removed.
  if (auto over = overrides_.find(key); over != overrides_.end()) return &over->second;
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

void PreferenceStore::OverrideInt(std::string_view key, std::int32_t value) {
  // dirty_ is left alone, since an override gives the file nothing new to save.
  overrides_.insert_or_assign(std::string(key), Value(value));
}

void PreferenceStore::ClearOverrides() { overrides_.clear(); }

// Compares before storing: SetInt with 5 on a key that holds the integer 5 returns early, while
// SetFloat with 5.0f changes the type, so it replaces the value and marks the store dirty.
void PreferenceStore::Put(std::string_view key, Value value) {
  auto it = values_.find(key);
  if (it == values_.end()) {
    values_.emplace(std::string(key), std::move(value));
  } else if (SameValue(it->second, value)) {
    return;
  } else {
    it->second = std::move(value);
  }
  dirty_ = true;
}

bool PreferenceStore::HasKey(std::string_view key) const { return Find(key) != nullptr; }

void PreferenceStore::SetString(std::string_view key, std::string_view value) {
  Put(key, Value(std::string(value)));
}

void PreferenceStore::SetInt(std::string_view key, std::int32_t value) { Put(key, Value(value)); }

void PreferenceStore::SetFloat(std::string_view key, float value) { Put(key, Value(value)); }

std::string PreferenceStore::GetString(std::string_view key, std::string_view fallback) const {
  const Value* value = Find(key);
  const std::string* text = value ? std::get_if<std::string>(value) : nullptr;
  // Returns a copy, so the caller's text outlives later changes to the store.
  return text ? *text : std::string(fallback);
}

std::int32_t PreferenceStore::GetInt(std::string_view key, std::int32_t fallback) const {
  const Value* value = Find(key);
  // get_if gives null for another type, so a mismatch and a missing key end in the same fallback.
  const std::int32_t* number = value ? std::get_if<std::int32_t>(value) : nullptr;
  return number ? *number : fallback;
}

float PreferenceStore::GetFloat(std::string_view key, float fallback) const {
  const Value* value = Find(key);
  const float* real = value ? std::get_if<float>(value) : nullptr;
  return real ? *real : fallback;
}

void PreferenceStore::DeleteKey(std::string_view key) {
  // Searches values_ directly and not through Find, so an override on the key stays and HasKey can
  // still be true afterwards.
  auto it = values_.find(key);
  if (it == values_.end()) return;
  values_.erase(it);
  dirty_ = true;
}

void PreferenceStore::DeleteAll() {
  if (values_.empty()) return;
  values_.clear();
  dirty_ = true;
}

bool PreferenceStore::Flush() {
  json entries = json::object();
  for (const auto& [key, value] : values_) entries[key] = Encode(value);
  json document = {{"version", kFormatVersion}, {"values", std::move(entries)}};
  // Without the replace handler, dump() would throw on text that is not valid UTF-8 and nothing
  // would be saved. The value in memory keeps its original bytes.
  std::string text = document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";

  file_io::WriteResult written =
      file_io::WriteFileAtomically(file_, text, file_io::WriteMode::Replace);
  if (written.status != file_io::WriteStatus::Ok) {
    LogError("Could not save preferences to " + Quote(file_) + ": " + written.error +
             "; the changes stay in memory and the next flush retries");
    return false;
  }
  dirty_ = false;
  return true;
}

// The short circuit lets a clean store report success without touching the disk.
bool PreferenceStore::FlushIfDirty() { return !dirty_ || Flush(); }

}  // namespace platform
