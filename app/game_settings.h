// The program's settings: values an operator or a build sets, kept out of the code. They are
// read once at start-up from a JSON settings file and then from the environment, which wins:
//
//   file: $TANKS_SETTINGS, else <user data folder>/settings.json (a missing file is fine)
//   {"scramble": {"encrypt": false, "secret": "8 bytes."},
//    "ads": "house" | "none",
//    "database": "/path/to/players.sqlite",
//    "accountServer": "http://127.0.0.1:8780",
//    "timeSources": ["https://...", "http://127.0.0.1:8780/api/timezone/EST"]}
//   environment: TANKS_SCRAMBLE (1/true/on or 0/false/off), TANKS_SCRAMBLE_SECRET,
//                TANKS_ADS, TANKS_DATABASE, TANKS_ACCOUNT_SERVER,
//                TANKS_TIME_SOURCES (addresses separated by commas)
//
// Defaults: scrambling off with no key, the house advertisement in the window ("none" headless),
// the database at <user data folder>/players.sqlite, the world-time sources of the rewards'
// own configuration (the public world-time service, then tanks-server's endpoint: the account
// server's when one is set). A damaged file is reported and ignored.
// The secret is never logged.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "storage/encryptor.h"

namespace tanks {

struct GameSettings {
  ScramblerSettings scrambler;
  std::string ads;                  // empty: the program's default service
  std::filesystem::path database;   // empty: the default file
  std::string accountServer;        // a tanks-server address; empty: the embedded default
  std::vector<std::string> timeSources;  // world-time addresses, asked in order; empty: the defaults
};

GameSettings LoadGameSettings();

}  // namespace tanks
