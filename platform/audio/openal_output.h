// OpenAlOutput: the desktop sound device behind AudioOutput, on OpenAL Soft.
//
// It plays positional one-shots (3D, with distance attenuation suited to a 40 x 40 arena),
// non-positional sounds and looping music, at the pitch and volume of each play, scaled by the
// master volume. Voices come from a pool sized once at opening: a play allocates nothing, and
// when every voice is busy the oldest short sound is cut for the new one (loops such as music
// only when every voice loops). Each clip's samples
// are uploaded once (LoadClips, or AddClip); a clip without samples plays silently.
//
// Installing it in the windowed program (the headless program keeps the null device):
//   auto sound = platform::OpenAlOutput::Open();   // null, with one logged line, without a device
//   if (sound) { sound->LoadClips(contentFolder + "/sounds"); sound->Attach(world); }
//   ... frames ...
// Attach makes it the World's output (Audio::SetOutput) and, at the end of every frame, puts
// the listener at the pose of the active AudioListener below the main camera (the camera itself
// when it has none) and moves positional sounds with their objects. Ownership: the caller owns the output. Destroying it detaches it; a World
// destroyed first lets go of it. Either may go first.
// Threading: main thread only; OpenAL mixes on its own thread. One output at a time per process
// is the expected use (each call makes its own context current).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/audio_clip.h"
#include "platform/audio/audio_output.h"
#include "platform/engine.h"

namespace platform {

class OpenAlOutput final : public AudioOutput {
 public:
  static constexpr int kDefaultVoices = 32;
  static constexpr int kMaxVoices = 256;  // OpenAL Soft's default limit of mono sources
  // Distance attenuation (world units): full volume within kReferenceDistance, then inverse
  // distance, no further fall-off beyond kMaxDistance (about the arena's diagonal).
  static constexpr float kReferenceDistance = 5.f;
  static constexpr float kMaxDistance = 60.f;

  // Opens the default sound device with `voices` voices [1, kMaxVoices]. Null when there is no
  // device or no context can be made; the reason is logged as one line.
  static std::unique_ptr<OpenAlOutput> Open(int voices = kDefaultVoices);
  // Opens a loopback device that mixes only when Render is called: stereo float samples at
  // `sampleRate`, deterministic and faster than real time (tests, offline rendering). Null,
  // logged, when OpenAL has no loopback support.
  static std::unique_ptr<OpenAlOutput> OpenLoopback(int sampleRate = 44100,
                                                    int voices = kDefaultVoices);
  ~OpenAlOutput() override;
  OpenAlOutput(const OpenAlOutput&) = delete;
  OpenAlOutput& operator=(const OpenAlOutput&) = delete;

  // --- clips
  // Registers and uploads every "<name>.wav" of `folder` as the clip "<name>" (see
  // wav_clips.h); returns how many were uploaded. Start-up, before they are played.
  int LoadClips(const std::string& folder);
  // Uploads the samples of `clip`: `frames` frames of `channels` (1 or 2) interleaved 16-bit
  // samples at `sampleRate`. Only mono clips are positional. False for bad arguments or an
  // OpenAL error; a clip already uploaded keeps its first samples (false).
  bool AddClip(const AudioClip* clip, const int16_t* samples, size_t frames, int channels,
               int sampleRate);
  bool HasClip(const AudioClip* clip) const;

  // --- AudioOutput
  void Play(const SoundSource& source, const SoundPlay& play) override;
  void Stop(const SoundSource& source) override;
  void SetMasterVolume(float volume) override;

  // --- listener
  // Makes this the World's output and follows its listener at the end of every frame. Loops
  // that already play (music started before) restart on this device.
  void Attach(World& world);
  // Back to the World's null device; stops everything this output plays.
  void Detach(World& world);
  // Places the listener at the active AudioListener below the main camera of `world` (or at
  // that camera); leaves it where it was when the World has no main camera.
  void UpdateListener(const World& world);
  // Moves each playing positional clip that a source plays as its own (an engine loop, a
  // pooled sound) to where its object is now; one-shots stay where they started.
  void FollowSources(const World& world);
  // World pose, in the game's left-handed convention (converted for OpenAL here).
  void SetListenerPose(const Vec3& position, const Quat& rotation);

  // --- loopback only
  bool isLoopback() const;
  int sampleRate() const;
  // Mixes the next `frames` stereo frames into `interleaved` (2 * frames floats, left first).
  // Does nothing on a normal device.
  void Render(float* interleaved, int frames);

  // --- state, for tests and the debug readout
  int voiceCount() const { return static_cast<int>(voices_.size()); }
  int busyVoices() const;
  uint64_t stolenVoices() const { return stolen_; }  // sounds cut short for a new one

 private:
  struct Device;
  struct Voice {
    unsigned source = 0;                 // OpenAL source name
    ObjectId object;                     // object of the SoundSource that started it
    const SoundSource* owner = nullptr;  // identity only, never dereferenced
    bool oneShot = false;
    bool loop = false;
    bool spatial = false;
    uint64_t started = 0;                // play sequence number, for picking the oldest
  };
  struct ClipBuffer {
    const AudioClip* clip = nullptr;
    unsigned buffer = 0;
  };
  class ListenerFollower;

  explicit OpenAlOutput(std::unique_ptr<Device> device);
  bool CreateVoices(int voices);
  void MakeCurrent() const;
  bool IsBusy(const Voice& voice) const;
  Voice* PickVoice(const SoundSource& source, const SoundPlay& play);
  unsigned BufferOf(const AudioClip* clip) const;

  std::unique_ptr<Device> device_;
  std::vector<Voice> voices_;
  std::vector<ClipBuffer> buffers_;  // few clips: a linear search beats hashing
  ListenerFollower* follower_ = nullptr;  // owned by the attached World
  uint64_t sequence_ = 0;
  uint64_t stolen_ = 0;
};

}  // namespace platform
