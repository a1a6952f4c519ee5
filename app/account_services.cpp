/*
 * Builds the game's outside services from its settings and hands each to the World twice: a holder
 * system gives it an owner, and ClaimInstance makes the service inside that holder available to
 * Instance lookups. Components then reach them only through the World and must cope with one that
 * is absent. ProvideHttpClient has to run before ProvideSignInProviders, because without a client
 * both providers stay null and the account screen falls back to the device's own account.
 */
#include "app/account_services.h"

#include <memory>

#include "app/world_preferences.h"
#include "account/reward_outbox.h"
#include "platform/account_server.h"
#include "platform/auth.h"
#include "platform/database.h"
#include "platform/device.h"
#include "platform/http.h"
#include "platform/oauth.h"
#include "platform/ads.h"
#include "storage/prefs_keys.h"
#include "ui/house_ad.h"

namespace tanks {
namespace {

// Owned by the World as a system, so both outlive every component that uses them.
struct AdServiceHolder : platform::WorldSystem {
  std::unique_ptr<platform::AdService> service;
};

struct HttpClientHolder : platform::WorldSystem {
  std::unique_ptr<platform::HttpClient> client;
};

struct SignInProvidersHolder : platform::WorldSystem {
  platform::SignInProviders providers;
};

// Members are destroyed in reverse order, so `auth` goes before `database`.
struct AccountServices : platform::WorldSystem {
  std::unique_ptr<platform::Database> database;
  std::unique_ptr<platform::AuthService> auth;
};

}  // namespace

void ProvideAccountServices(platform::World& world, const std::filesystem::path& databaseFile,
                            const std::string& accountServer) {
  auto services = std::make_unique<AccountServices>();
  std::string name = PreferencesOf(world).GetString(PrefsKeys::playerName);
  if (!accountServer.empty()) {
    auto remote = platform::ConnectAccountServer(
        accountServer, databaseFile.parent_path() / "account-server.json", name, world.mainThread());
    services->database = std::move(remote.database);
    services->auth = std::move(remote.auth);
  }
  // With no account server, or one this build cannot reach (the page's), the embedded default.
  if (!services->auth) {
    // A missing `auth` replaces both services, so a remote database is never paired with the local
    // account.
    services->database = platform::OpenSqliteDatabase(databaseFile, world.mainThread());
    // A logout is kept for the next start beside the database.
    services->auth = platform::MakeLocalAuth(platform::DeviceUniqueId(), name,
                                             databaseFile.parent_path() / "local-account-signed-out");
  }
  // `services` is empty after the move, so the object is reached through the pointer OwnSystem
  // returns, cast back to its real type.
  auto* owned = static_cast<AccountServices*>(world.OwnSystem(std::move(services)));
  // The database may be null here; it is then not claimed, and users such as SignUpIn and
  // RewardOutbox do without it.
  if (owned->database) world.ClaimInstance(owned->database.get(), platform::InstancePolicy::FirstWins);
  world.ClaimInstance(owned->auth.get(), platform::InstancePolicy::FirstWins);
  // Rewards an earlier run earned and the database never acknowledged go out again as soon
  // as the account is signed in.
  RewardOutbox::Of(world).SendPending();
}

void ProvideSignInProviders(platform::World& world, const IdentityProviderSettings& google,
                            const IdentityProviderSettings& facebook) {
  auto holder = std::make_unique<SignInProvidersHolder>();
  auto* http = world.Instance<platform::HttpClient>();
  // Gives null for a provider with no client id, or for both when there is no HTTP client. With
  // only Facebook's id set, `google` is null and `facebook` works.
  auto make = [&](const IdentityProviderSettings& p, const char* name, const char* scope, const char* tokenField) {
    std::unique_ptr<platform::SignInProvider> provider;
    if (p.clientId.empty() || !http) return provider;
    platform::OAuthSettings s;
    s.name = name;
    s.authorizationEndpoint = p.authorizationEndpoint;
    s.tokenEndpoint = p.tokenEndpoint;
    s.clientId = p.clientId;
    s.clientSecret = p.clientSecret;
    s.scope = scope;
    s.tokenField = tokenField;
    return platform::MakeBrowserSignIn(std::move(s), *http, world.mainThread());
  };
  // Google: an ID token for the authentication service; Facebook: an access token with the
  // read permissions "public_profile" and "email".
  holder->providers.google = make(google, "Google", "openid email profile", "id_token");
  // The scope strings are passed on as written, and their separators differ: spaces for Google, a
  // comma for Facebook.
  holder->providers.facebook = make(facebook, "Facebook", "public_profile,email", "access_token");
  auto* owned = static_cast<SignInProvidersHolder*>(world.OwnSystem(std::move(holder)));
  // Claimed even when both providers are null, so callers have to test the instance and then the
  // member, as googleSignInButton does.
  world.ClaimInstance(&owned->providers, platform::InstancePolicy::FirstWins);
}

void ProvideHttpClient(platform::World& world) {
  auto holder = std::make_unique<HttpClientHolder>();
  holder->client = std::make_unique<platform::HttpClient>(world.mainThread());
  auto* owned = static_cast<HttpClientHolder*>(world.OwnSystem(std::move(holder)));
  world.ClaimInstance(owned->client.get(), platform::InstancePolicy::FirstWins);
}

void ProvideAdService(platform::World& world, const std::string& name, bool windowed) {
  std::string chosen = name.empty() ? (windowed ? "house" : "none") : name;
  // The fallback for an unknown name does not depend on the window: "abc" gives "none" even when
  // windowed, where an empty name would give "house".
  if (chosen != "house" && chosen != "none") {
    platform::LogWarning("Unknown advertising service '" + chosen + "'; showing none.");
    chosen = "none";
  }
  auto holder = std::make_unique<AdServiceHolder>();
  if (chosen == "house") {
    holder->service = std::make_unique<HouseAdService>(world);
  } else {
    // The callback refers to the World without owning it, which fits because the World owns the
    // holder of this service. Work is posted to the main thread and not run in place.
    holder->service = platform::MakeNoAdService([&world](std::function<void()> work) { world.mainThread().Post(std::move(work)); });
  }
  auto* owned = static_cast<AdServiceHolder*>(world.OwnSystem(std::move(holder)));
  world.ClaimInstance(owned->service.get(), platform::InstancePolicy::FirstWins);
}

}  // namespace tanks
