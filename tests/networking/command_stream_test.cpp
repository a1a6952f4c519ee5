// Numbered commands over a lossy link: each runs once, in order, whatever datagrams and
// acknowledgements are lost; with nothing lost each goes out once.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/networking/command_stream.h"

namespace platform {
namespace {

constexpr double kTick = 0.05;

struct Link {
  CommandSender sender;
  CommandReceiver receiver;
  std::vector<uint8_t> ran;  // the commands the host ran, by their one byte
  int copiesSent = 0;

  Link() { sender.SetTickSeconds(kTick); }

  // One upstream datagram at `now`; returns whether it carried anything.
  bool Send(double now, bool lost) {
    std::vector<std::pair<bool, uint8_t>> datagram;  // (marker, value)
    sender.WriteDue(
        now, [&](uint8_t seq) { datagram.push_back({true, seq}); },
        [&](std::span<const uint8_t> command) {
          datagram.push_back({false, command[0]});
          ++copiesSent;
        });
    if (lost) return !datagram.empty();
    for (const auto& [marker, value] : datagram) {
      if (marker) {
        receiver.Mark(value);
      } else if (receiver.Accept()) {
        ran.push_back(value);
      }
    }
    receiver.EndDatagram();
    return !datagram.empty();
  }

  // The host's next tick: its acknowledgement, unless lost.
  void Acknowledge(double now, bool lost) {
    if (!receiver.ackDue) return;
    receiver.ackDue = false;
    if (!lost) sender.Acknowledge(receiver.last, now);
  }
};

TEST(CommandStream, EachCommandRunsOnceInOrderWhateverIsLost) {
  // A datagram or acknowledgement n (counted from 1) is lost when n % every == 0, or, with
  // `allBut`, when it is not.
  struct Loss {
    int every = 0;  // 0: nothing lost
    bool allBut = false;
    bool operator()(int n) const { return every > 0 && ((n % every == 0) != allBut); }
  };
  struct Case {
    const char* what;
    Loss up, ack;
  };
  const Case cases[] = {
      {"a clean link", {}, {}},
      {"every third datagram lost", {3}, {}},
      {"every other acknowledgement lost", {}, {2}},
      {"both, often", {2}, {3}},
      {"all acknowledgements but every fourth lost", {3}, {4, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Link link;
    std::vector<uint8_t> queued;
    double now = 0.0;
    int ups = 0, acks = 0;
    for (int tick = 0; tick < 400; ++tick, now += kTick) {
      if (tick < 300 && tick % 2 == 0) {
        const uint8_t command[] = {static_cast<uint8_t>(tick / 2), 0xAB};
        EXPECT_TRUE(link.sender.Queue(command));
        queued.push_back(command[0]);
      }
      // The last ticks lose nothing, so that everything pending gets through.
      const bool lateClean = tick >= 360;
      if (link.sender.HasDue(now)) {
        ++ups;
        link.Send(now, !lateClean && c.up(ups));
      }
      if (link.receiver.ackDue) ++acks;
      link.Acknowledge(now + kTick / 2, !lateClean && c.ack(acks));
    }
    EXPECT_EQ(link.ran, queued);
    EXPECT_EQ(link.sender.pending(), 0u);
    if (c.up.every == 0 && c.ack.every == 0) {
      EXPECT_EQ(link.copiesSent, static_cast<int>(queued.size()));
    }
  }
}

TEST(CommandStream, AHostThatAcknowledgesNothingCostsTheOldestCommandsOnly) {
  Link link;
  double now = 0.0;
  const size_t total = CommandSender::kMaxPending + 6;
  for (size_t i = 0; i < total; ++i) {
    const uint8_t command[] = {static_cast<uint8_t>(i)};
    EXPECT_EQ(link.sender.Queue(command), i < CommandSender::kMaxPending) << "command " << i;
    link.Send(now, /*lost=*/true);
    now += kTick;
  }
  // The link heals: the commands kept run in order once their copies are due, and so do
  // later ones.
  EXPECT_FALSE(link.Send(now, false)) << "nothing is due again this soon";
  now += 1.0;
  EXPECT_TRUE(link.Send(now, false));
  link.Acknowledge(now, false);
  EXPECT_EQ(link.sender.pending(), 0u);
  const uint8_t later[] = {200};
  link.sender.Queue(later);
  link.Send(now + kTick, false);
  ASSERT_EQ(link.ran.size(), CommandSender::kMaxPending + 1);
  EXPECT_EQ(link.ran.front(), 6);
  EXPECT_EQ(link.ran[CommandSender::kMaxPending - 1], total - 1);
  EXPECT_EQ(link.ran.back(), 200);
}

TEST(CommandStream, NumbersRunOnceAcrossTheirWrapAndACommandWithoutNumberAlwaysRuns) {
  CommandReceiver host;
  int ran = 0;
  for (int seq = 0; seq < 600; ++seq) {
    for (int copy = 0; copy < 2; ++copy) {  // each datagram twice
      host.Mark(static_cast<uint8_t>(seq));
      ran += host.Accept() ? 1 : 0;
      host.EndDatagram();
    }
  }
  EXPECT_EQ(ran, 600);
  EXPECT_TRUE(host.Accept()) << "outside a numbered run";
  EXPECT_TRUE(host.Accept());
}

}  // namespace
}  // namespace platform
