// The output side of sound: the device interface, the recording null device, and the World's
// Audio service that holds the device and the master volume (see platform/audio.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/audio/audio_clip.h"
#include "platform/engine.h"

namespace platform {

class SoundSource;

// One sound started on the device.
struct SoundPlay {
  ObjectId object;                // the object carrying the source
  const AudioClip* clip = nullptr;
  Vec3 position{0.f};             // world position of the source's object when it started
  float pitch = 1.f;              // playback speed factor; 1 is the clip as recorded
  float volume = 1.f;             // the source's volume [0, 1], before the master volume
  bool loop = false;
  bool spatial = false;           // positional (3D) or not
  bool oneShot = false;           // PlayOneShot: overlaps, is not stopped by Stop
  double time = 0.0;              // the World's unscaled clock when it started, seconds
};

// A sound device. A source's main voice is identified by the source; one-shots play out.
class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  virtual void Play(const SoundSource& source, const SoundPlay& play) = 0;
  // Stops the main voice of `source` (not its one-shots).
  virtual void Stop(const SoundSource& source) = 0;
  // [0, 1]; scales everything the device plays.
  virtual void SetMasterVolume(float volume) = 0;
};

// Plays nothing and keeps the most recent starts and stops, oldest first, so a long headless
// run stays bounded. Capacity is reserved up front: recording allocates nothing.
class NullAudioOutput final : public AudioOutput {
 public:
  static constexpr size_t kHistory = 256;

  NullAudioOutput();
  void Play(const SoundSource& source, const SoundPlay& play) override;
  void Stop(const SoundSource& source) override;
  void SetMasterVolume(float volume) override { masterVolume_ = volume; }

  const std::vector<SoundPlay>& played() const { return played_; }
  // Objects whose source was stopped while its main voice played, oldest first.
  const std::vector<ObjectId>& stopped() const { return stopped_; }
  uint64_t playCount() const { return playCount_; }  // all starts, also those dropped
  float masterVolume() const { return masterVolume_; }
  void Clear();

 private:
  std::vector<SoundPlay> played_;
  std::vector<ObjectId> stopped_;
  uint64_t playCount_ = 0;
  float masterVolume_ = 1.f;
};

// The World's audio: which device its sources play into, and the master volume.
class Audio final : public WorldSystem {
 public:
  // The World's service, created (and owned by the World) on first use.
  static Audio& Of(World& world);

  AudioOutput& output() { return *output_; }
  // Plays into `device` from now on (not owned; it must outlive its use or be replaced);
  // null goes back to the built-in null device. The master volume is handed to the device.
  void SetOutput(AudioOutput* device);
  // The built-in recording device, used whenever no other one is set.
  NullAudioOutput& nullOutput() { return null_; }

  float masterVolume() const { return masterVolume_; }
  // Clamped to [0, 1]; the same value again does nothing.
  void SetMasterVolume(float volume);

 private:
  NullAudioOutput null_;
  AudioOutput* output_ = &null_;
  float masterVolume_ = 1.f;
};

}  // namespace platform
