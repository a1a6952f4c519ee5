// Saves cut short by kill -9: a child process saves the preferences and adds to a database
// value in a loop, reporting each save that returned; the parent kills it at an arbitrary
// point. The next start must find both files readable, every reported save kept, and no
// temporary file of the cut save left behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "platform/database.h"
#include "platform/log.h"
#include "platform/preferences.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// What the child reports after each save: the preference counter and the stored gold.
struct Saved {
  int32_t saves = 0;
  int32_t gold = 0;
};

[[noreturn]] void SaveForever(const fs::path& folder, int report) {
  PreferenceStore prefs(folder / "preferences.json");
  MainThreadQueue queue;
  auto db = OpenSqliteDatabase(folder / "players.sqlite", queue);
  if (!db) _exit(3);
  std::string padding(2000, 'x');  // a file big enough that a write takes a while
  for (int32_t i = prefs.GetInt("saves") + 1;; ++i) {
    prefs.SetInt("saves", i);
    prefs.SetString("padding", padding + std::to_string(i));
    if (!prefs.Flush()) _exit(4);
    std::optional<int32_t> gold;
    db->Increment("players/u/wallets/gold/amount", 1, [&](const DataResult& r) {
      if (!r.faulted) gold = r.snapshot.AsInt32();
    });
    db->WaitIdle();
    queue.Drain();
    if (!gold) _exit(5);
    const Saved saved{i, *gold};
    if (::write(report, &saved, sizeof saved) != sizeof saved) _exit(6);
  }
}

TEST(Durability, SavesSurviveKillNineAndLeaveNoTemporaryFiles) {
  const fs::path folder = fs::temp_directory_path() / ("durability_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  Saved last;
  for (int round = 0; round < 12; ++round) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipeEnds[0]);
      SaveForever(folder, pipeEnds[1]);
    }
    ::close(pipeEnds[1]);
    // Let it finish a few saves (more each round, so the kill lands at varying points).
    for (int seen = 0; seen < 3 + round; ++seen) {
      Saved saved;
      ASSERT_EQ(::read(pipeEnds[0], &saved, sizeof saved), static_cast<ssize_t>(sizeof saved)) << "the saving child died";
      last = saved;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Saves it reported before it died but that were not read yet count too.
    for (Saved saved; ::read(pipeEnds[0], &saved, sizeof saved) == static_cast<ssize_t>(sizeof saved);) last = saved;
    ::close(pipeEnds[0]);

    LogCapture log;
    {
      PreferenceStore prefs(folder / "preferences.json");
      EXPECT_FALSE(log.Contains("damaged")) << "round " << round;
      EXPECT_GE(prefs.GetInt("saves"), last.saves) << "a save that returned was lost";
    }
    MainThreadQueue queue;
    auto db = OpenSqliteDatabase(folder / "players.sqlite", queue);
    ASSERT_TRUE(db);
    std::optional<int32_t> gold;
    db->Read("players/u/wallets/gold/amount", [&](const DataResult& r) { gold = r.snapshot.AsInt32(); });
    db->WaitIdle();
    queue.Drain();
    ASSERT_TRUE(gold);
    EXPECT_GE(*gold, last.gold) << "an increment that was answered was lost";
    EXPECT_LE(*gold, last.gold + 1) << "at most the one unreported increment landed";
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
          << entry.path() << " was left behind";
    }
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace platform
