/*
 * Builds the settings the program starts with, in layers: the defaults of GameSettings, then a
 * JSON file, then environment variables, each layer replacing just the values it supplies.
 * LoadGameSettings drives this: it passes one GameSettings object through ReadFile and then
 * applies the variables itself, so that order is what lets the environment win. Checks that
 * concern the final value, whichever layer it came from, run after the layers they depend on. Bad
 * input is logged and the value already held stays in place, so the caller gets a usable object
 * and no error code.
 */
#include "app/game_settings.h"

#include "platform/os.h"

#include <cstdlib>
#include <map>
#include <regex>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "platform/preferences.h"

namespace tanks {
namespace {

// A variable that is set but empty counts as unset, so the environment can't blank out a value the
// file gave.
const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// 1/true/on and 0/false/off in any letter case; anything else keeps `current` (logged).
bool ParseSwitch(std::string_view text, bool current, std::string_view what) {
  std::string lower(text);
  // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
  // char can hold for non-ASCII bytes.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "1" || lower == "true" || lower == "on") return true;
  if (lower == "0" || lower == "false" || lower == "off") return false;
  platform::LogWarning(std::string(what) + " is not a switch (1/true/on or 0/false/off); it stays " +
                       (current ? "on" : "off") + ".");
  return current;
}

// Overwrites only the fields present as strings, so a provider that gives just its id keeps the
// default endpoints. The id's key differs by provider, but it always lands in clientId. Without
// `withSecret`, a clientSecret in the file is passed over.
void ReadProvider(const nlohmann::json& doc, const char* name, const char* idField, bool withSecret,
                  IdentityProviderSettings& out) {
  const auto p = doc.find(name);
  if (p == doc.end() || !p->is_object()) return;
  auto text = [&](const char* field, std::string& into) {
    if (auto f = p->find(field); f != p->end() && f->is_string()) into = f->get<std::string>();
  };
  text(idField, out.clientId);
  if (withSecret) text("clientSecret", out.clientSecret);
  text("authorizationEndpoint", out.authorizationEndpoint);
  text("tokenEndpoint", out.tokenEndpoint);
}

// "device" (this device hosts the online matches it creates) or "dedicated" (it asks the
// matchmaker for a dedicated server instead); anything else keeps `current`, with a warning.
bool ParseHosting(const std::string& v, bool current, const char* where) {
  // The comparison is exact, unlike ParseSwitch: "Dedicated" is refused and leaves `current`
  // standing.
  if (v == "device") return false;
  if (v == "dedicated") return true;
  platform::LogWarning(std::string("Settings: ") + where + " must be \"device\" or \"dedicated\"; it is ignored.");
  return current;
}

// Says which entries of the settings file are not used: a misspelt key or a value of the
// wrong kind would otherwise be dropped without a word.
void WarnAboutUnusedEntries(const nlohmann::json& doc, const std::filesystem::path& file) {
  using Kind = nlohmann::json::value_t;
  // This table only drives warnings; ReadFile does its own lookups and type tests. A new setting
  // has to be added in both places, or it is read and still reported as unknown. Fields inside the
  // nested objects are not checked here.
  static const std::map<std::string, std::pair<Kind, const char*>> kKnown = {
      {"scramble", {Kind::object, "an object"}},      {"ads", {Kind::string, "a text"}},
      {"database", {Kind::string, "a text"}},         {"accountServer", {Kind::string, "a text"}},
      {"matchmaker", {Kind::string, "a text"}},       {"timeSources", {Kind::array, "a list of addresses"}},
      {"google", {Kind::object, "an object"}},        {"facebook", {Kind::object, "an object"}},
      {"onlineHosting", {Kind::string, "\"device\" or \"dedicated\""}},
      {"ratePage", {Kind::string, "a web address"}},  {"moreGamesPage", {Kind::string, "a web address"}},
  };
  // ReadFile carries on after this return, but find() on a JSON value that is not an object gives
  // end(), so every lookup there misses and the defaults remain.
  if (!doc.is_object()) {
    platform::LogWarning("Settings file " + file.string() + " is not a JSON object; using the defaults.");
    return;
  }
  for (const auto& [key, value] : doc.items()) {
    const auto known = kKnown.find(key);
    if (known == kKnown.end()) {
      platform::LogWarning("Settings file " + file.string() + ": unknown setting \"" + key + "\" is ignored.");
    } else if (value.type() != known->second.first) {
      platform::LogWarning("Settings file " + file.string() + ": \"" + key + "\" must be " + known->second.second +
                           "; it is ignored.");
    }
  }
}

// `named` tells whether the path came from TANKS_SETTINGS. It only decides if a missing file
// deserves a warning: the default file is optional, one asked for by name is not.
void ReadFile(const std::filesystem::path& file, GameSettings& settings, bool named) {
  auto read = platform::file_io::ReadWholeFile(file);
  if (read.status == platform::file_io::ReadStatus::Missing) {
    if (named) platform::LogWarning("Settings: TANKS_SETTINGS names " + file.string() + ", which does not exist; using the defaults.");
    return;
  }
  if (read.status == platform::file_io::ReadStatus::Failed) {
    platform::LogError("Settings: " + read.error + "; using the defaults.");
    return;
  }
  try {
    // Parsing finishes before the first assignment to `settings`, so a syntax error anywhere in
    // the file leaves all defaults untouched, as the message in the catch block says.
    const auto doc = nlohmann::json::parse(read.bytes);
    WarnAboutUnusedEntries(doc, file);
    if (auto s = doc.find("scramble"); s != doc.end() && s->is_object()) {
      // Here only a JSON true or false counts; texts such as "on" work in TANKS_SCRAMBLE alone.
      if (auto e = s->find("encrypt"); e != s->end() && e->is_boolean()) settings.scrambler.encrypt = e->get<bool>();
      if (auto k = s->find("secret"); k != s->end() && k->is_string()) settings.scrambler.secret = k->get<std::string>();
    }
    if (auto a = doc.find("ads"); a != doc.end() && a->is_string()) settings.ads = a->get<std::string>();
    if (auto d = doc.find("database"); d != doc.end() && d->is_string()) settings.database = d->get<std::string>();
    if (auto s = doc.find("accountServer"); s != doc.end() && s->is_string()) settings.accountServer = s->get<std::string>();
    if (auto s = doc.find("matchmaker"); s != doc.end() && s->is_string()) settings.matchmaker = s->get<std::string>();
    if (auto s = doc.find("onlineHosting"); s != doc.end() && s->is_string())
      settings.dedicatedHosting = ParseHosting(s->get<std::string>(), settings.dedicatedHosting, "onlineHosting");
    if (auto s = doc.find("ratePage"); s != doc.end() && s->is_string()) settings.storePages.rate = s->get<std::string>();
    if (auto s = doc.find("moreGamesPage"); s != doc.end() && s->is_string())
      settings.storePages.moreGames = s->get<std::string>();
    if (auto t = doc.find("timeSources"); t != doc.end() && t->is_array()) {
      for (const auto& url : *t) {
        // Entries that are empty or not strings are dropped without a warning; the rest keep their
        // order, which is the order they are asked in.
        if (url.is_string() && !url.get<std::string>().empty()) settings.timeSources.push_back(url.get<std::string>());
      }
    }
    ReadProvider(doc, "google", "clientId", true, settings.google);
    // Facebook's login with a proof key needs no app secret, and none belongs on a device.
    ReadProvider(doc, "facebook", "appId", false, settings.facebook);
  } catch (const nlohmann::json::exception& e) {
    platform::LogError("Settings file " + file.string() + " is not valid JSON (" + e.what() + "); using the defaults.");
  }
}

}  // namespace

GameSettings LoadGameSettings() {
  GameSettings settings;
  const char* named = Env("TANKS_SETTINGS");
  ReadFile(named ? std::filesystem::path(named) : platform::UserDataFolder() / "settings.json", settings, named);
  if (const char* v = Env("TANKS_SCRAMBLE")) {
    settings.scrambler.encrypt = ParseSwitch(v, settings.scrambler.encrypt, "TANKS_SCRAMBLE");
  }
  if (const char* v = Env("TANKS_SCRAMBLE_SECRET")) settings.scrambler.secret = v;
  if (const char* v = Env("TANKS_ADS")) settings.ads = v;
  if (const char* v = Env("TANKS_DATABASE")) settings.database = v;
  if (const char* v = Env("TANKS_ACCOUNT_SERVER")) settings.accountServer = v;
  if (const char* v = Env("TANKS_MATCHMAKER")) settings.matchmaker = v;
  if (const char* v = Env("TANKS_RATE_PAGE")) settings.storePages.rate = v;
  if (const char* v = Env("TANKS_MORE_GAMES_PAGE")) settings.storePages.moreGames = v;
  // Runs once file and environment have both been applied, so it judges the address that won. An
  // empty page is already a valid "no button" and passes without a warning.
  for (std::string* page : {&settings.storePages.rate, &settings.storePages.moreGames}) {
    if (!page->empty() && !platform::IsOpenableUrl(*page)) {
      platform::LogWarning("The store page '" + *page + "' is not an http or https address: its button is hidden.");
      page->clear();
    }
  }
  if (const char* v = Env("TANKS_ONLINE_HOSTING"))
    settings.dedicatedHosting = ParseHosting(v, settings.dedicatedHosting, "TANKS_ONLINE_HOSTING");
  if (const char* v = Env("TANKS_TIME_SOURCES")) {
    // The variable replaces the file's list instead of adding to it. A value of just "," therefore
    // leaves the list empty, which means the default sources.
    settings.timeSources.clear();
    std::string list = v;
    // "a,,b" has size 4: start 0 gives "a", start 2 an empty piece that is skipped, start 3 gives
    // "b", and start 5 ends the loop. After a trailing comma start equals the size, where substr
    // still validly returns an empty text. Spaces are not trimmed.
    for (size_t start = 0; start <= list.size();) {
      size_t comma = list.find(',', start);
      if (comma == std::string::npos) comma = list.size();
      std::string url = list.substr(start, comma - start);
      if (!url.empty()) settings.timeSources.push_back(url);
      start = comma + 1;
    }
  }
  if (const char* v = Env("TANKS_GOOGLE_CLIENT_ID")) settings.google.clientId = v;
  if (const char* v = Env("TANKS_GOOGLE_CLIENT_SECRET")) settings.google.clientSecret = v;
  if (const char* v = Env("TANKS_FACEBOOK_APP_ID")) settings.facebook.clientId = v;
  // This only warns; the id is kept and used as given.
  if (!settings.google.clientId.empty() && !IsGoogleClientId(settings.google.clientId)) {
    platform::LogWarning("Settings: the Google client id does not look like a desktop OAuth client id; Google may refuse it.");
  }
  // Filled in last, so an empty path from the file also ends up at the default and callers always
  // receive a path.
  if (settings.database.empty()) settings.database = platform::UserDataFolder() / "players.sqlite";
  return settings;
}

bool IsGoogleClientId(const std::string& clientId) {
  // Static, so the expression is compiled once. regex_match has to cover the whole text: 11
  // leading digits, a capital letter or a trailing space all make it fail.
  static const std::regex form("[0-9]{12}-[0-9a-z]{32}\\.apps\\.googleusercontent\\.com");
  return std::regex_match(clientId, form);
}

}  // namespace tanks
