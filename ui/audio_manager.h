// AudioManager: the one music and sound-effect player of the application. Plays background
// music by track number, non-positional one-shots, and positional one-shots through pooled
// sound objects with a random pitch spread.
//
// Class-wide instance, per World: the first AudioManager created in a World becomes its
// instance and stops the music on every scene load; later ones (the duplicates a reloaded
// menu brings) never take over. Its object normally sits below the persistent root
// (DontDestroyManager), which removes those duplicates.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio.h"
#include "platform/engine.h"

namespace tanks {

class AudioManager : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "AudioManager";

  platform::SoundSource* musicSource = nullptr;  // enabled state = the music on/off switch
  platform::SoundSource* audioSource = nullptr;  // non-positional one-shots
  const platform::Template* oneShotTemplate = nullptr;  // pooled object with a SoundSource
  // Tracks by number: 0 the menu music, 1 the battle music. Content: "musicClips" lists
  // registered clip names, resolved at creation.
  std::vector<const platform::AudioClip*> musicClips;

  template <class B>
  static void Describe(B& t) {
    t.Field("musicSource", &AudioManager::musicSource)
        .Field("audioSource", &AudioManager::audioSource)
        .Field("oneShotTemplate", &AudioManager::oneShotTemplate)
        .Field("musicClips", &AudioManager::musicClipNames_);
  }

  // The World's instance, or null.
  static AudioManager* GetInstance(const platform::World& world);

  // Selects track `index` and plays it from its start if the music source is enabled; when
  // disabled the track is only selected. An index without a track logs a warning.
  void PlayMusic(int32_t index);
  void StopMusic();
  // Plays `clip` once on the non-positional source, overlapping what plays; null does nothing.
  void Play2D(const platform::AudioClip* clip);
  // Plays `clip` once at `position` with a pitch drawn from [1 - pitch, 1 + pitch] (the World's
  // random source), through a pooled object of oneShotTemplate that returns to its pool after
  // the clip's length. Null clip, or an exhausted pool, does nothing.
  void Play3D(const platform::AudioClip* clip, const platform::Vec3& position, float pitch);

  void Awake() override;
  void OnDestroy() override;

 private:
  std::vector<std::string> musicClipNames_;
  platform::SubscriptionId sceneLoaded_ = 0;
};

}  // namespace tanks
