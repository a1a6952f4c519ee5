/*
 * Checks how the game's command line becomes an Options record and how mistakes are turned down.
 * ParseOptions fills the record it is given and returns an optional error text, so an empty result
 * means the line was accepted. The first two tests feed it whole command lines, first for the
 * values stored and then for the exact wording of refusals. The others cover the help text and
 * CheckTankChoice, which compares a tank number with a list of tank names that ParseOptions is not
 * given.
 */
#include <gtest/gtest.h>

#include "app/options.h"

namespace tanks {
namespace {

// Each command line gets its own Options, so a value left by an earlier parse cannot satisfy a
// later check. EXPECT_FALSE means that no error came back.
TEST(Options, ParsesAndRejects) {
  Options o;
  EXPECT_FALSE(ParseOptions({"--headless", "--frames", "12", "--scene", "1", "--fps", "30"}, o));
  EXPECT_TRUE(o.headless);
  EXPECT_EQ(o.frames, 12);
  EXPECT_EQ(o.scene, 1);
  EXPECT_DOUBLE_EQ(o.frameRate, 30.0);

  Options join;
  EXPECT_FALSE(ParseOptions({"--connect", "127.0.0.1:7777", "--tank", "2", "--name", "Ann", "--autopilot", "--report", "5"}, join));
  EXPECT_EQ(join.connect, "127.0.0.1:7777");
  EXPECT_EQ(join.tank, 2);
  EXPECT_EQ(join.name, "Ann");
  EXPECT_TRUE(join.autopilot);
  EXPECT_DOUBLE_EQ(join.reportSeconds, 5.0);

  // The scheme and the trailing slash must survive: the address is stored as typed, not cut down
  // to host and port.
  Options page;
  EXPECT_FALSE(ParseOptions({"--connect", "ws://127.0.0.1:7778/"}, page));
  EXPECT_EQ(page.connect, "ws://127.0.0.1:7778/");
  // The game port and the WebSocket port may carry the same number; the parser must not take that
  // for a clash.
  Options dedicated;
  EXPECT_FALSE(ParseOptions({"--server", "--port", "7777", "--listen-websocket", "7777"}, dedicated));
  EXPECT_EQ(dedicated.webSocketPort, 7777);

  // No --frames is given here, so the 120 below has to be filled in by the parser. The table of
  // refusals holds the counterpart: a screenshot with an explicit --frames 0 is an error.
  Options shot;
  EXPECT_FALSE(ParseOptions({"--screenshot", "a.png", "--quick-play", "--size", "1920x1080"}, shot));
  EXPECT_EQ(shot.screenshot, "a.png");
  EXPECT_EQ(shot.frames, 120);  // a screenshot run ends by itself
  EXPECT_EQ(shot.windowWidth, 1920);
  EXPECT_EQ(shot.windowHeight, 1080);
  EXPECT_TRUE(shot.quickPlay);
  // 4294967295 is the largest unsigned 32-bit value and must arrive unchanged, not wrapped to -1.
  // One more, 4294967296, is refused in the table below.
  Options ctf;
  EXPECT_FALSE(ParseOptions({"--host", "--mode", "CTF", "--map", "CTF_Fort", "--seed", "4294967295"}, ctf));
  EXPECT_EQ(ctf.mode, "CTF");
  EXPECT_EQ(ctf.map, "CTF_Fort");
  EXPECT_EQ(ctf.seed, 4294967295LL);
  Options server;
  EXPECT_FALSE(ParseOptions({"--headless", "--server", "--mode", "CTF", "--max-players", "12", "--max-per-address", "12"}, server));
  EXPECT_EQ(server.maxPlayers, 12);
  EXPECT_EQ(server.maxPerAddress, 12);
  // --bots needs a match that takes bots: it passes with --server here and with --offline below,
  // but is refused on its own, and 33 is refused with either.
  Options serverBots;
  EXPECT_FALSE(ParseOptions({"--headless", "--server", "--bots", "4"}, serverBots)) << "the operator's bots";
  EXPECT_EQ(serverBots.bots, 4);
  Options offline;
  EXPECT_FALSE(ParseOptions({"--headless", "--offline", "--bots", "6", "--max-score", "3", "--time-limit", "90"}, offline));
  EXPECT_TRUE(offline.offline);
  EXPECT_EQ(offline.bots, 6);
  EXPECT_EQ(offline.maxScore, 3);
  EXPECT_DOUBLE_EQ(offline.timeLimit, 90.0);
  // --until-first-death passes with --offline, while the table below refuses it alone and with
  // --host.
  Options idle;
  EXPECT_FALSE(ParseOptions({"--offline", "--until-first-death", "--bot-skill", "hard", "--tank", "1", "--name", "Ann"}, idle));
  EXPECT_TRUE(idle.untilFirstDeath);
  EXPECT_EQ(idle.botSkill, "hard");
  EXPECT_EQ(idle.tank, 1) << "an offline run plays the tank asked for";
  EXPECT_EQ(idle.name, "Ann");
  Options menuSkill;
  EXPECT_FALSE(ParseOptions({"--bot-skill", "normal"}, menuSkill)) << "the menu's offline matches use it too";
  Options version;
  EXPECT_FALSE(ParseOptions({"--version"}, version));
  EXPECT_TRUE(version.version);
  Options load;
  EXPECT_FALSE(ParseOptions({"--server", "--bind", "127.0.0.1", "--load-stats", "s.json", "--load-warmup", "2.5"}, load));
  EXPECT_EQ(load.bind, "127.0.0.1");
  EXPECT_EQ(load.loadStats, "s.json");
  EXPECT_DOUBLE_EQ(load.loadWarmup, 2.5);
  // --play lan can carry a --mode, whereas --play offline with a --map is refused below. menuPlay
  // must be set although --menu-play itself is not given.
  Options lan;
  EXPECT_FALSE(ParseOptions({"--headless", "--play", "lan", "--mode", "CTF", "--lan-broadcast", "127.255.255.255",
                             "--lan-port", "40000", "--lan-version", "3"}, lan));
  EXPECT_EQ(lan.play, "lan");
  EXPECT_TRUE(lan.menuPlay) << "--play is Play in the menu";
  EXPECT_EQ(lan.lanBroadcast, "127.255.255.255");
  EXPECT_EQ(lan.lanPort, 40000);
  EXPECT_EQ(lan.lanVersion, 3);

  // Each row is one complete command line, and any error at all satisfies it. Give a new row a
  // single mistake, or it may pass for a reason other than the one meant. Several rows sit just
  // past a limit, such as 33 bots, 65 players or port 0.
  const std::vector<std::vector<std::string>> bad = {
      {"--frames"}, {"--frames", "-3"}, {"--frames", "7x"}, {"--scene", "-1"},
      {"--fps", "0"}, {"--content"}, {"--wat"}, {"--connect", "7777"}, {"--connect", "a:99999"},
      {"--host", "--connect", "1.2.3.4:5"}, {"--tank", "-1"}, {"--name", ""}, {"--report", "-1"},
      {"--quick-play", "--host"}, {"--size", "1280"}, {"--size", "320x200"}, {"--size", "1280x"},
      {"--screenshot"}, {"--screenshot", "a.png", "--headless"}, {"--screenshot", "a.png", "--frames", "0"},
      {"--mode", "ctf"}, {"--mode"}, {"--map", ""}, {"--map", "../x"}, {"--mode", "TDM", "--map", "CTF_Fort"},
      {"--connect", "127.0.0.1:7777", "--mode", "CTF"}, {"--seed", "-2"}, {"--seed", "4294967296"},
      {"--offline", "--host"}, {"--offline", "--connect", "127.0.0.1:7777"}, {"--bots", "4"},
      {"--offline", "--bots", "33"}, {"--server", "--bots", "33"}, {"--server", "--max-score", "3"}, {"--offline", "--max-score", "0"}, {"--offline", "--time-limit", "0"},
      {"--server", "--max-players", "0"}, {"--server", "--max-players", "65"}, {"--max-players", "4"},
      {"--bind", "localhost"}, {"--bind"}, {"--load-stats"}, {"--load-warmup", "-1"},
      {"--play", "LAN"}, {"--play"}, {"--play", "lan", "--host"}, {"--play", "offline", "--offline"},
      {"--lan-port", "0"}, {"--lan-broadcast", "lan"}, {"--lan-version", "-1"},
      {"--bot-skill"}, {"--bot-skill", "Easy"}, {"--bot-skill", "expert"}, {"--until-first-death"},
      {"--host", "--until-first-death"},
      // match settings without a match to apply them to
      {"--tank", "1"}, {"--name", "Ann"}, {"--mode", "CTF"}, {"--map", "TDM_Desert"},
      {"--menu-play", "--tank", "2"}, {"--play", "offline", "--map", "TDM_Desert"}};
  for (const auto& args : bad) {
    Options x;
    // Only the first argument is printed on failure, which also means that a row must never be
    // empty.
    EXPECT_TRUE(ParseOptions(args, x).has_value()) << args[0];
  }
}

// A user sees one line per mistake, naming the option and what it needs, whether the value is
// missing, malformed or out of range.
TEST(Options, MistakesNameTheOptionAndWhatItNeeds) {
  struct Case {
    std::vector<std::string> args;
    // Compared as a whole, so rewording a message in the parser means changing it here too.
    std::string error;
  };
  // "--frames --headless" shows that a following option is not swallowed as the value. "nan" needs
  // its own row because it compares false with both limits, so a plain "below 1 or above 1000"
  // test would let it through. The 65-letter name is one byte over the limit.
  const std::vector<Case> cases = {
      {{"--frames"}, "--frames needs a whole number of frames, 0 or more"},
      {{"--frames", "7x"}, "--frames needs a whole number of frames, 0 or more"},
      {{"--frames", "--headless"}, "--frames needs a whole number of frames, 0 or more"},
      {{"--fps", "nan"}, "--fps needs a number from 1 to 1000"},
      {{"--fps", "1001"}, "--fps needs a number from 1 to 1000"},
      {{"--seed", "4294967296"}, "--seed needs a whole number from 0 to 4294967295"},
      {{"--name", std::string(65, 'a')}, "--name needs a name of 1 to 64 bytes"},
      {{"--mode"}, "--mode needs TDM or CTF"},
      {{"--win-after", "-1"}, "--win-after needs a number of seconds, 0 or more"},
      {{"--size", "1280x"}, "--size needs WIDTHxHEIGHT, at least 640x360, for example 1280x720"},
      {{"--connect", ":7777"}, "--connect needs ADDRESS:PORT or ws://ADDRESS:PORT, for example 127.0.0.1:7777"},
      {{"--connect", "ws://:7777"}, "--connect needs ADDRESS:PORT or ws://ADDRESS:PORT, for example 127.0.0.1:7777"},
      {{"--listen-websocket", "7777"}, "--listen-websocket accepts players of a hosted match: add --host or --server"},
      {{"--server", "--listen-websocket", "65536"}, "--listen-websocket needs a port number from 0 to 65535"},
      {{"--wat", "--headless"}, "unknown option '--wat' (see --help)"},
      {{"--headless", "stray"}, "unknown option 'stray' (see --help)"},
      {{"--host", "--server"}, "choose one of --quick-play, --host, --server and --connect"},
      {{"--server", "--fleet", "127.0.0.1:8780"}, "--fleet needs the tanks-server's address, for example http://127.0.0.1:8780"},
      {{"--host", "--fleet", "http://127.0.0.1:8780", "--fleet-key", "k"}, "--fleet lists a dedicated server: add --server"},
      {{"--server", "--fleet", "http://127.0.0.1:8780", "--fleet-key", "k", "--listed-websocket-port", "7443"},
       "--listed-websocket-port is the port the fleet lists for pages: add --fleet and --listen-websocket"},
      {{"--server", "--fleet", "http://127.0.0.1:8780"},
       "--fleet needs the fleet's key: --fleet-key KEY or the variable TANKS_FLEET_KEY"},
  };
  for (const Case& c : cases) {
    Options x;
    // An accepted line yields the text "accepted", which matches no expected message, so a missing
    // refusal fails readably instead of reading an empty optional.
    EXPECT_EQ(ParseOptions(c.args, x).value_or("accepted"), c.error) << c.args[0];
  }
  Options last;
  // Asking for help is not an error: the parse succeeds, and the short form -h sets the flag.
  EXPECT_FALSE(ParseOptions({"--frames", "1", "--frames", "2", "-h"}, last));
  EXPECT_EQ(last.frames, 2) << "the last of a repeated option counts";
  EXPECT_TRUE(last.help);
}

TEST(Options, UsageListsEveryOptionOnce) {
  const std::string usage = UsageText();
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test.
  EXPECT_EQ(usage.rfind("Usage: tanks [options]\n", 0), 0u);
  for (const char* name : {"--headless", "--frames N", "--connect A:P", "--max-per-address N", "--reconnect-window S",
                           "--menu-window W", "--size WxH", "--load-settle S", "--help"}) {
    const size_t at = usage.find(name);
    EXPECT_NE(at, std::string::npos) << name;
    // Starting at at + 1 skips the first match. The added space limits the search to the name
    // followed by a space, so a later mention such as "--size WxH," would not count as a second
    // entry.
    EXPECT_EQ(usage.find(std::string(name) + " ", at + 1), std::string::npos) << name;
  }
}

TEST(Options, TankChoiceMustBeAShippedTank) {
  const std::vector<std::string> shipped{"TankLight", "TankMedium", "TankHeavy"};
  struct Case {
    int tank;
    bool ok;
  };
  // With three tanks, 2 is the last valid number and 3 the first invalid one. -1 passes here
  // although ParseOptions refuses it when typed, so it cannot stand for a tank the user asked for.
  for (const Case c : {Case{-1, true}, Case{0, true}, Case{2, true}, Case{3, false}, Case{32767, false}}) {
    const auto error = CheckTankChoice(c.tank, shipped);
    EXPECT_EQ(!error, c.ok) << c.tank;
    if (error) {
      // The range and the list both follow from the names passed in: three names give "0 to 2",
      // each shown with its index.
      EXPECT_EQ(*error, "--tank " + std::to_string(c.tank) +
                            " is not a shipped tank: choose 0 to 2 (0 TankLight, 1 TankMedium, 2 TankHeavy)");
    }
  }
  // With an empty list even 0 is out of range and must give an error.
  EXPECT_TRUE(CheckTankChoice(0, {}).has_value()) << "content without tanks";
}

}  // namespace
}  // namespace tanks
