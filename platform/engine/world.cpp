/*
 * Keeps a tree of objects in reusable slots and drives their components through enable, start,
 * update and destroy, frame by frame. A component that goes live is entered in the per-hook lists
 * and the start queue, which RunFrame walks by index. Removal during a frame leaves null entries,
 * squeezed out once the hooks have run, so callbacks may create, disable or destroy freely.
 * Destroyed objects leave lookups at once, but their memory waits in the graveyard until the frame
 * ends. Scene loads requested inside a frame wait until after that release.
 */
#include "platform/engine/world.h"

#include <algorithm>
#include <cassert>

#include "platform/engine/content_builder.h"
#include "platform/log.h"

namespace platform {
namespace {

// Absorbs rounding when seconds are added and subtracted repeatedly. Taking 0.1 from 1.0 ten times
// leaves about 1e-16, which must not count as another frame.
constexpr double kClockSlack = 1e-9;

// Null content becomes an empty one, because content_ is dereferenced without a check elsewhere.
std::shared_ptr<const Content> OrEmpty(std::shared_ptr<const Content> content) {
  return content ? std::move(content) : std::make_shared<const Content>();
}

}  // namespace

World::World(std::shared_ptr<const Content> content, uint32_t seed)
    : content_(OrEmpty(std::move(content))), random_(seed), routines_(*this) {
  slots_.emplace_back();  // index 0 is "no object"
  generations_.push_back(0);
  for (auto& list : hookLists_) list.reserve(256);
}

World::~World() {
  // Tear down like a scene unload, so components see OnDisable/OnDestroy. Systems may be
  // gone already (they are not owned), so they hear nothing of it.
  systems_.clear();
  // A copy, since Destroy removes each root from roots_ while this loop runs.
  std::vector<Object*> roots = roots_;
  for (Object* r : roots) Destroy(r);
  graveyard_.clear();
  // Owned systems go last but while the World's own members (events) still exist, newest
  // first: a system may lean on one created before it.
  while (!ownedSystems_.empty()) ownedSystems_.pop_back();
}

// Generations grow on each allocation, so an id kept from a destroyed object no longer matches
// once its index is reused. If index 5 was handed out at generation 1, its next object gets
// generation 2.
ObjectId World::AllocateId() {
  uint32_t index;
  if (!freeIds_.empty()) {
    index = freeIds_.back();
    freeIds_.pop_back();
  } else {
    index = static_cast<uint32_t>(slots_.size());
    slots_.emplace_back();
    generations_.push_back(0);
  }
  // On wrap-around generation 0 is skipped, so no allocated id carries it.
  if (++generations_[index] == 0) generations_[index] = 1;
  return {index, generations_[index]};
}

Object* World::NewObject(std::string name, Object* parent) {
  const ObjectId id = AllocateId();
  slots_[id.index].reset(new Object(*this, id, std::move(name)));
  Object* o = slots_[id.index].get();
  ++liveObjects_;
  o->parent_ = parent;
  if (parent) {
    parent->children_.push_back(o);  // scene_ stays -1: only objects built from scene data get it
  } else {
    roots_.push_back(o);
  }
  o->activeInHierarchy_ = parent ? parent->activeInHierarchy_ : true;
  return o;
}

Object* World::CreateObject(std::string name, Object* parent) {
  return NewObject(std::move(name), parent);
}

void World::SetRoot(Object& o, bool isRoot) {
  if (isRoot) {
    roots_.push_back(&o);
  } else {
    auto it = std::find(roots_.begin(), roots_.end(), &o);
    if (it != roots_.end()) roots_.erase(it);
  }
}

Object* World::Instantiate(const Template& tmpl, Object* parent) {
  return ContentBuilder::Instantiate(*this, tmpl, parent, nullptr, nullptr);
}

Object* World::Instantiate(const Template& tmpl, const Vec3& position, const Quat& rotation,
                           Object* parent) {
  return ContentBuilder::Instantiate(*this, tmpl, parent, &position, &rotation);
}

// Wakes a parent before its children, and each component at most once. The loops use indices
// because Awake and OnEnable may grow these vectors. The conditions are tested again after Awake,
// which may have disabled the component or destroyed its object.
void World::Activate(Object& o) {
  if (!o.activeInHierarchy_ || o.destroyed_) return;
  for (size_t i = 0; i < o.components_.size(); ++i) {
    Component& c = *o.components_[i];
    if (c.destroyed_) continue;
    if (!c.awoken_) {
      c.awoken_ = true;
      c.Awake();
    }
    if (c.enabled_ && !c.live_ && !c.destroyed_ && o.activeInHierarchy_) ComponentWentLive(c);
  }
  for (size_t i = 0; i < o.children_.size(); ++i) Activate(*o.children_[i]);
}

// Sets live_ before OnEnable so that a disable from inside it passes through the normal leave
// path.
void World::ComponentWentLive(Component& c) {
  c.live_ = true;
  c.OnEnable();
  if (!c.live_) return;  // OnEnable switched it off again
  const uint32_t hooks = c.type_->hooks;
  for (int h = 0; h < 3; ++h) {
    // Bit h of the type's hooks selects the list: 0 Update, 1 FixedUpdate, 2 LateUpdate. The slot
    // test prevents a double entry when OnEnable switched the component off and on again, as the
    // inner call has then registered it.
    if ((hooks & (1u << h)) && c.hookSlot_[h] < 0) {
      // Outside the loop, churn (enable/disable again and again) compacts as it goes, so
      // the list stays bounded even when no frame runs in between.
      if (iterating_ == 0 && hookListHoles_[h] * 2 > hookLists_[h].size()) CompactHookList(h);
      c.hookSlot_[h] = static_cast<int>(hookLists_[h].size());
      hookLists_[h].push_back(&c);
    }
  }
  if (!c.started_ && c.pendingStartSlot_ < 0) {
    c.pendingStartSlot_ = static_cast<int>(pendingStart_.size());
    pendingStart_.push_back(&c);
  }
}

void World::ComponentLeftLive(Component& c) {
  c.live_ = false;
  for (int h = 0; h < 3; ++h) {
    if (c.hookSlot_[h] >= 0) {
      // The entry is nulled, not erased: erasing would shift later components under a running
      // RunHook and make their hookSlot_ values wrong.
      hookLists_[h][c.hookSlot_[h]] = nullptr;
      ++hookListHoles_[h];
      c.hookSlot_[h] = -1;
    }
  }
  // A component that waits for its Start keeps its place in the queue while switched off
  // (Start only runs for live ones), so switching it on and off again never grows the queue.
  c.OnDisable();
}

void World::Destroy(Object* object) {
  if (!object || object->destroyed_) return;
  // Read first, because the object is unlinked only after its whole subtree is torn down.
  Object* parent = object->parent_;
  DestroyRecursive(*object);
  if (parent) {
    if (!parent->destroyed_) {
      auto& siblings = parent->children_;
      auto it = std::find(siblings.begin(), siblings.end(), object);
      if (it != siblings.end()) siblings.erase(it);
    }
  } else {
    SetRoot(*object, false);
  }
}

// Within a subtree OnDisable runs parent first and OnDestroy children first. Setting destroyed_ at
// the top makes a nested Destroy on the same object return at once.
void World::DestroyRecursive(Object& o) {
  o.destroyed_ = true;
  for (size_t i = 0; i < systems_.size(); ++i) systems_[i]->OnObjectDestroyed(o);
  for (auto& c : o.components_) {
    if (c->live_) ComponentLeftLive(*c);
    if (c->pendingStartSlot_ >= 0) {
      // Clears the queue entry, which would otherwise point at freed memory once the graveyard is
      // emptied.
      pendingStart_[c->pendingStartSlot_] = nullptr;
      c->pendingStartSlot_ = -1;
    }
    routines_.StopOwned(*c, RoutineScheduler::Which::Everything);
  }
  o.activeInHierarchy_ = false;
  // Moved out so the loop owns a stable list; a child destroyed by a callback meanwhile is skipped
  // by its parent's destroyed_ check in Destroy.
  std::vector<Object*> children = std::move(o.children_);
  o.children_.clear();
  for (Object* child : children) DestroyRecursive(*child);
  for (auto& c : o.components_) {
    // A component that never had Awake gets no OnDestroy.
    if (c->awoken_ && !c->destroyed_) {
      c->destroyed_ = true;
      c->OnDestroy();
      // A second stop, for routines or delayed calls started by OnDisable or OnDestroy.
      routines_.StopOwned(*c, RoutineScheduler::Which::Everything);
    }
    c->destroyed_ = true;
  }
  const uint32_t index = o.id_.index;
  // Find stops returning the object here, while raw pointers held by running loops stay valid
  // until the graveyard is cleared.
  graveyard_.push_back(std::move(slots_[index]));
  freeIds_.push_back(index);
  --liveObjects_;
}

void World::ReleaseDestroyed() { graveyard_.clear(); }

Object* World::Find(ObjectId id) const {
  if (id.index == 0 || id.index >= slots_.size()) return nullptr;
  Object* o = slots_[id.index].get();
  // The slot may be empty or hold a newer object, so the full id is compared.
  return o && o->id_ == id ? o : nullptr;
}

namespace {
Object* FindActiveByName(Object* o, std::string_view name) {
  // An inactive object hides its whole subtree from the search.
  if (!o->activeInHierarchy()) return nullptr;
  if (o->name() == name) return o;
  for (Object* child : o->children()) {
    if (Object* hit = FindActiveByName(child, name)) return hit;
  }
  return nullptr;
}
}  // namespace

Object* World::FindByName(std::string_view name) const {
  for (Object* r : roots_) {
    if (Object* hit = FindActiveByName(r, name)) return hit;
  }
  return nullptr;
}

void World::RunHook(int hook, void (Component::*method)()) {
  ++iterating_;
  auto& list = hookLists_[hook];
  // Components enabled during this loop are appended and wait for the next frame.
  const size_t n = list.size();
  // Indexed because a callback may append to the list and reallocate it. Entries can turn null or
  // lose live_ midway, so each is tested just before its call.
  for (size_t i = 0; i < n; ++i) {
    Component* c = list[i];
    if (c && c->started_ && c->live_) (c->*method)();
  }
  --iterating_;
}

// Keeps call order and rewrites the stored positions: [A, null, B] becomes [A, B] and B's slot
// goes from 2 to 1. Must not run while RunHook walks the list.
void World::CompactHookList(int h) {
  auto& list = hookLists_[h];
  size_t out = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i]) continue;
    list[i]->hookSlot_[h] = static_cast<int>(out);
    list[out++] = list[i];
  }
  list.resize(out);
  hookListHoles_[h] = 0;
}

void World::CompactHookLists() {
  for (int h = 0; h < 3; ++h) {
    if (hookListHoles_[h] > 0) CompactHookList(h);
  }
}

void World::RunStarts() {
  // Index loop over the live list: Start may enable more components (they are appended and
  // start next frame) or disable pending ones (their entry is cleared).
  const size_t n = pendingStart_.size();
  for (size_t i = 0; i < n; ++i) {
    Component* c = pendingStart_[i];
    if (!c) continue;
    // Leaves the queue before Start runs. A component that is switched off at this point is
    // dropped and queued again when it next goes live, since started_ is still false.
    c->pendingStartSlot_ = -1;
    pendingStart_[i] = nullptr;
    if (c->live_ && !c->started_) {
      c->started_ = true;
      c->Start();
    }
  }
  // Entries appended during the loop move to the front and need new positions: with n = 3, the one
  // at 3 becomes 0.
  pendingStart_.erase(pendingStart_.begin(), pendingStart_.begin() + static_cast<long>(n));
  for (size_t i = 0; i < pendingStart_.size(); ++i) {
    if (pendingStart_[i]) pendingStart_[i]->pendingStartSlot_ = static_cast<int>(i);
  }
}

void World::RunFrame(double seconds) {
  assert(!inFrame_ && "RunFrame called from inside a frame");
  // Written as a negation so that NaN is turned into zero as well as negative values.
  if (!(seconds >= 0.0)) seconds = 0.0;
  inFrame_ = true;
  ++frame_;
  unscaledDeltaTime_ = seconds;
  unscaledTime_ += seconds;
  // The cap applies before scaling, and only to game time: a 1 second frame at scale 2 advances
  // time_ by 0.5 and unscaledTime_ by 1.
  deltaTime_ = std::min(seconds, kMaxDeltaTime) * timeScale_;
  time_ += deltaTime_;

  mainThread_.Drain();
  for (size_t i = 0; i < systems_.size(); ++i) systems_[i]->OnFrameStart();
  RunStarts();

  fixedAccumulator_ += deltaTime_;
  // The remainder carries over between frames. At 1/60 s per frame the first runs no step, and the
  // second reaches 0.0333, runs one step of 0.02 and keeps 0.0133.
  while (fixedAccumulator_ + kClockSlack >= fixedDeltaTime_) {
    fixedAccumulator_ -= fixedDeltaTime_;
    fixedTime_ += fixedDeltaTime_;
    inFixedStep_ = true;
    RunHook(1, &Component::FixedUpdate);
    for (size_t i = 0; i < systems_.size(); ++i) systems_[i]->OnPhysicsStep(fixedDeltaTime_);
    inFixedStep_ = false;
  }

  RunHook(0, &Component::Update);
  routines_.ResumeTimed(time_, unscaledTime_, frame_);
  RunHook(2, &Component::LateUpdate);
  routines_.ResumeEndOfFrame(frame_);
  for (size_t i = 0; i < systems_.size(); ++i) systems_[i]->OnFrameEnd();

  CompactHookLists();
  ReleaseDestroyed();
  inFrame_ = false;
  // Loading after ReleaseDestroyed means the old scene's objects keep their memory until the next
  // frame ends.
  if (pendingScene_ >= 0) {
    const int scene = std::exchange(pendingScene_, -1);
    DoLoadScene(scene);
  }
}

void World::CollectLive(Object& o, std::vector<Component*>& out) const {
  if (!o.activeInHierarchy_ || o.destroyed_) return;
  for (auto& c : o.components_) {
    if (c->live_) out.push_back(c.get());
  }
  for (Object* child : o.children_) CollectLive(*child, out);
}

void World::SetApplicationPaused(bool paused) {
  if (paused == applicationPaused_) return;
  applicationPaused_ = paused;
  // Collected first: a handler may create, disable or destroy objects. Destroyed ones stay in
  // memory until the end of the next frame, so the pointers remain valid for the live_ check.
  std::vector<Component*> live;
  for (Object* r : roots_) CollectLive(*r, live);
  for (Component* c : live) {
    if (c->live_) c->OnApplicationPause(paused);
  }
}

void World::Step(double seconds, double frameSeconds) {
  if (!(frameSeconds > 0.0)) frameSeconds = 1.0 / 60.0;
  double remaining = seconds;
  while (remaining > kClockSlack) {
    // The slack folds a rounding leftover into the last frame. Step(0.05, 0.02) runs 0.02, 0.02
    // and 0.01.
    const double dt = remaining < frameSeconds + kClockSlack ? remaining : frameSeconds;
    RunFrame(dt);
    remaining -= dt;
  }
}

const std::string& World::activeSceneName() const {
  static const std::string none;
  const SceneInfo* s = content_->Scene(activeScene_);
  return s ? s->name : none;
}

bool World::LoadScene(int index) {
  if (!content_->Scene(index)) {
    LogError("Scene with build index " + std::to_string(index) +
             " couldn't be loaded because it is not in the build list.");
    return false;
  }
  if (inFrame_) {
    // A later request in the same frame replaces this one.
    pendingScene_ = index;
  } else {
    DoLoadScene(index);
  }
  return true;
}

bool World::LoadSceneImmediately(int index) {
  if (!content_->Scene(index)) return LoadScene(index);  // logs the error
  // Drops a load requested earlier, which would otherwise replace this scene when the frame ends.
  pendingScene_ = -1;
  DoLoadScene(index);
  return true;
}

bool World::LoadScene(std::string_view name) {
  const int index = content_->SceneIndex(name);
  if (index < 0) {
    LogError("Scene '" + std::string(name) + "' couldn't be loaded because it is not in the build list.");
    return false;
  }
  return LoadScene(index);
}

void World::DoLoadScene(int index) {
  std::vector<Object*> roots = roots_;
  for (Object* r : roots) {
    // Only a root's survive_ is consulted; descendants share its fate.
    if (!r->survive_) Destroy(r);
  }
  // Set after the teardown, so OnDisable and OnDestroy still see the old scene index.
  activeScene_ = index;
  ContentBuilder::BuildScene(*this, *content_->Scene(index), index);
  sceneLoaded_.Raise(index);
}

void World::AddSystem(WorldSystem* system) {
  // A system added twice is kept once, so it gets each callback a single time.
  if (std::find(systems_.begin(), systems_.end(), system) == systems_.end()) {
    systems_.push_back(system);
  }
}

WorldSystem* World::OwnSystem(std::unique_ptr<WorldSystem> system) {
  WorldSystem* raw = system.get();
  ownedSystems_.push_back(std::move(system));
  AddSystem(raw);
  return raw;
}

// Only ends the callbacks: an owned system stays alive until the World is destroyed. A system
// owned elsewhere must be removed before it dies if the World goes on, as the list holds bare
// pointers.
void World::RemoveSystem(WorldSystem* system) {
  auto it = std::find(systems_.begin(), systems_.end(), system);
  if (it != systems_.end()) systems_.erase(it);
}

}  // namespace platform
