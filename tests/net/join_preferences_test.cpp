// What this device joins with: the stored tank (scrambled) and name, the --tank/--name
// overrides, and tank 0 when the stored choice cannot be read.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "app/register_types.h"
#include "net/network_manager_custom.h"
#include "platform/engine.h"
#include "platform/preferences.h"
#include "storage/encryptor.h"
#include "storage/prefs_keys.h"

namespace tanks {
namespace {

using namespace platform;

// The member order matters. The world holds pointers to the settings and the preferences, so it is
// declared after them and destroyed before them.
struct JoinWorld {
  JoinWorld() : prefs(File()) {
    RegisterAllComponentTypes();
    world.ClaimInstance(&prefs, InstancePolicy::FirstWins);
    world.ClaimInstance(&settings, InstancePolicy::FirstWins);
    // A fixed device id keeps the scrambled text independent of the machine that runs the test.
    world.CreateObject("Scrambler")->AddComponent<Encryptor>()->deviceId = "device-id-123";
    manager = world.CreateObject("Manager")->AddComponent<NetworkManagerCustom>();
  }
  ~JoinWorld() {
    // The store is emptied and flushed before its file is removed, so no pending entry is left to
    // be written back.
    prefs.DeleteAll();
    prefs.Flush();
    std::filesystem::remove(File());
  }
  static std::filesystem::path File() {
    // The process id keeps test processes that run side by side from sharing a file.
    return std::filesystem::temp_directory_path() / ("join_prefs_" + std::to_string(::getpid()) + ".json");
  }
  ScramblerSettings settings{true, "abcdefgh"};
  PreferenceStore prefs;
  World world;
  NetworkManagerCustom* manager = nullptr;
};

TEST(JoinFromPreferences, StoredChoiceOverridesAndFallback) {
  JoinWorld w;
  w.prefs.SetString(PrefsKeys::activeTank, *Encryptor::Encrypt(w.world, "2"));
  w.prefs.SetString(PrefsKeys::playerName, "User0042");
  EXPECT_EQ(w.manager->GetJoinMessage().templateId, 2);
  EXPECT_EQ(w.manager->GetJoinMessage().playerName, "User0042");

  // The stored tank 2 and its name stay in place, so these checks show that the overrides win over
  // them.
  w.manager->joinTankId = 1;
  w.manager->joinPlayerName = "Ann";
  EXPECT_EQ(w.manager->GetJoinMessage().templateId, 1);
  EXPECT_EQ(w.manager->GetJoinMessage().playerName, "Ann");

  // A tank id of -1 and an empty name mean no override, which brings the stored values back.
  w.manager->joinTankId = -1;
  w.manager->joinPlayerName.clear();
  // The plain "2" is a valid tank number but was never scrambled, so it must not be taken as one.
  for (const char* unreadable : {"2", "garbage", ""}) {
    w.prefs.SetString(PrefsKeys::activeTank, unreadable);
    EXPECT_EQ(w.manager->GetJoinMessage().templateId, 0) << unreadable;
  }
  // This value unscrambles properly and parses as a number, so the fallback to 0 comes from its
  // sign alone.
  w.prefs.SetString(PrefsKeys::activeTank, *Encryptor::Encrypt(w.world, "-3"));
  EXPECT_EQ(w.manager->GetJoinMessage().templateId, 0) << "a negative index is no tank";
  w.prefs.DeleteKey(PrefsKeys::playerName);
  EXPECT_EQ(w.manager->GetJoinMessage().playerName, "Player");
}

}  // namespace
}  // namespace tanks
