// LAN discovery over real UDP sockets: announcements go to 127.255.255.255, which loopback
// delivers to every listener bound to that address and port on this machine.
#include <gtest/gtest.h>

#include <enet/enet.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/networking.h"

namespace platform::testing {
namespace {

using Announcement = NetworkDiscovery::Announcement;

// A port of its own per test process, so tests running side by side do not hear each other,
// and below the ephemeral range (32768 and up), where any other program's socket may hold it.
int TestPort(int offset) { return 20000 + static_cast<int>(getpid() % 3000) * 4 + offset; }

// Arguments of one callback, copied so that a test can check them after the frames have run.
struct Heard {
  NetAddress from;
  std::string data;
};

// Keeps each received announcement in order of arrival. Nothing is ever removed, so tests can wait
// for the count to reach a number and compare it with an earlier one.
struct Recorder : NetworkDiscovery {
  static constexpr std::string_view kTypeName = "TestDiscoveryRecorder";
  template <class B>
  static void Describe(B&) {}
  std::vector<Heard> heard;
  void OnReceivedBroadcast(const NetAddress& from, const std::string& data) override { heard.push_back({from, data}); }
};

// The settings are in place before Initialize, which checks them. EXPECT_TRUE is used because
// gtest's ASSERT macros do not compile in a function that returns a value.
Recorder* MakeDiscovery(World& world, int port, int version) {
  auto* d = world.CreateObject("Discovery")->AddComponent<Recorder>();
  d->broadcastAddress = "127.255.255.255";
  d->broadcastPort = port;
  d->broadcastVersion = version;
  d->broadcastInterval = 0.1f;
  EXPECT_TRUE(d->Initialize());
  return d;
}

// Tests `done` before each frame, so a condition that already holds runs none. It gives up
// silently after 600 frames, so callers must check the outcome themselves.
void Frames(World& world, const std::function<bool()>& done) {
  for (int i = 0; i < 600 && !done(); ++i) {
    world.RunFrame(1.0 / 60.0);
    // The world's clock advances by 1/60 s whatever the real time; the sleep gives the sockets
    // real time to deliver.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(DiscoveryAnnouncement, DecodesOnlyWellFormedAnnouncements) {
  Announcement a{2222, 3, 7777, "HELLO"};
  const std::vector<uint8_t> good = NetworkDiscovery::Encode(a);
  const auto back = NetworkDiscovery::Decode(good);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->key, 2222u);
  EXPECT_EQ(back->version, 3u);
  EXPECT_EQ(back->gamePort, 7777);
  EXPECT_EQ(back->data, "HELLO");

  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  std::vector<uint8_t> badMagic = good;
  badMagic[0] ^= 0xFF;
  // In order: empty, last byte cut off, one byte too many, first byte inverted, and a properly
  // encoded announcement whose game port is 0.
  const std::vector<std::vector<uint8_t>> bad{
      {}, {good.begin(), good.end() - 1}, trailing, badMagic, NetworkDiscovery::Encode({2222, 3, 0, "x"})};
  for (size_t i = 0; i < bad.size(); ++i) EXPECT_FALSE(NetworkDiscovery::Decode(bad[i])) << "case " << i;
}

TEST(Discovery, ListenersOfTheSameBuildHearAHostAndOthersAreIgnored) {
  World world(std::make_shared<Content>());
  const int port = TestPort(0);
  Recorder* ann = MakeDiscovery(world, port, 1);
  Recorder* bob = MakeDiscovery(world, port, 1);
  Recorder* oldBuild = MakeDiscovery(world, port, 2);
  ASSERT_TRUE(ann->StartAsClient());
  ASSERT_TRUE(bob->StartAsClient());
  ASSERT_TRUE(oldBuild->StartAsClient());

  // Garbage on the port first: dropped, and the listeners keep listening.
  ENetSocket raw = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
  // Without this option the system refuses to send to a broadcast address.
  enet_socket_set_option(raw, ENET_SOCKOPT_BROADCAST, 1);
  ENetAddress to{};
  enet_address_set_host_ip(&to, "127.255.255.255");
  to.port = static_cast<enet_uint16>(port);
  char junk[] = "not an announcement";
  ENetBuffer buffer{junk, sizeof junk};
  ASSERT_GT(enet_socket_send(raw, &to, &buffer, 1), 0);
  enet_socket_destroy(raw);

  Recorder* host = MakeDiscovery(world, port, 1);
  host->broadcastData = "match";
  ASSERT_TRUE(host->StartAsServer(7788));
  // Only one junk datagram was sent, so a second ignored one on oldBuild must be an announcement.
  // Without that wait, an empty `heard` could just mean that nothing had arrived yet.
  Frames(world, [&] { return ann->heard.size() >= 2 && bob->heard.size() >= 2 && oldBuild->ignoredCount() >= 2; });
  ASSERT_GE(ann->heard.size(), 2u) << "announcements repeat at the interval";
  ASSERT_GE(bob->heard.size(), 1u) << "two listeners on one machine both hear the host";
  EXPECT_EQ(ann->heard[0].from.ToString(), "127.0.0.1:7788") << "the sender, with its game's port";
  EXPECT_EQ(ann->heard[0].data, "match");
  EXPECT_TRUE(oldBuild->heard.empty()) << "another version is ignored";
  EXPECT_GE(ann->ignoredCount(), 1u) << "the malformed datagram was dropped";

  // Stopped, it hears nothing more.
  ann->StopBroadcast();
  const size_t before = ann->heard.size();
  const size_t bobBefore = bob->heard.size();
  // Bob is the control: two more announcements at his end show that the host is still sending
  // while ann's count stays put.
  Frames(world, [&] { return bob->heard.size() > bobBefore + 1; });
  EXPECT_EQ(ann->heard.size(), before);
  EXPECT_FALSE(ann->running());
}

// Each bad value is replaced by a good one before the next is tried, and the last call shows that
// earlier refusals do not stop a later Initialize from succeeding.
TEST(Discovery, RefusesSettingsThatCannotWork) {
  World world(std::make_shared<Content>());
  auto* d = world.CreateObject("Discovery")->AddComponent<Recorder>();
  d->broadcastAddress = "lan.example";
  EXPECT_FALSE(d->Initialize());
  d->broadcastAddress = "127.255.255.255";
  // Ports have 16 bits; cut down to that size, 70000 would silently become 4464.
  d->broadcastPort = 70000;
  EXPECT_FALSE(d->Initialize());
  d->broadcastPort = TestPort(1);
  d->broadcastData.assign(300, 'x');
  EXPECT_FALSE(d->Initialize());
  d->broadcastData = "ok";
  EXPECT_TRUE(d->Initialize());
}

}  // namespace
}  // namespace platform::testing
