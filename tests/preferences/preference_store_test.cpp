/*
 * Drives PreferenceStore, a typed key-value store kept in one JSON file, through saving, reloading
 * and failure. Setters change values in memory and mark the store dirty; Flush or the destructor
 * writes them out, and a second store opened on the same path stands for the next run. That is why
 * many tests close one store, or flush it, before opening the next. Damaged files and blocked
 * writes are set up by hand in a temporary folder, and LogCapture shows what the store reports
 * about them. The default path is tested apart, through the environment.
 */
#include "platform/preferences.h"

#include <bit>
#include <cfloat>
#include <cstdint>
#include <functional>
#include <limits>
#include <variant>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/log.h"
#include "tests/preferences/test_support.h"

namespace platform {
namespace {

using storage_test::FileNames;
using storage_test::ReadFile;
using storage_test::ScopedEnv;
using storage_test::TempFolder;
using storage_test::WriteFile;
using ::testing::ElementsAre;
using ::testing::StartsWith;
namespace fs = std::filesystem;

using AnyValue = std::variant<std::string, std::int32_t, float>;

// The type held by value picks the setter in Store and the getter in ExpectStored, so one list can
// cover all three types.
struct Entry {
  std::string key;
  AnyValue value;
};

// Values at the edges of what each type, and the file format, has to carry.
const std::vector<Entry>& EdgeValues() {
  // Keys must be unique, or a later entry would overwrite an earlier one before it is checked. The
  // NaN is built from its bits because its payload, the low 0x12345 of 0x7fc12345, would be lost
  // if it were saved as a plain nan.
  static const std::vector<Entry> entries = {
      {"name", std::string("Ann \"the tank\" \\ Ünïcødé ✓\nsecond line\ttab")},
      {"empty string", std::string()},
      {"", std::string("empty key")},
      {"wins", 42},
      {"int min", std::numeric_limits<std::int32_t>::min()},
      {"int max", std::numeric_limits<std::int32_t>::max()},
      {"volume", 0.1f},
      {"negative zero", -0.0f},
      {"denormal", std::numeric_limits<float>::denorm_min()},
      {"float max", FLT_MAX},
      {"float lowest", std::numeric_limits<float>::lowest()},
      {"infinity", std::numeric_limits<float>::infinity()},
      {"minus infinity", -std::numeric_limits<float>::infinity()},
      {"nan with payload", std::bit_cast<float>(std::uint32_t{0x7fc12345})},
  };
  return entries;
}

void Store(PreferenceStore& store, const Entry& entry) {
  if (auto* text = std::get_if<std::string>(&entry.value)) store.SetString(entry.key, *text);
  if (auto* number = std::get_if<std::int32_t>(&entry.value)) store.SetInt(entry.key, *number);
  if (auto* real = std::get_if<float>(&entry.value)) store.SetFloat(entry.key, *real);
}

// Checks the value and its type; floats are compared by bits so -0.0 and NaN payloads count.
void ExpectStored(const PreferenceStore& store, const Entry& entry) {
  SCOPED_TRACE("key \"" + entry.key + "\"");
  // ASSERT leaves just this helper, so the caller's loop still goes on to the other entries; the
  // trace above tells which key failed.
  ASSERT_TRUE(store.HasKey(entry.key));
  if (auto* text = std::get_if<std::string>(&entry.value)) {
    EXPECT_EQ(store.GetString(entry.key, "<wrong type>"), *text);
  }
  if (auto* number = std::get_if<std::int32_t>(&entry.value)) {
    // The fallbacks, -7 and "<wrong type>", differ from all listed values, so getting one back
    // means the key is missing or has another type. Reading the int as a string must give the
    // fallback, which proves that the type was saved too.
    EXPECT_EQ(store.GetInt(entry.key, -7), *number);
    EXPECT_EQ(store.GetString(entry.key, "<wrong type>"), "<wrong type>");
  }
  if (auto* real = std::get_if<float>(&entry.value)) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(store.GetFloat(entry.key, -7.0f)),
              std::bit_cast<std::uint32_t>(*real));
    EXPECT_EQ(store.GetInt(entry.key, -7), -7);
  }
}

class PreferenceStoreTest : public ::testing::Test {
 protected:
  TempFolder temp_;
  // Its folder does not exist yet: the first flush has to make it.
  fs::path file_ = temp_.path() / "data" / "tanks" / "preferences.json";
};

// --- Round trips across a restart --------------------------------------------------------

enum class SaveBy { ExplicitFlush, DestructorOnly };

const char* SaveByName(SaveBy by) {
  return by == SaveBy::ExplicitFlush ? "ExplicitFlush" : "DestructorOnly";
}
void PrintTo(SaveBy by, std::ostream* os) { *os << SaveByName(by); }

class PreferenceRoundTripTest : public PreferenceStoreTest,
                                public ::testing::WithParamInterface<SaveBy> {};

TEST_P(PreferenceRoundTripTest, EveryValueComesBackExactlyInTheNextRun) {
  // Held in an optional so that the test can end the first store before the second opens the file.
  std::optional<PreferenceStore> first(std::in_place, file_);
  for (const Entry& entry : EdgeValues()) Store(*first, entry);
  EXPECT_TRUE(first->IsDirty());

  if (GetParam() == SaveBy::ExplicitFlush) {
    ASSERT_TRUE(first->Flush());
    EXPECT_FALSE(first->IsDirty());
    // Read while the first store still lives, so only Flush can have written the file.
  } else {
    // No Flush here: the destructor alone has to save the values.
    first.reset();
  }

  PreferenceStore second(file_);
  for (const Entry& entry : EdgeValues()) ExpectStored(second, entry);
  // The temporary file of the atomic write is gone; only the real file is left.
  EXPECT_THAT(FileNames(file_.parent_path()), ElementsAre("preferences.json"));
}

INSTANTIATE_TEST_SUITE_P(Save, PreferenceRoundTripTest,
                         ::testing::Values(SaveBy::ExplicitFlush, SaveBy::DestructorOnly),
                         [](const auto& param) { return SaveByName(param.param); });

TEST_F(PreferenceStoreTest, ALaterFlushReplacesTheEarlierFile) {
  PreferenceStore store(file_);
  store.SetInt("wins", 1);
  store.SetString("name", "Ann");
  ASSERT_TRUE(store.Flush());
  store.SetInt("wins", 2);
  store.DeleteKey("name");
  // The second save must hold the current state alone; merging with the earlier file would bring
  // "name" back.
  ASSERT_TRUE(store.Flush());

  PreferenceStore reread(file_);
  EXPECT_EQ(reread.GetInt("wins"), 2);
  EXPECT_FALSE(reread.HasKey("name"));
}

// --- Reads, deletes -------------------------------------------------------------------------

TEST_F(PreferenceStoreTest, MissingKeysAndOtherTypesReadTheFallback) {
  PreferenceStore store(file_);
  store.SetString("name", "Ann");
  store.SetInt("wins", 5);
  store.SetFloat("volume", 0.5f);

  EXPECT_EQ(store.GetString("missing"), "");
  EXPECT_EQ(store.GetInt("missing"), 0);
  // Compared by bits because -0.0f == 0.0f would also pass.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(store.GetFloat("missing")), 0u);
  EXPECT_EQ(store.GetString("missing", "guest"), "guest");
  EXPECT_EQ(store.GetInt("missing", 9), 9);
  EXPECT_EQ(store.GetFloat("missing", 2.5f), 2.5f);

  // Nothing is converted between types.
  EXPECT_EQ(store.GetInt("name", 9), 9);
  EXPECT_EQ(store.GetInt("volume"), 0);
  // A converted int would read as 5.0, so 2.5 shows that the stored type has to match.
  EXPECT_EQ(store.GetFloat("wins", 2.5f), 2.5f);
  EXPECT_EQ(store.GetString("wins", "guest"), "guest");
}

TEST_F(PreferenceStoreTest, DeletesReachTheFile) {
  {
    PreferenceStore store(file_);
    store.SetString("name", "Ann");
    store.SetInt("wins", 5);
    store.SetFloat("volume", 0.5f);
    ASSERT_TRUE(store.Flush());

    // The file still holds all three keys from the flush, so this deletion reaches it only when
    // the store closes.
    store.DeleteKey("name");
    store.DeleteKey("never there");
    EXPECT_FALSE(store.HasKey("name"));
    EXPECT_TRUE(store.HasKey("wins"));
  }
  {
    PreferenceStore store(file_);
    EXPECT_FALSE(store.HasKey("name"));
    EXPECT_EQ(store.GetInt("wins"), 5);
    store.DeleteAll();
    EXPECT_FALSE(store.HasKey("wins"));
    EXPECT_FALSE(store.HasKey("volume"));
  }
  PreferenceStore store(file_);
  EXPECT_FALSE(store.HasKey("wins"));
  EXPECT_FALSE(store.HasKey("volume"));
}

TEST_F(PreferenceStoreTest, OverridesAreReadButNeverStored) {
  {
    PreferenceStore store(file_);
    store.SetInt("mode", 0);
    ASSERT_TRUE(store.Flush());
    // Overrides lie over the stored values: 2 hides the stored 0, and "fresh" exists through its
    // override alone. Neither is something to save, so the store stays clean.
    store.OverrideInt("mode", 2);
    store.OverrideInt("fresh", 7);
    EXPECT_EQ(store.GetInt("mode"), 2);
    EXPECT_TRUE(store.HasKey("fresh"));
    EXPECT_FALSE(store.IsDirty());
    store.SetInt("mode", 1);  // the stored value changes beneath the override
    EXPECT_EQ(store.GetInt("mode"), 2);
    // Writes the stored 1, not the 2 that GetInt returns. Once the overrides are cleared, the 1
    // shows again and "fresh" is gone.
    ASSERT_TRUE(store.Flush());
    store.ClearOverrides();
    EXPECT_EQ(store.GetInt("mode"), 1);
    EXPECT_FALSE(store.HasKey("fresh"));
    store.OverrideInt("mode", 2);  // still in force when the store closes
  }
  PreferenceStore store(file_);
  EXPECT_EQ(store.GetInt("mode"), 1);
  EXPECT_FALSE(store.HasKey("fresh"));
}

// --- Dirty tracking -------------------------------------------------------------------------

struct ChangeCase {
  const char* name;
  friend void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }
  // Runs on a store that was just flushed, so a dirty flag afterwards can come only from this
  // change.
  std::function<void(PreferenceStore&)> change;
  bool dirties;
};

class PreferenceChangeTest : public PreferenceStoreTest,
                             public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(PreferenceChangeTest, OnlyRealChangesDirtyTheStore) {
  PreferenceStore store(file_);
  store.SetString("name", "Ann");
  store.SetInt("wins", 1);
  store.SetFloat("volume", 0.0f);
  ASSERT_TRUE(store.Flush());

  GetParam().change(store);
  EXPECT_EQ(store.IsDirty(), GetParam().dirties);
}

// A change is judged by type and bits. -0.0f equals 0.0f as a number but differs in its sign bit,
// and 1.0f over the int 1 changes the type, so both count as changes; repeating a value or
// deleting an absent key does not.
INSTANTIATE_TEST_SUITE_P(
    Changes, PreferenceChangeTest,
    ::testing::Values(
        ChangeCase{"SameString", [](PreferenceStore& s) { s.SetString("name", "Ann"); }, false},
        ChangeCase{"SameInt", [](PreferenceStore& s) { s.SetInt("wins", 1); }, false},
        ChangeCase{"SameFloat", [](PreferenceStore& s) { s.SetFloat("volume", 0.0f); }, false},
        ChangeCase{"DeleteMissingKey", [](PreferenceStore& s) { s.DeleteKey("absent"); }, false},
        ChangeCase{"OtherString", [](PreferenceStore& s) { s.SetString("name", "Bo"); }, true},
        ChangeCase{"NegativeZero", [](PreferenceStore& s) { s.SetFloat("volume", -0.0f); }, true},
        ChangeCase{"SameNumberOtherType", [](PreferenceStore& s) { s.SetFloat("wins", 1.0f); },
                   true},
        ChangeCase{"DeleteKey", [](PreferenceStore& s) { s.DeleteKey("wins"); }, true},
        ChangeCase{"DeleteAll", [](PreferenceStore& s) { s.DeleteAll(); }, true}),
    storage_test::CaseName());

TEST_F(PreferenceStoreTest, MissingFileIsAQuietEmptyStoreAndStaysAbsentUntilUsed) {
  LogCapture log;
  {
    PreferenceStore store(file_);
    EXPECT_FALSE(store.HasKey("wins"));
    EXPECT_FALSE(store.IsDirty());
    // Nothing to delete, so the store stays clean and its destructor has no reason to create the
    // folder or the file.
    store.DeleteAll();
    EXPECT_FALSE(store.IsDirty());
  }
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_FALSE(fs::exists(file_.parent_path()));
}

TEST_F(PreferenceStoreTest, UnfinishedSavesOfEarlierRunsAreRemovedAtStart) {
  {
    PreferenceStore store(file_);
    store.SetInt("wins", 3);
  }
  const fs::path folder = file_.parent_path();
  // What saves killed between writing and renaming leave, and look-alikes that stay.
  for (const char* name : {"preferences.json.tmp-a1B2c3", "preferences.json.tmp-ZZZZZZ"}) WriteFile(folder / name, "{");
  // A leftover is recognised by this file's own name, then ".tmp-" and six characters. "short" has
  // five, other.json is another file's name, and device-id has no such ending.
  for (const char* name : {"preferences.json.tmp-short", "other.json.tmp-a1B2c3", "device-id"}) WriteFile(folder / name, "x");
  PreferenceStore again(file_);
  EXPECT_EQ(again.GetInt("wins"), 3);
  EXPECT_THAT(FileNames(folder), ::testing::UnorderedElementsAre("preferences.json", "preferences.json.tmp-short",
                                                                 "other.json.tmp-a1B2c3", "device-id"));
}

// --- Damaged files --------------------------------------------------------------------------

struct DamagedCase {
  const char* name;
  friend void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }
  std::string bytes;
};

class DamagedFileTest : public PreferenceStoreTest,
                        public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedFileTest, StartsEmptyLogsAndKeepsTheDamagedCopy) {
  const std::string& damaged = GetParam().bytes;
  WriteFile(file_, damaged);

  // Must exist before the store does, because the file is read and the damage logged in the
  // constructor.
  LogCapture log;
  {
    PreferenceStore store(file_);
    EXPECT_FALSE(store.HasKey("wins"));
    EXPECT_TRUE(log.Contains(LogLevel::Error, file_.string()));
    EXPECT_TRUE(log.Contains(LogLevel::Error, "damaged"));

    std::vector<std::string> names = FileNames(file_.parent_path());
    // One file left means the damaged one was renamed, not copied: the original name is free for
    // the next save.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_THAT(names[0], StartsWith("preferences.json.damaged-"));
    EXPECT_TRUE(log.Contains(LogLevel::Error, names[0]));
    EXPECT_EQ(ReadFile(file_.parent_path() / names[0]), damaged);

    store.SetInt("wins", 3);
    ASSERT_TRUE(store.Flush());
    // Saving again must not touch the copy.
    EXPECT_EQ(ReadFile(file_.parent_path() / names[0]), damaged);
  }

  log.Clear();
  PreferenceStore reread(file_);
  EXPECT_EQ(reread.GetInt("wins"), 3);
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(FileNames(file_.parent_path()).size(), 2u);
}

// With its ending zero this is 64 bytes, so the Truncated case keeps the first 32 and breaks off
// right after the key "wins".
const char kGoodFile[] = R"({"version": 1, "values": {"wins": {"type": "int", "value": 7}}})";

// The first three are not complete JSON, and the next two are JSON of the wrong shape. NoVersion
// and UnknownVersion hold a well-formed value, yet the whole file is refused and "wins" is not
// read.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedFileTest,
    ::testing::Values(
        DamagedCase{"GarbageBytes", std::string("\x00\xff\x13garbage{", 10)},
        DamagedCase{"Empty", ""},
        DamagedCase{"Truncated", std::string(kGoodFile, sizeof kGoodFile / 2)},
        DamagedCase{"TopLevelArray", R"([{"wins": {"type": "int", "value": 7}}])"},
        DamagedCase{"ValuesNotAnObject", R"({"version": 1, "values": [7]})"},
        DamagedCase{"NoVersion", R"({"values": {"wins": {"type": "int", "value": 7}}})"},
        DamagedCase{"UnknownVersion",
                    R"({"version": 2, "values": {"wins": {"type": "int", "value": 7}}})"}),
    storage_test::CaseName());

TEST_F(PreferenceStoreTest, BadEntriesAreSkippedWithAWarningAndTheRestKept) {
  struct Bad {
    const char* key;
    const char* entry;
  };
  // Each is wrong in one way. 2147483648 and -2147483649 lie one step outside int32, 1e39 is
  // beyond the largest float (about 3.4e38), and "7fc0" has four hex digits where the good "nan"
  // entry has eight.
  const Bad bad[] = {
      {"not an object", "3"},
      {"no type", R"({"value": 1})"},
      {"unknown type", R"({"type": "bool", "value": true})"},
      {"text as int", R"({"type": "int", "value": "7"})"},
      {"fraction as int", R"({"type": "int", "value": 1.5})"},
      {"int above range", R"({"type": "int", "value": 2147483648})"},
      {"int below range", R"({"type": "int", "value": -2147483649})"},
      {"float above range", R"({"type": "float", "value": 1e39})"},
      {"float bad bits", R"({"type": "float", "bits": "7fc0"})"},
      {"float no value", R"({"type": "float"})"},
      {"number as string", R"({"type": "string", "value": 5})"},
  };
  std::string text = R"({"version": 1, "values": {)"
                     R"("name": {"type": "string", "value": "Ann"},)"
                     R"("wins": {"type": "int", "value": -2147483648},)"
                     R"("volume": {"type": "float", "value": 0.5},)"
                     R"("nan": {"type": "float", "bits": "7fc00001"})";
  // Each key is its own label for the warning check. The comma comes first because the text so far
  // ends in a complete entry; the two braces below close "values" and the document.
  for (const Bad& b : bad) text += std::string(",\"") + b.key + "\": " + b.entry;
  text += "}}";
  WriteFile(file_, text);

  LogCapture log;
  PreferenceStore store(file_);
  EXPECT_EQ(store.GetString("name"), "Ann");
  EXPECT_EQ(store.GetInt("wins"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(store.GetFloat("volume"), 0.5f);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(store.GetFloat("nan")), 0x7fc00001u);
  for (const Bad& b : bad) {
    EXPECT_FALSE(store.HasKey(b.key)) << b.key;
    EXPECT_TRUE(log.Contains(LogLevel::Warning, std::string("\"") + b.key + "\"")) << b.key;
  }
  EXPECT_FALSE(log.Contains(LogLevel::Error, ""));
  // Skipping entries does not count as a change, so just opening the file gives no cause to
  // rewrite it without them. No damaged copy is made either.
  EXPECT_FALSE(store.IsDirty());
  EXPECT_THAT(FileNames(file_.parent_path()), ElementsAre("preferences.json"));
}

// --- Failed writes --------------------------------------------------------------------------

struct BlockedCase {
  const char* name;
  friend void PrintTo(const BlockedCase& c, std::ostream* os) { *os << c.name; }
  // Puts something in the way of writing `file` and returns what to remove to clear it.
  std::function<fs::path(const fs::path& file)> block;
};

class FlushFailureTest : public PreferenceStoreTest,
                         public ::testing::WithParamInterface<BlockedCase> {};

// Made with files and folders in the way rather than permissions, which root ignores.
TEST_P(FlushFailureTest, LogsKeepsValuesInMemoryAndRetriesLater) {
  fs::path obstacle = GetParam().block(file_);

  LogCapture log;
  PreferenceStore store(file_);
  store.SetInt("wins", 3);
  store.SetString("name", "Ann");
  // Opening the store may already have logged something about the obstacle; clearing leaves only
  // what Flush reports.
  log.Clear();

  EXPECT_FALSE(store.Flush());
  EXPECT_TRUE(log.Contains(LogLevel::Error, "Could not save preferences to \"" + file_.string()));
  // The failed save must leave the store dirty, or FlushIfDirty below would skip the retry.
  EXPECT_TRUE(store.IsDirty());
  EXPECT_EQ(store.GetInt("wins"), 3);
  EXPECT_EQ(store.GetString("name"), "Ann");
  // In the FolderIsAFile case the parent is a plain file and cannot be listed.
  if (fs::is_directory(file_.parent_path())) {
    for (const std::string& name : FileNames(file_.parent_path())) {
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << "temporary file left: " << name;
    }
  }

  fs::remove(obstacle);
  EXPECT_TRUE(store.FlushIfDirty());
  EXPECT_FALSE(store.IsDirty());
  PreferenceStore reread(file_);
  EXPECT_EQ(reread.GetInt("wins"), 3);
  EXPECT_EQ(reread.GetString("name"), "Ann");
}

INSTANTIATE_TEST_SUITE_P(
    Obstacles, FlushFailureTest,
    ::testing::Values(
        BlockedCase{"FolderIsAFile",
                    [](const fs::path& file) {
                      WriteFile(file.parent_path(), "not a folder");
                      return file.parent_path();
                    }},
        BlockedCase{"FileIsAFolder",
                    [](const fs::path& file) {
                      // The parent folder is usable here, but a file cannot be renamed onto a
                      // directory, so this is the case in which a temporary file could be left
                      // behind.
                      fs::create_directories(file);
                      return file;
                    }}),
    storage_test::CaseName());

// --- Default location -----------------------------------------------------------------------

struct LocationCase {
  const char* name;
  friend void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.name; }
  // nullopt means the variable is unset, which is a different case from set but empty.
  std::optional<std::string> xdg_data_home;
  std::string expected;
};

class DefaultLocationTest : public ::testing::TestWithParam<LocationCase> {};

TEST_P(DefaultLocationTest, FollowsXdgThenHome) {
  // Fixed for all cases, so the expected paths do not depend on who runs the tests.
  ScopedEnv home("HOME", "/home/player");
  ScopedEnv xdg("XDG_DATA_HOME", GetParam().xdg_data_home);
  EXPECT_EQ(DefaultPreferencesPath(), fs::path(GetParam().expected));
}

// A usable XDG_DATA_HOME gets tanks/preferences.json appended; unset, empty or relative values
// fall back to .local/share under HOME, here /home/player/.local/share.
INSTANTIATE_TEST_SUITE_P(
    Env, DefaultLocationTest,
    ::testing::Values(
        LocationCase{"XdgSet", "/data/xdg", "/data/xdg/tanks/preferences.json"},
        LocationCase{"XdgUnset", std::nullopt,
                     "/home/player/.local/share/tanks/preferences.json"},
        LocationCase{"XdgEmpty", "", "/home/player/.local/share/tanks/preferences.json"},
        LocationCase{"XdgRelativeIsIgnored", "relative/data",
                     "/home/player/.local/share/tanks/preferences.json"}),
    storage_test::CaseName());

}  // namespace
}  // namespace platform
