// ParticleSystem: one emitter's main settings and its play state (see platform/particles.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/engine.h"

namespace platform {

class ParticleSystem : public Component {
 public:
  static constexpr std::string_view kTypeName = "ParticleSystem";

  // Main settings (scene or template data).
  float duration = 5.f;      // seconds one emission cycle lasts; >= 0
  bool looping = false;      // emits again after each cycle, so it plays until stopped
  bool playOnAwake = true;   // starts each time the component becomes active and enabled
  Color startColor{1.f};     // colour (and alpha) particles are born with, each in [0, 1]
  // Smoke instead of fire: particles keep the start colour, shine in no light of their own,
  // and drift up slowly (a wreck's column); otherwise a burst of flame turning to smoke.
  bool smoke = false;
  // Seed of the emitter's own random sequence; set by code (the field table has no unsigned
  // kind), typically re-drawn each time a pooled effect is handed out.
  uint32_t randomSeed = 0;

  template <class B>
  static void Describe(B& t) {
    t.Field("duration", &ParticleSystem::duration)
        .Field("looping", &ParticleSystem::looping)
        .Field("playOnAwake", &ParticleSystem::playOnAwake)
        .Field("startColor", &ParticleSystem::startColor)
        .Field("smoke", &ParticleSystem::smoke);
  }

  // Starts a cycle from the beginning, also when already playing. Does nothing while the
  // component is not active and enabled.
  void Play();
  // Ends emission at once; setting the stopped state again does nothing.
  void Stop();
  // True from Play until Stop, deactivation, or the end of a non-looping cycle.
  bool isPlaying() const;
  // Seconds of game time since Play started the current cycle (0 when stopped); the
  // renderer draws a burst at this age.
  double playTime() const;
  // How often Play has started a cycle (for tests and diagnostics).
  int playCount() const { return playCount_; }

  void OnEnable() override;
  void OnDisable() override;

 private:
  bool playing_ = false;
  double startTime_ = 0.0;
  int playCount_ = 0;
};

}  // namespace platform
