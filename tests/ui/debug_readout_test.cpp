// DebugReadout: F3 shows and hides it; it reports the frames of the last half second, and the
// round trip and socket traffic only while a socket is in use.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/engine.h"
#include "platform/input.h"
#include "platform/networking.h"
#include "platform/ui.h"
#include "ui/debug_readout.h"

namespace tanks {
namespace {

using namespace platform;

constexpr double kFrame = 1.0 / 64.0;  // exact in binary: 32 frames make a refresh window

void PressF3(World& world) {
  Input& in = Input::Of(world);
  in.BeginFrame();
  in.SetKey(Key::F3, true);
  world.RunFrame(kFrame);
  in.BeginFrame();
  in.SetKey(Key::F3, false);
}

std::shared_ptr<const Content> ArenaContent() {
  static const std::shared_ptr<const Content> content = [] {
    auto c = std::make_shared<Content>();
    EXPECT_TRUE(c->AddSceneJson("Arena", R"({"objects": [{"name": "Floor"}]})"));
    return std::shared_ptr<const Content>(std::move(c));
  }();
  return content;
}

TEST(DebugReadout, F3TogglesItAndItReportsTheFramesOfEachHalfSecond) {
  World world;
  DebugReadout& readout = DebugReadout::Install(world);
  EXPECT_EQ(&DebugReadout::Install(world), &readout) << "one per World";
  const Object& panel = *readout.line(0).object().parent();
  world.RunFrame(kFrame);
  EXPECT_FALSE(readout.shown());
  EXPECT_FALSE(panel.activeInHierarchy()) << "hidden at first";

  PressF3(world);
  EXPECT_TRUE(readout.shown());
  EXPECT_TRUE(panel.activeInHierarchy());
  EXPECT_TRUE(readout.line(0).object().activeInHierarchy());
  EXPECT_FALSE(readout.line(1).object().activeInHierarchy()) << "no network lines offline";
  EXPECT_FALSE(readout.line(2).object().activeInHierarchy());

  // Two frames ran in the first window: 30 more close it. The next one has 31 frames of 1/64 s
  // and closes on a slow frame of 1/5 s.
  for (int i = 0; i < 30; ++i) world.RunFrame(kFrame);
  for (int i = 0; i < 31; ++i) world.RunFrame(kFrame);
  world.RunFrame(0.2);
  const double seconds = 31 / 64.0 + 0.2;
  char expected[64];
  std::snprintf(expected, sizeof expected, "%.0f fps  %.1f ms (max 200.0)", 32 / seconds,
                1000.0 * seconds / 32);
  EXPECT_EQ(readout.line(0).text, expected);

  PressF3(world);
  EXPECT_FALSE(readout.shown());
  EXPECT_FALSE(panel.activeInHierarchy());
}

TEST(DebugReadout, OverASocketItShowsTheRoundTripAndTheTraffic) {
  World host(ArenaContent()), client(ArenaContent());
  ASSERT_TRUE(host.LoadScene("Arena"));
  NetServerConfig config;
  config.bindAddress = "127.0.0.1";
  ASSERT_TRUE(NetworkSystem::Of(host).StartServer(config, "Arena"));
  DebugReadout& hostReadout = DebugReadout::Install(host);
  DebugReadout& clientReadout = DebugReadout::Install(client);
  hostReadout.SetShown(true);
  EXPECT_EQ(hostReadout.line(1).text, "host: no clients");
  EXPECT_TRUE(hostReadout.line(2).object().activeInHierarchy());
  hostReadout.SetShown(false);

  const auto address = NetAddress::Parse("127.0.0.1", NetworkSystem::Of(host).serverPort());
  ASSERT_TRUE(address);
  ASSERT_TRUE(NetworkSystem::Of(client).StartClient(*address));
  for (int i = 0; i < 300 && NetworkSystem::Of(host).connections().empty(); ++i) {
    host.RunFrame(kFrame);
    client.RunFrame(kFrame);
  }
  ASSERT_TRUE(NetworkSystem::Of(client).clientConnected());

  // Shown inside the first window: the rates count everything since the connection began.
  clientReadout.SetShown(true);
  hostReadout.SetShown(true);
  EXPECT_TRUE(clientReadout.line(1).object().activeInHierarchy());
  EXPECT_TRUE(clientReadout.line(2).object().activeInHierarchy());
  unsigned ping = 9999;
  EXPECT_EQ(std::sscanf(clientReadout.line(1).text.c_str(), "ping %u ms", &ping), 1)
      << clientReadout.line(1).text;
  EXPECT_LT(ping, 9999u);
  EXPECT_EQ(hostReadout.line(1).text.rfind("host: 1 client, ping up to ", 0), 0u)
      << hostReadout.line(1).text;
  for (const DebugReadout* r : {&clientReadout, &hostReadout}) {
    float up = 0.f, down = 0.f;
    ASSERT_EQ(std::sscanf(r->line(2).text.c_str(), "up %f KB/s  down %f KB/s", &up, &down), 2)
        << r->line(2).text;
    EXPECT_GT(up, 0.f) << r->line(2).text << ": the handshake went out";
    EXPECT_GT(down, 0.f) << r->line(2).text << ": and its answer came in";
  }
}

}  // namespace
}  // namespace tanks
