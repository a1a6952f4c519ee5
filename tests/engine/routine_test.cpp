// Timed routines and delayed calls on the simulated clock.
#include <gtest/gtest.h>

#include <vector>

#include "platform/engine.h"

namespace platform {
namespace {

// The test routines run on this component and write the number of the frame they run in to
// wakeFrames, which the tests compare with frames worked out from the clock. Starting a routine
// runs it up to its first wait; the world then resumes it during later frames until it finishes or
// its owner ends. Ping is the target for delayed calls by name.
struct Host : Component {
  static constexpr std::string_view kTypeName = "RoutineHost";
  std::vector<uint64_t> wakeFrames;
  int calls = 0;
  void Ping() { ++calls; }
  template <class B>
  static void Describe(B& t) {
    // Invoke, IsInvoking and CancelInvoke are given this text, so it has to match "Ping" exactly.
    t.Message("Ping", &Host::Ping);
  }
};

// The coroutine keeps references, not copies, so both world and host have to outlive its last
// resume.
Routine WaitThenRecord(World& world, Host& host, double seconds) {
  co_await WaitSeconds{seconds};
  host.wakeFrames.push_back(world.frameCount());
}

// Records first and waits afterwards. With times = 3 it writes during the start and on two later
// frames, then needs a third resume just to finish.
Routine EveryFrame(World& world, Host& host, int times) {
  for (int i = 0; i < times; ++i) {
    host.wakeFrames.push_back(world.frameCount());
    co_await NextFrame{};
  }
}

TEST(Routines, WakeOnTheFrameTheClockReachesTheirTime) {
  // Frames of 0.1 s: a 0.5 s wait started before frame 1 wakes on frame 5 exactly, and
  // one started during frame 3 (at t = 0.3) wakes at t = 0.8, frame 8.
  struct Starter : Component {
    Host* host = nullptr;
    void Update() override {
      // The frame count equals 3 during one Update only, so a single second routine is started.
      if (world().frameCount() == 3) StartRoutine(WaitThenRecord(world(), *host, 0.5));
    }
  };
  World world;
  Object* o = world.CreateObject("host");
  auto* host = o->AddComponent<Host>();
  o->AddComponent<Starter>()->host = host;
  host->StartRoutine(WaitThenRecord(world, *host, 0.5));

  for (int i = 0; i < 10; ++i) world.RunFrame(0.1);
  // Adding 0.1 eight times in doubles gives slightly less than 0.8. Comparing such a sum directly
  // with the wake time would resume the second routine on frame 9, so rounding must not decide
  // this.
  EXPECT_EQ(host->wakeFrames, (std::vector<uint64_t>{5, 8}));
}

TEST(Routines, ZeroWaitAndNextFrameResumeOnALaterFrame) {
  World world;
  auto* host = world.CreateObject("host")->AddComponent<Host>();
  host->StartRoutine(EveryFrame(world, *host, 3));
  EXPECT_EQ(host->wakeFrames, (std::vector<uint64_t>{0})) << "runs to its first wait at once";
  // Five frames, two more than the routine needs, so any entry after its end would show up.
  world.Step(5.0 / 60.0);
  EXPECT_EQ(host->wakeFrames, (std::vector<uint64_t>{0, 1, 2}));
}

TEST(Routines, RealSecondsIgnoreTheTimeScale) {
  World world;
  world.SetTimeScale(0.0);
  auto* host = world.CreateObject("host")->AddComponent<Host>();
  // World and host are passed as parameters because a coroutine does not keep a lambda's captures
  // alive: the closure is a temporary that is gone after this statement, while the routine resumes
  // much later.
  host->StartRoutine([](World& w, Host& h) -> Routine {
    co_await WaitRealSeconds{0.25};
    h.wakeFrames.push_back(w.frameCount());
  }(world, *host));
  world.Step(1.0, 0.05);
  // 0.25 s of real time at 0.05 s per frame is five frames, although the game clock stands still
  // at zero.
  EXPECT_EQ(host->wakeFrames, (std::vector<uint64_t>{5}));
  EXPECT_EQ(world.time(), 0.0);
}

TEST(Routines, ConditionAndEndOfFrame) {
  World world;
  auto* host = world.CreateObject("host")->AddComponent<Host>();
  bool open = false;
  host->StartRoutine([](World& w, Host& h, bool& gate) -> Routine {
    co_await WaitUntil{[&gate] { return gate; }};
    h.wakeFrames.push_back(w.frameCount());
    co_await EndOfFrame{};
    h.wakeFrames.push_back(w.frameCount());
  }(world, *host, open));
  // Thirty frames with the gate shut. The condition is tested again and again, but the routine
  // stays where it is.
  world.Step(0.5);
  EXPECT_TRUE(host->wakeFrames.empty());
  open = true;
  world.RunFrame(0.01);
  // The gate opens before frame 31, and EndOfFrame resumes within that same frame, hence the same
  // number twice.
  EXPECT_EQ(host->wakeFrames, (std::vector<uint64_t>{31, 31}));
}

TEST(Routines, EndWithTheirOwner) {
  struct Case {
    const char* name;
    void (*end)(World&, Object&, Host&);
  };
  const Case cases[] = {
      {"destroyed", [](World& w, Object& o, Host&) { w.Destroy(&o); }},
      {"stopped", [](World&, Object&, Host& h) { h.StopAllRoutines(); }},
      {"deactivated", [](World&, Object& o, Host&) { o.SetActive(false); }},
  };
  for (const Case& c : cases) {
    World world;
    Object* o = world.CreateObject("host");
    auto* host = o->AddComponent<Host>();
    int* wakes = new int(0);
    struct Guard {
      int* p;
      ~Guard() { ++*p; }  // counts frames destroyed, so we see the locals go away
    };
    int destroyedLocals = 0;
    host->StartRoutine([](int* counter, int* gone) -> Routine {
      // Lives in the coroutine's frame. The loop below has no exit, so the destructor runs only
      // when the frame is destroyed from outside.
      Guard g{gone};
      for (;;) {
        co_await NextFrame{};
        ++*counter;
      }
    }(wakes, &destroyedLocals));
    world.Step(3.0 / 60.0);
    const int before = *wakes;
    // The start itself only reaches the first wait and counts nothing; each of the three frames
    // then resumes it once.
    EXPECT_EQ(before, 3) << c.name;
    c.end(world, *o, *host);
    // Checked before another frame runs: ending the owner or its routines has to free the locals
    // right away.
    EXPECT_EQ(destroyedLocals, 1) << c.name << ": the routine's locals are destroyed";
    world.Step(3.0 / 60.0);
    EXPECT_EQ(*wakes, before) << c.name;
    EXPECT_EQ(world.routines().RunningCount(), 0u) << c.name;
    delete wakes;
  }
}

TEST(Routines, RoutineThatDestroysItsOwnObject) {
  World world;
  Object* o = world.CreateObject("host");
  auto* host = o->AddComponent<Host>();
  host->StartRoutine([](World& w, Object* self) -> Routine {
    co_await WaitSeconds{0.1};
    // The routine is running at this moment, and a coroutine may be destroyed only while
    // suspended. It therefore carries on to the next co_await and has to end there.
    w.Destroy(self);
    co_await NextFrame{};
    ADD_FAILURE() << "resumed after its owner was destroyed";
  }(world, o));
  world.Step(0.5);
  EXPECT_EQ(world.objectCount(), 0u);
  EXPECT_EQ(world.routines().RunningCount(), 0u);
}

TEST(Routines, DelayedCallsByName) {
  World world;
  Object* o = world.CreateObject("host");
  auto* host = o->AddComponent<Host>();
  host->Invoke("Ping", 0.5);
  EXPECT_TRUE(host->IsInvoking("Ping"));
  world.Step(0.49);
  EXPECT_EQ(host->calls, 0);
  // Brings the total to 0.51 s, just past the 0.5 s the call was due at.
  world.Step(0.02);
  EXPECT_EQ(host->calls, 1);
  EXPECT_FALSE(host->IsInvoking("Ping"));

  // A pending call survives deactivation, but not CancelInvoke.
  host->Invoke("Ping", 0.2);
  o->SetActive(false);
  world.Step(0.3);
  EXPECT_EQ(host->calls, 2);
  host->Invoke("Ping", 0.2);
  host->CancelInvoke("Ping");
  world.Step(0.3);
  EXPECT_EQ(host->calls, 2);

  LogCapture log;
  host->Invoke("NoSuchMethod", 0.1);
  // No time has passed since Invoke, so the unknown name is reported when the call is requested,
  // not when it would be due.
  EXPECT_TRUE(log.Contains(LogLevel::Error, "NoSuchMethod"));
}

TEST(Routines, StartingOnAnInactiveObjectIsRefused) {
  World world;
  Object* o = world.CreateObject("host");
  auto* host = o->AddComponent<Host>();
  o->SetActive(false);
  LogCapture log;
  // The routine object is built before StartRoutine can refuse it. wakeFrames stays empty all the
  // same, so creating a routine must not run its body; only starting it does.
  EXPECT_FALSE(host->StartRoutine(EveryFrame(world, *host, 1)));
  EXPECT_TRUE(log.Contains(LogLevel::Error, "inactive"));
  EXPECT_TRUE(host->wakeFrames.empty());
}

}  // namespace
}  // namespace platform
