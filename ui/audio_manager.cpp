/*
 * Turns configured clip names into a numbered track list, then plays tracks on one source, flat
 * one-shots on a second and positioned ones on pooled emitters. Awake has to run before PlayMusic,
 * which indexes the list it fills. The instance that wins the claim also silences the music source
 * whenever a scene loads.
 */
#include "ui/audio_manager.h"

#include "pickups/pool_manager.h"

namespace tanks {

AudioManager* AudioManager::GetInstance(const platform::World& world) {
  return world.Instance<AudioManager>();
}

void AudioManager::Awake() {
  for (const std::string& name : musicClipNames_) {
    const platform::AudioClip* clip = platform::FindAudioClip(name);
    if (!clip) platform::LogWarning("AudioManager: no audio clip named '" + name + "'.");
    // An unknown name still takes a slot, as null, so the tracks after it keep their numbers.
    musicClips.push_back(clip);
  }
  if (!world().ClaimInstance(this, platform::InstancePolicy::FirstWins)) return;
  sceneLoaded_ = world().sceneLoaded().Add([this](int) {
    if (musicSource) musicSource->Stop();
  });
}

void AudioManager::OnDestroy() {
  // Zero means Awake lost the claim and never subscribed.
  if (sceneLoaded_ != 0) world().sceneLoaded().Remove(sceneLoaded_);
  world().ReleaseInstance(this);
}

void AudioManager::PlayMusic(int32_t index) {
  if (!musicSource) return;
  if (index < 0 || static_cast<size_t>(index) >= musicClips.size()) {
    platform::LogWarning("AudioManager: no music track " + std::to_string(index) + ".");
    return;
  }
  musicSource->clip = musicClips[static_cast<size_t>(index)];
  if (musicSource->enabled()) musicSource->Play();
}

void AudioManager::StopMusic() {
  if (musicSource) musicSource->Stop();
}

void AudioManager::Play2D(const platform::AudioClip* clip) {
  if (clip && audioSource) audioSource->PlayOneShot(clip);
}

void AudioManager::Play3D(const platform::AudioClip* clip, const platform::Vec3& position,
                          float pitch) {
  if (!clip) return;
  // A pitch of 0.1 draws a factor between 0.9 and 1.1.
  const float factor = world().random().Range(1.f - pitch, 1.f + pitch);
  platform::Object* emitter =
      PoolManager::Spawn(world(), oneShotTemplate, position, platform::IdentityRotation());
  if (!emitter) return;
  if (auto* source = emitter->GetComponentInChildren<platform::SoundSource>()) {
    source->clip = clip;
    source->pitch = factor;
    source->Play();
  }
  // Reached even when no SoundSource was found, so the emitter still goes back to its pool.
  PoolManager::Despawn(world(), emitter, clip->length);
}

}  // namespace tanks
