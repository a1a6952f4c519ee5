// PoolManager: the per-World registry, pools made on the fly, timed take-backs, misuse, and
// the network spawn handlers.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "pickups/pool_network.h"
#include "pool_fixture.h"

namespace tanks::testing {
namespace {

using Strings = std::vector<std::string>;
// Timed tests stop one frame short of a deadline and then step one frame more: a 2 s wait is
// checked at 2 - 1/60 s and again at 2 s.
constexpr double kFrame = 1.0 / 60.0;

// No scene is loaded, so this world starts with an empty registry and no PoolManager component.
// The first Spawn has to build the pool itself: a root object named "Pool Shell" with preLoad 0
// and no limit, whose first clone gets number 001.
TEST_F(PoolTest, SpawnWithoutAPoolCreatesOneOnTheFly) {
  LogCapture log;
  Object* shell = PoolManager::Spawn(world, T("Shell"), {1, 0, 0}, IdentityRotation());
  ASSERT_NE(shell, nullptr);
  EXPECT_TRUE(log.Contains(LogLevel::Info,
                           "Template not found in existing pool: Shell New Pool has been created."));
  EXPECT_EQ(shell->name(), "Shell001");

  Object* poolObject = shell->parent();
  ASSERT_NE(poolObject, nullptr);
  EXPECT_EQ(poolObject->name(), "Pool Shell");
  EXPECT_EQ(poolObject->parent(), nullptr);
  Pool* pool = poolObject->GetComponent<Pool>();
  EXPECT_EQ(pool->preLoad, 0);
  EXPECT_FALSE(pool->limit);
  ASSERT_EQ(PoolManager::Pools(world).size(), 1u);
  EXPECT_EQ(PoolManager::Pools(world)[0].pool, pool);

  // The first spawn's message would otherwise still be in the capture and fail the check below.
  log.Clear();
  PoolManager::Spawn(world, T("Shell"), Vec3(0.f), IdentityRotation());
  EXPECT_FALSE(log.Contains("Template not found")) << "the second spawn finds the pool";
}

TEST_F(PoolTest, DespawnWithoutDelayTakesBackAtOnce) {
  for (float delay : {0.f, -1.f}) {
    SCOPED_TRACE(delay);
    Object* shell = PoolManager::Spawn(world, T("Shell"), Vec3(0.f), IdentityRotation());
    // The second pass gets back the instance the first pass returned, and Payload never resets its
    // counters: despawns goes from 0 to 1, then from 1 to 2. Comparing with the value before the
    // call fits both passes.
    const int before = shell->GetComponent<Payload>()->despawns;
    PoolManager::Despawn(world, shell, delay);
    EXPECT_FALSE(shell->activeSelf());
    EXPECT_EQ(shell->GetComponent<Payload>()->despawns, before + 1);
  }
}

TEST_F(PoolTest, TimedDespawnWaitsForItsDeadlineOnTheGameClock) {
  ASSERT_TRUE(world.LoadScene("Arena"));
  Object* shell = PoolManager::Spawn(world, T("Shell"), Vec3(0.f), IdentityRotation());
  Pool* pool = PoolManager::GetPool(world, shell);
  PoolManager::Despawn(world, shell, 2.f);
  EXPECT_TRUE(shell->activeSelf());

  world.Step(2.0 - kFrame);
  EXPECT_TRUE(shell->activeSelf()) << "one frame before the deadline";
  world.Step(kFrame);
  EXPECT_FALSE(shell->activeSelf());
  // The scene pool preloads three shells. With one out, two are resting, and the returned one has
  // to join the list behind them.
  EXPECT_EQ(pool->inactive().back(), shell->id());
  EXPECT_EQ(shell->GetComponent<Payload>()->despawns, 1);
}

// Each case starts a 2 s wait, acts on the shell at 1 s and looks again about 2.5 s after the
// start, when the deadline has passed.
TEST_F(PoolTest, TimedDespawnIsTiedToTheInstance) {
  struct Case {
    const char* name;
    std::function<void(World&, Object&)> atOneSecond;
    bool outAfterDeadline;  // still handed out once the 2 s have passed
    int despawns;
  };
  const Case cases[] = {
      {"taken back earlier and left resting",
       [](World& w, Object& o) { PoolManager::Despawn(w, &o); }, false, 1},
      {"taken back and handed out again: the old deadline still applies",
       [](World& w, Object& o) {
         PoolManager::Despawn(w, &o);
         // The pool has only this one instance, so the new hand-out must return it. The wait
         // started before the take-back still runs and ends the new hand-out at 2 s, which gives
         // the second despawn.
         ASSERT_EQ(PoolManager::Spawn(w, w.content().FindTemplate("Shell"), Vec3(0.f), IdentityRotation()), &o);
       },
       false, 2},
      {"inactive in the scene for a frame ends the wait",
       [](World& w, Object& o) {
         // Switching off the carrier makes the shell inactive in the scene while its own active
         // flag stays set. The frame run before switching it on again lets the wait meet that
         // state. The wait then ends without a take-back, so the shell is still out after the
         // deadline with no despawn counted.
         Object* carrier = w.CreateObject("Tank");
         o.SetParent(carrier);
         carrier->SetActive(false);
         w.RunFrame(kFrame);
         carrier->SetActive(true);
       },
       true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w(PoolContent());  // an on-the-fly pool: one instance, reused on every hand-out
    Object* shell = PoolManager::Spawn(w, w.content().FindTemplate("Shell"), Vec3(0.f), IdentityRotation());
    Pool* pool = PoolManager::GetPool(w, shell);
    PoolManager::Despawn(w, shell, 2.f);
    w.Step(1.0);
    c.atOneSecond(w, *shell);
    // Capturing starts after the action, so the empty log below speaks for the deadline alone: it
    // passes silently even when the shell is already resting.
    LogCapture log;
    w.Step(1.5);
    EXPECT_EQ(shell->activeSelf(), c.outAfterDeadline);
    EXPECT_EQ(shell->GetComponent<Payload>()->despawns, c.despawns);
    EXPECT_EQ(pool->totalCount(), 1) << "the instance is in exactly one list";
    EXPECT_TRUE(log.Lines().empty());
  }
}

// The manager looks for the pool that has the instance handed out. After the first take-back no
// pool does, so the second call ends in the manager's own error, and neither the resting list nor
// the despawn count grows.
TEST_F(PoolTest, SecondTakeBackIsAnErrorAndChangesNothing) {
  Object* shell = PoolManager::Spawn(world, T("Shell"), Vec3(0.f), IdentityRotation());
  Pool* pool = PoolManager::GetPool(world, shell);
  PoolManager::Despawn(world, shell);
  LogCapture log;

  PoolManager::Despawn(world, shell);

  EXPECT_TRUE(log.Contains(LogLevel::Error, "PoolManager couldn't find Pool for instance: Shell001"));
  EXPECT_EQ(pool->inactive().size(), 1u);
  EXPECT_EQ(shell->GetComponent<Payload>()->despawns, 1);
}

// Each case runs in a fresh Arena world whose registry holds a single entry, for Shell. Flag has
// no pool there and serves as the unknown template.
TEST_F(PoolTest, RegistryMisuseIsReportedAndLeavesItAsItWas) {
  struct Case {
    const char* name;
    std::function<void(World&)> act;
    LogLevel level;
    const char* text;
  };
  const Case cases[] = {
      {"adding a pool without template",
       [](World& w) { PoolManager::Add(*w.CreateObject("Loose")->AddComponent<Pool>()); }, LogLevel::Error,
       "Template of pool: Loose is empty! Can't add pool to Pools Dictionary."},
      {"a second pool for a template",
       [](World& w) {
         Object* o = w.CreateObject("SecondShellPool");
         // Activation is what starts a pool, so the object stays inactive until the template and
         // preLoad are set. Added to an active object, the pool could start before it had a
         // template to register or preload.
         o->SetActive(false);
         auto* pool = o->AddComponent<Pool>();
         pool->template_ = w.content().FindTemplate("Shell");
         pool->preLoad = 2;
         o->SetActive(true);
         EXPECT_EQ(pool->inactive().size(), 2u) << "it still preloads";
       },
       LogLevel::Error, "Pool with template Shell has already been added to Pools Dictionary."},
      {"creating a pool for a registered template",
       [](World& w) { EXPECT_EQ(PoolManager::CreatePool(w, w.content().FindTemplate("Shell"), 1, false, 0), nullptr); },
       LogLevel::Error, "Pool Manager already contains Pool for template: Shell"},
      {"deactivating an unknown template",
       [](World& w) { PoolManager::DeactivatePool(w, w.content().FindTemplate("Flag")); }, LogLevel::Error,
       "PoolManager couldn't find Pool for template to deactivate: Flag"},
      {"destroying an unknown template",
       [](World& w) { PoolManager::DestroyPool(w, w.content().FindTemplate("Flag")); }, LogLevel::Error,
       "PoolManager couldn't find Pool for template to destroy: Flag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w(PoolContent());
    ASSERT_TRUE(w.LoadScene("Arena"));
    // This is a copy of the entries, not a view of the registry, so the comparison after the
    // action really sets the old state against the new.
    const std::vector<PoolEntry> before = PoolManager::Pools(w);
    LogCapture log;
    c.act(w);
    EXPECT_TRUE(log.Contains(c.level, c.text));
    ASSERT_EQ(PoolManager::Pools(w).size(), before.size());
    EXPECT_EQ(PoolManager::Pools(w)[0].pool, before[0].pool);
  }
}

// The handed-out list reads 001, 002, 003. Taking back from its end and appending each to the
// resting list gives 003, 002, 001, so Shell003 would also be the next one handed out.
TEST_F(PoolTest, DeactivatePoolTakesBackLastHandedOutFirst) {
  SpawnMany(T("Shell"), 3);
  Pool* pool = PoolManager::Pools(world)[0].pool;
  PoolManager::DeactivatePool(world, T("Shell"));
  EXPECT_TRUE(pool->active().empty());
  EXPECT_EQ(Names(pool->inactive()), (Strings{"Shell003", "Shell002", "Shell001"}));
}

TEST_F(PoolTest, DestroyPoolTakesItsChildrenButNotCarriedInstances) {
  ASSERT_TRUE(world.LoadScene("Arena"));
  Object* carrier = world.CreateObject("Tank");
  Object* carried = PoolManager::Spawn(world, T("Shell"), Vec3(0.f), IdentityRotation());
  // Under the tank, the shell is no longer a child of the pool object and so survives when that
  // object is destroyed, although the pool still counts it as handed out.
  carried->SetParent(carrier);
  // The scene has no pool for Flag, so this adds a second registry entry, which must outlast the
  // removal of Shell's.
  Object* flag = PoolManager::Spawn(world, T("Flag"), Vec3(0.f), IdentityRotation());
  // Ids are kept instead of pointers because these objects are about to be destroyed: looking up
  // an id then gives null, while a pointer would dangle.
  const ObjectId shellPool = world.FindByName("ShellPool")->id();
  const ObjectId resting = PoolManager::GetPool(world, carried)->inactive()[0];

  PoolManager::DestroyPool(world, T("Shell"));
  EXPECT_EQ(world.Find(shellPool), nullptr);
  EXPECT_EQ(world.Find(resting), nullptr);
  EXPECT_EQ(world.Find(carried->id()), carried);
  ASSERT_EQ(PoolManager::Pools(world).size(), 1u);
  EXPECT_EQ(PoolManager::Pools(world)[0].tmpl, T("Flag"));

  LogCapture log;
  EXPECT_NE(PoolManager::Spawn(world, T("Shell"), Vec3(0.f), IdentityRotation()), nullptr);
  EXPECT_TRUE(log.Contains(LogLevel::Info, "New Pool has been created.")) << "a fresh pool on the fly";

  // Read the id now, since the flag is destroyed together with its pool and cannot be asked for
  // its parent afterwards.
  const ObjectId flagPool = flag->parent()->id();
  PoolManager::DestroyAllPools(world);
  EXPECT_TRUE(PoolManager::Pools(world).empty());
  EXPECT_EQ(world.Find(flagPool), nullptr);
  EXPECT_EQ(world.FindByName("Pool Shell"), nullptr);
}

TEST_F(PoolTest, DestroyAllInactiveTrimsEveryPool) {
  Pool* shells = PoolManager::CreatePool(world, T("Shell"), 1, false, 0);
  Pool* flags = PoolManager::CreatePool(world, T("Flag"), 2, false, 0);
  // SpawnMany finishes before the first take-back, so each pool has to grow to three instances.
  // Returning each shell before the next spawn would reuse a single one and leave nothing to trim.
  for (Object* o : SpawnMany(T("Shell"), 3)) PoolManager::Despawn(world, o);
  for (Object* o : SpawnMany(T("Flag"), 3)) PoolManager::Despawn(world, o);

  // Trimming down to preLoad leaves 1 of 3 shells and 2 of 3 flags, which shows that each pool
  // applies its own value.
  PoolManager::DestroyAllInactive(world, true);
  EXPECT_EQ(shells->inactive().size(), 1u);
  EXPECT_EQ(flags->inactive().size(), 2u);
  PoolManager::DestroyAllInactive(world, false);
  EXPECT_EQ(shells->totalCount() + flags->totalCount(), 0);
  EXPECT_EQ(PoolManager::Pools(world).size(), 2u) << "the pools themselves stay";
}

TEST_F(PoolTest, RegistryIsPerWorldAndEmptiedWhenTheSceneEnds) {
  World client(PoolContent());
  EXPECT_TRUE(PoolManager::Pools(client).empty());
  ASSERT_TRUE(world.LoadScene("Arena"));
  ASSERT_TRUE(client.LoadScene("Arena"));
  Pool* hostPool = PoolManager::Pools(world)[0].pool;
  Pool* clientPool = PoolManager::Pools(client)[0].pool;
  EXPECT_NE(hostPool, clientPool);

  // Both worlds share one Content, so a template pointer obtained through the first world is also
  // the key to the client's pool.
  Object* onClient = PoolManager::Spawn(client, T("Shell"), Vec3(0.f), IdentityRotation());
  EXPECT_EQ(PoolManager::GetPool(client, onClient), clientPool);
  EXPECT_TRUE(hostPool->active().empty());
  {
    // The failed look-up may log; the capture takes that in and nothing is checked on it.
    LogCapture log;
    EXPECT_EQ(PoolManager::GetPool(world, onClient), nullptr) << "the host's pools never handed it out";
  }

  ASSERT_TRUE(world.LoadScene("Empty"));
  EXPECT_TRUE(PoolManager::Pools(world).empty());
  EXPECT_EQ(PoolManager::Pools(client).size(), 1u);

  // The PoolManager component ends the registry's contents, even while pools still exist.
  client.Destroy(client.FindByName("Pools"));
  EXPECT_TRUE(PoolManager::Pools(client).empty());
  EXPECT_NE(client.FindByName("ShellPool"), nullptr);
}

// Stands in for the networking layer's registration table: the latest handlers per asset id.
struct FakeSpawnHandlers {
  std::optional<AssetId> assetId;
  PoolNetworkHooks::SpawnHandler spawn;
  PoolNetworkHooks::UnspawnHandler unspawn;
  int registrations = 0;
  // Install receives the address of this member, so the fake must stay in place until its
  // destructor uninstalls the same address.
  PoolNetworkHooks hooks;

  // The registration callback captures this fake and overwrites the stored handlers on each call,
  // so the last pool to register wins. Only Shell counts as having a network identity.
  explicit FakeSpawnHandlers(World& world) : world_(world) {
    hooks.hasNetworkIdentity = [](const Template& t) { return t.name() == "Shell"; };
    hooks.registerSpawnHandlers = [this](const AssetId& id, PoolNetworkHooks::SpawnHandler s,
                                         PoolNetworkHooks::UnspawnHandler u) {
      assetId = id;
      spawn = std::move(s);
      unspawn = std::move(u);
      ++registrations;
    };
    PoolNetworkHooks::Install(world, &hooks);
  }
  ~FakeSpawnHandlers() { PoolNetworkHooks::Uninstall(world_, &hooks); }

 private:
  World& world_;
};

TEST_F(PoolTest, NetworkedTemplatesMakeTheirPoolTheClientSpawnSource) {
  // The hooks must be installed before the pools are created, because a pool registers its
  // handlers as it starts up.
  FakeSpawnHandlers net(world);
  PoolManager::CreatePool(world, T("Flag"), 1, false, 0);
  EXPECT_EQ(net.registrations, 0) << "a template without network identity registers nothing";

  Pool* first = PoolManager::CreatePool(world, T("Shell"), 1, false, 0);
  ASSERT_EQ(net.registrations, 1);
  EXPECT_EQ(*net.assetId, T("Shell")->assetId());
  // The call goes through the stored handler, as an incoming network spawn would, and GetPool
  // below confirms that the registered pool supplied the instance.
  Object* spawned = net.spawn({3, 0, 4}, Euler(0, 90, 0), T("Shell")->assetId());
  ASSERT_NE(spawned, nullptr);
  EXPECT_EQ(PoolManager::GetPool(world, spawned), first);
  EXPECT_NEAR(glm::distance(spawned->position(), Vec3(3, 0, 4)), 0.f, 1e-5f);
  EXPECT_NEAR(YawOf(spawned->rotation()), 90.f, 1e-3f) << "handed out with the host copy's heading";
  net.unspawn(spawned);
  EXPECT_FALSE(spawned->activeSelf());

  // A second pool for the same template is refused by the registry but takes over the
  // network handlers.
  Object* second = world.CreateObject("ShellPool2");
  // Kept inactive until the template is set, so that activation starts a pool that already knows
  // what to register.
  second->SetActive(false);
  second->AddComponent<Pool>()->template_ = T("Shell");
  {
    LogCapture log;
    second->SetActive(true);
  }
  EXPECT_EQ(net.registrations, 2);
  // The clone's parent shows that the handler uses its own pool directly. A look-up by template in
  // the registry would have led to the first pool.
  EXPECT_EQ(net.spawn(Vec3(0.f), IdentityRotation(), T("Shell")->assetId())->parent(), second);

  // Handlers of a destroyed pool stay safe to call.
  world.Destroy(second);
  // The fake still holds the second pool's handlers after that pool is destroyed, so this null
  // comes from the handler itself.
  EXPECT_EQ(net.spawn(Vec3(0.f), IdentityRotation(), T("Shell")->assetId()), nullptr);
  net.unspawn(spawned);
}

}  // namespace
}  // namespace tanks::testing
