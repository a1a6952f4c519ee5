// PoolParticle: sits on the root of a pooled particle effect. Each time the effect is handed
// out ("OnSpawn") it restarts its particle systems with fresh random seeds and schedules its
// own return to the pool after `delay` seconds.
//
// `delay` above 0 comes from the template; 0 or below is replaced at creation by the longest
// main duration of the effect's systems. The systems (on the root and every descendant,
// inactive ones included) are collected once at creation. Main thread only.
#pragma once

#include <string_view>
#include <vector>

#include "platform/engine.h"
#include "platform/particles.h"

namespace tanks {

class PoolParticle : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "PoolParticle";

  float delay = 0.f;  // seconds the effect stays out before it returns to its pool
  std::vector<platform::ParticleSystem*> pSystems;

  template <class B>
  static void Describe(B& t) {
    t.Field("delay", &PoolParticle::delay);
    t.Message("OnSpawn", &PoolParticle::OnSpawn);
  }

  void Awake() override;
  void OnSpawn();
};

}  // namespace tanks
