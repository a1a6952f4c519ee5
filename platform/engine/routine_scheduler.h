// The World's routine scheduler: owns every running routine's coroutine frame and resumes
// each when its wait ends. Used through Component::StartRoutine and friends; the World calls
// the Resume* phases from its frame loop. Main thread only.
//
// Slots are reused; a slot's generation grows each time it is freed, so queue entries and
// RoutineHandles that outlive their routine are recognised and ignored. Queues and scratch
// buffers keep their capacity, so steady-state waiting and resuming allocate nothing.
#pragma once

#include <coroutine>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/engine/routine.h"

namespace platform {

class Component;
class World;

class RoutineScheduler {
 public:
  explicit RoutineScheduler(World& world) : world_(world) {}
  ~RoutineScheduler();

  RoutineHandle Start(Component& owner, Routine routine);
  // A delayed call: runs `call` after `delay` game seconds unless cancelled.
  RoutineHandle StartDelayedCall(Component& owner, uint32_t tag, double delay,
                                 std::function<void()> call);
  void Stop(RoutineHandle handle);
  enum class Which { Routines, DelayedCalls, Everything };
  // Stops what the owner runs of that kind; a non-zero `tag` limits delayed calls to that tag.
  void StopOwned(Component& owner, Which which, uint32_t tag = 0);
  bool HasDelayedCall(const Component& owner, uint32_t tag) const;

  size_t RunningCount() const { return running_; }

  // Frame-loop phases.
  void ResumeTimed(double gameTime, double realTime, uint64_t frame);
  void ResumeEndOfFrame(uint64_t frame);

  // Called by awaitables of a routine that is being resumed.
  void WaitGame(uint32_t slot, double seconds);
  void WaitReal(uint32_t slot, double seconds);
  void WaitNextFrame(uint32_t slot);
  void WaitEndOfFrame(uint32_t slot);
  void WaitCondition(uint32_t slot, std::function<bool()> condition);

 private:
  struct Slot {
    std::coroutine_handle<Routine::promise_type> handle;
    Component* owner = nullptr;
    uint32_t generation = 1;
    uint32_t tag = 0;            // delayed-call tag (interned method name), 0 for routines
    bool inUse = false;
    bool running = false;        // being resumed right now
    bool stopRequested = false;  // stopped while running: free when it suspends
    std::function<void()> call;  // delayed call body
    std::function<bool()> condition;
    double deadline = 0.0;
    uint64_t waitFrame = 0;      // frame in which the current wait began
  };
  struct TimedEntry {
    double deadline;
    uint64_t order;
    uint32_t slot;
    uint32_t generation;
  };
  struct Ref {
    uint32_t slot;
    uint32_t generation;
  };

  uint32_t Allocate(Component& owner);
  void Free(uint32_t slot);
  void Resume(uint32_t slot);
  bool Current(uint32_t slot, uint32_t generation) const;
  void PushTimed(std::vector<TimedEntry>& heap, uint32_t slot, double deadline);
  void DrainHeap(std::vector<TimedEntry>& heap, double now);
  void ResumeList(std::vector<Ref>& list, bool waitForNextFrame);

  World& world_;
  std::vector<Slot> slots_;
  std::vector<uint32_t> freeSlots_;
  std::vector<TimedEntry> gameHeap_;
  std::vector<TimedEntry> realHeap_;
  std::vector<Ref> nextFrame_;
  std::vector<Ref> endOfFrame_;
  std::vector<Ref> conditions_;
  std::vector<Ref> scratch_;
  std::vector<TimedEntry> timedScratch_;
  uint64_t order_ = 0;
  uint64_t frame_ = 0;  // the frame whose phases run now
  size_t running_ = 0;
};

}  // namespace platform
