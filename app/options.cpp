/*
 * Turns the command line into an Options struct and writes the usage text from the same
 * declarations. ParseOptions builds a short-lived OptionTable over the caller's struct. The table
 * declares the options to CLI11, which writes accepted values straight into the bound fields,
 * while a refused value leaves its own error text behind. Once the single values are in,
 * ParseOptions fills a few derived defaults and tests which options may stand together. Errors
 * travel as text in an optional, and an empty optional means the options can be used.
 */
#include "app/options.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>

#include <CLI/CLI.hpp>

namespace tanks {
namespace {

// The whole text must be the number: from_chars skips no leading spaces and stops at the first
// character it cannot use, so "12x" leaves ptr before end and is refused. Text that is out of
// range for T fails through ec. `out` may already be written when the answer is false, as 12 is in
// that example.
template <class T>
bool ParseNumber(const std::string& text, T& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end;
}

// The option table: every option is declared once, with its variable, its help line, its
// group and the one error text a user sees when its value is missing or wrong. CLI11 reads
// the command line and writes the usage text from the same declarations.
class OptionTable {
 public:
  // `out` is kept as a plain pointer and its fields are bound by reference, so it must outlive the
  // table. The app's settings come before Declare() because CLI11 copies option_defaults into an
  // option at the moment it is added; options declared earlier would miss the TakeLast policy, by
  // which the last of several repeats counts.
  explicit OptionTable(Options* out) : out_(out) {
    app_.set_help_flag();  // --help is an option of ours: it only sets Options::help
    app_.allow_extras();   // unknown arguments are reported in our own words
    app_.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app_.get_formatter()->column_width(24);
    app_.footer("");
    Declare();
  }

  // Returns the error to show, or nothing. A table serves one parse, since failure_ is not cleared
  // in between.
  std::optional<std::string> Parse(const std::vector<std::string>& args) {
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 reads from the back
    try {
      app_.parse(reversed);
    } catch (const CLI::ParseError& e) {
      // Our own text goes first: the exception carries the same message with the option's name put
      // before it by CLI11.
      if (!failure_.empty()) return failure_;
      // A value left out: CLI11 names the option before a colon.
      const std::string what = e.what();
      // For `--port` without a value the exception text starts with "--port:", so the part before
      // the colon is the key into errors_. Flags have no entry there, and a malformed one falls
      // through to CLI11's wording.
      const auto it = errors_.find(what.substr(0, what.find(':')));
      if (it != errors_.end()) return it->second;
      return what;
    }
    if (!failure_.empty()) return failure_;
    // No positional arguments are declared, so a bare word such as `foo` ends up here as well.
    // Just the first leftover is named.
    if (!app_.remaining().empty()) return "unknown option '" + app_.remaining().front() + "' (see --help)";
    return std::nullopt;
  }

  // CLI11's help text, its own first line (the usage line) replaced by ours.
  std::string Usage() const {
    // If the help had no line break, find would give npos, npos + 1 wraps to 0 and the whole text
    // would be kept.
    std::string text = "Usage: tanks [options]\n" + app_.help().substr(app_.help().find('\n') + 1);
    // Each pass removes one line break and searches again, so a run of four shrinks to three and
    // then to two, which shows as a single empty line.
    for (size_t gap; (gap = text.find("\n\n\n")) != std::string::npos;) text.erase(gap, 1);  // one blank line between groups
    return text;
  }

 private:

  // Wraps a yes/no test as a CLI11 validator, for which an empty string means accepted and other
  // text is the error. The lambda keeps `this` to reach failure_, which holds because the
  // validator lives inside this object's own app_.
  CLI::Validator Check(std::string error, std::function<bool(const std::string&)> ok) {
    return CLI::Validator(
        [this, error, ok = std::move(ok)](std::string& value) -> std::string {
          if (ok(value)) return {};
          // The first refusal is kept, so a later one cannot replace the message the user sees.
          if (failure_.empty()) failure_ = error;
          return error;
        },
        "", "");
  }

  // `name` may list several spellings, as in "--help,-h". A flag takes no value, so it needs
  // neither a check nor an entry in errors_.
  void Flag(const char* name, bool& to, const char* help) { app_.add_flag(name, to, help)->group(group_); }

  // A number in [lo, hi]; `error` also covers a missing value.
  template <class T>
  void Number(const char* name, T& to, T lo, T hi, const char* type, const char* help, std::string error) {
    // Parse looks this key up by the name CLI11 reports, so `name` has to be a single spelling
    // here, unlike in Flag.
    errors_[name] = error;
    // CLI11 does its own conversion into `to`, but only after the check has passed, so
    // ParseNumber's strict reading decides what is accepted. Without the option on the command
    // line `to` keeps its default. For doubles, "nan" fails both comparisons and is refused too.
    app_.add_option(name, to, help)
        ->type_name(type)
        ->group(group_)
        ->check(Check(error, [lo, hi](const std::string& v) {
          T x{};
          return ParseNumber(v, x) && x >= lo && x <= hi;
        }));
  }

  // Text that `ok` accepts.
  void Text(const char* name, std::string& to, const char* type, const char* help, std::string error,
            std::function<bool(const std::string&)> ok = [](const std::string& v) { return !v.empty(); }) {
    // Works as Number does, with `ok` in place of the range. The default test refuses an empty
    // argument, so an empty field in Options keeps meaning that the option was not given.
    errors_[name] = error;
    app_.add_option(name, to, help)->type_name(type)->group(group_)->check(Check(error, std::move(ok)));
  }

  // The match is exact and case-sensitive: "tdm" is refused where "TDM" is a choice. The list
  // moves into the lambda because the check runs long after this call has returned.
  void Choice(const char* name, std::string& to, std::vector<std::string> choices, const char* type,
              const char* help, std::string error) {
    Text(name, to, type, help, std::move(error), [choices = std::move(choices)](const std::string& v) {
      return std::find(choices.begin(), choices.end(), v) != choices.end();
    });
  }

  // Looks at the characters alone, so "localhost" and "::1" are refused. It does not count the
  // parts or check their range.
  static bool IsIpv4Text(const std::string& v) {
    return !v.empty() && v.find_first_not_of("0123456789.") == std::string::npos;
  }

  void Declare();

  // Not owned; Declare binds the options to its fields.
  Options* out_;
  CLI::App app_{"", "tanks"};
  // The help heading for the options declared next; Declare changes it as it goes, so an option's
  // place in Declare decides its group.
  std::string group_;
  std::string sizeText_;                        // --size; the check splits it into the window size
  std::string failure_;                         // the first value that was refused
  std::map<std::string, std::string> errors_;  // option name -> its error text
};

// Where an Options field uses -1 for "not given", the range declared here starts at 0 or above, so
// the command line cannot produce that value. ParseOptions depends on this when it tests `>= 0` or
// `> 0` to see whether an option was used. Keep it so when adding an option.
void OptionTable::Declare() {
  Options& o = *out_;
  // The largest finite double: as an upper bound it lets any ordinary number through and still
  // refuses "inf".
  constexpr double kForever = std::numeric_limits<double>::max();
  group_ = "Running";
  Flag("--headless", o.headless, "run without a window or audio device (servers, tests)");
  // The bounds must have exactly the field's type, because T is deduced from all three arguments:
  // with a plain 0 instead of 0L this would not compile.
  Number("--frames", o.frames, 0L, std::numeric_limits<long>::max(), "N",
         "stop after N frames (default: run until interrupted)", "--frames needs a whole number of frames, 0 or more");
  Number("--scene", o.scene, 0, std::numeric_limits<int>::max(), "N",
         "start in the scene with build index N (default 0, the menu)", "--scene needs a scene build index, 0 or more");
  Number("--fps", o.frameRate, 1.0, 1000.0, "N", "frames per second of the loop (default 60)",
         "--fps needs a number from 1 to 1000");
  Flag("--unpaced", o.unpaced, "run frames back to back on the simulated clock");
  Text("--content", o.contentFolder, "DIR", "content folder (default: found beside the program)",
       "--content needs a folder");
  Number("--report", o.reportSeconds, 0.0, kForever, "S",
         "every S seconds log this device's tank and, hosting, the score (0: never; 10)",
         "--report needs a number of seconds, 0 or more");
  // The upper bound is the largest unsigned 32-bit number. The field is 64 bits wide so that the
  // whole range fits beside -1, which asks for a fresh seed.
  Number("--seed", o.seed, int64_t{0}, int64_t{4294967295LL}, "N",
         "seed of the game's random numbers (default: a fresh one)", "--seed needs a whole number from 0 to 4294967295");
  Flag("--version", o.version, "print the game's version");
  Flag("--help,-h", o.help, "show this text");

  group_ = "Hosting and joining";
  Flag("--host", o.host, "host a match and play in it");
  Flag("--server", o.server, "host a match without playing (dedicated server)");
  Number("--port", o.port, 0, 65535, "P", "port to host on (0 picks a free one)",
         "--port needs a port number from 0 to 65535");
  Text("--bind", o.bind, "ADDRESS",
       "IPv4 address a host listens on (default: every interface); a loopback one also joins from it",
       "--bind needs an IPv4 address, for example 127.0.0.1", IsIpv4Text);
  Number("--max-players", o.maxPlayers, 1, 64, "N",
         "players a hosted match admits from other devices, 1 to 64 (default 16)",
         "--max-players needs a number of players from 1 to 64");
  Number("--max-per-address", o.maxPerAddress, 1, 64, "N",
         "of those, connections from one IPv4 address, 1 to 64 (default 8)",
         "--max-per-address needs a number of connections from 1 to 64");
  Number("--listen-websocket", o.webSocketPort, 0, 65535, "P",
         "a host also accepts WebSocket connections (players in a browser)\non TCP port P (0 picks a free one; the --port number is fine)",
         "--listen-websocket needs a port number from 0 to 65535");
  Text("--connect", o.connect, "A:P", "join the host at IPv4 address A, port P;\nws://A:P joins over WebSocket, at the host's --listen-websocket port",
       "--connect needs ADDRESS:PORT or ws://ADDRESS:PORT, for example 127.0.0.1:7777", [](std::string v) {
         if (v.rfind("ws://", 0) == 0) v = v.substr(5);
         if (!v.empty() && v.back() == '/') v.pop_back();
         const size_t colon = v.rfind(':');
         int port = -1;
         // Something must stand before the colon, and port 0 is refused: it can ask for a free
         // port when hosting, but it names nothing to join.
         return colon != std::string::npos && colon != 0 && ParseNumber(v.substr(colon + 1), port) && port > 0 &&
                port <= 65535;
       });
  Number("--reconnect-window", o.reconnectWindow, 0.0, 3600.0, "S",
         "seconds a player whose link broke has to come back to its own\n"
         "tank; a client tries its host again as long (0: never; 30)",
         "--reconnect-window needs a number of seconds from 0 to 3600");

  Text("--fleet", o.fleet, "URL",
       "with --server: join the fleet of the tanks-server at URL (or at\n"
       "URL,URL...: its nodes, tried in turn), so its matchmaker sends\n"
       "players to this server (needs the fleet key)",
       "--fleet needs the tanks-server's address, for example http://127.0.0.1:8780",
       [](const std::string& v) {
         // One address, or several nodes of one tanks-server separated by commas.
         for (size_t start = 0; start <= v.size();) {
           const size_t comma = std::min(v.find(',', start), v.size());
           const std::string url = v.substr(start, comma - start);
           // rfind with position 0 can match only at the beginning, so this is a prefix test.
           if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return false;
           start = comma + 1;
         }
         return true;
       });
  Number("--listed-websocket-port", o.listedWebSocketPort, 1, 65535, "P",
         "with --fleet and --listen-websocket: the fleet sends pages to TCP\n"
         "port P of this server's address, where a TLS proxy takes wss://\n"
         "and forwards it to the --listen-websocket port (default: that port)",
         "--listed-websocket-port needs a port number from 1 to 65535");
  Text("--fleet-key", o.fleetKey, "KEY",
       "the fleet's key (the variable TANKS_FLEET_KEY keeps it off the\ncommand line)",
       "--fleet-key needs the fleet's key", [](const std::string& v) { return !v.empty(); });

  group_ = "The match this run starts";
  Number("--tank", o.tank, 0, 32767, "N", "tank model to play: 0 light, 1 medium, 2 heavy",
         "--tank needs a tank number, 0 or more");
  // The limit counts bytes, not letters: a name in UTF-8 with accented or non-Latin letters
  // reaches it with fewer than 64 characters.
  Text("--name", o.name, "NAME", "player name shown above the tank", "--name needs a name of 1 to 64 bytes",
       [](const std::string& v) { return !v.empty() && v.size() <= 64; });
  Choice("--mode", o.mode, {"TDM", "CTF"}, "TDM|CTF", "game mode of a hosted match (default TDM)",
         "--mode needs TDM or CTF");
  // Whether the name fits --mode is left to ParseOptions, because --mode may come later on the
  // command line.
  Text("--map", o.map, "NAME", "battlefield of a hosted match, e.g. CTF_Fort (default: any of the mode)",
       "--map needs a battlefield name, for example TDM_Desert",
       [](const std::string& v) { return !v.empty() && v.find('/') == std::string::npos; });
  Flag("--autopilot", o.autopilot, "drive this device's tank with scripted sticks (soak tests)");
  Number("--die-after", o.dieAfter, 0.0, kForever, "S",
         "demo, hosting: the local tank is hit by its own shell after S seconds",
         "--die-after needs a number of seconds, 0 or more");
  Choice("--show", o.show, {"scores", "leave", "lineup"}, "WHAT",
         "demo, hosting: a second in, open the scoreboard or the leave question,\n"
         "or line the three tank models up before the camera",
         "--show needs scores, leave or lineup");
  Number("--win-after", o.winAfter, 0.0, kForever, "S",
         "demo, hosting: the local tank's team wins the match after S seconds",
         "--win-after needs a number of seconds, 0 or more");

  group_ = "Offline match";
  Flag("--quick-play", o.quickPlay, "play a match against bots on this device at once");
  Flag("--offline", o.offline,
       "host a match on this device against bots; headless, it plays to\n"
       "game over as fast as it can and prints the result as one JSON line");
  Number("--bots", o.bots, 0, 32, "N",
         "bots of an offline match (default: the battlefield's number); with --server\n"
         "or --host: bots fill the match up to N tanks and leave as players join (default 0)",
         "--bots needs a number of bots from 0 to 32");
  Number("--max-score", o.maxScore, 1, 100000, "K", "score that ends an offline match (default: the battlefield's)",
         "--max-score needs a score from 1 to 100000");
  // Number's bounds are inclusive, so "above 0" is expressed by the smallest positive normal
  // double as the lower bound; 0 itself is refused.
  Number("--time-limit", o.timeLimit, std::numeric_limits<double>::min(), 1e6, "S",
         "game seconds a headless offline match may last (default 600)",
         "--time-limit needs a number of game seconds above 0");
  Choice("--bot-skill", o.botSkill, {"easy", "normal", "hard"}, "LEVEL",
         "bots of this run play easy, normal or hard (default: as SETTINGS, easy)",
         "--bot-skill needs easy, normal or hard");
  Flag("--until-first-death", o.untilFirstDeath,
       "with --offline, headless: stop when this device's tank is first\n"
       "destroyed and report the game seconds it lasted (firstDeathSeconds)");

  group_ = "The menu";
  Flag("--menu-play", o.menuPlay,
       "press Play in the menu, play that match (the stored modes, --bots and\n"
       "--max-score apply) and stop once it is over and the menu is back");
  Choice("--play", o.play, {"online", "lan", "offline"}, "MODE",
         "--menu-play with network mode online, lan or offline (and --mode's game mode)",
         "--play needs online, lan or offline");
  Text("--lan-broadcast", o.lanBroadcast, "A",
       "address LAN matches are announced to and heard on (default 255.255.255.255)",
       "--lan-broadcast needs an IPv4 address, for example 127.255.255.255", IsIpv4Text);
  Number("--lan-port", o.lanPort, 1, 65535, "P", "port of the LAN announcements (default 47777)",
         "--lan-port needs a port number from 1 to 65535");
  Number("--lan-version", o.lanVersion, 0, std::numeric_limits<int>::max(), "N",
         "version a LAN match announces and accepts (another build's is ignored)",
         "--lan-version needs a whole number, 0 or more");
  Choice("--menu-window", o.menuWindow, {"settings", "tanks", "recharge", "daily", "signin", "logout"}, "W",
         "open the menu with its settings, tanks, recharge or daily window shown;\n"
         "signin signs the account out first (kept, as a logout) to show the\n"
         "sign-in buttons; logout shows the logout question",
         "--menu-window needs settings, tanks, recharge, daily, signin or logout");
  Flag("--recharge", o.recharge, "print the battle recharge's countdown (or that it can be claimed), then stop");
  Flag("--recharge-claim", o.rechargeClaim,
       "claim the battle recharge (10 battles), print the battles, then stop;\n"
       "exits with status 2 when no recharge can be claimed");

  group_ = "The window";
  Text("--screenshot", o.screenshot, "FILE", "write the last frame to FILE (PNG); stops after --frames (default 120)",
       "--screenshot needs a PNG file name");
  // The result of this option is written by its check: it splits the text at the first 'x' and
  // stores both halves in `o`, while sizeText_ only gives CLI11 something to bind. "1280x720"
  // gives 1280 and 720; in "1280x720x2" the second half is "720x2", which ParseNumber refuses. A
  // refused size may leave the width already changed, which is one reason not to use the options
  // after an error.
  Text("--size", sizeText_, "WxH", "window size in points, for example 1920x1080 (default: as last left)",
       "--size needs WIDTHxHEIGHT, at least 640x360, for example 1280x720", [&o](const std::string& v) {
         const size_t x = v.find('x');
         return x != std::string::npos && ParseNumber(v.substr(0, x), o.windowWidth) &&
                ParseNumber(v.substr(x + 1), o.windowHeight) && o.windowWidth >= 640 && o.windowHeight >= 360 &&
                o.windowWidth <= 16384 && o.windowHeight <= 16384;
       });
  Flag("--fullscreen", o.fullScreen, "open full screen (F11 switches at any time)");
  Flag("--gles", o.gles, "draw through OpenGL ES 3.0 instead of OpenGL 3.3 core");

  group_ = "Load runs (tanks-load starts these)";
  Text("--load-stats", o.loadStats, "FILE",
       "write this process's traffic, CPU and memory figures to FILE\n"
       "as one JSON line when it stops (tanks-load reads them)",
       "--load-stats needs a file name");
  Number("--load-warmup", o.loadWarmup, 0.0, kForever, "S", "game seconds before those figures start counting (default 5)",
         "--load-warmup needs a number of seconds, 0 or more");
  Number("--load-settle", o.loadSettle, 0.0, kForever, "S",
         "seconds of counting after which memory growth is measured (default 60)",
         "--load-settle needs a number of seconds, 0 or more");
}

}  // namespace

std::string VersionText() { return std::string("tanks ") + TANKS_VERSION; }

// The table needs an Options to bind to even when nothing is parsed; this one only has to live
// until the text has been returned by value.
std::string UsageText() {
  Options unused;
  return OptionTable(&unused).Usage();
}

// A negative number means no tank was asked for and passes; testing it first also keeps the cast
// to size_t meaningful. With light, medium and heavy, tank 5 gives "--tank 5 is not a shipped
// tank: choose 0 to 2 (0 light, 1 medium, 2 heavy)".
std::optional<std::string> CheckTankChoice(int tank, const std::vector<std::string>& tankNames) {
  if (tank < 0 || static_cast<size_t>(tank) < tankNames.size()) return std::nullopt;
  std::string text = "--tank " + std::to_string(tank) + " is not a shipped tank: choose ";
  // Must come before the range is written: size() - 1 on an empty list would wrap around to a huge
  // number.
  if (tankNames.empty()) return text + "none, this content has no tanks";
  text += "0 to " + std::to_string(tankNames.size() - 1) + " (";
  for (size_t i = 0; i < tankNames.size(); ++i) text += (i ? ", " : "") + std::to_string(i) + " " + tankNames[i];
  return text + ")";
}

// The rules run from top to bottom and the first one broken is returned, so their order decides
// which message a user with several mistakes sees. `out` is filled as parsing goes and is not
// rolled back on an error, so use it only when nothing is returned.
std::optional<std::string> ParseOptions(const std::vector<std::string>& args, Options& out) {
  if (auto error = OptionTable(&out).Parse(args)) return error;
  // Set before the rules below, so that `--play offline --bots 4` counts as a menu match and
  // passes the --bots rule.
  if (!out.play.empty()) out.menuPlay = true;  // --play is the menu's Play with a network mode
  // Options that only make sense together, or not at all together.
  if ((out.host ? 1 : 0) + (out.server ? 1 : 0) + (out.connect.empty() ? 0 : 1) + (out.quickPlay ? 1 : 0) > 1)
    return "choose one of --quick-play, --host, --server and --connect";
  // --offline is not part of the count above because it may be combined with --quick-play.
  if (out.offline && (out.host || out.server || !out.connect.empty()))
    return "--offline plays on this device alone: not with --host, --server or --connect";
  const bool hosts = out.host || out.server;
  // 0 bots is a real request, hence >= 0. A hosted match accepts --bots but not --max-score, which
  // is why the next rule leaves `hosts` out.
  if (!out.offline && !out.quickPlay && !out.menuPlay && !hosts && out.bots >= 0)
    return "--bots sets up an offline or hosted match: add --offline, --quick-play, --menu-play, --host or --server";
  if (!out.offline && !out.quickPlay && !out.menuPlay && out.maxScore > 0)
    return "--max-score sets up an offline match: add --offline, --quick-play or --menu-play";
  if (out.untilFirstDeath && !out.offline) return "--until-first-death measures an offline match: add --offline";
  if (!out.screenshot.empty() && out.headless) return "--screenshot needs the window: drop --headless";
  // Only the unset value -1 becomes 120. An explicit 0 stays and is refused by the next rule,
  // since there would be no last frame to write.
  if (!out.screenshot.empty() && out.frames < 0) out.frames = 120;
  if (!out.screenshot.empty() && out.frames == 0) return "--screenshot needs at least one frame (--frames 1 or more)";
  if ((out.maxPlayers > 0 || out.maxPerAddress > 0) && !out.host && !out.server)
    return "--max-players and --max-per-address set up a hosted match: add --host or --server";
  // Tested with >= 0, as port 0 asks for a free port and so counts as given.
  if (out.webSocketPort >= 0 && !out.host && !out.server)
    return "--listen-websocket accepts players of a hosted match: add --host or --server";
  if (!out.play.empty() && (out.host || out.server || !out.connect.empty() || out.offline || out.quickPlay))
    return "--play starts its match as the menu does: not with --host, --server, --connect, --offline or --quick-play";
  // A key on the command line wins over the variable. This has to come before the rule that
  // --fleet needs a key, or a key given only through the environment would be reported as absent.
  // getenv returns null for an unset variable.
  if (out.fleetKey.empty()) {
    if (const char* key = std::getenv("TANKS_FLEET_KEY")) out.fleetKey = key;
  }
  if (!out.fleet.empty() && !out.server) return "--fleet lists a dedicated server: add --server";
  if (out.listedWebSocketPort > 0 && (out.fleet.empty() || out.webSocketPort < 0))
    return "--listed-websocket-port is the port the fleet lists for pages: add --fleet and --listen-websocket";
  if (!out.fleet.empty() && out.fleetKey.empty())
    return "--fleet needs the fleet's key: --fleet-key KEY or the variable TANKS_FLEET_KEY";
  // A setting of a match that this run never starts would be silently ignored.
  const bool startsMatch = out.host || out.server || !out.connect.empty() || out.quickPlay || out.offline ||
                           !out.play.empty();
  // --menu-play alone does not count as starting a match here, because it plays the stored modes:
  // `--menu-play --mode CTF` is refused, `--play lan --mode CTF` is accepted.
  if (!startsMatch && (out.tank >= 0 || !out.name.empty() || !out.mode.empty() || !out.map.empty()))
    return "--tank, --name, --mode and --map set up the match this run starts: add --quick-play, --host, "
           "--server, --connect, --offline or --play";
  if (!out.play.empty() && !out.map.empty())
    return "--play plays a battlefield of --mode's game mode, as the menu's Play does: --map is not used";
  if (!out.connect.empty() && (!out.mode.empty() || !out.map.empty()))
    return "--mode and --map choose the battlefield of a hosted match; a joining client plays the host's";
  // "CTF_Fort" with mode TDM is refused because the name does not begin with "TDM". A map given
  // without a mode is not checked here.
  if (!out.mode.empty() && !out.map.empty() && out.map.rfind(out.mode, 0) != 0)
    return "--map " + out.map + " is not a " + out.mode + " battlefield (its name starts with the mode)";
  return std::nullopt;
}

}  // namespace tanks
