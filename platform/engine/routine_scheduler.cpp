/*
 * Runs coroutines and delayed calls, each held in a reusable slot that its owner component also
 * lists. A co_await goes through await_transform, which files the slot in a deadline heap or a
 * waiting list before the coroutine suspends. ResumeTimed and ResumeEndOfFrame take entries out
 * again and pass them to Resume, which runs the body to its next wait or frees the slot. Stopping
 * leaves queue entries behind: each carries a generation, and Current rejects those whose slot has
 * since been freed.
 */
#include "platform/engine/routine_scheduler.h"

#include <algorithm>
#include <cassert>
#include <new>

#include "platform/engine/component.h"
#include "platform/engine/world.h"
#include "platform/heap.h"

namespace platform {
namespace {

// Clock comparisons allow for the rounding of summed frame times, so a wait of exactly
// N frames' worth of seconds wakes on frame N and not one later.
constexpr double kClockSlack = 1e-9;

BlockPoolStats gRoutineFrames;

}  // namespace

void* Routine::promise_type::operator new(std::size_t bytes) {
  if (void* frame = BlockAllocate(bytes, gRoutineFrames)) return frame;
  // An operator new that may throw must not return null, so a failed allocation has to become an
  // exception.
  throw std::bad_alloc();
}

void Routine::promise_type::operator delete(void* frame) noexcept { BlockFree(frame, gRoutineFrames); }

// --- awaitables: each registers the wait with the scheduler, then suspends.

std::suspend_always Routine::promise_type::await_transform(WaitSeconds wait) {
  scheduler->WaitGame(slot, wait.seconds);
  return {};
}
std::suspend_always Routine::promise_type::await_transform(WaitRealSeconds wait) {
  scheduler->WaitReal(slot, wait.seconds);
  return {};
}
std::suspend_always Routine::promise_type::await_transform(NextFrame) {
  scheduler->WaitNextFrame(slot);
  return {};
}
std::suspend_always Routine::promise_type::await_transform(EndOfFrame) {
  scheduler->WaitEndOfFrame(slot);
  return {};
}
std::suspend_always Routine::promise_type::await_transform(WaitUntil wait) {
  scheduler->WaitCondition(slot, std::move(wait.condition));
  return {};
}

RoutineScheduler::~RoutineScheduler() {
  for (Slot& s : slots_) {
    // Destroys the frames directly, without going through Free, so owners' lists are not touched
    // here.
    if (s.inUse && s.handle) s.handle.destroy();
  }
}

uint32_t RoutineScheduler::Allocate(Component& owner) {
  uint32_t slot;
  // A reused slot keeps the generation that Free advanced, which is what separates the new
  // occupant from old handles and queue entries.
  if (!freeSlots_.empty()) {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    slot = static_cast<uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  Slot& s = slots_[slot];
  s.inUse = true;
  s.owner = &owner;
  owner.routineSlots_.push_back(slot);
  ++running_;
  return slot;
}

void RoutineScheduler::Free(uint32_t slot) {
  Slot& s = slots_[slot];
  assert(s.inUse);
  // Taken out of the slot first, so the slot is fully reset and reusable by the time the frame is
  // destroyed.
  auto handle = std::exchange(s.handle, {});
  if (s.owner) {
    auto& owned = s.owner->routineSlots_;
    auto it = std::find(owned.begin(), owned.end(), slot);
    if (it != owned.end()) {
      *it = owned.back();
      owned.pop_back();
    }
  }
  s.owner = nullptr;
  s.tag = 0;
  s.inUse = false;
  s.running = false;
  s.stopRequested = false;
  s.call = nullptr;
  s.condition = nullptr;
  // Generation 0 means "no routine" in RoutineHandle, so the counter wraps from its maximum to 1.
  if (++s.generation == 0) s.generation = 1;
  freeSlots_.push_back(slot);
  --running_;
  // Destroy last: the frame's locals may run code that looks at the scheduler.
  if (handle) handle.destroy();
}

bool RoutineScheduler::Current(uint32_t slot, uint32_t generation) const {
  return slot < slots_.size() && slots_[slot].inUse && slots_[slot].generation == generation;
}

RoutineHandle RoutineScheduler::Start(Component& owner, Routine routine) {
  auto handle = routine.Release();
  if (!handle) return {};
  const uint32_t slot = Allocate(owner);
  // Both fields must be set before the first resume, because await_transform uses them to register
  // the wait.
  handle.promise().scheduler = this;
  handle.promise().slot = slot;
  slots_[slot].handle = handle;
  // Built before resuming: a routine that finishes in its first run has its slot freed, and the
  // caller then holds a stale handle that stops nothing.
  const RoutineHandle result{slot, slots_[slot].generation};
  Resume(slot);  // runs to the first wait, like a plain call would
  return result;
}

RoutineHandle RoutineScheduler::StartDelayedCall(Component& owner, uint32_t tag, double delay,
                                                 std::function<void()> call) {
  const uint32_t slot = Allocate(owner);
  Slot& s = slots_[slot];
  s.tag = tag;
  s.call = std::move(call);
  // Even a delay of 0 waits for a later frame, since DrainHeap puts back entries whose waitFrame
  // is the current frame.
  s.waitFrame = world_.frameCount();
  PushTimed(gameHeap_, slot, world_.time() + delay);
  return {slot, s.generation};
}

void RoutineScheduler::Stop(RoutineHandle handle) {
  if (!handle || !Current(handle.slot, handle.generation)) return;
  Slot& s = slots_[handle.slot];
  // A coroutine cannot be destroyed while it is executing, for instance when it stops itself. The
  // request is noted and Resume frees the slot once the body suspends.
  if (s.running) {
    s.stopRequested = true;
  } else {
    Free(handle.slot);
  }
}

void RoutineScheduler::StopOwned(Component& owner, Which which, uint32_t tag) {
  // Walk a copy: Free edits the owner's list.
  for (size_t i = owner.routineSlots_.size(); i-- > 0;) {
    // Destroying a frame can run code that stops further routines, so the list may have shrunk by
    // more than one entry. Going from the end suits Free, which fills the gap with the last entry,
    // one already visited.
    if (i >= owner.routineSlots_.size()) continue;
    const uint32_t slot = owner.routineSlots_[i];
    Slot& s = slots_[slot];
    const bool isCall = static_cast<bool>(s.call);
    if (which == Which::Routines && isCall) continue;
    // Tag 0 matches every delayed call of the owner; another tag matches only its own calls.
    if (which == Which::DelayedCalls && (!isCall || (tag != 0 && s.tag != tag))) continue;
    if (s.running) {
      s.stopRequested = true;
    } else {
      Free(slot);
    }
  }
}

bool RoutineScheduler::HasDelayedCall(const Component& owner, uint32_t tag) const {
  for (uint32_t slot : owner.routineSlots_) {
    const Slot& s = slots_[slot];
    if (s.call && s.tag == tag && !s.stopRequested) return true;
  }
  return false;
}

void RoutineScheduler::Resume(uint32_t slot) {
  Slot& s = slots_[slot];
  if (s.call) {
    // The call is moved out and its slot freed before it runs, so it can schedule itself again
    // under the same tag, and HasDelayedCall no longer counts it.
    auto call = std::move(s.call);
    Free(slot);
    call();
    return;
  }
  s.running = true;
  // Copied to a local because s may dangle once the routine has started others and the slot table
  // has been reallocated.
  auto handle = s.handle;
  handle.resume();
  // The slots vector may have grown while the routine ran: index it again.
  Slot& after = slots_[slot];
  after.running = false;
  // A finished coroutine stays suspended at its final point, so its frame still has to be
  // destroyed here. If a stop was requested instead, the wait it just registered goes stale with
  // the new generation.
  if (handle.done() || after.stopRequested) Free(slot);
}

void RoutineScheduler::PushTimed(std::vector<TimedEntry>& heap, uint32_t slot, double deadline) {
  slots_[slot].deadline = deadline;
  heap.push_back({deadline, order_++, slot, slots_[slot].generation});
  // The comparison is reversed because the standard heap keeps its largest element in front; here
  // that is the earliest deadline. Equal deadlines fall back to order, so waits registered first
  // wake first.
  std::push_heap(heap.begin(), heap.end(), [](const TimedEntry& a, const TimedEntry& b) {
    return a.deadline != b.deadline ? a.deadline > b.deadline : a.order > b.order;
  });
}

void RoutineScheduler::WaitGame(uint32_t slot, double seconds) {
  slots_[slot].waitFrame = world_.frameCount();
  PushTimed(gameHeap_, slot, world_.time() + seconds);
}

void RoutineScheduler::WaitReal(uint32_t slot, double seconds) {
  slots_[slot].waitFrame = world_.frameCount();
  PushTimed(realHeap_, slot, world_.unscaledTime() + seconds);
}

void RoutineScheduler::WaitNextFrame(uint32_t slot) {
  slots_[slot].waitFrame = world_.frameCount();
  nextFrame_.push_back({slot, slots_[slot].generation});
}

void RoutineScheduler::WaitEndOfFrame(uint32_t slot) {
  slots_[slot].waitFrame = world_.frameCount();
  endOfFrame_.push_back({slot, slots_[slot].generation});
}

void RoutineScheduler::WaitCondition(uint32_t slot, std::function<bool()> condition) {
  slots_[slot].waitFrame = world_.frameCount();
  slots_[slot].condition = std::move(condition);
  conditions_.push_back({slot, slots_[slot].generation});
}

void RoutineScheduler::DrainHeap(std::vector<TimedEntry>& heap, double now) {
  const auto later = [](const TimedEntry& a, const TimedEntry& b) {
    return a.deadline != b.deadline ? a.deadline > b.deadline : a.order > b.order;
  };
  // Take every due entry out first, so waits registered while resuming wait for a later frame.
  timedScratch_.clear();
  // Ten frames of 0.1 s add up to 0.9999999999999999, so without the slack a one-second wait begun
  // at 0 would miss the tenth frame.
  while (!heap.empty() && heap.front().deadline <= now + kClockSlack) {
    std::pop_heap(heap.begin(), heap.end(), later);
    timedScratch_.push_back(heap.back());
    heap.pop_back();
  }
  for (const TimedEntry& e : timedScratch_) {
    // Checked for each entry just before resuming, because a routine resumed earlier in this batch
    // may have stopped this one.
    if (!Current(e.slot, e.generation)) continue;
    if (slots_[e.slot].waitFrame == frame_) {
      // Began waiting this very frame: it wakes on the next one at the earliest.
      heap.push_back(e);
      // A routine woken from gameHeap_ that then awaits WaitRealSeconds{0} can land in realHeap_
      // just before that heap is drained. The entry goes back with its deadline and order
      // unchanged, so it keeps its place.
      std::push_heap(heap.begin(), heap.end(), later);
      continue;
    }
    Resume(e.slot);
  }
}

void RoutineScheduler::ResumeList(std::vector<Ref>& list, bool waitForNextFrame) {
  scratch_.clear();
  // Swapping leaves list empty for new waits, so resumed routines can append to it without
  // disturbing the loop.
  scratch_.swap(list);
  for (const Ref& r : scratch_) {
    if (!Current(r.slot, r.generation)) continue;
    if (waitForNextFrame && slots_[r.slot].waitFrame == frame_) {
      list.push_back(r);
      continue;
    }
    Resume(r.slot);
  }
  scratch_.clear();
}

void RoutineScheduler::ResumeTimed(double gameTime, double realTime, uint64_t frame) {
  // Set before anything is resumed, since the checks against waitFrame compare with it.
  frame_ = frame;
  DrainHeap(gameHeap_, gameTime);
  DrainHeap(realHeap_, realTime);
  // Routines woken by the two heaps may have just queued themselves here; passing true holds those
  // back until the next frame.
  ResumeList(nextFrame_, true);

  // Conditions: poll each once; keep the ones that are still false.
  scratch_.clear();
  scratch_.swap(conditions_);
  for (const Ref& r : scratch_) {
    if (!Current(r.slot, r.generation)) continue;
    // The condition may start routines and so grow the slot table: index it afresh after.
    const bool ready = slots_[r.slot].waitFrame != frame_ && slots_[r.slot].condition();
    if (!ready || !Current(r.slot, r.generation)) {
      if (Current(r.slot, r.generation)) conditions_.push_back(r);
      continue;
    }
    // Cleared before resuming, because the routine may await another WaitUntil at once and
    // clearing afterwards would erase the new condition.
    slots_[r.slot].condition = nullptr;
    Resume(r.slot);
  }
  scratch_.clear();
}

void RoutineScheduler::ResumeEndOfFrame(uint64_t frame) {
  frame_ = frame;
  // Passing false lets a wait begun earlier in this frame end now. Waits added while these
  // routines resume go into the emptied list and are left for the next call.
  ResumeList(endOfFrame_, false);
}

}  // namespace platform
