// World: one running game: its objects, frame loop, clocks, routines, scenes and services.
//
// A process may run several Worlds (a test runs a host and two clients side by side); each
// owns its objects, clock, random source, class-wide single instances and main-thread queue.
// Content (templates and scenes) is loaded once and may be shared by worlds.
//
// One frame, RunFrame(dt), in this fixed order:
//   1. clocks advance (game time by dt * timeScale, capped at maxDeltaTime per frame)
//   2. the main-thread queue is drained (completions of background work)
//   3. systems: OnFrameStart (e.g. network receive)
//   4. Start of components that became active and enabled before this frame
//   5. physics steps, as many as the game clock allows at fixedDeltaTime each:
//      FixedUpdate of every component, then systems: OnPhysicsStep (world step, contacts)
//   6. Update
//   7. routines: game-clock and real-clock waits that are due, next-frame waits, conditions
//   8. LateUpdate
//   9. routines waiting for the end of the frame
//  10. systems: OnFrameEnd (e.g. network send)
//  11. destroyed objects are released; a requested scene load happens
// Main thread only, except MainThreadQueue::Post.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/engine/content.h"
#include "platform/engine/event.h"
#include "platform/engine/main_thread_queue.h"
#include "platform/engine/object.h"
#include "platform/engine/random.h"
#include "platform/engine/routine_scheduler.h"

namespace platform {

// A service that takes part in the frame loop without being a component (physics,
// networking). Added to a World, which does not own it.
class WorldSystem {
 public:
  virtual ~WorldSystem() = default;
  virtual void OnFrameStart() {}
  virtual void OnPhysicsStep(double seconds) {}
  virtual void OnFrameEnd() {}
  // Called for every object just before it is destroyed (it is still intact).
  virtual void OnObjectDestroyed(Object& object) {}
};

enum class InstancePolicy { FirstWins, LastWins };

class World {
 public:
  explicit World(std::shared_ptr<const Content> content = nullptr, uint32_t seed = 5489u);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // --- objects
  // A new, active, empty object (a root when parent is null).
  Object* CreateObject(std::string name, Object* parent = nullptr);
  // Builds a fresh object tree from a template. Without a pose the template's own is used.
  // References inside the template resolve inside the new tree. Awake/OnEnable run after the
  // whole tree is built. Returns null (and logs) when the template data is broken.
  Object* Instantiate(const Template& tmpl, Object* parent = nullptr);
  Object* Instantiate(const Template& tmpl, const Vec3& position, const Quat& rotation,
                      Object* parent = nullptr);
  // Destroys the object and its descendants now: OnDisable, OnDestroy, routines ended, gone
  // from lookups and from its parent. Memory is released at the end of the frame.
  void Destroy(Object* object);
  Object* Find(ObjectId id) const;
  // First object (roots first, then depth first) with that name, active ones only.
  Object* FindByName(std::string_view name) const;
  const std::vector<Object*>& roots() const { return roots_; }
  template <class T>
  T* FindComponent(bool includeInactive = false) const;
  template <class T>
  void FindComponents(std::vector<T*>& out, bool includeInactive = false) const;
  size_t objectCount() const { return liveObjects_; }

  // --- frame loop
  void RunFrame(double seconds);
  // Simulates `seconds` as frames of `frameSeconds` (the last one shorter if needed): exactly
  // the frames and physics steps a real run of that length at that frame rate would have.
  void Step(double seconds, double frameSeconds = 1.0 / 60.0);
  bool inFrame() const { return inFrame_; }

  // --- clocks (seconds). Inside FixedUpdate, time() and deltaTime() are the physics clock's.
  double time() const { return inFixedStep_ ? fixedTime_ : time_; }
  double deltaTime() const { return inFixedStep_ ? fixedDeltaTime_ : deltaTime_; }
  double unscaledTime() const { return unscaledTime_; }
  double unscaledDeltaTime() const { return unscaledDeltaTime_; }
  double realtimeSinceStartup() const { return unscaledTime_; }
  double fixedTime() const { return fixedTime_; }
  double fixedDeltaTime() const { return fixedDeltaTime_; }
  uint64_t frameCount() const { return frame_; }
  double timeScale() const { return timeScale_; }
  void SetTimeScale(double scale) { timeScale_ = scale < 0.0 ? 0.0 : scale; }
  static constexpr double kMaxDeltaTime = 0.25;

  // --- application pause (the window minimised, the app sent to the background)
  // Tells every active and enabled component OnApplicationPause(paused), once per change: a
  // repeated state is ignored. Components enabled while paused hear nothing until the resume.
  // Between frames only (the window calls it from its event pump).
  void SetApplicationPaused(bool paused);
  bool applicationPaused() const { return applicationPaused_; }

  // --- scenes (indices into the content's build list; 0 is the main menu)
  const Content& content() const { return *content_; }
  std::shared_ptr<const Content> sharedContent() const { return content_; }
  int activeScene() const { return activeScene_; }
  const std::string& activeSceneName() const;
  // Loads a scene: every object not marked to survive is destroyed, the scene is built and
  // sceneLoaded is raised. Called during a frame, it happens at the end of that frame.
  // Returns false (and logs) for an unknown index or name.
  bool LoadScene(int index);
  bool LoadScene(std::string_view name);
  // Loads at once, even during a frame. Only for systems at the start of a frame
  // (WorldSystem::OnFrameStart), before any component of this frame ran: the network client
  // switches to its host's scene before it reads the objects that follow in the same batch.
  bool LoadSceneImmediately(int index);
  Event<int>& sceneLoaded() { return sceneLoaded_; }

  // --- services
  Random& random() { return random_; }
  MainThreadQueue& mainThread() { return mainThread_; }
  RoutineScheduler& routines() { return routines_; }
  void AddSystem(WorldSystem* system);
  void RemoveSystem(WorldSystem* system);
  // Adds a system that the World owns; it is destroyed after every object (so components
  // may still reach it from OnDisable/OnDestroy at teardown). Returns the system.
  WorldSystem* OwnSystem(std::unique_ptr<WorldSystem> system);

  // --- class-wide single instances, one slot per type per world
  // Claims T's slot for `self` by policy; returns true when `self` holds it afterwards.
  template <class T>
  bool ClaimInstance(T* self, InstancePolicy policy);
  // Clears T's slot if `self` holds it (call from OnDestroy).
  template <class T>
  void ReleaseInstance(T* self);
  template <class T>
  T* Instance() const;

 private:
  friend class Object;
  friend class Component;
  friend class ContentBuilder;

  ObjectId AllocateId();
  Object* NewObject(std::string name, Object* parent);
  void Activate(Object& root);  // Awake/OnEnable where now active in the scene
  void ComponentWentLive(Component& c);
  void ComponentLeftLive(Component& c);
  void DestroyRecursive(Object& o);
  void ReleaseDestroyed();
  void RunHook(int hook, void (Component::*method)());
  void CompactHookList(int hook);
  void CompactHookLists();
  void RunStarts();
  void CollectLive(Object& o, std::vector<Component*>& out) const;
  void DoLoadScene(int index);
  void SetRoot(Object& o, bool isRoot);

  std::shared_ptr<const Content> content_;
  // Declared before the objects so that it is destroyed after them.
  std::vector<std::unique_ptr<WorldSystem>> ownedSystems_;
  Random random_;
  MainThreadQueue mainThread_;
  RoutineScheduler routines_;

  std::vector<std::unique_ptr<Object>> slots_;  // index = ObjectId.index; [0] unused
  std::vector<uint32_t> generations_;
  std::vector<uint32_t> freeIds_;
  std::vector<Object*> roots_;
  std::vector<std::unique_ptr<Object>> graveyard_;
  size_t liveObjects_ = 0;

  std::vector<Component*> hookLists_[3];
  size_t hookListHoles_[3] = {0, 0, 0};  // cleared entries awaiting compaction
  std::vector<Component*> pendingStart_;
  std::vector<Component*> startScratch_;
  int iterating_ = 0;

  std::vector<WorldSystem*> systems_;
  std::unordered_map<std::type_index, void*> instances_;

  double time_ = 0.0, deltaTime_ = 0.0, unscaledTime_ = 0.0, unscaledDeltaTime_ = 0.0;
  double fixedTime_ = 0.0, fixedAccumulator_ = 0.0;
  double fixedDeltaTime_ = 0.02;
  double timeScale_ = 1.0;
  uint64_t frame_ = 0;
  bool inFrame_ = false;
  bool inFixedStep_ = false;
  int constructing_ = 0;
  bool applicationPaused_ = false;

  int activeScene_ = -1;
  int pendingScene_ = -1;
  Event<int> sceneLoaded_;
};

template <class T>
T* World::FindComponent(bool includeInactive) const {
  for (Object* r : roots_) {
    if (T* t = r->GetComponentInChildren<T>(includeInactive)) return t;
  }
  return nullptr;
}

template <class T>
void World::FindComponents(std::vector<T*>& out, bool includeInactive) const {
  out.clear();
  for (Object* r : roots_) r->CollectInChildren(out, includeInactive);
}

template <class T>
bool World::ClaimInstance(T* self, InstancePolicy policy) {
  void*& slot = instances_[std::type_index(typeid(T))];
  if (!slot || policy == InstancePolicy::LastWins) slot = self;
  return slot == self;
}

template <class T>
void World::ReleaseInstance(T* self) {
  auto it = instances_.find(std::type_index(typeid(T)));
  if (it != instances_.end() && it->second == self) instances_.erase(it);
}

template <class T>
T* World::Instance() const {
  auto it = instances_.find(std::type_index(typeid(T)));
  return it == instances_.end() ? nullptr : static_cast<T*>(it->second);
}

}  // namespace platform
