// The world-clock fetch against a local time server: parsing, retries, falling through to the
// next source and the final error state.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/log.h"
#include "rewards/cloud_clock.h"
#include "rewards_fixture.h"
#include "server/world_time.h"

using namespace rewards_test;
using State = CloudClockBuilder::State;

namespace {

// Runs the cloud clock of a test world against a local time server and checks the final state, the
// stored date and the log. A test scripts the server's answers and then calls Fetch, which starts
// the fetch with 3 tries per source. Fetch alternates waiting for HTTP with draining the main
// thread, because results and retries need both to move on. The loop stops once the state leaves
// Initializing; after 100 rounds it returns whatever state it has, so a fetch that never settles
// fails the caller's state check.
State Fetch(RewardsWorld& w, const std::vector<CloudClock>& sources) {
  CloudClockBuilder& b = CloudClockBuilder::Of(w.world);
  b.InitializeCloudClock(sources, 3);
  for (int i = 0; i < 100 && b.currentState == State::Initializing; ++i) {
    w.http->WaitIdle();
    w.world.mainThread().Drain();
  }
  return b.currentState;
}

}  // namespace

TEST(CloudClock, ReadsTheServiceTimeAndAddsTheDeviceSecond) {
  ScopedTimeZone tz("UTC0");
  RewardsWorld w;
  // Only the second of this device time reaches the result: the served 17:30:15 plus 7 gives the
  // 17:30:22 expected in the log, and the device's 09:00 plays no part.
  w.deviceNow = Utc(2026, 1, 5, 9, 0, 7);
  const DateTime served = Utc(2026, 1, 5, 17, 30, 15);
  w.server.AnswerTime(served, -300);
  platform::LogCapture log;
  ASSERT_EQ(Fetch(w, {CloudClock{"local", w.server.Url()}}), State::Initialized);
  EXPECT_EQ(CloudClockBuilder::Of(w.world).cloudClockDate.ticks, (served + TimeSpan::FromSeconds(7)).ticks);
  EXPECT_TRUE(log.Contains(platform::LogLevel::Info, "Time Cloud Clock: 2026/01/05 17:30:22"));
  // The fetch runs once per run: a second call asks nothing.
  CloudClockBuilder::Of(w.world).InitializeCloudClock({CloudClock{"local", w.server.Url()}}, 3);
  // Lets a stray second request reach the server before the count is taken; without the wait it
  // could arrive too late to be seen.
  w.http->WaitIdle();
  EXPECT_EQ(w.server.Requests("/api/timezone/EST"), 1);
}

TEST(CloudClock, UnusableAnswersAreRetriedThenTheNextSourceIsAsked) {
  ScopedTimeZone tz("UTC0");
  const std::string good = ServiceText(Utc(2026, 1, 5, 17, 30, 15), 330);
  struct Case {
    const char* what;
    TimeServer::Answer bad;
  } cases[] = {
      {"missing fields", {200, R"({"timeZoneName":"Eastern Standard Time"})"}},
      {"another date format", {200, R"({"currentDateTime":"01/05/2026 17:30:15"})"}},
      {"invalid JSON", {200, R"({"currentDateTime":"2026-01-05T)"}},
      {"not an object", {200, R"(["2026-01-05T17:30:15.000000+00:00"])"}},
      {"server error", {500, R"({"currentDateTime":")" + good + R"("})"}},
      {"slow source", {200, ServiceJson(good), 0.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new world for each case, since a world that has fetched once asks nothing on a second
    // call.
    RewardsWorld w;
    w.server.Respond([&](const std::string& path) {
      return path == "/bad" ? c.bad : TimeServer::Answer{200, ServiceJson(good)};
    });
    CloudClock bad{"bad", w.server.Url("/bad")};
    // Shorter than the slow source's 0.5 second delay, so that case fails by timeout although its
    // body is good. The good source keeps its default timeout.
    bad.timeoutSeconds = 0.15f;
    platform::LogCapture log;
    ASSERT_EQ(Fetch(w, {bad, CloudClock{"good", w.server.Url()}}), State::Initialized);
    EXPECT_EQ(w.server.Requests("/bad"), 3);
    EXPECT_EQ(log.Count("Error Loading Cloud Clock"), 0) << "a source that answered in the end makes the failures moot";
    EXPECT_EQ(CloudClockBuilder::Of(w.world).cloudClockDate.ticks, ParseExact(good, CloudClock::kDefaultTimeFormat)->ticks);
  }
}

TEST(CloudClock, DatetimeServesWhenCurrentDateTimeIsEmpty) {
  RewardsWorld w;
  // At an offset of -240 minutes this is written as 20:00 on May 31, so the reader has to apply
  // the offset across a month boundary to get back to June 1.
  const DateTime served = Utc(2026, 6, 1, 0, 0, 0);
  w.server.Respond([&](const std::string&) {
    return TimeServer::Answer{200, R"({"currentDateTime":"","datetime":")" + ServiceText(served, -240) + R"("})"};
  });
  ASSERT_EQ(Fetch(w, {CloudClock{"local", w.server.Url()}}), State::Initialized);
  EXPECT_EQ(CloudClockBuilder::Of(w.world).cloudClockDate.ticks, served.ticks);
}

TEST(CloudClock, EverySourceFailingEndsInTheErrorState) {
  RewardsWorld w;
  w.server.Respond([](const std::string&) { return TimeServer::Answer{503, "down"}; });
  std::vector<CloudClock> sources{{"a", w.server.Url("/a")}, {"b", w.server.Url("/b")}};
  platform::LogCapture log;
  EXPECT_EQ(Fetch(w, sources), State::FailedToInitialize);
  // Said once, at info: a device without internet meets this at every start.
  EXPECT_EQ(log.Count("Error Loading Cloud Clock: "), 1);
  for (const CloudClock& s : sources) EXPECT_TRUE(log.Contains(s.url + " Error:HTTP 503")) << s.url;
  EXPECT_EQ(log.Count("(3 tries)"), 1) << "the one line names each source's tries";
  EXPECT_TRUE(log.Contains(platform::LogLevel::Info, "Error Loading Cloud Clock"));
  EXPECT_FALSE(log.Contains(platform::LogLevel::Warning, "Cloud Clock"));
  EXPECT_FALSE(log.Contains(platform::LogLevel::Error, "Cloud Clock"));
  EXPECT_FALSE(CloudClockBuilder::Of(w.world).errorMessage.empty());

  // With no sources there is nothing to ask, and the state must still end in failure rather than
  // stay Initializing.
  RewardsWorld none;
  EXPECT_EQ(Fetch(none, {}), State::FailedToInitialize);
}

// tanks-server's world-time endpoint answers in the public service's format.
TEST(CloudClock, TanksServerAnswerReadsAsTheInstantItWasMadeFor) {
  ScopedTimeZone tz("IST-5:30");
  RewardsWorld w;
  // A tick is 100 ns, so 1234560 ticks are 123456 microseconds and the division by 10 below loses
  // nothing. A last digit other than 0 would be cut off and break the exact comparison at the end.
  const DateTime instant = Utc(2026, 7, 1, 3, 4, 5) + TimeSpan{1234560};  // whole microseconds
  auto since = std::chrono::microseconds(instant.ticks / 10);
  std::string body = server::WorldTimeJson(std::chrono::system_clock::time_point(since));
  w.server.Respond([&](const std::string&) { return TimeServer::Answer{200, body}; });
  ASSERT_EQ(Fetch(w, {CloudClock{"tanks-server", w.server.Url()}}), State::Initialized) << body;
  EXPECT_EQ(CloudClockBuilder::Of(w.world).cloudClockDate.ticks, instant.ticks);
}
