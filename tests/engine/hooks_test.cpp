// Lifecycle hooks: their order, activation rules and what runs in which frame.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine.h"

namespace platform {
namespace {

// Records every hook it receives into a shared journal as "name:Hook".
class Recorder : public Component {
 public:
  static constexpr std::string_view kTypeName = "Recorder";
  // Borrowed and null by default. While it is null, Log drops the hook silently, so a recorder
  // that wakes before its journal is attached loses its Awake and OnEnable entries.
  std::vector<std::string>* journal = nullptr;
  std::string tag = "r";

  void Awake() override { Log("Awake"); }
  void OnEnable() override { Log("OnEnable"); }
  void Start() override { Log("Start"); }
  void FixedUpdate() override { Log("FixedUpdate"); }
  void Update() override { Log("Update"); }
  void LateUpdate() override { Log("LateUpdate"); }
  void OnDisable() override { Log("OnDisable"); }
  void OnDestroy() override { Log("OnDestroy"); }

 private:
  void Log(const char* hook) {
    if (journal) journal->push_back(tag + ":" + hook);
  }
};

// Adds a recorder when created from a test hook, to see where a component born mid-frame starts.
class Spawner : public Component {
 public:
  std::vector<std::string>* journal = nullptr;
  bool spawned = false;
  void Update() override {
    // Update runs again on later frames, so the flag limits this to one late object. A second one
    // would add entries to the next frame's expected journal.
    if (spawned) return;
    spawned = true;
    Object* o = world().CreateObject("late");
    // Switched off first so that Awake waits until the journal and tag are set. On an active
    // object, AddComponent would wake the recorder while its journal is still null.
    o->SetActive(false);
    auto* r = o->AddComponent<Recorder>();
    r->journal = journal;
    r->tag = "late";
    // Awake and OnEnable run inside this call, so they reach the journal while the spawner's own
    // Update is still on the stack.
    o->SetActive(true);
  }
};

// Attaches a recorder and leaves the object's own active flag as it was. The hooks of the
// activation are therefore in the journal by the time this returns, provided the object and its
// ancestors are active.
Recorder* AddRecorder(Object* o, std::vector<std::string>& journal, std::string tag) {
  // Create inactive so the journal is attached before Awake.
  const bool wasActive = o->activeSelf();
  o->SetActive(false);
  auto* r = o->AddComponent<Recorder>();
  r->journal = &journal;
  r->tag = std::move(tag);
  // Restores the object's own flag, not its state in the hierarchy. An object that was off stays
  // off, and one under an inactive parent is switched on but does not wake yet.
  o->SetActive(wasActive);
  return r;
}

TEST(Hooks, OneFrameRunsHooksInDocumentedOrder) {
  std::vector<std::string> journal;  // outlives the world, which logs into it at teardown
  World world;
  AddRecorder(world.CreateObject("a"), journal, "a");
  EXPECT_EQ(journal, (std::vector<std::string>{"a:Awake", "a:OnEnable"}));
  journal.clear();

  world.RunFrame(0.02);  // exactly one physics step
  EXPECT_EQ(journal, (std::vector<std::string>{"a:Start", "a:FixedUpdate", "a:Update",
                                               "a:LateUpdate"}));
  journal.clear();
  // The previous frame used up its whole 0.02 step, so only 0.01 has built up here, half of what a
  // FixedUpdate needs.
  world.RunFrame(0.01);  // not enough for another physics step
  EXPECT_EQ(journal, (std::vector<std::string>{"a:Update", "a:LateUpdate"}));
}

TEST(Hooks, EnableDisableAndDestroy) {
  std::vector<std::string> journal;  // outlives the world, which logs into it at teardown
  World world;
  Object* o = world.CreateObject("a");
  Recorder* r = AddRecorder(o, journal, "a");
  // Uses up the one-time Start, so that later journals show only what enabling and disabling
  // cause.
  world.RunFrame(0.01);
  journal.clear();

  r->SetEnabled(false);
  r->SetEnabled(false);  // no change, no hook
  // A frame while disabled must add nothing. An Update here would show up between OnDisable and
  // OnEnable in the list below.
  world.RunFrame(0.01);
  r->SetEnabled(true);
  EXPECT_EQ(journal, (std::vector<std::string>{"a:OnDisable", "a:OnEnable"}));
  journal.clear();

  world.RunFrame(0.01);  // already started: no second Start
  EXPECT_EQ(journal, (std::vector<std::string>{"a:Update", "a:LateUpdate"}));
  journal.clear();

  // Read before Destroy, so the lookup afterwards does not have to go through the destroyed
  // object.
  const ObjectId id = o->id();
  world.Destroy(o);
  // Both hooks run inside Destroy, with no frame in between, and the enabled component is disabled
  // before it is destroyed.
  EXPECT_EQ(journal, (std::vector<std::string>{"a:OnDisable", "a:OnDestroy"}));
  EXPECT_EQ(world.Find(id), nullptr);
  journal.clear();
  world.RunFrame(0.01);
  EXPECT_TRUE(journal.empty());
}

TEST(Hooks, ComponentCreatedDuringAFrameStartsOnTheNext) {
  std::vector<std::string> journal;  // outlives the world, which logs into it at teardown
  World world;
  world.CreateObject("spawner")->AddComponent<Spawner>()->journal = &journal;

  world.RunFrame(0.005);  // frames too short for a physics step
  // The object woke in the middle of the frame's Update phase, yet it gets neither Update nor
  // LateUpdate from that frame. Start also waits for the next one.
  EXPECT_EQ(journal, (std::vector<std::string>{"late:Awake", "late:OnEnable"}));
  journal.clear();
  // The two frames add up to 0.01, still short of the 0.02 step, so no FixedUpdate stands between
  // Start and Update.
  world.RunFrame(0.005);
  EXPECT_EQ(journal, (std::vector<std::string>{"late:Start", "late:Update", "late:LateUpdate"}));
}

TEST(Hooks, InactiveParentHidesChildrenFromPerFrameWork) {
  std::vector<std::string> journal;  // outlives the world, which logs into it at teardown
  World world;
  Object* parent = world.CreateObject("parent");
  Object* child = world.CreateObject("child", parent);
  parent->SetActive(false);
  AddRecorder(child, journal, "c");
  // activeSelf reports the child's own flag, which AddRecorder restored, while activeInHierarchy
  // also takes the ancestors into account.
  EXPECT_TRUE(child->activeSelf());
  EXPECT_FALSE(child->activeInHierarchy());
  EXPECT_TRUE(journal.empty()) << "no Awake while an ancestor is inactive";

  // Time for five whole physics steps passes without a hook. Almost nothing is left over, so the
  // 0.01 frame further down does not complete a step either.
  world.Step(0.1);
  EXPECT_TRUE(journal.empty());

  parent->SetActive(true);
  EXPECT_EQ(journal, (std::vector<std::string>{"c:Awake", "c:OnEnable"}));
  journal.clear();
  world.RunFrame(0.01);
  EXPECT_EQ(journal, (std::vector<std::string>{"c:Start", "c:Update", "c:LateUpdate"}));
  journal.clear();

  parent->SetActive(false);
  // Switching off an ancestor disables the component but does not destroy it, so OnDestroy must
  // not appear.
  EXPECT_EQ(journal, (std::vector<std::string>{"c:OnDisable"}));
}

TEST(Hooks, PhysicsStepsFollowTheGameClock) {
  World world;
  struct Counter : Component {
    int steps = 0;
    void FixedUpdate() override { ++steps; }
  };
  auto* c = world.CreateObject("c")->AddComponent<Counter>();
  // With a step of 0.02, one second of game time gives 1.0 / 0.02 = 50 physics steps, however many
  // frames it is cut into.
  world.Step(1.0);  // 60 frames
  EXPECT_EQ(world.frameCount(), 60u);
  EXPECT_EQ(c->steps, 50);
  // At half speed the next real second adds 0.5 to the game clock, which is 25 more steps and 75
  // in all. Scaled time ends at 1 + 0.5 = 1.5, while unscaled time reaches 2.
  world.SetTimeScale(0.5);
  world.Step(1.0);
  EXPECT_EQ(c->steps, 75);
  EXPECT_NEAR(world.time(), 1.5, 1e-9);
  EXPECT_NEAR(world.unscaledTime(), 2.0, 1e-9);
}

TEST(Hooks, ReparentingKeepsWorldPose) {
  World world;
  Object* a = world.CreateObject("a");
  a->SetPosition({10, 0, 0});
  a->SetRotation(Euler(0, 90, 0));
  Object* b = world.CreateObject("b");
  b->SetPosition({10, 0, 5});
  b->SetRotation(Euler(0, 45, 0));

  // By default the world pose is kept and the local one is worked out again. The world offset from
  // a to b is (0, 0, 5), which a's 90 degree yaw turns into (-5, 0, 0) locally.
  b->SetParent(a);
  EXPECT_NEAR(glm::distance(b->position(), Vec3(10, 0, 5)), 0.f, 1e-4f);
  EXPECT_NEAR(YawOf(b->rotation()), 45.f, 1e-3f);
  // +Z of the world is -X in a's frame (a looks along +X).
  EXPECT_NEAR(glm::distance(b->localPosition(), Vec3(-5, 0, 0)), 0.f, 1e-4f);

  // Here the local values stay and become the world pose, so b jumps from (10, 0, 5) to (-5, 0,
  // 0).
  b->SetParent(nullptr, /*keepWorldPose=*/false);
  EXPECT_NEAR(glm::distance(b->position(), Vec3(-5, 0, 0)), 0.f, 1e-4f);
  // With no parent, b counts as a root again beside a.
  EXPECT_EQ(world.roots().size(), 2u);
}

// Handles "OnSpawn" only; a sibling type handles nothing.
class SpawnListener : public Component {
 public:
  static constexpr std::string_view kTypeName = "SpawnListener";
  int spawns = 0;
  void OnSpawn() { ++spawns; }
  template <class B>
  static void Describe(B& t) {
    // Ties the name to the member function. Notify passes only a string, so this entry is what
    // lets it reach the handler.
    t.Message("OnSpawn", &SpawnListener::OnSpawn);
  }
};
class Deaf : public Component {};

TEST(Hooks, NotificationsReachHandlersBelowAnActiveObject) {
  World world;
  Object* root = world.CreateObject("root");
  Object* child = world.CreateObject("child", root);
  Object* hidden = world.CreateObject("hidden", root);
  auto* a = root->AddComponent<SpawnListener>();
  root->AddComponent<Deaf>();
  auto* b = child->AddComponent<SpawnListener>();
  auto* c = hidden->AddComponent<SpawnListener>();
  hidden->SetActive(false);

  // The notification starts at root itself and goes down. It reaches root and child but skips the
  // inactive hidden object.
  root->Notify("OnSpawn");
  // A name without a handler is ignored, and the counts below stay at one.
  root->Notify("NobodyHandlesThis");
  EXPECT_EQ(a->spawns, 1);
  EXPECT_EQ(b->spawns, 1);
  EXPECT_EQ(c->spawns, 0);
}

// Claims the single instance of its type on waking and gives the claim up when destroyed. If the
// claim is refused, it destroys its whole object, not just this component.
struct Manager : Component {
  InstancePolicy policy = InstancePolicy::FirstWins;
  bool inCharge = false;
  void Awake() override {
    inCharge = world().ClaimInstance(this, policy);
    // This runs while AddComponent is still working, so a caller must not count on the component
    // it gets back. The test below ignores that result.
    if (!inCharge) world().Destroy(&object());
  }
  void OnDestroy() override { world().ReleaseInstance(this); }
};

TEST(Hooks, SingleInstancePolicies) {
  World world;
  Object* first = world.CreateObject("first");
  first->AddComponent<Manager>();
  Object* second = world.CreateObject("second");
  second->AddComponent<Manager>();
  EXPECT_TRUE(second->destroyed()) << "first one wins: the duplicate removes itself";
  EXPECT_EQ(world.Instance<Manager>(), first->GetComponent<Manager>());

  world.Destroy(first);
  // OnDestroy released the claim, so the lookup returns null rather than a destroyed manager.
  EXPECT_EQ(world.Instance<Manager>(), nullptr);

  struct Last : Component {};
  auto* l1 = world.CreateObject("l1")->AddComponent<Last>();
  EXPECT_TRUE(world.ClaimInstance(l1, InstancePolicy::LastWins));
  auto* l2 = world.CreateObject("l2")->AddComponent<Last>();
  EXPECT_TRUE(world.ClaimInstance(l2, InstancePolicy::LastWins));
  // Under LastWins both claims succeed and the newer one replaces the older.
  EXPECT_EQ(world.Instance<Last>(), l2);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(Hooks, SwitchingOnAndOffBeforeTheFirstFrameStartsOnce) {
  std::vector<std::string> journal;
  World world;
  Object* o = world.CreateObject("a");
  AddRecorder(o, journal, "a");
  // With the activation in AddRecorder, the object is switched on 1001 times before any frame. If
  // each activation queued its own Start, the first frame would log it repeatedly.
  for (int i = 0; i < 1000; ++i) {
    o->SetActive(false);
    o->SetActive(true);
  }
  journal.clear();
  world.RunFrame(0.005);
  EXPECT_EQ(journal, (std::vector<std::string>{"a:Start", "a:Update", "a:LateUpdate"}));
  o->SetActive(false);
  // Drops the OnDisable just logged, so that an empty journal means the frame itself called
  // nothing.
  journal.clear();
  world.RunFrame(0.005);
  EXPECT_TRUE(journal.empty());
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// Records "tag:pause" / "tag:resume"; may destroy another object when told.
class PauseListener : public Component {
 public:
  // Used without a null check, unlike the recorder's, so it must be set before the pause state
  // first changes.
  std::vector<std::string>* journal = nullptr;
  std::string tag;
  Object* destroyOnPause = nullptr;
  void OnApplicationPause(bool paused) override {
    journal->push_back(tag + (paused ? ":pause" : ":resume"));
    // The exchange clears the pointer before the object goes, so a later pause cannot destroy it
    // twice. The entry is logged first, which puts this listener's own pause in the journal in any
    // case.
    if (paused && destroyOnPause) world().Destroy(std::exchange(destroyOnPause, nullptr));
  }
};

TEST(Hooks, ApplicationPauseReachesActiveComponentsOncePerChange) {
  using Steps = std::function<void(World&, std::vector<std::string>&)>;
  auto listener = [](World& world, std::vector<std::string>& journal, std::string tag) {
    auto* l = world.CreateObject(tag)->AddComponent<PauseListener>();
    l->journal = &journal;
    // Moved only after CreateObject has used the tag as the object's name.
    l->tag = std::move(tag);
    return l;
  };
  struct Case {
    const char* name;
    Steps steps;
    std::vector<std::string> expected;
  } cases[] = {
      {"pause twice, resume twice",
       [&](World& w, auto& j) {
         listener(w, j, "a");
         w.SetApplicationPaused(true);
         w.SetApplicationPaused(true);
         // A frame run while paused must not repeat the notification.
         w.RunFrame(0.02);
         w.SetApplicationPaused(false);
         w.SetApplicationPaused(false);
       },
       {"a:pause", "a:resume"}},
      {"resume without a pause",
       [&](World& w, auto& j) {
         listener(w, j, "a");
         w.SetApplicationPaused(false);
       },
       {}},
      {"inactive object, disabled component, inactive parent",
       [&](World& w, auto& j) {
         listener(w, j, "off")->object().SetActive(false);
         listener(w, j, "disabled")->SetEnabled(false);
         Object* parent = w.CreateObject("parent");
         auto* child = listener(w, j, "child");
         child->object().SetParent(parent);
         parent->SetActive(false);
         listener(w, j, "on");
         w.SetApplicationPaused(true);
       },
       {"on:pause"}},
      {"created or switched on while paused hears the resume only",
       [&](World& w, auto& j) {
         auto* late = listener(w, j, "late");
         late->SetEnabled(false);
         w.SetApplicationPaused(true);
         // Enabling it during the pause does not deliver the missed pause, so its first entry is
         // the resume.
         late->SetEnabled(true);
         listener(w, j, "new");
         w.SetApplicationPaused(false);
       },
       {"late:resume", "new:resume"}},
      {"a listener destroyed by an earlier one is not told",
       [&](World& w, auto& j) {
         auto* first = listener(w, j, "first");
         // The second listener is created after the first, so it is still waiting for its turn
         // when the first one destroys it.
         first->destroyOnPause = &listener(w, j, "second")->object();
         w.SetApplicationPaused(true);
         w.SetApplicationPaused(false);
       },
       {"first:pause", "first:resume"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> journal;
    World world;
    c.steps(world, journal);
    EXPECT_EQ(journal, c.expected);
  }
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// A completion that arrives after its component's object was destroyed, or after a new object
// took the freed slot, finds nothing.
TEST(ComponentRef, FindsTheComponentOnlyWhileItsObjectLives) {
  World world;
  std::vector<std::string> journal;
  Object* first = world.CreateObject("first");
  Recorder* recorder = AddRecorder(first, journal, "a");
  const ComponentRef<Recorder> ref(*recorder);
  EXPECT_EQ(ref.get(), recorder);
  EXPECT_EQ(ComponentRef<Recorder>().get(), nullptr) << "an empty reference names nothing";
  world.Destroy(first);
  world.RunFrame(0.01);
  EXPECT_EQ(ref.get(), nullptr);
  // The new object also carries a Recorder, so a reference that checked only the slot and the type
  // would wrongly find it.
  Object* second = world.CreateObject("second");
  AddRecorder(second, journal, "b");
  EXPECT_EQ(ref.get(), nullptr) << "another object in the freed slot is not the one named";
}

}  // namespace
}  // namespace platform
