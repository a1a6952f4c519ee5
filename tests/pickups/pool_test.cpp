// Pool: preload, hand-out and take-back, the limit, and destroying resting instances.
#include <gtest/gtest.h>

#include "pool_fixture.h"

namespace tanks::testing {
namespace {

using Strings = std::vector<std::string>;

// Shorter numbers are padded with zeros to three digits, and longer ones are kept whole: 999 is
// the last that fits, and 1234 is not cut.
TEST(PoolNumber, AtLeastThreeDigits) {
  const std::pair<int, const char*> cases[] = {{1, "001"}, {42, "042"}, {999, "999"}, {1234, "1234"}};
  for (const auto& [number, text] : cases) EXPECT_EQ(PoolNumber(number), text) << number;
}

// Loading the scene is enough to start the pool: it fills its resting list in number order, keeps
// the clones as inactive children and enters itself in the registry.
TEST_F(PoolTest, ScenePoolPreloadsNumberedRestingChildren) {
  ASSERT_TRUE(world.LoadScene("Arena"));
  Object* poolObject = world.FindByName("ShellPool");
  ASSERT_NE(poolObject, nullptr);
  Pool* pool = poolObject->GetComponent<Pool>();

  EXPECT_EQ(Names(pool->inactive()), (Strings{"Shell001", "Shell002", "Shell003"}));
  EXPECT_TRUE(pool->active().empty());
  EXPECT_EQ(pool->totalCount(), 3);
  for (ObjectId id : pool->inactive()) {
    Object* instance = world.Find(id);
    EXPECT_EQ(instance->parent(), poolObject);
    EXPECT_FALSE(instance->activeSelf());
    // The pool object stands at (5, 0, 0) and the template at (0, 7, 0), so the origin shows that
    // neither position carries over to a preloaded clone.
    EXPECT_EQ(instance->position(), Vec3(0.f)) << "preloaded at the world origin";
  }
  ASSERT_EQ(PoolManager::Pools(world).size(), 1u);
  EXPECT_EQ(PoolManager::Pools(world)[0].tmpl, T("Shell"));
  EXPECT_EQ(PoolManager::Pools(world)[0].pool, pool);
}

TEST_F(PoolTest, LimitOnlyStopsTheCreationOfNewInstances) {
  struct Case {
    const char* name;
    int preLoad;
    bool limit;
    int maxCount;
    int attempts;
    int handedOut;
  };
  // The limit is compared with the number of existing instances, and only when nothing is resting.
  // With five preloaded and a limit of 2, all five still go out; the sixth attempt would need a
  // new clone and gets null.
  const Case cases[] = {
      {"limit 2, nothing resting", 0, true, 2, 3, 2},
      {"limit 2, five resting", 5, true, 2, 6, 5},
      {"no limit", 0, false, 2, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w(PoolContent());
    Pool* pool = PoolManager::CreatePool(w, w.content().FindTemplate("Shell"), c.preLoad, c.limit, c.maxCount);
    ASSERT_NE(pool, nullptr);
    LogCapture log;
    std::vector<Object*> out;
    for (int i = 0; i < c.attempts; ++i) out.push_back(pool->Spawn(Vec3(0.f), IdentityRotation()));
    // A refused hand-out is a null pointer in the list, so counting the non-null entries gives the
    // number of successes.
    const auto handedOut = std::count_if(out.begin(), out.end(), [](Object* o) { return o; });
    EXPECT_EQ(handedOut, c.handedOut);
    EXPECT_EQ(static_cast<int>(pool->active().size()), c.handedOut);
    EXPECT_TRUE(log.Lines().empty()) << "an exhausted pool says nothing";
  }

  // Once one comes back, the limited pool hands it out again.
  Pool* pool = PoolManager::CreatePool(world, T("Shell"), 0, true, 2);
  // Two clones fill the limit of 2 and the third request gets null. Returning the first makes it
  // available without creating anything, so the total stays at 2.
  Object* a = pool->Spawn(Vec3(0.f), IdentityRotation());
  pool->Spawn(Vec3(0.f), IdentityRotation());
  ASSERT_EQ(pool->Spawn(Vec3(0.f), IdentityRotation()), nullptr);
  pool->Despawn(a);
  EXPECT_EQ(pool->Spawn(Vec3(0.f), IdentityRotation()), a);
  EXPECT_EQ(pool->totalCount(), 2);
}

TEST_F(PoolTest, HandsOutTheSameInstanceAgainAndNotifiesEachTime) {
  Pool* pool = PoolManager::CreatePool(world, T("Shell"), 1, false, 0);
  const Quat turned = Euler(0, 90, 0);

  Object* first = pool->Spawn({1, 2, 3}, turned);
  ASSERT_NE(first, nullptr);
  auto* payload = first->GetComponent<Payload>();
  // This clone was created by the preload, yet the count is 1: preloading sends no OnSpawn. The
  // despawn count of 1 further down shows likewise that it sends no OnDespawn.
  EXPECT_EQ(payload->spawns, 1);
  EXPECT_TRUE(payload->activeAtSpawn) << "OnSpawn comes after activation";
  EXPECT_NEAR(glm::distance(payload->positionAtSpawn, Vec3(1, 2, 3)), 0.f, 1e-5f);
  // For unit quaternions a dot product of 1 means the same rotation.
  EXPECT_NEAR(glm::dot(first->rotation(), turned), 1.f, 1e-5f);
  EXPECT_EQ(first->parent(), &pool->object());

  pool->Despawn(first);
  EXPECT_EQ(payload->despawns, 1);
  EXPECT_TRUE(payload->activeAtDespawn) << "OnDespawn comes before deactivation";
  EXPECT_FALSE(first->activeSelf());

  Object* second = pool->Spawn({4, 0, 0}, IdentityRotation());
  EXPECT_EQ(second, first);
  EXPECT_EQ(payload->spawns, 2);
  EXPECT_EQ(pool->totalCount(), 1);
}

// Hand-outs take from the front of the resting list and returns go to its end. After 001 and 002
// leave, 003 remains; returning 002 and then 001 gives 003, 002, 001, so 003 is next and 002
// follows.
TEST_F(PoolTest, ReturnedInstancesQueueBehindTheRestingOnes) {
  Pool* pool = PoolManager::CreatePool(world, T("Shell"), 3, false, 0);
  Object* a = pool->Spawn(Vec3(0.f), IdentityRotation());
  Object* b = pool->Spawn(Vec3(0.f), IdentityRotation());
  pool->Despawn(b);
  pool->Despawn(a);
  EXPECT_EQ(Names(pool->inactive()), (Strings{"Shell003", "Shell002", "Shell001"}));
  EXPECT_EQ(pool->Spawn(Vec3(0.f), IdentityRotation())->name(), "Shell003");
  EXPECT_EQ(pool->Spawn(Vec3(0.f), IdentityRotation()), b);
}

TEST_F(PoolTest, GrowthClonesAreNumberedByTheCountAtThatMoment) {
  Pool* pool = PoolManager::CreatePool(world, T("Shell"), 2, false, 0);
  // Two clones are preloaded, so the third spawn creates one and numbers it 2 + 1 = 003. Once that
  // clone is destroyed the count is 2 again, and the next new clone also becomes 003.
  const std::vector<Object*> out = SpawnMany(T("Shell"), 3);
  EXPECT_EQ(out[2]->name(), "Shell003");
  pool->Despawn(out[2]);
  pool->DestroyCount(1);  // two instances left, both handed out
  EXPECT_EQ(pool->Spawn(Vec3(0.f), IdentityRotation())->name(), "Shell003")
      << "numbers count the instances that exist, so one can occur twice";
}

// Only handed-out instances can be taken back. A shell already resting in this very pool is
// therefore refused just like an object the pool never made: no second list entry, no new parent,
// no deactivation.
TEST_F(PoolTest, TakingBackAStrangerWarnsAndChangesNothing) {
  ASSERT_TRUE(world.LoadScene("Arena"));
  Pool* pool = world.FindByName("ShellPool")->GetComponent<Pool>();
  Object* resting = world.Find(pool->inactive()[0]);
  Object* stranger = world.CreateObject("Stranger");
  LogCapture log;

  pool->Despawn(resting);
  pool->Despawn(stranger);

  EXPECT_TRUE(log.Contains(LogLevel::Warning, "Can't despawn - Instance not found: Shell001 in Pool ShellPool"));
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "Can't despawn - Instance not found: Stranger in Pool ShellPool"));
  EXPECT_EQ(Names(pool->inactive()), (Strings{"Shell001", "Shell002", "Shell003"}));
  EXPECT_EQ(stranger->parent(), nullptr);
  EXPECT_TRUE(stranger->activeSelf());
}

TEST_F(PoolTest, TakingBackReattachesACarriedInstance) {
  Pool* pool = PoolManager::CreatePool(world, T("Shell"), 1, false, 0);
  Object* carrier = world.CreateObject("Tank");
  Object* flag = pool->Spawn(Vec3(0.f), IdentityRotation());
  // A carried instance leaves the pool's children but stays in its handed-out list, which is why
  // the take-back below still accepts it and can move it home.
  flag->SetParent(carrier);

  pool->Despawn(flag);
  EXPECT_EQ(flag->parent(), &pool->object());
  EXPECT_TRUE(carrier->children().empty());
  EXPECT_EQ(pool->inactive().size(), 1u);
}

TEST_F(PoolTest, DestroyingRestingInstances) {
  struct Case {
    const char* name;
    int resting;  // pool with preLoad 3, then this many handed out and returned in order
    void (*op)(Pool&);
    Strings remaining;
    std::string warning;
  };
  // The starting lists hold Shell001 up to the resting count, and destruction works from the end,
  // so the lowest numbers remain. Asking for exactly the 4 that rest is silent; only a larger
  // count, here 10, brings the warning.
  const Case cases[] = {
      {"DestroyUnused(true) keeps the first preLoad", 5, [](Pool& p) { p.DestroyUnused(true); },
       {"Shell001", "Shell002", "Shell003"}, ""},
      {"DestroyUnused(true) with preLoad or fewer", 3, [](Pool& p) { p.DestroyUnused(true); },
       {"Shell001", "Shell002", "Shell003"}, ""},
      {"DestroyUnused(false) destroys all", 4, [](Pool& p) { p.DestroyUnused(false); }, {}, ""},
      {"DestroyCount destroys the last ones", 5, [](Pool& p) { p.DestroyCount(2); },
       {"Shell001", "Shell002", "Shell003"}, ""},
      {"DestroyCount of exactly the resting ones", 4, [](Pool& p) { p.DestroyCount(4); }, {}, ""},
      {"DestroyCount above the resting ones", 4, [](Pool& p) { p.DestroyCount(10); }, {},
       "Destroy Count value: 10 is greater than inactive Count: 4. Destroying all available "
       "inactive objects of type: Shell. Use DestroyUnused(false) instead to achieve the same."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w(PoolContent());
    const Template* shell = w.content().FindTemplate("Shell");
    Pool* pool = PoolManager::CreatePool(w, shell, 3, false, 0);
    std::vector<Object*> out;
    // All instances go out before any returns, so a count above preLoad 3 forces new clones: 5
    // makes Shell004 and Shell005. Returning them in the same order restores the numbering.
    for (int i = 0; i < c.resting; ++i) out.push_back(pool->Spawn(Vec3(0.f), IdentityRotation()));
    for (Object* o : out) pool->Despawn(o);
    // Counted after the clones exist, so the difference below comes from the operation alone.
    const size_t objectsBefore = w.objectCount();
    LogCapture log;

    c.op(*pool);

    Strings names;
    // An id left in the list after its object was destroyed would show up as "<gone>" and fail the
    // comparison.
    for (ObjectId id : pool->inactive()) names.push_back(w.Find(id) ? w.Find(id)->name() : "<gone>");
    EXPECT_EQ(names, c.remaining);
    EXPECT_EQ(pool->object().children().size(), c.remaining.size());
    // A shell is two objects, the root and its Body. Going from 5 resting to 3 must therefore
    // remove 2 * 2 = 4 objects from the world.
    EXPECT_EQ(w.objectCount(), objectsBefore - 2 * (c.resting - c.remaining.size()))
        << "each destroyed shell takes its child with it";
    if (c.warning.empty()) {
      EXPECT_TRUE(log.Lines().empty());
    } else {
      EXPECT_TRUE(log.Contains(LogLevel::Warning, c.warning));
    }
  }
}

TEST_F(PoolTest, PoolWithoutTemplateIsInert) {
  Object* o = world.CreateObject("EmptyPool");
  LogCapture log;
  Pool* pool = o->AddComponent<Pool>();
  pool->preLoad = 3;
  // Called by hand so that start-up runs with preLoad already at 3. The empty log shows that it
  // stops before PreLoad, which would have warned about the missing template.
  pool->StartUp();
  EXPECT_TRUE(log.Lines().empty()) << "start-up of an inert pool stops quietly";
  EXPECT_TRUE(PoolManager::Pools(world).empty());

  pool->PreLoad();
  EXPECT_TRUE(log.Contains(LogLevel::Warning,
                           "Template in pool empty! No Preload happening. Please check references."));
  // With no template there is nothing to clone, so a hand-out gives null and the pool object gets
  // no children.
  EXPECT_EQ(pool->Spawn(Vec3(0.f), IdentityRotation()), nullptr);
  EXPECT_TRUE(o->children().empty());
}

}  // namespace
}  // namespace tanks::testing
