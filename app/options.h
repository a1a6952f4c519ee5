// Command-line options of the `tanks` program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tanks {

struct Options {
  bool headless = false;
  bool help = false;
  bool unpaced = false;     // run frames back to back instead of at the frame rate
  long frames = -1;         // stop after this many frames; -1 runs until interrupted
  int scene = 0;            // build index of the first scene
  double frameRate = 60.0;  // frames per second of the loop
  std::string contentFolder;
  bool host = false;        // host a match and play in it
  bool server = false;      // host a match without playing (dedicated server)
  int port = -1;            // port to host on; -1: the manager's setting
  int webSocketPort = -1;   // TCP port a host also accepts WebSocket connections on; -1: none
  int maxPlayers = -1;      // remote players a hosted match admits; -1: the manager's setting
  int maxPerAddress = -1;   // of those, connections from one IPv4 address; -1: the manager's (8)
  std::string bind;         // IPv4 literal to host on; empty: every interface
  std::string connect;      // "a.b.c.d:port" of a host to join
  int tank = -1;            // tank model to join with (index of the tank templates); -1: default
  std::string name;         // player name to join with; empty: default
  bool autopilot = false;   // drive this device's tank with scripted sticks
  bool menuPlay = false;    // press the menu's Play, play the match and stop back in the menu
  std::string play;         // --play: "online", "lan" or "offline": the network mode Play uses
  std::string lanBroadcast; // LAN announcements' address; empty: the scene's setting
  int lanPort = -1;         // LAN announcements' port; -1: the scene's setting
  int lanVersion = -1;      // LAN announcements' version; -1: the scene's setting
  std::string menuWindow;   // "settings", "tanks", "recharge", "daily", "signin" or "logout": the menu opens so
  bool recharge = false;       // print the battle recharge's state once it is known, then stop
  bool rechargeClaim = false;  // claim the battle recharge, print the battles, then stop
  double reportSeconds = 10.0;  // seconds between two match reports of a host; 0: none
  double reconnectWindow = 30.0;  // seconds a broken link has to come back to its tank; 0: none
  std::string fleet;        // --server: the tanks-server whose fleet this server joins; empty: none
  std::string fleetKey;     // the fleet's key (also TANKS_FLEET_KEY, which keeps it out of `ps`)
  int listedWebSocketPort = -1;  // the WebSocket port the fleet lists for pages (a TLS proxy's); -1: our own
  // --- the windowed program
  bool quickPlay = false;   // straight into a match on this device
  std::string screenshot;   // PNG file that the last frame is written to (needs --frames or its default)
  int windowWidth = 0;      // --size: exact window size in points; 0 keeps the remembered one
  int windowHeight = 0;
  bool fullScreen = false;  // open full screen (F11 toggles)
  bool gles = false;        // draw through OpenGL ES 3.0 instead of OpenGL 3.3 core
  std::string mode;         // game mode of a hosted match, "TDM" or "CTF"; empty: TDM
  std::string map;          // battlefield scene of a hosted match; empty: one of the mode's
  int64_t seed = -1;        // seed of the game's random numbers; -1: a fresh one each run
  double dieAfter = -1.0;   // scripted: the local tank dies after this many seconds (host only)
  double winAfter = -1.0;   // scripted: the local tank's team wins after this many seconds
  // --- the offline match played to its end (headless) or in the window
  bool offline = false;     // host a match on this device alone, with bots
  int bots = -1;            // bots of an offline match; -1: the battlefield's own number
  int maxScore = -1;        // score that ends an offline match; -1: the battlefield's
  double timeLimit = 600.0; // game seconds a headless offline match may last before it fails
  std::string botSkill;     // "easy", "normal" or "hard": bots of this run's matches; empty: the stored level
  bool untilFirstDeath = false;  // headless offline: stop at the local tank's first death and report its time
  bool version = false;     // print the game's version and stop
  std::string show;         // --show: "scores", "leave" or "lineup" a second into the match (pictures)
  // --- load runs (tanks-load starts the processes)
  std::string loadStats;    // file that this process's load figures are written to when it stops
  double loadWarmup = 5.0;  // game seconds before the load figures start counting
  double loadSettle = 60.0; // seconds of measuring after which memory growth is counted
};

// "tanks 1.0.0": what --version prints.
std::string VersionText();

// Parses argv; returns an error text for unknown or malformed options.
std::optional<std::string> ParseOptions(const std::vector<std::string>& args, Options& out);
std::string UsageText();

// The tank a joining player asks for must be one of the shipped tanks (`tankNames`, in tank
// number order): an error text naming the valid range, or nothing.
std::optional<std::string> CheckTankChoice(int tank, const std::vector<std::string>& tankNames);

}  // namespace tanks
