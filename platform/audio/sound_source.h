// SoundSource: a component that plays clips from its object's position (see platform/audio.h).
//
// Its enabled state is its on/off switch: a disabled (or inactive) source plays nothing, and
// switching it off stops what it plays. Play restarts the source's own clip; PlayOneShot
// overlaps a clip with whatever plays already and is not affected by Stop.
#pragma once

#include <string>
#include <string_view>

#include "platform/audio/audio_clip.h"
#include "platform/engine.h"

namespace platform {

class SoundSource : public Component {
 public:
  static constexpr std::string_view kTypeName = "SoundSource";

  const AudioClip* clip = nullptr;  // content: "clip" holds a registered clip name
  float pitch = 1.f;                // playback speed factor, > 0
  float volume = 1.f;               // [0, 1]
  bool loop = false;
  bool spatial = false;             // positional (3D) when set

  template <class B>
  static void Describe(B& t) {
    t.Field("clip", &SoundSource::clipName_)
        .Field("pitch", &SoundSource::pitch)
        .Field("volume", &SoundSource::volume)
        .Field("loop", &SoundSource::loop)
        .Field("spatial", &SoundSource::spatial);
  }

  // Plays `clip` from its start (again, when it already plays). Does nothing without a clip
  // or while the source is not active and enabled.
  void Play();
  // Plays `oneShot` once at volume * volumeScale, overlapping what plays; null does nothing.
  void PlayOneShot(const AudioClip* oneShot, float volumeScale = 1.f);
  // Stops the source's own clip.
  void Stop();
  // True from Play until Stop, switching off, or the end of a non-looping clip (its length
  // divided by the pitch, on the unscaled clock).
  bool isPlaying() const;

  // Resolves the clip named in content data; an unknown name logs a warning.
  void Awake() override;
  void OnDisable() override;

 private:
  std::string clipName_;
  bool playing_ = false;
  double startTime_ = 0.0;
  float playingLength_ = 0.f;  // seconds the current play lasts
};

}  // namespace platform
