// DailyRewardsCore: the base of the reward timers (the battle recharge, the daily calendar):
// their current time `now`, taken once from the world clock (or the device clock) and then
// advanced by the real frame time, and one timer per `instanceId` and class for the whole run.
//
// Creation: a singleton timer keeps its object across scene loads, and a second timer of the
// same class and instanceId (its scene loaded again) destroys its own object at once, so the
// first goes on counting. Initialisation (InitializeDate) waits for the shared world-clock
// fetch and ends with `now` valid (isInitialized) or with isErrorConnect set for the run.
// Resuming after a pause re-reads `now` from the clock the timer uses.
// T is the concrete timer class, so each class has its own set of instances. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine.h"
#include "rewards/cloud_clock.h"
#include "rewards/date_time.h"

namespace tanks {

template <class T>
class DailyRewardsCore : public platform::Component {
 public:
  // --- scene data
  int32_t instanceId = 0;
  bool isSingleton = true;
  std::vector<CloudClock> cloudClockList{CloudClock{}, CloudClock{"tanks-server", std::string(CloudClock::kTanksServerUrl)}};
  bool useCloudClock = true;
  int32_t maxRetries = 3;

  // --- state
  std::string errorMessage;
  bool isErrorConnect = false;
  DateTime now;
  bool isInitialized = false;
  platform::Event<bool, std::string> onInitialize;  // (error, errorMessage)

  template <class B>
  static void Describe(B& t) {
    t.Field("instanceId", &DailyRewardsCore::instanceId)
        .Field("isSingleton", &DailyRewardsCore::isSingleton)
        .StructList("cloudClockList", &DailyRewardsCore::cloudClockList, [](auto& s) { CloudClock::Describe(s); })
        .Field("useCloudClock", &DailyRewardsCore::useCloudClock)
        .Field("maxRetries", &DailyRewardsCore::maxRetries);
  }

  // The active timer of class T with `id`, or null.
  static T* GetInstance(platform::World& world, int32_t id) {
    std::vector<T*> all;
    world.FindComponents<T>(all);
    for (T* t : all) {
      if (t->instanceId == id && !t->duplicate_) return t;
    }
    return nullptr;
  }
  // Active timers of class T with this timer's instanceId, this one included.
  int GetInstanceCount() const {
    std::vector<T*> all;
    world().template FindComponents<T>(all);
    int n = 0;
    for (T* t : all) n += t->instanceId == instanceId && !t->duplicate_;
    return n;
  }

  // Advances `now` by the real (unscaled) time of this frame.
  virtual void TickTime() {
    if (!isInitialized) return;
    now = now + TimeSpan::FromSeconds(world().unscaledDeltaTime());
    if (useCloudClock) CloudClockBuilder::Of(world()).cloudClockDate = now;
  }
  void RefreshTime() {
    now = useCloudClock ? CloudClockBuilder::Of(world()).cloudClockDate : CloudClockBuilder::Of(world()).deviceClock();
  }
  // The world tells this when the application goes to the background (true) and comes back:
  // frames may not have run while away, so a resume reads `now` again from its clock.
  void OnApplicationPause(bool paused) override {
    if (!paused) RefreshTime();
  }

  // Creation step.
  void Awake() override {
    if (!isSingleton) return;
    object().MarkSurviveSceneLoads();
    if (GetInstanceCount() > 1) {
      duplicate_ = true;
      world().Destroy(&object());
    }
  }

 protected:
  // InitializeDate in three steps, so concrete timers can run it inside their own routine:
  //   if (BeginInitializeDate()) co_await CloudClockSettled();
  //   FinishInitializeDate();
  // Begin returns true when the world-clock fetch is still running.
  bool BeginInitializeDate() {
    if (!useCloudClock) return false;
    CloudClockBuilder& builder = CloudClockBuilder::Of(world());
    builder.InitializeCloudClock(cloudClockList, maxRetries);
    return builder.currentState == CloudClockBuilder::State::Initializing;
  }
  platform::WaitUntil CloudClockSettled() {
    CloudClockBuilder* builder = &CloudClockBuilder::Of(world());
    return platform::WaitUntil{[builder] { return builder->currentState != CloudClockBuilder::State::Initializing; }};
  }
  void FinishInitializeDate() {
    CloudClockBuilder& builder = CloudClockBuilder::Of(world());
    if (!useCloudClock) {
      now = builder.deviceClock();
      isInitialized = true;
    } else if (builder.currentState == CloudClockBuilder::State::Initialized) {
      now = builder.cloudClockDate;
      isInitialized = true;
    } else {
      isErrorConnect = true;
      errorMessage = builder.errorMessage;
    }
  }

  // The key `base`, or "{base}_{instanceId}" for a timer other than instance 0.
  std::string InstanceKey(const std::string& base) const {
    return instanceId == 0 ? base : base + "_" + std::to_string(instanceId);
  }

  bool duplicate_ = false;  // destroyed at creation as a copy of a running timer
};

}  // namespace tanks
