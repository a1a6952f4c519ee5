/*
 * Pins down the order in which DeviceUniqueId looks for an id: the environment override, then the
 * first usable system file, then an id generated once and kept in a file. The override test calls
 * it without arguments and steers it through the environment; the others pass DeviceIdSources that
 * point into a temporary folder, so this machine's own id plays no part. Repeated calls with the
 * same sources show that an id, once given, stays the same.
 */
#include "platform/device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/log.h"
#include "tests/preferences/test_support.h"

namespace platform {
namespace {

using storage_test::ReadFile;
using storage_test::ScopedEnv;
using storage_test::TempFolder;
using storage_test::WriteFile;
using ::testing::MatchesRegex;
namespace fs = std::filesystem;

class DeviceIdTest : public ::testing::Test {
 protected:
  TempFolder temp_;
  // Built from temp_, so it has to be declared after it. Neither the file nor its data folder
  // exists at the start.
  fs::path generated_ = temp_.path() / "data" / "device-id";
};

TEST_F(DeviceIdTest, OverrideWinsAndIsReadOnEveryCall) {
  ScopedEnv data("XDG_DATA_HOME", temp_.path().string());
  {
    ScopedEnv forced("TANKS_DEVICE_ID", "client-two");
    EXPECT_EQ(DeviceUniqueId(), "client-two");
  }
  {
    ScopedEnv forced("TANKS_DEVICE_ID", "client-three");
    EXPECT_EQ(DeviceUniqueId(), "client-three");
  }
  // Empty means no override: back to this machine's own id, the same on every call.
  ScopedEnv forced("TANKS_DEVICE_ID", "");
  std::string own = DeviceUniqueId();
  EXPECT_FALSE(own.empty());
  EXPECT_NE(own, "client-three");
  EXPECT_EQ(DeviceUniqueId(), own);
}

struct SystemFilesCase {
  const char* name;
  friend void PrintTo(const SystemFilesCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::optional<std::string>> contents;  // nullopt: the file does not exist
  std::string expected;
};

class SystemFilesTest : public DeviceIdTest,
                        public ::testing::WithParamInterface<SystemFilesCase> {};

TEST_P(SystemFilesTest, FirstUsableSystemIdWins) {
  DeviceIdSources sources{{}, generated_};
  for (std::size_t i = 0; i < GetParam().contents.size(); ++i) {
    fs::path file = temp_.path() / ("machine-id-" + std::to_string(i));
    if (GetParam().contents[i]) WriteFile(file, *GetParam().contents[i]);
    // A missing file is listed too, so the lookup has to step over a path that does not exist.
    sources.system_files.push_back(file);
  }
  EXPECT_EQ(DeviceUniqueId(sources), GetParam().expected);
  EXPECT_FALSE(fs::exists(generated_));
}

// Surrounding whitespace does not count: "0123abcd\n" gives 0123abcd, while " \n\t" leaves nothing
// and the next file is used. The word uninitialized is treated as no id.
INSTANTIATE_TEST_SUITE_P(
    Files, SystemFilesTest,
    ::testing::Values(
        SystemFilesCase{"FirstFile", {"0123abcd\n", "ffff\n"}, "0123abcd"},
        SystemFilesCase{"FirstMissing", {std::nullopt, "ffff\n"}, "ffff"},
        SystemFilesCase{"FirstBlank", {" \n\t", "ffff"}, "ffff"},
        SystemFilesCase{"FirstUninitialized", {"uninitialized\n", "ffff\n"}, "ffff"}),
    storage_test::CaseName());

TEST_F(DeviceIdTest, WithoutASystemIdOneIsMadeOnceAndKept) {
  DeviceIdSources sources{{temp_.path() / "no-machine-id"}, generated_};
  std::string id = DeviceUniqueId(sources);
  EXPECT_THAT(id, MatchesRegex("[0-9a-f]{32}"));
  EXPECT_EQ(ReadFile(generated_), id + "\n");
  EXPECT_EQ(DeviceUniqueId(sources), id);

  // Another folder has no id yet and gets its own.
  DeviceIdSources elsewhere{{}, temp_.path() / "other" / "device-id"};
  EXPECT_NE(DeviceUniqueId(elsewhere), id);
}

TEST_F(DeviceIdTest, KeptIdIsReusedAndAnUnusableOneReplaced) {
  DeviceIdSources sources{{}, generated_};
  WriteFile(generated_, "00112233445566778899aabbccddeeff\n");
  EXPECT_EQ(DeviceUniqueId(sources), "00112233445566778899aabbccddeeff");

  LogCapture log;
  // Not 32 hex digits, so it is not accepted: a new id is made and a warning names the file.
  WriteFile(generated_, "not an id");
  std::string id = DeviceUniqueId(sources);
  EXPECT_THAT(id, MatchesRegex("[0-9a-f]{32}"));
  EXPECT_TRUE(log.Contains(LogLevel::Warning, generated_.string()));
  EXPECT_EQ(DeviceUniqueId(sources), id);
}

TEST_F(DeviceIdTest, IdThatCannotBeStoredStaysTheSameForTheRun) {
  // A plain file named data keeps the folder of generated_ from being created, so nothing can be
  // stored. The equal second answer must then come from the process's memory.
  WriteFile(temp_.path() / "data", "a file where the folder should be");
  DeviceIdSources sources{{}, generated_};

  LogCapture log;
  std::string id = DeviceUniqueId(sources);
  EXPECT_THAT(id, MatchesRegex("[0-9a-f]{32}"));
  EXPECT_TRUE(log.Contains(LogLevel::Warning, generated_.string()));
  EXPECT_EQ(DeviceUniqueId(sources), id);
}

}  // namespace
}  // namespace platform
