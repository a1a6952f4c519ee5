/*
 * Fills a ServerConfig from text settings through one table that maps each key to a function that
 * parses, checks and stores its value. The file and environment loaders both end in ApplySetting,
 * so a value meets the same bounds whichever way it arrives. Errors travel back as text, with each
 * loader adding where the value came from, and an empty optional means success. A loader stops at
 * its first error and leaves the settings applied before it in place. The caller sets the
 * precedence by the order in which it runs the loaders, since a later value overwrites an earlier
 * one.
 */
#include "server/config.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

namespace server {

namespace {

// Strips '\r' as well, so a file with Windows line endings reads the same: without it "port =
// 8780\r" would fail the number check. Text made only of blanks becomes empty.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Both bounds are inclusive and the whole text must be a number: "12x" stops at 'x' and is
// refused. Empty text needs its own test, because strtol would return 0 with `end` already at the
// terminator.
std::optional<long> ToInt(const std::string& v, long lo, long hi) {
  char* end = nullptr;
  long n = std::strtol(v.c_str(), &end, 10);
  if (v.empty() || *end != '\0' || n < lo || n > hi) return std::nullopt;
  return n;
}

std::optional<double> ToDouble(const std::string& v) {
  char* end = nullptr;
  double d = std::strtod(v.c_str(), &end);
  // Written as !(d > 0) rather than d <= 0 so that NaN, for which every comparison is false, is
  // refused along with zero and negative numbers.
  if (v.empty() || *end != '\0' || !(d > 0)) return std::nullopt;
  return d;
}

// One row of the settings table. `set` returns false when it refuses a value, and then leaves the
// config untouched.
struct Key {
  const char* name;
  std::function<bool(ServerConfig&, const std::string&)> set;
};

// Builds a setter for an integer field of type T. The cast is unchecked, so `lo` and `hi` must lie
// within what T can hold: port takes 0 to 65535 because its field is a uint16_t. With "70000"
// ToInt returns nothing, the field keeps its former value and the setter reports false.
template <typename T>
std::function<bool(ServerConfig&, const std::string&)> Int(T ServerConfig::*field, long lo,
                                                            long hi) {
  return [=](ServerConfig& c, const std::string& v) {
    auto n = ToInt(v, lo, hi);
    if (n) c.*field = static_cast<T>(*n);
    return n.has_value();
  };
}

// Accepts every text, the empty one included, so an empty value can clear a default or switch off
// a feature that is tested with empty().
std::function<bool(ServerConfig&, const std::string&)> Text(std::string ServerConfig::*field) {
  return [=](ServerConfig& c, const std::string& v) {
    c.*field = v;
    return true;
  };
}

std::function<bool(ServerConfig&, const std::string&)> Real(double ServerConfig::*field) {
  return [=](ServerConfig& c, const std::string& v) {
    auto d = ToDouble(v);
    if (d) c.*field = *d;
    return d.has_value();
  };
}

// The single list of settings: a new field becomes settable from file and environment, and appears
// in SettingNames, once it has a row here. The table is built on the first call and shared
// afterwards. Where the lower bound is 0 or -1, that number usually selects a default described
// beside the field in ServerConfig.
const std::vector<Key>& Keys() {
  static const std::vector<Key> keys = {
      {"address", Text(&ServerConfig::address)},
      {"port", Int(&ServerConfig::port, 0, 65535)},
      {"port_file", Text(&ServerConfig::portFile)},
      {"threads", Int(&ServerConfig::threads, 1, 64)},
      {"storage", Text(&ServerConfig::storage)},
      {"web_root", Text(&ServerConfig::webRoot)},
      {"operator_key", Text(&ServerConfig::operatorKey)},
      {"local_sign_in",
       [](ServerConfig& c, const std::string& v) {
         // Only these two exact spellings pass; "1", "yes" or "True" are refused rather than read
         // as false.
         if (v != "true" && v != "false") return false;
         c.localSignIn = v == "true";
         return true;
       }},
      {"google_client_id", Text(&ServerConfig::googleClientId)},
      {"google_key_set_url", Text(&ServerConfig::googleKeySetUrl)},
      {"google_issuers", Text(&ServerConfig::googleIssuers)},
      {"facebook_graph_url", Text(&ServerConfig::facebookGraphUrl)},
      {"facebook_app_id", Text(&ServerConfig::facebookAppId)},
      {"facebook_app_secret", Text(&ServerConfig::facebookAppSecret)},
      {"session_hours", Int(&ServerConfig::sessionHours, 1, 24 * 365)},
      {"session_requests_per_second", Real(&ServerConfig::sessionRequestsPerSecond)},
      {"session_request_burst", Real(&ServerConfig::sessionRequestBurst)},
      {"session_max_listeners", Int(&ServerConfig::sessionMaxListeners, 1, 1000000)},
      {"anonymous_max_listeners", Int(&ServerConfig::anonymousMaxListeners, 0, 100000000)},
      {"max_listeners", Int(&ServerConfig::maxListeners, 0, 100000000)},
      {"listener_reserve", Int(&ServerConfig::listenerReserve, -1, 100000000)},
      {"account_max_listeners", Int(&ServerConfig::accountMaxListeners, 1, 100000000)},
      {"listeners_per_address", Int(&ServerConfig::listenersPerAddress, 1, 100000000)},
      {"connections_per_address", Int(&ServerConfig::connectionsPerAddress, 1, 100000000)},
      {"max_connections", Int(&ServerConfig::maxConnections, 0, 100000000)},
      {"request_seconds", Int(&ServerConfig::requestSeconds, 1, 3600)},
      {"busy_connections", Int(&ServerConfig::busyConnections, 0, 100000000)},
      {"busy_request_seconds", Int(&ServerConfig::busyRequestSeconds, 1, 3600)},
      {"listener_max_queued_bytes", Int(&ServerConfig::listenerMaxQueuedBytes, 1024, 1L << 30)},
      {"max_queued_bytes", Int(&ServerConfig::maxQueuedBytes, 1024, 1L << 40)},
      {"reuse_port",
       [](ServerConfig& c, const std::string& v) {
         if (v != "true" && v != "false") return false;
         c.reusePort = v == "true";
         return true;
       }},
      {"max_body_bytes", Int(&ServerConfig::maxBodyBytes, 256, 1 << 20)},
      {"sign_ins_per_minute", Int(&ServerConfig::signInsPerMinute, 1, 1000000000)},
      {"provider_threads", Int(&ServerConfig::providerThreads, 1, 256)},
      {"provider_queue", Int(&ServerConfig::providerQueue, 1, 100000)},
      {"provider_calls_per_address", Int(&ServerConfig::providerCallsPerAddress, 1, 100000)},
      {"provider_timeout_seconds", Int(&ServerConfig::providerTimeoutSeconds, 1, 300)},
      {"google_key_grace_seconds", Int(&ServerConfig::googleKeyGraceSeconds, 0, 30 * 24 * 3600)},
      {"max_gold_increment", Int(&ServerConfig::maxGoldIncrement, 0, 1 << 30)},
      {"recharge_seconds", Int(&ServerConfig::rechargeSeconds, 1, 365L * 24 * 3600)},
      {"keep_alive_seconds", Int(&ServerConfig::keepAliveSeconds, 1, 3600)},
      {"match_host_timeout_seconds", Int(&ServerConfig::matchHostTimeoutSeconds, 1, 3600)},
      {"matches_per_address", Int(&ServerConfig::matchesPerAddress, 1, 100000)},
      {"match_join_hold_seconds", Int(&ServerConfig::matchJoinHoldSeconds, 1, 3600)},
      {"match_holds_per_address", Int(&ServerConfig::matchHoldsPerAddress, 1, 1024)},
      {"max_matches", Int(&ServerConfig::maxMatches, 1, 10000000)},
      {"max_match_size", Int(&ServerConfig::maxMatchSize, 2, 1024)},
      {"matchmaker_requests_per_minute",
       Int(&ServerConfig::matchmakerRequestsPerMinute, 1, 1000000000)},
      {"matchmaker_host_calls_per_minute",
       Int(&ServerConfig::matchmakerHostCallsPerMinute, 1, 1000000000)},
      {"fleet_key", Text(&ServerConfig::fleetKey)},
  };
  return keys;
}

}  // namespace

// Searches the table from the top and stops at the first row with this key, so keys should be
// unique. The error names the key but not the value, which keeps a mistyped secret out of the
// message.
std::optional<std::string> ApplySetting(ServerConfig& config, const std::string& key,
                                        const std::string& value) {
  for (const Key& k : Keys()) {
    if (key != k.name) continue;
    if (!k.set(config, value)) return "bad value for setting " + key;
    return std::nullopt;
  }
  return "unknown setting " + key;
}

std::vector<std::string> SettingNames() {
  std::vector<std::string> names;
  for (const Key& k : Keys()) names.emplace_back(k.name);
  return names;
}

std::optional<std::string> LoadConfigFile(ServerConfig& config, const std::string& file) {
  std::ifstream in(file);
  if (!in) return "cannot read settings file " + file;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Counted before blank and comment lines are skipped, so the number in an error matches the
    // line in an editor.
    ++number;
    // The cut at '#' comes before everything else, so a '#' inside a value ends it too. Without a
    // '#', find gives npos and substr keeps the whole line.
    line = Trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos)
      return file + ":" + std::to_string(number) + ": expected key = value";
    if (auto err = ApplySetting(config, Trim(line.substr(0, eq)), Trim(line.substr(eq + 1))))
      return file + ":" + std::to_string(number) + ": " + *err;
  }
  return std::nullopt;
}

// Walks the table and looks up one variable for each key, so a misspelt TANKS_SERVER_ variable is
// never noticed, whereas an unknown key in the file is an error.
std::optional<std::string> LoadConfigEnvironment(ServerConfig& config) {
  for (const Key& k : Keys()) {
    std::string env = "TANKS_SERVER_";
    for (const char* p = k.name; *p; ++p) env += static_cast<char>(std::toupper(*p));
    // A variable that is set but empty still counts: it empties a text setting and is an error for
    // a number. The value is passed on untrimmed, and a '#' in it has no special meaning.
    if (const char* v = std::getenv(env.c_str())) {
      if (auto err = ApplySetting(config, k.name, v)) return env + ": " + *err;
    }
  }
  return std::nullopt;
}

std::string ServerConfig::Describe() const {
  std::ostringstream s;
  // A PostgreSQL URI can carry a password, so any storage text starting with "postgres" is reduced
  // to one fixed word; other storage text is printed whole. A new storage kind with credentials in
  // its text would need the same treatment.
  std::string kind = storage.rfind("postgres", 0) == 0 ? "postgresql" : storage;
  // Secrets and provider ids are reported only as set or unset, on or off. A new secret field
  // should follow that pattern, because this text goes to the log.
  s << "address " << address << ", storage " << kind << ", threads " << threads
    << ", local sign-in " << (localSignIn ? "on" : "off") << ", google "
    << (googleClientId.empty() ? "off" : "on") << ", facebook "
    << (facebookAppId.empty() ? "off" : "on") << ", operator key "
    << (operatorKey.empty() ? "unset" : "set") << ", fleet key "
    << (fleetKey.empty() ? "unset" : "set") << ", page "
    << (webRoot.empty() ? "off" : "from " + webRoot + " at /game/");
  return s.str();
}

}  // namespace server
