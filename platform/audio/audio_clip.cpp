#include "platform/audio/audio_clip.h"

#include <algorithm>
#include <deque>

namespace platform {
namespace {

// A deque never moves its elements, so handed-out pointers stay valid as clips are added.
std::deque<AudioClip>& Clips() {
  static std::deque<AudioClip> clips;
  return clips;
}

AudioClip* FindMutable(std::string_view name) {
  auto& clips = Clips();
  auto it = std::find_if(clips.begin(), clips.end(), [&](const AudioClip& c) { return c.name == name; });
  return it == clips.end() ? nullptr : &*it;
}

}  // namespace

const AudioClip* RegisterAudioClip(std::string_view name, float lengthSeconds) {
  const float length = lengthSeconds > 0.f ? lengthSeconds : 0.f;
  if (AudioClip* existing = FindMutable(name)) {
    existing->length = length;
    return existing;
  }
  return &Clips().emplace_back(AudioClip{std::string(name), length});
}

const AudioClip* FindAudioClip(std::string_view name) { return FindMutable(name); }

}  // namespace platform
