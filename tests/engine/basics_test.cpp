// World math, random numbers, events and the main-thread queue.
#include <gtest/gtest.h>

#include <thread>

#include "platform/engine.h"

namespace platform {
namespace {

// Checks each direction through both LookRotation and Euler, so the two ways of building a
// rotation must agree. The direction {1, 0, 1} is not of unit length and must still give 45
// degrees.
TEST(Math, ConventionTable) {
  struct Case {
    Vec3 dir;
    float yaw;
  };
  // Left-handed, Y up: yaw 0 looks along +Z, 90 along +X, clockwise seen from above.
  const Case cases[] = {{{0, 0, 1}, 0.f}, {{1, 0, 0}, 90.f}, {{0, 0, -1}, 180.f},
                        {{-1, 0, 0}, 270.f}, {{1, 0, 1}, 45.f}};
  for (const Case& c : cases) {
    const Quat q = LookRotation(c.dir);
    // Yaw is reported as a positive angle: -X gives 270, not -90.
    EXPECT_NEAR(YawOf(q), c.yaw, 1e-3f) << c.yaw;
    EXPECT_NEAR(glm::distance(q * kForward, glm::normalize(c.dir)), 0.f, 1e-5f) << c.yaw;
    EXPECT_NEAR(glm::distance(Euler(0, c.yaw, 0) * kForward, glm::normalize(c.dir)), 0.f, 1e-5f);
  }
  // A zero vector has no heading, so the result is the identity instead of a division by zero
  // length.
  EXPECT_EQ(LookRotation({0, 0, 0}), IdentityRotation());
  // Positive pitch tips the nose down; positive roll lifts +X towards +Y.
  EXPECT_NEAR(glm::distance(Euler(90, 0, 0) * kForward, Vec3(0, -1, 0)), 0.f, 1e-5f);
  EXPECT_NEAR(glm::distance(Euler(0, 0, 90) * kRight, Vec3(0, 1, 0)), 0.f, 1e-5f);
  // Euler angles round-trip (away from the poles).
  const Vec3 e = EulerAngles(Euler(30, 200, 10));
  EXPECT_NEAR(e.x, 30.f, 1e-3f);
  EXPECT_NEAR(e.y, 200.f, 1e-3f);
  EXPECT_NEAR(e.z, 10.f, 1e-3f);
  // LookAt with a tilted up vector keeps forward exact.
  const Quat look = LookAt({0, 0, 0}, {0, 0, 5}, {1, 1, 0});
  EXPECT_NEAR(glm::distance(look * kForward, kForward), 0.f, 1e-5f);
  // The result is the signed shorter way round: from 350 to 10 is +20 across zero, not -340.
  EXPECT_NEAR(DeltaAngle(350.f, 10.f), 20.f, 1e-4f);
  EXPECT_NEAR(DeltaAngle(10.f, 350.f), -20.f, 1e-4f);
}

TEST(Math, PositionEqualityAndColourMarkup) {
  EXPECT_TRUE(PositionsEqual({1, 2, 3}, {1, 2, 3}));
  // The tolerance lies between these two offsets: 0.000005 still counts as equal, 0.00002 does
  // not.
  EXPECT_TRUE(PositionsEqual({1, 2, 3}, {1.000005f, 2, 3}));
  EXPECT_FALSE(PositionsEqual({1, 2, 3}, {1.00002f, 2, 3}));
  // Alpha is left out of the text. Channels are rounded, not cut: 0.5 * 255 = 127.5 becomes 128,
  // or 80 in hex, and 0.1 * 255 = 25.5 becomes 26, or 1A.
  EXPECT_EQ(ColorMarkup({1.f, 0.f, 0.5f, 0.2f}, "RED"), "<color=#FF0080>RED</color>");
  EXPECT_EQ(ColorToHex({0.f, 0.1f, 1.f, 1.f}), "001AFF");
}

TEST(RandomSource, RangesAndRepeatability) {
  Random a(42), b(42);
  bool sawMin = false;
  for (int i = 0; i < 10000; ++i) {
    // The integer upper bound is exclusive, while the float overload may return its upper bound.
    const int n = a.Range(3, 7);
    ASSERT_GE(n, 3);
    ASSERT_LT(n, 7);
    sawMin |= n == 3;
    ASSERT_EQ(n, b.Range(3, 7));
    const float f = a.Range(-2.f, 2.f);
    ASSERT_GE(f, -2.f);
    ASSERT_LE(f, 2.f);
    // The result is dropped on purpose: `b` must make the same calls in the same order as `a`, or
    // the next integers would differ.
    b.Range(-2.f, 2.f);
    ASSERT_LE(glm::length(a.InsideUnitCircle()), 1.f);
    b.InsideUnitCircle();
  }
  EXPECT_TRUE(sawMin);
  // An empty range returns its lower bound.
  EXPECT_EQ(a.Range(5, 5), 5);
  EXPECT_EQ(a.Range(0.f, 0.f), 0.f);
}

TEST(Events, SubscriberRemovingItselfWhileRaised) {
  Event<int> event;
  event.Raise(1);  // no subscriber: nothing happens
  std::vector<std::string> calls;
  // Captured by reference, since the id is known only after Add has returned.
  SubscriptionId self = 0;
  self = event.Add([&](int v) {
    calls.push_back("once" + std::to_string(v));
    // Removing the running subscriber must not make Raise skip the next one, so "always1" is still
    // expected.
    EXPECT_TRUE(event.Remove(self));
  });
  event.Add([&](int v) { calls.push_back("always" + std::to_string(v)); });
  event.Raise(1);
  event.Raise(2);
  EXPECT_EQ(calls, (std::vector<std::string>{"once1", "always1", "always2"}));
  EXPECT_FALSE(event.Remove(self));
  EXPECT_EQ(event.SubscriberCount(), 1u);
}

TEST(Events, ConcurrentSubscriptionLosesNothing) {
  Event<> event;
  std::atomic<int> hits{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        const auto id = event.Add([&] { ++hits; });
        // Each thread removes its 100 odd-numbered subscriptions and leaves 100, so four threads
        // leave 400.
        if (i % 2) event.Remove(id);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(event.SubscriberCount(), 400u);
  event.Raise();
  EXPECT_EQ(hits.load(), 400);
}

TEST(MainThread, BackgroundCompletionsRunInTheNextFrame) {
  World world;
  int ran = 0;
  std::thread worker([&] { world.mainThread().Post([&] { ++ran; }); });
  // Joining first makes the plain int `ran` free of races and guarantees that the call has been
  // posted before the frame runs.
  worker.join();
  EXPECT_EQ(ran, 0) << "nothing runs on the worker";
  world.RunFrame(0.01);
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace platform
