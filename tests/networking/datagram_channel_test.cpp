// Reliable messages inside unreliable datagrams: whatever the link loses, repeats or
// reorders (either way), each reliable message is delivered once and in order; an old
// acknowledgement settles nothing new; a lost datagram's items go again in the next one; and
// with nothing lost every item goes out once, in one datagram a tick.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "platform/networking/datagram_channel.h"

namespace platform {
namespace {

constexpr double kTick = 0.05;

// A message of type 7 numbered `n` (4 bytes of it), `pad` bytes longer.
std::vector<uint8_t> Numbered(uint32_t n, size_t pad = 0) {
  std::vector<uint8_t> m{7, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                         static_cast<uint8_t>(n >> 24)};
  m.resize(m.size() + pad, 0xAB);
  return m;
}

uint32_t NumberOf(std::span<const uint8_t> m) {
  return m.size() < 5 ? 0xFFFFFFFFu : m[1] | m[2] << 8 | m[3] << 16 | static_cast<uint32_t>(m[4]) << 24;
}

// One direction of the link: what it does to datagram number n (counted from 0).
struct Faults {
  double loss = 0.0;       // chance a datagram is lost
  double repeat = 0.0;     // chance it arrives twice (the copy a tick later)
  double late = 0.0;       // chance it arrives two ticks late, behind later ones
  int burstEvery = 0;      // every this many datagrams, `burst` in a row are lost
  int burst = 0;
};

struct Wire {
  Faults faults;
  std::mt19937 random{7};
  int sent = 0;
  std::deque<std::pair<int, std::vector<uint8_t>>> inFlight;  // (arrival tick, bytes)

  void Send(int tick, std::span<const uint8_t> bytes) {
    const int n = sent++;
    std::uniform_real_distribution<double> u(0.0, 1.0);
    if (faults.burstEvery > 0 && n % faults.burstEvery < faults.burst) return;
    if (u(random) < faults.loss) return;
    const int at = tick + 1 + (u(random) < faults.late ? 2 : 0);
    inFlight.push_back({at, {bytes.begin(), bytes.end()}});
    if (u(random) < faults.repeat) inFlight.push_back({at + 1, {bytes.begin(), bytes.end()}});
  }
  template <class Receive>
  void Arrive(int tick, Receive receive) {
    for (size_t i = 0; i < inFlight.size();) {
      if (inFlight[i].first <= tick) {
        auto bytes = std::move(inFlight[i].second);
        inFlight.erase(inFlight.begin() + static_cast<std::ptrdiff_t>(i));
        receive(bytes);
      } else {
        ++i;
      }
    }
  }
};

// A host sending `perTick` reliable messages a tick (and a pose) and a client that answers
// every tick with a datagram of its own (its pose), as in play.
struct Link {
  DatagramChannel host, client;
  Wire down, up;
  std::vector<uint32_t> delivered;     // reliable messages at the client, in arrival order
  std::vector<uint32_t> unreliable;    // the ticks whose pose reached the client
  uint32_t queued = 0;
  int datagramsDown = 0;
  bool malformed = false;

  Link() {
    host.SetTickSeconds(kTick);
    client.SetTickSeconds(kTick);
  }

  void Tick(int tick, int perTick, size_t pad = 0) {
    const double now = tick * kTick;
    for (int i = 0; i < perTick; ++i) ASSERT_TRUE(host.QueueReliable(Numbered(queued++, pad)));
    const std::vector<uint8_t> pose{2, 11, static_cast<uint8_t>(tick)};  // one frame: length 2 << 1, a type-11 message
    datagramsDown += host.Flush(now, pose, [&](std::span<const uint8_t> d) { down.Send(tick, d); });
    down.Arrive(tick, [&](std::span<const uint8_t> d) {
      const auto result = client.Receive(d, now, [&](std::span<const uint8_t> m, bool reliable) {
        if (reliable) {
          delivered.push_back(NumberOf(m));
        } else {
          unreliable.push_back(m[2]);
        }
        return true;
      });
      malformed |= result != DatagramChannel::ReceiveResult::Ok;
    });
    const std::vector<uint8_t> clientPose{2, 11, 0};
    client.Flush(now, clientPose, [&](std::span<const uint8_t> d) { up.Send(tick, d); }, /*force=*/true);
    up.Arrive(tick, [&](std::span<const uint8_t> d) {
      malformed |= host.Receive(d, now, [](std::span<const uint8_t>, bool) { return true; }) !=
                   DatagramChannel::ReceiveResult::Ok;
    });
  }
};

TEST(DatagramChannel, EachReliableMessageArrivesOnceInOrderWhateverTheLinkDoes) {
  struct Case {
    const char* name;
    Faults down, up;
  };
  const Case cases[] = {
      {"nothing lost", {}, {}},
      {"5 % lost each way", {0.05}, {0.05}},
      {"20 % lost each way", {0.2}, {0.2}},
      {"acknowledgements lost, half of them", {}, {0.5}},
      {"bursts of 6 lost downstream", {0, 0, 0, 10, 6}, {}},
      {"every acknowledgement lost for 12 ticks in 20", {}, {0, 0, 0, 20, 12}},
      {"repeated datagrams", {0, 0.3}, {0, 0.3}},
      {"reordered datagrams", {0, 0, 0.3}, {0, 0, 0.3}},
      {"lost, repeated and reordered", {0.1, 0.2, 0.2}, {0.1, 0.2, 0.2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link link;
    link.down.faults = c.down;
    link.up.faults = c.up;
    int tick = 0;
    for (; tick < 200; ++tick) link.Tick(tick, 3);
    link.down.faults = {};
    link.up.faults = {};
    for (int end = tick + 40; tick < end; ++tick) link.Tick(tick, 0);
    EXPECT_FALSE(link.malformed);
    ASSERT_EQ(link.delivered.size(), link.queued);
    for (uint32_t i = 0; i < link.queued; ++i) ASSERT_EQ(link.delivered[i], i) << "out of order or repeated";
    EXPECT_EQ(link.host.pending(), 0u) << "items never settled";
    // Poses come only from datagrams newer than all before them: never twice, never backwards.
    for (size_t i = 1; i < link.unreliable.size(); ++i) {
      ASSERT_TRUE(DatagramSeqAfter(static_cast<uint8_t>(link.unreliable[i]), static_cast<uint8_t>(link.unreliable[i - 1])));
    }
  }
}

TEST(DatagramChannel, WithNothingLostEachItemGoesOnceInTheTicksOneDatagram) {
  Link link;
  for (int tick = 0; tick < 102; ++tick) link.Tick(tick, tick < 100 ? 4 : 0);  // the last two let it arrive
  EXPECT_EQ(link.datagramsDown, 102);
  EXPECT_EQ(link.host.itemsResent(), 0u);
  EXPECT_EQ(link.delivered.size(), 400u);
  EXPECT_EQ(link.unreliable.size(), 101u);
}

// The items of a lost datagram are known lost from the next acknowledgement, and go again in
// the datagram of the tick after it, long before any timeout; those still on their way do not.
TEST(DatagramChannel, ALostDatagramsItemsGoAgainAtTheNextTick) {
  DatagramChannel host, client;
  std::vector<std::vector<uint8_t>> wire;
  auto send = [&](std::span<const uint8_t> d) { wire.emplace_back(d.begin(), d.end()); };
  std::vector<uint32_t> got;
  auto deliver = [&](std::span<const uint8_t> m, bool reliable) {
    if (reliable) got.push_back(NumberOf(m));
    return true;
  };
  auto down = [&](uint32_t n, double now) {
    wire.clear();
    if (n > 0) {
      EXPECT_TRUE(host.QueueReliable(Numbered(n)));
    }
    host.Flush(now, {}, send);
    EXPECT_EQ(wire.size(), 1u);
    return wire.empty() ? std::vector<uint8_t>() : wire[0];
  };
  auto toHost = [&](double now) {
    wire.clear();
    client.Flush(now, {}, send, true);
    for (auto& d : wire) host.Receive(d, now, deliver);
  };
  down(1, 0.00);  // lost
  const auto second = down(2, 0.05);
  client.Receive(second, 0.05, deliver);
  EXPECT_TRUE(got.empty()) << "message 2 was delivered before message 1";
  const auto third = down(3, 0.10);  // on its way while the acknowledgement comes back
  toHost(0.11);  // acknowledges the second datagram, not the first
  EXPECT_TRUE(host.HasDue(0.15)) << "the lost item was not due again at once";
  const auto resent = down(0, 0.15);
  client.Receive(third, 0.15, deliver);
  client.Receive(resent, 0.16, deliver);
  EXPECT_EQ(got, (std::vector<uint32_t>{1, 2, 3}));
  toHost(0.17);
  EXPECT_EQ(host.pending(), 0u);
  EXPECT_EQ(host.itemsResent(), 1u) << "only the lost item goes again, not the one on its way";
}

// A loss costs the lost items once more, and nothing else: a datagram holds several runs of
// items when others between them are still on their way.
TEST(DatagramChannel, ALossCostsOnlyTheLostItems) {
  Link link;
  link.down.faults = {0, 0, 0, 3, 1};  // every third datagram lost
  int tick = 0;
  for (; tick < 60; ++tick) link.Tick(tick, 2);
  link.down.faults = {};
  for (int end = tick + 20; tick < end; ++tick) link.Tick(tick, 0);
  ASSERT_EQ(link.delivered.size(), link.queued);
  for (uint32_t i = 0; i < link.queued; ++i) ASSERT_EQ(link.delivered[i], i);
  // A third of the 120 items is lost, each resent once (a few twice, when the copy lands in
  // a lost datagram too); nothing else goes twice.
  EXPECT_GE(link.host.itemsResent(), 40u);
  EXPECT_LE(link.host.itemsResent(), 50u);
}

// An acknowledgement that arrives late, after a newer one, settles nothing: after 256
// datagrams its number names another datagram, whose items it must not settle.
TEST(DatagramChannel, AnOldAcknowledgementSettlesNothing) {
  DatagramChannel host;
  std::vector<uint8_t> lastDown;
  auto keep = [&](std::span<const uint8_t> d) { lastDown.assign(d.begin(), d.end()); };
  auto none = [](std::span<const uint8_t>, bool) { return true; };
  for (int i = 0; i < 256; ++i) host.Flush(i * kTick, {}, keep, true);
  ASSERT_TRUE(host.QueueReliable(Numbered(9)));
  host.Flush(256 * kTick, {}, keep);  // datagram number 0 again, holding an item
  ASSERT_EQ(lastDown[0], 0);
  // The client's datagram 1 acknowledges the host's 255; then its datagram 0, late, the
  // host's first datagram 0 (the one of 256 datagrams ago).
  const std::vector<uint8_t> newer{1, 1, 255, 0}, older{0, 1, 0, 0};
  EXPECT_EQ(host.Receive(newer, 256 * kTick, none), DatagramChannel::ReceiveResult::Ok);
  EXPECT_EQ(host.Receive(older, 256 * kTick, none), DatagramChannel::ReceiveResult::Ok);
  EXPECT_EQ(host.pending(), 1u) << "an old acknowledgement settled an item the client never got";
  // And a datagram heard twice delivers its reliable messages once.
  DatagramChannel client;
  int delivered = 0;
  auto count = [&](std::span<const uint8_t>, bool reliable) {
    delivered += reliable ? 1 : 0;
    return true;
  };
  client.Receive(lastDown, 0.0, count);
  client.Receive(lastDown, 0.0, count);
  EXPECT_EQ(delivered, 1);
  // The client's next datagram, acknowledging the new datagram 0, does settle it.
  const std::vector<uint8_t> next{2, 1, 0, 1};
  host.Receive(next, 256 * kTick, none);
  EXPECT_EQ(host.pending(), 0u);
}

// A message longer than a datagram travels as pieces over several datagrams and arrives
// whole, in its place among the others, also when a piece is lost.
TEST(DatagramChannel, ALongMessageArrivesWholeInItsPlace) {
  Link link;
  link.down.faults = {0.25};
  int tick = 0;
  for (; tick < 60; ++tick) link.Tick(tick, 1, tick % 10 == 0 ? 5000 : 0);
  link.down.faults = {};
  for (int end = tick + 40; tick < end; ++tick) link.Tick(tick, 0);
  EXPECT_FALSE(link.malformed);
  ASSERT_EQ(link.delivered.size(), link.queued);
  for (uint32_t i = 0; i < link.queued; ++i) EXPECT_EQ(link.delivered[i], i);
}

TEST(DatagramChannel, MalformedDatagramsAreRefused) {
  auto none = [](std::span<const uint8_t>, bool) { return true; };
  using R = DatagramChannel::ReceiveResult;
  // 127 one-byte messages numbered from 127: the second is past the window of 128.
  std::vector<uint8_t> pastWindow{0, 127 << 1, 127};
  for (int i = 0; i < 127; ++i) pastWindow.insert(pastWindow.end(), {2, 7});
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    R result;
  } cases[] = {
      {"cut short in the header", {0}, R::Malformed},
      {"cut short in the acknowledgement", {0, 1, 5}, R::Malformed},
      {"an item count with no items", {0, 2 << 1, 0}, R::Malformed},
      {"a frame longer than the datagram", {0, 1 << 1, 0, 40, 7}, R::Malformed},
      {"a same-type frame with no type before", {0, 1 << 1, 0, 3, 7}, R::Malformed},
      {"a fragment without its last flag", {0, 1 << 1, 0, 2, 0}, R::Malformed},
      {"an item past the window", pastWindow, R::OutOfWindow},
      {"a header and unreliable frames only", {0, 0, 2, 11, 1}, R::Ok},
  };
  for (const auto& c : cases) {
    DatagramChannel fresh;
    EXPECT_EQ(fresh.Receive(c.bytes, 0.0, none), c.result) << c.name;
  }
}

}  // namespace
}  // namespace platform
