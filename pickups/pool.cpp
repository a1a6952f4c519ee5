#include "pickups/pool.h"

#include <algorithm>

#include "pickups/pool_manager.h"
#include "pickups/pool_network.h"

namespace tanks {

using platform::Object;
using platform::ObjectId;

namespace {

// Clock comparisons allow for the rounding of summed frame times, as the engine's own waits
// do, so a take-back after N frames' worth of seconds happens on frame N and not one later.
constexpr double kClockSlack = 1e-9;

std::string NameOf(const Object* o) { return o ? o->name() : std::string("null"); }

}  // namespace

std::string PoolNumber(int32_t number) {
  std::string digits = std::to_string(number < 0 ? -static_cast<int64_t>(number) : number);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return number < 0 ? "-" + digits : digits;
}

void Pool::Awake() { StartUp(); }

void Pool::StartUp() {
  if (!template_) return;
  const int32_t expected = std::max({preLoad, limit ? maxCount : 0, int32_t{4}});
  ReserveFor(static_cast<size_t>(expected));
  PoolManager::Add(*this);

  PoolNetworkHooks* hooks = PoolNetworkHooks::Of(world());
  if (hooks && hooks->hasNetworkIdentity && hooks->registerSpawnHandlers &&
      hooks->hasNetworkIdentity(*template_)) {
    // The handlers may outlive this pool: they find it again by id and check it still exists.
    platform::World* w = &world();
    const ObjectId self = object().id();
    Pool* pool = this;
    hooks->registerSpawnHandlers(
        template_->assetId(),
        // The host copy's heading comes along, so an instance that launches itself when it is
        // handed out (a projectile) flies the way the host's copy does.
        [w, self, pool](const platform::Vec3& position, const platform::Quat& rotation,
                        const platform::AssetId&) -> Object* {
          return w->Find(self) ? pool->Spawn(position, rotation) : nullptr;
        },
        [w, self, pool](Object* instance) {
          if (w->Find(self)) pool->Despawn(instance);
        });
  }
  PreLoad();
}

void Pool::ReserveFor(size_t count) {
  auto grow = [count](auto& list) {
    if (list.capacity() < count) list.reserve(std::max(count, list.capacity() * 2));
  };
  grow(active_);
  grow(inactive_);
  grow(timed_);
}

void Pool::PreLoad() {
  if (!template_) {
    platform::LogWarning("Template in pool empty! No Preload happening. Please check references.");
    return;
  }
  while (totalCount() < preLoad) {
    Object* instance =
        world().Instantiate(*template_, platform::Vec3(0.f), platform::IdentityRotation());
    if (!instance) return;  // broken template data; the engine has logged it
    instance->SetParent(&object());
    instance->SetName(instance->name() + PoolNumber(totalCount() + 1));
    instance->SetActive(false);
    ReserveFor(static_cast<size_t>(totalCount()) + 1);
    inactive_.push_back(instance->id());
  }
}

Object* Pool::Spawn(const platform::Vec3& position, const platform::Quat& rotation) {
  Object* instance = nullptr;
  while (!instance && !inactive_.empty()) {
    const ObjectId id = inactive_.front();
    inactive_.erase(inactive_.begin());
    instance = world().Find(id);  // null when destroyed behind the pool's back: skip it
  }
  if (!instance) {
    if (limit && static_cast<int64_t>(active_.size()) >= maxCount) return nullptr;
    if (!template_) return nullptr;
    instance = world().Instantiate(*template_);
    if (!instance) return nullptr;
    instance->SetName(instance->name() + PoolNumber(totalCount() + 1));
    ReserveFor(static_cast<size_t>(totalCount()) + 1);
  }
  instance->SetPositionAndRotation(position, rotation);
  if (instance->parent() != &object()) instance->SetParent(&object());
  active_.push_back(instance->id());
  instance->SetActive(true);
  instance->Notify("OnSpawn");  // after activation, so that its components receive it
  return instance;
}

void Pool::Despawn(Object* instance) {
  auto it = instance ? std::find(active_.begin(), active_.end(), instance->id()) : active_.end();
  if (it == active_.end()) {
    platform::LogWarning("Can't despawn - Instance not found: " + NameOf(instance) + " in Pool " +
                         object().name());
    return;
  }
  // A carried pickup is re-attached here.
  if (instance->parent() != &object()) instance->SetParent(&object());
  active_.erase(it);
  inactive_.push_back(instance->id());
  instance->Notify("OnDespawn");  // while still active, so that its components receive it
  instance->SetActive(false);
}

void Pool::Despawn(Object* instance, float time) {
  if (!instance) return;
  const double now = world().time();
  const double deadline = now + static_cast<double>(time);
  if (!instance->activeInHierarchy()) return;
  if (now + kClockSlack >= deadline) {
    Despawn(instance);
    return;
  }
  if (!timedRoutineRunning_) {
    StartRoutine(DespawnInTime());
    if (!timedRoutineRunning_) return;  // the pool object is inactive; the engine has logged it
  }
  timed_.push_back({instance->id(), time, deadline});
}

// The pool's one timed routine: it checks every pending take-back once per frame, so a timed
// despawn costs a list entry instead of a coroutine frame. It ends with the pool object's
// activity, and the pending take-backs end with it.
platform::Routine Pool::DespawnInTime() {
  struct Running {
    Pool* pool;
    ~Running() {
      pool->timedRoutineRunning_ = false;
      pool->timed_.clear();
    }
  };
  timedRoutineRunning_ = true;
  Running running{this};
  for (;;) {
    co_await platform::NextFrame{};
    CheckTimed();
  }
}

void Pool::CheckTimed() {
  const double now = world().time();
  size_t kept = 0;
  // Index loop: an "OnDespawn" handler may queue more take-backs while we walk.
  for (size_t i = 0; i < timed_.size(); ++i) {
    const PoolTimeObject entry = timed_[i];
    Object* instance = world().Find(entry.instance);
    const bool activeInScene = instance && instance->activeInHierarchy();
    if (activeInScene && now + kClockSlack < entry.deadline) {
      timed_[kept++] = entry;
    } else if (activeInScene) {
      Despawn(instance);
    }
  }
  if (kept <= timed_.size()) timed_.erase(timed_.begin() + static_cast<std::ptrdiff_t>(kept), timed_.end());
}

Object* Pool::OnSpawn(const platform::Vec3& position, const platform::AssetId&) {
  return Spawn(position, platform::IdentityRotation());
}

void Pool::DestroyResting(size_t index) {
  world().Destroy(world().Find(inactive_[index]));
}

void Pool::DestroyUnused(bool limitToPreLoad) {
  if (!limitToPreLoad) {
    for (size_t i = 0; i < inactive_.size(); ++i) DestroyResting(i);
    inactive_.clear();
    return;
  }
  const size_t keep = preLoad > 0 ? static_cast<size_t>(preLoad) : 0;
  while (inactive_.size() > keep) {
    DestroyResting(inactive_.size() - 1);
    inactive_.pop_back();
  }
}

void Pool::DestroyCount(int32_t count) {
  const size_t resting = inactive_.size();
  if (count > 0 && static_cast<size_t>(count) > resting) {
    platform::LogWarning("Destroy Count value: " + std::to_string(count) +
                         " is greater than inactive Count: " + std::to_string(resting) +
                         ". Destroying all available inactive objects of type: " +
                         (template_ ? template_->name() : std::string("null")) +
                         ". Use DestroyUnused(false) instead to achieve the same.");
    DestroyUnused(false);
    return;
  }
  for (int32_t i = 0; i < count && !inactive_.empty(); ++i) {
    DestroyResting(inactive_.size() - 1);
    inactive_.pop_back();
  }
}

void Pool::OnDestroy() {
  // The instances go with the pool object (they are its children); only the lists are emptied.
  active_.clear();
  inactive_.clear();
  timed_.clear();
  PoolManager::Forget(*this);
}

}  // namespace tanks
