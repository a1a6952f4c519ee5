// Pool: owns every instance of one template and hands them out again and again instead of
// creating and destroying them (projectiles, effects, one-shot sound emitters, pickups).
//
// A Pool is a component on its own object; its resting instances are deactivated children of
// that object. Instances are created while the pool starts (preLoad) and only when no resting
// one is left; resting ones are reused first-in first-out. Handing out activates the instance
// and then delivers "OnSpawn" to it and its descendants; taking back delivers "OnDespawn"
// while it is still active and then deactivates it. Most callers go through PoolManager,
// which finds the pool of a template or an instance (pickups/pool_manager.h).
//
// Instances are kept by ObjectId, so an instance destroyed behind the pool's back is skipped
// instead of dangling. Timed take-backs (Despawn with a time) are checked once per frame by a
// single routine of the pool over a reusable list; they end when the pool object is
// deactivated or destroyed.
//
// Cost: with enough resting instances, Spawn and Despawn allocate nothing; the lists keep
// capacity for every instance the pool owns. Spawn and Despawn are linear in the number of
// resting / handed-out instances (a few dozen). The first timed take-back of an enabled pool
// allocates the routine's frame once.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine.h"

namespace tanks {

// One pending timed take-back.
struct PoolTimeObject {
  platform::ObjectId instance;
  float time = 0.f;       // seconds to wait, as asked
  double deadline = 0.0;  // game clock at which it is taken back
};

class Pool : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "Pool";

  // Settings (scene data, or CreatePool's arguments).
  const platform::Template* template_ = nullptr;  // content: "template"; none makes it inert
  int32_t preLoad = 0;   // instances made at start-up; resting ones DestroyUnused(true) keeps
  bool limit = false;    // when set, no instance is created while maxCount are handed out
  int32_t maxCount = 0;  // cap on handed-out instances, tested only when creating one

  template <class B>
  static void Describe(B& t) {
    t.Field("template", &Pool::template_)
        .Field("preLoad", &Pool::preLoad)
        .Field("limit", &Pool::limit)
        .Field("maxCount", &Pool::maxCount);
  }

  // Handed-out instances in hand-out order, and resting ones (the first is reused first).
  const std::vector<platform::ObjectId>& active() const { return active_; }
  const std::vector<platform::ObjectId>& inactive() const { return inactive_; }
  int32_t totalCount() const { return static_cast<int32_t>(active_.size() + inactive_.size()); }

  // Start-up: with a template, registers with PoolManager, registers network handlers for a
  // networked template (pickups/pool_network.h) and preloads. Runs at creation; CreatePool
  // runs it again once it has set the settings.
  void StartUp();

  // An instance placed at that world pose, or null when the limit is reached (silently) or
  // the pool is inert.
  platform::Object* Spawn(const platform::Vec3& position, const platform::Quat& rotation);
  // Takes back an instance this pool handed out; any other logs a warning and does nothing.
  void Despawn(platform::Object* instance);
  // Takes `instance` back after `time` seconds of game time, checked once per frame, if it is
  // still active in the scene by then. It is tied to the instance: if the instance goes
  // inactive in the scene meanwhile the wait ends without effect, but if it was taken back
  // and handed out again between two frames the old deadline still applies.
  void Despawn(platform::Object* instance, float time);
  // The spawn handler for the networking layer: Spawn(position, identity rotation).
  platform::Object* OnSpawn(const platform::Vec3& position, const platform::AssetId& assetId);
  // Creates resting instances until totalCount reaches preLoad.
  void PreLoad();
  // false: destroys every resting instance. true: destroys the resting ones beyond the first
  // preLoad, last first.
  void DestroyUnused(bool limitToPreLoad);
  // Destroys the last `count` resting instances; more than rest logs a warning and destroys
  // them all.
  void DestroyCount(int32_t count);

  void Awake() override;
  void OnDestroy() override;

 private:
  friend class PoolManager;

  void ReserveFor(size_t count);
  platform::Routine DespawnInTime();
  void CheckTimed();
  void DestroyResting(size_t index);

  std::vector<platform::ObjectId> active_;
  std::vector<platform::ObjectId> inactive_;
  std::vector<PoolTimeObject> timed_;
  bool timedRoutineRunning_ = false;
};

// "#000": at least three digits, zero-padded (1 -> "001", 1234 -> "1234").
std::string PoolNumber(int32_t number);

}  // namespace tanks
