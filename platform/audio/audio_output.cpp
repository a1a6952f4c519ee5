/*
 * Keeps bounded lists of starts and stops for the null device, and points a World's sound at one
 * device while carrying the master volume across device changes.
 */
#include "platform/audio/audio_output.h"

#include <algorithm>
#include <memory>

#include "platform/audio/sound_source.h"

namespace platform {

NullAudioOutput::NullAudioOutput() {
  played_.reserve(kHistory);
  stopped_.reserve(kHistory);
}

void NullAudioOutput::Play(const SoundSource&, const SoundPlay& play) {
  ++playCount_;
  // With 256 entries held, the next start pushes out the first, so the size never passes the
  // reserved capacity.
  if (played_.size() == kHistory) played_.erase(played_.begin());
  played_.push_back(play);
}

void NullAudioOutput::Stop(const SoundSource& source) {
  if (stopped_.size() == kHistory) stopped_.erase(stopped_.begin());
  stopped_.push_back(source.object().id());
}

void NullAudioOutput::Clear() {
  played_.clear();
  stopped_.clear();
  playCount_ = 0;
}

Audio& Audio::Of(World& world) {
  if (Audio* audio = world.Instance<Audio>()) return *audio;
  auto* audio = static_cast<Audio*>(world.OwnSystem(std::make_unique<Audio>()));
  world.ClaimInstance(audio, InstancePolicy::FirstWins);
  return *audio;
}

void Audio::SetOutput(AudioOutput* device) {
  output_ = device ? device : &null_;
  // SetMasterVolume skips an unchanged value, so a newly installed device has to be given the
  // current volume here.
  output_->SetMasterVolume(masterVolume_);
}

void Audio::SetMasterVolume(float volume) {
  volume = std::clamp(volume, 0.f, 1.f);
  if (volume == masterVolume_) return;
  masterVolume_ = volume;
  output_->SetMasterVolume(volume);
}

}  // namespace platform
