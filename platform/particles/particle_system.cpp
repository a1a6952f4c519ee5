#include "platform/particles/particle_system.h"

#include "platform/particles.h"

namespace platform {

void RegisterParticleComponents() { RegisterComponent<ParticleSystem>(); }

void ParticleSystem::Play() {
  if (!IsActiveAndEnabled()) return;
  playing_ = true;
  startTime_ = world().time();
  ++playCount_;
}

void ParticleSystem::Stop() { playing_ = false; }

bool ParticleSystem::isPlaying() const {
  if (!playing_) return false;
  return looping || world().time() - startTime_ < static_cast<double>(duration);
}

double ParticleSystem::playTime() const { return playing_ ? world().time() - startTime_ : 0.0; }

void ParticleSystem::OnEnable() {
  if (playOnAwake) Play();
}

// An effect whose object is switched off is cleared, so a pooled effect never carries on
// emitting while it rests.
void ParticleSystem::OnDisable() { Stop(); }

}  // namespace platform
