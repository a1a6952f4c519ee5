/*
 * Turns play and stop requests into SoundPlay records for the world's audio output, and answers
 * isPlaying from its own flag, start time and length instead of asking the output. Awake looks up
 * the clip by its content name; until that succeeds, or other code sets clip, Play does nothing.
 */
#include "platform/audio/sound_source.h"

#include <cmath>

#include "platform/audio.h"

namespace platform {

void RegisterAudioComponents() { RegisterComponent<SoundSource>(); }

void SoundSource::Awake() {
  if (clipName_.empty() || clip) return;
  clip = FindAudioClip(clipName_);
  if (!clip) {
    LogWarning("SoundSource on '" + object().name() + "': no audio clip named '" + clipName_ +
               "'.");
  }
}

void SoundSource::Play() {
  if (!clip || !IsActiveAndEnabled()) return;
  World& w = world();
  playing_ = true;
  startTime_ = w.unscaledTime();
  const float speed = std::fabs(pitch);
  // Pitch 2 on a 3-second clip gives 1.5 seconds. A pitch near zero would make the division
  // meaningless, so such a play counts as endless.
  playingLength_ = speed > 1e-6f ? clip->length / speed : INFINITY;
  SoundPlay play;
  play.object = object().id();
  play.clip = clip;
  play.position = object().position();
  play.pitch = pitch;
  play.volume = volume;
  play.loop = loop;
  play.spatial = spatial;
  play.time = startTime_;
  Audio::Of(w).output().Play(*this, play);
}

void SoundSource::PlayOneShot(const AudioClip* oneShot, float volumeScale) {
  if (!oneShot || !IsActiveAndEnabled()) return;
  World& w = world();
  // playing_ and startTime_ stay untouched, so a one-shot does not show in isPlaying.
  SoundPlay play;
  play.object = object().id();
  play.clip = oneShot;
  play.position = object().position();
  play.pitch = pitch;
  play.volume = volume * volumeScale;
  play.spatial = spatial;
  play.oneShot = true;
  play.time = w.unscaledTime();
  Audio::Of(w).output().Play(*this, play);
}

void SoundSource::Stop() {
  // playing_ stays set after a clip has run out, so the first Stop after that still reaches the
  // output.
  if (!playing_) return;
  playing_ = false;
  Audio::Of(world()).output().Stop(*this);
}

bool SoundSource::isPlaying() const {
  if (!playing_) return false;
  return loop || world().unscaledTime() - startTime_ < static_cast<double>(playingLength_);
}

void SoundSource::OnDisable() { Stop(); }

}  // namespace platform
