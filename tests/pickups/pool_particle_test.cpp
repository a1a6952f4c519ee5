// PoolParticle: the effect's stay-out time and the restart of its systems on each hand-out.
#include <gtest/gtest.h>

#include "pickups/pool_particle.h"
#include "platform/particles.h"
#include "pool_fixture.h"

namespace tanks::testing {
namespace {

// Used to look at an effect one frame before its delay ends and again when it ends: for 0.5 s, at
// 0.5 - 1/60 s and at 0.5 s.
constexpr double kFrame = 1.0 / 60.0;

TEST_F(PoolTest, EffectReturnsToItsPoolAfterItsDelayOnEachHandOut) {
  struct Case {
    const char* tmpl;
    float delay;
  };
  const Case cases[] = {
      {"Spark", 2.f},   // template delay 0: the longest system, 2 s and 1.5 s
      {"Flash", 0.5f},  // template delay 0.5 although its system lasts 3 s
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpl);
    // The second round gets a reused effect. It shows that the 2 s worked out for Spark remain in
    // its delay field and that the wait starts anew with each hand-out.
    for (int handOut = 0; handOut < 2; ++handOut) {
      Object* effect = PoolManager::Spawn(world, T(c.tmpl), Vec3(0.f), IdentityRotation());
      ASSERT_NE(effect, nullptr);
      EXPECT_FLOAT_EQ(effect->GetComponent<PoolParticle>()->delay, c.delay);
      world.Step(c.delay - kFrame);
      EXPECT_TRUE(effect->activeSelf()) << "hand-out " << handOut;
      world.Step(kFrame);
      EXPECT_FALSE(effect->activeSelf()) << "hand-out " << handOut;
    }
  }
}

TEST_F(PoolTest, EachHandOutRestartsEverySystemWithAFreshSeed) {
  Object* effect = PoolManager::Spawn(world, T("Spark"), Vec3(0.f), IdentityRotation());
  auto* particle = effect->GetComponent<PoolParticle>();
  ASSERT_EQ(particle->pSystems.size(), 2u) << "the root's system and the grandchild's";
  std::vector<uint32_t> firstSeeds;
  std::vector<int> firstPlays;
  // Seeds and play counts are copied out because the next hand-out changes them in these same
  // components.
  for (ParticleSystem* s : particle->pSystems) {
    EXPECT_TRUE(s->isPlaying());
    firstSeeds.push_back(s->randomSeed);
    firstPlays.push_back(s->playCount());
  }
  EXPECT_NE(firstSeeds[0], firstSeeds[1]);

  // This is longer than Spark's 2 s delay, so the effect is back in its pool and the next Spawn
  // must reuse it.
  world.Step(2.5);
  EXPECT_FALSE(particle->pSystems[0]->isPlaying()) << "resting effects are stopped";
  ASSERT_EQ(PoolManager::Spawn(world, T("Spark"), Vec3(0.f), IdentityRotation()), effect);
  for (size_t i = 0; i < particle->pSystems.size(); ++i) {
    ParticleSystem* s = particle->pSystems[i];
    EXPECT_TRUE(s->isPlaying());
    // Comparing by index relies on pSystems keeping its order between hand-outs.
    EXPECT_NE(s->randomSeed, firstSeeds[i]);
    EXPECT_GT(s->playCount(), firstPlays[i]);
  }
}

}  // namespace
}  // namespace tanks::testing
