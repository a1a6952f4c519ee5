#include "app/game_settings.h"

#include <cstdlib>
#include <regex>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/preferences/file_io.h"

namespace tanks {
namespace {

const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// 1/true/on and 0/false/off in any letter case; anything else keeps `current` (logged).
bool ParseSwitch(std::string_view text, bool current, std::string_view what) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "1" || lower == "true" || lower == "on") return true;
  if (lower == "0" || lower == "false" || lower == "off") return false;
  platform::LogWarning(std::string(what) + " is not a switch (1/true/on or 0/false/off); it stays " +
                       (current ? "on" : "off") + ".");
  return current;
}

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

void ReadFile(const std::filesystem::path& file, GameSettings& settings) {
  auto read = platform::file_io::ReadWholeFile(file);
  if (read.status == platform::file_io::ReadStatus::Missing) return;
  if (read.status == platform::file_io::ReadStatus::Failed) {
    platform::LogError("Settings: " + read.error + "; using the defaults.");
    return;
  }
  try {
    const auto doc = nlohmann::json::parse(read.bytes);
    if (auto s = doc.find("scramble"); s != doc.end() && s->is_object()) {
      if (auto e = s->find("encrypt"); e != s->end() && e->is_boolean()) settings.scrambler.encrypt = e->get<bool>();
      if (auto k = s->find("secret"); k != s->end() && k->is_string()) settings.scrambler.secret = k->get<std::string>();
    }
    if (auto a = doc.find("ads"); a != doc.end() && a->is_string()) settings.ads = a->get<std::string>();
    if (auto d = doc.find("database"); d != doc.end() && d->is_string()) settings.database = d->get<std::string>();
    if (auto s = doc.find("accountServer"); s != doc.end() && s->is_string()) settings.accountServer = s->get<std::string>();
    if (auto s = doc.find("matchmaker"); s != doc.end() && s->is_string()) settings.matchmaker = s->get<std::string>();
    if (auto t = doc.find("timeSources"); t != doc.end() && t->is_array()) {
      for (const auto& url : *t) {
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
  ReadFile(named ? std::filesystem::path(named) : platform::UserDataFolder() / "settings.json", settings);
  if (const char* v = Env("TANKS_SCRAMBLE")) {
    settings.scrambler.encrypt = ParseSwitch(v, settings.scrambler.encrypt, "TANKS_SCRAMBLE");
  }
  if (const char* v = Env("TANKS_SCRAMBLE_SECRET")) settings.scrambler.secret = v;
  if (const char* v = Env("TANKS_ADS")) settings.ads = v;
  if (const char* v = Env("TANKS_DATABASE")) settings.database = v;
  if (const char* v = Env("TANKS_ACCOUNT_SERVER")) settings.accountServer = v;
  if (const char* v = Env("TANKS_MATCHMAKER")) settings.matchmaker = v;
  if (const char* v = Env("TANKS_TIME_SOURCES")) {
    settings.timeSources.clear();
    std::string list = v;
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
  if (!settings.google.clientId.empty() && !IsGoogleClientId(settings.google.clientId)) {
    platform::LogWarning("Settings: the Google client id does not look like a desktop OAuth client id; Google may refuse it.");
  }
  if (settings.database.empty()) settings.database = platform::UserDataFolder() / "players.sqlite";
  return settings;
}

bool IsGoogleClientId(const std::string& clientId) {
  static const std::regex form("[0-9]{12}-[0-9a-z]{32}\\.apps\\.googleusercontent\\.com");
  return std::regex_match(clientId, form);
}

}  // namespace tanks
