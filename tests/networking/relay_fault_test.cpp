// A match through a relay that loses 5 % of the datagrams each way and delays them by
// 100 +/- 30 ms: it plays on, remote tanks keep moving smoothly, and once the faults stop
// every client agrees with the host within a second. Frames follow the real clock here,
// since the delays are real; the run is bounded to a few seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "app/udp_relay.h"
#include "multiplayer_fixture.h"

namespace platform::testing {
namespace {

using Clock = std::chrono::steady_clock;

// One frame of every device, then a wait until the frame's real time has passed. False when
// the frame ended more than 20 ms behind the real clock: the machine held the process up, and
// the frames after it run back to back while the relay still delays by real time.
bool PacedFrame(const std::vector<Device*>& devices, Clock::time_point& next) {
  for (Device* d : devices) d->world.RunFrame(1.0 / 60.0);
  next += std::chrono::microseconds(16667);
  const bool onTime = Clock::now() < next + std::chrono::milliseconds(20);
  std::this_thread::sleep_until(next);
  return onTime;
}

TEST(RelayFaults, MatchPlaysOnAndClientsAgreeOnceTheFaultsStop) {
  auto content = MakeNetContent();
  Device host(content, "Hosty");
  ASSERT_TRUE(host.manager->StartHost(4));
  PumpFrames({&host}, 3);
  tanks::UdpRelay relay;
  ASSERT_TRUE(relay.Start(host.net().serverPort()));
  relay.SetFaults({0.05, 100.0, 30.0});
  relay.RunInBackground();

  std::vector<std::unique_ptr<Device>> clients;
  std::vector<Device*> all{&host};
  for (const char* name : {"Ann", "Bob", "Cid"}) {
    clients.push_back(std::make_unique<Device>(content, name));
    clients.back()->manager->networkPort = relay.port();
    ASSERT_TRUE(clients.back()->manager->StartClient());
    all.push_back(clients.back().get());
  }
  auto next = Clock::now();
  auto joined = [&] {
    for (auto& c : clients) {
      for (auto& other : clients) {
        if (!c->Tank(other->manager->playerName)) return false;
      }
    }
    return true;
  };
  for (int f = 0; f < 600 && !joined(); ++f) PacedFrame(all, next);
  ASSERT_TRUE(joined()) << "the clients did not all join through the relay within 10 s";

  // Three seconds of play: every device drives its tank round a circle from where it stands;
  // the host changes state and calls remote calls on every tank twice a second.
  std::vector<Vec3> starts;
  for (Device* d : all) starts.push_back(d->Tank(d->manager->playerName)->object().position());
  TestPlayer* watched = clients[0]->Tank("Bob");
  Vec3 last = watched->object().position();
  float largestStep = 0.f, travelled = 0.f;
  // Smoothness is judged only on frames that ran on time, and not for half a second after one
  // that did not: a process held up by a busy machine sees the relay's datagrams in a burst,
  // which no interpolation delay of the game's own clock can hide.
  int measured = 0, sinceLate = 30;
  for (int f = 0; f < 180; ++f) {
    for (size_t i = 0; i < all.size(); ++i) {
      TestPlayer* mine = all[i]->Tank(all[i]->manager->playerName);
      const auto a = static_cast<float>(f / 60.0 * 0.8);
      mine->object().SetPositionAndRotation(starts[i] + Vec3(std::cos(a) - 1.f, 0.f, std::sin(a)) * 10.f,
                                            Euler(0.f, a * 57.3f, 0.f));
    }
    if (f % 30 == 0) {
      for (auto& c : clients) {
        TestPlayer* atHost = host.Tank(c->manager->playerName);
        atHost->SetAmmo(f);
        atHost->RpcPing(f);
      }
    }
    sinceLate = PacedFrame(all, next) ? sinceLate + 1 : 0;
    const Vec3 now = watched->object().position();
    if (sinceLate >= 30) {
      largestStep = std::max(largestStep, glm::distance(now, last));
      ++measured;
    }
    travelled += glm::distance(now, last);
    last = now;
  }
  for (auto& c : clients) EXPECT_TRUE(c->net().clientConnected()) << c->manager->playerName;
  EXPECT_GT(relay.counts().dropped, 0u) << "the relay lost nothing: the test tested no loss";
  EXPECT_GT(travelled, 5.f) << "the remote tank did not move";
  // At 8 units a second a tank moves 0.13 a frame and 0.8 in one interpolation delay (0.1 s):
  // a step beyond that is a jump the interpolation should have hidden.
  EXPECT_LT(largestStep, 1.0f) << "the remote tank jumped";
  EXPECT_GE(measured, 60) << "too few frames ran on time to judge the interpolation";

  relay.SetFaults({});
  bool agreed = false;
  for (int f = 0; f < 60 && !agreed; ++f) {
    PacedFrame(all, next);
    agreed = true;
    for (auto& c : clients) agreed &= c->net().StateHash(false) == host.net().StateHash(true);
  }
  EXPECT_TRUE(agreed) << "a client still disagrees with the host a second after the faults stopped";
  // Poses travel as deltas against what each client acknowledged: after the losses every
  // client draws every other tank where the host has it, to the relay's 3 cm grid. Frames
  // that fell behind the real clock run back to back, ahead of datagrams still on their way,
  // so this waits (up to two seconds of frames) rather than counting a fixed few.
  auto drawnWhereTheHostHasThem = [&] {
    for (auto& c : clients) {
      for (Device* d : all) {
        const std::string& name = d->manager->playerName;
        if (d != c.get() && glm::distance(c->Tank(name)->object().position(), host.Tank(name)->object().position()) >= 0.05f) {
          return false;
        }
      }
    }
    return true;
  };
  for (int f = 0; f < 120 && (f < 30 || !drawnWhereTheHostHasThem()); ++f) PacedFrame(all, next);
  for (auto& c : clients) {
    for (Device* d : all) {
      if (d == c.get()) continue;
      const std::string& name = d->manager->playerName;
      EXPECT_LT(glm::distance(c->Tank(name)->object().position(), host.Tank(name)->object().position()), 0.05f)
          << name << " as " << c->manager->playerName << " sees it";
    }
  }
  for (auto& c : clients) {
    EXPECT_EQ(c->Tank(c->manager->playerName)->pinged, 150) << c->manager->playerName;
  }
}

// Remote calls down and commands up, several a tick, through a relay that loses, repeats and
// reorders datagrams: each one runs once, in the order it was sent, on the other side.
TEST(RelayFaults, CallsAndCommandsRunOnceInOrderWhateverTheRelayDoes) {
  struct Case {
    const char* name;
    tanks::RelayFaults faults;
  };
  const Case cases[] = {
      {"20 % lost each way", {0.20, 20.0, 0.0, 0.0}},
      {"half the datagrams repeated, reordered by jitter", {0.0, 30.0, 25.0, 0.5}},
      {"lost, repeated and delayed 100 +/- 30 ms", {0.10, 100.0, 30.0, 0.3}},
  };
  auto content = MakeNetContent();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device host(content, "Hosty");
    ASSERT_TRUE(host.manager->StartHost(4));
    PumpFrames({&host}, 3);
    tanks::UdpRelay relay;
    ASSERT_TRUE(relay.Start(host.net().serverPort()));
    relay.RunInBackground();
    Device client(content, "Ann");
    client.manager->networkPort = relay.port();
    ASSERT_TRUE(client.manager->StartClient());
    auto next = Clock::now();
    for (int f = 0; f < 300 && !client.Tank("Ann"); ++f) PacedFrame({&host, &client}, next);
    ASSERT_NE(client.Tank("Ann"), nullptr) << "the client did not join through the relay";
    relay.SetFaults(c.faults);
    int32_t sent = 0;
    for (int f = 0; f < 120; ++f) {
      // Three of each in some frames, none in others: several in one tick, and ticks with none.
      for (int k = 0; k < (f % 4 == 0 ? 3 : f % 4 == 1 ? 1 : 0); ++k) {
        ++sent;
        host.Tank("Ann")->RpcPing(sent);
        client.Tank("Ann")->CmdShout(sent);
      }
      PacedFrame({&host, &client}, next);
    }
    relay.SetFaults({});
    for (int f = 0; f < 90 && (client.Tank("Ann")->pings.size() < static_cast<size_t>(sent) ||
                               host.Tank("Ann")->shouts.size() < static_cast<size_t>(sent));
         ++f) {
      PacedFrame({&host, &client}, next);
    }
    if (c.faults.loss > 0) {
      EXPECT_GT(relay.counts().dropped, 0u);
    }
    if (c.faults.duplicate > 0) {
      EXPECT_GT(relay.counts().duplicated, 0u);
    }
    std::vector<int32_t> expected(static_cast<size_t>(sent));
    for (int32_t i = 0; i < sent; ++i) expected[static_cast<size_t>(i)] = i + 1;
    EXPECT_EQ(client.Tank("Ann")->pings, expected) << "remote calls at the client";
    EXPECT_EQ(host.Tank("Ann")->shouts, expected) << "commands at the host";
    EXPECT_TRUE(client.net().clientConnected());
  }
}

}  // namespace
}  // namespace platform::testing
