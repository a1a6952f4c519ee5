/*
 * Turns the command line into an Options value, or into an error text at the first problem.
 * ParseOptions walks the arguments once, checking each value as it is stored, and then checks the
 * combinations, which depend on the whole line and not on the order of the options. The numeric
 * checks go through ParseNumber. Options left out keep their defaults, often -1 or an empty
 * string, and the combination checks read those as "not given". CheckTankChoice is separate
 * because it needs the list of tank names.
 */
#include "app/options.h"

#include <charconv>

namespace tanks {
namespace {

// Reads the whole text as one number. from_chars ignores the locale and takes neither leading
// spaces nor a plus sign, so " 5" and "+5" fail.
template <class T>
bool ParseNumber(const std::string& text, T& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  // Both tests are needed: "12x" parses as 12 without an error but stops at the x, so ptr is not
  // end. In that case out already holds 12, so callers must not use it after false. Text that is
  // too large for the type fails through ec.
  return ec == std::errc() && ptr == end;
}

}  // namespace

// The defaults named here are written out by hand and not read from Options. A changed default,
// such as the 60 frames per second or the 600 second limit, has to be changed here too, and so
// does a changed range in ParseOptions.
std::string UsageText() {
  return "Usage: tanks [options]\n"
         "  --headless          run without a window or audio device (servers, tests)\n"
         "  --frames N          stop after N frames (default: run until interrupted)\n"
         "  --scene N           start in the scene with build index N (default 0, the menu)\n"
         "  --fps N             frames per second of the loop (default 60)\n"
         "  --unpaced           run frames back to back on the simulated clock\n"
         "  --content DIR       content folder (default: found beside the program)\n"
         "  --host              host a match and play in it\n"
         "  --server            host a match without playing (dedicated server)\n"
         "  --port P            port to host on (0 picks a free one)\n"
         "  --max-players N     players a hosted match admits from other devices, 1 to 64 (default 16)\n"
         "  --max-per-address N of those, connections from one IPv4 address, 1 to 64 (default 8)\n"
         "  --connect A:P       join the host at IPv4 address A, port P\n"
         "  --tank N            tank model to play: 0 light, 1 medium, 2 heavy\n"
         "  --name NAME         player name shown above the tank\n"
         "  --autopilot         drive this device's tank with scripted sticks (soak tests)\n"
         "  --menu-play         press Play in the menu, play that match (the stored modes, --bots and\n"
         "                      --max-score apply) and stop once it is over and the menu is back\n"
         "  --play MODE         --menu-play with network mode online, lan or offline (and --mode's game mode)\n"
         "  --lan-broadcast A   address LAN matches are announced to and heard on (default 255.255.255.255)\n"
         "  --lan-port P        port of the LAN announcements (default 47777)\n"
         "  --lan-version N     version a LAN match announces and accepts (another build's is ignored)\n"
         "  --menu-window W     open the menu with its settings, tanks, recharge or daily window shown;\n"
         "                      signin signs the account out first (kept, as a logout) to show the\n"
         "                      sign-in buttons; logout shows the logout question\n"
         "  --recharge          print the battle recharge's countdown (or that it can be claimed), then stop\n"
         "  --recharge-claim    claim the battle recharge (10 battles), print the battles, then stop;\n"
         "                      exits with status 2 when no recharge can be claimed\n"
         "  --report S          every S seconds log this device's tank and, hosting, the score (0: never; 10)\n"
         "  --quick-play        play a match against bots on this device at once\n"
         "  --screenshot FILE   write the last frame to FILE (PNG); stops after --frames (default 120)\n"
         "  --size WxH          window size in points, for example 1920x1080 (default: as last left)\n"
         "  --fullscreen        open full screen (F11 switches at any time)\n"
         "  --gles              draw through OpenGL ES 3.0 instead of OpenGL 3.3 core\n"
         "  --mode TDM|CTF      game mode of a hosted match (default TDM)\n"
         "  --map NAME          battlefield of a hosted match, e.g. CTF_Fort (default: any of the mode)\n"
         "  --seed N            seed of the game's random numbers (default: a fresh one)\n"
         "  --die-after S       demo, hosting: the local tank is hit by its own shell after S seconds\n"
         "  --win-after S       demo, hosting: the local tank's team wins the match after S seconds\n"
         "  --offline           host a match on this device against bots; headless, it plays to\n"
         "                      game over as fast as it can and prints the result as one JSON line\n"
         "  --bots N            bots of an offline match (default: the battlefield's number)\n"
         "  --max-score K       score that ends an offline match (default: the battlefield's)\n"
         "  --time-limit S      game seconds a headless offline match may last (default 600)\n"
         "  --bind ADDRESS      IPv4 address a host listens on (default: every interface)\n"
         "  --reconnect-window S  seconds a player whose link broke has to come back to its own\n"
         "                      tank; a client tries its host again as long (0: never; 30)\n"
         "  --load-stats FILE   write this process's traffic, CPU and memory figures to FILE\n"
         "                      as one JSON line when it stops (tanks-load reads them)\n"
         "  --load-warmup S     game seconds before those figures start counting (default 5)\n"
         "  --load-settle S     seconds of counting after which memory growth is measured (default 60)\n"
         "  --help              show this text\n";
}

// Returns nothing when the choice is valid. With the names Light, Medium and Heavy, tank 3 gives
// "--tank 3 is not a shipped tank: choose 0 to 2 (0 Light, 1 Medium, 2 Heavy)".
std::optional<std::string> CheckTankChoice(int tank, const std::vector<std::string>& tankNames) {
  // A negative number means no tank was chosen and passes. It is tested before the cast, since -1
  // as size_t would be a huge index and would be refused.
  if (tank < 0 || static_cast<size_t>(tank) < tankNames.size()) return std::nullopt;
  std::string text = "--tank " + std::to_string(tank) + " is not a shipped tank: choose ";
  // Must return before the range is built: size() - 1 on an empty list would wrap around to the
  // largest size_t.
  if (tankNames.empty()) return text + "none, this content has no tanks";
  text += "0 to " + std::to_string(tankNames.size() - 1) + " (";
  for (size_t i = 0; i < tankNames.size(); ++i) text += (i ? ", " : "") + std::to_string(i) + " " + tankNames[i];
  return text + ")";
}

// `args` must not contain the program name, as its first entry is already read as an option. A
// repeated option overwrites the earlier value. After an error `out` may be partly filled, because
// values are stored before their range is checked, so it should be used only when nothing is
// returned.
std::optional<std::string> ParseOptions(const std::vector<std::string>& args, Options& out) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the following argument and moves `i` past it, so the loop doesn't read it as an
    // option. It is taken whatever it looks like: in `--frames -5` the -5 gets through here and is
    // refused by the range check. At the end of the line it returns false and leaves `i` alone.
    // `a` still refers to the option's own text afterwards.
    auto value = [&](std::string& v) -> bool {
      if (i + 1 >= args.size()) return false;
      v = args[++i];
      return true;
    };
    std::string v;
    if (a == "--headless") {
      out.headless = true;
    } else if (a == "--help" || a == "-h") {
      out.help = true;
    } else if (a == "--unpaced") {
      out.unpaced = true;
    } else if (a == "--frames") {
      // The order matters here and in the branches like it: fetch, then parse, then check the
      // range, each only if the step before worked. The default -1, run until interrupted, can't
      // be typed; leaving the option out is how to get it.
      if (!value(v) || !ParseNumber(v, out.frames) || out.frames < 0)
        return "--frames needs a whole number of frames, 0 or more";
    } else if (a == "--scene") {
      if (!value(v) || !ParseNumber(v, out.scene) || out.scene < 0)
        return "--scene needs a scene build index, 0 or more";
    } else if (a == "--fps") {
      // The range is written as a negated "inside" test because from_chars also accepts "nan".
      // Comparisons with NaN are false, so `frameRate < 1.0 || frameRate > 1000.0` would let it
      // through. The lower bound also keeps 1 / frameRate, the step of the offline runner, finite.
      if (!value(v) || !ParseNumber(v, out.frameRate) || !(out.frameRate >= 1.0 && out.frameRate <= 1000.0))
        return "--fps needs a number from 1 to 1000";
    } else if (a == "--content") {
      if (!value(v) || v.empty()) return "--content needs a folder";
      out.contentFolder = v;
    } else if (a == "--autopilot") {
      out.autopilot = true;
    } else if (a == "--menu-play") {
      out.menuPlay = true;
    } else if (a == "--recharge") {
      out.recharge = true;
    } else if (a == "--recharge-claim") {
      out.rechargeClaim = true;
    } else if (a == "--menu-window") {
      if (!value(v) || (v != "settings" && v != "tanks" && v != "recharge" && v != "daily" && v != "signin" &&
                        v != "logout"))
        return "--menu-window needs settings, tanks, recharge, daily, signin or logout";
      out.menuWindow = v;
    } else if (a == "--report") {
      if (!value(v) || !ParseNumber(v, out.reportSeconds) || out.reportSeconds < 0.0)
        return "--report needs a number of seconds, 0 or more";
    } else if (a == "--host") {
      out.host = true;
    } else if (a == "--server") {
      out.server = true;
    } else if (a == "--port") {
      // Port 0 is valid and asks for a free port, which is why "not given" is -1.
      if (!value(v) || !ParseNumber(v, out.port) || out.port < 0 || out.port > 65535)
        return "--port needs a port number from 0 to 65535";
    } else if (a == "--max-players") {
      if (!value(v) || !ParseNumber(v, out.maxPlayers) || out.maxPlayers < 1 || out.maxPlayers > 64)
        return "--max-players needs a number of players from 1 to 64";
    } else if (a == "--max-per-address") {
      if (!value(v) || !ParseNumber(v, out.maxPerAddress) || out.maxPerAddress < 1 || out.maxPerAddress > 64)
        return "--max-per-address needs a number of connections from 1 to 64";
    } else if (a == "--tank") {
      // Only a coarse bound; whether the tank exists is decided by CheckTankChoice against the
      // names.
      if (!value(v) || !ParseNumber(v, out.tank) || out.tank < 0 || out.tank > 32767)
        return "--tank needs a tank number, 0 or more";
    } else if (a == "--name") {
      // The limit counts bytes, so a name with multi-byte UTF-8 characters may hold fewer than 64
      // of them.
      if (!value(v) || v.empty() || v.size() > 64) return "--name needs a name of 1 to 64 bytes";
      out.name = v;
    } else if (a == "--quick-play") {
      out.quickPlay = true;
    } else if (a == "--screenshot") {
      if (!value(v) || v.empty()) return "--screenshot needs a PNG file name";
      out.screenshot = v;
    } else if (a == "--size") {
      // For "1920x1080" x is 4, so the two parts are "1920" and "1080". A missing value is turned
      // into npos and shares the error text below.
      const size_t x = value(v) ? v.find('x') : std::string::npos;
      // An empty part, as in "x720" or "1280x", fails in ParseNumber. The size limits come last
      // because they read the fields that the two parses have just filled.
      if (x == std::string::npos || !ParseNumber(v.substr(0, x), out.windowWidth) ||
          !ParseNumber(v.substr(x + 1), out.windowHeight) || out.windowWidth < 640 || out.windowHeight < 360 ||
          out.windowWidth > 16384 || out.windowHeight > 16384)
        return "--size needs WIDTHxHEIGHT, at least 640x360, for example 1280x720";
    } else if (a == "--fullscreen") {
      out.fullScreen = true;
    } else if (a == "--gles") {
      out.gles = true;
    } else if (a == "--mode") {
      if (!value(v) || (v != "TDM" && v != "CTF")) return "--mode needs TDM or CTF";
      out.mode = v;
    } else if (a == "--map") {
      // A slash is refused so that the value stays a plain scene name and not a path.
      if (!value(v) || v.empty() || v.find('/') != std::string::npos)
        return "--map needs a battlefield name, for example TDM_Desert";
      out.map = v;
    } else if (a == "--seed") {
      // The field is 64 bits wide so that it can hold both the full unsigned 32-bit range and -1
      // for "not given". The upper bound lets PlayOfflineMatch cast the seed to uint32_t without
      // changing it.
      if (!value(v) || !ParseNumber(v, out.seed) || out.seed < 0 || out.seed > 4294967295LL)
        return "--seed needs a whole number from 0 to 4294967295";
    } else if (a == "--die-after" || a == "--win-after") {
      // Both options share one check; the reference selects the field to fill, and the error text
      // names whichever option was typed.
      double& seconds = a == "--die-after" ? out.dieAfter : out.winAfter;
      if (!value(v) || !ParseNumber(v, seconds) || !(seconds >= 0.0))
        return a + " needs a number of seconds, 0 or more";
    } else if (a == "--offline") {
      out.offline = true;
    } else if (a == "--bots") {
      // Zero is a real choice, a match without added bots, and differs from -1, which keeps the
      // battlefield's own number.
      if (!value(v) || !ParseNumber(v, out.bots) || out.bots < 0 || out.bots > 32)
        return "--bots needs a number of bots from 0 to 32";
    } else if (a == "--max-score") {
      if (!value(v) || !ParseNumber(v, out.maxScore) || out.maxScore < 1 || out.maxScore > 100000)
        return "--max-score needs a score from 1 to 100000";
    } else if (a == "--time-limit") {
      // Zero is excluded as well as NaN, and the upper bound of one million seconds rules out
      // "inf", which from_chars accepts.
      if (!value(v) || !ParseNumber(v, out.timeLimit) || !(out.timeLimit > 0.0 && out.timeLimit <= 1e6))
        return "--time-limit needs a number of game seconds above 0";
    } else if (a == "--bind") {
      // Only digits and dots pass, so a host name such as localhost is refused.
      if (!value(v) || v.empty() || v.find_first_not_of("0123456789.") != std::string::npos)
        return "--bind needs an IPv4 address, for example 127.0.0.1";
      out.bind = v;
    } else if (a == "--reconnect-window") {
      if (!value(v) || !ParseNumber(v, out.reconnectWindow) || !(out.reconnectWindow >= 0.0 && out.reconnectWindow <= 3600.0))
        return "--reconnect-window needs a number of seconds from 0 to 3600";
    } else if (a == "--load-stats") {
      if (!value(v) || v.empty()) return "--load-stats needs a file name";
      out.loadStats = v;
    } else if (a == "--load-settle") {
      if (!value(v) || !ParseNumber(v, out.loadSettle) || out.loadSettle < 0.0)
        return "--load-settle needs a number of seconds, 0 or more";
    } else if (a == "--load-warmup") {
      if (!value(v) || !ParseNumber(v, out.loadWarmup) || out.loadWarmup < 0.0)
        return "--load-warmup needs a number of seconds, 0 or more";
    } else if (a == "--play") {
      if (!value(v) || (v != "online" && v != "lan" && v != "offline")) return "--play needs online, lan or offline";
      out.play = v;
      // `--play` implies `--menu-play`, so the later check on `--bots` and `--max-score` accepts
      // them with either option.
      out.menuPlay = true;
    } else if (a == "--lan-broadcast") {
      if (!value(v) || v.empty() || v.find_first_not_of("0123456789.") != std::string::npos)
        return "--lan-broadcast needs an IPv4 address, for example 127.255.255.255";
      out.lanBroadcast = v;
    } else if (a == "--lan-port") {
      if (!value(v) || !ParseNumber(v, out.lanPort) || out.lanPort < 1 || out.lanPort > 65535)
        return "--lan-port needs a port number from 1 to 65535";
    } else if (a == "--lan-version") {
      if (!value(v) || !ParseNumber(v, out.lanVersion) || out.lanVersion < 0)
        return "--lan-version needs a whole number, 0 or more";
    } else if (a == "--connect") {
      if (!value(v)) return "--connect needs ADDRESS:PORT";
      const size_t colon = v.rfind(':');
      // `p` serves only to check the port; `connect` keeps the whole text. Port 0 is refused here,
      // unlike for `--port`, because a client needs the actual port of its host.
      int p = -1;
      if (colon == std::string::npos || colon == 0 || !ParseNumber(v.substr(colon + 1), p) || p <= 0 ||
          p > 65535)
        return "--connect needs ADDRESS:PORT, for example 127.0.0.1:7777";
      out.connect = v;
    } else {
      return "unknown option '" + a + "' (see --help)";
    }
  }
  // Each chosen way into a match counts as 1, so `--host` with `--connect` gives 2 and is refused,
  // while 0 is fine. From here on the checks see the complete set of options.
  if ((out.host ? 1 : 0) + (out.server ? 1 : 0) + (out.connect.empty() ? 0 : 1) + (out.quickPlay ? 1 : 0) > 1)
    return "choose one of --quick-play, --host, --server and --connect";
  // `--quick-play` is left out of this list, so it may be combined with `--offline`.
  if (out.offline && (out.host || out.server || !out.connect.empty()))
    return "--offline plays on this device alone: not with --host, --server or --connect";
  // "Given" is tested differently for the two: bots may be 0, so it is compared with >= 0, while a
  // typed score is at least 1.
  if (!out.offline && !out.quickPlay && !out.menuPlay && (out.bots >= 0 || out.maxScore > 0))
    return "--bots and --max-score set up an offline match: add --offline, --quick-play or --menu-play";
  if (!out.screenshot.empty() && out.headless) return "--screenshot needs the window: drop --headless";
  // A screenshot run has to stop by itself, since the picture is its last frame. Without
  // `--frames` the count is still -1 and becomes 120; an explicit count is kept.
  if (!out.screenshot.empty() && out.frames < 0) out.frames = 120;
  if (!out.screenshot.empty() && out.frames == 0) return "--screenshot needs at least one frame (--frames 1 or more)";
  // Both fields are at least 1 when typed, so > 0 separates them from the default -1.
  if ((out.maxPlayers > 0 || out.maxPerAddress > 0) && !out.host && !out.server)
    return "--max-players and --max-per-address set up a hosted match: add --host or --server";
  if (!out.play.empty() && (out.host || out.server || !out.connect.empty() || out.offline || out.quickPlay))
    return "--play starts its match as the menu does: not with --host, --server, --connect, --offline or --quick-play";
  // A setting of a match that this run never starts would be silently ignored.
  const bool startsMatch = out.host || out.server || !out.connect.empty() || out.quickPlay || out.offline ||
                           !out.play.empty();
  // `--menu-play` alone doesn't count as starting a match here, so `--menu-play --mode CTF` is
  // refused while `--play offline --mode CTF` passes.
  if (!startsMatch && (out.tank >= 0 || !out.name.empty() || !out.mode.empty() || !out.map.empty()))
    return "--tank, --name, --mode and --map set up the match this run starts: add --quick-play, --host, "
           "--server, --connect, --offline or --play";
  if (!out.play.empty() && !out.map.empty())
    return "--play plays a battlefield of --mode's game mode, as the menu's Play does: --map is not used";
  if (!out.connect.empty() && (!out.mode.empty() || !out.map.empty()))
    return "--mode and --map choose the battlefield of a hosted match; a joining client plays the host's";
  // rfind with position 0 can match only at the start, which makes this a prefix test. "CTF_Fort"
  // with mode "CTF" gives 0 and passes; "TDM_Desert" gives npos and is refused. A map without a
  // mode isn't compared with anything.
  if (!out.mode.empty() && !out.map.empty() && out.map.rfind(out.mode, 0) != 0)
    return "--map " + out.map + " is not a " + out.mode + " battlefield (its name starts with the mode)";
  return std::nullopt;
}

}  // namespace tanks
