// The settings outside the game (the JSON file at TANKS_SETTINGS): what is read, and the
// warnings that tell a user which entries are not used.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/game_settings.h"
#include "platform/log.h"

namespace tanks {
namespace {

// Each case writes its JSON over the same file, loads it and looks for the expected text among the
// captured warnings. A final load runs with the file gone.
TEST(GameSettings, EntriesThatAreNotUsedAreNamedInTheLog) {
  // The process id keeps test processes that run at the same time off each other's file.
  const auto file = std::filesystem::temp_directory_path() / ("tanks_settings_" + std::to_string(::getpid()) + ".json");
  struct Case {
    const char* json;
    std::vector<std::string> warnings;  // each must appear; none at all when empty
  };
  const Case cases[] = {
      {R"({"ads": "none", "database": "/tmp/x.sqlite", "timeSources": ["http://127.0.0.1:9/t"]})", {}},
      {R"({"accountserver": "http://127.0.0.1:8780"})", {"unknown setting \"accountserver\" is ignored"}},
      {R"({"database": 5, "timeSources": "http://127.0.0.1:9/t", "ads": "none"})",
       {"\"database\" must be a text", "\"timeSources\" must be a list of addresses"}},
      {R"(["ads"])", {"is not a JSON object"}},
  };
  ::setenv("TANKS_SETTINGS", file.c_str(), 1);
  // Cleared so that values from the calling shell cannot take part in the results. They stay
  // cleared for the rest of the process.
  for (const char* name : {"TANKS_ADS", "TANKS_DATABASE", "TANKS_TIME_SOURCES"}) ::unsetenv(name);
  for (const Case& c : cases) {
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // load below. Opening it also empties the file of the previous case.
    std::ofstream(file) << c.json;
    platform::LogCapture log;
    const GameSettings settings = LoadGameSettings();
    for (const std::string& w : c.warnings) EXPECT_TRUE(log.Contains(platform::LogLevel::Warning, w)) << c.json << ": " << w;
    if (c.warnings.empty()) {
      EXPECT_FALSE(log.Contains(platform::LogLevel::Warning, "Settings")) << c.json;
      EXPECT_EQ(settings.database, "/tmp/x.sqlite");
      EXPECT_EQ(settings.timeSources, std::vector<std::string>{"http://127.0.0.1:9/t"});
    }
  }
  // TANKS_SETTINGS still names the file after it is removed, which is what the next load has to
  // meet.
  std::filesystem::remove(file);
  platform::LogCapture log;
  LoadGameSettings();
  EXPECT_TRUE(log.Contains(platform::LogLevel::Warning, "which does not exist")) << "a named file that is missing";
  ::unsetenv("TANKS_SETTINGS");
}

}  // namespace
}  // namespace tanks
