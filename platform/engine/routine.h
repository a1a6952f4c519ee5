// Timed routines: C++20 coroutines owned by a component and resumed by the World's loop.
//
//   Routine Blink(Light* light) {
//     for (;;) { light->Toggle(); co_await WaitSeconds{0.5}; }
//   }
//   component->StartRoutine(Blink(light));
//
// A routine runs synchronously up to its first co_await when started, then resumes on the
// frame its wait ends (game clock, real clock, next frame, end of frame, or a condition that
// is polled once per frame). Any wait resumes at the earliest on the frame after the one it
// began in. A routine ends when its body returns, when its owner stops it (StopRoutine,
// StopAllRoutines), or when its owner's object is deactivated or destroyed; its locals are
// destroyed then. Do not keep raw pointers to other objects across a co_await unless they
// outlive the owner: keep ObjectIds and look them up after waking.
// Main thread only. The coroutine frame is allocated once at creation, from the block pool
// (platform/heap.h), so a routine started again and again reuses the frame of one that ended;
// waiting and resuming allocate nothing.
#pragma once

#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <utility>

namespace platform {

class RoutineScheduler;

// Waits measured on the game clock (scaled by the time scale), in seconds.
struct WaitSeconds {
  double seconds;
};
// Waits measured on the real clock, in seconds; unaffected by the time scale.
struct WaitRealSeconds {
  double seconds;
};
// Resumes on the next frame, after the per-frame hooks.
struct NextFrame {};
// Resumes at the end of this frame, after every after-frame hook (or the next frame's end
// when started during the end-of-frame phase).
struct EndOfFrame {};
// Resumes on the first later frame on which `condition` returns true (polled once per frame).
struct WaitUntil {
  std::function<bool()> condition;
};

class Routine {
 public:
  struct promise_type {
    RoutineScheduler* scheduler = nullptr;
    uint32_t slot = 0;

    Routine get_return_object() {
      return Routine(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }
    static void* operator new(std::size_t bytes);
    static void operator delete(void* frame) noexcept;

    std::suspend_always await_transform(WaitSeconds wait);
    std::suspend_always await_transform(WaitRealSeconds wait);
    std::suspend_always await_transform(NextFrame);
    std::suspend_always await_transform(EndOfFrame);
    std::suspend_always await_transform(WaitUntil wait);
  };

  Routine() = default;
  Routine(Routine&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Routine& operator=(Routine&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;
  ~Routine() {
    if (handle_) handle_.destroy();
  }

  // Hands the coroutine over to a scheduler; the Routine object is empty afterwards.
  std::coroutine_handle<promise_type> Release() { return std::exchange(handle_, {}); }

 private:
  explicit Routine(std::coroutine_handle<promise_type> h) : handle_(h) {}
  std::coroutine_handle<promise_type> handle_;
};

// Identifies a running routine: slot plus generation, so a stale handle stops nothing.
struct RoutineHandle {
  uint32_t slot = 0;
  uint32_t generation = 0;
  explicit operator bool() const { return generation != 0; }
};

}  // namespace platform
