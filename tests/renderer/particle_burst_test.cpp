// Particle effects are drawn from their settings alone: the same seed and age give the same
// picture, another seed another one, and a non-looping burst is gone when its cycle ends.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/renderer/particle_burst.h"

namespace {

using namespace platform::render;

// The name becomes part of the generated test's name, so it must be unique and hold only letters,
// digits or underscores.
struct Case {
  const char* name;
  float duration;
};

class ParticleBurstTest : public ::testing::TestWithParam<Case> {};

TEST_P(ParticleBurstTest, DeterministicPerSeedAndGoneAfterItsCycle) {
  BurstParams p;
  p.position = {1.f, 2.f, 3.f};
  p.duration = GetParam().duration;
  p.seed = 42;
  InstanceData a[kMaxParticlesPerBurst], b[kMaxParticlesPerBurst];
  const float age = p.duration * 0.3f;
  const int na = SimulateBurst(p, age, a, kMaxParticlesPerBurst);
  const int nb = SimulateBurst(p, age, b, kMaxParticlesPerBurst);
  ASSERT_GT(na, 0);
  ASSERT_EQ(na, nb);
  // Compares raw bytes, so even the smallest float difference fails. Only the first na entries
  // count, as the rest hold no particles.
  EXPECT_EQ(std::memcmp(a, b, sizeof(InstanceData) * static_cast<size_t>(na)), 0);

  p.seed = 43;
  const int nc = SimulateBurst(p, age, b, kMaxParticlesPerBurst);
  // A different count already proves a different picture; the bytes are compared only when the
  // counts match, so b then holds na particles too.
  EXPECT_TRUE(nc != na || std::memcmp(a, b, sizeof(InstanceData) * static_cast<size_t>(na)) != 0);

  EXPECT_EQ(SimulateBurst(p, p.duration + 0.01f, a, kMaxParticlesPerBurst), 0);
  // Expecting exactly 3 also needs at least three live particles at this age.
  EXPECT_EQ(SimulateBurst(p, age, a, 3), 3) << "never writes past the room it was given";

  p.looping = true;
  // Halfway through the eighth cycle, for example 2.25 s for the 0.3 s spark, an age at which a
  // non-looping burst has ended.
  EXPECT_GT(SimulateBurst(p, p.duration * 7.5f, a, kMaxParticlesPerBurst), 0) << "a looping effect keeps emitting";
}

INSTANTIATE_TEST_SUITE_P(Effects, ParticleBurstTest,
                         ::testing::Values(Case{"Spark", 0.3f}, Case{"Explosion", 1.5f}, Case{"LongSmoke", 4.f}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(ParticleBurst, StartColourTintsTheBurstAndKeepsItsAlpha) {
  BurstParams p;
  p.duration = 1.5f;
  InstanceData plain[kMaxParticlesPerBurst], tinted[kMaxParticlesPerBurst];
  const int n = SimulateBurst(p, 0.4f, plain, kMaxParticlesPerBurst);
  p.startColor = {0.1f, 0.2f, 1.f, 0.5f};
  // Both runs use the same seed and age, so equal counts let the loop below pair particles by
  // index.
  ASSERT_EQ(SimulateBurst(p, 0.4f, tinted, kMaxParticlesPerBurst), n) << "the tint moves no particle";
  ASSERT_GT(n, 0);
  float plainBlue = 0.f, tintedBlue = 0.f;
  for (int i = 0; i < n; ++i) {
    // Blue minus red measures the shift in hue rather than brightness. Summed over n particles,
    // the final check asks for a mean gain above 0.3 each.
    plainBlue += plain[i].color.b - plain[i].color.r;
    tintedBlue += tinted[i].color.b - tinted[i].color.r;
    EXPECT_LE(tinted[i].color.a, 0.5f) << i;
  }
  EXPECT_GT(tintedBlue, plainBlue + 0.3f * n) << "a blue team's explosion burns blue";
}

}  // namespace
