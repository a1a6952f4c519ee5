// The account services, given to the World as its Database and AuthService instances: by
// default the embedded ones (the local account of this device and the player database in a
// SQLite file), or those of a tanks-server when its address is set. With no database (the file cannot be opened, logged) the game plays on without
// cloud values: no battles are charged and no gold is kept.
#pragma once

#include <filesystem>
#include <string>

#include "app/game_settings.h"
#include "platform/engine.h"

namespace tanks {

// Call once, before the menu scene loads. The services live as long as the World. With an
// `accountServer` address the account and its values live at that tanks-server instead; the
// device's account key is kept beside the database file.
void ProvideAccountServices(platform::World& world, const std::filesystem::path& databaseFile,
                            const std::string& accountServer = "");

// The sign-in providers the menu's account screen offers: Google and Facebook through the
// system browser, each only when its client id is set. Call after ProvideHttpClient.
void ProvideSignInProviders(platform::World& world, const IdentityProviderSettings& google,
                            const IdentityProviderSettings& facebook);

// The World's HTTP client (the rewards' world clock asks its time sources through it). It
// lives as long as the World.
void ProvideHttpClient(platform::World& world);

// The advertising service `name` names: "house" (the game's own card, drawn by the window) or
// "none" (never ready); empty picks "house" with a window and "none" without. An unknown
// name is logged and taken as "none".
void ProvideAdService(platform::World& world, const std::string& name, bool windowed);

}  // namespace tanks
