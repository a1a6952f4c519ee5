#include "app/account_services.h"

#include <memory>

#include "app/world_preferences.h"
#include "platform/auth.h"
#include "platform/database.h"
#include "platform/device.h"
#include "storage/prefs_keys.h"

namespace tanks {
namespace {

// Owned by the World as a system, so both outlive every component that uses them.
struct AccountServices : platform::WorldSystem {
  std::unique_ptr<platform::Database> database;
  std::unique_ptr<platform::AuthService> auth;
};

}  // namespace

void ProvideAccountServices(platform::World& world, const std::filesystem::path& databaseFile) {
  auto services = std::make_unique<AccountServices>();
  services->database = platform::OpenSqliteDatabase(databaseFile, world.mainThread());
  services->auth = platform::MakeLocalAuth(platform::DeviceUniqueId(),
                                           PreferencesOf(world).GetString(PrefsKeys::playerName));
  auto* owned = static_cast<AccountServices*>(world.OwnSystem(std::move(services)));
  if (owned->database) world.ClaimInstance(owned->database.get(), platform::InstancePolicy::FirstWins);
  world.ClaimInstance(owned->auth.get(), platform::InstancePolicy::FirstWins);
}

}  // namespace tanks
