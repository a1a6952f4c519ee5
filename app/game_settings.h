// The program's settings: values an operator or a build sets, kept out of the code. They are
// read once at start-up from a JSON settings file and then from the environment, which wins:
//
//   file: $TANKS_SETTINGS, else <user data folder>/settings.json (a missing file is fine)
//   {"scramble": {"encrypt": false, "secret": "8 bytes."},
//    "ads": "house" | "none",
//    "database": "/path/to/players.sqlite",
//    "accountServer": "http://127.0.0.1:8780",
//    "matchmaker": "http://127.0.0.1:8780",
//    "onlineHosting": "device" | "dedicated",
//    "timeSources": ["https://...", "http://127.0.0.1:8780/api/timezone/EST"],
//    "google": {"clientId": "...", "clientSecret": "...", "authorizationEndpoint": "https://...",
//               "tokenEndpoint": "https://..."},
//    "facebook": {"appId": "...", "authorizationEndpoint": "https://...", "tokenEndpoint": "https://..."}}
//   environment: TANKS_SCRAMBLE (1/true/on or 0/false/off), TANKS_SCRAMBLE_SECRET,
//                TANKS_ADS, TANKS_DATABASE, TANKS_ACCOUNT_SERVER, TANKS_MATCHMAKER,
//                TANKS_ONLINE_HOSTING,
//                TANKS_TIME_SOURCES (addresses separated by commas),
//                TANKS_GOOGLE_CLIENT_ID, TANKS_GOOGLE_CLIENT_SECRET, TANKS_FACEBOOK_APP_ID
//
// Defaults: scrambling off with no key, the matchmaker at http://127.0.0.1:8780, online
// matches this device creates hosted on it ("dedicated": on a server of the fleet), the house
// advertisement in the window ("none" headless),
// the database at <user data folder>/players.sqlite, the world-time sources of the rewards'
// own configuration (the public world-time service, then tanks-server's endpoint: the account
// server's when one is set), the public Google and Facebook sign-in endpoints with no client
// ids (so the sign-in buttons only say that they are not set up). Google's client id is the
// desktop OAuth client's ("<12 digits>-<32 letters and digits>.apps.googleusercontent.com");
// its client secret is the one Google hands installed applications, sent only to the token
// endpoint. A damaged file is reported and ignored. Secrets are never logged.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ui/store_pages.h"
#include "storage/encryptor.h"

namespace tanks {

// Where an identity provider's browser sign-in goes.
struct IdentityProviderSettings {
  std::string clientId;  // empty: this provider is not offered
  std::string clientSecret;
  std::string authorizationEndpoint;
  std::string tokenEndpoint;
};

struct GameSettings {
  ScramblerSettings scrambler;
  std::string ads;                  // empty: the program's default service
  std::filesystem::path database;   // empty: the default file
  std::string accountServer;        // a tanks-server address; empty: the embedded default
  std::string matchmaker = "http://127.0.0.1:8780";  // the tanks-server that lists online matches
  bool dedicatedHosting = false;  // an online match this device creates is played on a dedicated server
  std::vector<std::string> timeSources;  // world-time addresses, asked in order; empty: the defaults
  // RATE US (no page unless set) and MORE GAMES (the sister application's store page unless
  // set otherwise); an empty page hides its button.
  StorePages storePages{"", "https://play.google.com/store/apps/details?id=com.moltrane"};
  IdentityProviderSettings google{"", "", "https://accounts.google.com/o/oauth2/v2/auth", "https://oauth2.googleapis.com/token"};
  IdentityProviderSettings facebook{"", "", "https://www.facebook.com/v19.0/dialog/oauth",
                                    "https://graph.facebook.com/v19.0/oauth/access_token"};
};

GameSettings LoadGameSettings();

// True when `clientId` has the form of a Google OAuth client id (see above).
bool IsGoogleClientId(const std::string& clientId);

}  // namespace tanks
